// `zelk audit`: audit events of Control Plane changes, with follow mode and exports.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAuditCommand();

}  // namespace zelk::commands
