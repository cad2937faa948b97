// Child processes crash on purpose; the dump each leaves is read back with a
// structural reader of our own and opened with LLDB.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The helper's path is fixed at build time by the CRASHDUMP_HELPER macro.
constexpr const char* kHelper = CRASHDUMP_HELPER;

// status is filled by waitpid. output is everything the child wrote to its stdout.
struct ChildResult
{
    int status = 0;
    std::string output;
};

// Runs the helper in dir with one argument; a child still alive after 20 s
// is killed and reported as such.
ChildResult RunHelper(const fs::path& dir, const std::string& mode)
{
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        // Both pipe ends are closed once stdout is duplicated, so the pipe's only writer is the
        // child's stdout. The codes 120 and 121 tell a failed chdir apart from a failed exec.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        execl(kHelper, kHelper, mode.c_str(), static_cast<char*>(nullptr));
        _exit(121);
    }
    // The parent must drop its write end, or read below would never see end of file.
    close(pipeFds[1]);
    ChildResult result;
    char buffer[256];
    ssize_t n;
    // This blocks until every writer has closed the pipe, usually when the child ends, so the 20 s
    // deadline counts from then.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, size_t(n));
    close(pipeFds[0]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 5 ms. On timeout the child is killed and then reaped, so status holds the
    // SIGKILL termination.
    while (waitpid(child, &result.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &result.status, 0);
            ADD_FAILURE() << "helper " << mode << " did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
}

// Finds "key " and parses what follows in base. For example, "marker 0x55d0..." with base 16
// works, because stoull accepts the 0x prefix in base 16. An absent key gives 0, which the callers
// treat as missing.
uint64_t OutputValue(const std::string& output, const std::string& key, int base)
{
    auto at = output.find(key + " ");
    if (at == std::string::npos)
        return 0;
    return std::stoull(output.substr(at + key.size() + 1), nullptr, base);
}

std::string RunCommand(const std::string& command)
{
    std::string text;
    // stderr is merged into the text, so failure messages show the tool's own errors. A failed
    // popen gives empty text.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

std::string Lldb(const fs::path& dump)
{
    // timeout bounds a hanging debugger. With -b, LLDB runs both commands and exits.
    return RunCommand("timeout 90 lldb --core '" + dump.string() + "' '" + kHelper +
                      "' -b -o 'thread list' -o 'bt'");
}

// The helper's GNU build id as readelf prints it (hex).
std::string HelperBuildId()
{
    // Takes the first whitespace-separated word after "Build ID: ", which is 10 characters long.
    // Empty when readelf prints no such line.
    std::string notes = RunCommand(std::string("readelf -n '") + kHelper + "'");
    auto at = notes.find("Build ID: ");
    if (at == std::string::npos)
        return {};
    std::istringstream in(notes.substr(at + 10));
    std::string id;
    in >> id;
    return id;
}

// A reader of the container that checks what LLDB's parser checks (signature,
// version, every stream inside the file, no stream twice, exact list sizes)
// and exposes the records the tests look at.
class Minidump
{
public:
    // An unreadable file leaves no bytes, so Check's first assertion fails.
    explicit Minidump(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }

    // A read past the end records a failure and returns a zeroed T, so a truncated dump fails the
    // test instead of reading out of bounds.
    template <class T>
    T At(uint64_t offset) const
    {
        T value{};
        if (offset + sizeof(T) <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + offset, sizeof(T));
        else
            ADD_FAILURE() << "read at " << offset << " beyond the file (" << m_bytes.size() << ")";
        return value;
    }

    // Summed in 64 bits, so 32-bit rva and size values read from the file cannot wrap.
    bool Inside(uint64_t rva, uint64_t size) const { return rva + size <= m_bytes.size(); }

    // Checks the container and fills streams; failures are test failures.
    void Check()
    {
        // Guarantees the header fields read below lie inside the file.
        ASSERT_GE(m_bytes.size(), 32u);
        EXPECT_EQ(At<uint32_t>(0), 0x504D444Du);
        EXPECT_EQ(At<uint32_t>(4) & 0xFFFF, 0xA793u);
        // Each directory entry is 12 bytes: type, size and rva, in that order.
        uint32_t count = At<uint32_t>(8), dirRva = At<uint32_t>(12);
        ASSERT_TRUE(Inside(dirRva, uint64_t(count) * 12));
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t type = At<uint32_t>(dirRva + 12 * i);
            uint32_t size = At<uint32_t>(dirRva + 12 * i + 4);
            uint32_t rva = At<uint32_t>(dirRva + 12 * i + 8);
            EXPECT_TRUE(Inside(rva, size)) << "stream " << type;
            // emplace refuses a type already present, which flags the duplicate and keeps the
            // first entry.
            EXPECT_TRUE(m_streams.emplace(type, std::pair{rva, size}).second)
                << "stream " << type << " twice";
        }
        // Streams 3, 4 and 5 are a 32-bit count followed by fixed-size entries of 48, 108 and 16
        // bytes. For example, two threads make stream 3 exactly 4 + 2 * 48 = 100 bytes.
        for (auto [type, entry] : std::map<uint32_t, uint32_t>{{3, 48}, {4, 108}, {5, 16}}) {
            ASSERT_TRUE(m_streams.count(type)) << "no stream " << type;
            auto [rva, size] = m_streams.at(type);
            EXPECT_EQ(size, 4 + At<uint32_t>(rva) * entry) << "size of list stream " << type;
        }
        // Both must exist before the at calls below, which would otherwise throw.
        for (uint32_t type : {6u, 7u})
            ASSERT_TRUE(m_streams.count(type)) << "no stream " << type;
        EXPECT_EQ(m_streams.at(7).second, 56u);
        EXPECT_EQ(At<uint16_t>(m_streams.at(7).first), 9u);           // AMD64
        EXPECT_EQ(At<uint32_t>(m_streams.at(7).first + 20), 0x8201u); // Linux
        EXPECT_EQ(m_streams.at(6).second, 168u);
    }

    // at throws for an absent type. Check asserts that streams 3 to 7 exist before any test calls
    // this.
    uint32_t Stream(uint32_t type) const { return m_streams.at(type).first; }

    // The length counts bytes of 16-bit units, so it must be even, and a 2-byte terminator must
    // follow. Each unit is narrowed to one char.
    std::string String(uint32_t rva) const
    {
        uint32_t length = At<uint32_t>(rva);
        EXPECT_EQ(length % 2, 0u);
        EXPECT_TRUE(Inside(rva, 4 + uint64_t(length) + 2));
        std::string text;
        for (uint32_t i = 0; i < length && Inside(rva + 4 + i, 2); i += 2)
            text += char(At<uint16_t>(rva + 4 + i)); // ASCII paths in these tests
        return text;
    }

    // The dumped memory at address, when a MemoryList range holds it.
    std::optional<uint64_t> Memory64(uint64_t address) const
    {
        // Each entry is 16 bytes: a 64-bit start, a 32-bit size and a 32-bit rva. A hit needs all
        // 8 bytes inside one range. With start 0x1000 and size 0x100, 0x10F8 is found but 0x10FC
        // is not.
        uint32_t list = Stream(5);
        for (uint32_t i = 0, n = At<uint32_t>(list); i < n; ++i) {
            uint64_t start = At<uint64_t>(list + 4 + 16 * i);
            uint32_t size = At<uint32_t>(list + 4 + 16 * i + 8);
            uint32_t rva = At<uint32_t>(list + 4 + 16 * i + 12);
            EXPECT_TRUE(Inside(rva, size));
            if (address >= start && address + 8 <= start + size)
                return At<uint64_t>(rva + (address - start));
        }
        return std::nullopt;
    }

    // The id is the first field of each 48-byte entry, kept in file order.
    std::vector<uint32_t> ThreadIds() const
    {
        std::vector<uint32_t> ids;
        uint32_t list = Stream(3);
        for (uint32_t i = 0, n = At<uint32_t>(list); i < n; ++i)
            ids.push_back(At<uint32_t>(list + 4 + 48 * i));
        return ids;
    }

private:
    std::vector<uint8_t> m_bytes;
    // Maps each stream type to its (rva, size).
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_streams;
};

class CrashDump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the new directory. Each test
        // gets a fresh one.
        char pattern[] = "/tmp/crashdump-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Directory order is unspecified, so the tests compare only lists of at most one name.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path m_dir;
};

