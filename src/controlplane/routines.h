// The request routines of the command families. Each call builds a new client for the owner
// (a command's own --team value, or empty for the default Team) with a credential required.
// Only the GET variants print; the others return the decoded object for the caller to print.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "controlplane/client.h"
#include "json/json.h"
#include "util/error.h"

namespace zelk::controlplane {

// GET, printed with writeJSON.
Status httpGetPath(const Context& ctx, std::string_view path);
Status httpGetPathWithOwner(const Context& ctx, std::string_view path, std::string_view owner);
// GET, printed with writeJSONWithHumanColumns and the columns.
Status httpGetPathWithOwnerColumns(const Context& ctx, std::string_view path, std::string_view owner,
                                   const std::vector<std::string>& columns);
// The same through a client the command already holds.
Status httpGetPathWithClientColumns(const Context& ctx, const CLIHTTPClient& client, std::string_view path,
                                    const std::vector<std::string>& columns);
// GET, nothing printed.
Result<Json> httpGetPathWithOwnerRaw(const Context& ctx, std::string_view path, std::string_view owner);

Result<Json> httpPostPath(const Context& ctx, std::string_view path, const Json& body);
Result<Json> httpPostPathWithOwner(const Context& ctx, std::string_view path, const Json& body, std::string_view owner);
Result<Json> httpPatchPathWithOwner(const Context& ctx, std::string_view path, const Json& body,
                                    std::string_view owner);
Result<Json> httpPutPathWithOwner(const Context& ctx, std::string_view path, const Json& body, std::string_view owner);
Result<Json> httpDeletePathWithOwner(const Context& ctx, std::string_view path, std::string_view owner);

}  // namespace zelk::controlplane
