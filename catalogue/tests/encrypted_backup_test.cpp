// Encrypted backups, written from a password by scripts/make_backup.py (the
// Python "cryptography" package and hashlib do the encryption), unlocked and
// read back: both layouts, wrong and right passwords, keys kept across
// refreshes, and the bad inputs a hostile or damaged folder brings.
#include "backup_fixture.h"
#include "catalogue/backup_keys.h"
#include "catalogue/catalogue_refresh.h"
#include "catalogue/file_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
using Dendrix::BackupKeyring;
using Dendrix::CatalogueTree;
using Dendrix::DeviceDirectory;
using Dendrix::GraphFile;
using Dendrix::RefreshCatalogue;
using Dendrix::TryPassword;
using Dendrix::UnlockAttempt;
using Dendrix::Testing::Fingerprint;
using Dendrix::Testing::MakeBackup;
using Dendrix::Testing::Outline;
using Dendrix::Testing::RecordingTree;
using Dendrix::Testing::TempDir;
using Node = CatalogueTree::Node;
using Lines = std::vector<std::string>;

// Views the string's own characters as bytes without copying them, so the span is valid only while
// the string lives; the temporaries passed to TryPassword live until the end of the full
// expression.
std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The search resumes after the inserted text, so text that contains `from` is never matched again
// and the loop ends. For example, Replace("aXa", "a", "ab") replaces at 0 to give "abXa", searches
// again from 2, replaces at 3 to give "abXab", then searches from 5 and stops.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Walks `index` siblings from the first root, so `index` must be below the number of roots. The
// reference dynamic_cast throws std::bad_cast if that root's payload is not a DeviceDirectory.
const DeviceDirectory& DeviceAt(const RecordingTree& tree, int index)
{
    Node node = tree.FirstRoot();
    for (int i = 0; i < index; ++i) {
        node = tree.NextSibling(node);
    }
    return dynamic_cast<const DeviceDirectory&>(*tree.Payload(node));
}

// The graph texts of the first device, by name, read as the window reads them.
std::vector<std::string> Texts(const RecordingTree& tree)
{
    // The reference dynamic_cast throws if a child of the first root is not a GraphFile. A failed
    // read becomes "ERROR " followed by its reason, so whole-vector comparisons show why it
    // failed.
    std::vector<std::string> texts;
    for (Node g = tree.FirstChild(tree.FirstRoot()); g != Node::None; g = tree.NextSibling(g)) {
        const GraphFile::GraphText text = dynamic_cast<GraphFile&>(*tree.Payload(g)).TryReadGraphText();
        texts.push_back(text.text ? *text.text : "ERROR " + text.why);
    }
    return texts;
}

const char* const kPassword = "correct horse";

// One device in LAYOUT; EXTRA is spliced into the device, ENTRY_EXTRA into
// the first graph's entry.
const char* const kDeviceSpec = R"({"devices": [{"folder": "dev", "display_name": "Tablet",
    "layout": "LAYOUT", "password": "correct horse" EXTRA,
    "entries": [
        {"path": "Documents/Graphs/Roadmap.gv", "contents": "digraph R { q1 -> q2 }\n" ENTRY_EXTRA},
        {"path": "Documents/Graphs/Org.gv", "contents": "digraph O { ceo -> cto }\n"},
        {"path": "Documents/Notes.txt", "contents": "not a graph"}],
    "other_apps": {"com.example.other": [{"path": "Documents/Graphs/NotOurs.gv"}]}}]})";

// The placeholders are replaced after the space before them, so an empty argument leaves the JSON
// without a stray comma. With extra `"keybag": {"truncate": 30}`, the text `"correct horse"
// EXTRA,` becomes `"correct horse", "keybag": {"truncate": 30},`. The search for " EXTRA" never
// hits " ENTRY_EXTRA", because that text has an underscore before EXTRA.
std::string Spec(const std::string& layout, const std::string& extra = "",
                 const std::string& entryExtra = "")
{
    std::string spec = Replace(kDeviceSpec, "LAYOUT", layout);
    spec = Replace(spec, " EXTRA", extra.empty() ? "" : ", " + extra);
    return Replace(spec, " ENTRY_EXTRA", entryExtra.empty() ? "" : ", " + entryExtra);
}

class EncryptedLayouts : public testing::TestWithParam<const char*>
{};

