// What unlocking costs, side by side with its peers:
//   derivation: the two PBKDF2 steps of a real keybag (PBKDF2-HMAC-SHA256,
//     10,000,000 rounds; PBKDF2-HMAC-SHA1, 10,000 rounds) as unlocking runs
//     them (the SHA-256 rounds on the processor's SHA extensions, nettle
//     for the rest), beside nettle's own PBKDF2 for the SHA-256 step and
//     Python's hashlib.pbkdf2_hmac (OpenSSL) on the same password, salts and
//     counts; the derived keys must agree;
//   listing: refreshing a Manifest.db device of 5,000 graphs and reading
//     every graph's text, unlocked (keys already derived) beside the same
//     device unencrypted.
//   key_derivation_bench [REPEATS] [derivation] [listing]
#include "catalogue/backup_keys.h"
#include "catalogue/catalogue_refresh.h"
#include "keybag.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Node = Dendrix::CatalogueTree::Node;

// Shared by every derivation, by the Python peer through its standard input, and by the
// generator's password field, whose text must stay equal to this one.
constexpr char kPassword[] = "bench password";

// Takes a copy so the caller's samples keep their order. With an even count it returns the upper
// of the two middle values (index 2 of four), and it needs at least one value.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes two lowercase digits per byte, high nibble first, so 0x5A becomes "5a"; the Python side
// reads the same form with bytes.fromhex.
std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Runs the peer; the password goes on its standard input, never in argv.
std::string Peer(const std::string& dpsl, const std::string& salt, unsigned dpic, unsigned iter)
{
    // The script times each PBKDF2 step itself with perf_counter, so interpreter start-up is left
    // out of the figures. It prints both times and the derived key in hex on one line.
    const std::string script =
        "import hashlib, sys, time\n"
        "pw = sys.stdin.buffer.read()\n"
        "dpsl, salt, dpic, it = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), "
        "int(sys.argv[3]), int(sys.argv[4])\n"
        "t0 = time.perf_counter()\n"
        "k = hashlib.pbkdf2_hmac('sha256', pw, dpsl, dpic, 32)\n"
        "t1 = time.perf_counter()\n"
        "kek = hashlib.pbkdf2_hmac('sha1', k, salt, it, 32)\n"
        "t2 = time.perf_counter()\n"
        "print(t1 - t0, t2 - t1, kek.hex())\n";
    // Uses a fixed file name in the temporary directory, rewritten and removed on every call.
    const fs::path file = fs::temp_directory_path() / "dendrix_pbkdf2_peer.py";
    std::ofstream(file) << script;
    const std::string command = std::string("printf %s '") + kPassword + "' | " DENDRIX_PYTHON " " +
                                file.string() + " " + dpsl + " " + salt + " " +
                                std::to_string(dpic) + " " + std::to_string(iter);
    std::string out;
    // Reads all of the peer's output. If popen fails the string stays empty, and the parse in
    // Derivation reports the failure and exits.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    fs::remove(file);
    return out;
}

