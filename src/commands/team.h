// `zelk team`: Teams, their members, closure, creation intents and transfers.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newTeamCommand();

}  // namespace zelk::commands