// The outline expected after unlocking lists only the two .gv files of this app's
// Documents/Graphs; Notes.txt and the other app's NotOurs.gv never appear.
TEST_P(EncryptedLayouts, LockedUntilItsPasswordThenReadLikeAnyOther)
{
    TempDir root;
    MakeBackup(root.path(), Spec(GetParam()));
    const std::string before = Fingerprint(root.path());

    RecordingTree tree;
    RefreshCatalogue(tree, root.path());
    ASSERT_EQ(Outline(tree), Lines{"device Tablet"});
    EXPECT_TRUE(DeviceAt(tree, 0).IsLocked());
    EXPECT_EQ(DeviceAt(tree, 0).Problem(), "");
    EXPECT_EQ(tree.Image(tree.FirstRoot()), CatalogueTree::kEncryptedDeviceImage);

    const std::filesystem::path folder = root.path() / "dev";
    // Differs from the right password by one trailing space, so the unlock must compare every
    // byte, not just a prefix.
    const UnlockAttempt wrong = TryPassword(folder, Bytes("correct horse "));
    EXPECT_EQ(wrong.result, UnlockAttempt::Result::WrongPassword);
    EXPECT_EQ(wrong.why, "wrong password");
    EXPECT_EQ(wrong.keys, nullptr);

    const UnlockAttempt right = TryPassword(folder, Bytes(kPassword));
    ASSERT_EQ(right.result, UnlockAttempt::Result::Unlocked) << right.why;
    BackupKeyring keyring;
    // A WrongPassword attempt carries no keys, and Keep leaves the keyring empty.
    keyring.Keep(wrong); // ignored
    EXPECT_TRUE(keyring.Empty());
    keyring.Keep(right);

    // The same tree is refreshed again, and the outline afterwards shows the old lone device line
    // replaced, not repeated.
    RefreshCatalogue(tree, root.path(), &keyring);
    EXPECT_EQ(Outline(tree), (Lines{"device Tablet", "  graph Roadmap", "  graph Org"}));
    EXPECT_TRUE(DeviceAt(tree, 0).IsUnlocked());
    EXPECT_EQ(tree.Image(tree.FirstRoot()), CatalogueTree::kUnlockedDeviceImage);
    EXPECT_EQ(Texts(tree), (std::vector<std::string>{"digraph R { q1 -> q2 }\n",
                                                      "digraph O { ceo -> cto }\n"}));
    // Reading never writes: the folder is byte for byte what it was.
    EXPECT_EQ(Fingerprint(root.path()), before);
}

