// Member access grants of Clients: list, add, revoke. The Client may be named by its exact
// active name, the Member by exact e-mail and the Grant through its Member; every lookup is exact
// (case-insensitive) and refuses to guess between several matches.
#include <functional>

#include "commands/client/families.h"
#include "commands/client/fold.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/path_segment.h"
#include "controlplane/client.h"
#include "json/members.h"
#include "output/write.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

const std::vector<std::string> kGrantColumns = {"id",     "membership_id", "client_instance_id",
                                                "status", "granted_at",    "revoked_at"};

// Base path for listing, adding and the Grant lookup; revoke appends "/" and a grant id to it. The
// Client id is escaped here, so callers pass it as it is.
std::string grantsPath(const std::string& clientID) {
    return "/api/client-instances/" + url::pathEscape(clientID) + "/access-grants";
}

// An id kind without an id form: non-blank, trimmed, and safe as a path segment.
Result<std::string> unprefixedID(std::string_view name, std::string_view value) {
    // Blank input fails here, before the segment check, and the id handed back is the one
    // requiredID returned rather than the raw argument.
    auto id = requiredID(name, value);
    if (!id) return id;
    if (auto st = checkPathSegmentID(name, *id); !st) return st.error();
    return id;
}

// Also reads the grant id for revoke, with position 1. A non-blank flag wins over the positional
// argument. With neither the result is empty, and the caller decides whether that is an error.
std::string clientIDFromArgs(std::string_view flagValue, const cli::Args& args, size_t position) {
    std::string id = text::trim(flagValue);
    if (id.empty() && position < args.size()) id = text::trim(args[position]);
    return id;
}

// A value in its plain text form, as compared and as shown in messages.
std::string defaultText(const Json& value) {
    if (value.is_null()) return "<nil>";
    return output::humanValue(value);
}

// Describes one search over the items of a response, so that oneResolvedID can serve Clients,
// Members and Grants alike. The label has to read well both after "no" and at the start of "... is
// ambiguous".
struct Lookup {
    const char* label;     // names the lookup in messages
    const char* idName;    // the id kind of the result
    const char* compared;  // the member compared with the wanted text
    // Runs only on items that are objects and whose compared text already matched.
    std::function<bool(const Json&)> filter;
};

// Only active Clients count. With two Clients named "ci", one of them not active, the name still
// resolves to the active one instead of being ambiguous.
const Lookup kClientByName = {"active Client name", "client", "name",
                              [](const Json& o) { return stringMemberIs(o, "status", "active"); }};
// The role belongs to the filter, so an active entry with another role gives no match even when
// its e-mail is equal.
const Lookup kMemberByEmail = {"active Member email", "membership", "email", [](const Json& o) {
                                   return stringMemberIs(o, "status", "active") && stringMemberIs(o, "role", "member");
                               }};
// The wanted text is a membership id here, already resolved by runRevoke. Skipping Grants that are
// not active keeps an ended Grant of the same Member from making the search ambiguous.
const Lookup kGrantByMembership = {"active Grant for Membership", "grant", "membership_id",
                                   [](const Json& o) { return stringMemberIs(o, "status", "active"); }};

// The one id in the response's items that exactly matches the wanted text.
Result<std::string> oneResolvedID(const Json& response, const std::string& wanted, const Lookup& lookup) {
    std::vector<const Json*> matches;
    auto items = response.find("items");
    if (items != response.end() && items->is_array()) {
        for (const auto& item : *items) {
            if (!item.is_object()) continue;
            auto member = item.find(lookup.compared);
            // Only the response's side is trimmed, because the wanted text arrives trimmed: " CI "
            // in an item matches a wanted "ci". A missing member is compared as if it were null.
            const std::string text = text::trim(defaultText(member == item.end() ? Json(nullptr) : *member));
            if (equalSimpleFold(text, wanted) && lookup.filter(item)) matches.push_back(&item);
        }
    }
    if (matches.empty()) return Error(std::string("no ") + lookup.label + " exactly matches " + text::quote(wanted));
    // Every matching id is listed so that the command can be repeated with one of them. Two active
    // Clients named "ci" with ids a and b end the message in "a, b".
    if (matches.size() > 1) {
        std::vector<std::string> ids;
        for (const Json* m : matches) ids.push_back(defaultText(m->contains("id") ? (*m)["id"] : Json(nullptr)));
        return Error(std::string(lookup.label) + " " + text::quote(wanted) +
                     " is ambiguous; use one of these ids: " + text::join(ids, ", "));
    }
    const Json& match = *matches.front();
    // Must come before the conversion to text, because defaultText turns null into "<nil>", which
    // would then be handled as if it were an id.
    if (!match.contains("id") || match["id"].is_null()) return Error(std::string(lookup.idName) + " id is required");
    const std::string id = defaultText(match["id"]);
    // The string_view makes this a comparison of text, not of pointers. Membership and grant ids
    // take the other branch, which adds the path segment check.
    if (std::string_view(lookup.idName) == "client") return requiredID(lookup.idName, id);
    return unprefixedID(lookup.idName, id);
}

