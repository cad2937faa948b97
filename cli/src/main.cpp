// Entry point of dendrix-cli, the catalogue and exports without a window.
#include "cli/commands.h"

#include <QString>
#include <QtGlobal>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Standard error carries our one-line messages only: the toolkit's notes
// about its own set-up (no runtime folder, no screen) say nothing a user of
// this program can act on. Its critical errors still show, one line each.
void ToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::cerr << "dendrix-cli: " << message.simplified().toStdString() << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(ToolkitMessage);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return Dendrix::Cli::Run(args, {std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}
