// Starting, talking to and killing one worker process.
#include "worker_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The calling process's environment, copied by WorkerEnvironment.
extern char** environ;

namespace Dendrix::Layout
{

namespace
{

// The worker's environment: ours, with the toolkit pinned to no display so
// that it never opens a window or talks to a display server.
std::vector<std::string> WorkerEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Sixteen is the length of "QT_QPA_PLATFORM=". Any existing entry is dropped, so the one
        // appended after the loop is the only one.
        if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
            environment.emplace_back(*entry);
    }
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

// Builds a null-terminated array pointing into `strings`. `strings` must outlive the array and
// must not change size while it is in use. It serves as both argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::unique_ptr<WorkerProcess> WorkerProcess::Spawn(const ClientSettings& settings,
                                                    std::string& error)
{
    if (settings.program.empty()) {
        error = "the layout worker program (dendrix-layout) was not found";
        return nullptr;
    }
    int ends[2];
    // Both ends are close-on-exec. The worker gets its end only through the dup2 onto 3, and that
    // duplicate is not close-on-exec.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("cannot make the layout worker's socket: ") + std::strerror(errno);
        return nullptr;
    }
    // These options match what the worker's main parses. Its socket is always descriptor 3.
    std::vector<std::string> args = {settings.program.string(), "--socket", "3", "--memory-limit",
                                     std::to_string(settings.memoryLimit), "--jobs-per-process",
                                     std::to_string(settings.jobsPerProcess)};
    std::vector<std::string> environment = WorkerEnvironment();
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    // The worker's standard input, output and error all point at /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Whatever a worker might leave behind never lands in the user's folder.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Every signal is unblocked and reset to its default in the worker, so a mask or an ignored
    // signal in this process, such as SIGPIPE, does not carry over.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, so `rc` is what goes to
    // strerror.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        error = "cannot start the layout worker " + settings.program.string() + ": " +
                std::strerror(rc);
        return nullptr;
    }
    // Plain `new` because the constructor is private.
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, ends[0]));
}

WorkerProcess::~WorkerProcess()
{
    // A worker whose socket closes kills and reaps its job process and ends:
    // one that has run jobs is given a moment for that, so that every
    // process is reaped by its own parent (and its processor time counted
    // there), then killed.
    if (!m_reaped && m_socket >= 0 && m_ready) {
        ::close(m_socket);
        // Marked closed so that Kill below does not close the same descriptor again.
        m_socket = -1;
        // Polls every 0.5 ms for up to 250 ms. Kill then finishes off a worker still running and
        // reaps it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        for (;;) {
            const pid_t got = ::waitpid(m_pid, &m_status, WNOHANG);
            if (got == m_pid)
                m_reaped = true;
            // Stops once the worker is reaped, on a waitpid error, or at the deadline.
            if (got != 0 || std::chrono::steady_clock::now() > until)
                break;
            ::usleep(500);
        }
    }
    Kill();
}

// Later calls return the stored status without signalling again.
int WorkerProcess::Kill()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        // Retries a wait cut short by a signal, so the process is always reaped and `m_status`
        // holds its wait status.
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    return m_status;
}

// Kills the worker first. Every loss is reported as a crash at the Layout stage, with the wait
// status described unless the cause was garbage.
JobResult WorkerProcess::Lost(bool garbage)
{
    const int status = Kill();
    JobResult result;
    result.status = JobStatus::Crashed;
    result.stage = JobStage::Layout;
    result.error =
        garbage ? "Graphviz's layout worker answered garbage" : DescribeWorkerEnd(status, {}, 0);
    return result;
}

// With no deadline, it returns at once and ReceiveMessage blocks instead.
bool WorkerProcess::WaitForMessage(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!deadline)
        return true;
    for (;;) {
        // Rounded up to whole milliseconds, so 0.3 ms left polls for 1 ms instead of 0. The value
        // is then clamped into poll's int range.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        pollfd ready{m_socket, POLLIN, 0};
        const int got = ::poll(&ready, 1,
                               static_cast<int>(std::clamp<std::int64_t>(
                                   left.count(), 0, std::numeric_limits<int>::max())));
        if (got > 0 || (got < 0 && errno != EINTR))
            return true; // the message, or the error, is for ReceiveMessage
        // Only a timed-out poll with no time left ends the wait. An early timeout or EINTR goes
        // round again with the time recomputed.
        if (got == 0 && left.count() <= 0) {
            Kill();
            return false;
        }
    }
}

