// Clients and Client Bindings: create, list, show, update, enable, disable, delete; bind,
// binding update, enable, disable, unbind.
#include "commands/client/families.h"

#include "commands/policy/families.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/input.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "output/write.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {

namespace {

// Member names of a Client for the list, in display order. The counts and the nearest expiry are
// read from the answer as they are; nothing is computed here.
const std::vector<std::string> kClientColumns = {"id",
                                                 "name",
                                                 "status",
                                                 "active_binding_count",
                                                 "active_credential_count",
                                                 "nearest_credential_expiry",
                                                 "last_credential_used_at",
                                                 "updated_at"};

// Escapes the id alone, so callers can append a literal suffix: "cli_123" gives
// /api/client-instances/cli_123, to which "/bindings" or "/enable" is added.
std::string clientPath(const std::string& id) { return "/api/client-instances/" + url::pathEscape(id); }
// An existing binding has a path of its own, not one under its Client, so update, enable, disable
// and unbind need no Client id. Creating one still posts to the Client's /bindings.
std::string bindingPath(const std::string& id) { return "/api/client-bindings/" + url::pathEscape(id); }

// Scripts and "Next:" lines rely on the specific id key; older answers carry only `id`.
Result<Json> withIDAlias(Result<Json> response, const char* key) {
    // An error passes through unchanged, which lets callers wrap the request directly and check
    // the result once.
    if (!response) return response;
    Json object = std::move(response).value();
    // The lookups by key below need an object. An answer of null or an array is replaced by an
    // empty one and gets no alias.
    if (!object.is_object()) object = Json::object();
    // An existing specific key is left as it is. With key "client_id", {"id": "cli_1"} gains a
    // client_id of "cli_1", while an answer that already has client_id keeps its value.
    if (!object.contains(key) && object.contains("id")) object[key] = object["id"];
    return object;
}

struct CreateOptions {
    std::string team;
    std::string name;
    std::string metadataJSON;
};

Status runCreate(Context& ctx, const CreateOptions& opts, const cli::Args&) {
    // The option is checked as a JSON object first, then parsed into a value, so that the body
    // carries metadata as a nested object and not as a quoted string. Both steps come before the
    // request, so bad input creates no Client.
    auto metadata = parseJSONObject(opts.metadataJSON, "metadata-json", true);
    if (!metadata) return metadata.error();
    auto metadataValue = parseJSON(*metadata);
    if (!metadataValue) return metadataValue.error();
    Json body = {{"name", opts.name}, {"metadata", std::move(metadataValue).value()}};
    // The alias is added before writing because the writer looks up "client_id" to fill in the
    // suggested commands.
    auto response =
        withIDAlias(controlplane::httpPostPathWithOwner(ctx, "/api/client-instances", body, opts.team), "client_id");
    return output::writeHTTPJSONWithNext(ctx, response, "client_id", [](const std::string& id) {
        return std::vector<std::string>{"zelk client bind " + id + " --api-instance <api-id> --alias <route-alias>",
                                        "zelk api list"};
    });
}

struct OwnerOptions {
    std::string team;
};

Status runList(Context& ctx, const OwnerOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwnerColumns(ctx, "/api/client-instances", opts.team, kClientColumns);
}

// Shared by show, delete, enable and disable. No flag sets `action`; newClientActionCommand fills
// it in, and show and delete leave it empty.
struct ClientIDOptions {
    std::string team;
    std::string client;
    std::string action;  // enable or disable: the last segment of the action's path
};

// Joins two reads into one document, using a single HTTP client for both. Nothing is written until
// both have succeeded, so a failure of the second read does not leave a Client shown without its
// bindings.
Status runShow(Context& ctx, const ClientIDOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("client", opts.client, args, 0);
    if (!id) return id.error();
    auto client = controlplane::newCLIHTTPClientForTeamAuth(ctx, opts.team, true);
    if (!client) return client.error();
    auto object = client->get(clientPath(*id));
    if (!object) return object.error();
    auto bindings = client->get(clientPath(*id) + "/bindings");
    if (!bindings) return bindings.error();
    // A bindings answer without items becomes null, so the output has a "bindings" member in
    // either case.
    Json items = bindings->contains("items") ? (*bindings)["items"] : Json(nullptr);
    return output::writeJSON(ctx, Json{{"client", std::move(object).value()}, {"bindings", std::move(items)}});
}

struct UpdateOptions {
    std::string team;
    std::string client;
    std::string name;
    std::string status;
    std::string metadataJSON;
};

Status runUpdate(Context& ctx, const UpdateOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("client", opts.client, args, 0);
    if (!id) return id.error();
    // Name and status are put in the body even when their flags are left out: with only --name
    // demo the body holds "demo" and an empty status.
    Json body = {{"name", opts.name}, {"status", opts.status}};
    // Metadata is handled apart from the other two because it has to be valid JSON; a parse error
    // returns here, before the patch is sent.
    if (auto st = setJSONObject(body, "metadata", opts.metadataJSON, "metadata-json"); !st) return st;
    return output::writeHTTPJSON(ctx, controlplane::httpPatchPathWithOwner(ctx, clientPath(*id), body, opts.team));
}

Status runDelete(Context& ctx, const ClientIDOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("client", opts.client, args, 0);
    if (!id) return id.error();
    return output::writeHTTPJSON(ctx, controlplane::httpDeletePathWithOwner(ctx, clientPath(*id), opts.team));
}

// Enable or disable of a Client: the empty object posted to the action's path.
Status runClientAction(Context& ctx, const ClientIDOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("client", opts.client, args, 0);
    if (!id) return id.error();
    // The action is appended without escaping because it comes from the command's builder and not
    // from the user.
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, clientPath(*id) + "/" + opts.action, Json::object(), opts.team));
}

