#include "commands/audit.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAuditCommand() {
    return cli::newGroup("audit", "Inspect Control Plane audit events");
}

}  // namespace zelk::commands