// The keyring is filled once from the first backup and never cleared.
TEST_P(EncryptedLayouts, KeysServeARefreshOfAChangedBackupUntilTheKeybagChanges)
{
    TempDir root;
    MakeBackup(root.path(), Spec(GetParam()));
    BackupKeyring keyring;
    keyring.Keep(TryPassword(root.path() / "dev", Bytes(kPassword)));
    ASSERT_FALSE(keyring.Empty());

    // Backed up again with the same keybag: a graph more, no password asked.
    MakeBackup(root.path(), Replace(Spec(GetParam()), R"({"path": "Documents/Notes.txt")",
                                    R"({"path": "Documents/Graphs/New.gv", "contents": "digraph N {}\n"},
                                       {"path": "Documents/Notes.txt")"));
    RecordingTree tree;
    RefreshCatalogue(tree, root.path(), &keyring);
    // New.gv was inserted after Org in the entries, and it is listed last, in entry order.
    EXPECT_EQ(Outline(tree),
              (Lines{"device Tablet", "  graph Roadmap", "  graph Org", "  graph New"}));

    // Backed up again with another password: a new keybag locks it again.
    MakeBackup(root.path(), Replace(Spec(GetParam()), kPassword, "battery staple"));
    // Every "correct horse" in the spec becomes "battery staple". The kept keys no longer open the
    // new keybag, so the same keyring now leaves the device locked with its graphs gone.
    RefreshCatalogue(tree, root.path(), &keyring);
    EXPECT_EQ(Outline(tree), Lines{"device Tablet"});
    EXPECT_TRUE(DeviceAt(tree, 0).IsLocked());
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncryptedLayouts, testing::Values("db", "mbdb"));

// What a damaged or hostile backup gives: a device that says what is
// wrong (found without a password when the keybag tells), or, once
// unlocked, a graph that says why it has no text.
struct BadInput
{
    // Shown by SCOPED_TRACE, so a failing row names itself.
    const char* name;
    const char* layout;
    const char* device;  // spliced into the device
    const char* entry;   // spliced into the first graph's entry
    // Expected: the device's problem when locked (before a password), the
    // attempt's reason, the device's problem once unlocked, the first
    // graph's reason.
    const char* lockedProblem;
    // Unreadable rows end the case after the attempt, and their reason must also contain
    // lockedProblem.
    UnlockAttempt::Result attempt;
    const char* unlockedProblem;
    const char* graphWhy;
};

// An empty string means that stage reports nothing. find with an empty needle always matches, so
// each find check is paired with an empty() check to make it exact. Roadmap's text "digraph R { q1
// -> q2 }\n" is 23 bytes, so "short": 3 leaves 20 of 23. "cut": 5 breaks the 16-byte multiple,
// while "cut": 16 keeps it, so that failure shows up in the padding instead.
const BadInput kBadInputs[] = {
    {"keybag cut short", "db", R"("keybag": {"truncate": 30})", "",
     "the keybag is damaged: a record is cut short", UnlockAttempt::Result::Unreadable, "", ""},
    {"length past the end", "db", R"("keybag": {"length_past_end": true})", "",
     "the keybag is damaged: the length of WPKY runs past the end",
     UnlockAttempt::Result::Unreadable, "", ""},
    {"no salt", "mbdb", R"("keybag": {"drop": ["SALT"]})", "",
     "the keybag is damaged: SALT or ITER is missing", UnlockAttempt::Result::Unreadable, "", ""},
    {"DPIC without DPSL", "db", R"("keybag": {"drop": ["DPSL"]})", "",
     "the keybag is damaged: DPSL and DPIC come only together",
     UnlockAttempt::Result::Unreadable, "", ""},
    {"absurd DPIC", "db", R"("keybag": {"claim_dpic": 100000001})", "",
     "more key derivation rounds than allowed", UnlockAttempt::Result::Unreadable, "", ""},
    {"absurd ITER", "mbdb", R"("keybag": {"claim_iter": 10000001})", "",
     "more key derivation rounds than allowed", UnlockAttempt::Result::Unreadable, "", ""},
    {"wrapped keys of 32 bytes", "db", R"("keybag": {"wpky_size": 32})", "",
     "has no wrapped key of 40 bytes", UnlockAttempt::Result::Unreadable, "", ""},
    {"a class twice", "db", R"("keybag": {"duplicate_class": true})", "",
     "the keybag is damaged: class 3 twice", UnlockAttempt::Result::Unreadable, "", ""},
    {"no ManifestKey (iOS 10.0)", "db", R"("manifest_key": {"drop": true})", "",
     "iOS 10.0 and 10.1", UnlockAttempt::Result::Unlocked, "", ""},
    {"ManifestKey of a missing class", "db", R"("manifest_key": {"class": 42})", "", "",
     UnlockAttempt::Result::Unlocked, "protection class 42, which the keybag does not unlock", ""},
    {"ManifestKey of 40 bytes", "db", R"("manifest_key": {"size": 40})", "", "",
     UnlockAttempt::Result::Unlocked, "its ManifestKey is 40 bytes, not 44", ""},
    {"Manifest.db cut", "db", R"("db_cipher": "cut")", "", "", UnlockAttempt::Result::Unlocked,
     "its length is not a multiple of 16 bytes", ""},
    {"Manifest.db padding wrong", "db", R"("db_cipher": "bad-padding")", "", "",
     UnlockAttempt::Result::Unlocked, "its padding is wrong", ""},
    {"Manifest.db without padding", "db", R"("db_cipher": "unpadded")", "", "",
     UnlockAttempt::Result::Unlocked, "", ""},
    {"no EncryptionKey", "db", "", R"("encryption_key": "none")", "",
     UnlockAttempt::Result::Unlocked, "", "the backup keeps no encryption key for it"},
    {"no key in the mbdb record", "mbdb", "", R"("encryption_key": "none")", "",
     UnlockAttempt::Result::Unlocked, "", "the backup keeps no encryption key for it"},
    {"content shorter than Size", "db", "", R"("short": 3)", "", UnlockAttempt::Result::Unlocked,
     "", "shorter than its recorded size (20 of 23 bytes)"},
    {"content cut mid-block", "mbdb", "", R"("cut": 5)", "", UnlockAttempt::Result::Unlocked, "",
     "its length is not a multiple of 16 bytes"},
    {"content's last block gone", "db", "", R"("cut": 16)", "", UnlockAttempt::Result::Unlocked,
     "", "its padding is wrong"},
};

// Every case is read without a keyring, then tried with the password, then read again with any
// keys it gives.
TEST(EncryptedBadInput, SaysWhatIsWrongAndWritesNothing)
{
    // Every case is a device of one root, written in one run of the
    // generator, and read as a root of its own (the device's folder).
    TempDir backups;
    std::string devices;
    for (std::size_t i = 0; i < std::size(kBadInputs); ++i) {
        const BadInput& bad = kBadInputs[i];
        std::string spec = Spec(bad.layout, bad.device, bad.entry);
        // The first '[' opens the devices array and the last ']' closes it; the entries and
        // other_apps arrays lie between them. What is left is one device object.
        spec = spec.substr(spec.find('[') + 1);
        spec = spec.substr(0, spec.rfind(']'));
        // Each device gets its own folder caseN, with a comma only between objects.
        devices += (i == 0 ? "" : ",") + Replace(spec, R"("folder": "dev")",
                                                R"("folder": "case)" + std::to_string(i) + "\"");
    }
    MakeBackup(backups.path(), R"({"devices": [)" + devices + "]}");
    for (std::size_t i = 0; i < std::size(kBadInputs); ++i) {
        const BadInput& bad = kBadInputs[i];
        SCOPED_TRACE(bad.name);
        const std::filesystem::path folder = backups.path() / ("case" + std::to_string(i));
        // Taken per case folder before any read, for the comparison at the end of that case.
        const std::string before = Fingerprint(folder);

        RecordingTree tree;
        RefreshCatalogue(tree, folder);
        ASSERT_EQ(Outline(tree), Lines{"device Tablet"});
        EXPECT_TRUE(DeviceAt(tree, 0).IsLocked());
        EXPECT_NE(DeviceAt(tree, 0).Problem().find(bad.lockedProblem), std::string::npos)
            << DeviceAt(tree, 0).Problem();
        // `*bad.lockedProblem == '\0'` tests for an empty C string.
        EXPECT_EQ(DeviceAt(tree, 0).Problem().empty(), *bad.lockedProblem == '\0');

        const UnlockAttempt attempt = TryPassword(folder, Bytes(kPassword));
        EXPECT_EQ(attempt.result, bad.attempt) << attempt.why;
        if (bad.attempt == UnlockAttempt::Result::Unreadable) {
            EXPECT_NE(attempt.why.find(bad.lockedProblem), std::string::npos) << attempt.why;
            continue;
        }
        BackupKeyring keyring;
        keyring.Keep(attempt);
        // Refreshes the tree that already holds the locked device, now with the keys kept from
        // this one attempt.
        RefreshCatalogue(tree, folder, &keyring);
        const DeviceDirectory& device = DeviceAt(tree, 0);
        // Only the "no ManifestKey" row has a locked problem and still unlocks.
        if (*bad.lockedProblem != '\0') {
            EXPECT_TRUE(device.IsLocked()); // the keys serve nothing this reads
            continue;
        }
        EXPECT_TRUE(device.IsUnlocked());
        EXPECT_NE(device.Problem().find(bad.unlockedProblem), std::string::npos) << device.Problem();
        EXPECT_EQ(device.Problem().empty(), *bad.unlockedProblem == '\0');
        // A device-level problem after unlocking means no graph is listed under it.
        if (*bad.unlockedProblem != '\0') {
            EXPECT_EQ(tree.FirstChild(tree.FirstRoot()), Node::None);
            continue;
        }
        const std::vector<std::string> texts = Texts(tree);
        ASSERT_EQ(texts.size(), 2u);
        if (*bad.graphWhy == '\0') {
            EXPECT_EQ(texts[0], "digraph R { q1 -> q2 }\n");
        } else {
            // The reason must start with "cannot decrypt " after the "ERROR " prefix that Texts
            // adds. Rows with an empty graphWhy, such as "Manifest.db without padding", must read
            // Roadmap normally.
            EXPECT_EQ(texts[0].rfind("ERROR cannot decrypt ", 0), 0u) << texts[0];
            EXPECT_NE(texts[0].find(bad.graphWhy), std::string::npos) << texts[0];
        }
        // The other graph is unharmed.
        EXPECT_EQ(texts[1], "digraph O { ceo -> cto }\n");
        // Compared after both refreshes and both graph reads of this case.
        EXPECT_EQ(Fingerprint(folder), before);
    }
}

// An empty file has no EncryptionKey and no content file: its text is empty,
// read without a file; a graph beside it is read as ever.
TEST(EncryptedBackup, AnEmptyFileNeedsNoKeyAndNoContentFile)
{
    TempDir root;
    // The empty graph is inserted before Notes.txt, with no encryption key and no content file,
    // and it is listed last.
    MakeBackup(root.path(), Replace(Spec("db"), R"({"path": "Documents/Notes.txt")",
                                    R"({"path": "Documents/Graphs/Empty.gv", "contents": "",
                                        "encryption_key": "none", "content": "missing"},
                                       {"path": "Documents/Notes.txt")"));
    BackupKeyring keyring;
    keyring.Keep(TryPassword(root.path() / "dev", Bytes(kPassword)));
    RecordingTree tree;
    RefreshCatalogue(tree, root.path(), &keyring);
    ASSERT_EQ(Outline(tree),
              (Lines{"device Tablet", "  graph Roadmap", "  graph Org", "  graph Empty"}));
    EXPECT_EQ(Texts(tree), (std::vector<std::string>{"digraph R { q1 -> q2 }\n",
                                                      "digraph O { ceo -> cto }\n", ""}));
}

// Files of the temporary folder and the home changed since `since` whose
// contents hold `marker`.
std::vector<std::string> FilesHolding(const std::string& marker,
                                      std::filesystem::file_time_type since)
{
    std::vector<std::string> found;
    std::vector<std::filesystem::path> places{std::filesystem::temp_directory_path()};
    // HOME is searched only when it is set.
    if (const char* home = std::getenv("HOME")) {
        places.emplace_back(home);
    }
    for (const auto& place : places) {
        std::error_code error;
        auto it = std::filesystem::recursive_directory_iterator(
            place, std::filesystem::directory_options::skip_permission_denied, error);
        // skip_permission_denied passes over unreadable directories. Any other error from the
        // constructor or from increment ends the walk of that place.
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            // Skips non-regular files, files over 1 MiB (1u << 20 = 1048576 bytes) and files last
            // written before `since`. An entry whose status cannot be read counts its error in
            // `ignored` instead of throwing.
            if (!it->is_regular_file(ignored) || it->file_size(ignored) > (1u << 20) ||
                it->last_write_time(ignored) < since) {
                continue;
            }
            // A file that cannot be opened reads as empty and never matches.
            std::ifstream in(it->path(), std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text.find(marker) != std::string::npos) {
                found.push_back(it->path().string());
            }
        }
    }
    return found;
}

TEST(EncryptedBackup, NoDecryptedTextReachesAFile)
{
    // Files written from two seconds before this point onward are searched.
    const auto since = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    TempDir root;
    // The marker is written only encrypted; the generator's JSON input that
    // holds it in the clear is removed by MakeBackup before the search.
    const std::string marker = "Zq8marker" + std::to_string(::getpid());
    MakeBackup(root.path(), Replace(Spec("db"), "q1 -> q2", marker));
    // Before unlocking, no recent file holds the marker in clear text.
    ASSERT_EQ(FilesHolding(marker, since), std::vector<std::string>{});

    BackupKeyring keyring;
    keyring.Keep(TryPassword(root.path() / "dev", Bytes(kPassword)));
    RecordingTree tree;
    RefreshCatalogue(tree, root.path(), &keyring);
    const std::vector<std::string> texts = Texts(tree);
    ASSERT_FALSE(texts.empty());
    // Shows that decryption did produce the marker, so the empty search after it means something.
    ASSERT_NE(texts[0].find(marker), std::string::npos);
    EXPECT_EQ(FilesHolding(marker, since), std::vector<std::string>{});
}

} // namespace
