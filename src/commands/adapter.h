// `zelk adapter`: the service's adapter descriptors, their actions and Policy runtime.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAdapterCommand();

}  // namespace zelk::commands
