// The root command: the global flags bound to the context and every top-level command.
#pragma once

#include <memory>

#include "cli/command.h"
#include "context.h"

namespace zelk::app {

// Resets ctx.flags to the defaults and binds the seven global flags to them, so a parsed
// command line leaves its global settings in the context.
std::unique_ptr<cli::Command> newRootCommand(Context& ctx);

}  // namespace zelk::app
