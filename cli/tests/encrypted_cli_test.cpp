// dendrix-cli on encrypted backups written from passwords by
// scripts/make_backup.py: --password-file (a file or standard input) opens
// the devices whose password it holds, names the others on standard error,
// and no password shows in any output; the backup root stays untouched.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

const char kSpec[] = R"({"devices": [
    {"folder": "a-db", "display_name": "Tablet", "layout": "db", "password": "alpha pass",
     "entries": [{"path": "Documents/Graphs/Plan.gv", "contents": "digraph Plan { p1 -> p2 }\n"}]},
    {"folder": "b-mbdb", "display_name": "Old phone", "layout": "mbdb", "password": "beta pass",
     "entries": [{"path": "Documents/Graphs/Tree.gv", "contents": "digraph Tree { t1 -> t2 }\n"}]},
    {"folder": "c-db", "display_name": "Forgotten", "layout": "db", "password": "gamma pass",
     "entries": [{"path": "Documents/Graphs/Lost.gv"}]},
    {"folder": "d-plain", "display_name": "Open", "layout": "db",
     "entries": [{"path": "Documents/Graphs/Shown.gv"}]}]})";

// Several lines: a wrong one first, a CRLF line, an empty line.
const char kPasswords[] = "nope\nbeta pass\r\n\nalpha pass\n";

// Each test gets a fresh temporary directory holding the backup and the password file, both
// written in SetUp before the test body runs.
class CliPasswordTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Dendrix::Testing::MakeBackup(Root(), kSpec);
        // Written in binary so the CRLF line reaches the program byte for byte, carriage return
        // included.
        std::ofstream(PasswordFile(), std::ios::binary) << kPasswords;
    }
    fs::path Root() const { return m_work / "Backup"; }
    fs::path PasswordFile() const { return m_work / "passwords"; }
    fs::path Work() const { return m_work.path(); }

    // No password of the file appears in what the program said.
    static void ExpectNoPassword(const Result& result)
    {
        // The list covers "nope", which opens nothing, and "gamma pass", which the file never
        // holds, so neither a tried password nor a spec password may leak.
        for (const char* password : {"nope", "alpha pass", "beta pass", "gamma pass"}) {
            EXPECT_EQ(result.out.find(password), std::string::npos) << password;
            EXPECT_EQ(result.err.find(password), std::string::npos) << password;
        }
    }

private:
    TempDir m_work;
};