Result<std::string> lookUp(const controlplane::CLIHTTPClient& client, const std::string& path,
                           const std::string& wanted, const Lookup& lookup) {
    auto response = client.get(path);
    if (!response) return response.error();
    return oneResolvedID(*response, wanted, lookup);
}

// A selector pair after its local checks: exactly one of an id and a text to look up.
struct Selector {
    // Non-empty means the id passed its local check, and the resolve functions then return it
    // without a request.
    std::string id;
    std::string lookup;
};

// Expects clientID already trimmed, as clientIDFromArgs returns it, and trims only the name. A
// blank name counts as not given.
Result<Selector> clientSelector(const std::string& clientID, std::string_view clientName) {
    const std::string name = text::trim(clientName);
    if (!clientID.empty() && !name.empty()) return Error("use either a Client id or --client-name, not both");
    if (!clientID.empty()) {
        auto id = requiredID("client", clientID);
        if (!id) return id.error();
        return Selector{*id, ""};
    }
    if (!name.empty()) return Selector{"", name};
    return Error("client id or --client-name is required");
}

Result<Selector> membershipSelector(std::string_view membership, std::string_view email) {
    const std::string id = text::trim(membership);
    const std::string address = text::trim(email);
    if (!id.empty() && !address.empty()) return Error("use either --membership or --member-email, not both");
    if (!id.empty()) {
        auto checked = unprefixedID("membership", id);
        if (!checked) return checked.error();
        return Selector{*checked, ""};
    }
    if (!address.empty()) return Selector{"", address};
    return Error("--membership or --member-email is required");
}

// The Team-authenticated client of the lookups and the request; a Member e-mail can only be
// resolved within a Team.
Result<controlplane::CLIHTTPClient> grantClient(const Context& ctx, const std::string& owner,
                                                const Selector* membership) {
    auto client = controlplane::newCLIHTTPClientForTeam(ctx, owner);
    if (!client) return client;
    // A membership id needs no Team, and list passes null because it names no Member. An e-mail
    // does need one, since resolveMembership puts teamID into the request path.
    if (membership && membership->id.empty() && client->teamID.empty())
        return Error("select a Team with `zelk team use` before resolving a Member email");
    return client;
}

Result<std::string> resolveClient(const controlplane::CLIHTTPClient& client, const Selector& selector) {
    if (!selector.id.empty()) return selector.id;
    return lookUp(client, "/api/client-instances", selector.lookup, kClientByName);
}

// Relies on teamID being set whenever an e-mail is looked up; grantClient and runRevoke refuse an
// empty one beforehand.
Result<std::string> resolveMembership(const controlplane::CLIHTTPClient& client, const Selector& selector) {
    if (!selector.id.empty()) return selector.id;
    return lookUp(client, "/api/teams/" + url::pathEscape(client.teamID) + "/members", selector.lookup, kMemberByEmail);
}

struct GrantOptions {
    std::string team;
    std::string client;
    std::string clientName;
    std::string membership;
    std::string memberEmail;
    std::string grant;
};

Status runList(Context& ctx, const GrantOptions& opts, const cli::Args& args) {
    auto selector = clientSelector(clientIDFromArgs(opts.client, args, 0), opts.clientName);
    if (!selector) return selector.error();
    auto client = grantClient(ctx, opts.team, nullptr);
    if (!client) return client.error();
    auto clientID = resolveClient(*client, *selector);
    if (!clientID) return clientID.error();
    return output::writeHTTPJSONWithHumanColumns(ctx, client->get(grantsPath(*clientID)), kGrantColumns);
}

Status runAdd(Context& ctx, const GrantOptions& opts, const cli::Args& args) {
    auto clientSel = clientSelector(clientIDFromArgs(opts.client, args, 0), opts.clientName);
    if (!clientSel) return clientSel.error();
    // Both selectors are checked before the client is created, so a wrong combination of flags
    // fails early.
    auto memberSel = membershipSelector(opts.membership, opts.memberEmail);
    if (!memberSel) return memberSel.error();
    auto client = grantClient(ctx, opts.team, &*memberSel);
    if (!client) return client.error();
    auto clientID = resolveClient(*client, *clientSel);
    if (!clientID) return clientID.error();
    auto membershipID = resolveMembership(*client, *memberSel);
    if (!membershipID) return membershipID.error();
    // Both selectors are ids by now. A failed or ambiguous lookup has already returned, so nothing
    // is granted on a doubtful match.
    return output::writeHTTPJSON(ctx, client->post(grantsPath(*clientID), Json{{"membership_id", *membershipID}}));
}

