/*
 * Lets a user list and pick Teams, and rename, delete, leave or close one, through HTTP requests
 * and edits to the local configuration. Most run functions start with selectTeam, which gathers
 * the id, the settings and an empty slot for a client; teamClient fills that slot on first use, so
 * later requests of the command share it. Commands that end the tie to a Team send their request
 * first and clear the Team from the current context afterwards, so a refused request changes
 * nothing locally. The constructors at the end bind flags and options to the run functions, and
 * newTeamCommand gathers them under one group.
 */
#include "commands/team/team.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <optional>

#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/team/team_invitation.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "controlplane/transport.h"
#include "domain/ids.h"
#include "json/members.h"
#include "output/write.h"
#include "store/settings.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

// ---- Shared helpers ----

Result<SelectedTeam> selectTeam(const Context& ctx, std::string_view teamFlag) {
    // The settings are loaded once and travel with the id, so the client and a later configuration
    // update work from the same state. The client stays empty until teamClient needs it.
    SelectedTeam team{text::trim(teamFlag), store::loadSettings(ctx), std::nullopt};
    if (team.id.empty()) team.id = teamDefault(team.settings);
    if (team.id.empty()) return Error(kTeamContextRequired);
    // Applies to both sources: a default Team from the settings is checked just like a typed one.
    if (auto st = domain::validateID(domain::IDKind::Team, team.id); !st) return st.error().wrap("team id is invalid");
    return team;
}

// The looser counterpart of selectTeam: it trims the flag only to see whether it is blank, checks
// no id form, and lets the caller word the error for a missing Team.
Result<SelectedTeam> teamOrDefault(const Context& ctx, std::string_view teamFlag, std::string_view missing) {
    SelectedTeam team{std::string(teamFlag), store::loadSettings(ctx), std::nullopt};
    if (text::trim(team.id).empty()) team.id = teamDefault(team.settings);
    if (team.id.empty()) return Error(std::string(missing));
    return team;
}

// Builds the client on the first call and keeps it in `team`, which is why that member can change
// behind a const reference. The returned pointer points into `team`, so it must not outlive it. A
// failed build leaves the slot empty, and the next call tries again.
Result<const controlplane::CLIHTTPClient*> teamClient(const Context& ctx, const SelectedTeam& team) {
    if (!team.client) {
        auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, team.settings, team.id, true);
        if (!client) return client.error();
        team.client.emplace(std::move(client).value());
    }
    return &*team.client;
}

Result<Json> teamRequest(const Context& ctx, const SelectedTeam& team, std::string_view method, std::string_view path,
                         const Json& body) {
    auto client = teamClient(ctx, team);
    if (!client) return client.error();
    std::optional<Json> payload;
    // Json() and a null body both leave the payload unset, which is how a GET, or the DELETE that
    // cancels a closure, goes out without one.
    if (!body.is_null()) payload = body;
    return (*client)->doJSON(method, path, payload);
}

Status printTeamGet(const Context& ctx, const SelectedTeam& team, std::string_view path) {
    auto response = teamRequest(ctx, team, "GET", path);
    if (!response) return response.error();
    return output::writeJSON(ctx, *response);
}

namespace {

// The effective context's Team is cleared (and the configuration rewritten) only when it is
// exactly the selected Team. Returns whether the file was rewritten.
Result<bool> clearCurrentContextTeam(SelectedTeam& team) {
    if (!team.settings.config) return team.settings.config.error();
    // Edits a copy, so the loaded settings keep the old Team whether or not the write succeeds.
    store::CLIConfigFileData config = *team.settings.config;
    auto it = config.contexts.find(team.settings.contextName);
    // Only the exact Team leaves the context: anything else keeps the file untouched.
    if (it == config.contexts.end() || it->second.teamID != team.id) return false;
    // Id and name go together, so that no name is left behind without its Team.
    it->second.teamID.clear();
    it->second.teamName.clear();
    if (auto st = store::writeCLIConfig(team.settings, std::move(config)); !st) return st.error();
    return true;
}

// The error of a remote removal that succeeded while the local configuration update failed:
// "<done>, but the local configuration could not be updated: <cause>".
Error localTeamUpdateFailed(std::string_view done, const Error& cause) {
    return cause.wrap(std::string(done) + ", but the local configuration could not be updated");
}

}  // namespace