struct CrashCase
{
    const char* mode;
    int signal;
    const char* function; // must appear in the crashing thread's backtrace
};

// Each case names the helper mode, the signal that must end the child, and a function the
// backtrace must show.
constexpr std::array kCrashes{
    CrashCase{"segv", SIGSEGV, "DereferenceNullPointer"},
    CrashCase{"abort", SIGABRT, "AbortOnPurpose"},
    // An exception escaping guarded work: the dump keeps the throwing frame.
    CrashCase{"throw", SIGABRT, "ThrowFromEventHandler"},
    // Given up in a catch block: the stack is unwound to the catch.
    CrashCase{"catch", SIGABRT, "CatchAndGiveUp"},
};

TEST_F(CrashDump, EachCrashLeavesADumpThatLldbOpens)
{
    std::string buildId = HelperBuildId();
    ASSERT_FALSE(buildId.empty()) << "readelf found no build id in the helper";
    for (const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.mode);
        ChildResult child = RunHelper(m_dir, c.mode);
        ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
        EXPECT_EQ(WTERMSIG(child.status), c.signal);
        // Exactly one file may remain: the dump under its final name.
        EXPECT_EQ(Entries(), std::vector<std::string>{"Dendrix.mdmp"});

        Minidump dump(m_dir / "Dendrix.mdmp");
        dump.Check();
        // A failed ASSERT inside Check returns only from Check. This stops the whole test before
        // any read of a broken container.
        if (::testing::Test::HasFatalFailure())
            return;
        // The exception names the signal and a thread of the thread list.
        uint32_t exception = dump.Stream(6);
        // The exception stream holds the thread id at offset 0 and the code at offset 8, here the
        // signal number.
        EXPECT_EQ(dump.At<uint32_t>(exception + 8), uint32_t(c.signal));
        auto threads = dump.ThreadIds();
        ASSERT_FALSE(threads.empty());
        EXPECT_EQ(dump.At<uint32_t>(exception), threads.front());
        // The exception's context is the crashing thread's, an AMD64 context.
        uint32_t thread = dump.Stream(3) + 4;
        // One 64-bit read compares size and rva together against the exception's context location
        // at offset 160.
        EXPECT_EQ(dump.At<uint64_t>(exception + 160), dump.At<uint64_t>(thread + 40));
        uint32_t context = dump.At<uint32_t>(thread + 44);
        EXPECT_EQ(dump.At<uint32_t>(thread + 40), 1232u);
        EXPECT_TRUE(dump.At<uint32_t>(context + 48) & 0x00100000u);
        // The stack pointer lies in the dumped memory.
        EXPECT_TRUE(dump.Memory64(dump.At<uint64_t>(context + 152)).has_value());
        // The global changed at run time reads back from the data segment.
        uint64_t marker = OutputValue(child.output, "marker", 16);
        ASSERT_NE(marker, 0u) << child.output;
        EXPECT_EQ(dump.Memory64(marker), std::optional<uint64_t>(0x5EEDF00DCAFEBEEFull));
        // The executable is the first module, with the build id on disk.
        uint32_t module = dump.Stream(4) + 4;
        // The module's name rva is at offset 20. canonical resolves relative parts and symlinks,
        // so the comparison uses the path the process actually mapped.
        EXPECT_EQ(dump.String(dump.At<uint32_t>(module + 20)), fs::canonical(kHelper).string());
        // The record's size is at 76 and its rva at 80. After the 4-byte signature come the id
        // bytes, printed as lowercase hex pairs the way readelf prints them. For example, the
        // bytes 0x1a and 0x2b give "1a2b".
        uint32_t cvSize = dump.At<uint32_t>(module + 76), cvRva = dump.At<uint32_t>(module + 80);
        EXPECT_EQ(dump.At<uint32_t>(cvRva), 0x4270454Cu);
        std::string cvId;
        for (uint32_t i = 4; i < cvSize; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", dump.At<uint8_t>(cvRva + i));
            cvId += hex;
        }
        EXPECT_EQ(cvId, buildId);

        std::string lldb = Lldb(m_dir / "Dendrix.mdmp");
        EXPECT_NE(lldb.find("was loaded"), std::string::npos) << lldb;
        std::string stop =
            std::string("stop reason = signal ") + (c.signal == SIGSEGV ? "SIGSEGV" : "SIGABRT");
        EXPECT_NE(lldb.find(stop), std::string::npos) << lldb;
        // The function names are searched only after the echoed bt command, so the earlier thread
        // list output cannot satisfy them.
        auto bt = lldb.find("(lldb) bt");
        ASSERT_NE(bt, std::string::npos) << lldb;
        EXPECT_NE(lldb.find(c.function, bt), std::string::npos) << lldb;
        EXPECT_NE(lldb.find("`main", bt), std::string::npos) << lldb;
        // Removing the dump lets the next case's Entries check see only its own file.
        fs::remove(m_dir / "Dendrix.mdmp");
    }
}

