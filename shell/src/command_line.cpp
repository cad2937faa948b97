// Parsing the window program's few options. Help is looked for on the whole
// line first, so that "dendrix --bogus --help" still helps.
#include "shell/command_line.h"

#include <QFile>

namespace Dendrix
{

namespace
{

bool IsHelp(const QString& word)
{
    return word == QStringLiteral("--help") || word == QStringLiteral("-h");
}

bool IsVersion(const QString& word)
{
    return word == QStringLiteral("--version");
}

} // namespace

// Walks the words once, in order, and never stops at a bad word, so help, version and files that
// come after an error are still recorded.
CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    const QString rootOption = QStringLiteral("--root");
    // Keeps only the first failure: with "--x --y" the error names "--x", and later faults never
    // replace it.
    auto fail = [&line](const QString& message) {
        if (line.error.isEmpty())
            line.error = message + QStringLiteral(" (see dendrix --help)");
    };
    bool optionsEnded = false;
    // The index is advanced inside the loop as well, where "--root" takes the following word as
    // its value.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        // Every word after "--" is a file, even one that starts with "-".
        if (optionsEnded || (!word.startsWith(u'-') && !word.isEmpty())) {
            // After "--" even an empty word lands here as a file; before it, an empty word falls
            // through to the empty-argument error, and a lone "-" becomes an unknown option.
            line.files.emplace_back(QFile::encodeName(word).toStdString());
            continue;
        }
        if (word == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (IsHelp(word)) {
            line.help = true;
            continue;
        }
        if (IsVersion(word)) {
            line.version = true;
            continue;
        }
        std::optional<QString> value;
        if (word == rootOption) {
            // The next word is taken whatever it is, so "--root --help" reads a folder named
            // "--help". At the end of the line the value is empty and is reported as a missing
            // folder.
            if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                value = QString();
        } else if (word.startsWith(rootOption + u'=')) {
            // Skips the seven characters of "--root=", so "--root=" alone leaves an empty value.
            value = word.mid(rootOption.size() + 1);
        } else {
            fail(word.isEmpty() ? QStringLiteral("an empty argument is no file")
                                : QStringLiteral("unknown option \"%1\"").arg(word));
            continue;
        }
        // Both forms meet here. Emptiness is checked first, so a second, empty "--root" reports
        // the missing folder rather than the repeat.
        if (value->isEmpty())
            fail(QStringLiteral("option --root needs a folder"));
        else if (line.root)
            fail(QStringLiteral("option --root given twice"));
        else
            line.root = std::filesystem::path(QFile::encodeName(*value).toStdString());
    }
    return line;
}

QString CommandLineUsage()
{
    // The raw string keeps its line breaks and indentation as written. It starts directly with
    // "Usage:" and ends with a newline.
    return QStringLiteral(
        R"(Usage: dendrix [--root DIR] [FILE...]
       dendrix --help | --version

Opens the window on the phone backups in a backup folder, which holds one
folder per device backup (as "idevicebackup2 backup DIR" makes them) or is
itself one device's backup folder. Dendrix only reads there.

Each FILE is a Graphviz DOT file (.gv, .dot) opened on its own, under "Files"
in the tree, as File > Open File... (Ctrl+Shift+O) opens it; a folder given
as FILE opens the DOT files directly in it (at most 100, by name). Opened
files are watched, shown again when saved, and opened again at the next
start until closed with File > Close File (Ctrl+W). Give "--" before files
whose names start with "-".

  --root DIR   read DIR, for this run only
  -h, --help   print this and end
  --version    print the program's name and version and end

Without --root, the window reads the folder last chosen with File > Open
Backup Folder... (Ctrl+O), else "$XDG_DATA_HOME/Apple Computer/MobileSync/
Backup" ("~/.local/share" when XDG_DATA_HOME is unset or not absolute), which it
makes when it is missing. Qt's own options (-platform, -style, ...) are taken
too. A bad command line ends with exit status 2.
)");
}

} // namespace Dendrix
