// The secret file: CLI session tokens and User API Keys, each under a store key that names the
// account, context or server it belongs to. Environment variables override the file.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "context.h"
#include "util/error.h"

namespace zelk::store {

struct CLISessionFile {
    std::map<std::string, std::string> sessions;  // store key -> session token
    std::map<std::string, std::string> apiKeys;   // store key -> User API Key
};

// $ZELK_SESSION_FILE, $ZELK_SECRET_STORE_FILE (both trimmed), else secrets.json in the home directory.
std::string cliSessionFilePath(const Context& ctx);
std::string mustCLISecretFilePathForOutput(const Context& ctx);

// An empty record when the file does not exist. Malformed content:
// "invalid ZELK CLI session file <path>: <decoder message>".
Result<CLISessionFile> loadCLISessionFile(const Context& ctx);
Status writeCLISessionFile(const Context& ctx, const CLISessionFile& file);
// The bytes written: keys sorted, empty maps left out, two-space indent, final newline.
std::string encodeCLISessionFile(const CLISessionFile& file);

// The key the credential for this Control Plane base URL is stored under: the account's
// credential reference, "explicit-server:<base>", "context:<name>" or "account:<name>".
std::string cliSessionStoreKey(const Context& ctx, std::string_view baseURL);

// Lookups never fail: an unreadable secret file reads as no stored credential.
// $ZELK_SESSION_TOKEN, else the stored session token.
std::string cliSessionTokenForBase(const Context& ctx, std::string_view baseURL);
std::string cliBearerTokenForBase(const Context& ctx, std::string_view baseURL);
// $ZELK_API_KEY, else the stored User API Key.
std::string cliAPIKeyForBase(const Context& ctx, std::string_view baseURL);

// A store key holds one credential: saving one kind removes the other kind under the same key.
Status saveCLISessionToken(const Context& ctx, std::string_view baseURL, std::string_view token);
Status saveCLIAPIKey(const Context& ctx, std::string_view baseURL, std::string_view key);
// Removes only the session token; a User API Key under the same key stays.
Status deleteCLISessionToken(const Context& ctx, std::string_view baseURL);

// The effective context; when the configuration cannot be read, --context or "default".
std::string cliSessionProfileName(const Context& ctx);

}  // namespace zelk::store
