// What a Policy sees of one request, built in one place for the Data Plane's live requests and
// for Policy tests' synthetic ones (fixtures), so that a fixture tests exactly what traffic meets.
//
// The request object: {method, path, query, headers, content_type, body}. `query` and `headers`
// map each name to a string, or to a list of strings when it came more than once; header names
// are lower case (Content-Type is `content_type`, not a header), and credentials, the service's own X-ZELK-* headers
// and hop-by-hop headers are never visible. `body` is {present, mode, size, declared_size, value}: mode "json" (value
// is the parsed document), "text" (value is the text), "base64" (value is the bytes in base64), "omitted" (larger than
// the visible limit; value null) or "none" (no body).
//
// The ctx object: {adapter_id, method, route_mode, resource, action, client_instance, api_instance,
// request_origin, tags}, with `action` the adapter's normalised action (general: "http.read" for
// GET, HEAD and OPTIONS, "http.write" otherwise) and `resource` {type, path}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scripted.h"
#include "util/url.h"

namespace standin {

// The largest body whose value a Policy sees.
constexpr size_t kMaxVisibleBody = 65536;

struct RequestParts {
    std::string method;  // upper case
    std::string path;    // below the binding, starting with "/"
    zelk::url::Values query;
    zelk::url::Values headers;  // as received; filtered and lower-cased here
    bool bodyPresent = false;
    int64_t declaredSize = -1;  // Content-Length as declared; -1 when none
};

// The body is passed apart: a live request's body stays where the server read it.
nlohmann::json policyRequestObject(const RequestParts& parts, std::string_view body);

struct ContextParts {
    std::string adapterID;
    std::string method;
    std::string path;
    nlohmann::json clientInstance = nlohmann::json::object();  // {id, name}
    nlohmann::json apiInstance = nlohmann::json::object();     // {id, name, adapter_id}
    nlohmann::json requestOrigin = nlohmann::json::object();   // {ip}
    nlohmann::json tags = nlohmann::json::array();
};

nlohmann::json policyContext(const ContextParts& parts);

// A fixture's `request`: method, path (with an optional query string), query, headers and body
// ({"encoding": "json" | "text" | "base64", "value": ...}). Anything else is an ApiError 400.
struct FixtureRequest {
    RequestParts parts;
    std::string body;
};
FixtureRequest fixtureRequest(const nlohmann::json& request);

// The input of a fixture: its request, and ctx with synthetic client and API Instance records
// that `context_overrides` replace. `scope` is the Policy's adapter scope.
PolicyInput fixtureInput(const nlohmann::json& fixture, const std::string& scope, const std::string& action,
                         const nlohmann::json& parameters);

}  // namespace standin