TEST_F(CliPasswordTest, ListOpensTheDevicesWhosePasswordsItHasFromAFileOrStandardInput)
{
    // Taken before any run and compared at the end: kind, mode, size, modification time and
    // contents of every entry must be unchanged.
    const auto before = Snapshot(Root());
    const std::string r = Root().string() + "/";
    // Devices come in folder order. Locked c-db shows "encrypted" and no graph line. d-plain,
    // never encrypted, shows "plain". The unlocked ones list their graphs.
    const std::string expected = "device\t" + r + "a-db\tTablet\tunlocked\n" + "graph\t" + r +
                                 "a-db\tPlan\n" + "device\t" + r + "b-mbdb\tOld phone\tunlocked\n" +
                                 "graph\t" + r + "b-mbdb\tTree\n" + "device\t" + r +
                                 "c-db\tForgotten\tencrypted\n" + "device\t" + r +
                                 "d-plain\tOpen\tplain\n" + "graph\t" + r + "d-plain\tShown\n";
    // Only c-db is named, because the file lacks its password. The wrong "nope" line and the empty
    // line produce no message of their own.
    const std::string refused = "dendrix-cli: device \"Forgotten\" (c-db): wrong password\n";

    const Result fromFile =
        Cli({"list", "--root", Root().string(), "--password-file", PasswordFile().string()});
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out, expected);
    EXPECT_EQ(fromFile.err, refused);
    ExpectNoPassword(fromFile);

    // "-" takes the passwords from standard input. The prefix pipes the same file in, so output,
    // error and status must match the file run exactly.
    const Result fromStdin = Cli({"list", "--root", Root().string(), "--password-file", "-"},
                                 "cat " + Quoted(PasswordFile().string()) + " | ");
    EXPECT_EQ(fromStdin.status, 0);
    EXPECT_EQ(fromStdin.out, expected);
    EXPECT_EQ(fromStdin.err, refused);

    // Without passwords every encrypted device is locked, and nothing is said.
    const Result none = Cli({"list", "--root", Root().string()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "");
    // With no passwords, a-db reads "encrypted" where the file run said "unlocked".
    EXPECT_NE(none.out.find("a-db\tTablet\tencrypted\n"), std::string::npos) << none.out;

    // Python reads the JSON back: "encrypted" and "unlocked" on every device.
    const Result json = Cli({"list", "--json", "--root", Root().string(), "--password-file",
                             PasswordFile().string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const fs::path file = Work() / "list.json";
    std::ofstream(file, std::ios::binary) << json.out;
    // Python prints folder=encrypted/unlocked/graph count for each device, space separated. c-db
    // is encrypted but not unlocked and has 0 graphs. d-plain is neither and still has its 1
    // graph.
    const Result read = Shell(
        Quoted(DENDRIX_PYTHON) +
        " -c 'import json,sys; print(\" \".join(\"%s=%r/%r/%d\" % (d[\"folder\"], d[\"encrypted\"], "
        "d[\"unlocked\"], len(d[\"graphs\"])) for d in json.load(open(sys.argv[1]))))' " +
        Quoted(file.string()));
    EXPECT_EQ(read.out,
              "a-db=True/True/1 b-mbdb=True/True/1 c-db=True/False/0 d-plain=False/False/1\n");

    EXPECT_EQ(Snapshot(Root()), before);
}

TEST_F(CliPasswordTest, ExportsDecryptedGraphsAndRefusesALockedOneWritingNothing)
{
    const auto before = Snapshot(Root());
    const fs::path plan = Work() / "plan.gv";
    const Result exported =
        Cli({"export", "--root", Root().string(), "--device", "a-db", "--graph", "Plan", "--format",
             "gv", "-o", plan.string(), "--password-file", PasswordFile().string()});
    // Only the password file's contents are checked against the output; its path may appear.
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(ReadFile(plan).find("p1 -> p2"), std::string::npos) << ReadFile(plan);
    ExpectNoPassword(exported);

    const fs::path lost = Work() / "lost.gv";
    const Result locked =
        Cli({"export", "--root", Root().string(), "--device", "c-db", "--graph", "Lost", "--format",
             "gv", "-o", lost.string(), "--password-file", PasswordFile().string()});
    // Status 4 is the per-graph failure status; the message names the device's lock and its
    // reason.
    EXPECT_EQ(locked.status, 4);
    EXPECT_NE(locked.err.find("graph \"Lost\" cannot be read: device \"c-db\" is encrypted and "
                              "locked (wrong password)"),
              std::string::npos)
        << locked.err;
    EXPECT_FALSE(fs::exists(lost));

    const fs::path all = Work() / "all";
    const Result everything = Cli({"export-all", "--root", Root().string(), "--format", "gv", "-o",
                                   all.string(), "--password-file", PasswordFile().string()});
    // Status 0 although c-db stays locked: its graphs cannot be read, so export-all passes over
    // the device instead of counting a failure.
    EXPECT_EQ(everything.status, 0) << everything.err;
    EXPECT_NE(ReadFile(all / "a-db" / "Plan.gv").find("p1 -> p2"), std::string::npos);
    EXPECT_NE(ReadFile(all / "b-mbdb" / "Tree.gv").find("t1 -> t2"), std::string::npos);
    EXPECT_TRUE(fs::exists(all / "d-plain" / "Shown.gv"));
    // Not even an empty folder is made for the locked device.
    EXPECT_FALSE(fs::exists(all / "c-db"));
    ExpectNoPassword(everything);

    EXPECT_EQ(Snapshot(Root()), before);
}

TEST_F(CliPasswordTest, AnUnreadablePasswordFileIsABadCommandLine)
{
    const Result missing = Cli({"list", "--root", Root().string(), "--password-file",
                                (Work() / "absent").string()});
    // Status 2 marks a bad command line, and nothing reaches standard output.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open the password file"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
    const Result exported = Cli({"export", "--root", Root().string(), "--device", "a-db", "--graph",
                                 "Plan", "--format", "gv", "-o", (Work() / "x.gv").string(),
                                 "--password-file", (Work() / "absent").string()});
    // The same holds for export, which stops before writing the output file.
    EXPECT_EQ(exported.status, 2);
    EXPECT_FALSE(fs::exists(Work() / "x.gv"));
}

} // namespace
