// A listing far longer than the pieces dendrix-cli writes it in: every line
// is there once, in order, and the JSON form reads back (Python's json) to
// the same devices and graphs.
#include "backup_fixture.h"
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using CliTest::Cli;
using CliTest::Quoted;
using CliTest::Shell;
using Dendrix::Testing::TempDir;

constexpr int kDevices = 2;
constexpr int kGraphs = 1500; // about 95 KiB of listing per device

std::string GraphName(int device, int graph)
{
    return "Graph of device " + std::to_string(device) + ", number " + std::to_string(graph) +
           " \u00e9";
}

TEST(LargeListing, EveryLineOnceAndInOrder)
{
    TempDir root;
    std::string spec = R"({"devices": [)";
    std::string plain;
    for (int d = 0; d < kDevices; ++d) {
        const std::string folder = (root / ("dev" + std::to_string(d))).string();
        spec += std::string(d ? "," : "") + R"({"folder": "dev)" + std::to_string(d) +
                R"(", "display_name": "Phone )" + std::to_string(d) + R"(", "entries": [)";
        plain += "device\t" + folder + "\tPhone " + std::to_string(d) + "\tplain\n";
        for (int g = 0; g < kGraphs; ++g) {
            spec += std::string(g ? "," : "") + R"({"path": "Documents/Graphs/)" +
                    GraphName(d, g) + R"(.gv", "record": ")" + (g % 2 ? "mdbackup" : "mdinfo") +
                    R"("})";
            plain += "graph\t" + folder + "\t" + GraphName(d, g) + "\n";
        }
        spec += "]}";
    }
    spec += "]}";
    Dendrix::Testing::MakeBackup(root.path(), spec);

    const CliTest::Result listed = Cli({"list", "--root", root.path().string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_GT(listed.out.size(), std::size_t{2} * 64 * 1024);
    EXPECT_EQ(listed.out, plain);

    // The JSON form, read by Python, gives the same devices and graphs.
    const CliTest::Result json = Cli({"list", "--json", "--root", root.path().string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::filesystem::path file = root.path().string() + ".json";
    std::ofstream(file, std::ios::binary) << json.out;
    const CliTest::Result lines = Shell(
        Quoted(DENDRIX_PYTHON) + " -c " +
        Quoted("import json, sys\n"
               "for d in json.load(open(sys.argv[1], encoding='utf-8')):\n"
               "    sys.stdout.buffer.write(('device\\t%s\\t%s\\tplain\\n' % (d['key'], "
               "d['displayName'])).encode())\n"
               "    for g in d['graphs']:\n"
               "        sys.stdout.buffer.write(('graph\\t%s\\t%s\\n' % (d['key'], "
               "g['name'])).encode())\n") +
        " " + Quoted(file.string()));
    std::filesystem::remove(file);
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out, plain);
}

} // namespace
