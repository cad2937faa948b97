// Crashes on purpose, in the way named by its argument, after installing the
// crash-dump writer. Prints the address of a global that it changes at run
// time and of a worker thread's id, so that tests can look for them in the
// dump.
#include "crashdump/crash_dump.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Set at run time: its value in the dump can only come from our memory.
volatile uint64_t g_crashMarker = 1234;

namespace
{

std::atomic<long> g_workerTid{0};

[[gnu::noinline]] void DereferenceNullPointer(volatile int* pointer)
{
    *pointer = 42;
}

[[gnu::noinline]] void AbortOnPurpose()
{
    std::abort();
}

[[gnu::noinline]] void ThrowFromEventHandler()
{
    throw std::runtime_error("event handler failed");
}

[[gnu::noinline]] void CatchAndGiveUp()
{
    try {
        ThrowFromEventHandler();
    } catch (...) {
        Dendrix::WriteCrashDumpForCurrentException();
    }
}

[[gnu::noinline]] void WorkerWaits()
{
    g_workerTid.store(syscall(SYS_gettid));
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    // A real core file could be large and land in the test directory.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc < 2)
        return 2;
    std::string mode = argv[1];
    if (!Dendrix::InstallCrashDumpWriter())
        return 3;
    g_crashMarker = 0x5EEDF00DCAFEBEEFull;
    std::printf("marker %p\n", static_cast<void*>(const_cast<uint64_t*>(&g_crashMarker)));

    if (mode == "thread-segv") {
        std::thread(WorkerWaits).detach();
        while (g_workerTid.load() == 0)
            usleep(1000);
        std::printf("worker %ld\n", g_workerTid.load());
        mode = "segv";
    }
    if (mode == "removed-cwd-segv") {
        char here[4096];
        if (!getcwd(here, sizeof here) || rmdir(here) != 0)
            return 4;
        mode = "segv";
    }
    std::fflush(stdout);

    if (mode == "segv")
        DereferenceNullPointer(nullptr);
    else if (mode == "abort")
        AbortOnPurpose();
    else if (mode == "throw")
        Dendrix::CallGuarded([] { ThrowFromEventHandler(); });
    else if (mode == "catch")
        CatchAndGiveUp();
    else if (mode == "handled")
        // An exception handled inside the guarded work is none of the guard's business.
        return Dendrix::CallGuarded([] {
            try {
                ThrowFromEventHandler();
            } catch (const std::exception&) {
                return 0;
            }
            return 5;
        });
    return 6;
}
