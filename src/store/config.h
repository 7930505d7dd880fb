// The configuration file: named servers, accounts and contexts, one of them current, and the
// rules that pick the context, server URL and defaults a command uses.
#pragma once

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
// The path for messages and output.
std::string mustCLIConfigPathForOutput(const Context& ctx);

// Schema 2, current context "default" pointing at server "default" with no URL.
CLIConfigFileData defaultCLIConfig();
// Reads the file (the default configuration when it does not exist) and normalises it.
// Malformed content: "invalid ZELK CLI config file <path>: <decoder message>".
Result<CLIConfigFileData> loadCLIConfig(const Context& ctx);
// Normalises, encodes and atomically replaces the file (mode 0600).
Status writeCLIConfig(const Context& ctx, CLIConfigFileData& config);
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
// The URL of the named context's server entry; empty when either is missing.
std::string contextServerURL(const CLIConfigFileData& config, std::string_view contextName);
// --server, $ZELK_API_BASE, else the effective context's server URL (empty when none or the
// configuration cannot be read).
std::string controlPlaneBaseURL(const Context& ctx);

// A context supplies its Team and stored credential only for its own server: always when no
// server is given by flag or environment, else only when the base matches the context's URL.
bool contextCanSupplyDefaultsForBase(const Context& ctx, const CLIConfigFileData& config,
                                     std::string_view contextName, std::string_view baseURL);
bool contextCanSupplyDefaults(const Context& ctx, const CLIConfigFileData& config, std::string_view contextName);

// After sign-in: points the effective context (and its account) at the server URL and stores it.
Status ensureCLIContextForServer(const Context& ctx, std::string_view serverURL);

// --team, $ZELK_TEAM_ID, else the effective context's Team when it supplies defaults; trimmed.
// Not validated here.
std::string teamDefault(const Context& ctx);

}  // namespace zelk::store
