// The job process's loop, and what it checks before it takes another job.
//
// Graphviz's parser keeps state between graphs in process-wide variables:
// the scanner's buffer and start condition, its line counter, and the
// interned strings. A job that read its text cleanly to the end (no error,
// no warning) leaves the scanner drained in its first state, which is
// checked after every job by reading a small known graph: text left in the
// scanner's buffer, or a scanner inside a comment or a string, makes that
// graph come out wrong, and the process ends instead of taking another job.
// The line counter is set back before each job.
#include "job_process.h"

#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_job.h"
#include "layout_worker/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dendrix::Layout
{

namespace
{

// Address-space limits and the sanitizers' huge shadow mappings exclude
// each other.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCanLimitMemory = false;
#else
constexpr bool kCanLimitMemory = true;
#endif
#else
constexpr bool kCanLimitMemory = true;
#endif

// Growth of resident memory past the process's start after which it ends:
// what one graph leaves behind in caches or leaks stays bounded.
constexpr long kGrowthLimit = 64L << 20;

// The line counter's value in a process that has read nothing yet.
constexpr int kFirstLine = 0;

constexpr std::string_view kCheckName = "dendrix_parser_check";
constexpr std::string_view kCheckText = "digraph dendrix_parser_check { dendrix_parser_check }\n";

long ResidentBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return got == 2 ? static_cast<long>(resident) * ::sysconf(_SC_PAGESIZE) : -1;
}

// The parser reads a known graph as a fresh process would: its own name,
// its one node, and nothing said.
bool ParserReadsAsNew()
{
    GraphvizDiagnostics diagnostics;
    std::string error;
    const GraphPtr graph = ReadGraphToEnd(kCheckText, error);
    return graph && diagnostics.Text().empty() && error.empty() && agnameof(graph.get()) &&
           kCheckName == agnameof(graph.get()) && agnnodes(graph.get()) == 1 &&
           agnedges(graph.get()) == 0;
}

bool StandardErrorEmpty()
{
    struct stat info = {};
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_size == 0;
}

// Done, and nothing said by Graphviz or anything else.
bool Clean(const JobOutcome& outcome)
{
    return outcome.stage == JobStage::Done && outcome.fields.messages.empty() &&
           StandardErrorEmpty();
}

// Whether this process may take the next job after a clean one.
bool FitForAnother(unsigned served, unsigned maxJobs, long startBytes)
{
    if (served >= maxJobs)
        return false;
    const long now = ResidentBytes();
    if (startBytes < 0 || now < 0 || now - startBytes > kGrowthLimit)
        return false;
    return ParserReadsAsNew();
}

} // namespace

void ServeJobs(const JobProcessSettings& settings)
{
    // Dies with the worker, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != settings.worker)
        ::_exit(1);
    // The worker alone talks to the client.
    ::close(settings.clientSocket);
    ::dup2(settings.errorFd, STDERR_FILENO);
    // What Graphviz says goes to the worker as it comes: if this process
    // dies, its last words explain why.
    EchoGraphvizDiagnostics(stderr);
    if (settings.memoryLimit > 0 && kCanLimitMemory) {
        const rlimit limit{settings.memoryLimit, settings.memoryLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    const long startBytes = ResidentBytes();
    for (unsigned served = 0;;) {
        Message message;
        if (ReceiveMessage(settings.controlSocket, message) != ReceiveStatus::Ok ||
            message.header.type != MessageType::Request)
            ::_exit(0);
        const auto fields = DecodeFields(message.body, 4);
        if (!fields)
            ::_exit(2);
        const RequestFields request{(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]};
        Gdiplus::SetScreenDpi(
            request.dpi.empty() ? 0 : double(std::strtoll(request.dpi.c_str(), nullptr, 10)) / 1000);
        // Syntax errors count lines from this text, as in a fresh process.
        if (served > 0)
            agreadline(kFirstLine);
        const JobOutcome outcome = RunJob(static_cast<JobKind>(message.header.kind), request);
        const bool clean = Clean(outcome);
        // A process that has served before answers only for a clean job.
        // Any other end (a failure, a warning, a crash) may depend on what
        // earlier jobs left in the heap: the worker runs the job again in a
        // fresh process, whose answer is the one to give.
        if (served > 0 && !clean)
            ::_exit(0);
        MessageHeader header;
        header.type = MessageType::Result;
        header.kind = static_cast<std::uint8_t>(outcome.stage);
        if (!SendMessage(settings.controlSocket, header,
                         EncodeFields({outcome.fields.error, outcome.fields.messages,
                                       outcome.fields.payload})))
            ::_exit(3);
        ++served;
        MessageHeader ready;
        ready.type = MessageType::Ready;
        if (!clean || !FitForAnother(served, settings.maxJobs, startBytes) ||
            !SendMessage(settings.controlSocket, ready, {}))
            ::_exit(0); // no destructors, no exit handlers: see the worker
    }
}

} // namespace Dendrix::Layout
