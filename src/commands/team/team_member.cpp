// The team subgroups `member`, `creation` and `transfer`.
#include <string>
#include <vector>

#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/team/team.h"
#include "controlplane/routines.h"
#include "domain/ids.h"
#include "output/write.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {
namespace {

// Table columns for runMemberList, in display order.
const std::vector<std::string> kMemberColumns = {
    "id", "display_name", "email", "role", "status", "active_client_grant_count", "joined_at"};
// Table columns for the intent list; showing one intent does not use them.
const std::vector<std::string> kCreationIntentColumns = {"id",     "proposed_name", "plan",       "trial_requested",
                                                         "status", "revision",      "expires_at", "created_team_id"};
// A dotted name stands for a nested value. withDottedColumns walks this same list, so a dotted
// column added here is looked up without further code.
const std::vector<std::string> kTransferColumns = {"transfer.id",
                                                   "transfer.status",
                                                   "transfer.target_membership_id",
                                                   "transfer.former_owner_outcome",
                                                   "transfer.expires_at",
                                                   "preview.free_allocation_outcome"};

// Attached to the response of a successful removal by runMemberRemove.
constexpr const char* kMemberRemoveNext =
    "The removed Membership's Client Grants and credentials are revoked; a later invitation creates fresh authority.";

struct TeamOptions {
    std::string team;
};

// Both --role and --revision are marked required, so the zero revision is a placeholder and not a
// meaningful default.
struct RoleOptions {
    std::string team;
    std::string role;
    int64_t revision = 0;
};

// Shared by member removal and intent cancellation. The cancel command has no --team flag and
// reads just the revision.
struct RevisionOptions {
    std::string team;
    int64_t revision = 0;
};

// ---- member ----

Status runMemberList(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    // The value as given (the client checks its form); a blank flag counts as absent.
    auto team = teamOrDefault(ctx, opts.team);
    if (!team) return team.error();
    auto client = teamClient(ctx, *team);
    if (!client) return client.error();
    return controlplane::httpGetPathWithClientColumns(ctx, **client, teamPath(team->id, "/members"), kMemberColumns);
}

// Changes one Membership's role with a PATCH. The Team, the Membership id and the role are checked
// in that order before the request is sent, so a bad value fails without changing anything.
Status runMemberRole(Context& ctx, const RoleOptions& opts, const cli::Args& args) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    if (auto st = domain::validateID(domain::IDKind::TeamMembership, args[0]); !st) return st;
    const std::string role = text::trim(opts.role);
    // The role is trimmed but not lower-cased: " admin " passes and "Admin" fails, unlike when
    // creating an invitation. "owner" is refused too, and the message points to the transfer
    // commands.
    if (role != "admin" && role != "member")
        return Error("role must be admin or member; ownership uses `zelk team transfer`");
    // The revision is the number the user typed. The current one is not fetched here, so the
    // caller has to look it up first.
    Json body = {{"role", role}, {"expected_revision", opts.revision}};
    return output::writeHTTPJSON(
        ctx, teamRequest(ctx, *team, "PATCH", teamPath(team->id, "/members/" + url::pathEscape(args[0])), body));
}

Status runMemberRemove(Context& ctx, const RevisionOptions& opts, const cli::Args& args) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    if (auto st = domain::validateID(domain::IDKind::TeamMembership, args[0]); !st) return st;
    Json body = {{"expected_revision", opts.revision}};
    // This DELETE carries a body, because the expected revision has to travel with it.
    auto response = teamRequest(ctx, *team, "DELETE", teamPath(team->id, "/members/" + url::pathEscape(args[0])), body);
    if (!response) return response.error();
    // Reached after a successful request, so the notice about revoked access never accompanies a
    // failure. The response is moved because it is not needed again.
    return writeWithNextAction(ctx, std::move(response).value(), kMemberRemoveNext);
}

// ---- creation ----

std::string creationPath(const std::string& id) { return "/api/team-creation-intents/" + url::pathEscape(id); }

