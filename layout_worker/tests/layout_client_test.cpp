// Jobs on real worker processes: results, Graphviz's refusals, crashes,
// state left by corrupt graphs, cancellation, the memory limit, misbehaving
// workers, and no process left behind.
#include "gdiplus_plugin/gdiplus.h"
#include "worker_test_support.h"

#include <sys/wait.h>

namespace WorkerTest
{
namespace
{

constexpr const char* kGood = "digraph good { a -> b -> c; }\n";

TEST(LayoutClient, PictureJobReturnsTheRecordedPicture)
{
    LayoutClient client(Settings());
    const JobResult result = client.Run(Picture(kGood));
    ASSERT_EQ(result.status, JobStatus::Done) << result.error;
    EXPECT_EQ(result.stage, JobStage::Done);
    const auto picture =
        Gdiplus::Metafile::Deserialize(result.payload.data(), result.payload.size());
    ASSERT_NE(picture, nullptr);
    EXPECT_GT(picture->Width(), 20);
    EXPECT_GT(picture->Height(), 100); // three ranks
    EXPECT_FALSE(picture->Operations().empty());
}

TEST(LayoutClient, ExportJobsReturnTheFormatsBytes)
{
    struct Case
    {
        const char* format;
        std::string_view starts;
    };
    const Case cases[] = {
        {"png", "\x89PNG\r\n\x1a\n"},
        {"svg", "<?xml"},
        {"gv", "digraph good {"},
        {"gif", "GIF8"},
        {"emf", std::string_view("\x01\x00\x00\x00", 4)},
    };
    LayoutClient client(Settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const JobResult result = client.Run(Export(kGood, c.format));
        ASSERT_EQ(result.status, JobStatus::Done) << result.error;
        EXPECT_EQ(result.payload.substr(0, c.starts.size()), c.starts);
    }
}

TEST(LayoutClient, GraphvizRefusalsSayWhereAndWhy)
{
    struct Case
    {
        const char* name;
        JobRequest request;
        JobStage stage;
        const char* says;
    };
    const Case cases[] = {
        {"syntax error", Picture("digraph { a -> ; }"), JobStage::Read, "syntax error in line 1"},
        {"empty text", Picture(""), JobStage::Read, "no graph"},
        {"unknown format", Export(kGood, "nosuchformat"), JobStage::Render, "nosuchformat"},
    };
    LayoutClient client(Settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobResult result = client.Run(c.request);
        EXPECT_EQ(result.status, JobStatus::Failed);
        EXPECT_EQ(result.stage, c.stage);
        EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
        EXPECT_TRUE(result.payload.empty());
    }
}

TEST(LayoutClient, WarningsComeBackWithTheResult)
{
    LayoutClient client(Settings());
    const JobResult result = client.Run(Picture("digraph { a [color=nosuchcolour]; }"));
    ASSERT_EQ(result.status, JobStatus::Done) << result.error;
    EXPECT_NE(result.messages.find("nosuchcolour"), std::string::npos) << result.messages;
}

// Each kept crasher kills the job's process, not the client, and the next
// graph on the same client is drawn.
TEST(LayoutClient, CrashingGraphsEndTheirJobWithTheReason)
{
    const auto crashers = FilesIn(LayoutFixtures() / "crashers");
    ASSERT_GE(crashers.size(), 3u);
    LayoutClient client(Settings());
    for (const auto& file : crashers) {
        SCOPED_TRACE(file.filename().string());
#if defined(__SANITIZE_ADDRESS__)
        // Heap corruption that the C library's allocator catches; the
        // sanitizer's allocator, which replaces it here, lets it pass.
        if (file.filename().string().rfind("abort-", 0) == 0)
            continue;
#endif
        for (const JobKind kind : {JobKind::Picture, JobKind::Export}) {
            JobRequest request{kind, "png", file.stem().string(), ReadFile(file)};
            const JobResult crashed = client.Run(request);
            EXPECT_EQ(crashed.status, JobStatus::Crashed);
            EXPECT_EQ(crashed.error.rfind("Graphviz stopped while laying out this graph (", 0), 0u)
                << crashed.error;
            const JobResult next = client.Run(Picture(kGood));
            EXPECT_EQ(next.status, JobStatus::Done) << next.error;
        }
    }
}

// Texts that end inside a quoted or HTML-like string leave Graphviz's
// scanner mid-string; the next graph must parse as if it came first.
TEST(LayoutClient, CorruptGraphsDoNotSpoilTheNextOne)
{
    const auto corrupt = FilesIn(LayoutFixtures() / "corrupt");
    ASSERT_GE(corrupt.size(), 3u);
    LayoutClient client(Settings());
    const JobResult first = client.Run(Export(kGood, "svg"));
    ASSERT_EQ(first.status, JobStatus::Done) << first.error;
    for (const auto& file : corrupt) {
        SCOPED_TRACE(file.filename().string());
        // Most fail; one holds a whole graph before its stray text.
        const JobResult bad = client.Run(Export(ReadFile(file), "svg"));
        EXPECT_NE(bad.status, JobStatus::Crashed) << bad.error;
        const JobResult next = client.Run(Export(kGood, "svg"));
        ASSERT_EQ(next.status, JobStatus::Done) << next.error;
        EXPECT_EQ(next.payload, first.payload);
    }
}

// Graphviz counts lines across parses in one process; a fresh process per
// job reports the line of this text.
TEST(LayoutClient, SyntaxErrorLinesCountFromThisText)
{
    LayoutClient client(Settings());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(client.Run(Picture("digraph {\n a;\n b;\n c;\n}\n")).status, JobStatus::Done);
    const JobResult bad = client.Run(Picture("digraph {\n a -> ;\n}\n"));
    EXPECT_NE(bad.error.find("line 2"), std::string::npos) << bad.error;
}

TEST(LayoutClient, CancelStopsASlowLayoutAtOnceAndLeavesNoProcess)
{
    LayoutClient client(Settings());
    client.Prepare();
    CancelToken token;
    JobResult slow;
    std::thread job([&] { slow = client.Run(Picture(SlowGraph()), &token); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<pid_t> during = Descendants();
    const auto cancelled = std::chrono::steady_clock::now();
    token.Cancel();
    job.join();
    const auto took = std::chrono::steady_clock::now() - cancelled;
    EXPECT_EQ(slow.status, JobStatus::Cancelled);
    EXPECT_LT(took, std::chrono::seconds(2));
    // The worker and its job process are gone; a fresh spare is there.
    const std::vector<pid_t> live = client.WorkerIds();
    for (pid_t pid : during) {
        if (std::find(live.begin(), live.end(), pid) == live.end()) {
            EXPECT_TRUE(Eventually([pid] { return !ProcessLives(pid); })) << pid;
        }
    }
    const JobResult next = client.Run(Picture(kGood));
    EXPECT_EQ(next.status, JobStatus::Done) << next.error;
}

TEST(LayoutClient, ATokenCancelledBeforehandRunsNothing)
{
    LayoutClient client(Settings());
    CancelToken token;
    token.Cancel();
    EXPECT_EQ(client.Run(Picture(kGood), &token).status, JobStatus::Cancelled);
}

TEST(LayoutClient, NoWorkerOutlivesItsClient)
{
    std::vector<pid_t> seen;
    {
        LayoutClient client(Settings(2));
        CancelToken token;
        JobResult slow;
        std::thread job([&] { slow = client.Run(Picture(SlowGraph()), &token); });
        ASSERT_TRUE(Eventually([&] { return Descendants().size() >= 3; }));
        seen = Descendants();
        token.Cancel();
        job.join();
        const auto crasher = LayoutFixtures() / "crashers" / "colour-typo.gv";
        EXPECT_EQ(client.Run(Picture(ReadFile(crasher))).status, JobStatus::Crashed);
        for (pid_t pid : Descendants())
            seen.push_back(pid);
    }
    for (pid_t pid : seen)
        EXPECT_TRUE(Eventually([pid] { return !ProcessLives(pid); })) << pid;
    EXPECT_TRUE(Descendants().empty());
}

TEST(LayoutClient, JobsRunSideBySide)
{
    LayoutClient client(Settings(2));
    std::vector<JobResult> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = client.Run(Export("digraph { n" + std::to_string(i) + " }", "gv"));
        });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].status, JobStatus::Done) << results[i].error;
        EXPECT_NE(results[i].payload.find("n" + std::to_string(i)), std::string::npos);
    }
}