// Takes either a grant id, used directly, or a Member selector, which needs more lookups. With a
// Client name and a Member e-mail the requests are: Clients, Members, the Grants of that Client,
// then the DELETE.
Status runRevoke(Context& ctx, const GrantOptions& opts, const cli::Args& args) {
    auto clientSel = clientSelector(clientIDFromArgs(opts.client, args, 0), opts.clientName);
    if (!clientSel) return clientSel.error();
    constexpr const char* kMemberWrap = "grant id or Member selector is required";
    std::string grantID = clientIDFromArgs(opts.grant, args, 1);
    std::optional<Selector> memberSel;
    // No lookup confirms a typed grant id before it goes into the DELETE path, so its form is
    // checked here.
    if (!grantID.empty()) {
        if (auto st = validateCLIID("grant", grantID); !st) return st;
        if (auto st = checkPathSegmentID("grant", grantID); !st) return st;
    } else {
        auto sel = membershipSelector(opts.membership, opts.memberEmail);
        if (!sel) return sel.error().wrap(kMemberWrap);
        memberSel = *sel;
    }
    // Does not go through grantClient, so that the missing Team message can carry the Member wrap
    // while an error in creating the client stays unwrapped.
    auto client = controlplane::newCLIHTTPClientForTeam(ctx, opts.team);
    if (!client) return client.error();
    if (memberSel && memberSel->id.empty() && client->teamID.empty())
        return Error("select a Team with `zelk team use` before resolving a Member email").wrap(kMemberWrap);
    auto clientID = resolveClient(*client, *clientSel);
    if (!clientID) return clientID.error();
    if (memberSel) {
        auto membershipID = resolveMembership(*client, *memberSel);
        if (!membershipID) return membershipID.error().wrap(kMemberWrap);
        // Needs both earlier results: the Client id selects the list and the membership id picks
        // the entry. Several active Grants are an error, so nothing is deleted then.
        auto grant = lookUp(*client, grantsPath(*clientID), *membershipID, kGrantByMembership);
        if (!grant) return grant.error();
        grantID = *grant;
    }
    return output::writeHTTPJSON(
        ctx, client->doJSON("DELETE", grantsPath(*clientID) + "/" + url::pathEscape(grantID), std::nullopt));
}

void addClientFlags(cli::Command& cmd, GrantOptions& opts) {
    addOwnerFlag(cmd, &opts.team);
    cmd.flags().addString(&opts.client, "client", 0, "", "client id");
    cmd.flags().addString(&opts.clientName, "client-name", 0, "", "exact active Client name; rejected when ambiguous");
}

std::unique_ptr<cli::Command> newListCommand() {
    // At most one argument rather than exactly one, because the Client may come from --client or
    // --client-name instead; clientSelector reports when it is missing altogether.
    auto cmd = cli::newCommand("list <client_id>", "List Member access Grants for a Client", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->aliases = {"ls"};
    // The flags write into the options object returned here, so it has to exist before they are
    // added.
    auto& opts = cli::bindOptions(*cmd, runList);
    addClientFlags(*cmd, opts);
    return cmd;
}

std::unique_ptr<cli::Command> newAddCommand() {
    auto cmd = cli::newCommand("add <client_id>", "Grant one Member permission to use a Client", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::Clients});
    auto& opts = cli::bindOptions(*cmd, runAdd);
    addClientFlags(*cmd, opts);
    cmd->flags().addString(&opts.membership, "membership", 0, "", "Member Team Membership id");
    cmd->flags().addString(&opts.memberEmail, "member-email", 0, "",
                           "exact verified Member email; rejected when ambiguous");
    return cmd;
}

std::unique_ptr<cli::Command> newRevokeCommand() {
    auto cmd = cli::newCommand("revoke <client_id> <grant_id>",
                               "Revoke a Member's Client access and its active credentials", cli::maximumNArgs(2));
    // The order follows the positional arguments, Client then Grant, which are the positions
    // runRevoke reads.
    completeIDArguments(*cmd, {IDList::Clients, IDList::ClientAccessGrants});
    cmd->aliases = {"rm"};
    auto& opts = cli::bindOptions(*cmd, runRevoke);
    addClientFlags(*cmd, opts);
    cmd->flags().addString(&opts.grant, "grant", 0, "", "Client Access Grant id");
    cmd->flags().addString(&opts.membership, "membership", 0, "",
                           "Member Team Membership id used to find the active Grant");
    cmd->flags().addString(&opts.memberEmail, "member-email", 0, "",
                           "exact verified Member email used to find the active Grant");
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newClientGrantCommand() {
    auto group = cli::newGroup("grant", "Manage Member access to Clients");
    group->add(newListCommand());
    group->add(newAddCommand());
    group->add(newRevokeCommand());
    return group;
}

}  // namespace zelk::commands
