#include "controlplane/routines.h"

#include <optional>

#include "controlplane/client.h"
#include "out/write.h"

namespace zelk::controlplane {
namespace {

Result<out::Json> request(const Context& ctx, std::string_view method, std::string_view path,
                          const std::optional<out::Json>& body, std::string_view owner) {
    auto client = newCLIHTTPClientForTeamAuth(ctx, owner, true);
    if (!client) return client.error();
    return client->doJSON(method, path, body);
}

}  // namespace

Status httpGetPath(const Context& ctx, std::string_view path) { return httpGetPathWithOwner(ctx, path, ""); }

Status httpGetPathWithOwner(const Context& ctx, std::string_view path, std::string_view owner) {
    auto response = request(ctx, "GET", path, std::nullopt, owner);
    if (!response) return response.error();
    return out::writeJSON(ctx, *response);
}

Status httpGetPathWithOwnerColumns(const Context& ctx, std::string_view path, std::string_view owner,
                                   const std::vector<std::string>& columns) {
    auto response = request(ctx, "GET", path, std::nullopt, owner);
    if (!response) return response.error();
    return out::writeJSONWithHumanColumns(ctx, *response, columns);
}

Result<out::Json> httpGetPathWithOwnerRaw(const Context& ctx, std::string_view path, std::string_view owner) {
    return request(ctx, "GET", path, std::nullopt, owner);
}

Result<out::Json> httpPostPath(const Context& ctx, std::string_view path, const out::Json& body) {
    return request(ctx, "POST", path, body, "");
}

Result<out::Json> httpPostPathWithOwner(const Context& ctx, std::string_view path, const out::Json& body,
                                        std::string_view owner) {
    return request(ctx, "POST", path, body, owner);
}

Result<out::Json> httpPatchPathWithOwner(const Context& ctx, std::string_view path, const out::Json& body,
                                         std::string_view owner) {
    return request(ctx, "PATCH", path, body, owner);
}

Result<out::Json> httpPutPathWithOwner(const Context& ctx, std::string_view path, const out::Json& body,
                                       std::string_view owner) {
    return request(ctx, "PUT", path, body, owner);
}

Result<out::Json> httpDeletePathWithOwner(const Context& ctx, std::string_view path, std::string_view owner) {
    return request(ctx, "DELETE", path, std::nullopt, owner);
}

}  // namespace zelk::controlplane
