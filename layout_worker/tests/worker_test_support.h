// Shared helpers of the layout worker tests: clients over the built worker,
// requests, fixtures and the process table.
#pragma once

#include "dendrix_testing/scratch.h"
#include "layout_worker/layout_client.h"
#include "pinned_fonts.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace WorkerTest
{

using namespace Dendrix::Layout;
using Dendrix::Testing::ReadFile;

inline ClientSettings Settings(std::size_t spares = 1, std::uint64_t memoryLimit = 0)
{
    ClientSettings settings;
    settings.program = DENDRIX_LAYOUT_WORKER_PROGRAM;
    settings.memoryLimit = memoryLimit;
    settings.spares = spares;
    return settings;
}

inline JobRequest Picture(std::string text, std::string name = "graph")
{
    return JobRequest{JobKind::Picture, {}, std::move(name), std::move(text)};
}

inline JobRequest Export(std::string text, std::string format)
{
    return JobRequest{JobKind::Export, std::move(format), "graph", std::move(text)};
}

inline std::filesystem::path LayoutFixtures()
{
    return DENDRIX_LAYOUT_FIXTURES;
}

// The files of a fixture folder with the given extension, sorted.
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder,
                                                  const std::string& extension = ".gv")
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A process that exists and is not a zombie waiting to be reaped.
inline bool ProcessLives(pid_t pid)
{
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return false;
    int ignored = 0;
    char state = '?';
    char name[256] = {};
    const int got = std::fscanf(stat, "%d (%255[^)]) %c", &ignored, name, &state);
    std::fclose(stat);
    return got == 3 && state != 'Z' && state != 'X';
}

// Every process below this one (children, their children, ...).
inline std::vector<pid_t> Descendants()
{
    std::vector<std::pair<pid_t, pid_t>> parents; // pid, ppid
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (stat == nullptr)
            continue;
        int pid = 0, ppid = 0;
        char state = '?';
        char command[256] = {};
        if (std::fscanf(stat, "%d (%255[^)]) %c %d", &pid, command, &state, &ppid) == 4)
            parents.emplace_back(pid, ppid);
        std::fclose(stat);
    }
    std::vector<pid_t> found{::getpid()};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// Waits up to `limit` for `condition`; true when it held.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A graph whose "dot" layout takes many seconds: `nodes` nodes with two
// pseudo-random edges each.
inline std::string SlowGraph(int nodes = 300)
{
    std::string text = "digraph slow {\n";
    unsigned state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    for (int i = 0; i < nodes; ++i)
        for (int e = 0; e < 2; ++e)
            text += "  n" + std::to_string(i) + " -> n" + std::to_string(next() % nodes) + ";\n";
    return text + "}\n";
}

} // namespace WorkerTest
