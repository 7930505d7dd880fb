// The way in: build the command tree, run one command, turn its error into the exit status.
#pragma once

#include <string>
#include <vector>

#include "context.h"
#include "util/error.h"

namespace zelk::app {

// Runs one command line (the arguments after the program name) in the given context.
Status run(Context& ctx, const std::vector<std::string>& args);

// Prints the error (if any) once on the context's standard error and returns the exit status.
int exitStatus(Context& ctx, const Status& status);

// The real process: streams, environment, clock and terminal facts of this process.
int mainEntry(int argc, char** argv);

}  // namespace zelk::app
