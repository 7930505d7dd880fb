/*
 * Assembles the client command group: its builders return finished commands or subgroups, and a
 * callback handed to addChildrenLater adds them to the group in the order written.
 */
#include "commands/client/client.h"

#include "commands/client/families.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newClientCommand() {
    auto group = cli::newGroup("client", "Manage Clients, bindings, access credentials, and setup output");
    group->longText =
        "Manage Clients used by agents or users, bind them to API Instances, create Client Access Credentials, and "
        "generate adapter-rendered setup output for CLI, SDK, or sandbox use.";
    group->addChildrenLater([](cli::Command& parent) {
        parent.add(newClientCreateCommand());
        parent.add(newClientListCommand());
        parent.add(newClientShowCommand());
        parent.add(newClientUpdateCommand());
        // Enable and disable share one builder. The word passed becomes both the command's name
        // and the last path segment of its request, so it must match the server's route.
        parent.add(newClientActionCommand("enable"));
        parent.add(newClientActionCommand("disable"));
        parent.add(newClientDeleteCommand());
        parent.add(newClientBindCommand());
        parent.add(newClientUnbindCommand());
        parent.add(newClientBindingCommand());
        parent.add(newClientGrantCommand());
        parent.add(newClientCredentialsCommand());
        parent.add(newClientHandoffCommand());
        parent.add(newClientSetupCommand());
    });
    return group;
}

}  // namespace zelk::commands
