// Client credentials and setup output: Credential Group creation with its operation id, the
// setup selectors, the rendering of setup formats by the service, the recovery guidance after a
// partial failure, and the lifecycle commands of groups and standalone credentials.
//
// Rendering always happens on the service: this client writes what comes back and never renders
// or writes setup files itself.
#include <chrono>
#include <set>

#include "commands/client/families.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "controlplane/client.h"
#include "controlplane/routines.h"
#include "domain/ids.h"
#include "json/members.h"
#include "output/write.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"
#include "util/uuid.h"

namespace zelk::commands {

namespace {

constexpr const char* kCredentialGroupPrefix = "cgrp_";
constexpr const char* kFormatHelp =
    "setup output format: json, shell, dotenv, curl, prompt, sdk-args, cli-flags, aws-credentials, or docker-config; "
    "repeatable";
constexpr const char* kItemFormMessage =
    "; expected binding_alias:shape_id[:access_method[:endpoint_shape]] or "
    "binding_alias::access_method[:endpoint_shape]";

const std::vector<std::string> kCredentialColumns = {
    "kind",       "id",        "status", "binding_alias", "label", "active_credential_count", "credential_count",
    "expires_at", "created_at"};
const std::vector<std::string> kOptionColumns = {"binding",     "connection", "access_method", "endpoint_shape",
                                                 "recommended", "endpoint",   "formats",       "item"};

std::string clientPath(const std::string& id) { return "/api/client-instances/" + url::pathEscape(id); }

std::string hyphensToUnderscores(std::string s) {
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

Result<std::string> normalizeSetupEndpointShape(std::string_view value) {
    const std::string shape = hyphensToUnderscores(text::toLower(text::trim(value)));
    if (shape.empty()) return Error("endpoint_shape is empty");
    if (shape == "path" || shape == "managed_path" || shape == "path_routing") return std::string("path_routing");
    if (shape == "domain" || shape == "managed_domain" || shape == "domain_routing")
        return std::string("domain_routing");
    return Error("endpoint_shape must be managed-path or managed-domain");
}

// A value in the plain text form messages and selectors use; a missing value reads "<nil>".
std::string defaultText(const Json& value) {
    if (value.is_null()) return "<nil>";
    return output::humanValue(value);
}

Status writeErr(const Context& ctx, std::string_view text) {
    return output::writeText(*ctx.err, text, "standard error");
}

// Guidance after issuance succeeded but output did not: the group exists and must not be
// created again blindly. Write errors are ignored: the failure being reported matters more.
void writeCredentialOutputFailure(const Context& ctx, const Json& manifest) {
    if (!humanMode(ctx)) return;
    std::string out =
        "Credentials were created; configuration output did not complete. Do not repeat create to retry rendering.\n";
    const std::string group = stringMember(manifest, "credential_group_id");
    if (!group.empty() && domain::validateID(domain::IDKind::CredentialGroup, group)) {
        out += "Inspect the created group in the same Team: zelk client credentials show " + group + "\n";
        out +=
            "If no active default ZELK token was retained, revoke the inaccessible group: zelk client credentials "
            "revoke " +
            group + "\n";
        const std::string client = stringMember(memberAt(manifest, {"client"}), "id");
        if (!client.empty() && domain::validateID(domain::IDKind::ClientInstance, client)) {
            out +=
                "After revocation, review current Client access before explicitly creating a replacement: zelk "
                "client credentials create " +
                client + " --help\n";
        }
    }
    out +=
        "If you retained a manifest, use zelk client setup render --help. If you hold the active default ZELK token, "
        "use zelk client handoff setup --help; that token authorizes recovery of its whole Credential Group.\n";
    out +=
        "This command did not save a recovery file. Without a retained manifest or usable token, review and revoke "
        "the group before explicitly creating a replacement.\n";
    (void)writeErr(ctx, out);
}

Json stringsOrNull(const std::vector<std::string>& values) {
    if (values.empty()) return nullptr;
    return Json(values);
}

// ---- client credentials create ----

struct CreateOptions {
    std::string team;
    std::string client;
    std::string operationID;
    std::chrono::nanoseconds ttl{0};
    std::string label;
    std::string usage;
    std::vector<std::string> bindings;
    std::vector<std::string> items;
    std::vector<std::string> formats;
};

Status runCreate(Context& ctx, const CreateOptions& opts, const cli::Args& args) {
    const auto formats = normalizeSetupFormats(opts.formats);
    const std::string usage = normalizeSetupUsage(opts.usage);
    auto items = parseSetupItemFlags(opts.items);
    if (!items) return items.error();
    auto clientID = idFromFlagOrArg("client", opts.client, args, 0);
    if (!clientID) return clientID.error();

    // Only an exactly empty value asks for a new id: anything given is checked as it is, so a
    // retry never silently becomes a new issuance.
    std::string operationID = opts.operationID;
    if (operationID.empty()) {
        auto generated = uuid::newRandom();
        if (!generated) return generated.error();
        operationID = generated->toString();
    }
    if (auto st = domain::validateCredentialOperationID(operationID); !st) return st;
    // Once credentials are issued, nothing may stop them from being shown.
    if (!ctx.flags.quiet) {
        if (auto st = output::validateCLIOutput(ctx); !st) return st;
    }

    if (humanMode(ctx)) {
        auto st = writeErr(ctx, "Creation operation: " + operationID +
                                    "\nCheck this operation in the same Team: zelk client credentials status " +
                                    *clientID + " --operation-id " + operationID + "\n");
        if (!st) return st;
    }

    Json body = {{"operation_id", operationID},
                 {"ttl_seconds", std::chrono::duration_cast<std::chrono::seconds>(opts.ttl).count()},
                 {"label", opts.label},
                 {"usage", usage},
                 {"binding_aliases", stringsOrNull(opts.bindings)},
                 {"items", *items}};
    auto client = controlplane::newCLIHTTPClientForTeam(ctx, opts.team);
    if (!client) return client.error();
    auto manifest = client->post(clientPath(*clientID) + "/setup", body);
    if (!manifest) return manifest.error();

    if (isOnlyJSONFormat(formats)) {
        if (auto st = writeSetupManifest(ctx, *manifest); !st) {
            writeCredentialOutputFailure(ctx, *manifest);
            return st;
        }
        return {};
    }
    auto rendered =
        client->post(clientPath(*clientID) + "/setup/render", Json{{"manifest", *manifest}, {"formats", formats}});
    if (!rendered) {
        writeCredentialOutputFailure(ctx, *manifest);
        return rendered.error();
    }
    if (auto st = writeSetupRenderOutput(ctx, *rendered, formats); !st) {
        writeCredentialOutputFailure(ctx, *manifest);
        return st;
    }
    return {};
}

// ---- client setup render / options ----

struct RenderOptions {
    std::string team;
    std::string client;
    std::string manifestFile;
    std::vector<std::string> connections;
    std::vector<std::string> formats;
};

Result<Json> readSetupManifest(const Context& ctx, std::string_view file) {
    std::string path = text::trim(file);
    if (path.empty()) path = "-";
    auto content = path == "-" ? util::readWholeStream(ctx.in) : util::readWholeFile(ctx.workingDir, path);
    if (!content) return content.error();
    auto parsed = parseJSON(*content);
    if (!parsed) return parsed.error().wrap("setup manifest must be a valid JSON object");
    if (!parsed->is_object())
        return Error("setup manifest must be a valid JSON object: manifest is " + std::string(jsonTypePhrase(*parsed)));
    return std::move(parsed).value();
}

Status runRender(Context& ctx, const RenderOptions& opts, const cli::Args&) {
    auto clientID = requiredID("client", opts.client);
    if (!clientID) return clientID.error();
    auto manifest = readSetupManifest(ctx, opts.manifestFile);
    if (!manifest) return manifest.error();
    auto connections = parseSetupConnections(opts.connections);
    if (!connections) return connections.error();
    const auto formats = normalizeSetupFormats(opts.formats);
    Json body = {{"manifest", std::move(manifest).value()}, {"connections", *connections}, {"formats", formats}};
    auto rendered = controlplane::httpPostPathWithOwner(ctx, clientPath(*clientID) + "/setup/render", body, opts.team);
    if (!rendered) return rendered.error();
    return writeSetupRenderOutput(ctx, *rendered, formats);
}

struct OwnerOptions {
    std::string team;
};

Json optionRow(const Json& option) {
    std::vector<std::string> formats;
    const Json& renderFormats = memberAt(option, {"render_formats"});
    if (renderFormats.is_array()) {
        for (const auto& f : renderFormats) {
            std::string name = text::trim(defaultText(f));
            if (!name.empty()) formats.push_back(name);
        }
    }
    const std::string item = defaultText(memberAt(option, {"binding_alias"})) + ":" +
                             defaultText(memberAt(option, {"selection", "shape_id"})) + ":" +
                             defaultText(memberAt(option, {"selection", "access_method"})) + ":" +
                             defaultText(memberAt(option, {"selection", "endpoint_shape"}));
    return Json{{"binding", memberAt(option, {"binding_alias"})},
                {"connection", memberAt(option, {"credential_shape", "display_name"})},
                {"access_method", memberAt(option, {"access_method", "id"})},
                {"endpoint_shape", memberAt(option, {"endpoint", "shape"})},
                {"recommended", memberAt(option, {"recommended"})},
                {"endpoint", memberAt(option, {"endpoint", "url"})},
                {"formats", text::join(formats, ",")},
                {"item", item}};
}

Status runOptions(Context& ctx, const OwnerOptions& opts, const cli::Args& args) {
    auto clientID = requiredID("client", args[0]);
    if (!clientID) return clientID.error();
    auto response = controlplane::httpGetPathWithOwnerRaw(ctx, clientPath(*clientID) + "/setup/options", opts.team);
    if (!response) return response.error();
    if (!humanMode(ctx)) return output::writeJSON(ctx, *response);
    if (auto st = output::validateCLIOutput(ctx); !st) return st;
    Json rows = Json::array();
    const Json& options = memberAt(*response, {"options"});
    if (options.is_array()) {
        for (const auto& option : options)
            if (option.is_object()) rows.push_back(optionRow(option));
    }
    return output::writeHumanItemsWithColumns(ctx, rows, kOptionColumns);
}

// ---- client credentials status / list / show / extend / revoke ----

struct StatusOptions {
    std::string team;
    std::string client;
    std::string operationID;
};

Status runStatus(Context& ctx, const StatusOptions& opts, const cli::Args& args) {
    auto clientID = idFromFlagOrArg("client", opts.client, args, 0);
    if (!clientID) return clientID.error();
    if (auto st = domain::validateCredentialOperationID(opts.operationID); !st) return st;
    auto response = controlplane::httpGetPathWithOwnerRaw(
        ctx, clientPath(*clientID) + "/setup-operations/" + url::pathEscape(opts.operationID), opts.team);
    if (!response) return response.error();
    if (humanMode(ctx)) {
        const Json& state = memberAt(*response, {"state"});
        std::string note;
        if (state == "not_observed") {
            note =
                "Creation is not yet confirmed. The original request may still commit. Any retry must use the same "
                "operation ID and identical options.\n";
        } else if (state == "committed") {
            note =
                "Credentials were created. This receipt contains no secrets and does not confirm that the "
                "credentials are still active.\n";
        }
        if (auto st = writeErr(ctx, note); !st) return st;
    }
    return output::writeJSON(ctx, *response);
}

struct ClientOptions {
    std::string team;
    std::string client;
};

void appendKind(Json& list, const Json& response, const char* kind) {
    const Json& items = memberAt(response, {"items"});
    if (!items.is_array()) return;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        Json copy = item;
        copy["kind"] = kind;
        list.push_back(std::move(copy));
    }
}

Status runList(Context& ctx, const ClientOptions& opts, const cli::Args& args) {
    auto clientID = idFromFlagOrArg("client", opts.client, args, 0);
    if (!clientID) return clientID.error();
    auto client = controlplane::newCLIHTTPClientForTeam(ctx, opts.team);
    if (!client) return client.error();
    auto groups = client->get(clientPath(*clientID) + "/credential-groups");
    if (!groups) return groups.error();
    auto standalone = client->get(clientPath(*clientID) + "/access-credentials");
    if (!standalone) return standalone.error();
    Json items = Json::array();
    appendKind(items, *groups, "credential_group");
    appendKind(items, *standalone, "credential");
    if (humanMode(ctx)) {
        // An empty list still shows its header row, so the answer reads as "none".
        if (auto st = output::validateCLIOutput(ctx); !st) return st;
        return output::writeHumanItemsWithColumns(ctx, items, kCredentialColumns);
    }
    return output::writeJSON(ctx, Json{{"items", items.empty() ? Json(nullptr) : items}});
}

struct CredentialOptions {
    std::string team;
    std::string credential;
};

bool isCredentialGroupID(std::string_view id) { return text::trim(id).starts_with(kCredentialGroupPrefix); }

// The resource path of a credential or Credential Group id, checked by its kind.
Result<std::string> credentialPath(const CredentialOptions& opts, const cli::Args& args) {
    std::string id = text::trim(opts.credential);
    if (id.empty() && !args.empty()) id = text::trim(args[0]);
    if (id.empty()) return Error("credential or credential group id is required");
    if (isCredentialGroupID(id)) {
        if (auto st = domain::validateID(domain::IDKind::CredentialGroup, id); !st)
            return st.error().wrap("credential group id is invalid");
        return "/api/client-credential-groups/" + url::pathEscape(id);
    }
    if (auto st = domain::validateID(domain::IDKind::ClientAccessCredential, id); !st)
        return st.error().wrap("credential id is invalid");
    return "/api/client-access-credentials/" + url::pathEscape(id);
}

Status runShow(Context& ctx, const CredentialOptions& opts, const cli::Args& args) {
    auto path = credentialPath(opts, args);
    if (!path) return path.error();
    return controlplane::httpGetPathWithOwner(ctx, *path, opts.team);
}

Status runRevoke(Context& ctx, const CredentialOptions& opts, const cli::Args& args) {
    auto path = credentialPath(opts, args);
    if (!path) return path.error();
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, *path + "/revoke", Json::object(), opts.team));
}