// The address-space limit of a job: the worker's own size plus a margin
// that the graph below exceeds at once.
TEST(LayoutClient, AGraphTooBigForTheMemoryLimitFailsWithTheReason)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits and AddressSanitizer exclude each other";
#endif
    LayoutClient probe(Settings());
    probe.Prepare();
    ASSERT_EQ(probe.Run(Picture(kGood)).status, JobStatus::Done);
    const pid_t worker = probe.WorkerIds().front();
    std::uint64_t size = 0;
    {
        std::FILE* status = std::fopen(("/proc/" + std::to_string(worker) + "/statm").c_str(), "r");
        ASSERT_NE(status, nullptr);
        unsigned long pages = 0;
        ASSERT_EQ(std::fscanf(status, "%lu", &pages), 1);
        std::fclose(status);
        size = std::uint64_t(pages) * ::sysconf(_SC_PAGESIZE);
    }
    const std::uint64_t limit = size + (std::uint64_t{96} << 20);
    LayoutClient client(Settings(1, limit));
    // A hundred million outlines around one node: a typo away from a
    // plausible graph, and far more than the limit.
    const JobResult result =
        client.Run(Picture("digraph big { a [peripheries=99999999]; a -> b; }"));
    EXPECT_NE(result.status, JobStatus::Done);
    EXPECT_NE(result.error.find("ran out of memory"), std::string::npos) << result.error << "\n"
                                                                         << result.messages;
    EXPECT_NE(result.error.find(std::to_string(limit >> 20) + " MiB"), std::string::npos)
        << result.error;
    // The limit is the job's: the next graph is drawn.
    EXPECT_EQ(client.Run(Picture(kGood)).status, JobStatus::Done);
}

