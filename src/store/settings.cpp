/*
 * Builds one command's settings record and answers lookups and changes from it. Loading reads the
 * configuration, takes the flag and environment values and derives the context name and base URL;
 * the secret file is read only when a credential is needed. Credential lookups try the environment
 * first, then a store key computed from the current context. Changes write the file first and put
 * the new values in the record only when that succeeds, so a failed write keeps the earlier ones.
 */
#include "store/settings.h"

#include <functional>
#include <map>
#include <utility>

#include "util/text.h"

namespace zelk::store {
namespace {

// The values that depend on the configuration, computed again after it changes.
void deriveFromConfig(Settings& settings) {
    const CLIConfigFileData* config = settings.config ? &*settings.config : nullptr;
    // The context name comes first, as the URL is looked up by it. Starting from the override each
    // time also clears a URL derived from an older configuration.
    settings.contextName = effectiveCLIContext(settings.contextOverride, config);
    settings.baseURL = settings.serverOverride;
    if (settings.baseURL.empty() && config != nullptr)
        settings.baseURL = contextServerURL(*config, settings.contextName);
}

// The member pointer picks the map, so tokens and API keys share one lookup and one key.
std::string storedCredential(const Settings& settings, std::string_view baseURL,
                             std::map<std::string, std::string> CLISessionFile::*member) {
    const auto& file = secretFile(settings);
    if (!file) return {};
    const auto& map = (*file).*member;
    auto it = map.find(cliSessionStoreKey(settings, baseURL));
    return it == map.end() ? std::string() : it->second;
}

Status updateSecretFile(Settings& settings, const std::function<void(CLISessionFile&)>& change) {
    const auto& loaded = secretFile(settings);
    // An unreadable file stops the change here, so its content is not replaced by a nearly empty
    // record.
    if (!loaded) return loaded.error();
    // The change works on a copy, as loaded refers to the cached record replaced below.
    CLISessionFile file = *loaded;
    change(file);
    if (auto st = writeCLISessionFile(settings.workingDir, settings.secretsPath, file); !st) return st;
    settings.secrets = Result<CLISessionFile>(std::move(file));
    return {};
}

}  // namespace

Settings loadSettings(const Context& ctx) {
    Settings settings;
    settings.workingDir = ctx.workingDir;
    settings.configPath = cliConfigFilePath(ctx);
    settings.secretsPath = cliSessionFilePath(ctx);
    settings.config = readCLIConfigFile(ctx.workingDir, settings.configPath);
    settings.contextFlag = ctx.flags.context;
    settings.contextOverride = contextOverride(ctx);
    settings.serverGiven = serverGiven(ctx);
    settings.serverOverride = serverOverride(ctx);
    settings.teamOverride = text::trim(ctx.flags.team);
    if (settings.teamOverride.empty()) settings.teamOverride = text::trim(ctx.env("ZELK_TEAM_ID"));
    settings.envSessionToken = text::trim(ctx.env("ZELK_SESSION_TOKEN"));
    settings.envAPIKey = text::trim(ctx.env("ZELK_API_KEY"));
    deriveFromConfig(settings);
    return settings;
}

const Result<CLISessionFile>& secretFile(const Settings& settings) {
    // A failed read is kept too, so later calls return the same error without trying again.
    if (!settings.secrets) settings.secrets = readCLISessionFile(settings.workingDir, settings.secretsPath);
    return *settings.secrets;
}

bool contextCanSupplyDefaultsForBase(const Settings& settings, std::string_view baseURL) {
    // True even when the configuration could not be read, so callers check that themselves.
    if (!settings.serverGiven) return true;
    if (!settings.config) return false;
    return contextCanSupplyDefaultsForBase(true, *settings.config, settings.contextName, baseURL);
}

std::string teamDefault(const Settings& settings) {
    if (!settings.teamOverride.empty()) return settings.teamOverride;
    if (!settings.config) return {};
    if (!contextCanSupplyDefaultsForBase(settings, settings.baseURL)) return {};
    const auto& contexts = settings.config->contexts;
    auto it = contexts.find(settings.contextName);
    return it == contexts.end() ? std::string() : text::trim(it->second.teamID);
}

// For context "prod" with account "alice", a non-blank credentialRef is the key, else
// "account:alice"; with no account it is "context:prod". A given server that does not match the
// context's non-empty URL gives "explicit-server:" and the base. The key follows the
// configuration, so a change to that can move later lookups to another key.
std::string cliSessionStoreKey(const Settings& settings, std::string_view baseURL) {
    std::string base = normalizeSessionBaseURL(baseURL);
    const std::string& name = settings.contextName;
    CLIContextEntry entry;
    if (settings.config) {
        const CLIConfigFileData& config = *settings.config;
        if (auto it = config.contexts.find(name); it != config.contexts.end()) entry = it->second;
        if (contextCanSupplyDefaultsForBase(settings, base)) {
            auto account = config.accounts.find(entry.account);
            if (account != config.accounts.end() && !text::trim(account->second.credentialRef).empty())
                return account->second.credentialRef;
        } else if (!contextServerURL(config, name).empty()) {
            return "explicit-server:" + base;
        }
    }
    if (text::trim(entry.account).empty()) return "context:" + name;
    return "account:" + entry.account;
}

std::string cliSessionTokenForBase(const Settings& settings, std::string_view baseURL) {
    if (!settings.envSessionToken.empty()) return settings.envSessionToken;
    return storedCredential(settings, baseURL, &CLISessionFile::sessions);
}

std::string cliAPIKeyForBase(const Settings& settings, std::string_view baseURL) {
    if (!settings.envAPIKey.empty()) return settings.envAPIKey;
    return storedCredential(settings, baseURL, &CLISessionFile::apiKeys);
}

std::string cliSessionProfileName(const Settings& settings) {
    if (settings.config) return settings.contextName;
    // $ZELK_CONTEXT plays no part in this fallback, since only the flag is used.
    return normalizeCLIContext(settings.contextFlag);
}

Status writeCLIConfig(Settings& settings, CLIConfigFileData config) {
    // The write normalises config in place, so the record then holds what the file holds.
    if (auto st = writeCLIConfigFile(settings.workingDir, settings.configPath, config); !st) return st;
    settings.config = std::move(config);
    deriveFromConfig(settings);
    return {};
}

Status ensureCLIContextForServer(Settings& settings, std::string_view serverURL) {
    // Reports the load error instead of replacing a file that could not be read.
    if (!settings.config) return settings.config.error();
    CLIConfigFileData config = *settings.config;
    pointCLIContextAtServer(config, settings.contextName, serverURL);
    return writeCLIConfig(settings, std::move(config));
}

Status saveCLISessionToken(Settings& settings, std::string_view baseURL, std::string_view token) {
    std::string key = cliSessionStoreKey(settings, baseURL);
    return updateSecretFile(settings, [&](CLISessionFile& file) {
        file.sessions[key] = std::string(token);
        file.apiKeys.erase(key);
    });
}

Status saveCLIAPIKey(Settings& settings, std::string_view baseURL, std::string_view apiKey) {
    std::string key = cliSessionStoreKey(settings, baseURL);
    return updateSecretFile(settings, [&](CLISessionFile& file) {
        file.apiKeys[key] = std::string(apiKey);
        file.sessions.erase(key);
    });
}

Status deleteCLISessionToken(Settings& settings, std::string_view baseURL) {
    std::string key = cliSessionStoreKey(settings, baseURL);
    // A missing key is no error; the file is still written.
    return updateSecretFile(settings, [&](CLISessionFile& file) { file.sessions.erase(key); });
}

}  // namespace zelk::store
