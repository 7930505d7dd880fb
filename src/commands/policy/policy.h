// `zelk policy`: reusable Policies, from local projects and sources through Working Drafts,
// tests and publication to their bindings.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newPolicyCommand();

}  // namespace zelk::commands
