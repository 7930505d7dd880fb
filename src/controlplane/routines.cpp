#include "controlplane/routines.h"

#include <optional>

#include "controlplane/client.h"
#include "output/write.h"

namespace zelk::controlplane {
namespace {

Result<Json> request(const Context& ctx, std::string_view method, std::string_view path,
                     const std::optional<Json>& body, std::string_view owner) {
    auto client = newCLIHTTPClientForTeamAuth(ctx, owner, true);
    if (!client) return client.error();
    return client->doJSON(method, path, body);
}

}  // namespace

Status httpGetPath(const Context& ctx, std::string_view path) { return httpGetPathWithOwner(ctx, path, ""); }

Status httpGetPathWithOwner(const Context& ctx, std::string_view path, std::string_view owner) {
    auto response = request(ctx, "GET", path, std::nullopt, owner);
    if (!response) return response.error();
    return output::writeJSON(ctx, *response);
}

Status httpGetPathWithOwnerColumns(const Context& ctx, std::string_view path, std::string_view owner,
                                   const std::vector<std::string>& columns) {
    auto client = newCLIHTTPClientForTeamAuth(ctx, owner, true);
    if (!client) return client.error();
    return httpGetPathWithClientColumns(ctx, *client, path, columns);
}

Status httpGetPathWithClientColumns(const Context& ctx, const CLIHTTPClient& client, std::string_view path,
                                    const std::vector<std::string>& columns) {
    // Lists can be large: they are printed from the answer's text.
    auto response = client.getPrintable(path);
    if (!response) return response.error();
    if (response->text) return output::writeJSONTextWithHumanColumns(ctx, *response->text, columns);
    return output::writeJSONWithHumanColumns(ctx, response->object, columns);
}

Result<Json> httpGetPathWithOwnerRaw(const Context& ctx, std::string_view path, std::string_view owner) {
    return request(ctx, "GET", path, std::nullopt, owner);
}

Result<Json> httpPostPath(const Context& ctx, std::string_view path, const Json& body) {
    return request(ctx, "POST", path, body, "");
}

Result<Json> httpPostPathWithOwner(const Context& ctx, std::string_view path, const Json& body,
                                   std::string_view owner) {
    return request(ctx, "POST", path, body, owner);
}

Result<Json> httpPatchPathWithOwner(const Context& ctx, std::string_view path, const Json& body,
                                    std::string_view owner) {
    return request(ctx, "PATCH", path, body, owner);
}

Result<Json> httpPutPathWithOwner(const Context& ctx, std::string_view path, const Json& body, std::string_view owner) {
    return request(ctx, "PUT", path, body, owner);
}

Result<Json> httpDeletePathWithOwner(const Context& ctx, std::string_view path, std::string_view owner) {
    return request(ctx, "DELETE", path, std::nullopt, owner);
}

}  // namespace zelk::controlplane
