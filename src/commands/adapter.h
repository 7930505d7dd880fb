// `zelk adapter`: the service's adapter descriptors, their actions and Policy runtime.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "context.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAdapterCommand();

// The whole `adapter explain` command for one adapter id.
Status explainAdapter(Context& ctx, const std::string& adapterID);

}  // namespace zelk::commands