Result<Json> teamRequest(const Context& ctx, std::string_view method, std::string_view path, const Json& body,
                         std::string_view owner) {
    // Makes a new client on each call, unlike the overload for a SelectedTeam, which reuses one.
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, owner, true);
    if (!client) return client.error();
    std::optional<Json> payload;
    if (!body.is_null()) payload = body;
    return client->doJSON(method, path, payload);
}

std::string teamPath(std::string_view teamID, std::string_view rest) {
    // Only the id is escaped. `rest` is appended as it stands, so teamPath(id, "/closure") ends in
    // "/closure", and a caller placing an id inside `rest` has to escape it first.
    return "/api/teams/" + url::pathEscape(teamID) + std::string(rest);
}

Status writeWithNextAction(const Context& ctx, Json response, std::string_view nextAction) {
    // Replaces a next_action that the response already carries.
    response["next_action"] = std::string(nextAction);
    return output::writeJSON(ctx, response);
}

namespace {

const std::vector<std::string> kTeamColumns = {"id", "name", "role", "membership_status", "plan"};

constexpr const char* kRenameNext = "No Team id, resource id, credential, or endpoint changed.";
constexpr const char* kDeleteNext =
    "Run `zelk team use` to select another Team. Paid Teams must use `zelk team closure preview`.";
constexpr const char* kSelectAnotherNext = "Run `zelk team use` to select another Team.";
constexpr const char* kClosurePendingNext =
    "Run `zelk team closure status` to track completion or `zelk team closure cancel` to reverse it before the "
    "boundary.";
constexpr const char* kClosureCancelNext = "Run `zelk team status` to verify the Team and subscription remain active.";
constexpr const char* kConfirmationRequired = "explicit confirmation is required";

// For commands whose only flag is --team. The member must be called `team`, because
// newCommandForTeam binds the flag to that name.
struct TeamOptions {
    std::string team;
};

// The revision is sent as expected_revision. Its flag is required, so the 0 is just an initial
// value.
struct RenameOptions {
    std::string team;
    int64_t revision = 0;
};

struct DeleteOptions {
    std::string team;
    int64_t revision = 0;
    bool confirm = false;
};

// The preview reference and the Team name are passed on trimmed; neither is compared with anything
// locally, so a mismatch is for the service to refuse.
struct LeaveConfirmOptions {
    std::string team;
    int64_t revision = 0;
    std::string preview;
    std::string confirmName;
};

// Carries no revision, unlike the leave options: the preview reference is what ties the request to
// a reviewed state. `confirm` must also be true, which runClosureSchedule checks itself.
struct ClosureScheduleOptions {
    std::string team;
    std::string preview;
    std::string confirmName;
    bool confirm = false;
};

// ---- list, use, status, entitlements, allocation ----

Status runList(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    return output::writeHTTPJSONWithHumanColumns(ctx, controlplane::httpGetPathWithOwnerRaw(ctx, "/api/teams", ""),
                                                 kTeamColumns);
}

struct TeamChoice {
    std::string id;
    std::string name;
};

// Teams whose membership is active (or unstated), ordered by name.
std::vector<TeamChoice> activeTeams(const Json& response) {
    std::vector<TeamChoice> teams;
    auto items = response.find("items");
    // A missing or malformed list looks the same as an empty one, and runUse then reports that no
    // active Membership is available.
    if (items == response.end() || !items->is_array()) return teams;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        const std::string status = trimmedStringMember(item, "membership_status");
        if (!status.empty() && status != "active") continue;
        teams.push_back({trimmedStringMember(item, "id"), trimmedStringMember(item, "name")});
    }
    // The comparison goes by bytes, so "Zeta" sorts before "alpha". Teams of the same name keep
    // the order of the response, which keeps their menu numbers predictable.
    std::stable_sort(teams.begin(), teams.end(),
                     [](const TeamChoice& a, const TeamChoice& b) { return a.name < b.name; });
    return teams;
}

