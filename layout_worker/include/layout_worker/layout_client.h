// The client side of the layout worker: Graphviz runs in a process of its
// own, so no graph can crash, freeze or exhaust the program that asked.
//
// A worker process starts warm (toolkit, fonts and Graphviz ready) and waits
// for jobs; it forks a job process that parses, lays out and draws the
// graph. That process takes the next graph only when the last one left
// Graphviz's parser as a fresh process has it, said nothing and failed in
// nothing, so nothing one graph leaves in Graphviz's parser or heap reaches
// the next; otherwise it dies with its graph. No Qt in here: the command line
// and the tests use it as the window does.
#pragma once

#include "layout_worker/protocol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Dendrix::Layout
{

struct JobRequest
{
    JobKind kind = JobKind::Picture;
    std::string format;   // Export: the format name
    std::string name;     // the graph's name
    std::string text;     // its DOT text, parsed to its end
    double screenDpi = 0; // the screen metafiles are made for; 0: 96
};

enum class JobStatus {
    Done,      // payload holds the picture or the export
    Failed,    // Graphviz refused the graph; error says why, stage where
    Crashed,   // the worker died or answered garbage; error says why
    Cancelled, // Cancel was called
};

struct JobResult
{
    JobStatus status = JobStatus::Failed;
    JobStage stage = JobStage::Done;
    std::string error;    // one reason, for the user
    std::string messages; // Graphviz's errors and warnings
    std::string payload;
    std::chrono::steady_clock::duration elapsed{};
};

class WorkerProcess;

// Lets another thread stop a job that Run is waiting for.
class CancelToken
{
public:
    // Kills the job's worker at once; Run then returns Cancelled. A token
    // cancelled before Run starts makes Run return Cancelled at once.
    void Cancel();
    bool Cancelled() const;

private:
    friend class LayoutClient;
    // False when the token was already cancelled.
    bool Attach(pid_t worker);
    void Detach();

    mutable std::mutex m_mutex;
    pid_t m_worker = -1;
    bool m_cancelled = false;
};

struct ClientSettings
{
    // The worker program; see FindWorkerProgram.
    std::filesystem::path program;
    // The address-space limit of each job's process, in bytes; 0 for none.
    std::uint64_t memoryLimit = 0;
    // Warm workers started ahead, to wait beside the busy ones.
    std::size_t spares = 1;
    // Workers kept after their job for the next one (at least the spares):
    // a batch of N jobs at a time keeps N without starting spares.
    std::size_t keep = 1;
    // Graphs one job process may serve, one after another, before the
    // worker forks a fresh one; 1 gives every graph a fresh process.
    unsigned jobsPerProcess = 200;
    // How long one job may take, from its request to its end; past it the
    // job's worker is killed and the job has Crashed, "Graphviz took longer
    // than N s". Zero for no limit.
    std::chrono::seconds timeout{0};
};

// Half of physical memory, or what DENDRIX_LAYOUT_MEMORY asks (in MiB).
std::uint64_t DefaultMemoryLimit();

// DENDRIX_LAYOUT_WORKER when set; else dendrix-layout in ../libexec/dendrix
// of the running program (installed), else in ../layout_worker (build tree).
// Empty when none exists.
std::filesystem::path FindWorkerProgram();

// Settings for the running program: FindWorkerProgram, DefaultMemoryLimit,
// and DENDRIX_LAYOUT_JOBS_PER_PROCESS when set (1 to 1048576).
ClientSettings DefaultSettings(std::size_t spares = 1);

class LayoutClient
{
public:
    explicit LayoutClient(ClientSettings settings);
    // Kills every worker, busy or idle, and reaps it.
    ~LayoutClient();
    LayoutClient(const LayoutClient&) = delete;
    LayoutClient& operator=(const LayoutClient&) = delete;

    // Runs one job to its end on a warm worker, blocking the calling thread.
    // Safe to call from several threads at once; each job gets its own
    // worker. Never throws.
    JobResult Run(const JobRequest& request, CancelToken* cancel = nullptr);

    // Starts spare workers now, so that the first job finds one warm.
    void Prepare();
    // The process ids of the live workers (for tests).
    std::vector<pid_t> WorkerIds() const;
    const ClientSettings& Settings() const { return m_settings; }

private:
    std::unique_ptr<WorkerProcess> Acquire(std::string& error);
    void Release(std::unique_ptr<WorkerProcess> worker);
    void TopUpSpares();

    ClientSettings m_settings;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<WorkerProcess>> m_idle;
    std::vector<pid_t> m_busy;
};

// The reason given when a job's process found an allocation failing (its
// standard error says so): the graph needs more memory than the limit.
std::optional<std::string> MemoryReason(const std::string& stderrText, std::uint64_t memoryLimit);

// The reason given for a job process that ended without a result, from its
// wait status and what it wrote to standard error.
std::string DescribeWorkerEnd(int waitStatus, const std::string& stderrText,
                              std::uint64_t memoryLimit);

} // namespace Dendrix::Layout
