#include "commands/client/client.h"

#include "commands/client/families.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newClientCommand() {
    auto group = cli::newGroup("client", "Manage Clients, bindings, access credentials, and setup output");
    group->longText =
        "Manage Clients used by agents or users, bind them to API Instances, create Client Access Credentials, and "
        "generate adapter-rendered setup output for CLI, SDK, or sandbox use.";
    group->add(newClientCreateCommand());
    group->add(newClientListCommand());
    group->add(newClientShowCommand());
    group->add(newClientUpdateCommand());
    group->add(newClientActionCommand("enable"));
    group->add(newClientActionCommand("disable"));
    group->add(newClientDeleteCommand());
    group->add(newClientBindCommand());
    group->add(newClientUnbindCommand());
    group->add(newClientBindingCommand());
    group->add(newClientGrantCommand());
    group->add(newClientCredentialsCommand());
    group->add(newClientHandoffCommand());
    group->add(newClientSetupCommand());
    return group;
}

}  // namespace zelk::commands
