// Id handling shared by the command families: the checks of store/ids.h and the --team flag
// of commands that act for an owner Team.
#pragma once

#include <string>

#include "cli/command.h"
#include "store/ids.h"

namespace zelk::commands {

using store::cliIDKind;
using store::idFromFlagOrArg;
using store::requiredID;
using store::teamDefault;
using store::validateCLIID;
using store::validateOptionalCLIID;

// Registers the local --team/-T flag ("Team id; overrides the selected Team for this command").
cli::Flag& addOwnerFlag(cli::Command& cmd, std::string* destination);

}  // namespace zelk::commands
