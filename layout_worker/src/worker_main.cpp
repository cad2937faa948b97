// dendrix-layout: the layout worker. Started by a client with a seqpacket
// socket as descriptor 3; gets warm (toolkit, fonts, Graphviz), says Ready,
// then serves requests one at a time. Jobs run in a job process forked from
// it, so a graph that crashes Graphviz, exhausts its memory or leaves its
// parser in a bad state takes only that process with it; this one never
// parses a graph and stays as it was when it got warm. A job process takes
// the next request only when its last job left Graphviz as it found it
// (job_process.cpp); otherwise it ends and the next request gets a fresh one.
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "gdiplus_plugin/plugin.h"
#include "job_process.h"
#include "layout_worker/protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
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

struct WorkerSettings
{
    std::uint64_t memoryLimit = 0;
    unsigned jobsPerProcess = 1;
};

// The job process as the worker holds it between jobs.
struct JobProcess
{
    pid_t pid = -1;
    int control = -1; // its requests go here, its Ready comes back
    int errorFd = -1; // its standard error
    int pidfd = -1;   // -1 on kernels without pidfds
    unsigned served = 0; // jobs after which it stayed

    bool Running() const { return pid > 0; }
    // Closes the worker's ends once the process has been reaped.
    void Forget()
    {
        for (int* fd : {&control, &errorFd, &pidfd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        pid = -1;
        served = 0;
    }
    // Kills and reaps it; its wait status (0 when none was running).
    int Kill()
    {
        int status = 0;
        if (!Running())
            return status;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Forget();
        return status;
    }
};

// Forks a job process; false with errno set when none could be made.
bool StartJobProcess(int socket, const WorkerSettings& settings, JobProcess& job)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    job.errorFd = ::memfd_create("dendrix-layout-stderr", MFD_CLOEXEC);
    const pid_t worker = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ServeJobs(JobProcessSettings{socket, ends[1], job.errorFd, worker, settings.memoryLimit,
                                     settings.jobsPerProcess});
    }
    const int forkError = errno;
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        job.Forget();
        errno = forkError;
        return false;
    }
    job.pid = child;
    job.control = ends[0];
    job.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    return true;
}

struct Waited
{
    bool clientGone = false;
    bool stays = false; // the job process said Ready: it waits for the next job
    int status = 0;     // the wait status of a job process that ended
    std::optional<Message> result;
};

// Takes what the job process sent on its socket pair: its Result, then
// Ready. False once the socket pair has nothing more to give.
bool TakeControlMessage(JobProcess& job, Waited& waited)
{
    Message message;
    if (ReceiveMessage(job.control, message) != ReceiveStatus::Ok)
        return false;
    if (message.header.type == MessageType::Result && !waited.result) {
        waited.result = std::move(message);
        return true;
    }
    waited.stays = message.header.type == MessageType::Ready && waited.result.has_value();
    return false;
}

// Waits for the job process to answer and say Ready (it stays for the next
// job) or to end, while watching the client: a client that goes away takes
// the job with it.
Waited WaitForJob(int socket, JobProcess& job)
{
    Waited waited;
    bool controlOpen = true;
    for (;;) {
        // Without a pidfd (an old kernel) the child is looked at every 50 ms.
        pollfd watched[3] = {{socket, POLLIN, 0},
                             {controlOpen ? job.control : -1, POLLIN, 0},
                             {job.pidfd, POLLIN, 0}};
        const int ready = ::poll(watched, 3, job.pidfd >= 0 ? -1 : 50);
        if (ready < 0 && errno != EINTR)
            break; // nothing can be watched: the job is stopped
        // The client sends nothing while a job runs: this is its end.
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            job.Kill();
            waited.clientGone = true;
            return waited;
        }
        if (ready > 0 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            controlOpen = TakeControlMessage(job, waited);
            if (waited.stays)
                return waited;
        }
        if (::waitpid(job.pid, &waited.status, WNOHANG) == job.pid) {
            // What it sent before it ended is still to be read.
            pollfd left = {job.control, POLLIN, 0};
            while (controlOpen && ::poll(&left, 1, 0) > 0)
                controlOpen = TakeControlMessage(job, waited);
            waited.stays = false;
            job.Forget();
            return waited;
        }
    }
    waited.status = job.Kill();
    return waited;
}

// Hands the request to the job process, starting one when none is waiting
// or the waiting one has gone; false with errno when none could be started.
bool SendToJobProcess(int socket, const Message& message, const WorkerSettings& settings,
                      JobProcess& job)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!job.Running() && !StartJobProcess(socket, settings, job))
            return false;
        if (SendMessage(job.control, message.header, message.body))
            return true;
        job.Kill();
    }
    errno = EPIPE;
    return false;
}

// Runs one request; false when the worker should end. A job process that
// served before and ends without an answer leaves the job to a fresh one.
bool Serve(int socket, const Message& message, const WorkerSettings& settings, JobProcess& job)
{
    const auto fields = DecodeFields(message.body, 4);
    if (!fields || (message.header.kind != std::uint8_t(JobKind::Picture) &&
                    message.header.kind != std::uint8_t(JobKind::Export)))
        return false;
    Waited waited;
    std::string errors;
    for (bool again = true; again;) {
        if (!SendToJobProcess(socket, message, settings, job)) {
            waited.status = 127 << 8; // as a process that could not run
            errors = std::string("cannot start the job: ") + std::strerror(errno);
            break;
        }
        const bool reused = job.served > 0;
        const int errorFd = ::dup(job.errorFd);
        waited = WaitForJob(socket, job);
        if (errorFd >= 0) {
            errors = waited.clientGone ? std::string() : Tail(errorFd);
            ::close(errorFd);
        }
        if (waited.clientGone)
            return false;
        if (waited.stays)
            ++job.served;
        again = reused && !waited.result;
    }
    if (waited.result && !SendMessage(socket, waited.result->header, waited.result->body))
        return false;
    MessageHeader end;
    end.type = MessageType::JobEnd;
    end.value = waited.stays ? 0 : waited.status;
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
    WorkerSettings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket")
            socket = std::atoi(argv[i + 1]);
        else if (option == "--memory-limit")
            settings.memoryLimit = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--jobs-per-process")
            settings.jobsPerProcess = static_cast<unsigned>(
                std::clamp(std::strtoul(argv[i + 1], nullptr, 10), 1ul, 1ul << 20));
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
    JobProcess job;
    for (;;) {
        Message message;
        const ReceiveStatus status = ReceiveMessage(socket, message);
        int code = 0;
        if (status != ReceiveStatus::Closed &&
            (status != ReceiveStatus::Ok || message.header.type != MessageType::Request))
            code = 2;
        if (status != ReceiveStatus::Ok || code != 0 || !Serve(socket, message, settings, job)) {
            job.Kill();
            // Nothing of the toolkit or Graphviz needs tearing down.
            ::_exit(code);
        }
    }
}
