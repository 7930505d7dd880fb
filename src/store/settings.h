// The settings of one command: the configuration file read once, the secret file read at most
// once (when a credential is first looked up), and everything derived from them and from the
// global flags and the environment. A command loads one record and passes it down, so every
// step sees the same view of the files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "store/config.h"
#include "store/secrets.h"
#include "util/error.h"

namespace zelk::store {

struct Settings {
    std::filesystem::path workingDir;  // relative file paths are taken from here
    std::string configPath;            // as given (--config) or in the home directory
    std::string secretsPath;
    // The decoded configuration, or the error when it could not be read or decoded. Lookups treat
    // an error as no configuration; changes report it.
    Result<CLIConfigFileData> config = defaultCLIConfig();
    std::string contextFlag;      // --context as given
    std::string contextOverride;  // --context, else $ZELK_CONTEXT, trimmed
    std::string contextName;      // the effective context
    bool serverGiven = false;     // --server or $ZELK_API_BASE is set (not blank)
    std::string serverOverride;   // --server, else $ZELK_API_BASE, normalised
    std::string baseURL;          // the override, else the effective context's server URL
    std::string teamOverride;     // --team, else $ZELK_TEAM_ID, trimmed
    std::string envSessionToken;  // $ZELK_SESSION_TOKEN, trimmed
    std::string envAPIKey;        // $ZELK_API_KEY, trimmed
    // Read on first use; see secretFile().
    mutable std::optional<Result<CLISessionFile>> secrets;
};

// Reads the configuration file and derives the command's settings.
Settings loadSettings(const Context& ctx);

// The secret file, read the first time it is asked for.
const Result<CLISessionFile>& secretFile(const Settings& settings);

// The override, else the effective context's server URL (empty when none or the configuration
// cannot be read).
inline const std::string& controlPlaneBaseURL(const Settings& settings) { return settings.baseURL; }
bool contextCanSupplyDefaultsForBase(const Settings& settings, std::string_view baseURL);
// --team, $ZELK_TEAM_ID, else the effective context's Team when it supplies defaults; trimmed.
// Not validated here.
std::string teamDefault(const Settings& settings);
// The key the credential for this Control Plane base URL is stored under: the account's
// credential reference, "explicit-server:<base>", "context:<name>" or "account:<name>".
std::string cliSessionStoreKey(const Settings& settings, std::string_view baseURL);
// Lookups never fail: an unreadable secret file reads as no stored credential.
// $ZELK_SESSION_TOKEN, else the stored session token.
std::string cliSessionTokenForBase(const Settings& settings, std::string_view baseURL);
// $ZELK_API_KEY, else the stored User API Key.
std::string cliAPIKeyForBase(const Settings& settings, std::string_view baseURL);
// The effective context; when the configuration cannot be read, --context or "default".
std::string cliSessionProfileName(const Settings& settings);

// The changes write the file and keep the record in step with what was written.
Status writeCLIConfig(Settings& settings, CLIConfigFileData config);
// After sign-in: points the effective context (and its account) at the server URL and stores it.
Status ensureCLIContextForServer(Settings& settings, std::string_view serverURL);
// A store key holds one credential: saving one kind removes the other kind under the same key.
Status saveCLISessionToken(Settings& settings, std::string_view baseURL, std::string_view token);
Status saveCLIAPIKey(Settings& settings, std::string_view baseURL, std::string_view key);
// Removes only the session token; a User API Key under the same key stays.
Status deleteCLISessionToken(Settings& settings, std::string_view baseURL);

}  // namespace zelk::store
