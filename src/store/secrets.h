// The secret file: CLI session tokens and User API Keys, each under a store key that names the
// account, context or server it belongs to. Environment variables override the file.
#pragma once

#include <filesystem>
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

// An empty record when the file does not exist. Malformed content:
// "invalid ZELK CLI session file <path>: <decoder message>".
Result<CLISessionFile> loadCLISessionFile(const Context& ctx);
Status writeCLISessionFile(const Context& ctx, const CLISessionFile& file);
// The same for the file at `path` (taken from `workingDir` when relative).
Result<CLISessionFile> readCLISessionFile(const std::filesystem::path& workingDir, const std::string& path);
Status writeCLISessionFile(const std::filesystem::path& workingDir, const std::string& path,
                           const CLISessionFile& file);
// The bytes written: keys sorted, empty maps left out, two-space indent, final newline.
std::string encodeCLISessionFile(const CLISessionFile& file);

// The lookups by store key and the changes live with the command's settings (store/settings.h).

}  // namespace zelk::store
