#include "store/secrets.h"

#include <filesystem>
#include <functional>

#include "json/json.h"
#include "store/config.h"
#include "store/decode.h"
#include "util/files.h"
#include "util/text.h"

namespace zelk::store {

namespace {

Status decodeStringMap(const Json& doc, std::string_view key, std::map<std::string, std::string>& dst) {
    auto object = decode::readObject(doc, key, key);
    if (!object) return object.error();
    if (!*object) return {};
    for (const auto& [name, value] : (*object)->items()) {
        if (value.is_null()) {
            dst[name];
            continue;
        }
        if (!value.is_string()) return decode::typeError(value, std::string(key) + "." + name, "string");
        dst[name] = value.get<std::string>();
    }
    return {};
}

Result<CLISessionFile> decodeCLISessionFile(std::string_view data) {
    auto doc = parseJSON(data);
    if (!doc) return doc.error();
    CLISessionFile file;
    if (doc->is_null()) return file;
    if (!doc->is_object()) return decode::typeError(*doc, "secrets", "object");
    if (auto s = decodeStringMap(*doc, "sessions", file.sessions); !s) return s.error();
    if (auto s = decodeStringMap(*doc, "api_keys", file.apiKeys); !s) return s.error();
    return file;
}

// Stored value under the key, or empty text when the file cannot be read or holds none.
std::string storedCredential(const Context& ctx, std::string_view baseURL,
                             std::map<std::string, std::string> CLISessionFile::*member) {
    auto file = loadCLISessionFile(ctx);
    if (!file) return {};
    const auto& map = (*file).*member;
    auto it = map.find(cliSessionStoreKey(ctx, baseURL));
    return it == map.end() ? std::string() : it->second;
}

Status updateSessionFile(const Context& ctx, const std::function<void(CLISessionFile&)>& change) {
    auto file = loadCLISessionFile(ctx);
    if (!file) return file.error();
    change(*file);
    return writeCLISessionFile(ctx, *file);
}

}  // namespace

std::string cliSessionFilePath(const Context& ctx) {
    if (std::string p = text::trim(ctx.env("ZELK_SESSION_FILE")); !p.empty()) return p;
    if (std::string p = text::trim(ctx.env("ZELK_SECRET_STORE_FILE")); !p.empty()) return p;
    return (std::filesystem::path(zelkHomeDir(ctx)) / "secrets.json").lexically_normal().string();
}

std::string mustCLISecretFilePathForOutput(const Context& ctx) { return cliSessionFilePath(ctx); }

Result<CLISessionFile> loadCLISessionFile(const Context& ctx) {
    std::string path = cliSessionFilePath(ctx);
    auto data = util::readFileIfExists(util::resolve(ctx.workingDir, path));
    if (!data) return data.error();
    if (!data->has_value()) return CLISessionFile{};
    auto file = decodeCLISessionFile(**data);
    if (!file) return file.error().wrap("invalid ZELK CLI session file " + path);
    return file;
}

std::string encodeCLISessionFile(const CLISessionFile& file) {
    Json doc = Json::object();
    if (!file.sessions.empty()) doc["sessions"] = file.sessions;
    if (!file.apiKeys.empty()) doc["api_keys"] = file.apiKeys;
    return encodeJSON(doc, true) + "\n";
}

Status writeCLISessionFile(const Context& ctx, const CLISessionFile& file) {
    return util::atomicWritePrivateFile(util::resolve(ctx.workingDir, cliSessionFilePath(ctx)),
                                         encodeCLISessionFile(file));
}

std::string cliSessionStoreKey(const Context& ctx, std::string_view baseURL) {
    std::string base = normalizeSessionBaseURL(baseURL);
    auto config = loadCLIConfig(ctx);
    const CLIConfigFileData* loaded = config ? &*config : nullptr;
    std::string name = effectiveCLIContext(ctx, loaded);
    CLIContextEntry entry;
    if (loaded) {
        if (auto it = loaded->contexts.find(name); it != loaded->contexts.end()) entry = it->second;
        if (contextCanSupplyDefaultsForBase(ctx, *loaded, name, base)) {
            auto account = loaded->accounts.find(entry.account);
            if (account != loaded->accounts.end() && !text::trim(account->second.credentialRef).empty())
                return account->second.credentialRef;
        } else if (!contextServerURL(*loaded, name).empty()) {
            return "explicit-server:" + base;
        }
    }
    if (text::trim(entry.account).empty()) return "context:" + name;
    return "account:" + entry.account;
}

std::string cliSessionTokenForBase(const Context& ctx, std::string_view baseURL) {
    if (std::string env = text::trim(ctx.env("ZELK_SESSION_TOKEN")); !env.empty()) return env;
    return storedCredential(ctx, baseURL, &CLISessionFile::sessions);
}

std::string cliBearerTokenForBase(const Context& ctx, std::string_view baseURL) {
    return cliSessionTokenForBase(ctx, baseURL);
}

std::string cliAPIKeyForBase(const Context& ctx, std::string_view baseURL) {
    if (std::string env = text::trim(ctx.env("ZELK_API_KEY")); !env.empty()) return env;
    return storedCredential(ctx, baseURL, &CLISessionFile::apiKeys);
}

Status saveCLISessionToken(const Context& ctx, std::string_view baseURL, std::string_view token) {
    std::string key = cliSessionStoreKey(ctx, baseURL);
    return updateSessionFile(ctx, [&](CLISessionFile& file) {
        file.sessions[key] = std::string(token);
        file.apiKeys.erase(key);
    });
}

Status saveCLIAPIKey(const Context& ctx, std::string_view baseURL, std::string_view apiKey) {
    std::string key = cliSessionStoreKey(ctx, baseURL);
    return updateSessionFile(ctx, [&](CLISessionFile& file) {
        file.apiKeys[key] = std::string(apiKey);
        file.sessions.erase(key);
    });
}

Status deleteCLISessionToken(const Context& ctx, std::string_view baseURL) {
    std::string key = cliSessionStoreKey(ctx, baseURL);
    return updateSessionFile(ctx, [&](CLISessionFile& file) { file.sessions.erase(key); });
}

std::string cliSessionProfileName(const Context& ctx) {
    auto config = loadCLIConfig(ctx);
    if (config) return effectiveCLIContext(ctx, &*config);
    return normalizeCLIContext(ctx.flags.context);
}

}  // namespace zelk::store
