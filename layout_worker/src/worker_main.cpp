// dendrix-layout: the layout worker. Started by a client with a seqpacket
// socket as descriptor 3; gets warm (toolkit, fonts, Graphviz), says Ready,
// then serves requests one at a time. Each job runs in a process forked for
// it, so a graph that crashes Graphviz, exhausts its memory or leaves its
// parser in a bad state takes only that process with it; this one never
// parses a graph and stays as it was when it got warm.
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "gdiplus_plugin/plugin.h"
#include "layout_job.h"
#include "layout_worker/protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace Dendrix::Layout;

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

// The last part of what the job process wrote to standard error: enough to
// tell an allocation failure, never a flood.
std::string Tail(int fd)
{
    constexpr off_t kKeep = 4096;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0)
        return {};
    const off_t from = size > kKeep ? size - kKeep : 0;
    std::string text(static_cast<std::size_t>(size - from), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

[[noreturn]] void RunChild(int socket, pid_t parent, int errorFd, std::uint64_t memoryLimit,
                           JobKind kind, const RequestFields& request)
{
    // Dies with its parent, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    ::dup2(errorFd, STDERR_FILENO);
    // What Graphviz says goes to the parent as it comes: if this process
    // dies, its last words explain why.
    Dendrix::EchoGraphvizDiagnostics(stderr);
    if (memoryLimit > 0 && kCanLimitMemory) {
        const rlimit limit{memoryLimit, memoryLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    if (!request.dpi.empty())
        Gdiplus::SetScreenDpi(double(std::strtoll(request.dpi.c_str(), nullptr, 10)) / 1000);
    const JobOutcome outcome = RunJob(kind, request);
    MessageHeader header;
    header.type = MessageType::Result;
    header.kind = static_cast<std::uint8_t>(outcome.stage);
    const bool sent = SendMessage(
        socket, header,
        EncodeFields({outcome.fields.error, outcome.fields.messages, outcome.fields.payload}));
    // No destructors, no exit handlers: the toolkit and Graphviz belong to
    // the parent's state, which this copy must leave alone.
    ::_exit(sent ? 0 : 3);
}

// Waits for the job process while watching the client: a client that goes
// away takes the job with it. Returns false when the client has gone.
bool WaitForJob(int socket, pid_t child, int& status)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool clientThere = true;
    bool ended = false;
    while (!ended && clientThere) {
        // Without a pidfd (an old kernel) the child is looked at every 50 ms.
        pollfd watched[2] = {{socket, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = ::poll(watched, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 50);
        if (ready < 0 && errno != EINTR)
            break; // nothing can be watched: the job is stopped
        // The client sends nothing while a job runs: this is its end.
        clientThere = !(ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)));
        ended = clientThere && ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return clientThere;
}

// Runs one request; false when the worker should end.
bool Serve(int socket, const Message& message, std::uint64_t memoryLimit)
{
    const auto fields = DecodeFields(message.body, 4);
    if (!fields || (message.header.kind != std::uint8_t(JobKind::Picture) &&
                    message.header.kind != std::uint8_t(JobKind::Export)))
        return false;
    const RequestFields request{(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]};
    const int errorFd = ::memfd_create("dendrix-layout-stderr", MFD_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    const int forkError = errno;
    if (child == 0)
        RunChild(socket, parent, errorFd, memoryLimit, static_cast<JobKind>(message.header.kind),
                 request);
    int status = 0;
    bool clientThere = true;
    if (child < 0) {
        status = 127 << 8; // as a process that could not run
    } else {
        clientThere = WaitForJob(socket, child, status);
    }
    std::string errors = errorFd >= 0 ? Tail(errorFd) : std::string();
    if (child < 0)
        errors = std::string("cannot start the job: ") + std::strerror(forkError);
    if (errorFd >= 0)
        ::close(errorFd);
    if (!clientThere)
        return false;
    MessageHeader end;
    end.type = MessageType::JobEnd;
    end.value = status;
    return SendMessage(socket, end, errors);
}

// Fonts, font engines, image writers and Graphviz's plugins made ready
// before the first job, so that each job's process inherits them instead of
// loading them again: a job's process starts from this one's memory.
void GetWarm()
{
    using namespace Gdiplus;
    EnsureGdiplus();
    Dendrix::GraphEngine();
    // The faces graphs name most often (Graphviz's default among them),
    // measured and drawn: the font database is read, font files opened and
    // glyphs rendered here instead of in each job.
    WarmStandardFaces();
    Bitmap bitmap(24, 24);
    // Each raster writer once: Qt loads its image format plugins on first use.
    for (const OutputFormat format : {OutputFormat::Bmp, OutputFormat::Gif, OutputFormat::Jpeg,
                                      OutputFormat::Png, OutputFormat::Tiff}) {
        std::vector<std::uint8_t> bytes;
        EncodeImage(bitmap, bytes, static_cast<int>(format));
    }
}

} // namespace

int main(int argc, char** argv)
{
    int socket = 3;
    std::uint64_t memoryLimit = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket")
            socket = std::atoi(argv[i + 1]);
        else if (option == "--memory-limit")
            memoryLimit = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A crashing job leaves no core file anywhere: its client reports it.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0);

    GetWarm();
    MessageHeader ready;
    ready.type = MessageType::Ready;
    if (!SendMessage(socket, ready, {}))
        return 0;
    for (;;) {
        Message message;
        const ReceiveStatus status = ReceiveMessage(socket, message);
        if (status == ReceiveStatus::Closed)
            return 0;
        if (status != ReceiveStatus::Ok || message.header.type != MessageType::Request)
            return 2;
        if (!Serve(socket, message, memoryLimit))
            return 0;
    }
}
