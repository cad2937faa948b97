// The crash-dump writer: after a fatal signal, or an exception that escapes
// guarded work, "Dendrix.mdmp" (a minidump LLDB can open) is written in the
// current directory and the process ends with a non-zero status.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace Dendrix
{

// Reserves everything the writer needs, then installs handlers for SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate signal stack, and a
// terminate handler. Call once from the main thread, before the program's
// own threads start: the handlers serve every thread, but the alternate
// stack is the calling thread's. Later calls do nothing. Returns false when
// the handlers could not be installed (the program then runs without dumps).
bool InstallCrashDumpWriter();

// For a catch block that cannot recover: writes the dump for the exception
// being handled and ends the process. The stack has already been unwound to
// the catch, so the dump shows the catch site; CallGuarded keeps the throw
// site instead.
[[noreturn]] void WriteCrashDumpForCurrentException();

namespace detail
{
void CallGuardedRaw(void (*function)(void*), void* argument);
}

// Runs work (an event handler, say). An exception that would leave it is not
// unwound: the dump is written with the throwing function still on the stack,
// and the process ends. Exceptions handled inside work are not affected.
template <class Work>
decltype(auto) CallGuarded(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    using WorkType = std::remove_reference_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        detail::CallGuardedRaw([](void* p) { (*static_cast<WorkType*>(p))(); }, &work);
    } else {
        struct Call
        {
            WorkType* work;
            std::optional<Result> result;
        } call{&work, std::nullopt};
        detail::CallGuardedRaw(
            [](void* p) {
                auto* c = static_cast<Call*>(p);
                c->result.emplace((*c->work)());
            },
            &call);
        return Result(std::move(*call.result));
    }
}

} // namespace Dendrix
