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

CommandLine ParseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    const QString rootOption = QStringLiteral("--root");
    auto fail = [&line](const QString& message) {
        if (line.error.isEmpty())
            line.error = message + QStringLiteral(" (see dendrix --help)");
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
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
            if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                value = QString();
        } else if (word.startsWith(rootOption + u'=')) {
            value = word.mid(rootOption.size() + 1);
        } else if (word.startsWith(u'-')) {
            fail(QStringLiteral("unknown option \"%1\"").arg(word));
            continue;
        } else {
            fail(QStringLiteral("unexpected argument \"%1\"; a backup folder is given with "
                                "--root")
                     .arg(word));
            continue;
        }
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
    return QStringLiteral(
        R"(Usage: dendrix [--root DIR]
       dendrix --help | --version

Opens the window on the phone backups in a backup folder, which holds one
folder per device backup (as "idevicebackup2 backup DIR" makes them) or is
itself one device's backup folder. Dendrix only reads there.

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
