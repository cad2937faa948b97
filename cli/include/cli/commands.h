// The commands of dendrix-cli, on streams given by the caller so that tests
// can run them in the process.
#pragma once

#include "cli/arguments.h"

#include <ostream>
#include <span>
#include <string>

namespace Dendrix::Cli
{

struct Io
{
    std::ostream& out;
    std::ostream& err;
    bool showProgress = false; // standard error is a terminal
};

// Parses `args` (without the program's name), runs the command and returns
// its exit status; errors go to io.err as one line each.
int Run(std::span<const std::string> args, Io io);

int List(const Arguments& arguments, Io io);
int Export(const Arguments& arguments, Io io);
int ExportAll(const Arguments& arguments, Io io);

} // namespace Dendrix::Cli
