// The command families of the `client` group, and the setup-output helpers that the credential
// and handoff families share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "context.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::commands {

// ---- Clients and Client Bindings (clients.cpp) ----

std::unique_ptr<cli::Command> newClientCreateCommand();
std::unique_ptr<cli::Command> newClientListCommand();
std::unique_ptr<cli::Command> newClientShowCommand();
std::unique_ptr<cli::Command> newClientUpdateCommand();
// `enable` or `disable` of a Client.
std::unique_ptr<cli::Command> newClientActionCommand(const std::string& action);
std::unique_ptr<cli::Command> newClientDeleteCommand();
std::unique_ptr<cli::Command> newClientBindCommand();
std::unique_ptr<cli::Command> newClientUnbindCommand();
// `client binding`: update, enable, disable.
std::unique_ptr<cli::Command> newClientBindingCommand();

// ---- Credentials and setup output (credentials.cpp) ----

std::unique_ptr<cli::Command> newClientCredentialsCommand();
std::unique_ptr<cli::Command> newClientSetupCommand();

// ---- Member access grants (grant.cpp) ----

std::unique_ptr<cli::Command> newClientGrantCommand();

// ---- Handoff through the Data Plane (handoff.cpp) ----

std::unique_ptr<cli::Command> newClientHandoffCommand();

// ---- Setup selectors and output, shared by credentials and handoff ----

// Each value trimmed and lower-cased; blanks and repeats dropped (first kept, order kept);
// nothing left gives the single format "json".
std::vector<std::string> normalizeSetupFormats(const std::vector<std::string>& values);
// True when the normalised formats are exactly the one format "json".
bool isOnlyJSONFormat(const std::vector<std::string>& formats);
// Trimmed, lower-cased, "-" turned into "_"; empty gives "recommended".
std::string normalizeSetupUsage(std::string_view value);
// The --item values as selector objects (null when none was given).
Result<Json> parseSetupItemFlags(const std::vector<std::string>& values);
// The --connection values as {item_id, connection_id} objects (null when none was given); at most
// one connection per item.
Result<Json> parseSetupConnections(const std::vector<std::string>& values);

// Not JSON output and not quiet: where guidance and notes go to standard error.
bool humanMode(const Context& ctx);
// A setup manifest as indented JSON, in every mode but quiet: the document form of human output
// would show the Client and hide the issued credentials.
Status writeSetupManifest(const Context& ctx, const Json& manifest);
// A single successfully rendered format: its warnings on standard error and its content, byte for
// byte, on standard output (nothing at all when quiet). Anything else: the whole response.
Status writeSetupRenderOutput(const Context& ctx, const Json& response, const std::vector<std::string>& formats);

}  // namespace zelk::commands
