// The pool of warm workers, jobs run on them, cancellation, and the reasons
// given when a worker dies.
#include "layout_worker/layout_client.h"

#include "worker_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace Dendrix::Layout
{

// Sets the flag and reads the pid under the same mutex as Attach, so a cancel that races with Run
// either makes Attach fail or finds the pid to kill.
void CancelToken::Cancel()
{
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // Only killed here; the thread in Run reaps it.
    if (m_worker > 0)
        ::kill(m_worker, SIGKILL);
}

bool CancelToken::Cancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// Run calls this just before the exchange. Returning false tells it a cancel came after its first
// check and before this one.
bool CancelToken::Attach(pid_t worker)
{
    const std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_worker = worker;
    return true;
}

// Clears the pid once the exchange is over, so a later Cancel cannot signal a worker that went
// back to the pool and now serves another job.
void CancelToken::Detach()
{
    const std::lock_guard lock(m_mutex);
    m_worker = -1;
}

std::uint64_t DefaultMemoryLimit()
{
    // An unparsable, zero or out-of-range value is ignored and the half-of-memory rule applies.
    // The bound 2^44 keeps value << 20 within 64 bits; "512" gives 536870912 bytes.
    if (const char* mib = std::getenv("DENDRIX_LAYOUT_MEMORY"); mib != nullptr && *mib != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(mib, &end, 10);
        if (errno == 0 && end != nullptr && *end == '\0' && value > 0 && value < (1ULL << 44))
            return value << 20;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Zero here means no limit at all, as ClientSettings reads it.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

std::filesystem::path FindWorkerProgram()
{
    namespace fs = std::filesystem;
    // The variable's path is returned without checking that it exists or can run.
    if (const char* given = std::getenv("DENDRIX_LAYOUT_WORKER"); given != nullptr && *given)
        return fs::path(given);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const fs::path folder = self.parent_path();
    // Tried in order, and the first executable one wins. For a program at /usr/bin/dendrix the
    // first candidate normalizes to /usr/libexec/dendrix/dendrix-layout.
    for (const fs::path& candidate :
         {folder / "../libexec/dendrix/dendrix-layout", folder / "../layout_worker/dendrix-layout",
          folder / "../../layout_worker/dendrix-layout"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal();
    }
    return {};
}

ClientSettings DefaultSettings(std::size_t spares)
{
    ClientSettings settings;
    settings.program = FindWorkerProgram();
    settings.memoryLimit = DefaultMemoryLimit();
    settings.spares = spares;
    if (const char* jobs = std::getenv("DENDRIX_LAYOUT_JOBS_PER_PROCESS");
        jobs != nullptr && *jobs != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(jobs, &end, 10);
        // Anything unparsable or outside 1..1048576 leaves the default of 200.
        if (errno == 0 && end != nullptr && *end == '\0' && value > 0 && value <= (1ul << 20))
            settings.jobsPerProcess = static_cast<unsigned>(value);
    }
    return settings;
}

std::optional<std::string> MemoryReason(const std::string& stderrText, std::uint64_t memoryLimit)
{
    // What the C++ runtime, the C library, Graphviz and the worker's own
    // allocation watch say when an allocation fails under the limit.
    static const char* const memoryWords[] = {
        "out of memory", "bad_alloc", "memory allocation failure", "Cannot allocate memory"};
    // A plain, case-sensitive substring search, so any one of the words anywhere in the text
    // counts.
    const bool memory =
        std::any_of(std::begin(memoryWords), std::end(memoryWords),
                    [&](const char* word) { return stderrText.find(word) != std::string::npos; });
    if (!memory)
        return std::nullopt;
    std::string why = "Graphviz ran out of memory while laying out this graph";
    if (memoryLimit > 0)
        why += " (the limit is " + std::to_string(memoryLimit >> 20) + " MiB)";
    return why;
}

std::string DescribeWorkerEnd(int waitStatus, const std::string& stderrText,
                              std::uint64_t memoryLimit)
{
    // Checked before the wait status, since a process that crashed on a failed allocation ends by
    // a signal but is better explained as a memory problem.
    if (auto memory = MemoryReason(stderrText, memoryLimit))
        return *memory;
    std::string detail;
    if (WIFSIGNALED(waitStatus)) {
        const char* name = ::strsignal(WTERMSIG(waitStatus));
        // strsignal's name gets its first letter lowered to fit the sentence, so "Segmentation
        // fault" becomes "segmentation fault".
        detail = name != nullptr ? name : "signal " + std::to_string(WTERMSIG(waitStatus));
        if (!detail.empty())
            detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
    } else if (WIFEXITED(waitStatus)) {
        detail = "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    } else {
        detail = "it ended unexpectedly";
    }
    return "Graphviz stopped while laying out this graph (" + detail + ")";
}

LayoutClient::LayoutClient(ClientSettings settings) : m_settings(std::move(settings)) {}

LayoutClient::~LayoutClient()
{
    const std::lock_guard lock(m_mutex);
    // Only idle workers are held here; a busy worker is owned by the unique_ptr in its Run call.
    m_idle.clear(); // each worker is killed and reaped by its destructor
}

void LayoutClient::Prepare()
{
    TopUpSpares();
}

void LayoutClient::TopUpSpares()
{
    const std::lock_guard lock(m_mutex);
    // Spawning happens under the lock, so Acquire, Release and WorkerIds wait meanwhile. The first
    // failed spawn ends the top-up quietly and leaves its error unused.
    while (m_idle.size() < m_settings.spares) {
        std::string error;
        auto worker = WorkerProcess::Spawn(m_settings, error);
        if (!worker)
            return;
        m_idle.push_back(std::move(worker));
    }
}

// The lock is dropped while a new worker spawns, so other threads are not held up. Every worker
// handed out is recorded in m_busy until Release.
std::unique_ptr<WorkerProcess> LayoutClient::Acquire(std::string& error)
{
    std::unique_ptr<WorkerProcess> worker;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            // The oldest spare has had the longest time to warm up.
            worker = std::move(m_idle.front());
            m_idle.erase(m_idle.begin());
        }
    }
    if (!worker)
        worker = WorkerProcess::Spawn(m_settings, error);
    if (worker) {
        const std::lock_guard lock(m_mutex);
        m_busy.push_back(worker->Pid());
    }
    return worker;
}

void LayoutClient::Release(std::unique_ptr<WorkerProcess> worker)
{
    const std::lock_guard lock(m_mutex);
    std::erase(m_busy, worker->Pid());
    // At most max(spares, keep) idle workers stay: with spares 1 and keep 4, up to four. A dead
    // worker or any extra one is destroyed.
    if (worker->Alive() && m_idle.size() < std::max(m_settings.spares, m_settings.keep))
        m_idle.push_back(std::move(worker));
    // else: killed and reaped as it goes out of scope
}

std::vector<pid_t> LayoutClient::WorkerIds() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<pid_t> ids = m_busy;
    for (const auto& worker : m_idle)
        ids.push_back(worker->Pid());
    return ids;
}

JobResult LayoutClient::Run(const JobRequest& request, CancelToken* cancel)
{
    const auto start = std::chrono::steady_clock::now();
    // Every return goes through this, so elapsed covers the whole call, including acquiring a
    // worker.
    auto finish = [&](JobResult result) {
        result.elapsed = std::chrono::steady_clock::now() - start;
        return result;
    };
    auto cancelled = [&] {
        JobResult result;
        result.status = JobStatus::Cancelled;
        result.error = "cancelled";
        return finish(std::move(result));
    };
    if (cancel != nullptr && cancel->Cancelled())
        return cancelled();

    std::string error;
    std::unique_ptr<WorkerProcess> worker = Acquire(error);
    // No warm worker and none could be started; the spawn's error becomes the reason, reported as
    // Crashed.
    if (!worker) {
        JobResult result;
        result.status = JobStatus::Crashed;
        result.error = error;
        return finish(std::move(result));
    }
    // A spare warms up while this job runs.
    TopUpSpares();
    if (cancel != nullptr && !cancel->Attach(worker->Pid())) {
        // The worker has done nothing yet and is still alive, so Release may keep it.
        Release(std::move(worker));
        return cancelled();
    }
    JobResult result = worker->Exchange(request, m_settings);
    if (cancel != nullptr) {
        cancel->Detach();
        // A cancel may have killed the worker after its answer came: it is
        // not given back, and a result that came too late does not count.
        if (cancel->Cancelled()) {
            // The worker is killed even after a Done answer, so it cannot return to the pool. A
            // Done result still stands.
            worker->Kill();
            if (result.status != JobStatus::Done)
                result = cancelled();
        }
    }
    // Read before Release, which takes ownership of the pointer.
    const bool lost = !worker->Alive();
    Release(std::move(worker));
    if (lost)
        TopUpSpares();
    return finish(std::move(result));
}

} // namespace Dendrix::Layout
