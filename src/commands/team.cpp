/*
 * Builds the `team` command group from its name and summary.
 */
#include "commands/team.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newTeamCommand() {
    return cli::newGroup("team", "List and select ZELK Teams");
}

}  // namespace zelk::commands
