// `zelk billing`: hosted Team billing, trials, subscriptions and spend control.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newBillingCommand();

}  // namespace zelk::commands
