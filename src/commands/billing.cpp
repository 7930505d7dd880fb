#include "commands/billing.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newBillingCommand() {
    return cli::newGroup("billing", "Inspect and manage hosted Team billing");
}

}  // namespace zelk::commands