TEST(LayoutClient, MisbehavingWorkersEndTheJobWithAReason)
{
    struct Case
    {
        const char* mode;
        const char* says;
    };
    const Case cases[] = {
        {"exit", "exit status 7"},
        {"garbage", "answered garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("DENDRIX_FAKE_WORKER_MODE", c.mode, 1);
        ClientSettings settings = Settings(0);
        settings.program = DENDRIX_FAKE_WORKER;
        LayoutClient client(settings);
        const JobResult result = client.Run(Picture(kGood));
        EXPECT_EQ(result.status, JobStatus::Crashed);
        EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    }
    ::unsetenv("DENDRIX_FAKE_WORKER_MODE");
}

// A worker that never answers (hung before it was warm, or in a job) is
// stopped by a cancel all the same.
TEST(LayoutClient, CancelEndsAWorkerThatNeverAnswers)
{
    for (const char* mode : {"slow-ready", "silent"}) {
        SCOPED_TRACE(mode);
        ::setenv("DENDRIX_FAKE_WORKER_MODE", mode, 1);
        ClientSettings settings = Settings(0);
        settings.program = DENDRIX_FAKE_WORKER;
        LayoutClient client(settings);
        CancelToken token;
        JobResult result;
        std::thread job([&] { result = client.Run(Picture(kGood), &token); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.Cancel();
        job.join();
        EXPECT_EQ(result.status, JobStatus::Cancelled);
    }
    ::unsetenv("DENDRIX_FAKE_WORKER_MODE");
    EXPECT_TRUE(Eventually([] { return Descendants().empty(); }));
}

// A job past the time limit fails like a crash, with the limit in its
// reason; its worker and job process are gone, and the next job runs: a
// worker that never answers, and the real worker on a slow graph.
TEST(LayoutClient, AJobPastItsTimeLimitIsKilledAndTheNextOneRuns)
{
    struct Case
    {
        const char* name;
        const char* fakeMode; // null: the real worker
        std::string text;
    };
    const Case cases[] = {
        {"silent worker", "silent", kGood},
        {"slow graph", nullptr, SlowGraph()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSettings settings = Settings(0);
        if (c.fakeMode != nullptr) {
            ::setenv("DENDRIX_FAKE_WORKER_MODE", c.fakeMode, 1);
            settings.program = DENDRIX_FAKE_WORKER;
        }
        // Room for the next, small job on a loaded machine.
        settings.timeout = std::chrono::seconds(2);
        {
            LayoutClient client(settings);
            std::vector<pid_t> during;
            std::thread watch([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                during = Descendants();
            });
            const JobResult result = client.Run(Export(c.text, "svg"));
            watch.join();
            EXPECT_EQ(result.status, JobStatus::Crashed);
            EXPECT_EQ(result.error, "Graphviz took longer than 2 s");
            EXPECT_GE(result.elapsed, std::chrono::seconds(2));
            EXPECT_FALSE(during.empty());
            // The worker and (for the real one) its job process are gone.
            for (const pid_t pid : during)
                EXPECT_TRUE(Eventually([pid] { return !ProcessLives(pid); })) << pid;
            if (c.fakeMode == nullptr) {
                const JobResult next = client.Run(Export(kGood, "svg"));
                EXPECT_EQ(next.status, JobStatus::Done) << next.error;
            }
        }
        ::unsetenv("DENDRIX_FAKE_WORKER_MODE");
    }
    EXPECT_TRUE(Eventually([] { return Descendants().empty(); }));
}

TEST(LayoutClient, AMissingWorkerProgramIsSaid)
{
    ClientSettings settings = Settings(0);
    settings.program = "/nonexistent/dendrix-layout";
    LayoutClient client(settings);
    const JobResult result = client.Run(Picture(kGood));
    EXPECT_EQ(result.status, JobStatus::Crashed);
    EXPECT_FALSE(result.error.empty());
}

TEST(DescribeWorkerEnd, NamesTheSignalTheExitOrTheMemory)
{
    struct Case
    {
        const char* name;
        int status;
        const char* stderrText;
        const char* says;
    };
    const int segv = SIGSEGV, abrt = SIGABRT;
    const Case cases[] = {
        {"segfault", segv, "", "Graphviz stopped while laying out this graph (segmentation fault)"},
        {"abort", abrt, "", "(aborted)"},
        {"exit", 3 << 8, "", "(exit status 3)"},
        {"graphviz out of memory", abrt, "out of memory\n",
         "Graphviz ran out of memory while laying out this graph (the limit is 512 MiB)"},
        {"c++ out of memory", abrt,
         "terminate called after throwing an instance of "
         "'std::bad_alloc'",
         "ran out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = DescribeWorkerEnd(c.status, c.stderrText, std::uint64_t{512} << 20);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

TEST(FindWorkerProgram, TheVariableWins)
{
    ::setenv("DENDRIX_LAYOUT_WORKER", "/some/where/dendrix-layout", 1);
    EXPECT_EQ(FindWorkerProgram(), "/some/where/dendrix-layout");
    ::unsetenv("DENDRIX_LAYOUT_WORKER");
}

TEST(DefaultMemoryLimit, IsHalfOfMemoryUnlessTheVariableSaysOtherwise)
{
    ::unsetenv("DENDRIX_LAYOUT_MEMORY");
    const std::uint64_t half =
        std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE)) / 2;
    EXPECT_EQ(DefaultMemoryLimit(), half);
    ::setenv("DENDRIX_LAYOUT_MEMORY", "300", 1);
    EXPECT_EQ(DefaultMemoryLimit(), std::uint64_t{300} << 20);
    ::setenv("DENDRIX_LAYOUT_MEMORY", "lots", 1);
    EXPECT_EQ(DefaultMemoryLimit(), half);
    ::unsetenv("DENDRIX_LAYOUT_MEMORY");
}

} // namespace
} // namespace WorkerTest

namespace WorkerTest
{
namespace
{

TEST(MessageFields, RoundTripAndRefuseWhatIsNotExactlyTheFields)
{
    const std::string binary("a\0b\xff", 4);
    const std::string body = EncodeFields({"png", "", binary});
    const auto fields = DecodeFields(body, 3);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (std::vector<std::string>{"png", "", binary}));
    struct Case
    {
        const char* name;
        std::string body;
        std::size_t count;
    };
    std::string huge = body;
    huge[7] = '\x7f'; // the first length becomes enormous
    const Case cases[] = {
        {"too few", body, 4},
        {"too many", body, 2},
        {"cut length", body.substr(0, 5), 1},
        {"cut field", body.substr(0, body.size() - 1), 3},
        {"length past the end", huge, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeFields(c.body, c.count));
    }
}

} // namespace
} // namespace WorkerTest

namespace WorkerTest
{
namespace
{

// An EMF is framed for the screen of the program that asked, as when that
// program drew it itself: the frame in hundredths of a millimetre follows
// the resolution.
TEST(LayoutClient, MetafileExportsAreFramedForTheAskingScreen)
{
    LayoutClient client(Settings());
    auto frameWidth = [&](double dpi) {
        JobRequest request = Export("digraph { a -> b; }", "emf");
        request.screenDpi = dpi;
        const JobResult result = client.Run(request);
        EXPECT_EQ(result.status, JobStatus::Done) << result.error;
        // EMR_HEADER: rclBounds (16 bytes at 8), then rclFrame at 24.
        if (result.payload.size() < 40)
            return 0;
        std::int32_t left = 0, right = 0;
        std::memcpy(&left, result.payload.data() + 24, 4);
        std::memcpy(&right, result.payload.data() + 32, 4);
        return right - left;
    };
    const int at96 = frameWidth(96), at192 = frameWidth(192);
    EXPECT_GT(at96, 0);
    EXPECT_NEAR(at192 * 2, at96, 4);
}

} // namespace
} // namespace WorkerTest
