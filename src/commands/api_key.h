// User API Keys: create, list, inspect and revoke them on the Control Plane, and store one
// locally for later commands.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAPIKeyCommand();

}  // namespace zelk::commands