// Intents are listed by a path that names no Team, so there is no Team selection step.
Status runCreationList(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    return output::writeHTTPJSONWithHumanColumns(
        ctx, controlplane::httpGetPathWithOwnerRaw(ctx, "/api/team-creation-intents", ""), kCreationIntentColumns);
}

// The id's form is checked before it becomes part of the path, so a mistyped or wrong kind of id
// fails without a request.
Status runCreationGet(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    if (auto st = domain::validateID(domain::IDKind::TeamCreationIntent, args[0]); !st) return st;
    return controlplane::httpGetPath(ctx, creationPath(args[0]));
}

Status runCreationCancel(Context& ctx, const RevisionOptions& opts, const cli::Args& args) {
    if (auto st = domain::validateID(domain::IDKind::TeamCreationIntent, args[0]); !st) return st;
    Json body = {{"expected_revision", opts.revision}};
    // This is the teamRequest overload without a SelectedTeam; the empty last argument makes it
    // use the default Team's client. The path itself identifies just the intent.
    return output::writeHTTPJSON(ctx, teamRequest(ctx, "DELETE", creationPath(args[0]), body, ""));
}

// ---- transfer ----

std::string transferPath(const std::string& id) { return "/api/team-ownership-transfers/" + url::pathEscape(id); }

// A dotted column reads the item's literal key first, then the nested path ("transfer.id" is
// item.transfer.id), so the table shows what the service nests.
Json withDottedColumns(Json response) {
    // A response without an `items` array is returned unchanged, and rows that are not objects are
    // skipped.
    auto items = response.find("items");
    if (items == response.end() || !items->is_array()) return response;
    for (auto& item : *items) {
        if (!item.is_object()) continue;
        for (const auto& column : kTransferColumns) {
            // A key already spelled with the dot wins and is not overwritten. Undotted columns
            // would also pass through this code without harm.
            if (item.contains(column)) continue;
            // Each column starts again from the whole row. For "transfer.id" and a row
            // {"transfer": {"id": "x"}}, the pointer moves from the row to the inner object and
            // then to "x", and the row gains "transfer.id": "x" beside its nested original.
            const Json* value = &item;
            for (const auto& part : text::split(column, '.')) {
                // A missing part, or a value that cannot be entered, ends the walk with a null
                // pointer; the row then simply lacks that column.
                if (!value->is_object() || !value->contains(part)) {
                    value = nullptr;
                    break;
                }
                // The lookup is through a const pointer and cannot create a key, so the contains
                // test above has to come first.
                value = &(*value)[part];
            }
            // This tests whether the path was found, not what it held, so a JSON null at the end
            // of the path is copied as well.
            if (value != nullptr) item[column] = *value;
        }
    }
    return response;
}

// Lists a Team's transfers. A blank --team falls back to the default Team, and having neither
// fails with a shorter message than the shared one.
Status runTransferList(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = teamOrDefault(ctx, text::trim(opts.team), "Team context is required");
    if (!team) return team.error();
    auto response = teamRequest(ctx, *team, "GET", teamPath(team->id, "/ownership-transfers"));
    if (!response) return response.error();
    // Quiet and JSON output get the response as received. The dotted keys exist for the table
    // alone and must not leak into output that scripts read.
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) return output::writeJSON(ctx, *response);
    return output::writeJSONWithHumanColumns(ctx, withDottedColumns(std::move(response).value()), kTransferColumns);
}

// A transfer is addressed by its own id, so no Team is chosen; the id's form is checked before it
// enters the path.
Status runTransferGet(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    if (auto st = domain::validateID(domain::IDKind::TeamOwnershipTransfer, args[0]); !st) return st;
    return controlplane::httpGetPath(ctx, transferPath(args[0]));
}

Status runTransferReject(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    if (auto st = domain::validateID(domain::IDKind::TeamOwnershipTransfer, args[0]); !st) return st;
    // Posts an empty JSON object. Unlike cancelling an intent, rejecting sends no expected
    // revision.
    return output::writeHTTPJSON(ctx,
                                 controlplane::httpPostPath(ctx, transferPath(args[0]) + "/reject", Json::object()));
}

}  // namespace

