// `zelk context` (alias `ctx`): list, show, select, create, rename and delete the named
// server/account/Team contexts of the configuration file. No credential is ever shown, and
// none is removed with its context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "cli/command.h"
#include "store/config.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newContextCommand();

// The context `context use` selects: the normalised argument, the only context, or in
// interactive mode the one picked from a numbered list on standard error.
Result<std::string> selectCLIContext(Context& ctx, const store::CLIConfigFileData& config,
                                     const std::vector<std::string>& args);

}  // namespace zelk::commands
