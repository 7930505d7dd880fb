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

std::string joinPath(std::string_view dir, std::string_view name) {
    return (std::filesystem::path(dir) / name).lexically_normal().string();
}

Status decodeServer(const Json& value, const std::string& name, CLIServerEntry& entry) {
    std::string field = "servers." + name;
    if (value.is_null()) return {};
    if (!value.is_object()) return decode::typeError(value, field, "object");
    return decode::readString(value, "url", entry.url, field + ".url");
}

Status decodeAccount(const Json& value, const std::string& name, CLIAccountEntry& entry) {
    std::string field = "accounts." + name;
    if (value.is_null()) return {};
    if (!value.is_object()) return decode::typeError(value, field, "object");
    for (auto [key, dst] : {std::pair<const char*, std::string*>{"server", &entry.server},
                            {"credential_ref", &entry.credentialRef},
                            {"user_id", &entry.userID},
                            {"email", &entry.email}}) {
        if (auto s = decode::readString(value, key, *dst, field + "." + key); !s) return s;
    }
    return {};
}

Status decodeContext(const Json& value, const std::string& name, CLIContextEntry& entry) {
    std::string field = "contexts." + name;
    if (value.is_null()) return {};
    if (!value.is_object()) return decode::typeError(value, field, "object");
    for (auto [key, dst] : {std::pair<const char*, std::string*>{"server", &entry.server},
                            {"account", &entry.account},
                            {"team_id", &entry.teamID},
                            {"team_name", &entry.teamName}}) {
        if (auto s = decode::readString(value, key, *dst, field + "." + key); !s) return s;
    }
    return {};
}

template <class Entry, class Decoder>
Status decodeEntries(const Json& doc, std::string_view key, std::map<std::string, Entry>& dst, Decoder decoder) {
    auto object = decode::readObject(doc, key, key);
    if (!object) return object.error();
    if (!*object) return {};
    for (const auto& [name, value] : (*object)->items()) {
        Entry& entry = dst[name];
        if (auto s = decoder(value, name, entry); !s) return s;
    }
    return {};
}

// Members the program does not know are skipped; known members must have their types.
Result<CLIConfigFileData> decodeCLIConfig(std::string_view data) {
    auto doc = parseJSON(data);
    if (!doc) return doc.error();
    CLIConfigFileData config;
    config.schemaVersion = 0;
    if (doc->is_null()) return config;
    if (!doc->is_object()) return decode::typeError(*doc, "config", "object");
    if (auto it = doc->find("schema_version"); it != doc->end() && !it->is_null() && !it->is_number())
        return decode::typeError(*it, "schema_version", "int");
    if (auto s = decode::readString(*doc, "current_context", config.currentContext, "current_context"); !s)
        return s.error();
    if (auto s = decodeEntries(*doc, "servers", config.servers, decodeServer); !s) return s.error();
    if (auto s = decodeEntries(*doc, "accounts", config.accounts, decodeAccount); !s) return s.error();
    if (auto s = decodeEntries(*doc, "contexts", config.contexts, decodeContext); !s) return s.error();
    return config;
}

void putIfNotEmpty(OrderedJson& object, const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
}

bool isBlank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::string zelkHomeDir(const Context& ctx) {
    std::string home = text::trim(ctx.env("ZELK_HOME"));
    if (!home.empty()) return home;
    std::string userHome = ctx.env("HOME");
    if (isBlank(userHome)) return ".zelk";
    return joinPath(userHome, ".zelk");
}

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

Result<CLIConfigFileData> readCLIConfigFile(const std::filesystem::path& workingDir, const std::string& path) {
    auto data = util::readFileIfExists(util::resolve(workingDir, path));
    if (!data) return data.error();
    if (!data->has_value()) return defaultCLIConfig();
    auto config = decodeCLIConfig(**data);
    if (!config) return config.error().wrap("invalid ZELK CLI config file " + path);
    normalizeCLIConfig(*config);
    return config;
}

void normalizeCLIConfig(CLIConfigFileData& config) {
    config.schemaVersion = kConfigSchemaVersion;
    config.currentContext = normalizeCLIContext(config.currentContext);
    CLIContextEntry& current = config.contexts[config.currentContext];
    if (current.server.empty()) current.server = config.currentContext;
    config.servers.try_emplace(current.server);
}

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

Status writeCLIConfigFile(const std::filesystem::path& workingDir, const std::string& path, CLIConfigFileData& config) {
    normalizeCLIConfig(config);
    return util::atomicWritePrivateFile(util::resolve(workingDir, path), encodeCLIConfig(config));
}

std::string normalizeCLIContext(std::string_view name) {
    std::string trimmed = text::trim(name);
    return trimmed.empty() ? std::string(kDefaultContextName) : trimmed;
}

std::string normalizeServerURL(std::string_view url) { return text::trimRight(text::trim(url), "/"); }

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

std::string effectiveCLIContext(std::string_view override, const CLIConfigFileData* config) {
    if (!override.empty()) return std::string(override);
    if (config == nullptr) return std::string(kDefaultContextName);
    if (std::string current = text::trim(config->currentContext); !current.empty()) return current;
    return std::string(kDefaultContextName);
}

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

void pointCLIContextAtServer(CLIConfigFileData& config, const std::string& name, std::string_view serverURL) {
    CLIContextEntry entry;
    if (auto it = config.contexts.find(name); it != config.contexts.end()) entry = it->second;

    std::string server = entry.server.empty() ? name : entry.server;
    config.servers[server].url = normalizeServerURL(serverURL);
    entry.server = server;
    if (entry.account.empty()) entry.account = name;

    CLIAccountEntry account;
    if (auto it = config.accounts.find(entry.account); it != config.accounts.end()) account = it->second;
    account.server = server;
    if (account.credentialRef.empty()) account.credentialRef = "account:" + name;

    config.accounts[entry.account] = account;
    config.contexts[name] = entry;
    if (config.currentContext.empty()) config.currentContext = name;
}

}  // namespace zelk::store