std::unique_ptr<cli::Command> newTeamMemberCommand() {
    auto group = cli::newGroup("member", "Inspect Team Members");

    auto [list, listOpts] = newCommandForTeam("list", "List the selected Team roster", cli::noArgs(), runMemberList);
    list->aliases = {"ls"};
    group->add(std::move(list));

    auto [role, roleOpts] = newCommandForTeam(
        "role <membership-id>", "Change an active Member between Admin and Member", cli::exactArgs(1), runMemberRole);
    // Offers Team member ids as completions for the argument; runMemberRole still checks the id's
    // form itself.
    completeIDArguments(*role, {IDList::TeamMembers});
    // The add call returns the flag it created, which is how it can be marked required on the same
    // line.
    role->flags().addString(&roleOpts.role, "role", 0, "", "New role: admin or member").required = true;
    role->flags().addInt64(&roleOpts.revision, "revision", 0, 0, "Current Membership revision").required = true;
    group->add(std::move(role));

    // Takes the same id argument and required revision as `role`, and adds the short alias `rm`.
    auto [remove, removeOpts] =
        newCommandForTeam("remove <membership-id>", "Remove another Member and revoke their Grants and credentials",
                          cli::exactArgs(1), runMemberRemove);
    completeIDArguments(*remove, {IDList::TeamMembers});
    remove->aliases = {"rm"};
    remove->flags().addInt64(&removeOpts.revision, "revision", 0, 0, "Current Membership revision").required = true;
    group->add(std::move(remove));
    return group;
}

// Builds the `creation` group. Its list and get commands have no options, so their run functions
// go straight to newCommand, while cancel needs an options object for its revision.
std::unique_ptr<cli::Command> newTeamCreationCommand() {
    auto group = cli::newGroup("creation", "Inspect and cancel paid Team creation intents; Checkout stays Web-only");
    auto list = cli::newCommand("list", "List paid Team creation intents", cli::noArgs(), runCreationList);
    list->aliases = {"ls"};
    group->add(std::move(list));
    auto get =
        cli::newCommand("get <intent-id>", "Show a paid Team creation intent", cli::exactArgs(1), runCreationGet);
    completeIDArguments(*get, {IDList::TeamCreationIntents});
    group->add(std::move(get));
    auto cancel =
        cli::newCommand("cancel <intent-id>", "Cancel a pending paid Team creation intent", cli::exactArgs(1));
    completeIDArguments(*cancel, {IDList::TeamCreationIntents});
    // Attaches the run function and returns the options it will receive, so the flag below must
    // write into this same object.
    auto& opts = cli::bindOptions(*cancel, runCreationCancel);
    cancel->flags().addInt64(&opts.revision, "revision", 0, 0, "Required current intent revision").required = true;
    group->add(std::move(cancel));
    return group;
}

// Builds the `transfer` group. Its list command depends on a selected Team, whereas get and reject
// work from the transfer id alone and therefore have no --team flag.
std::unique_ptr<cli::Command> newTeamTransferCommand() {
    auto group = cli::newGroup("transfer", "Inspect Team Ownership Transfers; paid acceptance stays Web-only");
    auto [list, opts] =
        newCommandForTeam("list", "List selected Team Ownership Transfers", cli::noArgs(), runTransferList);
    list->aliases = {"ls"};
    group->add(std::move(list));
    // One argument is enforced here and for reject below, since both run functions read args[0]
    // directly.
    group->add(cli::newCommand("get <transfer-id>", "Show an Ownership Transfer addressed to the authenticated User",
                               cli::exactArgs(1), runTransferGet));
    group->add(cli::newCommand("reject <transfer-id>",
                               "Reject an Ownership Transfer addressed to the authenticated User", cli::exactArgs(1),
                               runTransferReject));
    return group;
}

}  // namespace zelk::commands
