// `zelk api`: API Instances, one upstream API each with its configuration and credential.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAPIInstanceCommand();

}  // namespace zelk::commands