void Derivation(int repeats)
{
    using namespace Dendrix::detail;
    // The keybag is built in memory rather than read from a backup, so only the two derivations
    // are measured.
    Keybag keybag;
    keybag.twoSteps = true;
    keybag.dpic = 10'000'000;
    keybag.iterations = 10'000;
    // Fills both 20-byte salts with a fixed byte pattern, so every run derives the same key.
    for (std::uint8_t i = 0; i < 20; ++i) {
        keybag.dpsl.push_back(static_cast<std::uint8_t>(0x5A ^ (i * 37)));
        keybag.salt.push_back(static_cast<std::uint8_t>(0xC3 ^ (i * 11)));
    }
    const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(kPassword),
                                                 sizeof kPassword - 1);
    std::vector<double> ours, first, second, theirs, nettle;
    std::string ourKey, theirKey, nettleKey;
    for (int r = 0; r < repeats; ++r) {
        Key256 step, kek;
        const auto t0 = Clock::now();
        // The SHA-256 output becomes the password of the SHA-1 step, which yields the
        // key-encryption key compared at the end.
        DerivePbkdf2Sha256(password, keybag.dpsl, keybag.dpic, step);
        const auto t1 = Clock::now();
        DerivePbkdf2Sha1({step.data(), step.size()}, keybag.salt, keybag.iterations, kek);
        const auto t2 = Clock::now();
        first.push_back(std::chrono::duration<double>(t1 - t0).count());
        second.push_back(std::chrono::duration<double>(t2 - t1).count());
        ours.push_back(std::chrono::duration<double>(t2 - t0).count());
        // Each repeat overwrites the key, so the agreement check compares the last repeat's keys.
        ourKey = Hex(kek.data(), kek.size());

        Key256 portable, portableKek;
        const auto n0 = Clock::now();
        // Only the SHA-256 step differs from ours, since the SHA-1 step is the same call; the
        // nettle time covers both steps.
        DerivePbkdf2Sha256Portable(password, keybag.dpsl, keybag.dpic, portable);
        DerivePbkdf2Sha1({portable.data(), portable.size()}, keybag.salt, keybag.iterations,
                         portableKek);
        nettle.push_back(std::chrono::duration<double>(Clock::now() - n0).count());
        nettleKey = Hex(portableKek.data(), portableKek.size());

        double a = 0, b = 0;
        char key[65] = {};
        const std::string out = Peer(Hex(keybag.dpsl.data(), 20), Hex(keybag.salt.data(), 20),
                                     keybag.dpic, keybag.iterations);
        // Expects exactly three fields. The key buffer holds the 64 hex digits of the 32 bytes
        // asked of hashlib, plus the terminator.
        if (std::sscanf(out.c_str(), "%lf %lf %64s", &a, &b, key) != 3) {
            std::fprintf(stderr, "the Python peer failed: %s\n", out.c_str());
            std::exit(1);
        }
        // Compares the sum of the peer's own step times, not the wall time of the whole pipe.
        theirs.push_back(a + b);
        theirKey = key;
    }
    std::printf("derivation (DPIC 10,000,000 + ITER 10,000), median of %d:\n", repeats);
    std::printf("  ours (SHA extensions): %.3f s (SHA-256 step %.3f s, SHA-1 step %.3f s)\n",
                Median(ours), Median(first), Median(second));
    std::printf("  nettle's PBKDF2: %.3f s\n", Median(nettle));
    std::printf("  hashlib.pbkdf2_hmac (OpenSSL): %.3f s\n", Median(theirs));
    std::printf("  ratio ours / OpenSSL: %.2f\n", Median(ours) / Median(theirs));
    std::printf("  ratio nettle / OpenSSL: %.2f\n", Median(nettle) / Median(theirs));
    // Both our key and nettle's must match Python's. Any mismatch prints DIFFER, but the timings
    // are still shown.
    std::printf("  derived keys %s\n",
                ourKey == theirKey && nettleKey == theirKey ? "agree" : "DIFFER");
}