TEST_F(CrashDump, EveryThreadIsListedWithItsRegisters)
{
    // In this mode the helper starts a waiting worker, prints its id, then crashes on the main
    // thread. The dump must list exactly those two threads, with the worker second.
    ChildResult child = RunHelper(m_dir, "thread-segv");
    ASSERT_TRUE(WIFSIGNALED(child.status));
    Minidump dump(m_dir / "Dendrix.mdmp");
    dump.Check();
    auto worker = uint32_t(OutputValue(child.output, "worker", 10));
    ASSERT_NE(worker, 0u) << child.output;
    auto threads = dump.ThreadIds();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[1], worker);
    std::string lldb = Lldb(m_dir / "Dendrix.mdmp");
    EXPECT_NE(lldb.find("tid = " + std::to_string(worker)), std::string::npos) << lldb;
    EXPECT_NE(lldb.find("DereferenceNullPointer"), std::string::npos) << lldb;
}

TEST_F(CrashDump, ASecondCrashReplacesTheFirstDump)
{
    RunHelper(m_dir, "segv");
    ASSERT_TRUE(fs::exists(m_dir / "Dendrix.mdmp"));
    // The second run's own marker address is used, since each run prints its own.
    ChildResult second = RunHelper(m_dir, "abort");
    EXPECT_EQ(Entries(), std::vector<std::string>{"Dendrix.mdmp"});
    Minidump dump(m_dir / "Dendrix.mdmp");
    dump.Check();
    EXPECT_EQ(dump.At<uint32_t>(dump.Stream(6) + 8), uint32_t(SIGABRT));
    EXPECT_EQ(dump.Memory64(OutputValue(second.output, "marker", 16)),
              std::optional<uint64_t>(0x5EEDF00DCAFEBEEFull));
}