// Reads a whole decimal number or nothing. std::from_chars takes no plus sign, so one is removed
// first: "+2" gives 2. "2x" fails because text is left over, an empty text fails, and a number too
// large for long long fails through the error code. Zero and negative numbers are returned,
// leaving the range to the caller.
std::optional<long long> parseSelection(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    long long n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

Result<std::string> promptTeamChoice(Context& ctx, const std::vector<TeamChoice>& teams) {
    // Comes before the prompt and the read, so a script gets an error naming the commands to run
    // instead of waiting for an answer.
    if (!ctx.stdinIsTerminal)
        return Error(
            "Team id is required in non-interactive mode; run `zelk team list`, then `zelk team use <team-id>`");
    std::string prompt;
    for (size_t i = 0; i < teams.size(); ++i)
        // Names and ids come from the service: shown without control characters.
        prompt += std::to_string(i + 1) + ". " + controlplane::printableLine(teams[i].name) + " (" +
                  controlplane::printableLine(teams[i].id) + ")\n";
    prompt += "Select Team: ";
    if (ctx.err) {
        if (auto st = output::writeText(*ctx.err, prompt, "standard error"); !st) return st.error();
        // The prompt ends without a line break, so it is flushed to be visible before the read
        // blocks.
        ctx.err->flush();
    }
    std::string answer;
    // Reads one word, skipping blank lines and spaces before it. For "2 x" the answer is "2" and
    // the rest stays in the stream.
    if (ctx.in == nullptr || !(*ctx.in >> answer)) return Error("invalid Team selection");
    auto choice = parseSelection(answer);
    // The bounds are checked before the cast and the subtraction. With three Teams, "1" picks
    // index 0 and "3" index 2, while "0" and "4" are refused.
    if (!choice || *choice < 1 || *choice > static_cast<long long>(teams.size()))
        return Error("invalid Team selection");
    return teams[static_cast<size_t>(*choice - 1)].id;
}

Status runUse(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    // A blank argument counts as none, and leads to the list of Teams.
    std::string id = args.size() == 1 ? text::trim(args[0]) : std::string();
    if (id.empty()) {
        // This client is made without a Team, since the Team is what is still to be found.
        auto client = controlplane::newCLIHTTPClient(ctx);
        if (!client) return client.error();
        auto response = client->get("/api/teams");
        if (!response) return response.error();
        auto teams = activeTeams(*response);
        if (teams.empty()) return Error("no active Team Membership is available for the current account");
        // A single active Team is taken without a prompt, so this case also works without a
        // terminal.
        if (teams.size() == 1) {
            id = teams[0].id;
        } else {
            auto chosen = promptTeamChoice(ctx, teams);
            if (!chosen) return chosen.error();
            id = *chosen;
        }
    }
    // Covers typed, prompted and automatically chosen ids alike, since those from the list have
    // not been checked so far.
    if (auto st = domain::validateID(domain::IDKind::Team, id); !st) return st.error().wrap("team id is invalid");

    // Reading the Team with it as the client's Team proves access before anything is stored.
    auto client = controlplane::newCLIHTTPClientForTeam(ctx, id);
    if (!client) return client.error();
    auto team = client->get(teamPath(id));
    if (!team) return team.error();

    // Uses the settings held by the client that just read the Team, so the file written belongs to
    // the same context as that request.
    store::Settings& settings = client->settings;
    if (!settings.config) return settings.config.error();
    store::CLIConfigFileData config = *settings.config;
    const std::string name = settings.contextName;
    auto it = config.contexts.find(name);
    // The Team is stored in an existing context; none is created here.
    if (it == config.contexts.end()) return Error("context " + text::quote(name) + " does not exist");
    it->second.teamID = id;
    if (auto n = team->find("name"); n != team->end() && n->is_string())
        it->second.teamName = trimmedStringMember(*team, "name");
    // Written before the output, so the printed result describes a selection that is already
    // saved.
    if (auto st = store::writeCLIConfig(settings, std::move(config)); !st) return st;

    return output::writeJSON(ctx, {{"context", name},
                                   {"server", client->baseURL},
                                   {"team_id", id},
                                   {"name", memberOrNull(*team, "name")},
                                   {"role", memberOrNull(*team, "role")},
                                   {"config_file", settings.configPath}});
}

// Collects several reads into one document over a single client. They run in order and the first
// failure ends the command, so no partial document is printed.
Status runStatus(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    auto client = teamClient(ctx, *team);
    if (!client) return client.error();
    auto details = (*client)->get(teamPath(team->id));
    if (!details) return details.error();
    auto entitlements = (*client)->get(teamPath(team->id, "/entitlements"));
    if (!entitlements) return entitlements.error();
    auto allocation = (*client)->get("/api/free-team-allocation");
    if (!allocation) return allocation.error();

    Json document = {{"team", *details}, {"entitlements", *entitlements}, {"free_team_allocation", *allocation}};
    // Members and Teams that need a subscription cannot read the Team's Gateway usage.
    if (!stringMemberIs(*details, "role", "member") &&
        !stringMemberIs(*entitlements, "access_state", "subscription_required")) {
        auto usage = (*client)->get("/api/usage/gateway-requests");
        if (!usage) return usage.error();
        document["gateway_requests"] = *usage;
    }
    return output::writeJSON(ctx, document);
}

Status runEntitlements(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    // The --team value as given when not blank; the client checks its form.
    auto team = teamOrDefault(ctx, opts.team);
    if (!team) return team.error();
    return printTeamGet(ctx, *team, teamPath(team->id, "/entitlements"));
}

Status runAllocation(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    // Needs no Team, because the allocation belongs to the signed-in User.
    return controlplane::httpGetPath(ctx, "/api/free-team-allocation");
}

// ---- rename, delete ----

Status runRename(Context& ctx, const RenameOptions& opts, const cli::Args& args) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    // args[0] exists because newRenameCommand registers the command with exactArgs(1).
    Json body = {{"name", text::trim(args[0])}, {"expected_revision", opts.revision}};
    auto response = teamRequest(ctx, *team, "PATCH", teamPath(team->id), body);
    if (!response) return response.error();
    return writeWithNextAction(ctx, std::move(response).value(), kRenameNext);
}

