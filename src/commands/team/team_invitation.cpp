/*
 * Builds the `invitation` command group and carries out its four subcommands. Listing, creating
 * and revoking first resolve a Team through invitationTeam and then send a request under that
 * Team's invitations path; accepting needs no Team and posts a one-time token to a fixed path.
 * Each run function returns at its first failed step, so a request goes out only after the Team or
 * token has been obtained and the local checks have passed. The SelectedTeam from the first step
 * is handed on, because it holds the settings and the client that later steps use.
 */
#include "commands/team/team_invitation.h"

#include <istream>
#include <iterator>

#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"
#include "commands/shared/prompt.h"
#include "commands/team/team.h"
#include "controlplane/routines.h"
#include "output/write.h"
#include "store/settings.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

// Table columns for runList, in display order; create and revoke print their responses without a
// column list.
const std::vector<std::string> kInvitationColumns = {"id",     "email",      "role",
                                                     "status", "expires_at", "client_instance_ids"};

struct TeamOptions {
    std::string team;
};

// Flag values as typed. runCreate trims and lower-cases the role, and clientInstanceIDs drops
// empty client ids, so other readers of these fields must expect raw text.
struct CreateOptions {
    std::string team;
    std::string email;
    std::string role;
    std::vector<std::string> clients;
};

// There is no Team field here because accepting names no Team: the request carries just the token.
struct AcceptOptions {
    bool tokenStdin = false;
};

// The trimmed --team value or the default Team; the client checks its form.
Result<SelectedTeam> invitationTeam(const Context& ctx, const std::string& teamFlag) {
    // Trimming first means a --team of spaces reaches teamOrDefault as an empty string and selects
    // the default Team.
    return teamOrDefault(ctx, text::trim(teamFlag));
}

// teamPath escapes the id, so callers pass it raw; escaping it beforehand would encode it twice.
std::string invitationsPath(const std::string& team) { return teamPath(team, "/invitations"); }

// The --client ids (already split at commas) as typed, empty ones dropped. No --client at all
// sends null.
Json clientInstanceIDs(const std::vector<std::string>& values) {
    // Null and an empty array stay distinct in the request: no flag gives null, while a flag
    // holding nothing but empty pieces gives []. For example, "a", "", "b" becomes ["a", "b"].
    // Duplicates are kept and pieces are not trimmed.
    if (values.empty()) return nullptr;
    Json ids = Json::array();
    for (const auto& value : values)
        if (!value.empty()) ids.push_back(value);
    return ids;
}

// Tells the inviter how to pass the invitation on. The text goes to standard error, so redirecting
// standard output does not capture it, and it is skipped for quiet or JSON output.
Status writeInvitationNext(const Context& ctx, const store::Settings& settings, const std::string& email) {
    if (ctx.flags.quiet || output::cliOutputJSON(ctx)) return {};
    // The base URL's trailing slash is cut first, so the joined address does not contain "//join".
    std::string join = text::trimRight(store::controlPlaneBaseURL(settings), "/") + "/join";
    // With an empty base URL the join leaves exactly "/join", which nobody could open, so words
    // describing the page take its place.
    if (join == "/join") join = "the ZELK Web Console at /join";
    return output::writeText(*ctx.err,
                             "Next:\n  Invitation prepared for " + email + "; ZELK did not send it.\n  Web: open " +
                                 join + ", sign in with " + email +
                                 ", then enter the one-time token.\n  CLI: sign in with the same email, then run zelk "
                                 "team invitation accept (hidden prompt).\n  Send the token separately through your "
                                 "chosen secure channel; never add it to a URL.\n",
                             "standard error");
}

// The one-time token: standard input when asked for, else the environment, else a hidden
// prompt on a terminal. It is never taken from the command line.
Result<std::string> readTeamInvitationToken(Context& ctx, bool fromStdin) {
    // Choosing standard input is final: if it holds nothing but whitespace the command fails here
    // and does not fall back to the environment or the prompt. A null input stream ends in the
    // same "empty" error.
    if (fromStdin) {
        std::string input;
        if (ctx.in != nullptr) {
            // Reads to the end of input, not just one line. The newline that piping usually adds
            // is removed by the trim below, but line breaks inside the text stay.
            input.assign(std::istreambuf_iterator<char>(*ctx.in), std::istreambuf_iterator<char>());
            // The iterators stop in the same way at end of input and on a read failure, so bad()
            // is what keeps a partly read token from being used.
            if (ctx.in->bad()) return Error("read standard input: input/output error");
        }
        std::string token = text::trim(input);
        if (token.empty()) return Error("invitation token from stdin is empty");
        return token;
    }
    // A variable that is unset or blank falls through to the prompt.
    if (std::string token = text::trim(ctx.env("ZELK_INVITATION_TOKEN")); !token.empty()) return token;
    // Prompting is limited to a terminal, so a script without a token gets the error below and
    // does not wait for typing.
    if (ctx.stdinIsTerminal) {
        auto line = readHiddenLine(ctx, "Invitation token: ");
        if (!line) return line.error();
        std::string token = text::trim(*line);
        if (token.empty()) return Error("invitation token is empty");
        return token;
    }
    return Error("ZELK_INVITATION_TOKEN is required, or use --token-stdin");
}

