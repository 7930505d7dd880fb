#include "commands/api_key.h"

#include "cli/suggestions.h"
#include "controlplane/client.h"
#include "out/write.h"
#include "store/config.h"
#include "store/secrets.h"
#include "util/read_file.h"
#include "util/text.h"
#include "util/url.h"
#include "util/uuid.h"

namespace zelk::commands {
namespace {

using out::Json;

const std::vector<std::string> kAPIKeyColumns = {"id", "label", "status", "created_at", "expires_at", "last_used_at"};

struct CreateOptions {
    std::string authorizationFile;
    std::string operationID;
    std::string label;
    std::string expiresAt;
    bool use = false;
};

Result<Json> readAuthorizationFile(Context& ctx, const std::string& path) {
    auto content = util::readWholeFile(ctx.workingDir, path);
    if (!content) return content.error().wrap("read authorization file");
    auto parsed = out::parseJSON(*content);
    if (!parsed || !parsed->is_object()) return Error("authorization file must contain a JSON object");
    return std::move(parsed).value();
}

Status runCreate(Context& ctx, const CreateOptions& opts) {
    auto client = controlplane::newCLIHTTPClient(ctx);
    if (!client) return client.error();
    if (opts.authorizationFile.empty()) {
        return Error("--authorization-file is required; choose explicit Team and personal permissions");
    }
    auto authorization = readAuthorizationFile(ctx, opts.authorizationFile);
    if (!authorization) return authorization.error();

    std::string operationID = opts.operationID;
    if (operationID.empty()) {
        auto id = uuid::newRandom();
        if (!id) return id.error();
        operationID = id->toString();
    }
    client->idempotencyKey = operationID;

    Json body = {{"label", opts.label}, {"authorization", *authorization}};
    if (!text::trim(opts.expiresAt).empty()) body["expires_at"] = opts.expiresAt;

    auto response = client->post("/api/auth/api-keys", body);
    if (!response) {
        return Error(response.error().message() + " (creation operation " + operationID +
                     "; retry the same payload with --operation-id " + operationID + " to check the result)");
    }
    Json result = std::move(response).value();
    if (opts.use) {
        auto key = result.find("api_key");
        if (key != result.end() && key->is_string() && !text::trim(key->get<std::string>()).empty()) {
            if (auto st = store::saveCLIAPIKey(ctx, client->baseURL, key->get<std::string>()); !st) return st;
            result["stored_in"] = store::mustCLISecretFilePathForOutput(ctx);
        }
    }
    return out::writeJSON(ctx, result);
}

Status runUse(Context& ctx, const std::string& key) {
    const std::string base = store::controlPlaneBaseURL(ctx);
    if (base.empty()) return Error("ZELK_API_BASE, --server, or a server configured with `zelk context set` is required");
    if (auto st = store::saveCLIAPIKey(ctx, base, text::trim(key)); !st) return st;
    return out::writeJSON(ctx, Json{{"status", "ok"},
                                    {"profile", store::cliSessionProfileName(ctx)},
                                    {"server", base},
                                    {"stored_in", store::mustCLISecretFilePathForOutput(ctx)}});
}

// GET the path and print the response as a document.
Status getAndPrint(Context& ctx, const std::string& path) {
    auto client = controlplane::newCLIHTTPClient(ctx);
    if (!client) return client.error();
    auto response = client->get(path);
    if (!response) return response.error();
    return out::writeJSON(ctx, *response);
}

std::string keyPath(const std::string& id) { return "/api/auth/api-keys/" + url::pathEscape(id); }

std::unique_ptr<cli::Command> leaf(std::string use, std::string shortText, cli::ArgsCheck args) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = std::move(use);
    cmd->shortText = std::move(shortText);
    cmd->args = std::move(args);
    return cmd;
}

std::unique_ptr<cli::Command> newCreateCommand() {
    auto cmd = leaf("create", "Create a User API Key", cli::noArgs());
    auto opts = std::make_shared<CreateOptions>();
    auto& flags = cmd->flags();
    flags.addString(&opts->authorizationFile, "authorization-file", 0, "",
                    "JSON file containing explicit API Key authorization");
    flags.addString(&opts->operationID, "operation-id", 0, "", "stable UUID v4 for retrying an uncertain creation");
    flags.addString(&opts->label, "label", 0, "", "API key label");
    flags.addString(&opts->expiresAt, "expires-at", 0, "", "expiry as duration, for example 720h, or RFC3339 timestamp");
    flags.addBool(&opts->use, "use", 0, false, "store this API key for the active CLI profile");
    cmd->run = [opts](Context& ctx, cli::Command&, const cli::Args&) { return runCreate(ctx, *opts); };
    return cmd;
}

std::unique_ptr<cli::Command> newListCommand() {
    auto cmd = leaf("list", "List User API Keys", cli::noArgs());
    cmd->run = [](Context& ctx, cli::Command&, const cli::Args&) -> Status {
        auto client = controlplane::newCLIHTTPClient(ctx);
        if (!client) return client.error();
        return out::writeHTTPJSONWithHumanColumns(ctx, client->get("/api/auth/api-keys"), kAPIKeyColumns);
    };
    return cmd;
}

std::unique_ptr<cli::Command> newRevokeCommand() {
    auto cmd = leaf("revoke <api-key-id>", "Revoke a User API Key", cli::exactArgs(1));
    cmd->run = [](Context& ctx, cli::Command&, const cli::Args& args) -> Status {
        auto client = controlplane::newCLIHTTPClient(ctx);
        if (!client) return client.error();
        return out::writeHTTPJSON(ctx, client->post(keyPath(args[0]) + "/revoke", Json::object()));
    };
    return cmd;
}

std::unique_ptr<cli::Command> newUseCommand() {
    auto cmd = leaf("use <api-key>", "Store an existing User API Key for the active CLI profile", cli::exactArgs(1));
    cmd->run = [](Context& ctx, cli::Command&, const cli::Args& args) { return runUse(ctx, args[0]); };
    return cmd;
}

std::unique_ptr<cli::Command> newGetCommand() {
    auto cmd = leaf("get <api-key-id>", "Get safe API Key metadata", cli::exactArgs(1));
    cmd->run = [](Context& ctx, cli::Command&, const cli::Args& args) { return getAndPrint(ctx, keyPath(args[0])); };
    return cmd;
}

std::unique_ptr<cli::Command> newPermissionsCommand() {
    auto cmd = leaf("permissions", "List grantable API Key permissions", cli::noArgs());
    cmd->run = [](Context& ctx, cli::Command&, const cli::Args&) {
        return getAndPrint(ctx, "/api/auth/api-key-permissions");
    };
    return cmd;
}

std::unique_ptr<cli::Command> newActivityCommand() {
    auto cmd = leaf("activity <api-key-id>", "List personal lifecycle audit for an API Key", cli::exactArgs(1));
    cmd->run = [](Context& ctx, cli::Command&, const cli::Args& args) {
        return getAndPrint(ctx, "/api/account/audit-events?api_key_id=" + url::queryEscape(args[0]));
    };
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newAPIKeyCommand() {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "api-key";
    cmd->shortText = "Manage User API Keys for CLI Control Plane authentication";
    cmd->add(newCreateCommand());
    cmd->add(newListCommand());
    cmd->add(newRevokeCommand());
    cmd->add(newUseCommand());
    cmd->add(newGetCommand());
    cmd->add(newPermissionsCommand());
    cmd->add(newActivityCommand());
    cli::commandGroup(*cmd);
    return cmd;
}

}  // namespace zelk::commands
