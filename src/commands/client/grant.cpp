// Member access grants of Clients.
#include "commands/client/families.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newClientGrantCommand() {
    return cli::newGroup("grant", "Manage Member access to Clients");
}

}  // namespace zelk::commands