// Serves two commands. Bind reads `client`, binding update reads `binding` and `status`, and both
// read the API Instance, the alias and the unauthenticated switch through bindingBody.
struct BindOptions {
    std::string team;
    std::string client;
    std::string binding;
    std::string apiInstance;
    std::string alias;
    bool allowUnauthenticated = false;
    std::string status;
};

// The API Instance and alias of bind and binding update, checked in that order.
Result<Json> bindingBody(const BindOptions& opts) {
    // The body takes the id returned by this check and not the raw option, so keep using the
    // result if the body is changed.
    auto apiInstance = requiredID("api-instance", opts.apiInstance);
    if (!apiInstance) return apiInstance.error();
    // Trimming is for the test alone. An alias of spaces is refused, while " github " passes and
    // is sent with its spaces.
    if (text::trim(opts.alias).empty()) return Error("--alias is required");
    return Json{{"api_instance_id", *apiInstance},
                {"binding_alias", opts.alias},
                {"allow_unauthenticated", opts.allowUnauthenticated}};
}

// The Client id is settled first, then the body, and only then is the request sent, so a missing
// alias or API Instance leaves nothing half done.
Status runBind(Context& ctx, const BindOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("client", opts.client, args, 0);
    if (!id) return id.error();
    auto body = bindingBody(opts);
    if (!body) return body.error();
    auto response = withIDAlias(
        controlplane::httpPostPathWithOwner(ctx, clientPath(*id) + "/bindings", *body, opts.team), "client_binding_id");
    // Checked here because the response is dereferenced next, and because the suggested commands
    // must not follow a failed bind.
    if (!response) return response.error();
    if (auto st = output::writeJSON(ctx, *response); !st) return st;
    // Both suggestions use the Client's id, not the new binding's, because credentials create and
    // client show work on a Client.
    return output::writeNextCommands(ctx, {"zelk client credentials create " + *id, "zelk client show " + *id});
}

// Sends the full set of binding members, not just the changed ones. A change of status alone still
// needs --api-instance and --alias, and leaving out --allow-unauthenticated sends false.
Status runBindingUpdate(Context& ctx, const BindOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("binding", opts.binding, args, 0);
    if (!id) return id.error();
    auto body = bindingBody(opts);
    if (!body) return body.error();
    (*body)["status"] = opts.status;
    return output::writeHTTPJSON(
        ctx, withIDAlias(controlplane::httpPatchPathWithOwner(ctx, bindingPath(*id), *body, opts.team),
                         "client_binding_id"));
}

