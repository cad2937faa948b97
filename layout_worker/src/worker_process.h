// One worker process as its client holds it: the process, its end of the
// socket, and whether it has said it is warm.
#pragma once

#include "layout_worker/layout_client.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Dendrix::Layout
{

class WorkerProcess
{
public:
    // Starts the program with the socket's other end as descriptor 3, in
    // "/", with an offscreen toolkit; null with `error` when it cannot start.
    static std::unique_ptr<WorkerProcess> Spawn(const ClientSettings& settings, std::string& error);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Sends the job and waits for its end, for settings.timeout at most; a
    // worker that died, answered garbage or took too long leaves `Alive()`
    // false.
    JobResult Exchange(const JobRequest& request, const ClientSettings& settings);
    bool Alive() const { return !m_reaped; }
    // Kills the process at once and reaps it (no-op once done); returns its
    // wait status.
    int Kill();

private:
    WorkerProcess(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
    JobResult Lost(bool garbage);
    // False when `deadline` passed before a message came (the worker is
    // then killed); no deadline waits for ever.
    bool WaitForMessage(std::optional<std::chrono::steady_clock::time_point> deadline);

    pid_t m_pid;
    int m_socket;
    bool m_ready = false;
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace Dendrix::Layout
