// `zelk client`: Clients, their bindings, credentials and setup output, access grants and the
// handoff of a Client's own setup through the Data Plane.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newClientCommand();

}  // namespace zelk::commands
