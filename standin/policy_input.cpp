/*
 * Builds the JSON a Policy is evaluated against: a request object and a ctx object. Callers put a
 * request into RequestParts and ContextParts; policyRequestObject filters the headers and
 * classifies the body, and policyContext derives the action from the method. A fixture takes one
 * step more: fixtureRequest checks its JSON and turns it into RequestParts and body bytes, and
 * fixtureInput then sends those through the same two builders. A fixture that breaks the rules is
 * refused with an ApiError 400 before anything is built from it.
 */
#include "policy_input.h"

#include <set>

#include "crypto.h"
#include "service.h"
#include "util/text.h"

namespace standin {

namespace {

namespace text = zelk::text;

// Credentials, the service's control headers and the connection's own headers never reach a
// Policy: a Policy decides about what the agent asked, not how it authenticated.
bool visibleHeader(const std::string& lowerName) {
    // The lookup is exact, so the name must be lower-cased first, as policyRequestObject does;
    // "Cookie" as received would not be found here.
    static const std::set<std::string> hidden = {
        "authorization", "proxy-authorization", "cookie", "connection", "keep-alive", "proxy-connection", "te",
        "trailer",       "transfer-encoding",   "upgrade"};
    return !hidden.count(lowerName) && !text::startsWith(lowerName, "x-zelk-");
}

// A name with one value becomes a plain string and any other count a list: `a=1` gives "1",
// `a=1&a=2` gives ["1", "2"]. A Policy that reads a field must be ready for both forms.
json fieldsObject(const zelk::url::Values& values) {
    json out = json::object();
    for (const auto& [name, list] : values) {
        if (list.size() == 1)
            out[name] = list.front();
        else
            out[name] = list;
    }
    return out;
}

// Parameters are cut off before the comparison, so "application/json; charset=utf-8" counts as
// JSON. Without a ";" find returns npos and substr keeps the whole string. The suffix test admits
// types such as "application/problem+json".
bool jsonMediaType(const std::string& contentType) {
    const std::string media = text::toLower(text::trim(contentType.substr(0, contentType.find(';'))));
    return media == "application/json" || text::endsWith(media, "+json");
}

bool textMediaType(const std::string& contentType) {
    const std::string media = text::toLower(text::trim(contentType.substr(0, contentType.find(';'))));
    return text::startsWith(media, "text/") || media == "application/x-www-form-urlencoded" ||
           media == "application/xml" || text::endsWith(media, "+xml");
}

// Tries the modes from the most to the least structured: json, then text, then base64, which can
// carry any bytes. The order matters, since a JSON body is valid text too and would otherwise
// reach the Policy unparsed.
json bodyObject(const RequestParts& parts, std::string_view bytes, const std::string& contentType) {
    // The sizes are filled in before the early returns, so a Policy can still judge an omitted
    // body by its size. A declared size of -1 becomes null, which keeps "not declared" apart from
    // a declared 0.
    json body = {{"present", parts.bodyPresent},
                 {"mode", "none"},
                 {"size", bytes.size()},
                 {"declared_size", parts.declaredSize >= 0 ? json(parts.declaredSize) : json(nullptr)},
                 {"value", nullptr}};
    if (!parts.bodyPresent) return body;
    // The limit itself is still visible: 65536 bytes are shown, 65537 are omitted.
    if (bytes.size() > kMaxVisibleBody) {
        body["mode"] = "omitted";
        return body;
    }
    if (jsonMediaType(contentType)) {
        // The last argument turns parse exceptions off; bad JSON comes back as a discarded value
        // and falls through to the text check instead of failing the request.
        json value = json::parse(bytes, nullptr, false);
        if (!value.is_discarded()) {
            body["mode"] = "json";
            body["value"] = std::move(value);
            return body;
        }
    }
    // A body without a content type is shown as text when its bytes allow it. The UTF-8 check is
    // needed because nlohmann's dump throws by default on a string that is not valid UTF-8.
    if ((textMediaType(contentType) || jsonMediaType(contentType) || contentType.empty()) && text::isValidUTF8(bytes)) {
        body["mode"] = "text";
        body["value"] = std::string(bytes);
        return body;
    }
    body["mode"] = "base64";
    body["value"] = base64Encode(bytes);
    return body;
}

ApiError badFixture(const std::string& message) {
    return ApiError(400, "zelk_invalid_request", "invalid_fixture", message);
}

// A fixture's query or headers: each name maps to a string or a list of strings.
void addFields(const json& object, const char* key, zelk::url::Values& into) {
    // Callers pass null for a member that is absent, so an explicit null means the same.
    if (object.is_null()) return;
    if (!object.is_object()) throw badFixture(std::string("request.") + key + " must be an object.");
    // Values are appended to what `into` already holds: path "/a?x=1" with query {"x": "2"} gives
    // x the values "1" and "2". An empty list adds nothing, not even the name.
    for (const auto& [name, value] : object.items()) {
        if (value.is_string()) {
            into[name].push_back(value.get<std::string>());
            continue;
        }
        if (!value.is_array())
            throw badFixture(std::string("request.") + key + "." + name + " must be a string or a list of strings.");
        for (const auto& item : value) {
            if (!item.is_string())
                throw badFixture(std::string("request.") + key + "." + name +
                                 " must be a string or a list of strings.");
            into[name].push_back(item.get<std::string>());
        }
    }
}

}  // namespace

// Header names that differ only in case are merged into one list under the lower-case name. The
// method is copied unchanged, so the caller must have upper-cased it.
json policyRequestObject(const RequestParts& parts, std::string_view bytes) {
    zelk::url::Values headers;
    for (const auto& [name, values] : parts.headers) {
        const std::string lower = text::toLower(name);
        if (!visibleHeader(lower)) continue;
        auto& into = headers[lower];
        into.insert(into.end(), values.begin(), values.end());
    }
    // The content type is the request object's own field, not a header as well.
    std::string contentType;
    // The first value decides how the body is decoded. It has to be copied out before the erase,
    // which destroys the list.
    if (const auto type = headers.find("content-type"); type != headers.end()) {
        if (!type->second.empty()) contentType = type->second.front();
        headers.erase(type);
    }
    return json{{"method", parts.method},
                {"path", parts.path},
                {"query", fieldsObject(parts.query)},
                {"headers", fieldsObject(headers)},
                {"content_type", contentType},
                {"body", bodyObject(parts, bytes, contentType)}};
}

// Only GET, HEAD and OPTIONS count as reads; any other method, even an unknown one, is an
// "http.write". The method is upper-cased first, so "get" is a read as well.
json policyContext(const ContextParts& parts) {
    const std::string method = text::toUpper(parts.method);
    const bool read = method == "GET" || method == "HEAD" || method == "OPTIONS";
    return json{{"adapter_id", parts.adapterID},
                {"method", method},
                {"route_mode", "path_routing"},
                {"resource", {{"type", "path"}, {"path", parts.path}}},
                {"action", read ? "http.read" : "http.write"},
                {"client_instance", parts.clientInstance},
                {"api_instance", parts.apiInstance},
                {"request_origin", parts.requestOrigin},
                {"tags", parts.tags}};
}

FixtureRequest fixtureRequest(const json& request) {
    if (!request.is_object()) throw badFixture("request must be an object.");
    static const std::set<std::string> known = {"method", "path", "query", "headers", "body"};
    for (const auto& [key, value] : request.items())
        if (!known.count(key))
            throw badFixture("request." + key + " is not a request field; use method, path, query, headers and body.");
    FixtureRequest fixture;
    RequestParts& parts = fixture.parts;
    parts.method = text::toUpper(text::trim(
        request.value("method", json("")).is_string() ? request["method"].get<std::string>() : std::string()));
    const json path = request.value("path", json());
    if (parts.method.empty() || !path.is_string() || !text::startsWith(path.get<std::string>(), "/"))
        throw badFixture("request.method and an origin-form request.path are required.");
    std::string target = path.get<std::string>();
    // "/things?a=1" is split at the first "?": the query is "a=1" and the path shrinks to
    // "/things". The parsed query replaces parts.query, so the `query` member has to be added
    // afterwards.
    if (const auto q = target.find('?'); q != std::string::npos) {
        auto parsed = zelk::url::parseQuery(target.substr(q + 1));
        if (!parsed) throw badFixture("request.path has a malformed query: " + parsed.error().message() + ".");
        parts.query = *parsed;
        target.resize(q);
    }
    parts.path = target;
    addFields(request.value("query", json()), "query", parts.query);
    addFields(request.value("headers", json()), "headers", parts.headers);

    const json body = request.value("body", json());
    // Without a body the defaults stand, bodyPresent false and declaredSize -1, and the Policy
    // sees mode "none".
    if (body.is_null()) return fixture;
    if (!body.is_object() || !body.contains("encoding") || !body.contains("value"))
        throw badFixture("request.body must be {\"encoding\": \"json\", \"text\" or \"base64\", \"value\": ...}.");
    const std::string encoding = body["encoding"].is_string() ? body["encoding"].get<std::string>() : "";
    const json& value = body["value"];
    bool hasType = false;
    // Fixture header names keep their case until policyRequestObject, so a lookup of
    // "content-type" would miss "Content-Type" and a second type would be added.
    for (const auto& [name, values] : parts.headers) hasType = hasType || text::equalFold(name, "content-type");
    if (encoding == "json") {
        // The value is serialised and later parsed again by bodyObject, as for a live body:
        // {"name": "x"} becomes 12 bytes, and the string "hi" becomes 4, quotes included.
        fixture.body = value.dump();
        if (!hasType) parts.headers["content-type"].push_back("application/json");
    } else if (encoding == "text" && value.is_string()) {
        fixture.body = value.get<std::string>();
        if (!hasType) parts.headers["content-type"].push_back("text/plain; charset=utf-8");
    } else if (encoding == "base64" && value.is_string()) {
        auto bytes = base64Decode(value.get<std::string>());
        if (!bytes) throw badFixture("request.body.value is not standard base64.");
        fixture.body = std::move(*bytes);
        if (!hasType) parts.headers["content-type"].push_back("application/octet-stream");
    } else {
        throw badFixture("request.body.encoding must be json (any value), text or base64 (a string value).");
    }
    parts.bodyPresent = true;
    // Always the decoded length, so in a fixture size and declared_size agree.
    parts.declaredSize = static_cast<int64_t>(fixture.body.size());
    return fixture;
}

PolicyInput fixtureInput(const json& fixture, const std::string& scope, const std::string& action,
                         const json& parameters) {
    const FixtureRequest request = fixtureRequest(fixture.value("request", json()));
    const RequestParts& parts = request.parts;
    const json metadata = fixture.value("metadata", json::object());
    std::string adapter = metadata.is_object() ? metadata.value("adapter_id", std::string()) : std::string();
    // The adapter named in the fixture's metadata wins, then the Policy's scope, then "general".
    if (adapter.empty()) adapter = scope.empty() ? "general" : scope;
    ContextParts ctx;
    ctx.adapterID = adapter;
    ctx.method = parts.method;
    ctx.path = parts.path;
    ctx.clientInstance = {{"id", "cli_fixture"}, {"name", "Fixture Client"}};
    ctx.apiInstance = {{"id", "api_fixture"}, {"name", "Fixture API Instance"}, {"adapter_id", adapter}};
    ctx.requestOrigin = {{"ip", "127.0.0.1"}};
    const json overrides = fixture.value("context_overrides", json::object());
    if (!overrides.is_object()) throw badFixture("context_overrides must be an object.");
    // An override replaces the whole record and is not merged: {"client_instance": {"id": "c1"}}
    // leaves no name. ctx.adapter_id keeps the adapter chosen above even when api_instance is
    // replaced.
    for (const auto& [key, value] : overrides.items()) {
        if (key == "client_instance")
            ctx.clientInstance = value;
        else if (key == "api_instance")
            ctx.apiInstance = value;
        else
            throw badFixture("context_overrides." + key + " is not allowlisted.");
    }
    PolicyInput input;
    input.ctx = policyContext(ctx);
    input.request = policyRequestObject(parts, request.body);
    input.action = action;
    input.parameters = parameters.is_object() ? parameters : json::object();
    return input;
}

}  // namespace standin