struct ExtendOptions {
    std::string team;
    std::string credentialGroup;
    std::chrono::nanoseconds by{0};
};

Status runExtend(Context& ctx, const ExtendOptions& opts, const cli::Args& args) {
    auto id = idFromFlagOrArg("credential-group", opts.credentialGroup, args, 0);
    if (!id) return id.error();
    if (!id->starts_with(kCredentialGroupPrefix)) return Error("credential group id must start with cgrp_");
    if (opts.by <= std::chrono::nanoseconds::zero()) return Error("--by must be a positive duration");
    Json body = {{"extend_by_seconds", std::chrono::duration_cast<std::chrono::seconds>(opts.by).count()}};
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(
                 ctx, "/api/client-credential-groups/" + url::pathEscape(*id) + "/extend", body, opts.team));
}

// ---- constructors ----

std::unique_ptr<cli::Command> newCreateCommand() {
    auto [cmd, opts] =
        newCommandForTeam("create <client_id>", "Create Client credentials", cli::maximumNArgs(1), runCreate);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->aliases = {"new"};
    cmd->longText =
        "Create a Credential Group for a Client and print its setup manifest, or the setup output the service "
        "renders from it.\n\n"
        "Each new operation ID creates new credentials. After an uncertain result, use client credentials status and "
        "retry identical options with the same --operation-id. Scripts using --output json should supply their own "
        "operation ID. Rendering happens after issuance; a rendering failure does not undo creation. Do not blindly "
        "repeat create after an error.\n\n"
        "Recovery requires the active default ZELK token; an operator login or Credential Group ID alone cannot "
        "retrieve plaintext.";
    cmd->example =
        "  zelk client credentials create cli_123\n"
        "  zelk client setup options cli_123\n"
        "  zelk client credentials create cli_123 --binding github --format shell\n"
        "  zelk client credentials create cli_123 --usage all-supported --format sdk-args --format cli-flags\n"
        "  zelk client credentials create cli_123 --usage custom --item github:bearer_header:bearer-token:managed-path";
    auto& flags = cmd->flags();
    flags.addString(&opts.client, "client", 0, "", "client id");
    flags.addString(&opts.operationID, "operation-id", 0, "",
                    "UUID v4 for this creation; reuse only with identical options after checking status");
    flags.addDuration(&opts.ttl, "ttl", 0, std::chrono::hours(2), "setup credential ttl");
    flags.addString(&opts.label, "label", 0, "", "setup label");
    flags.addString(&opts.usage, "usage", 0, "recommended", "setup usage: recommended, all-supported, or custom");
    flags.addStringArray(&opts.bindings, "binding", 0, "binding alias to include");
    flags.addStringArray(&opts.items, "item", 0,
                         "custom item as binding_alias:shape_id[:access_method[:endpoint_shape]] or "
                         "binding_alias::access_method[:endpoint_shape]");
    flags.addStringArray(&opts.formats, "format", 0, kFormatHelp);
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newStatusCommand() {
    auto [cmd, opts] =
        newCommandForTeam("status <client_id> --operation-id <uuid>",
                          "Check whether a credential creation operation committed", cli::maximumNArgs(1), runStatus);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->longText =
        "Check whether a credential creation operation committed.\n\n"
        "Committed confirms historical creation, not current credential validity. Not observed means the original "
        "request may still commit; it does not mean creation failed. Retry only identical options with the original "
        "operation ID.";
    cmd->flags().addString(&opts.client, "client", 0, "", "Client ID");
    cmd->flags().addString(&opts.operationID, "operation-id", 0, "", "Original creation operation UUID v4 (required)");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newListCommand() {
    auto [cmd, opts] = newCommandForTeam("list <client_id>", "List Credential Groups and standalone credentials",
                                         cli::maximumNArgs(1), runList);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->aliases = {"ls"};
    cmd->flags().addString(&opts.client, "client", 0, "", "client id");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newShowCommand() {
    auto [cmd, opts] = newCommandForTeam("show <credential-or-group-id>", "Show safe credential metadata",
                                         cli::maximumNArgs(1), runShow);
    completeIDArguments(*cmd, {IDList::CredentialGroups});
    cmd->aliases = {"get"};
    cmd->flags().addString(&opts.credential, "credential", 0, "", "Client Access Credential or Credential Group id");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newExtendCommand() {
    auto [cmd, opts] = newCommandForTeam("extend <credential-group-id>", "Extend an active Credential Group",
                                         cli::maximumNArgs(1), runExtend);
    completeIDArguments(*cmd, {IDList::CredentialGroups});
    cmd->flags().addString(&opts.credentialGroup, "credential-group", 0, "", "Credential Group id");
    cmd->flags().addDuration(&opts.by, "by", 0, std::chrono::nanoseconds::zero(),
                             "positive duration to add to the current expiry");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newRevokeCommand() {
    auto [cmd, opts] =
        newCommandForTeam("revoke <credential-or-group-id>", "Revoke a Credential Group or standalone credential",
                          cli::maximumNArgs(1), runRevoke);
    completeIDArguments(*cmd, {IDList::CredentialGroups});
    cmd->flags().addString(&opts.credential, "credential", 0, "", "Client Access Credential or Credential Group id");
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newOptionsCommand() {
    auto [cmd, opts] = newCommandForTeam("options <client-id>", "List server-resolved connection options",
                                         cli::exactArgs(1), runOptions);
    completeIDArguments(*cmd, {IDList::Clients});
    cmd->longText =
        "List the connection options the service resolves for each active binding of a Client.\n\n"
        "Each row includes the exact --item selector accepted by client credentials create.\n"
        "Path/Domain variants of the same authentication requirement issue one credential.\n"
        "To switch an already issued credential to another connection, use client setup render --connection.";
    cmd->example = "  zelk client setup options cli_123\n  zelk client setup options cli_123 --output json";
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newRenderCommand() {
    auto [cmd, opts] = newCommandForTeam("render", "Render an existing setup manifest", cli::noArgs(), runRender);
    cmd->longText =
        "Render an existing setup manifest into setup output. The manifest is read from --manifest-file, or from "
        "standard input by default.\n\n"
        "Keep the input and output private: both may contain temporary credentials.\n"
        "Omit --connection to preserve the original endpoint.\n"
        "This never issues or rotates credentials.";
    cmd->example =
        "  zelk client setup render --client cli_123 --manifest-file zelk-setup.json --format shell\n"
        "  zelk client setup render --client cli_123 --format dotenv < zelk-setup.json";
    auto& flags = cmd->flags();
    flags.addString(&opts.client, "client", 0, "", "client id");
    flags.addString(&opts.manifestFile, "manifest-file", 0, "-", "setup manifest JSON file, or - for stdin");
    flags.addStringArray(&opts.connections, "connection", 0,
                         "item_id=connection_id from manifest items[].connections; repeatable; reuses issued "
                         "credentials");
    flags.addStringArray(&opts.formats, "format", 0, kFormatHelp);
    return std::move(cmd);
}

}  // namespace

// ---- shared setup helpers ----

std::vector<std::string> normalizeSetupFormats(const std::vector<std::string>& values) {
    std::vector<std::string> formats;
    std::set<std::string> seen;
    for (const auto& value : values) {
        std::string format = text::toLower(text::trim(value));
        if (format.empty() || !seen.insert(format).second) continue;
        formats.push_back(std::move(format));
    }
    if (formats.empty()) formats.push_back("json");
    return formats;
}

bool isOnlyJSONFormat(const std::vector<std::string>& formats) { return formats.size() == 1 && formats[0] == "json"; }

std::string normalizeSetupUsage(std::string_view value) {
    std::string usage = hyphensToUnderscores(text::toLower(text::trim(value)));
    return usage.empty() ? "recommended" : usage;
}

Result<Json> parseSetupItemFlags(const std::vector<std::string>& values) {
    if (values.empty()) return Json(nullptr);
    Json items = Json::array();
    for (const auto& value : values) {
        const std::string quoted = text::quote(value);
        const Error formError("invalid setup item " + quoted + kItemFormMessage);
        std::vector<std::string> parts = text::split(text::trim(value), ':');
        for (auto& part : parts) part = text::trim(part);
        if (parts.size() < 2 || parts.size() > 4 || parts[0].empty()) return formError;
        Json item = {{"binding_alias", parts[0]}};
        if (!parts[1].empty()) item["shape_id"] = parts[1];
        if (parts.size() >= 3) {
            if (parts[2].empty()) return Error("invalid setup item " + quoted + "; access_method is empty");
            item["access_method"] = hyphensToUnderscores(text::toLower(parts[2]));
        } else if (parts[1].empty()) {
            return formError;
        }
        if (parts.size() == 4) {
            auto shape = normalizeSetupEndpointShape(parts[3]);
            if (!shape) return shape.error().wrap("invalid setup item " + quoted);
            item["endpoint_shape"] = *shape;
        }
        items.push_back(std::move(item));
    }
    return items;
}

Result<Json> parseSetupConnections(const std::vector<std::string>& values) {
    if (values.empty()) return Json(nullptr);
    const Error invalid(
        "connection must select one item_id=connection_id per issued item; inspect manifest items[].connections");
    Json connections = Json::array();
    std::set<std::string> items;
    for (const auto& value : values) {
        const auto eq = value.find('=');
        if (eq == std::string::npos) return invalid;
        const std::string item = text::trim(std::string_view(value).substr(0, eq));
        const std::string connection = text::trim(std::string_view(value).substr(eq + 1));
        if (item.empty() || connection.empty() || !items.insert(item).second) return invalid;
        connections.push_back({{"item_id", item}, {"connection_id", connection}});
    }
    return connections;
}

bool humanMode(const Context& ctx) { return !ctx.flags.quiet && !output::cliOutputJSON(ctx); }

Status writeSetupManifest(const Context& ctx, const Json& manifest) {
    if (ctx.flags.quiet) return {};
    return output::writeText(*ctx.out, encodeJSON(manifest, true) + "\n", "standard output");
}

Status writeSetupRenderOutput(const Context& ctx, const Json& response, const std::vector<std::string>& formats) {
    if (formats.size() == 1) {
        const Json& entry = memberAt(response, {"rendered", formats[0].c_str()});
        const Json& ok = memberAt(entry, {"ok"});
        const Json& content = memberAt(entry, {"content"});
        if (ok.is_boolean() && ok.get<bool>() && content.is_string() && !content.get<std::string>().empty()) {
            if (ctx.flags.quiet) return {};
            std::string warnings;
            const Json& list = memberAt(entry, {"warnings"});
            if (list.is_array()) {
                for (const auto& w : list) {
                    if (!w.is_string()) continue;
                    std::string warning = text::trim(w.get<std::string>());
                    if (!warning.empty()) warnings += "warning: " + warning + "\n";
                }
            }
            if (auto st = writeErr(ctx, warnings); !st) return st;
            return output::writeText(*ctx.out, content.get<std::string>(), "standard output");
        }
    }
    return output::writeJSON(ctx, response);
}

std::unique_ptr<cli::Command> newClientCredentialsCommand() {
    auto group = cli::newGroup("credentials", "Create and manage Client credentials", {"creds"});
    group->longText =
        "Create Credential Groups and manage the safe lifecycle metadata for grouped or standalone Client Access "
        "Credentials.";
    group->add(newCreateCommand());
    group->add(newStatusCommand());
    group->add(newListCommand());
    group->add(newShowCommand());
    group->add(newExtendCommand());
    group->add(newRevokeCommand());
    return group;
}

std::unique_ptr<cli::Command> newClientSetupCommand() {
    auto group = cli::newGroup("setup", "Discover connection options or render an existing setup manifest");
    group->longText =
        "List server-resolved connection options, or render an existing setup manifest, without creating "
        "credentials.\n"
        "Credentials are issued with zelk client credentials create. Recovery with an active default ZELK token is "
        "zelk client handoff setup.";
    group->add(newOptionsCommand());
    group->add(newRenderCommand());
    return group;
}

}  // namespace zelk::commands
