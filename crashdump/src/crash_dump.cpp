// Fatal-signal and terminate handlers, the guarded call, and the snapshot of
// the other threads' registers taken before the dump is written.
#include "crashdump/crash_dump.h"

#include "minidump_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

namespace Dendrix
{
namespace
{

using crashdump::ThreadState;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 256 << 10;
constexpr long kSnapshotWaitNs = 500'000'000;

std::atomic<bool> g_installed{false};
std::atomic<pid_t> g_dumpingThread{0};
std::atomic<bool> g_collecting{false};
std::atomic<size_t> g_nextSlot{0};
std::atomic<bool> g_slotReady[crashdump::kMaxThreads];
ThreadState* g_slots = nullptr;    // kMaxThreads, mapped at install
ThreadState* g_crashing = nullptr; // one, mapped at install
int g_snapshotSignal = 0;
int g_spareFd = -1; // closed before the dump is opened, in case descriptors ran out

pid_t CurrentThreadId()
{
    return pid_t(syscall(SYS_gettid));
}

void SleepBriefly()
{
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
}

[[noreturn]] void EndWithSignal(int signo)
{
    struct sigaction action
    {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
    _exit(128 + signo); // a signal whose default is to continue must still end us
}

// Runs on every other thread when the dump is being written: leaves its
// registers in a slot and stays parked, so its stack holds still until the
// process ends.
void OnSnapshotSignal(int, siginfo_t*, void* context)
{
    if (!g_collecting.load())
        return;
    int savedErrno = errno;
    size_t slot = g_nextSlot.fetch_add(1);
    if (slot < crashdump::kMaxThreads) {
        crashdump::CaptureThreadState(static_cast<ucontext_t*>(context),
                                      uint32_t(CurrentThreadId()), g_slots[slot]);
        g_slotReady[slot].store(true);
    }
    while (g_collecting.load())
        SleepBriefly();
    errno = savedErrno;
}

long ElapsedNs(const timespec& since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1'000'000'000L + (now.tv_nsec - since.tv_nsec);
}

// Signals every thread listed in /proc/self/task but this one and waits a
// little for their registers. Returns how many slots were filled.
size_t SnapshotOtherThreads(pid_t self)
{
    g_collecting.store(true);
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    size_t sent = 0;
    alignas(8) static char entries[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            // linux_dirent64: u64 inode, s64 offset, u16 record length, u8 type, name
            unsigned short length;
            memcpy(&length, entries + at + 16, sizeof length);
            const char* name = entries + at + 19;
            at += length;
            pid_t tid = 0;
            for (const char* p = name; *p >= '0' && *p <= '9'; ++p)
                tid = tid * 10 + (*p - '0');
            if (tid > 0 && tid != self && sent < crashdump::kMaxThreads &&
                syscall(SYS_tgkill, getpid(), tid, g_snapshotSignal) == 0)
                ++sent;
        }
    }
    close(dir);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (ElapsedNs(start) < kSnapshotWaitNs) {
        size_t ready = 0;
        for (size_t i = 0; i < crashdump::kMaxThreads; ++i)
            ready += g_slotReady[i].load() ? 1 : 0;
        if (ready >= sent)
            break;
        SleepBriefly();
    }
    // Keep only finished slots, packed to the front.
    size_t count = 0;
    for (size_t i = 0; i < crashdump::kMaxThreads; ++i)
        if (g_slotReady[i].load()) {
            if (i != count)
                memcpy(&g_slots[count], &g_slots[i], sizeof(ThreadState));
            ++count;
        }
    return count;
}

void OnFatalSignal(int signo, siginfo_t* info, void* context)
{
    pid_t self = CurrentThreadId();
    pid_t expected = 0;
    if (!g_dumpingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) { // a fault while writing the dump
            crashdump::AbandonMinidump();
            EndWithSignal(signo);
        }
        for (;;) // another thread is writing; it ends the process
            SleepBriefly();
    }
    if (g_spareFd >= 0) {
        close(g_spareFd);
        g_spareFd = -1;
    }
    crashdump::CaptureThreadState(static_cast<ucontext_t*>(context), uint32_t(self), *g_crashing);
    size_t others = SnapshotOtherThreads(self);
    crashdump::WriteMinidump(signo, info, *g_crashing, g_slots, others);
    EndWithSignal(signo);
}

void RecordCurrentExceptionType()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    crashdump::SetExceptionNote(type ? type->name() : "");
}