Status runList(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    auto team = invitationTeam(ctx, opts.team);
    if (!team) return team.error();
    auto client = teamClient(ctx, *team);
    if (!client) return client.error();
    // The first dereference opens the Result and the second follows the pointer to the client kept
    // in `team`, so `team` has to outlive this call.
    return controlplane::httpGetPathWithClientColumns(ctx, **client, invitationsPath(team->id), kInvitationColumns);
}

Status runCreate(Context& ctx, const CreateOptions& opts, const cli::Args&) {
    auto team = invitationTeam(ctx, opts.team);
    if (!team) return team.error();
    const std::string email = text::trim(opts.email);
    // " Admin " becomes "admin". Beyond the blank check below, the role's value is not tested
    // here, so an unknown role is sent to the service.
    const std::string role = text::toLower(text::trim(opts.role));
    if (email.empty() || role.empty()) return Error("--email and --role are required");
    Json body = {{"email", opts.email}, {"role", role}, {"client_instance_ids", clientInstanceIDs(opts.clients)}};
    auto response = teamRequest(ctx, *team, "POST", invitationsPath(team->id), body);
    if (!response) return response.error();
    // By now the invitation exists, so a failure to print the response is returned as an error
    // without undoing it, and the next-step text is not shown.
    if (auto st = output::writeJSON(ctx, *response); !st) return st;
    return writeInvitationNext(ctx, team->settings, email);
}

Status runRevoke(Context& ctx, const TeamOptions& opts, const cli::Args& args) {
    auto team = invitationTeam(ctx, opts.team);
    if (!team) return team.error();
    // Any id form is left to the service, but never one that would change the path.
    if (auto st = checkPathSegmentID("invitation", args[0]); !st) return st;
    // The request's Result is passed on unopened, so a failed request needs no separate check
    // here.
    return output::writeHTTPJSON(
        ctx, teamRequest(ctx, *team, "DELETE", invitationsPath(team->id) + "/" + url::pathEscape(args[0])));
}

Status runAccept(Context& ctx, const AcceptOptions& opts, const cli::Args&) {
    auto token = readTeamInvitationToken(ctx, opts.tokenStdin);
    if (!token) return token.error();
    // The token travels in the JSON body and not in the path, which keeps it out of the URL.
    return output::writeHTTPJSON(ctx,
                                 controlplane::httpPostPath(ctx, "/api/team-invitations/accept", {{"token", *token}}));
}

}  // namespace

std::unique_ptr<cli::Command> newTeamInvitationCommand() {
    auto group = cli::newGroup("invitation", "Manage and accept Team invitations");

    auto [list, listOpts] = newCommandForTeam("list", "List Team invitations", cli::noArgs(), runList);
    list->aliases = {"ls"};
    group->add(std::move(list));

    // The returned options are what the flags below write into and what runCreate reads. Flags
    // must be added before the command is moved into the group, since the local pointer is empty
    // afterwards.
    auto [create, createOpts] =
        newCommandForTeam("create", "Create an email-bound Team invitation", cli::noArgs(), runCreate);
    create->flags().addString(&createOpts.email, "email", 0, "", "verified recipient email");
    create->flags().addString(&createOpts.role, "role", 0, "", "invited role: admin or member");
    create->flags().addStringSlice(&createOpts.clients, "client", 0, "initial Client id for a Member (repeatable)");
    group->add(std::move(create));

    // Requiring exactly one argument is what lets runRevoke read args[0] without a length check.
    auto [revoke, revokeOpts] =
        newCommandForTeam("revoke <invitation-id>", "Revoke a pending Team invitation", cli::exactArgs(1), runRevoke);
    completeIDArguments(*revoke, {IDList::TeamInvitations});
    group->add(std::move(revoke));

    auto accept = cli::newCommand("accept", "Accept a Team invitation for the authenticated User", cli::noArgs());
    accept->longText =
        "Accept an email-bound Team invitation. The one-time token is read from a hidden prompt, stdin, or "
        "ZELK_INVITATION_TOKEN and is never accepted as an argument.";
    // This command has no --team flag, so it is built without newCommandForTeam; bindOptions
    // attaches the run function and yields the options for --token-stdin.
    auto& acceptOpts = cli::bindOptions(*accept, runAccept);
    accept->flags().addBool(&acceptOpts.tokenStdin, "token-stdin", 0, false,
                            "read the one-time invitation token from stdin");
    group->add(std::move(accept));
    return group;
}

}  // namespace zelk::commands
