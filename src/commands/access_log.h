// `zelk access-log`: access logs of proxied requests, their timelines and exports.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAccessLogCommand();

}  // namespace zelk::commands
