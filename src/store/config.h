// The configuration file: named servers, accounts and contexts, one of them current, and the
// rules that pick the context, server URL and defaults a command uses.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "context.h"
#include "util/error.h"

namespace zelk::store {

inline constexpr int kConfigSchemaVersion = 2;
inline constexpr std::string_view kDefaultContextName = "default";

struct CLIServerEntry {
    std::string url;  // trimmed, no trailing "/"; may be empty
};

struct CLIAccountEntry {
    std::string server;
    std::string credentialRef;  // key of the account's credential in the secret file
    std::string userID;
    std::string email;
};

struct CLIContextEntry {
    std::string server;
    std::string account;
    std::string teamID;
    std::string teamName;
};

struct CLIConfigFileData {
    int schemaVersion = kConfigSchemaVersion;
    std::string currentContext;
    std::map<std::string, CLIServerEntry> servers;
    std::map<std::string, CLIAccountEntry> accounts;
    std::map<std::string, CLIContextEntry> contexts;
};

// $ZELK_HOME (trimmed) or ~/.zelk; ".zelk" when no home directory is known.
std::string zelkHomeDir(const Context& ctx);
// --config when not blank (used as given), else config.json in the home directory.
std::string cliConfigFilePath(const Context& ctx);

// Schema 2, current context "default" pointing at server "default" with no URL.
CLIConfigFileData defaultCLIConfig();
// Reads the file (the default configuration when it does not exist) and normalises it.
// Malformed content: "invalid ZELK CLI config file <path>: <decoder message>".
Result<CLIConfigFileData> loadCLIConfig(const Context& ctx);
// The same for the file at `path` (taken from `workingDir` when relative).
Result<CLIConfigFileData> readCLIConfigFile(const std::filesystem::path& workingDir, const std::string& path);
// Normalises, encodes and atomically replaces the file (mode 0600).
Status writeCLIConfig(const Context& ctx, CLIConfigFileData& config);
Status writeCLIConfigFile(const std::filesystem::path& workingDir, const std::string& path, CLIConfigFileData& config);
// The bytes written: members in fixed order, names sorted, two-space indent, final newline.
std::string encodeCLIConfig(const CLIConfigFileData& config);
// Makes sure the current context and its server exist (see the file format's invariants).
void normalizeCLIConfig(CLIConfigFileData& config);

// Trimmed, "default" when empty.
std::string normalizeCLIContext(std::string_view name);
// Trimmed, trailing "/" removed.
std::string normalizeServerURL(std::string_view url);
// The bare base: trailing "/" in the path, the query and the fragment removed.
std::string normalizeSessionBaseURL(std::string_view url);

// --context, $ZELK_CONTEXT, the file's current context (when a configuration is given), "default".
std::string effectiveCLIContext(const Context& ctx, const CLIConfigFileData* config);
// The same, given the trimmed --context or $ZELK_CONTEXT value (empty when neither is set).
std::string effectiveCLIContext(std::string_view contextOverride, const CLIConfigFileData* config);
// --context, else $ZELK_CONTEXT, trimmed; empty when neither is set.
std::string contextOverride(const Context& ctx);
// The URL of the named context's server entry; empty when either is missing.
std::string contextServerURL(const CLIConfigFileData& config, std::string_view contextName);
// --server, else $ZELK_API_BASE, normalised; empty when neither is set.
std::string serverOverride(const Context& ctx);
// Whether --server or $ZELK_API_BASE is set (not blank).
bool serverGiven(const Context& ctx);

// A context supplies its Team and stored credential only for its own server: always when no
// server is given by flag or environment, else only when the base matches the context's URL.
bool contextCanSupplyDefaultsForBase(bool serverGiven, const CLIConfigFileData& config, std::string_view contextName,
                                     std::string_view baseURL);
bool contextCanSupplyDefaultsForBase(const Context& ctx, const CLIConfigFileData& config, std::string_view contextName,
                                     std::string_view baseURL);

// Points the named context (and its account) at the server URL, in the record only.
void pointCLIContextAtServer(CLIConfigFileData& config, const std::string& contextName, std::string_view serverURL);

}  // namespace zelk::store