// The binding counterpart of ClientIDOptions: `action` is set by newBindingActionCommand and stays
// empty for unbind.
struct BindingIDOptions {
    std::string team;
    std::string binding;
    std::string action;  // enable or disable: the last segment of the action's path
};

// Enable or disable of a Client Binding: the empty object posted to the action's path.
Status runBindingAction(Context& ctx, const BindingIDOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("binding", opts.binding, args, 0);
    if (!id) return id.error();
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, bindingPath(*id) + "/" + opts.action, Json::object(), opts.team));
}

// Needs the binding's id and not the Client's, since it deletes the binding at its own path.
Status runUnbind(Context& ctx, const BindingIDOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("binding", opts.binding, args, 0);
    if (!id) return id.error();
    return output::writeHTTPJSON(ctx, controlplane::httpDeletePathWithOwner(ctx, bindingPath(*id), opts.team));
}

// Used for help texts, turning "enable" into "Enable". The empty check guards word[0], and the
// parameter is a copy, so the caller's action keeps its lower case for the path.
std::string capitalised(std::string word) {
    if (!word.empty()) word[0] = static_cast<char>(text::toUpper(word.substr(0, 1))[0]);
    return word;
}

// Keeps the flags of bind and binding update alike. The addresses of the fields are stored for
// later parsing, so `opts` must outlive this call and the command's setup.
void addBindingFlags(cli::Command& cmd, BindOptions& opts) {
    auto& flags = cmd.flags();
    flags.addString(&opts.apiInstance, "api-instance", 0, "", "api instance id");
    flags.addString(&opts.alias, "alias", 0, "", "required client-scoped binding alias");
    flags.addBool(&opts.allowUnauthenticated, "allow-unauthenticated", 0, false,
                  "allow requests without a Client Access Credential (dangerous for public endpoints)");
}

std::unique_ptr<cli::Command> newBindingUpdateCommand() {
    auto [cmd, opts] = newCommandForTeam("update <client_binding_id>", "Update a Client Binding", cli::maximumNArgs(1),
                                         runBindingUpdate);
    completeIDArguments(*cmd, {IDList::ClientBindings});
    cmd->aliases = {"edit"};
    cmd->flags().addString(&opts.binding, "binding", 0, "", "client binding id");
    addBindingFlags(*cmd, opts);
    // The default is "active" and runBindingUpdate sends it, so updating a disabled binding
    // without --status asks for it to become active.
    cmd->flags().addString(&opts.status, "status", 0, "active", "client binding status");
    // The explicit move is required: a name from a structured binding is not moved implicitly on
    // return, and a unique_ptr cannot be copied. The other builders here return the same way for
    // this reason.
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newBindingActionCommand(const std::string& action) {
    auto [cmd, opts] = newCommandForTeam(action + " <client_binding_id>", capitalised(action) + " a Client Binding",
                                         cli::maximumNArgs(1), runBindingAction);
    completeIDArguments(*cmd, {IDList::ClientBindings});
    // The run function is shared by both actions and learns which one it is from this field.
    // Without it the request path would end in a bare slash.
    opts.action = action;
    cmd->flags().addString(&opts.binding, "binding", 0, "", "client binding id");
    return std::move(cmd);
}

}  // namespace