TEST_F(CrashDump, AnUnwritablePlaceLeavesNoFileAndTheChildStillEnds)
{
    // The dump's name is taken by a non-empty directory: rename cannot
    // replace it, even for root.
    fs::create_directory(m_dir / "Dendrix.mdmp");
    std::ofstream(m_dir / "Dendrix.mdmp" / "keep") << "kept";
    // The child must still die by its signal, and the directory with its content must be left
    // untouched.
    ChildResult child = RunHelper(m_dir, "segv");
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Dendrix.mdmp"});
    EXPECT_TRUE(fs::is_directory(m_dir / "Dendrix.mdmp"));
    EXPECT_TRUE(fs::exists(m_dir / "Dendrix.mdmp" / "keep"));

    // The current directory has been removed: nothing can be created.
    fs::path gone = m_dir / "gone";
    fs::create_directory(gone);
    // In this mode the helper removes its own working directory before crashing, which is why gone
    // no longer exists afterwards.
    child = RunHelper(gone, "removed-cwd-segv");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(CrashDump, AnExceptionHandledInsideGuardedWorkIsNoCrash)
{
    // The guarded work catches its own exception and returns 0. The child must then exit normally
    // and leave no file.
    ChildResult child = RunHelper(m_dir, "handled");
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_TRUE(Entries().empty());
}

} // namespace
