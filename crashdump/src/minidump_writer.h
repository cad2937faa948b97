// Writes a minidump of this process from inside a signal handler. Everything
// it needs is reserved by PrepareMinidumpWriter; WriteMinidump itself makes
// only async-signal-safe calls (open, read, pwrite, ftruncate, rename, unlink)
// and allocates nothing.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ucontext.h>

namespace Dendrix::crashdump {

constexpr size_t kMaxThreads = 64;

// One thread's registers, as the dump stores them.
struct ThreadState
{
    uint32_t tid;
    uint64_t rsp;
    alignas(16) uint8_t context[1232];
};

// Reserves the writer's memory and records the facts that are unsafe to ask
// for in a signal handler (uname, CPU identification, the executable's path).
bool PrepareMinidumpWriter();

void CaptureThreadState(const ucontext_t *context, uint32_t tid, ThreadState &state);

// Keeps a short text (the escaping exception's type) for the dump's own stream.
void SetExceptionNote(const char *text);

// Writes "Dendrix.mdmp" in the current directory through a temporary file in
// the same directory, renamed over the old dump only when complete; on any
// failure no file is left. crashing is the thread that received signal;
// others are the rest of the process's threads (may be empty).
bool WriteMinidump(int signal, const siginfo_t *info, const ThreadState &crashing,
                   const ThreadState *others, size_t otherCount);

// Removes the temporary file of a dump whose writing was cut short by a fault.
void AbandonMinidump();

} // namespace Dendrix::crashdump