// The first call takes the Ready the worker sends once warm. Each job then sends one Request and
// expects at most one Result, then one JobEnd. Any other order counts as garbage and kills the
// worker.
JobResult WorkerProcess::Exchange(const JobRequest& request, const ClientSettings& settings)
{
    const std::uint64_t memoryLimit = settings.memoryLimit;
    Message message;
    if (!m_ready) {
        const ReceiveStatus status = ReceiveMessage(m_socket, message);
        if (status == ReceiveStatus::Closed)
            return Lost(false);
        if (status != ReceiveStatus::Ok || message.header.type != MessageType::Ready)
            return Lost(true);
        m_ready = true;
    }
    MessageHeader header;
    header.type = MessageType::Request;
    header.kind = static_cast<std::uint8_t>(request.kind);
    // In thousandths, so that no locale's decimal point is involved.
    const std::string dpi =
        request.screenDpi > 0 ? std::to_string(std::llround(request.screenDpi * 1000)) : "";
    // The four fields, in this order, are the ones Serve decodes with a count of 4.
    if (!SendMessage(m_socket, header,
                     EncodeFields({request.format, request.name, request.text, dpi})))
        return Lost(false);

    // The timeout counts from after the request is sent. A zero or negative timeout means no
    // deadline.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (settings.timeout.count() > 0)
        deadline = std::chrono::steady_clock::now() + settings.timeout;
    JobResult result;
    bool answered = false;
    for (;;) {
        if (!WaitForMessage(deadline)) {
            // Killed like a crash: the job's process dies with its worker.
            JobResult late;
            late.status = JobStatus::Crashed;
            late.stage = answered ? result.stage : JobStage::Layout;
            late.error =
                "Graphviz took longer than " + std::to_string(settings.timeout.count()) + " s";
            return late;
        }
        const ReceiveStatus status = ReceiveMessage(m_socket, message);
        if (status == ReceiveStatus::Closed)
            return Lost(false);
        if (status != ReceiveStatus::Ok)
            return Lost(true);
        if (message.header.type == MessageType::Result && !answered) {
            // The Result body holds error, messages and payload. `kind` carries the stage, and
            // values past Render are refused.
            auto fields = DecodeFields(message.body, 3);
            if (!fields || message.header.kind > static_cast<std::uint8_t>(JobStage::Render))
                return Lost(true);
            answered = true;
            result.stage = static_cast<JobStage>(message.header.kind);
            result.error = std::move((*fields)[0]);
            result.messages = std::move((*fields)[1]);
            result.payload = std::move((*fields)[2]);
            result.status = result.stage == JobStage::Done ? JobStatus::Done : JobStatus::Failed;
            continue;
        }
        // A second Result falls through to here and is treated as garbage.
        if (message.header.type != MessageType::JobEnd)
            return Lost(true);
        // The worker sends 0 when the job process stayed for more jobs, and otherwise sends that
        // process's wait status.
        const int waitStatus = message.header.value;
        if (answered && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) {
            // Graphviz may give up on a failed allocation with a message of
            // its own (a scanner "longer than 16384?"); the reason is memory.
            if (result.status == JobStatus::Failed)
                if (auto memory = MemoryReason(message.body, memoryLimit))
                    result.error = *memory;
            return result;
        }
        // No answer, a signal, or a nonzero exit all count as a crash. That includes 127 << 8,
        // which the worker reports when no job process could start.
        JobResult crashed;
        crashed.status = JobStatus::Crashed;
        crashed.stage = answered ? result.stage : JobStage::Layout;
        // Whatever Graphviz said before the end, from the process's own
        // standard error.
        crashed.messages = answered ? std::move(result.messages) : message.body;
        crashed.error = DescribeWorkerEnd(waitStatus, message.body, memoryLimit);
        return crashed;
    }
}

} // namespace Dendrix::Layout