// Refreshes `root` and reads every graph's text; seconds, and of them the
// refresh's in `listing`.
double ListAndRead(const fs::path& root, const Dendrix::BackupKeyring* keyring, std::size_t& bytes,
                   double& listing)
{
    // The clock starts before the model exists, so `listing` also covers building the model.
    const auto t0 = Clock::now();
    Dendrix::CatalogueModel tree;
    Dendrix::RefreshCatalogue(tree, root, keyring);
    listing = std::chrono::duration<double>(Clock::now() - t0).count();
    bytes = 0;
    for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
        for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g)) {
            // The reference cast throws std::bad_cast if a graph node's payload is not a
            // GraphFile.
            const auto text = dynamic_cast<Dendrix::GraphFile&>(*tree.Payload(g)).TryReadGraphText();
            // A graph whose text cannot be read adds nothing to the total.
            bytes += text.text ? text.text->size() : 0;
        }
    }
    // Returns the total time: the listing plus reading every graph's text.
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void MakeDevice(const fs::path& root, bool encrypted)
{
    // Describes one device folder, "dev", in the Manifest.db layout, with the 5,000 entries G0.gv
    // to G4999.gv under Documents/Graphs.
    std::string spec = R"({"devices": [{"folder": "dev", "layout": "db", "display_name": "Pad")";
    if (encrypted) {
        spec += R"(, "password": "bench password")";
    }
    spec += R"(, "entries": [)";
    for (int g = 0; g < 5000; ++g) {
        spec += (g ? "," : "") + std::string(R"({"path": "Documents/Graphs/G)") +
                std::to_string(g) + R"(.gv"})";
    }
    spec += "]}]}";
    // The spec is written beside the root, not inside it, and deleted once the generator has run.
    const fs::path specFile = root.string() + ".json";
    std::ofstream(specFile) << spec;
    const std::string command = DENDRIX_PYTHON " " DENDRIX_MAKE_BACKUP " " + root.string() +
                                " --spec " + specFile.string();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "the generator failed\n");
        std::exit(1);
    }
    fs::remove(specFile);
}

void Listing(int repeats)
{
    const fs::path data = DENDRIX_BENCH_DATA;
    const fs::path plain = data / "listing-plain", locked = data / "listing-encrypted";
    fs::create_directories(data);
    // Only the folder's existence decides whether the device is generated again.
    if (!fs::exists(plain)) {
        MakeDevice(plain, false);
    }
    if (!fs::exists(locked)) {
        MakeDevice(locked, true);
    }
    Dendrix::BackupKeyring keyring;
    // The keys are derived once here, outside the timed loop, so each repeat measures listing and
    // reading only. TryPassword is given the device folder, not the root.
    keyring.Keep(Dendrix::TryPassword(locked / "dev",
                                      {reinterpret_cast<const std::uint8_t*>(kPassword),
                                       sizeof kPassword - 1}));
    std::vector<double> plainTimes, unlockedTimes, plainLists, unlockedLists;
    std::size_t plainBytes = 0, unlockedBytes = 0;
    // Each repeat times the plain device and then the unlocked one, so both run under the same
    // machine state. The byte counts keep the last repeat's value.
    for (int r = 0; r < repeats; ++r) {
        double list = 0;
        plainTimes.push_back(ListAndRead(plain, nullptr, plainBytes, list));
        plainLists.push_back(list);
        unlockedTimes.push_back(ListAndRead(locked, &keyring, unlockedBytes, list));
        unlockedLists.push_back(list);
    }
    std::printf("listing and reading 5,000 graphs of a Manifest.db device, median of %d:\n",
                repeats);
    std::printf("  unencrypted: %.3f s, the listing %.3f s (%zu bytes of text)\n",
                Median(plainTimes), Median(plainLists), plainBytes);
    std::printf("  unlocked:    %.3f s, the listing %.3f s (%zu bytes of text)\n",
                Median(unlockedTimes), Median(unlockedLists), unlockedBytes);
    std::printf("  ratio unlocked / unencrypted: %.2f\n",
                Median(unlockedTimes) / Median(plainTimes));
}
} // namespace

int main(int argc, char** argv)
{
    int repeats = 3;
    bool derivation = false, listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "derivation") {
            derivation = true;
        } else if (arg == "listing") {
            listing = true;
        } else {
            // Any other argument is taken as a repeat count. atoi gives 0 for a non-number, which
            // std::max raises to 1, so "foo" means one repeat.
            repeats = std::max(1, std::atoi(argv[i]));
        }
    }
    // Naming neither part runs both.
    if (!derivation && !listing) {
        derivation = listing = true;
    }
    if (derivation) {
        Derivation(repeats);
    }
    if (listing) {
        Listing(repeats);
    }
    return 0;
}
