// Running the built dendrix-cli from tests, and looking at what it left.
#pragma once

#include "backup_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace CliTest
{

using Dendrix::Testing::Quoted;
using Dendrix::Testing::TempDir;

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a shell command; its standard error is kept apart from its output.
inline Result Shell(const std::string& command)
{
    TempDir scratch;
    const std::filesystem::path errFile = scratch / "stderr";
    Result result;
    std::FILE* pipe = ::popen((command + " 2>" + Quoted(errFile.string())).c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.err = ReadFile(errFile);
    return result;
}

// dendrix-cli with `args`; `prefix` goes before it (environment, "cd X &&").
inline Result Cli(const std::vector<std::string>& args, const std::string& prefix = "")
{
    std::string command = prefix + Quoted(DENDRIX_CLI);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    return Shell(command);
}

// Everything below `root`: kind, mode, size, modification time and contents
// of each entry, by path.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat status = {};
        ::lstat(entry.path().c_str(), &status);
        std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) +
                            " " + std::to_string(status.st_mtim.tv_sec) + "." +
                            std::to_string(status.st_mtim.tv_nsec);
        if (S_ISREG(status.st_mode))
            state += " " + ReadFile(entry.path());
        entries[entry.path().lexically_relative(root).string()] = state;
    }
    return entries;
}

// True for one line on standard error in the program's own voice.
inline bool OneLineMessage(const std::string& err)
{
    return err.rfind("dendrix-cli: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

} // namespace CliTest
