#include "commands/adapter.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAdapterCommand() {
    return cli::newGroup("adapter", "Inspect available API adapters");
}

}  // namespace zelk::commands
