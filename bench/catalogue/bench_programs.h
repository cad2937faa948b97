// What the whole-process benchmarks share: shell quoting, commands that must
// succeed, backups generated once per data folder, and median wall times.
// The including target defines DENDRIX_PYTHON, DENDRIX_MAKE_BACKUP,
// DENDRIX_BENCH_DATA and DENDRIX_COMPANION_BUNDLE_ID.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace BenchPrograms
{

inline std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void RunOrDie(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// A backup root written by scripts/make_backup.py in the benchmark's shape
// (the given layout, binary property lists unless `form` says "xml"), kept
// for later runs.
inline std::filesystem::path Generate(const char* name, int devices, int graphs, int others,
                                      const char* layout = "records", const char* form = "binary")
{
    const std::filesystem::path root = std::filesystem::path(DENDRIX_BENCH_DATA) / name;
    const std::filesystem::path done = root.string() + ".complete";
    if (std::filesystem::exists(done))
        return root;
    std::filesystem::remove_all(root);
    std::fprintf(stderr, "generating %s ...\n", root.c_str());
    RunOrDie(Quoted(DENDRIX_PYTHON) + " " + Quoted(DENDRIX_MAKE_BACKUP) + " " +
             Quoted(root.string()) + " --devices " + std::to_string(devices) + " --graphs " +
             std::to_string(graphs) + " --others " + std::to_string(others) +
             " --form " + form + " --layout " + layout + " --bundle " + DENDRIX_COMPANION_BUNDLE_ID);
    std::ofstream(done) << "ok\n";
    return root;
}

inline double MedianSeconds(int repeats, const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace BenchPrograms
