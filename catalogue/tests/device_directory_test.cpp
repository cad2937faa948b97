// DeviceDirectory on device folders whose Info.plist comes from plistlib and
// plistutil (written by scripts/make_plist_fixtures.py), and on folders
// where the file is missing, unreadable or malformed.
#include "catalogue/device_directory.h"
#include "catalogue/file_bytes.h"
#include "plist/exceptions.h"
#include "plist/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace
{
using Dendrix::DeviceDirectory;

// Resolved once, at static initialisation, against the working directory, so the tests must start
// in a directory that holds fixtures/devices; the key checks below then compare absolute paths.
const std::filesystem::path kDevices = std::filesystem::absolute("fixtures/devices");

// The item returns its texts as char16_t strings; converting them lets each check compare against
// the plain UTF-8 literals of the tables.
std::string Utf8(const char16_t* text) { return PList::ToUtf8(text); }

// Both writers and both file forms must give the same name. A file without a name gives an empty
// name rather than an exception. U+1D11E lies outside the Basic Multilingual Plane, so its UTF-16
// form is a surrogate pair that the conversion has to join back into one four-byte UTF-8
// character.
TEST(DeviceDirectory, DisplayNameFromEveryForm)
{
    struct Row
    {
        const char* folder;
        const char* displayName;
    };
    const Row rows[] = {
        {"binary", "Ada's iPhone"},
        {"xml", "Ada's iPhone"},
        {"plistutil_binary", "Ada's iPhone"},
        {"no_name", ""},
        {"unicode", "Zo\u00eb\u2019s iPhone \u2603 \U0001D11E"},
        {"unicode_xml", "Zo\u00eb\u2019s iPhone \u2603 \U0001D11E"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const auto folder = kDevices / row.folder;
        // Held through the TreeItemData base, so the name and key are read through the base
        // interface the tree uses; the dynamic_cast then checks that the object underneath is
        // still a DeviceDirectory.
        std::unique_ptr<Dendrix::TreeItemData> item;
        ASSERT_NO_THROW(item = std::make_unique<DeviceDirectory>(folder));
        EXPECT_EQ(Utf8(item->GetDisplayName()), row.displayName);
        EXPECT_EQ(Utf8(item->GetKey()), folder.string());
        EXPECT_NE(dynamic_cast<DeviceDirectory*>(item.get()), nullptr);
    }
}

// What the refresh relies on: each failure arrives as its own type, the
// reader's errors unchanged.
TEST(DeviceDirectory, FailuresKeepTheirType)
{
    struct Row
    {
        const char* folder;
        const char* type;
        const char* message; // a regular expression
    };
    // `message` is matched with regex_match, so each pattern must cover the whole what() text, not
    // just part of it; offsets in the texts are hexadecimal.
    const Row rows[] = {
        {"wrong_type", "PList::Exception", "offset 0x[0-9a-f]+: object tag unexpected: 0x10"},
        {"malformed_binary", "PList::Exception",
         "offset 0x19: count integer of 2\\^4 bytes too wide"},
        {"malformed_xml", "PList::ListException", "offset 0x[0-9a-f]+: .*abc.*"},
        {"comment_in_dict", "PList::XmlError", "missing element"},
        {"empty", "PList::ListException", "offset 0x0: .+"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        // Stays "nothing" when the constructor does not throw, so a folder that opens fails the
        // type check. An exception of a type that no handler names leaves the test, and gtest
        // reports it.
        std::string type = "nothing";
        std::string message;
        try {
            DeviceDirectory device(kDevices / row.folder);
        } catch (const Dendrix::FileException& e) {
            type = "FileException";
            message = e.what();
        } catch (const PList::Exception& e) {
            type = "PList::Exception";
            message = e.what();
        } catch (const PList::ListException& e) {
            type = "PList::ListException";
            message = e.what();
        } catch (const PList::XmlError& e) {
            type = "PList::XmlError";
            message = e.what();
        }
        EXPECT_EQ(type, row.type) << message;
        EXPECT_TRUE(std::regex_match(message, std::regex(row.message))) << message;
    }
}

// Each test gets a new empty directory and loses it afterwards.
class DeviceFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX suffix in place, so it needs the string's writable buffer;
        // `root` is only set after the call has filled in the name.
        std::string pattern = (std::filesystem::temp_directory_path() / "device-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        // Removal errors are swallowed so teardown cannot fail a test that has already passed.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

// The folder is empty, so opening Info.plist fails and the exception names the full file path.
TEST_F(DeviceFolder, MissingInfoPlistCannotBeOpened)
{
    try {
        DeviceDirectory device(root);
        FAIL() << "no exception";
    } catch (const Dendrix::FileException& e) {
        EXPECT_EQ(e.kind(), Dendrix::FileException::Kind::Open);
        EXPECT_EQ(std::string(e.what()), "cannot open " + (root / "Info.plist").string());
    }
}

TEST_F(DeviceFolder, InfoPlistFolderCannotBeRead)
{
    // A directory named Info.plist can be opened but not read, which is the case that gives
    // Kind::Read instead of Kind::Open.
    std::filesystem::create_directory(root / "Info.plist");
    try {
        DeviceDirectory device(root);
        FAIL() << "no exception";
    } catch (const Dendrix::FileException& e) {
        EXPECT_EQ(e.kind(), Dendrix::FileException::Kind::Read);
        EXPECT_EQ(std::string(e.what()), "cannot read " + (root / "Info.plist").string());
    }
}

// The key is the folder path as given, non-ASCII names included.
TEST_F(DeviceFolder, KeyIsTheFolderPath)
{
    // The folder name holds two- and three-byte UTF-8 characters. The copied XML fixture supplies
    // the name, so only the key and Path() depend on the folder.
    const auto folder = root / "Zo\u00eb\u2019s backup 0a1b";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(kDevices / "xml" / "Info.plist", folder / "Info.plist");
    const DeviceDirectory device(folder);
    EXPECT_EQ(Utf8(device.GetKey()), folder.string());
    EXPECT_EQ(device.Path(), folder);
    EXPECT_EQ(Utf8(device.GetDisplayName()), "Ada's iPhone");
}

} // namespace