Status runDelete(Context& ctx, const DeleteOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    // Checked before the request goes out, so nothing has been deleted when this error appears.
    if (!opts.confirm) return Error(kConfirmationRequired);
    Json body = {{"expected_revision", opts.revision}, {"confirmed", true}};
    auto response = teamRequest(ctx, *team, "DELETE", teamPath(team->id), body);
    if (!response) return response.error();
    // Runs only after the service accepted the deletion, hence an error that says the Team is
    // already gone. The test is on the Result, not on the bool inside it: a false, meaning the
    // context held another Team, goes on to the normal output.
    if (auto cleared = clearCurrentContextTeam(*team); !cleared)
        return localTeamUpdateFailed("Team " + team->id + " was deleted", cleared.error());
    return writeWithNextAction(ctx, std::move(response).value(), kDeleteNext);
}

// ---- leave ----

Status runLeavePreview(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    // Changes nothing; its response is where the user finds the revision and reference that
    // runLeaveConfirm sends.
    return printTeamGet(ctx, *team, teamPath(team->id, "/membership/leave-preview"));
}

Status runLeaveConfirm(Context& ctx, const LeaveConfirmOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    Json body = {{"expected_revision", opts.revision},
                 {"preview_reference", text::trim(opts.preview)},
                 {"confirmed_team_name", text::trim(opts.confirmName)}};
    // Addresses the user's own Membership under the Team, so the path names no member.
    auto response = teamRequest(ctx, *team, "DELETE", teamPath(team->id, "/membership"), body);
    if (!response) return response.error();

    // The Membership is gone either way: an unreadable configuration only skips the local step.
    bool cleared = false;
    // clearCurrentContextTeam would report an unreadable configuration as an error, so it is
    // called only when the configuration was loaded. A failure inside therefore comes from writing
    // the file.
    if (team->settings.config) {
        auto done = clearCurrentContextTeam(*team);
        if (!done) return localTeamUpdateFailed("you left Team " + team->id, done.error());
        cleared = *done;
    }
    Json result = std::move(response).value();
    // The context name is left empty when the configuration could not be read. Together with
    // context_team_cleared it tells a caller whether a local selection changed.
    result["context"] = team->settings.config ? team->settings.contextName : std::string();
    result["context_team_cleared"] = cleared;
    return writeWithNextAction(ctx, std::move(result), kSelectAnotherNext);
}

