// Entry point of dendrix-cli, the catalogue and exports without a window.
// The program links neither Qt nor Graphviz: every layout and picture is made
// by the layout worker, so listing starts as quickly as the C++ runtime, the
// property-list reader and SQLite load.
#include "cli/commands.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return Dendrix::Cli::Run(args, {std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}
