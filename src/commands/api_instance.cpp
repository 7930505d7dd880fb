#include "commands/api_instance.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAPIInstanceCommand() {
    return cli::newGroup("api", "Manage upstream API Instances");
}

}  // namespace zelk::commands