// ---- closure ----

Status runClosurePreview(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    return printTeamGet(ctx, *team, teamPath(team->id, "/closure-preview"));
}

Status runClosureStatus(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    return printTeamGet(ctx, *team, teamPath(team->id, "/closure"));
}

Status runClosureSchedule(Context& ctx, const ClosureScheduleOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    // As in runDelete, a missing confirmation stops the command before a request is sent.
    if (!opts.confirm) return Error(kConfirmationRequired);
    Json body = {{"preview_reference", text::trim(opts.preview)},
                 {"confirmed_team_name", text::trim(opts.confirmName)},
                 {"confirmed", true}};
    auto response = teamRequest(ctx, *team, "POST", teamPath(team->id, "/closure"), body);
    if (!response) return response.error();
    // Only "completed" means the Team is closed now. Another state, or a response without one,
    // counts as pending: the Team stays selected in the context, and the hint names the commands
    // that track or cancel the closure.
    if (trimmedStringMember(*response, "presentation_state") != "completed")
        return writeWithNextAction(ctx, std::move(response).value(), kClosurePendingNext);
    // Reached only for a closure that took effect at once, so the Team can leave the context. As
    // in runDelete, a context holding another Team is no error.
    if (auto cleared = clearCurrentContextTeam(*team); !cleared)
        return localTeamUpdateFailed("Team " + team->id + " was closed", cleared.error());
    return writeWithNextAction(ctx, std::move(response).value(), kSelectAnotherNext);
}

Status runClosureCancel(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = selectTeam(ctx, opts.team);
    if (!team) return team.error();
    // Works on the same path that runClosureSchedule posts to and runClosureStatus reads; the
    // method alone makes it a cancellation.
    auto response = teamRequest(ctx, *team, "DELETE", teamPath(team->id, "/closure"), Json());
    if (!response) return response.error();
    return writeWithNextAction(ctx, std::move(response).value(), kClosureCancelNext);
}

// ---- constructors ----

std::unique_ptr<cli::Command> withAliases(std::unique_ptr<cli::Command> cmd, std::vector<std::string> aliases) {
    cmd->aliases = std::move(aliases);
    return cmd;
}

