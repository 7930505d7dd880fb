/*
 * Builds the `api-key` command group, whose subcommands create, list, inspect, revoke and store
 * API keys. Each subcommand pairs a builder, which sets its argument rule and help text, with a
 * run function that sends a control plane request or writes local settings. Creation is the
 * longest path: it reads an authorization file, picks an operation ID, posts the request and can
 * then store the returned key. Storing a key, whether from creation or from `use`, goes through
 * store::saveCLIAPIKey with the base URL it belongs to.
 */
#include "commands/api_key.h"

#include "cli/command.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/path_segment.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "output/write.h"
#include "store/settings.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"
#include "util/uuid.h"

namespace zelk::commands {
namespace {

// Only the list command passes these columns on; the other commands write their results without
// them.
const std::vector<std::string> kAPIKeyColumns = {"id", "label", "status", "created_at", "expires_at", "last_used_at"};

// Filled by the flags bound in newCreateCommand and read by runCreate. An empty string means the
// flag was left out or given empty, and runCreate treats both the same.
struct CreateOptions {
    std::string authorizationFile;
    std::string operationID;
    std::string label;
    std::string expiresAt;
    bool use = false;
};

// Relative paths are resolved with the help of ctx.workingDir. Malformed JSON and valid JSON of
// another type, such as `[]`, give the same error, so the caller can rely on getting an object.
Result<Json> readAuthorizationFile(Context& ctx, const std::string& path) {
    auto content = util::readWholeFile(ctx.workingDir, path);
    if (!content) return content.error().wrap("read authorization file");
    auto parsed = parseJSON(*content);
    if (!parsed || !parsed->is_object()) return Error("authorization file must contain a JSON object");
    return std::move(parsed).value();
}

Status runCreate(Context& ctx, const CreateOptions& opts, const cli::Args&) {
    auto client = controlplane::newCLIHTTPClient(ctx);
    if (!client) return client.error();
    if (opts.authorizationFile.empty()) {
        return Error("--authorization-file is required; choose explicit Team and personal permissions");
    }
    auto authorization = readAuthorizationFile(ctx, opts.authorizationFile);
    if (!authorization) return authorization.error();

    // The ID is fixed before the request goes out, so a failed call can still report it. A value
    // from --operation-id is used as it stands, and a random UUID is made only when that is empty.
    std::string operationID = opts.operationID;
    if (operationID.empty()) {
        auto id = uuid::newRandom();
        if (!id) return id.error();
        operationID = id->toString();
    }
    // Must be set before the post, since this is how the operation ID reaches the client; the
    // request body does not carry it.
    client->idempotencyKey = operationID;

    Json body = {{"label", opts.label}, {"authorization", *authorization}};
    // A blank or whitespace-only value leaves expires_at out of the body. Anything else, such as
    // `720h`, is sent as typed and is not parsed here.
    if (!text::trim(opts.expiresAt).empty()) body["expires_at"] = opts.expiresAt;

    auto response = client->post("/api/auth/api-keys", body);
    if (!response) {
        // A failed call does not prove that no key was created, so the message carries the
        // operation ID. Repeating the command with that ID and the same payload reuses the
        // idempotency key.
        return Error(response.error().message() + " (creation operation " + operationID +
                     "; retry the same payload with --operation-id " + operationID + " to check the result)");
    }
    Json result = std::move(response).value();
    if (opts.use) {
        auto key = result.find("api_key");
        // The order of these tests matters: the iterator is dereferenced only after the end check,
        // and the type is tested before the string is read. If no usable key came back, nothing is
        // stored and the output has no stored_in field.
        if (key != result.end() && key->is_string() && !text::trim(key->get<std::string>()).empty()) {
            if (auto st = store::saveCLIAPIKey(client->settings, client->baseURL, key->get<std::string>()); !st)
                return st;
            result["stored_in"] = client->settings.secretsPath;
        }
    }
    return output::writeJSON(ctx, result);
}

// Works on local settings and sends no request through the control plane client. args[0] exists
// because newUseCommand demands exactly one argument.
Status runUse(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    const std::string& key = args[0];
    store::Settings settings = store::loadSettings(ctx);
    const std::string base = settings.baseURL;
    // A key is saved against a server, so without a base URL the command stops before writing
    // anything.
    if (base.empty())
        return Error("ZELK_API_BASE, --server, or a server configured with `zelk context set` is required");
    if (auto st = store::saveCLIAPIKey(settings, base, text::trim(key)); !st) return st;
    return output::writeJSON(ctx, Json{{"status", "ok"},
                                       {"profile", store::cliSessionProfileName(settings)},
                                       {"server", base},
                                       {"stored_in", settings.secretsPath}});
}

// For an id `abc` this gives `/api/auth/api-keys/abc`, to which runRevoke adds `/revoke`. Callers
// run checkPathSegmentID on the id first.
std::string keyPath(const std::string& id) { return "/api/auth/api-keys/" + url::pathEscape(id); }

Status runList(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    return controlplane::httpGetPathWithOwnerColumns(ctx, "/api/auth/api-keys", "", kAPIKeyColumns);
}

Status runRevoke(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    if (auto st = checkPathSegmentID("api key", args[0]); !st) return st;
    // The post carries an empty JSON object as its body, because the id in the path already names
    // the key.
    return output::writeHTTPJSON(ctx, controlplane::httpPostPath(ctx, keyPath(args[0]) + "/revoke", Json::object()));
}

Status runGet(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    if (auto st = checkPathSegmentID("api key", args[0]); !st) return st;
    return controlplane::httpGetPath(ctx, keyPath(args[0]));
}

Status runPermissions(Context& ctx, const cli::NoOptions&, const cli::Args&) {
    return controlplane::httpGetPath(ctx, "/api/auth/api-key-permissions");
}

Status runActivity(Context& ctx, const cli::NoOptions&, const cli::Args& args) {
    // The id is a query value here, not a path segment, so it is escaped for a query and does not
    // go through keyPath.
    return controlplane::httpGetPath(ctx, "/api/account/audit-events?api_key_id=" + url::queryEscape(args[0]));
}

std::unique_ptr<cli::Command> newCreateCommand() {
    auto cmd = cli::newCommand("create", "Create a User API Key", cli::noArgs());
    // Must stay a reference: the flags below keep pointers into this object, and a local copy
    // would be gone by the time they are parsed.
    auto& opts = cli::bindOptions(*cmd, runCreate);
    auto& flags = cmd->flags();
    flags.addString(&opts.authorizationFile, "authorization-file", 0, "",
                    "JSON file containing explicit API Key authorization");
    flags.addString(&opts.operationID, "operation-id", 0, "", "stable UUID v4 for retrying an uncertain creation");
    flags.addString(&opts.label, "label", 0, "", "API key label");
    flags.addString(&opts.expiresAt, "expires-at", 0, "", "expiry as duration, for example 720h, or RFC3339 timestamp");
    flags.addBool(&opts.use, "use", 0, false, "store this API key for the active CLI profile");
    return cmd;
}

std::unique_ptr<cli::Command> newListCommand() {
    return cli::newCommand("list", "List User API Keys", cli::noArgs(), runList);
}

std::unique_ptr<cli::Command> newRevokeCommand() {
    auto cmd = cli::newCommand("revoke <api-key-id>", "Revoke a User API Key", cli::exactArgs(1), runRevoke);
    completeIDArguments(*cmd, {IDList::UserAPIKeys});
    return cmd;
}

std::unique_ptr<cli::Command> newUseCommand() {
    return cli::newCommand("use <api-key>", "Store an existing User API Key for the active CLI profile",
                           cli::exactArgs(1), runUse);
}

std::unique_ptr<cli::Command> newGetCommand() {
    auto cmd = cli::newCommand("get <api-key-id>", "Get safe API Key metadata", cli::exactArgs(1), runGet);
    completeIDArguments(*cmd, {IDList::UserAPIKeys});
    return cmd;
}

std::unique_ptr<cli::Command> newPermissionsCommand() {
    return cli::newCommand("permissions", "List grantable API Key permissions", cli::noArgs(), runPermissions);
}

std::unique_ptr<cli::Command> newActivityCommand() {
    auto cmd = cli::newCommand("activity <api-key-id>", "List personal lifecycle audit for an API Key",
                               cli::exactArgs(1), runActivity);
    completeIDArguments(*cmd, {IDList::UserAPIKeys});
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newAPIKeyCommand() {
    auto cmd = cli::newGroup("api-key", "Manage User API Keys for CLI Control Plane authentication");
    // The lambda captures nothing and takes the parent as a parameter, so it can run after this
    // function has returned.
    cmd->addChildrenLater([](cli::Command& parent) {
        parent.add(newCreateCommand());
        parent.add(newListCommand());
        parent.add(newRevokeCommand());
        parent.add(newUseCommand());
        parent.add(newGetCommand());
        parent.add(newPermissionsCommand());
        parent.add(newActivityCommand());
    });
    return cmd;
}

}  // namespace zelk::commands
