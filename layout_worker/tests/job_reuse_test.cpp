// A job process that serves graph after graph: every result the same as a
// process forked for that graph alone, and a process that may carry
// anything over is replaced, never added to.
#include "worker_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace WorkerTest
{
namespace
{

constexpr const char* kGood = "digraph good { a -> b -> c; }\n";

ClientSettings OneWorker(unsigned jobsPerProcess)
{
    ClientSettings settings = Settings(0);
    settings.keep = 1;
    settings.jobsPerProcess = jobsPerProcess;
    return settings;
}

struct Graph
{
    std::string name;
    std::string text;
};

// Texts that end well, and texts that leave the parser in a bad state, fail
// or warn: fixtures, Graphviz's smaller examples and a few written here.
std::vector<Graph> GraphPool()
{
    std::vector<Graph> pool = {
        {"good", kGood},
        {"syntax error on line 3", "digraph {\n a;\n b -> ;\n}\n"},
        {"unknown colour", "digraph { a [color=nosuchcolour]; a -> b; }"},
        {"open HTML", "x <"},
        {"open string", "x \"abc"},
        {"text after the graph", "digraph{a}} <b"},
        {"two graphs", "digraph one { a -> b }\ndigraph two { c -> d }\n"},
        {"open comment after the graph", "digraph { a -> b }\n/* never closed\n"},
        {"closed comment after the graph", "digraph { a -> b }\n/* closed */\n# and more\n"},
        {"HTML label", "digraph { a [label=<<b>bold</b> text>]; a -> b; }"},
        {"empty", ""},
        {"strict loop", "strict digraph { a -> a; a -> b; rankdir=LR }"},
        {"clusters", "digraph { subgraph cluster_x { label=X; a; b } subgraph cluster_y { c } "
                     "a -> c; b -> c }"},
        {"records", "digraph { node [shape=record]; r [label=\"<f0> a|<f1> b\"]; r:f0 -> r:f1 }"},
    };
    const std::vector<std::filesystem::path> folders = {
        LayoutFixtures() / "corrupt", LayoutFixtures() / "crashers", DENDRIX_ENGINE_FIXTURES,
        "/usr/share/doc/graphviz/examples/graphs/directed",
        "/usr/share/doc/graphviz/examples/graphs/undirected"};
    for (const auto& folder : folders) {
        for (const auto& file : FilesIn(folder)) {
#if defined(__SANITIZE_ADDRESS__)
            // Heap corruption that only the C library's allocator catches.
            if (file.filename().string().rfind("abort-", 0) == 0)
                continue;
#endif
            // The examples' smaller graphs: the larger ones add time, not cases.
            if (std::filesystem::file_size(file) <= 3000)
                pool.push_back({file.filename().string(), ReadFile(file)});
        }
    }
    return pool;
}

// A job's messages without what a sanitizer's runtime wrote after a crash
// (its report names process ids and addresses, which differ from one
// process to the next); what Graphviz said before is kept.
std::string WithoutSanitizerReport(const std::string& messages)
{
    for (const char* start : {"AddressSanitizer:", "UndefinedBehaviorSanitizer:", "=="}) {
        const std::size_t at = messages.find(start);
        if (at != std::string::npos && (at == 0 || messages[at - 1] == '\n'))
            return messages.substr(0, at);
    }
    return messages;
}

JobRequest RequestOf(const Graph& graph, int kind)
{
    switch (kind) {
    case 0:
        return Picture(graph.text, graph.name);
    case 1:
        return JobRequest{JobKind::Export, "png", graph.name, graph.text};
    case 2:
        return JobRequest{JobKind::Export, "svg", graph.name, graph.text};
    default:
        return JobRequest{JobKind::Export, "gv", graph.name, graph.text};
    }
}

// Random sequences of graphs and kinds of job on one worker whose job
// process serves as many as it can, each result compared with the same job
// on a worker that forks a job process per graph: status, stage, reason,
// Graphviz's messages and the picture's or export's bytes.
TEST(JobReuse, EveryResultIsTheOneOfAFreshProcess)
{
    const std::vector<Graph> pool = GraphPool();
    ASSERT_GE(pool.size(), 40u);
    std::vector<unsigned> seeds = {1, 2};
    if (const char* given = std::getenv("DENDRIX_DIFFERENTIAL_SEED"))
        seeds = {static_cast<unsigned>(std::strtoul(given, nullptr, 10))};
    LayoutClient fresh(OneWorker(1));
    std::size_t compared = 0, reusedAfterDone = 0;
    for (const unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        LayoutClient reused(OneWorker(1000));
        std::mt19937 random(seed);
        pid_t lastJobProcess = -1;
        bool lastStayed = false;
        for (int step = 0; step < 90; ++step) {
            const Graph& graph = pool[random() % pool.size()];
            const int kind = static_cast<int>(random() % 4);
            SCOPED_TRACE("step " + std::to_string(step) + ": " + graph.name + ", kind " +
                         std::to_string(kind));
            const JobRequest request = RequestOf(graph, kind);
            const JobResult got = reused.Run(request);
            const JobResult want = fresh.Run(request);
            EXPECT_EQ(got.status, want.status) << got.error << " / " << want.error;
            EXPECT_EQ(got.stage, want.stage);
            EXPECT_EQ(got.error, want.error);
            EXPECT_EQ(WithoutSanitizerReport(got.messages), WithoutSanitizerReport(want.messages));
            EXPECT_TRUE(got.payload == want.payload)
                << got.payload.size() << " bytes against " << want.payload.size();
            ++compared;
            // Which job process served: counts the jobs that really ran in a
            // process that had served before.
            std::vector<pid_t> jobProcesses;
            std::vector<pid_t> workers = reused.WorkerIds();
            for (const pid_t pid : fresh.WorkerIds())
                workers.push_back(pid);
            for (const pid_t pid : Descendants())
                if (std::find(workers.begin(), workers.end(), pid) == workers.end())
                    jobProcesses.push_back(pid);
            // One worker and at most its one job process, whatever happened.
            EXPECT_LE(jobProcesses.size(), 1u);
            const pid_t now = jobProcesses.empty() ? -1 : jobProcesses.front();
            if (lastStayed && now == lastJobProcess)
                ++reusedAfterDone;
            lastStayed = now > 0;
            lastJobProcess = now;
        }
    }
    EXPECT_EQ(compared, seeds.size() * 90);
    // The sequences hold enough clean graphs for reuse to have happened.
    EXPECT_GE(reusedAfterDone, 10u);
}

// Each text that may leave Graphviz's parser in a bad state, followed on the
// same job process by clean graphs whose exports show what was read: the
// same bytes as in a fresh process.
TEST(JobReuse, TextsThatSpoilTheParserDoNotReachTheNextGraph)
{
    const std::vector<Graph> pool = GraphPool();
    const std::string probes[] = {kGood, "graph probe {\n  x -- y;\n  y -- z;\n}\n"};
    LayoutClient fresh(OneWorker(1));
    for (const Graph& graph : pool) {
        if (graph.text.size() > 200)
            continue; // the written texts and the corrupt fixtures
        SCOPED_TRACE(graph.name);
        LayoutClient reused(OneWorker(1000));
        ASSERT_EQ(reused.Run(Export(kGood, "gv")).status, JobStatus::Done);
        const JobResult got = reused.Run(Export(graph.text, "gv"));
        const JobResult want = fresh.Run(Export(graph.text, "gv"));
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.payload, want.payload);
        for (const std::string& probe : probes) {
            const JobResult next = reused.Run(Export(probe, "gv"));
            const JobResult alone = fresh.Run(Export(probe, "gv"));
            ASSERT_EQ(alone.status, JobStatus::Done) << alone.error;
            EXPECT_EQ(next.status, JobStatus::Done) << next.error;
            EXPECT_EQ(next.messages, alone.messages);
            EXPECT_EQ(next.payload, alone.payload);
        }
    }
}

// After which jobs the job process is kept, and that a retired one is
// replaced by one fresh process: never more than one beside the worker.
TEST(JobReuse, ARetiredJobProcessIsReplacedAndThePoolKeepsItsSize)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool kept;
    };
    const std::string crasher = ReadFile(LayoutFixtures() / "crashers" / "colour-typo.gv");
    const Case cases[] = {
        {"clean graph", kGood, true},
        {"another clean graph", "graph { x -- y }", true},
        {"syntax error", "digraph { a -> ; }", false},
        {"warning", "digraph { a [color=nosuchcolour]; }", false},
        {"text left after the graph", "digraph{a}} <b", false},
        {"crash", crasher, false},
        {"empty text", "", false},
    };
    LayoutClient client(OneWorker(1000));
    ASSERT_EQ(client.Run(Picture(kGood)).status, JobStatus::Done);
    const std::vector<pid_t> workers = client.WorkerIds();
    ASSERT_EQ(workers.size(), 1u);
    auto jobProcesses = [&] {
        std::vector<pid_t> found;
        for (const pid_t pid : Descendants())
            if (pid != workers.front())
                found.push_back(pid);
        return found;
    };
    ASSERT_EQ(jobProcesses().size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t before = jobProcesses().at(0);
        client.Run(Picture(c.text));
        const std::vector<pid_t> after = jobProcesses();
        EXPECT_EQ(client.WorkerIds(), workers);
        if (c.kept) {
            EXPECT_EQ(after, std::vector<pid_t>{before});
        } else {
            EXPECT_TRUE(after.empty());
            EXPECT_FALSE(ProcessLives(before));
        }
        // The next graph gets the kept process or one new one, and is drawn.
        const JobResult next = client.Run(Picture(kGood));
        EXPECT_EQ(next.status, JobStatus::Done) << next.error;
        const std::vector<pid_t> serving = jobProcesses();
        ASSERT_EQ(serving.size(), 1u);
        EXPECT_EQ(serving.front() == before, c.kept);
    }
}

