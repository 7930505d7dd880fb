// `zelk team invitation`: create, list, revoke and accept Team invitations.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newTeamInvitationCommand();

}  // namespace zelk::commands