std::unique_ptr<cli::Command> newRenameCommand() {
    // `opts` refers to the record that belongs to the command. Flags can keep pointers into it
    // after `cmd` is moved, because moving the unique_ptr leaves the command where it is.
    auto [cmd, opts] = newCommandForTeam(
        "rename <name>", "Rename the selected Team without changing its id or endpoints", cli::exactArgs(1), runRename);
    cmd->flags().addInt64(&opts.revision, "revision", 0, 0, "Current Team revision").required = true;
    // The move must be spelled out: `cmd` is a structured binding, which a return statement does
    // not move by itself, and a unique_ptr cannot be copied.
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newDeleteCommand() {
    auto [cmd, opts] =
        newCommandForTeam("delete", "Immediately delete only a Free or coverage-ended Team", cli::noArgs(), runDelete);
    cmd->aliases = {"rm"};
    cmd->flags().addInt64(&opts.revision, "revision", 0, 0, "Current Team revision").required = true;
    // The flag feeds the check in runDelete, which needs the value to be true and not merely
    // present.
    cmd->flags().addBool(&opts.confirm, "confirm", 0, false, "Confirm immediate Team deletion").required = true;
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newLeaveCommand() {
    auto group = cli::newGroup("leave", "Review and leave your own Team Membership");
    // Only the command is taken from the returned pair. The options reference can be dropped,
    // since no flag besides --team has to be bound.
    group->add(newCommandForTeam("preview", "Review the Grants and credentials revoked when you leave", cli::noArgs(),
                                 runLeavePreview)
                   .command);
    auto [confirm, opts] =
        newCommandForTeam("confirm", "Leave your own Admin or Member Membership", cli::noArgs(), runLeaveConfirm);
    confirm->aliases = {"apply"};
    auto& flags = confirm->flags();
    flags.addInt64(&opts.revision, "revision", 0, 0, "Current Membership revision from the leave preview").required =
        true;
    flags.addString(&opts.preview, "preview", 0, "", "Current server-issued leave preview reference").required = true;
    flags.addString(&opts.confirmName, "confirm-name", 0, "", "Exact Team name confirming departure").required = true;
    // Comes after the flags are set up, because `confirm` is empty once it has been moved into the
    // group.
    group->add(std::move(confirm));
    return group;
}

std::unique_ptr<cli::Command> newClosureCommand() {
    auto group = cli::newGroup("closure", "Review, schedule, and cancel Team Closure", {"close"});
    // Supplies the reference that `schedule` demands through --preview, so a user runs this one
    // first.
    group->add(newCommandForTeam("preview", "Review billing, access revocation, and retained evidence before closure",
                                 cli::noArgs(), runClosurePreview)
                   .command);
    group->add(newCommandForTeam("status", "Show the durable Team Closure operation", cli::noArgs(), runClosureStatus)
                   .command);
    auto [schedule, opts] =
        newCommandForTeam("schedule", "Schedule period-end closure or immediately close an eligible Team",
                          cli::noArgs(), runClosureSchedule);
    schedule->aliases = {"apply"};
    auto& flags = schedule->flags();
    // These three flags fill exactly the fields that runClosureSchedule sends or checks; --team is
    // already bound by newCommandForTeam.
    flags.addString(&opts.preview, "preview", 0, "", "Current server-issued Team Closure preview reference").required =
        true;
    flags.addString(&opts.confirmName, "confirm-name", 0, "", "Exact Team name confirming closure").required = true;
    flags.addBool(&opts.confirm, "confirm", 0, false, "Confirm the destructive Team Closure operation").required = true;
    group->add(std::move(schedule));
    // Needs no flag of its own, so withAliases can add the second name without a local variable.
    group->add(withAliases(
        newCommandForTeam("cancel", "Cancel a still-reversible scheduled Team Closure", cli::noArgs(), runClosureCancel)
            .command,
        {"undo"}));
    return group;
}

}  // namespace

std::unique_ptr<cli::Command> newTeamCommand() {
    auto group = cli::newGroup("team", "List and select ZELK Teams");
    // The callback captures nothing and works on the parent it is given, so it does not depend on
    // this function still running.
    group->addChildrenLater([](cli::Command& parent) {
        parent.add(withAliases(
            cli::newCommand("list", "List Teams available to the authenticated User", cli::noArgs(), runList), {"ls"}));
        // Takes the Team as an argument instead of a --team flag, because it changes the stored
        // selection rather than overriding it for one command.
        auto use = cli::newCommand("use [team-id]", "Select the default Team for the active context",
                                   cli::maximumNArgs(1), runUse);
        // The single entry covers argument 0, the only one this command accepts.
        completeIDArguments(*use, {IDList::Teams});
        parent.add(std::move(use));
        parent.add(newCommandForTeam("status",
                                     "Show selected Team context, entitlements, and authoritative usage state",
                                     cli::noArgs(), runStatus)
                       .command);
        parent.add(newCommandForTeam("entitlements", "Show the selected Team's effective non-monetary entitlements",
                                     cli::noArgs(), runEntitlements)
                       .command);
        parent.add(cli::newCommand("allocation", "Show the authenticated User's safe Free Team allocation state",
                                   cli::noArgs(), runAllocation));
        parent.add(newRenameCommand());
        parent.add(newDeleteCommand());
        parent.add(newTeamMemberCommand());
        parent.add(newLeaveCommand());
        parent.add(newClosureCommand());
        parent.add(newTeamInvitationCommand());
        parent.add(newTeamCreationCommand());
        parent.add(newTeamTransferCommand());
    });
    return group;
}

}  // namespace zelk::commands