// A job process ends after its number of jobs, and with 1 every job has a
// process of its own.
TEST(JobReuse, AJobProcessServesAtMostItsNumberOfJobs)
{
    for (const unsigned limit : {1u, 3u}) {
        SCOPED_TRACE("jobs per process " + std::to_string(limit));
        LayoutClient client(OneWorker(limit));
        std::vector<pid_t> serving;
        for (unsigned i = 0; i < 2 * limit + 1; ++i) {
            ASSERT_EQ(client.Run(Picture(kGood)).status, JobStatus::Done);
            const std::vector<pid_t> workers = client.WorkerIds();
            const auto jobProcess = [&] {
                pid_t found = -1;
                for (const pid_t pid : Descendants())
                    if (std::find(workers.begin(), workers.end(), pid) == workers.end())
                        found = pid;
                return found;
            };
            // A retired job process may still be on its way out when the
            // result arrives: it must be gone soon after.
            const bool retired = (i + 1) % limit == 0;
            pid_t servingNow = jobProcess();
            for (int wait = 0; retired && servingNow != -1 && wait < 500; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                servingNow = jobProcess();
            }
            serving.push_back(servingNow);
        }
        // With a limit of 1 none is left waiting; otherwise one serves
        // `limit` jobs in a row and the next job finds a new one.
        for (unsigned i = 0; i < serving.size(); ++i) {
            if (limit == 1) {
                EXPECT_EQ(serving[i], -1);
            } else if ((i + 1) % limit == 0) {
                EXPECT_EQ(serving[i], -1) << i;
            } else if (i % limit != 0) {
                EXPECT_EQ(serving[i], serving[i - 1]) << i;
            }
        }
    }
}

// The variable that benchmarks and users set to compare with, or go back
// to, a process per graph; anything but a count in range is ignored.
TEST(DefaultSettings, JobsPerProcessComeFromTheVariable)
{
    const unsigned usual = ClientSettings{}.jobsPerProcess;
    struct Case
    {
        const char* value;
        unsigned expected;
    };
    const Case cases[] = {
        {nullptr, usual}, {"1", 1},     {"50", 50},         {"1048576", 1048576},
        {"0", usual},     {"", usual},  {"lots", usual},    {"5x", usual},
        {"-3", usual},    {"1048577", usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        if (c.value != nullptr)
            ::setenv("DENDRIX_LAYOUT_JOBS_PER_PROCESS", c.value, 1);
        else
            ::unsetenv("DENDRIX_LAYOUT_JOBS_PER_PROCESS");
        EXPECT_EQ(DefaultSettings().jobsPerProcess, c.expected);
    }
    ::unsetenv("DENDRIX_LAYOUT_JOBS_PER_PROCESS");
}

} // namespace
} // namespace WorkerTest
