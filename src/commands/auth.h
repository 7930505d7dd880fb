// Sign-in (device authorization or the development login URL), whoami and logout.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "context.h"
#include "controlplane/client.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newLoginCommand();
std::unique_ptr<cli::Command> newWhoamiCommand();
std::unique_ptr<cli::Command> newLogoutCommand();

Status runLogin(Context& ctx, bool open);
Status runWhoami(Context& ctx, const std::string& explicitToken);
Status runLogout(Context& ctx, const std::string& explicitToken);

// The login URL of the development mode: a path that already is an http(s) URL is used as it
// is; otherwise it is joined to the base URL.
std::string absoluteControlPlaneURL(const std::string& baseURL, const std::string& path);

// Fetches the CLI session token from the development login URL (its `zelk_session` cookie).
Result<std::string> loginLocal(Context& ctx, const std::string& baseURL, const std::string& loginPath);

// Records the signed-in user on the context's account and picks a default Team when it can.
// Never fails: a problem only skips the remaining steps.
void completeCLIContextAfterLogin(Context& ctx, controlplane::CLIHTTPClient& client, Json& session);

// The members of a session that whoami shows in human mode; nothing secret.
Json humanAuthSessionSummary(const Json& session);

}  // namespace zelk::commands