[[noreturn]] void OnTerminate()
{
    RecordCurrentExceptionType();
    std::abort();
}

} // namespace

bool InstallCrashDumpWriter()
{
    if (g_installed.load())
        return true;
    if (!crashdump::PrepareMinidumpWriter())
        return false;
    size_t slotBytes = (crashdump::kMaxThreads + 1) * sizeof(ThreadState);
    void* slots = mmap(nullptr, slotBytes + kAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (slots == MAP_FAILED)
        return false;
    g_slots = static_cast<ThreadState*>(slots);
    g_crashing = g_slots + crashdump::kMaxThreads;
    stack_t altStack{};
    altStack.ss_sp = static_cast<char*>(slots) + slotBytes;
    altStack.ss_size = kAltStackSize;
    if (sigaltstack(&altStack, nullptr) != 0)
        return false;
    g_spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Resolve every function the handlers call now, not in the handler.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    (void)CurrentThreadId();

    g_snapshotSignal = SIGRTMIN + 4;
    struct sigaction snapshot
    {};
    snapshot.sa_sigaction = OnSnapshotSignal;
    snapshot.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&snapshot.sa_mask);
    if (sigaction(g_snapshotSignal, &snapshot, nullptr) != 0)
        return false;

    // SA_NODEFER lets a fault inside the writer reach the handler again, which
    // then removes the half-written file.
    struct sigaction fatal
    {};
    fatal.sa_sigaction = OnFatalSignal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&fatal.sa_mask);
    for (int signo : kFatalSignals)
        if (sigaction(signo, &fatal, nullptr) != 0)
            return false;
    std::set_terminate(OnTerminate);
    g_installed.store(true);
    return true;
}

void WriteCrashDumpForCurrentException()
{
    RecordCurrentExceptionType();
    std::abort();
}

} // namespace Dendrix

// The guarded call is a frame of our own whose personality routine is asked,
// during the unwinder's search for a handler, whether it catches an exception
// that nothing inside has caught. It answers by aborting there and then, so
// the dump still holds the stack from the throw down.
extern "C" _Unwind_Reason_Code dendrix_crashdump_personality(int version, _Unwind_Action actions,
                                                             _Unwind_Exception_Class,
                                                             _Unwind_Exception*, _Unwind_Context*)
    __attribute__((visibility("hidden")));

extern "C" _Unwind_Reason_Code dendrix_crashdump_personality(int version, _Unwind_Action actions,
                                                             _Unwind_Exception_Class,
                                                             _Unwind_Exception*, _Unwind_Context*)
{
    if (version != 1)
        return _URC_FATAL_PHASE1_ERROR;
    if ((actions & _UA_SEARCH_PHASE) && !(actions & _UA_FORCE_UNWIND)) {
        Dendrix::crashdump::SetExceptionNote("exception escaped guarded call");
        std::abort();
    }
    return _URC_CONTINUE_UNWIND; // forced unwinding (thread exit, cancellation) passes
}

extern "C" void dendrix_crashdump_guarded_call(void (*function)(void*), void* argument)
    __attribute__((visibility("hidden")));

asm(R"(
    .text
    .p2align 4
    .globl dendrix_crashdump_guarded_call
    .hidden dendrix_crashdump_guarded_call
    .type dendrix_crashdump_guarded_call, @function
dendrix_crashdump_guarded_call:
    .cfi_startproc
    .cfi_personality 0x9b, DW.ref.dendrix_crashdump_personality
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdi, %rax
    movq %rsi, %rdi
    call *%rax
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size dendrix_crashdump_guarded_call, .-dendrix_crashdump_guarded_call

    .hidden DW.ref.dendrix_crashdump_personality
    .weak DW.ref.dendrix_crashdump_personality
    .section .data.rel.local.DW.ref.dendrix_crashdump_personality,"awG",@progbits,DW.ref.dendrix_crashdump_personality,comdat
    .p2align 3
    .type DW.ref.dendrix_crashdump_personality, @object
    .size DW.ref.dendrix_crashdump_personality, 8
DW.ref.dendrix_crashdump_personality:
    .quad dendrix_crashdump_personality
    .text
)");

namespace Dendrix::detail
{

void CallGuardedRaw(void (*function)(void*), void* argument)
{
    dendrix_crashdump_guarded_call(function, argument);
}

} // namespace Dendrix::detail
