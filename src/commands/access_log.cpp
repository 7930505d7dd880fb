#include "commands/access_log.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newAccessLogCommand() {
    return cli::newGroup("access-log", "Inspect request access logs", {"alog"});
}

}  // namespace zelk::commands
