/*
 * Carries a request from its raw target to a route's answer. splitTarget decodes the path and
 * query first, because Router::dispatch compares routes with the decoded path; dispatch then runs
 * the first match in registration order. Handlers fill a Response through its setters, and
 * refusals go through sendError, which builds one JSON shape. Routes are only read during
 * dispatch, so they have to be added before requests are served from several threads.
 */
#include "http.h"

#include <re2/re2.h>
#include <strings.h>
#include <nlohmann/json.hpp>

#include "crypto.h"
#include "util/url.h"

namespace standin {

// Names that differ only in case are one key, so "content-type" finds "Content-Type". The
// comparison stops at a NUL byte.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

// An absent header and one sent with an empty value both give an empty string; has_header tells
// them apart.
std::string Request::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Unlike header names, parameter names are matched with regard to case.
std::string Request::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    // The explicit length 3 keeps the NUL in the set; without it the view would end before that
    // byte.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return;
    // Adds beside existing values of the same name, as repeated headers need. Setters that want a
    // single value erase the old one first.
    headers.emplace(name, value);
}

std::string Response::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void Response::set_content(std::string content, const std::string& contentType) {
    body = std::move(content);
    headers.erase("Content-Type");
    set_header("Content-Type", contentType);
}

void Response::set_redirect(const std::string& location, int redirectStatus) {
    status = redirectStatus;
    headers.erase("Location");
    set_header("Location", location);
}

void sendError(Response& res, int status, const std::string& code, const std::string& reason,
               const std::string& message, const std::string& requestID, const std::string& decisionID,
               const nlohmann::json& details) {
    nlohmann::json error = {{"code", code},
                            {"message", message},
                            {"reason", reason},
                            {"request_id", requestID.empty() ? newID("req_") : requestID}};
    if (!decisionID.empty()) error["decision_id"] = decisionID;
    // The default, a JSON null, is not an object, so the member is then left out.
    if (details.is_object()) error["details"] = details;
    res.status = status;
    // The texts have to be valid UTF-8, since dump() throws on other bytes. Headers set earlier
    // stay, apart from Content-Type.
    res.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
}

// Compiling a regular expression is most of the cost of setting up the routes, which a start
// waits for: a plain path is compared as text, and a pattern given again (one route for each of
// several methods) is compiled once.
void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    std::shared_ptr<const re2::RE2> re;
    // "/api/items" stays text and leaves re null, while "/api/v1.0" is compiled because of its
    // dot.
    if (pattern.find_first_of("\\^$.|?*+()[]{}") != std::string::npos) {
        for (const auto& route : routes_)
            if (route.text == pattern) re = route.re;
        if (!re) {
            // A path is bytes: one byte is one character, as it was decoded.
            re2::RE2::Options options;
            options.set_encoding(re2::RE2::Options::EncodingLatin1);
            options.set_log_errors(false);
            auto compiled = std::make_shared<const re2::RE2>(pattern, options);
            // A bad pattern fails at registration, not at the first request.
            if (!compiled->ok()) throw std::invalid_argument("route pattern " + pattern + ": " + compiled->error());
            re = std::move(compiled);
        }
    }
    routes_.push_back({method, pattern, std::move(re), std::move(handler)});
}

namespace {

bool matchWhole(const re2::RE2& re, const std::string& path, std::vector<std::string>& matches) {
    const int groups = re.NumberOfCapturingGroups() + 1;
    re2::StringPiece found[8];
    std::vector<re2::StringPiece> more;
    re2::StringPiece* pieces = found;
    // The whole match takes one slot, so up to seven groups fit in the array and need no
    // allocation.
    if (groups > static_cast<int>(std::size(found))) {
        more.resize(static_cast<size_t>(groups));
        pieces = more.data();
    }
    // Without both anchors, a pattern for "/a" would also accept "/x/a/b".
    if (!re.Match(path, 0, path.size(), re2::RE2::ANCHOR_BOTH, pieces, groups)) return false;
    matches.clear();
    for (int i = 0; i < groups; ++i) {
        // A group that took no part has null data; its empty entry keeps later groups at their own
        // index.
        if (pieces[i].data())
            matches.emplace_back(pieces[i].data(), pieces[i].size());
        else
            matches.emplace_back();
    }
    return true;
}

}  // namespace

void Router::dispatch(Request& req, Response& res) const {
    // Only the lookup uses GET; the handler still sees HEAD in req.method.
    const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const auto& route : routes_) {
        if (route.method != method) continue;
        if (route.re ? !matchWhole(*route.re, req.path, req.matches) : req.path != route.text) continue;
        try {
            route.handler(req, res);
        } catch (const std::exception&) {
            // Drops whatever the handler had set before it threw, so no partial answer mixes with
            // the error.
            res = Response();
            sendError(res, 500, "zelk_internal", "internal_error", "The stand-in failed to handle the request.");
        }
        return;
    }
    // A known path asked with an unregistered method ends here too, as 404.
    sendError(res, 404, "zelk_not_found", "route_not_found", "No route answers on this path.");
}

bool splitTarget(Request& req) {
    // The split comes before decoding, so "/a%3Fb?x=1" gives the path "/a?b" and x=1.
    const auto q = req.target.find('?');
    auto path = zelk::url::pathUnescape(std::string_view(req.target).substr(0, q));
    if (!path) return false;
    req.path = std::move(*path);
    req.params.clear();
    if (q == std::string::npos) return true;
    std::string_view query = std::string_view(req.target).substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first '=' splits: "k=a=b" gives "a=b", and a bare "k" gives an empty value.
        const auto eq = pair.find('=');
        auto key = zelk::url::queryUnescape(pair.substr(0, eq));
        auto value = zelk::url::queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (key && value) req.params.emplace(std::move(*key), std::move(*value));
    }
    return true;
}

}  // namespace standin
