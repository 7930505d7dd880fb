// Sign-in (device authorization or the development login URL), whoami and logout.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

std::unique_ptr<cli::Command> newLoginCommand();
std::unique_ptr<cli::Command> newWhoamiCommand();
std::unique_ptr<cli::Command> newLogoutCommand();

// The login URL of the development mode: a path that already is an http(s) URL is used as it
// is; otherwise it is joined to the base URL.
std::string absoluteControlPlaneURL(const std::string& baseURL, const std::string& path);

// The members of a session that whoami shows in human mode; nothing secret.
Json humanAuthSessionSummary(const Json& session);

}  // namespace zelk::commands
