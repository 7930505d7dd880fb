/*
 * Implements the `api` command group, which creates, lists, shows, tests, updates, enables,
 * disables and deletes API Instances through Control Plane requests. Each constructor binds an
 * options struct to its handler and registers flags that fill it. A handler turns those options
 * into an instance path and, where needed, a JSON body, and returns on the first invalid input
 * before any request is sent. Create has two routes into the same body: raw JSON flags for a named
 * adapter, or the typed general form, which builds config, test config and credential from single
 * flags. The owner chosen by the team option goes along with the requests made here.
 */
#include "commands/api_instance.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "commands/adapter.h"
#include "commands/policy/families.h"
#include "commands/shared/id_completion.h"
#include "commands/shared/ids.h"
#include "commands/shared/input.h"
#include "controlplane/routines.h"
#include "domain/origin_access.h"
#include "json/members.h"
#include "output/write.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::commands {
namespace {

// The columns `api list` asks for in human output.
const std::vector<std::string> kAPIInstanceColumns = {
    "id", "name", "adapter_id", "status", "test_evidence_state", "last_used_at", "last_tested_at"};

// Used as it stands by list and create; instancePath extends it for a single instance.
constexpr const char* kCollectionPath = "/api/api-instances";

// The id is escaped here, so callers append suffixes such as "/test" only to the result. Each
// handler passes an id that has gone through resolveInstanceID.
std::string instancePath(const std::string& id) { return std::string(kCollectionPath) + "/" + url::pathEscape(id); }

// The id may come from --api-instance or from the first argument. That is why the commands accept
// at most one argument instead of exactly one.
Result<std::string> resolveInstanceID(const std::string& flagValue, const cli::Args& args) {
    return idFromFlagOrArg("api-instance", flagValue, args, 0);
}

// Parses JSON text already checked by one of the input routines.
Json parseChecked(const std::string& text) {
    auto parsed = parseJSON(text);
    // A parse failure yields an empty object, not an error. Text that nobody has checked must not
    // be passed in, or a typing mistake would be sent as {}.
    return parsed ? std::move(parsed).value() : Json::object();
}

// The Request Origin Access document: disabled with an empty list unless CIDRs are given and not
// cleared; given CIDRs are sent in their normalised form.
Result<Json> cliOriginAccessJSON(const std::vector<std::string>& cidrs, bool clear) {
    // The clear flag wins over any CIDRs, and both keys are sent even when the filter is off.
    if (clear || cidrs.empty()) return Json{{"ip_filter_enabled", false}, {"allowed_source_cidrs", Json::array()}};
    Json raw = {{"ip_filter_enabled", true}, {"allowed_source_cidrs", cidrs}};
    // The normaliser takes JSON text, hence the encoding of a document that was only just built.
    // Its error is passed on, so a rejected CIDR stops the command before the request.
    auto normalized = domain::normalizeOriginAccessJSON(encodeJSON(raw, false));
    if (!normalized) return normalized.error();
    return Json{{"ip_filter_enabled", normalized->enabled}, {"allowed_source_cidrs", normalized->cidrs}};
}

// The response of create and rotate-secret carries the specific id key that scripts and the
// "Next:" lines rely on.
Json withInstanceID(Json response) {
    // Given {"id": "a1"}, the result is {"id": "a1", "api_instance_id": "a1"}. An api_instance_id
    // already present is kept, a response without either key gains none, and a response that is
    // not an object becomes an empty one.
    if (!response.is_object()) response = Json::object();
    if (!response.contains("api_instance_id")) {
        auto id = response.find("id");
        if (id != response.end()) response["api_instance_id"] = *id;
    }
    return response;
}

// ---- api explain ----

struct ExplainOptions {
    std::string adapter;
};

// The adapter may be named by argument or by flag. Naming it twice is accepted when both agree, so
// "general --adapter general" works, and is an error when they differ.
Status runExplain(Context& ctx, const ExplainOptions& opts, const cli::Args& args) {
    const std::string flag = text::trim(opts.adapter);
    if (!args.empty() && !flag.empty() && flag != args[0]) {
        return Error("adapter id " + text::quote(args[0]) + " conflicts with --adapter " + text::quote(flag));
    }
    // At this point the argument and the flag agree if both are given, so either could be used;
    // the argument is simply tried first.
    const std::string id = args.empty() ? flag : args[0];
    if (id.empty()) return Error("adapter id is required as an argument or with --adapter");
    return explainAdapter(ctx, id);
}

// ---- api create ----

struct CreateOptions {
    // Sent as adapter_id by a raw create. With the typed general form it must be empty or
    // "general".
    std::string adapter;
    std::string name;
    std::string tagsJSON;
    std::string configJSON;
    // Its flag defaults to "{}", so that value cannot be told from a flag that was not given;
    // runCreate allows for this.
    std::string testConfigJSON;
    std::string credentialFile;
    bool credentialStdin = false;
    std::vector<std::string> allowSourceCIDRs;
    // Read only by the typed general form, like the fields from baseURL to testBodyFile below. A
    // raw create takes these settings from its JSON flags.
    std::vector<std::string> allowedMethods;
    std::string baseURL;
    std::string rewrite;
    std::string auth;
    std::string headerName;
    std::string paramName;
    std::string testMethod;
    std::string testURL;
    std::string testHeadersJSON;
    std::string testBody;
    std::string testBodyFile;
    std::string team;
};

// Accepts the dashed spelling of the command line and the underscored one of the config, and
// returns the latter: "replace-base-path" gives "replace_base_path". Blank means the append mode.
// The comparison is case-sensitive.
Result<std::string> normalizeGeneralRewriteMode(std::string_view value) {
    const std::string mode = text::trim(value);
    if (mode.empty() || mode == "append-to-base-path" || mode == "append_base_path")
        return std::string("append_base_path");
    if (mode == "replace-base-path" || mode == "replace_base_path") return std::string("replace_base_path");
    if (mode == "fixed-base-url" || mode == "fixed_base_url") return std::string("fixed_base_url");
    return Error("--rewrite must be append-to-base-path, replace-base-path, or fixed-base-url");
}

// The auth mode in the spelling of the config document, with the one extra name that two of the
// modes need.
struct GeneralAuth {
    std::string mode;
    std::string location;  // header or query parameter name; empty for the other modes
};

// Maps the flag spellings to config spellings, for example "bearer-header" to "bearer" and
// "query-param" to "query". The result also decides later how the credential is treated.
Result<GeneralAuth> normalizeGeneralAuthMode(const CreateOptions& opts) {
    const std::string mode = text::trim(opts.auth);
    if (mode.empty() || mode == "none") return GeneralAuth{"none", ""};
    if (mode == "bearer" || mode == "bearer-header") return GeneralAuth{"bearer", ""};
    if (mode == "basic" || mode == "basic-auth") return GeneralAuth{"basic", ""};
    if (mode == "custom-header" || mode == "custom_header") {
        // The name is required only in this mode and is trimmed before the test, so a value of
        // blanks counts as missing. In other modes --header-name is not looked at.
        std::string header = text::trim(opts.headerName);
        if (header.empty()) return Error("--header-name is required when --auth is custom-header");
        return GeneralAuth{"custom_header", header};
    }
    if (mode == "query" || mode == "query-param") {
        std::string param = text::trim(opts.paramName);
        if (param.empty()) return Error("--param-name is required when --auth is query-param");
        return GeneralAuth{"query", param};
    }
    return Error("--auth must be none, bearer-header, basic-auth, custom-header, or query-param");
}

// Carries the auth mode beside the finished document, so the credential step need not search the
// JSON for it.
struct GeneralConfig {
    Json document;
    std::string authMode;
};

Result<GeneralConfig> generalCreateConfig(const CreateOptions& opts) {
    const std::string baseURL = text::trim(opts.baseURL);
    if (baseURL.empty()) return Error("--base-url is required for create general");
    auto rewrite = normalizeGeneralRewriteMode(opts.rewrite);
    if (!rewrite) return rewrite.error();
    auto auth = normalizeGeneralAuthMode(opts);
    if (!auth) return auth.error();
    std::vector<std::string> methods;
    // Methods are trimmed and upper-cased, so " get " is sent as "GET". A blank entry is an error
    // instead of being skipped; duplicates are kept.
    for (const auto& m : opts.allowedMethods) {
        std::string method = text::toUpper(text::trim(m));
        if (method.empty()) return Error("--allowed-method cannot be empty");
        methods.push_back(std::move(method));
    }

    Json http = {{"base_url", baseURL}, {"rewrite", {{"mode", *rewrite}}}};
    // The key is left out when no method was given, so the document does not carry an empty list.
    if (!opts.allowedMethods.empty()) http["allowed_methods"] = methods;
    Json document = {{"http", std::move(http)}, {"auth_mode", auth->mode}};
    // Only custom_header and query fill the location, so the other modes send no auth_location.
    if (!auth->location.empty()) document["auth_location"] = auth->location;
    return GeneralConfig{std::move(document), auth->mode};
}

// An empty value counts as not given for both flags. With neither, the result is an empty string,
// which generalCreateTestConfig takes as having no body.
Result<std::string> readGeneralTestBody(const Context& ctx, const CreateOptions& opts) {
    if (!opts.testBody.empty() && !opts.testBodyFile.empty()) {
        return Error("use only one of --test-body or --test-body-file");
    }
    if (!opts.testBody.empty()) return opts.testBody;
    // The working directory of the context is passed along with the file name.
    if (!opts.testBodyFile.empty()) return util::readWholeFile(ctx.workingDir, opts.testBodyFile);
    return std::string();
}

// Contains only the parts that were given; with no test flags at all the result is {}.
Result<Json> generalCreateTestConfig(const Context& ctx, const CreateOptions& opts) {
    Json document = Json::object();
    if (auto method = text::trim(opts.testMethod); !method.empty()) document["method"] = method;
    if (auto target = text::trim(opts.testURL); !target.empty()) document["url"] = target;
    if (!text::trim(opts.testHeadersJSON).empty()) {
        // The parsed form is used just for the check and then dropped, so a headers value that is
        // not a JSON object fails here.
        if (auto checked = parseJSONObject(opts.testHeadersJSON, "test-headers-json", false); !checked) {
            return checked.error();
        }
        // The adapter takes the headers as JSON text, so they travel exactly as typed.
        document["headers"] = opts.testHeadersJSON;
    }
    // Unlike method and URL, the body is not trimmed, since blanks and newlines may belong to it.
    // An empty body file has the same effect as no body.
    auto body = readGeneralTestBody(ctx, opts);
    if (!body) return body.error();
    if (!body->empty()) document["body"] = std::move(*body);
    return document;
}

// Returns the credential object for the general adapter. With auth mode "none" the result is an
// empty object whatever was supplied; the other modes read the input and bring its key and value
// into one form.
Result<Json> generalCreateCredential(const Context& ctx, const CreateOptions& opts, const std::string& authMode) {
    if (authMode == "none") {
        // Returns before any input is read, so a create without authentication does not wait on
        // standard input.
        if (opts.credentialFile.empty() && !opts.credentialStdin) return Json::object();
        // A credential given anyway must still be readable JSON; the adapter needs none.
        auto input = readCredentialInputWithDefault(ctx, opts.credentialFile, opts.credentialStdin, false);
        if (!input) return input.error();
        return Json::object();
    }
    auto input = readCredentialInputWithDefault(ctx, opts.credentialFile, opts.credentialStdin, false);
    if (!input) return input.error();
    Json credential = parseChecked(*input);
    // The input may parse as JSON and still be an array or a string. The key lookups below need an
    // object, so this is tested first.
    if (!credential.is_object()) {
        return Error(std::string("credential input must be a valid JSON object: cannot decode ") +
                     jsonTypeName(credential) + " into a JSON object");
    }
    // Accepts "value" as another name for "credential". If the input has both keys, the one under
    // "value" replaces the other.
    if (auto value = credential.find("value"); value != credential.end()) {
        // Moved out before the erase, because erasing the member invalidates the iterator and the
        // value it points to.
        Json moved = std::move(*value);
        credential.erase("value");
        credential["credential"] = std::move(moved);
    }
    // Removes one leading "Bearer ", which is 7 characters long: "Bearer abc" is stored as "abc".
    // The match is case-sensitive, applies in each mode other than "none", and leaves values that
    // are not strings alone.
    if (auto secret = credential.find("credential"); secret != credential.end() && secret->is_string()) {
        const std::string& text = secret->get_ref<const std::string&>();
        // The reference points into the very value being replaced. This works because substr makes
        // a separate string before the assignment takes place.
        if (text::startsWith(text, "Bearer ")) *secret = text.substr(7);
    }
    return credential;
}

// The suggestions shown after a create. Only the new id is filled in; the names in angle brackets
// are left for the user.
std::vector<std::string> createNextCommands(const std::string& id) {
    return {"zelk client bind <client-id> --api-instance " + id + " --alias <route-alias>",
            "zelk client create --help"};
}

// Checks all inputs and builds the whole body before the single POST, so a mistake in a flag
// cannot leave a half-configured instance behind.
Status runCreate(Context& ctx, const CreateOptions& opts, const cli::Args& args) {
    auto tags = parseJSONObject(opts.tagsJSON, "tags-json", true);
    if (!tags) return tags.error();

    // The name is sent as typed, even when it is empty.
    Json body = {{"name", opts.name}, {"tags", parseChecked(*tags)}};
    if (!args.empty()) {
        // An argument selects the typed form, and "general" is the only one there is. Anything
        // else is refused instead of being taken for an adapter id.
        if (args[0] != "general") {
            return Error("typed create helper " + text::quote(args[0]) +
                         " is not supported yet; use --adapter and --config-json for raw create");
        }
        // Repeating --adapter general is harmless and allowed; any other adapter would contradict
        // the argument.
        if (!opts.adapter.empty() && opts.adapter != "general") {
            return Error("create general cannot be combined with --adapter " + text::quote(opts.adapter));
        }
        if (!text::trim(opts.configJSON).empty()) return Error("create general cannot be combined with --config-json");
        // "{}" must pass because it is the default of the flag; without this exception each typed
        // create would be refused.
        if (const std::string testConfig = text::trim(opts.testConfigJSON); !testConfig.empty() && testConfig != "{}") {
            return Error("create general cannot be combined with --test-config-json");
        }
        // The config comes first because the credential step needs the normalised auth mode from
        // it. It also means that a bad flag is reported before a credential is read.
        auto config = generalCreateConfig(opts);
        if (!config) return config.error();
        auto testConfig = generalCreateTestConfig(ctx, opts);
        if (!testConfig) return testConfig.error();
        auto credential = generalCreateCredential(ctx, opts, config->authMode);
        if (!credential) return credential.error();
        body["adapter_id"] = "general";
        body["config"] = std::move(config->document);
        body["test_config"] = std::move(*testConfig);
        body["credential"] = std::move(*credential);
    } else {
        // The raw form sends the credential as read: the renaming of "value" and the removal of
        // "Bearer " belong to the general form only.
        auto credential = readCredentialInputWithDefault(ctx, opts.credentialFile, opts.credentialStdin, true);
        if (!credential) return credential.error();
        auto config = parseJSONObject(opts.configJSON, "config-json", true);
        if (!config) return config.error();
        auto testConfig = parseJSONObject(opts.testConfigJSON, "test-config-json", true);
        if (!testConfig) return testConfig.error();
        // Passed on unchanged, even when empty; nothing here requires --adapter for a raw create.
        body["adapter_id"] = opts.adapter;
        body["config"] = parseChecked(*config);
        body["test_config"] = parseChecked(*testConfig);
        body["credential"] = parseChecked(*credential);
    }
    // Create has no clear flag, hence the false. The key is part of each create body, and without
    // CIDRs it states explicitly that the filter is off.
    auto originAccess = cliOriginAccessJSON(opts.allowSourceCIDRs, false);
    if (!originAccess) return originAccess.error();
    body["origin_access"] = std::move(*originAccess);

    auto response = controlplane::httpPostPathWithOwner(ctx, kCollectionPath, body, opts.team);
    if (!response) return response.error();
    // The id key has to be added before the call, since the writer is told to take the id for the
    // next commands from "api_instance_id".
    return output::writeHTTPJSONWithNext(ctx, withInstanceID(std::move(response).value()), "api_instance_id",
                                         createNextCommands);
}

// ---- api list / show / delete ----

struct TeamOptions {
    std::string team;
};

// Shared by show, delete, enable and disable, which need nothing beyond the instance and its
// owner.
struct InstanceOptions {
    std::string apiInstance;
    std::string team;
};

Status runList(Context& ctx, const TeamOptions& opts, const cli::Args&) {
    return controlplane::httpGetPathWithOwnerColumns(ctx, kCollectionPath, opts.team, kAPIInstanceColumns);
}

Status runShow(Context& ctx, const InstanceOptions& opts, const cli::Args& args) {
    auto id = resolveInstanceID(opts.apiInstance, args);
    if (!id) return id.error();
    return controlplane::httpGetPathWithOwner(ctx, instancePath(*id), opts.team);
}

// Sends the delete as soon as the id is resolved; unlike rotate-secret, it has no confirming flag.
Status runDelete(Context& ctx, const InstanceOptions& opts, const cli::Args& args) {
    auto id = resolveInstanceID(opts.apiInstance, args);
    if (!id) return id.error();
    return output::writeHTTPJSON(ctx, controlplane::httpDeletePathWithOwner(ctx, instancePath(*id), opts.team));
}

// ---- api rotate-secret ----

struct RotateOptions {
    std::string apiInstance;
    std::string credentialFile;
    bool credentialStdin = false;
    bool confirmPromote = false;
    std::string team;
};

Status runRotate(Context& ctx, const RotateOptions& opts, const cli::Args& args) {
    // Tested before anything else, so a run without the flag neither reads the credential from
    // standard input nor contacts the service.
    if (!opts.confirmPromote) return Error("--confirm-promote is required to rotate and activate a new credential");
    auto id = resolveInstanceID(opts.apiInstance, args);
    if (!id) return id.error();
    auto credential = readCredentialInputWithDefault(ctx, opts.credentialFile, opts.credentialStdin, false);
    if (!credential) return credential.error();
    // The constant true is correct because this line is reached only with --confirm-promote. The
    // credential object goes out as read, without the rewriting that the typed general create
    // does.
    Json body = {{"credential", parseChecked(*credential)}, {"confirm_promote", true}};
    auto response = controlplane::httpPostPathWithOwner(ctx, instancePath(*id) + "/secrets/rotate", body, opts.team);
    if (!response) return response.error();
    return output::writeJSON(ctx, withInstanceID(std::move(response).value()));
}

// ---- api test ----

struct TestOptions {
    std::string apiInstance;
    std::string targetJSON;
    std::string preset;
    std::vector<std::string> params;
    std::string team;
};

// key=value pairs; a later value for a key replaces an earlier one.
Result<std::map<std::string, std::string>> parseCLIKeyValues(const std::vector<std::string>& values,
                                                             std::string_view name) {
    // Splits at the first '=' only, so "q=a=b" gives key "q" and value "a=b". The key is trimmed
    // again, but blanks right after the '=' stay in the value. "k=" gives an empty value, and
    // blank entries are skipped.
    std::map<std::string, std::string> pairs;
    for (const auto& raw : values) {
        const std::string entry = text::trim(raw);
        if (entry.empty()) continue;
        const auto eq = entry.find('=');
        // Without an '=' the key stays empty, so "abc" and "=abc" end in the same error. Past that
        // test eq is a real position, which makes eq + 1 a valid start for substr.
        std::string key = eq == std::string::npos ? std::string() : text::trim(entry.substr(0, eq));
        if (key.empty()) return Error("--" + std::string(name) + " must use key=value");
        pairs[std::move(key)] = entry.substr(eq + 1);
    }
    return pairs;
}

// Layers the flags over the JSON target: --preset replaces a preset in it, and --param values are
// merged into its parameters.
Result<Json> buildAPIInstanceTestTarget(const TestOptions& opts) {
    auto parsed = parseJSONObjectMap(opts.targetJSON, "target-json", true);
    if (!parsed) return parsed.error();
    // A JSON null counts as the empty target, so a preset or parameters always land in an object.
    Json target = parsed->has_value() ? std::move(**parsed) : Json::object();
    if (auto preset = text::trim(opts.preset); !preset.empty()) target["preset"] = preset;
    auto params = parseCLIKeyValues(opts.params, "param");
    if (!params) return params.error();
    // Without --param the parameters in the JSON target are left exactly as they are, even if they
    // are not an object.
    if (!params->empty()) {
        auto existing = target.find("parameters");
        // Starts from the parameters already there, so the others survive. {"owner": "acme",
        // "item": "1"} with --param item=42 becomes {"owner": "acme", "item": "42"}. Parameters
        // that are not an object are replaced, and the new values are sent as strings.
        Json parameters = existing != target.end() && existing->is_object() ? *existing : Json::object();
        for (const auto& [key, value] : *params) parameters[key] = value;
        target["parameters"] = std::move(parameters);
    }
    return target;
}

// With no target flags the body is {"target": {}}, since --target-json defaults to "{}".
Status runTest(Context& ctx, const TestOptions& opts, const cli::Args& args) {
    auto id = resolveInstanceID(opts.apiInstance, args);
    if (!id) return id.error();
    auto target = buildAPIInstanceTestTarget(opts);
    if (!target) return target.error();
    return output::writeHTTPJSON(ctx, controlplane::httpPostPathWithOwner(ctx, instancePath(*id) + "/test",
                                                                          Json{{"target", *target}}, opts.team));
}

// ---- api update ----

struct UpdateOptions {
    std::string apiInstance;
    // Holds 0 both when the flag is absent and when 0 is typed; the given member below tells the
    // two apart.
    int64_t expectedRevision = 0;
    std::string name;
    std::string tagsJSON;
    std::string configJSON;
    std::string testConfigJSON;
    std::string status;
    std::vector<std::string> allowSourceCIDRs;
    bool clearSourceCIDRs = false;
    std::string team;
    // Records which flags were typed, for options whose default could also be a typed value.
    cli::FlagsGiven given;
};

Status runUpdate(Context& ctx, const UpdateOptions& opts, const cli::Args& args) {
    auto id = resolveInstanceID(opts.apiInstance, args);
    if (!id) return id.error();
    // Name and status are in the body even when their flags were not given, then as empty strings.
    Json body = {{"name", opts.name}, {"status", opts.status}};
    // Looks at whether the flag was typed, not at its value, so an explicit 0 is an error and not
    // silently the same as no flag. Without the flag the key is left out.
    if (opts.given.has("expected-revision")) {
        if (opts.expectedRevision <= 0) return Error("--expected-revision must be positive");
        body["expected_revision"] = opts.expectedRevision;
    }
    if (auto st = setJSONObject(body, "tags", opts.tagsJSON, "tags-json"); !st) return st;
    if (auto st = setJSONObject(body, "config", opts.configJSON, "config-json"); !st) return st;
    if (auto st = setJSONObject(body, "test_config", opts.testConfigJSON, "test-config-json"); !st) return st;
    // One flag sets a list and the other empties it. cliOriginAccessJSON would let the clear win,
    // so the conflict has to be caught here.
    if (!opts.allowSourceCIDRs.empty() && opts.clearSourceCIDRs) {
        return Error("--allow-source-cidr cannot be combined with --clear-source-cidrs");
    }
    // Unlike create, update sends origin_access only when one of the two flags is given. Sending
    // it on each update would switch the filter off whenever no CIDR was repeated.
    if (!opts.allowSourceCIDRs.empty() || opts.clearSourceCIDRs) {
        auto originAccess = cliOriginAccessJSON(opts.allowSourceCIDRs, opts.clearSourceCIDRs);
        if (!originAccess) return originAccess.error();
        body["origin_access"] = std::move(*originAccess);
    }
    return output::writeHTTPJSON(ctx, controlplane::httpPatchPathWithOwner(ctx, instancePath(*id), body, opts.team));
}

// ---- api enable / disable ----

template <const char* Action>
Status runRouting(Context& ctx, const InstanceOptions& opts, const cli::Args& args) {
    // One handler for both actions: the template argument is the last path segment, so the
    // instance is enabled or disabled by the URL alone and the posted object is empty.
    auto id = resolveInstanceID(opts.apiInstance, args);
    if (!id) return id.error();
    return output::writeHTTPJSON(
        ctx, controlplane::httpPostPathWithOwner(ctx, instancePath(*id) + "/" + Action, Json::object(), opts.team));
}

// Named arrays, because a template argument of type const char* must point to an object such as
// these; a string literal is not allowed there. The text serves as both the command word and the
// URL segment, so changing it changes both.
constexpr char kEnable[] = "enable";
constexpr char kDisable[] = "disable";

// ---- constructors ----

void addInstanceFlag(cli::Command& cmd, std::string* destination) {
    cmd.flags().addString(destination, "api-instance", 0, "", "api instance id");
}

// Shared by create and rotate-secret, so that both take credentials in the same two ways. Neither
// flag takes the secret itself, which keeps it out of the argument list.
void addCredentialFlags(cli::Command& cmd, std::string* file, bool* fromStdin) {
    cmd.flags().addString(file, "credential-file", 0, "", "credential JSON file");
    cmd.flags().addBool(fromStdin, "credential-stdin", 0, false, "read credential JSON from stdin");
}

// The argument is optional because --adapter can name the adapter instead; runExplain reports the
// case where neither does.
std::unique_ptr<cli::Command> newAPIInstanceExplainCommand() {
    auto cmd = cli::newCommand("explain [adapter_id]", "Explain fields needed to create an API Instance",
                               cli::maximumNArgs(1));
    cmd->longText =
        "Explain the fields an API Instance of one adapter needs before it is created: instance config, credential\n"
        "input, persistent test config, one-off test targets, Policy templates and helpers, and a safe first request.";
    cmd->example = "  zelk api explain general\n  zelk api explain --adapter general";
    auto& opts = cli::bindOptions(*cmd, runExplain);
    cmd->flags().addString(&opts.adapter, "adapter", 0, "", "adapter id");
    return cmd;
}

std::unique_ptr<cli::Command> newAPIInstanceCreateCommand() {
    auto cmd = cli::newCommand("create [general]", "Create an API Instance", cli::maximumNArgs(1));
    cmd->aliases = {"new"};
    cmd->longText =
        "Create an API Instance. A raw create with --adapter and the raw JSON fields (--config-json,\n"
        "--test-config-json, --tags-json) works for any adapter; the typed `general` create builds the config of\n"
        "the general adapter, which serves common HTTP APIs, from flags.\n\n"
        "Credentials are accepted as JSON through --credential-file or --credential-stdin.\n"
        "For the general adapter, --auth none does not require credentials.";
    cmd->example =
        "  zelk api create --adapter general --name billing --config-json '{\"http\":{\"base_url\":"
        "\"https://api.example.com\"},\"auth_mode\":\"bearer\"}' --credential-file credential.json\n"
        "  printf '%s' '{\"value\":\"Bearer sk_live_example\"}' | zelk api create general --name billing \\\n"
        "    --base-url https://api.example.com --auth bearer-header --credential-stdin";
    // Must stay a reference: the flags below store the addresses of its fields, and with a copy
    // they would fill an object that is gone by the time the handler runs.
    auto& opts = cli::bindOptions(*cmd, runCreate);
    auto& f = cmd->flags();
    f.addString(&opts.adapter, "adapter", 0, "", "adapter id");
    f.addString(&opts.name, "name", 0, "", "api instance name");
    f.addString(&opts.tagsJSON, "tags-json", 0, "{}", "api instance tags JSON");
    f.addString(&opts.configJSON, "config-json", 0, "", "api instance config JSON");
    // runCreate treats "{}" as not given when it checks the general form, so this default and that
    // test have to change together.
    f.addString(&opts.testConfigJSON, "test-config-json", 0, "{}", "persistent connection test config JSON");
    addCredentialFlags(*cmd, &opts.credentialFile, &opts.credentialStdin);
    f.addStringArray(&opts.allowSourceCIDRs, "allow-source-cidr", 0,
                     "allowed caller IPv4 or IPv6 CIDR; repeat for multiple networks");
    f.addStringArray(&opts.allowedMethods, "allowed-method", 0,
                     "general adapter HTTP method hint for review and Policy templates; repeat as needed; does not "
                     "enforce access");
    f.addString(&opts.baseURL, "base-url", 0, "", "general adapter upstream base URL");
    // The default has to be a spelling that normalizeGeneralRewriteMode accepts, as it goes
    // through the same check as a typed value. The same applies to --auth below and
    // normalizeGeneralAuthMode.
    f.addString(&opts.rewrite, "rewrite", 0, "append-to-base-path",
                "general adapter rewrite mode: append-to-base-path, replace-base-path, or fixed-base-url");
    f.addString(&opts.auth, "auth", 0, "none",
                "general adapter auth mode: none, bearer-header, basic-auth, custom-header, or query-param");
    f.addString(&opts.headerName, "header-name", 0, "", "header name for --auth custom-header");
    f.addString(&opts.paramName, "param-name", 0, "", "query parameter name for --auth query-param");
    f.addString(&opts.testMethod, "test-method", 0, "", "persistent connection test HTTP method");
    f.addString(&opts.testURL, "test-url", 0, "", "persistent connection test URL/path");
    f.addString(&opts.testHeadersJSON, "test-headers-json", 0, "", "persistent connection test headers JSON object");
    f.addString(&opts.testBody, "test-body", 0, "", "persistent connection test body");
    f.addString(&opts.testBodyFile, "test-body-file", 0, "", "persistent connection test body file");
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

std::unique_ptr<cli::Command> newAPIInstanceListCommand() {
    auto [cmd, opts] = newCommandForTeam("list", "List API Instances", cli::noArgs(), runList);
    cmd->aliases = {"ls"};
    // The explicit move is required: cmd is a structured binding, not a local variable of its own,
    // so a return would not move it, and a unique_ptr cannot be copied.
    return std::move(cmd);
}

std::unique_ptr<cli::Command> newAPIInstanceShowCommand() {
    // The usage text shows the id as an argument, yet none is demanded here, because
    // --api-instance may supply it. The other single-instance commands follow the same pattern.
    auto cmd = cli::newCommand("show <api_instance_id>", "Show one API Instance", cli::maximumNArgs(1));
    // Offers API Instance ids when the argument is completed in the shell.
    completeIDArguments(*cmd, {IDList::APIInstances});
    cmd->aliases = {"get"};
    auto& opts = cli::bindOptions(*cmd, runShow);
    addInstanceFlag(*cmd, &opts.apiInstance);
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

std::unique_ptr<cli::Command> newAPIInstanceRotateSecretCommand() {
    auto cmd = cli::newCommand("rotate-secret <api_instance_id>", "Replace an API Instance upstream credential",
                               cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::APIInstances});
    cmd->aliases = {"rotate"};
    cmd->longText =
        "Upload a new upstream credential for an API Instance and promote it to active.\n"
        "The command requires --confirm-promote so credential rotation is explicit.";
    cmd->example = "  zelk api rotate-secret <api_instance_id> --credential-file credential.json --confirm-promote";
    auto& opts = cli::bindOptions(*cmd, runRotate);
    addInstanceFlag(*cmd, &opts.apiInstance);
    addCredentialFlags(*cmd, &opts.credentialFile, &opts.credentialStdin);
    // Off by default, and runRotate refuses to go on without it, so a rotation needs a deliberate
    // flag on each run.
    cmd->flags().addBool(&opts.confirmPromote, "confirm-promote", 0, false,
                         "confirm the new credential should be promoted to active");
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

std::unique_ptr<cli::Command> newAPIInstanceTestCommand() {
    auto cmd = cli::newCommand("test <api_instance_id>", "Run an adapter connection test", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::APIInstances});
    cmd->longText =
        "Run the adapter's connection test for an API Instance. The saved persistent test config is used by default;\n"
        "--preset, --param, and --target-json can override the target for one run.";
    cmd->example =
        "  zelk api test <api_instance_id> --preset list_items\n"
        "  zelk api test <api_instance_id> --preset get_item --param owner=acme --param item=42\n"
        "  zelk api test <api_instance_id> --target-json '{\"method\":\"GET\",\"path\":\"/v1/status\"}'";
    auto& opts = cli::bindOptions(*cmd, runTest);
    addInstanceFlag(*cmd, &opts.apiInstance);
    auto& f = cmd->flags();
    // The empty object stands for no override, to which runTest then adds the preset and
    // parameters.
    f.addString(&opts.targetJSON, "target-json", 0, "{}", "connection test target JSON");
    f.addString(&opts.preset, "preset", 0, "", "semantic adapter test preset for this run");
    f.addStringArray(&opts.params, "param", 0, "preset parameter as key=value; repeatable");
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

std::unique_ptr<cli::Command> newAPIInstanceUpdateCommand() {
    auto cmd =
        cli::newCommand("update <api_instance_id>", "Update API Instance metadata or config", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::APIInstances});
    cmd->aliases = {"edit"};
    auto& opts = cli::bindOptions(*cmd, runUpdate);
    addInstanceFlag(*cmd, &opts.apiInstance);
    auto& f = cmd->flags();
    f.addInt64(&opts.expectedRevision, "expected-revision", 0, 0,
               "update only the revision returned by api get; conflicts require review");
    f.addString(&opts.name, "name", 0, "", "api instance name");
    // The JSON flags default to an empty string here, while create uses "{}" for tags and test
    // config. This keeps a flag that was not given distinct from an explicit empty object.
    f.addString(&opts.tagsJSON, "tags-json", 0, "", "api instance tags JSON");
    f.addString(&opts.configJSON, "config-json", 0, "", "api instance config JSON");
    f.addString(&opts.testConfigJSON, "test-config-json", 0, "", "persistent connection test config JSON");
    f.addString(&opts.status, "status", 0, "", "api instance status");
    f.addStringArray(&opts.allowSourceCIDRs, "allow-source-cidr", 0,
                     "replace allowed caller CIDRs; repeat for multiple networks");
    f.addBool(&opts.clearSourceCIDRs, "clear-source-cidrs", 0, false,
              "disable source IP filtering and clear allowed CIDRs");
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

// Builds the enable and the disable command from one body. Action picks the handler instance and
// supplies the command word, so the word and the request cannot drift apart.
template <const char* Action>
std::unique_ptr<cli::Command> newAPIInstanceRoutingCommand(const char* shortText) {
    auto cmd = cli::newCommand(std::string(Action) + " <api_instance_id>", shortText, cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::APIInstances});
    auto& opts = cli::bindOptions(*cmd, runRouting<Action>);
    addInstanceFlag(*cmd, &opts.apiInstance);
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

std::unique_ptr<cli::Command> newAPIInstanceDeleteCommand() {
    auto cmd = cli::newCommand("delete <api_instance_id>", "Delete an API Instance", cli::maximumNArgs(1));
    completeIDArguments(*cmd, {IDList::APIInstances});
    cmd->aliases = {"rm"};
    cmd->longText =
        "Delete an API Instance when it has no active Client bindings. Deleted or disabled API Instances cannot "
        "route requests or release upstream credentials.";
    auto& opts = cli::bindOptions(*cmd, runDelete);
    addInstanceFlag(*cmd, &opts.apiInstance);
    addOwnerFlag(*cmd, &opts.team);
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newAPIInstanceCommand() {
    auto cmd = cli::newGroup("api", "Manage upstream API Instances");
    cmd->longText =
        "API Instances store the adapter configuration and upstream credentials for one protected upstream API.\n"
        "They can be tested, tagged, bound to Clients and protected by optional Policies.";
    // Adds the subcommands in a callback that captures nothing and so does not depend on this
    // function still running.
    cmd->addChildrenLater([](cli::Command& parent) {
        parent.add(newAPIInstanceExplainCommand());
        parent.add(newAPIInstanceCreateCommand());
        parent.add(newAPIInstanceListCommand());
        parent.add(newAPIInstanceShowCommand());
        parent.add(newAPIInstanceRotateSecretCommand());
        parent.add(newAPIInstanceTestCommand());
        parent.add(newAPIInstanceUpdateCommand());
        parent.add(newAPIInstancePolicyCommand());
        // The two routing commands differ only in the template argument and the short help text.
        parent.add(newAPIInstanceRoutingCommand<kEnable>("Enable API Instance routing"));
        parent.add(newAPIInstanceRoutingCommand<kDisable>("Disable API Instance routing"));
        parent.add(newAPIInstanceDeleteCommand());
    });
    return cmd;
}

}  // namespace zelk::commands
