/*
 * Registers the shared Team flag, -T for short, with an empty default.
 */
#include "commands/ids.h"

namespace zelk::commands {

cli::Flag& addOwnerFlag(cli::Command& cmd, std::string* destination) {
    return cmd.flags().addString(destination, "team", 'T', "", "Team id; overrides the selected Team for this command");
}

}  // namespace zelk::commands
