// `zelk usage`: reconciled Team usage and measured activity.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newUsageCommand();

}  // namespace zelk::commands
