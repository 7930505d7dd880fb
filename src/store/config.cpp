/*
 * Loads, normalizes, edits and encodes the CLI configuration, a JSON document whose contexts refer
 * to servers and accounts by name, and works out which context and server URL apply. Reading runs
 * from file text through decoding to normalization, and a file that does not exist yields the
 * built-in default. Writing normalizes the caller's data before encoding it. For the context and
 * the server, a flag comes before its environment variable. Edits stay in the caller's object
 * until one of the write functions is called.
 */
#include "store/config.h"

#include <filesystem>

#include "json/json.h"
#include "json/ordered.h"
#include "store/decode.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::store {

namespace {

// Normalization is purely textual and never looks at the disk. The name must be relative, because
// an absolute one would replace the directory.
std::string joinPath(std::string_view dir, std::string_view name) {
    return (std::filesystem::path(dir) / name).lexically_normal().string();
}

// This and the two decoders below share one signature so that the map reader can call them for
// each entry; the path says where in the document an entry sits.
Status decodeServer(const Json& value, const std::string& path, CLIServerEntry& entry) {
    const auto& r = decode::reader();
    return r.record(value, path, {r.string("url", &entry.url)});
}

Status decodeAccount(const Json& value, const std::string& path, CLIAccountEntry& entry) {
    const auto& r = decode::reader();
    return r.record(value, path,
                    {r.string("server", &entry.server), r.string("credential_ref", &entry.credentialRef),
                     r.string("user_id", &entry.userID), r.string("email", &entry.email)});
}

Status decodeContext(const Json& value, const std::string& path, CLIContextEntry& entry) {
    const auto& r = decode::reader();
    return r.record(value, path,
                    {r.string("server", &entry.server), r.string("account", &entry.account),
                     r.string("team_id", &entry.teamID), r.string("team_name", &entry.teamName)});
}

// Members the program does not know are skipped; known members must have their types.
Result<CLIConfigFileData> decodeCLIConfig(std::string_view data) {
    auto doc = parseJSON(data);
    if (!doc) return doc.error();
    CLIConfigFileData config;
    config.schemaVersion = 0;
    // A JSON null yields a config with nothing in it, which normalizeCLIConfig then gives a
    // current context and server.
    if (doc->is_null()) return config;
    if (!doc->is_object()) return decode::typeError(*doc, "config", "object");
    const auto& r = decode::reader();
    auto st = r.record(*doc, "",
                       {{"schema_version",
                         [](const Json& v, const std::string& path) -> Status {
                             // Only the type is checked and the number is not kept;
                             // normalizeCLIConfig sets the version after decoding.
                             if (!v.is_null() && !v.is_number()) return decode::typeError(v, path, "int");
                             return {};
                         }},
                        r.string("current_context", &config.currentContext),
                        r.map<CLIServerEntry>("servers", &config.servers, decodeServer),
                        r.map<CLIAccountEntry>("accounts", &config.accounts, decodeAccount),
                        r.map<CLIContextEntry>("contexts", &config.contexts, decodeContext)});
    if (!st) return st.error();
    return config;
}

// Leaves the member out altogether when the value is empty, so optional fields do not appear as
// empty strings in the file.
void putIfNotEmpty(OrderedJson& object, const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
}

bool isBlank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

// ZELK_HOME wins and is used trimmed. HOME is tested for being blank but otherwise used as it
// stands, and with neither set the result is a relative directory.
std::string zelkHomeDir(const Context& ctx) {
    std::string home = text::trim(ctx.env("ZELK_HOME"));
    if (!home.empty()) return home;
    std::string userHome = ctx.env("HOME");
    if (isBlank(userHome)) return ".zelk";
    return joinPath(userHome, ".zelk");
}

// A blank flag counts as not given; any other is returned untrimmed. The path may be relative, so
// the read and write functions resolve it against the working directory.
std::string cliConfigFilePath(const Context& ctx) {
    if (!isBlank(ctx.flags.config)) return ctx.flags.config;
    return joinPath(zelkHomeDir(ctx), "config.json");
}

CLIConfigFileData defaultCLIConfig() {
    CLIConfigFileData config;
    config.currentContext = std::string(kDefaultContextName);
    config.servers[std::string(kDefaultContextName)] = CLIServerEntry{};
    config.contexts[std::string(kDefaultContextName)] = CLIContextEntry{std::string(kDefaultContextName), "", "", ""};
    return config;
}

Result<CLIConfigFileData> loadCLIConfig(const Context& ctx) {
    return readCLIConfigFile(ctx.workingDir, cliConfigFilePath(ctx));
}

// The read result has two layers: an error when reading failed, and an empty optional when there
// is no file. Only the second gives defaults. A file that does not decode is an error, so a
// damaged config is not mistaken for a fresh one.
Result<CLIConfigFileData> readCLIConfigFile(const std::filesystem::path& workingDir, const std::string& path) {
    auto data = util::readFileIfExists(util::resolve(workingDir, path));
    if (!data) return data.error();
    if (!data->has_value()) return defaultCLIConfig();
    auto config = decodeCLIConfig(**data);
    if (!config) return config.error().wrap("invalid ZELK CLI config file " + path);
    normalizeCLIConfig(*config);
    return config;
}

// Afterwards the current context has an entry, that entry names a server, and the server has an
// entry, though its URL may be empty. The name must be settled first, because indexing the map
// creates the entry. An existing server is left alone, contexts other than the current one are not
// repaired, and a second call changes nothing. An empty config ends up with the default context
// pointing at a server of the same name.
void normalizeCLIConfig(CLIConfigFileData& config) {
    config.schemaVersion = kConfigSchemaVersion;
    config.currentContext = normalizeCLIContext(config.currentContext);
    CLIContextEntry& current = config.contexts[config.currentContext];
    if (current.server.empty()) current.server = config.currentContext;
    config.servers.try_emplace(current.server);
}

// Members are written in the order they are added here. An account's server and credential
// reference, and a context's server, are written even when empty; the remaining members of both go
// through putIfNotEmpty.
std::string encodeCLIConfig(const CLIConfigFileData& config) {
    OrderedJson doc = OrderedJson::object();
    doc["schema_version"] = config.schemaVersion;
    doc["current_context"] = config.currentContext;
    OrderedJson servers = OrderedJson::object();
    // Names come from maps, so each is new: appended without a search (linear in the count).
    for (const auto& [name, server] : config.servers) appendNewMember(servers, name, OrderedJson{{"url", server.url}});
    OrderedJson accounts = OrderedJson::object();
    for (const auto& [name, account] : config.accounts) {
        OrderedJson a = OrderedJson::object();
        a["server"] = account.server;
        a["credential_ref"] = account.credentialRef;
        putIfNotEmpty(a, "user_id", account.userID);
        putIfNotEmpty(a, "email", account.email);
        appendNewMember(accounts, name, std::move(a));
    }
    OrderedJson contexts = OrderedJson::object();
    for (const auto& [name, context] : config.contexts) {
        OrderedJson c = OrderedJson::object();
        c["server"] = context.server;
        putIfNotEmpty(c, "account", context.account);
        putIfNotEmpty(c, "team_id", context.teamID);
        putIfNotEmpty(c, "team_name", context.teamName);
        appendNewMember(contexts, name, std::move(c));
    }
    doc["servers"] = std::move(servers);
    doc["accounts"] = std::move(accounts);
    doc["contexts"] = std::move(contexts);
    return encodeJSON(doc, true) + "\n";
}

Status writeCLIConfig(const Context& ctx, CLIConfigFileData& config) {
    return writeCLIConfigFile(ctx.workingDir, cliConfigFilePath(ctx), config);
}

// Normalization changes the caller's config in place, so after the call it matches the text that
// was encoded, even if the write failed.
Status writeCLIConfigFile(const std::filesystem::path& workingDir, const std::string& path, CLIConfigFileData& config) {
    normalizeCLIConfig(config);
    return util::atomicWritePrivateFile(util::resolve(workingDir, path), encodeCLIConfig(config));
}

std::string normalizeCLIContext(std::string_view name) {
    std::string trimmed = text::trim(name);
    return trimmed.empty() ? std::string(kDefaultContextName) : trimmed;
}

// Whitespace goes first, so that a slash followed by blanks is still found at the end.
std::string normalizeServerURL(std::string_view url) { return text::trimRight(text::trim(url), "/"); }

// Produces a form for comparing base URLs: query, fragment and trailing slash are dropped, so
// spellings that differ only in those compare equal. Text that does not parse is merely trimmed.
// The path and its raw form are trimmed together so that they keep describing the same path.
std::string normalizeSessionBaseURL(std::string_view raw) {
    std::string trimmed = text::trim(raw);
    auto u = url::parse(trimmed);
    if (!u) return text::trimRight(trimmed, "/");
    u->path = text::trimRight(u->path, "/");
    u->rawPath = text::trimRight(u->rawPath, "/");
    u->rawQuery.clear();
    u->forceQuery = false;
    u->fragment.clear();
    return text::trimRight(u->toString(), "/");
}

std::string contextOverride(const Context& ctx) {
    if (std::string flag = text::trim(ctx.flags.context); !flag.empty()) return flag;
    return text::trim(ctx.env("ZELK_CONTEXT"));
}

std::string effectiveCLIContext(const Context& ctx, const CLIConfigFileData* config) {
    return effectiveCLIContext(contextOverride(ctx), config);
}

// The override is taken as given, without checking that the config has such a context. A null
// config is allowed and gives the default name, as does a blank current context.
std::string effectiveCLIContext(std::string_view override, const CLIConfigFileData* config) {
    if (!override.empty()) return std::string(override);
    if (config == nullptr) return std::string(kDefaultContextName);
    if (std::string current = text::trim(config->currentContext); !current.empty()) return current;
    return std::string(kDefaultContextName);
}

// Follows context to server to URL. A missing link gives the same empty string as a server without
// a URL, so callers cannot tell these cases apart.
std::string contextServerURL(const CLIConfigFileData& config, std::string_view contextName) {
    auto context = config.contexts.find(std::string(contextName));
    if (context == config.contexts.end()) return {};
    auto server = config.servers.find(context->second.server);
    if (server == config.servers.end()) return {};
    return normalizeServerURL(server->second.url);
}

std::string serverOverride(const Context& ctx) {
    if (std::string flag = normalizeServerURL(ctx.flags.server); !flag.empty()) return flag;
    return normalizeServerURL(ctx.env("ZELK_API_BASE"));
}

bool serverGiven(const Context& ctx) { return !isBlank(ctx.flags.server) || !isBlank(ctx.env("ZELK_API_BASE")); }

// Without an explicitly given server, the context's defaults apply. With one, they apply only if
// the context's own URL has the same normalized form, which keeps defaults tied to one server from
// being used with another. A context without a URL never matches, even when the base URL is empty
// too.
bool contextCanSupplyDefaultsForBase(bool serverGiven, const CLIConfigFileData& config, std::string_view contextName,
                                     std::string_view baseURL) {
    if (!serverGiven) return true;
    std::string own = normalizeSessionBaseURL(contextServerURL(config, contextName));
    return !own.empty() && own == normalizeSessionBaseURL(baseURL);
}

bool contextCanSupplyDefaultsForBase(const Context& ctx, const CLIConfigFileData& config, std::string_view contextName,
                                     std::string_view baseURL) {
    return contextCanSupplyDefaultsForBase(serverGiven(ctx), config, contextName, baseURL);
}

// Creates or updates the context, its server and its account together, reusing names already
// linked. For an unknown context "dev", server and account are both named "dev" and the credential
// reference becomes "account:dev". If the context already names a shared server, that server's URL
// changes for every context using it.
void pointCLIContextAtServer(CLIConfigFileData& config, const std::string& name, std::string_view serverURL) {
    CLIContextEntry entry;
    if (auto it = config.contexts.find(name); it != config.contexts.end()) entry = it->second;

    std::string server = entry.server.empty() ? name : entry.server;
    config.servers[server].url = normalizeServerURL(serverURL);
    entry.server = server;
    if (entry.account.empty()) entry.account = name;

    // Looked up only after the account name has been filled in above. Starting from the stored
    // entry keeps its user id, email and any existing credential reference; only the server is
    // always overwritten.
    CLIAccountEntry account;
    if (auto it = config.accounts.find(entry.account); it != config.accounts.end()) account = it->second;
    account.server = server;
    if (account.credentialRef.empty()) account.credentialRef = "account:" + name;

    config.accounts[entry.account] = account;
    config.contexts[name] = entry;
    // An already selected context stays selected, so pointing another one at a server does not
    // switch to it.
    if (config.currentContext.empty()) config.currentContext = name;
}

}  // namespace zelk::store
