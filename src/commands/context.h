// `zelk context` (alias `ctx`): list, show, select, create, rename and delete the named
// server/account/Team contexts of the configuration file. No credential is ever shown, and
// none is removed with its context.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newContextCommand();

}  // namespace zelk::commands
