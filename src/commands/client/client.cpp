#include "commands/client/client.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newClientCommand() {
    return cli::newGroup("client", "Manage Clients, bindings, access credentials, and setup output");
}

}  // namespace zelk::commands