std::unique_ptr<cli::Command> newClientCreateCommand() {
    auto [cmd, opts] = newCommandForTeam("create", "Create a Client", cli::noArgs(), runCreate);
    cmd->aliases = {"new"};
    cmd->flags().addString(&opts.name, "name", 0, "", "client name");
    // Defaults to an empty object, so a Client created without the flag is sent with metadata {}.
    // The update command defaults to an empty string instead, which keeps "not given" apart from
    // "{}".
    cmd->flags().addString(&opts.metadataJSON, "metadata-json", 0, "{}", "client metadata JSON");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newClientListCommand() {
    auto [cmd, opts] = newCommandForTeam("list", "List Clients", cli::noArgs(), runList);
    cmd->aliases = {"ls"};
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newClientShowCommand() {
    // The id may be given as the argument or with --client, hence at most one argument; runShow
    // reports an error if it gets no usable id.
    auto [cmd, opts] =
        newCommandForTeam("show <client_id>", "Show one Client and its bindings", cli::maximumNArgs(1), runShow);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->aliases = {"get"};
    cmd->flags().addString(&opts.client, "client", 0, "", "client id");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newClientUpdateCommand() {
    auto [cmd, opts] =
        newCommandForTeam("update <client_id>", "Update Client metadata or status", cli::maximumNArgs(1), runUpdate);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->aliases = {"edit"};
    auto& flags = cmd->flags();
    flags.addString(&opts.client, "client", 0, "", "client id");
    flags.addString(&opts.name, "name", 0, "", "client name");
    flags.addString(&opts.status, "status", 0, "", "client status");
    flags.addString(&opts.metadataJSON, "metadata-json", 0, "", "client metadata JSON");
    return std::move(cmd);
}

// One builder makes both client enable and client disable; the action supplies the command name,
// the help text and the request's last path segment.
std::unique_ptr<cli::Command> newClientActionCommand(const std::string& action) {
    auto [cmd, opts] = newCommandForTeam(action + " <client_id>", capitalised(action) + " a Client",
                                         cli::maximumNArgs(1), runClientAction);
    completeIDArguments(*cmd, {IDList::Clients});
    opts.action = action;
    cmd->flags().addString(&opts.client, "client", 0, "", "client id");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newClientDeleteCommand() {
    auto [cmd, opts] = newCommandForTeam("delete <client_id>", "Delete a Client", cli::maximumNArgs(1), runDelete);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->aliases = {"rm"};
    cmd->flags().addString(&opts.client, "client", 0, "", "client id");
    return std::move(cmd);
}

// The argument is the Client, while the API Instance has to come by flag, so the two ids cannot be
// swapped by position.
std::unique_ptr<cli::Command> newClientBindCommand() {
    auto [cmd, opts] =
        newCommandForTeam("bind <client_id>", "Bind an API Instance to a Client", cli::maximumNArgs(1), runBind);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->longText =
        "Create a Client Binding that exposes an API Instance to a Client under a required client-scoped alias.\n"
        "Binding-level Policies can be attached later with client binding policy commands.";
    cmd->example =
        "  zelk client bind cli_123 --api-instance api_123 --alias github\n"
        "  zelk client bind cli_123 --api-instance api_123 --alias github-readonly";
    cmd->flags().addString(&opts.client, "client", 0, "", "client id");
    // Adds the flags shared with binding update. --status is not among them, so a bind request
    // carries no status.
    addBindingFlags(*cmd, opts);
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newClientUnbindCommand() {
    // `rm` belongs to `client delete`; unbind does not offer it, so that `rm` is never ambiguous.
    auto [cmd, opts] =
        newCommandForTeam("unbind <client_binding_id>", "Remove a Client Binding", cli::maximumNArgs(1), runUnbind);
    // Completes binding ids although the command sits directly under client, because runUnbind
    // expects a binding.
    completeIDArguments(*cmd, {IDList::ClientBindings});
    cmd->flags().addString(&opts.binding, "binding", 0, "", "client binding id");
    return std::move(cmd);
}

// Groups the commands that act on an existing binding. Creating and removing one stay directly
// under client as bind and unbind.
std::unique_ptr<cli::Command> newClientBindingCommand() {
    auto group = cli::newGroup("binding", "Manage Client Bindings");
    group->longText =
        "Update, enable, disable, and attach Policies to Client Bindings.\n"
        "A Client Binding exposes one API Instance to a Client under a client-scoped alias.";
    group->add(newBindingUpdateCommand());
    group->add(newBindingActionCommand("enable"));
    group->add(newBindingActionCommand("disable"));
    group->add(newClientBindingPolicyCommand());
    return group;
}

}  // namespace zelk::commands
