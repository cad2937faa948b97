// The job process: forked by the worker, it runs jobs one after another
// while each leaves Graphviz as a fresh process would find it, and ends
// after the first one that might not.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace Dendrix::Layout
{

struct JobProcessSettings
{
    int clientSocket = -1;  // the worker's, closed here
    int controlSocket = -1; // requests come from the worker, results and Ready go back
    int errorFd = -1;       // becomes standard error
    pid_t worker = -1;
    std::uint64_t memoryLimit = 0; // RLIMIT_AS; 0 for none
    unsigned maxJobs = 1;          // jobs before it ends anyway
};

// Serves requests from the control socket until one job ends in a state a
// fresh process would not start from (a failure, any Graphviz message,
// anything on standard error, a parser that does not read the check graph
// as new, resident memory grown past a bound) or `maxJobs` are done; then,
// or when the worker goes, it ends. After its first job it answers only
// for clean jobs and ends without an answer otherwise, for the worker to
// run the job again in a fresh process. Never returns.
[[noreturn]] void ServeJobs(const JobProcessSettings& settings);

} // namespace Dendrix::Layout
