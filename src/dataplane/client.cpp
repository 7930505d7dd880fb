/*
 * Resolves the base URL of the Data Plane proxy and sends one authenticated JSON request to it.
 * doClientAPIJSON validates the base before it builds a request, sends it through the shared HTTP
 * transport and turns the reply into a JSON object or an error. Error text from the transport or
 * the server passes through redaction of the token on its way out.
 */
#include "dataplane/client.h"

#include "controlplane/client.h"
#include "controlplane/redaction.h"
#include "controlplane/transport.h"
#include "util/text.h"
#include "util/url.h"

namespace zelk::dataplane {

// The flag wins over the environment, and a flag of blanks only counts as not given.
Result<std::string> clientAPIBaseURL(const Context& ctx, std::string_view proxyFlag) {
    std::string base = text::trim(proxyFlag);
    if (base.empty()) base = text::trim(ctx.env("ZELK_PROXY_URL"));
    if (base.empty()) return Error("--proxy or ZELK_PROXY_URL is required");
    const Error invalid("Data Plane proxy URL must be an http(s) base URL");
    // A query or fragment, even an empty one, has no place in a base URL.
    if (base.find_first_of("?#") != std::string::npos) return invalid;
    auto parsed = url::parse(base);
    if (!parsed) return invalid;
    if (!parsed->isWebAddress() || parsed->hasUser || !parsed->rawQuery.empty() || parsed->forceQuery ||
        !parsed->fragment.empty())
        return invalid;
    // With the trailing slashes gone, a caller's path can be appended as it is: a base path of
    // "/edge//" becomes "/edge".
    return text::trimRight(base, "/");
}

Result<Json> doClientAPIJSON(const Context& ctx, std::string_view proxyFlag, std::string_view token,
                             std::string_view method, std::string_view path, const std::optional<Json>& body) {
    auto base = clientAPIBaseURL(ctx, proxyFlag);
    if (!base) return base.error();
    controlplane::HTTPRequest request;
    request.method = std::string(method);
    // Plain concatenation, so `path` must bring its own leading "/".
    request.url = *base + std::string(path);
    request.timeout = kRequestTimeout;
    // Authorization is among the request's default credentialHeaders, so a redirect to another
    // origin drops the token.
    request.headers = {{"Authorization", "Bearer " + std::string(token)}, {"Accept", "application/json"}};
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = encodeJSON(*body, false);
    }
    // Whatever the proxy or a server behind it echoes, the token never comes back out.
    const std::vector<std::string> sent = {std::string(token)};
    auto response = controlplane::sendHTTP(ctx, request);
    if (!response) return Error(controlplane::redactCredentials(response.error().message(), sent));
    if (response->status < 200 || response->status > 299) {
        return Error(controlplane::redactCredentials(
            controlplane::formatControlPlaneError(controlplane::statusWithReason(response->status), response->body)
                .message(),
            sent));
    }
    const Error invalid("Data Plane returned invalid JSON");
    // An empty body is an error even with a 2xx status; only a literal null stands for an empty
    // object.
    if (text::trim(response->body).empty()) return invalid;
    auto decoded = parseJSON(response->body);
    if (!decoded) return invalid;
    if (decoded->is_null()) return Json::object();
    if (!decoded->is_object()) return invalid;
    return std::move(decoded).value();
}

}  // namespace zelk::dataplane
