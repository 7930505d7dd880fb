// The client handoff: a Client's own token, used against the Data Plane.
#include "commands/client/families.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newClientHandoffCommand() {
    auto group = cli::newGroup("handoff", "Use ZELK with only a Client Access Credential");
    group->longText =
        "Inspect or recover Client configuration through the Data Plane using an opaque ZELK_TOKEN. Handoff commands "
        "never inherit operator Context, Team, server, or login credentials.";
    return group;
}

}  // namespace zelk::commands
