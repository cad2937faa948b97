// The window program's command line: which backup folder to open, and
// which files.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <vector>

namespace Dendrix
{

struct CommandLine
{
    // --root DIR (or --root=DIR): the backup folder of this run only.
    std::optional<std::filesystem::path> root;
    // The words that are not options (all after "--"): files to open.
    std::vector<std::filesystem::path> files;
    // --help or -h anywhere: print the usage, nothing else.
    bool help = false;
    // --version anywhere (and no help): print the name and version only.
    bool version = false;
    // Non-empty when the command line is wrong: one line saying what.
    QString error;
};

// `arguments` without the program's name, and without the options Qt takes
// for itself (QApplication removes those from argv when it is made).
CommandLine ParseCommandLine(const QStringList& arguments);

// What --help prints.
QString CommandLineUsage();

} // namespace Dendrix
