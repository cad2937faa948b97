// A Manifest.plist whose file list names one long string thousands of
// times: plistlib writes the string once and refers to it from every place,
// so 40 KB stand for 400 million characters. The refresh lists the real
// graphs around them and costs the references, not their text.
#include "backup_fixture.h"
#include "catalogue/catalogue_refresh.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using Dendrix::CatalogueModel;
using Dendrix::RefreshCatalogue;
using Dendrix::Testing::MakeBackup;
using Dendrix::Testing::Outline;
using Dendrix::Testing::Quoted;
using Dendrix::Testing::TempDir;
using Lines = std::vector<std::string>;

// The longest entry whose ".mdinfo" still fits in a file name (255 bytes).
const std::string kLongestName(248, 'n');

// Rewrites the companion app's "Files" of `folder`'s Manifest.plist with
// plistlib: the first entry, then N references to one string of LENGTH
// characters (and as many to a non-Latin one), then the other entries.
constexpr const char* kRewrite = R"(
import plistlib, sys
folder, count, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
path = folder + "/Manifest.plist"
outer = plistlib.loads(open(path, "rb").read())
inner = plistlib.loads(outer["Data"])
app = inner["Applications"]["org.example.arborist"]
files = app["Files"]
app["Files"] = files[:1] + ["x" * length] * count + ["\u72b6" * length] * count + files[1:]
outer["Data"] = plistlib.dumps(inner, fmt=plistlib.FMT_BINARY)
data = plistlib.dumps(outer, fmt=plistlib.FMT_BINARY)
open(path, "wb").write(data)
print(len(data))
)";

TEST(SharedEntries, OneStringListedThousandsOfTimesCostsItsReferences)
{
    TempDir work;
    const std::filesystem::path root = work / "Backup";
    MakeBackup(root, R"({"devices": [{"folder": "phone", "display_name": "Phone", "entries": [
        {"entry": "first", "path": "Documents/Graphs/First.gv"},
        {"entry": ")" + kLongestName + R"(", "path": "Documents/Graphs/Longest name.gv"},
        {"entry": "last", "path": "Documents/Graphs/Last.gv"}]}]})");
    int status = -1;
    std::string size = Dendrix::Testing::Run(
        Quoted(DENDRIX_PYTHON) + " -c " + Quoted(kRewrite) + " " + Quoted((root / "phone").string()) +
            " 20000 20000",
        status);
    ASSERT_EQ(status, 0) << size;
    while (!size.empty() && size.back() == '\n')
        size.pop_back();
    // Shared indeed: 800 million characters of entries in a small file.
    EXPECT_LT(std::stoul(size), 200000u) << size;

    CatalogueModel tree;
    const auto start = std::chrono::steady_clock::now();
    RefreshCatalogue(tree, root);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << "listed the manifest of " << size << " bytes in " << took.count() << " s\n";
    EXPECT_EQ(Outline(tree), (Lines{"device Phone", "  graph First", "  graph Longest name",
                                    "  graph Last"}));
}

} // namespace
