#include "http.h"

#include <strings.h>
#include <nlohmann/json.hpp>

#include "crypto.h"
#include "util/url.h"

namespace standin {

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::get_header_value(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string Request::get_param_value(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return;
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
    if (details.is_object()) error["details"] = details;
    res.status = status;
    res.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
}

// Compiling a regular expression is most of the cost of setting up the routes, which a start
// waits for: a plain path is compared as text, and a pattern given again (one route for each of
// several methods) is compiled once.
void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    std::shared_ptr<const std::regex> re;
    if (pattern.find_first_of("\\^$.|?*+()[]{}") != std::string::npos) {
        for (const auto& route : routes_)
            if (route.text == pattern) re = route.re;
        if (!re) re = std::make_shared<const std::regex>(pattern);
    }
    routes_.push_back({method, pattern, std::move(re), std::move(handler)});
}

void Router::dispatch(Request& req, Response& res) const {
    const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (const auto& route : routes_) {
        if (route.method != method) continue;
        if (route.re ? !std::regex_match(req.path, req.matches, *route.re) : req.path != route.text) continue;
        try {
            route.handler(req, res);
        } catch (const std::exception&) {
            res = Response();
            sendError(res, 500, "zelk_internal", "internal_error", "The stand-in failed to handle the request.");
        }
        return;
    }
    sendError(res, 404, "zelk_not_found", "route_not_found", "No route answers on this path.");
}

bool splitTarget(Request& req) {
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
        const auto eq = pair.find('=');
        auto key = zelk::url::queryUnescape(pair.substr(0, eq));
        auto value = zelk::url::queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (key && value) req.params.emplace(std::move(*key), std::move(*value));
    }
    return true;
}

}  // namespace standin
