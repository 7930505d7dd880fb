#include "commands/usage.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newUsageCommand() {
    return cli::newGroup("usage", "Inspect reconciled Team usage or measured activity");
}

}  // namespace zelk::commands
