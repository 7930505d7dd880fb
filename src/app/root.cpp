/*
 * Builds the whole command tree in memory without running any of it. The global flags are declared
 * once, as persistent flags of the root, so lookupFlag finds them from each command below. They
 * write straight into the flags record of the context, and that record is how a command learns the
 * chosen server, context, Team or output format. Order matters: the record is reset first, the
 * flags are bound to it next, and suggestions are configured after the top-level commands are in
 * place.
 */
#include "app/root.h"

#include "cli/suggestions.h"
#include "commands/access_log.h"
#include "commands/adapter.h"
#include "commands/api_instance.h"
#include "commands/api_key.h"
#include "commands/audit.h"
#include "commands/auth.h"
#include "commands/billing.h"
#include "commands/client/client.h"
#include "commands/context.h"
#include "commands/doctor.h"
#include "commands/policy/policy.h"
#include "commands/team/team.h"
#include "commands/usage.h"

namespace zelk::app {

namespace {

constexpr const char* kRootLong =
    "zelk manages API Instances, Clients, Policies, Temporary Credentials and redacted evidence\n"
    "through the ZELK Control Plane, so that agents can call upstream APIs without holding their credentials.\n"
    "\n"
    "The example shows the shortest General API path. Each create response supplies the id that\n"
    "the next command needs. Creating credentials returns the generated endpoint and the\n"
    "authentication placement; keep that output private. Use the request id of the response\n"
    "with access-log request to inspect what happened.";

// The parentheses run umask in a subshell, so the file with the credentials is readable by its
// owner only and the user's own shell keeps its umask. The cleanup goes in reverse order of
// creation: credentials, Client, API Instance.
constexpr const char* kRootExample =
    "  zelk api create general --name demo-api --base-url https://api.example.com --auth none --allowed-method GET\n"
    "  zelk client create --name demo-agent\n"
    "  zelk client bind <client_id> --api-instance <api_instance_id> --alias demo\n"
    "  (umask 077 && zelk client credentials create <client_id> --binding demo --ttl 2h --output json > "
    "zelk-setup.json)\n"
    "  curl <endpoint from zelk-setup.json> with the authentication placement it names\n"
    "  zelk access-log request <request-id>\n"
    "  zelk client credentials revoke <credential_group_id>\n"
    "  zelk client delete <client_id>\n"
    "  zelk api delete <api_instance_id>\n"
    "\n"
    "The --allowed-method value is a setup hint. Attach a Policy to enforce methods.";

// Each flag keeps a raw pointer to a member of `g`, so `g` must stay in place for as long as the
// command tree is used. completeWords also relies on these flags being persistent flags of the
// root: that is how it recognises a global value.
void addGlobalFlags(cli::Command& root, GlobalFlags& g) {
    auto& f = root.persistentFlags();
    f.addString(&g.server, "server", 0, "", "Control Plane base URL");
    f.addString(&g.config, "config", 0, "", "CLI config file path");
    f.addString(&g.context, "context", 'C', "", "CLI context name");
    f.addString(&g.team, "team", 'T', "", "Team id for this command");
    // With this list, completion offers the two words after -o and turns file names off, as
    // completeFlagValues does for a flag with known values.
    f.addString(&g.output, "output", 'o', "human", "output format: human or json").valueCompletions = {"human", "json"};
    f.addBool(&g.quiet, "quiet", 0, false, "suppress non-error output");
    f.addBool(&g.debug, "debug", 0, false, "enable debug diagnostics");
}

}  // namespace

std::unique_ptr<cli::Command> newRootCommand(Context& ctx) {
    // Assigned in place, before addGlobalFlags takes the addresses of its members. The context
    // must therefore outlive the returned tree.
    ctx.flags = GlobalFlags{};
    auto root = std::make_unique<cli::Command>();
    root->use = "zelk";
    root->shortText = "Zero-trust API access for agents";
    root->longText = kRootLong;
    root->example = kRootExample;
    cli::commandGroup(*root);
    addGlobalFlags(*root, ctx.flags);

    // Top-level commands in this order; help lists them sorted by name. Each group builds its
    // subcommands only when a command line reaches them: every TAB press starts a new process.
    root->add(commands::newDoctorCommand());
    root->add(commands::newLoginCommand());
    root->add(commands::newLogoutCommand());
    root->add(commands::newWhoamiCommand());
    root->add(commands::newAPIKeyCommand());
    root->add(commands::newContextCommand());
    root->add(commands::newTeamCommand());
    root->add(commands::newAdapterCommand());
    root->add(commands::newAPIInstanceCommand());
    root->add(commands::newPolicyCommand());
    root->add(commands::newClientCommand());
    root->add(commands::newAuditCommand());
    root->add(commands::newAccessLogCommand());
    root->add(commands::newUsageCommand());
    root->add(commands::newBillingCommand());

    cli::configureCommandSuggestions(*root);
    return root;
}

}  // namespace zelk::app
