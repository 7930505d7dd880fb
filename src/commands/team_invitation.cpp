/*
 * Returns the "invitation" command group with its help line and no subcommands attached.
 */
#include "commands/team_invitation.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newTeamInvitationCommand() {
    return cli::newGroup("invitation", "Manage and accept Team invitations");
}

}  // namespace zelk::commands
