// Test helpers: temporary folders, backups written by scripts/make_backup.py,
// and a readable outline of a catalogue tree.
#pragma once

#include "catalogue/catalogue_tree.h"
#include "dendrix_testing/scratch.h"
#include "plist/text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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
