// Test helpers: temporary folders, backups written by scripts/make_backup.py,
// and a readable outline of a catalogue tree.
#pragma once

#include "catalogue/catalogue_tree.h"
#include "dendrix_testing/scratch.h"
#include "plist/text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <algorithm>
#include <iterator>
#include <sys/stat.h>

namespace Dendrix::Testing
{

using Dendrix::Testing::Quoted;
using Dendrix::Testing::TempDir;

// Runs the backup generator on a JSON spec (see the script's description),
// writing into `root`.
inline void MakeBackup(const std::filesystem::path& root, const std::string& json)
{
    const std::filesystem::path specFile = root.string() + ".spec.json";
    {
        std::ofstream out(specFile);
        out << json;
    }
    const std::string command = Quoted(DENDRIX_PYTHON) + " " + Quoted(DENDRIX_MAKE_BACKUP) + " " +
                                Quoted(root.string()) + " --spec " + Quoted(specFile.string());
    const int status = std::system(command.c_str());
    std::filesystem::remove(specFile);
    ASSERT_EQ(status, 0) << "backup generator failed: " << command;
}

// The lowercase hex SHA-1 of `text`, as Python's hashlib gives it.
inline std::string PythonSha1(const std::string& text)
{
    const std::string command = Quoted(DENDRIX_PYTHON) +
                                " -c 'import hashlib, sys; "
                                "print(hashlib.sha1(sys.argv[1].encode()).hexdigest())' " +
                                Quoted(text);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

inline std::string Utf8(const std::u16string& text)
{
    return PList::ToUtf8(text);
}

// One line per node in tree order: "device TEXT" or "  graph TEXT".
inline std::vector<std::string> Outline(const CatalogueModel& tree)
{
    std::vector<std::string> lines;
    for (auto device = tree.FirstRoot(); device != CatalogueTree::Node::None;
         device = tree.NextSibling(device)) {
        lines.push_back("device " + Utf8(tree.Text(device)));
        for (auto graph = tree.FirstChild(device); graph != CatalogueTree::Node::None;
             graph = tree.NextSibling(graph)) {
            lines.push_back("  graph " + Utf8(tree.Text(graph)));
        }
    }
    return lines;
}

// Every file's type, mode, size, times of change and contents, in path order.
inline std::string Fingerprint(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto& path : paths) {
        struct stat status = {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        out += path.string() + " " + std::to_string(status.st_mode) + " " +
               std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
               std::to_string(status.st_mtim.tv_nsec) + " " +
               std::to_string(status.st_ctim.tv_nsec) + "\n";
        if (S_ISLNK(status.st_mode)) {
            out += std::filesystem::read_symlink(path).string() + "\n";
        } else if (S_ISREG(status.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

// A model that records every selection notice it gives.
class RecordingTree : public CatalogueModel
{
public:
    RecordingTree()
    {
        SetSelectionHandler([this](Node node) {
            notices.push_back(node);
            // What the frame would do: look at the new selection at once.
            noticeTexts.push_back(node == Node::None ? "(none)" : Utf8(Text(node)));
        });
    }
    std::vector<Node> notices;
    std::vector<std::string> noticeTexts;
};

} // namespace Dendrix::Testing
