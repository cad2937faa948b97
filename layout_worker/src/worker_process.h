// One worker process as its client holds it: the process, its end of the
// socket, and whether it has said it is warm.
#pragma once

#include "layout_worker/layout_client.h"

#include <memory>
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
    // Sends the job and waits for its end; a worker that died or answered
    // garbage leaves `Alive()` false.
    JobResult Exchange(const JobRequest& request, std::uint64_t memoryLimit);
    bool Alive() const { return !m_reaped; }
    // Kills the process at once and reaps it (no-op once done); returns its
    // wait status.
    int Kill();

private:
    WorkerProcess(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
    JobResult Lost(bool garbage);

    pid_t m_pid;
    int m_socket;
    bool m_ready = false;
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace Dendrix::Layout
