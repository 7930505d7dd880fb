// The request and response of one HTTP exchange, as the routes and the proxy see them, and the
// router that picks a route for a request. The server that reads requests off the sockets is in
// http_server.h; nothing here knows about sockets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace re2 {
class RE2;
}

namespace standin {

// Header names compare without regard to case.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
    std::string method;
    std::string target;  // as sent: path and query, escapes kept
    std::string path;    // the target's path with its escapes decoded
    Params params;       // the target's query, decoded; malformed pairs left out
    Headers headers;
    std::string body;
    std::string remote_addr;
    // The route pattern's match: [0] the whole path, then each group (empty when it took no part).
    std::vector<std::string> matches;

    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    // The first value of the header; empty when absent.
    std::string get_header_value(const std::string& name) const;
    bool has_param(const std::string& name) const { return params.count(name) > 0; }
    std::string get_param_value(const std::string& name) const;
};

struct Response {
    int status = -1;  // -1: not set by the route, sent as 200
    Headers headers;
    std::string body;
    // Whatever must live until the answer is written (a share of a memory budget, say).
    std::shared_ptr<const void> holdUntilSent;

    // Adds a header; values holding CR, LF or NUL are dropped, as they would end the head.
    void set_header(const std::string& name, const std::string& value);
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    std::string get_header_value(const std::string& name) const;
    void set_content(std::string content, const std::string& contentType);
    void set_redirect(const std::string& location, int redirectStatus);
};

// The status the server will send for `res`.
inline int sentStatus(const Response& res) { return res.status == -1 ? 200 : res.status; }

// The error envelope, the one form in which the stand-in refuses a request:
// {"error": {"code", "message", "reason", "request_id"[, "decision_id"][, "details"]}}. A refusal
// without a request id of its own gets a new one; details are added when they are an object.
void sendError(Response& res, int status, const std::string& code, const std::string& reason,
               const std::string& message, const std::string& requestID = "", const std::string& decisionID = "",
               const nlohmann::json& details = nullptr);

// Routes by method and a regular expression (RE2 syntax, bytes as Latin-1) that must match the whole decoded path; the
// first route registered that matches answers. HEAD requests are answered by the GET routes.
class Router {
public:
    using Handler = std::function<void(const Request&, Response&)>;

    void add(const std::string& method, const std::string& pattern, Handler handler);
    void Get(const std::string& pattern, Handler h) { add("GET", pattern, std::move(h)); }
    void Post(const std::string& pattern, Handler h) { add("POST", pattern, std::move(h)); }
    void Put(const std::string& pattern, Handler h) { add("PUT", pattern, std::move(h)); }
    void Patch(const std::string& pattern, Handler h) { add("PATCH", pattern, std::move(h)); }
    void Delete(const std::string& pattern, Handler h) { add("DELETE", pattern, std::move(h)); }
    void Options(const std::string& pattern, Handler h) { add("OPTIONS", pattern, std::move(h)); }

    // Runs the route of `req` (filling req.matches), or answers 404 with the envelope. A route
    // that throws answers 500 with the envelope.
    void dispatch(Request& req, Response& res) const;

private:
    struct Route {
        std::string method;
        std::string text;                    // the pattern as given
        std::shared_ptr<const re2::RE2> re;  // null for a pattern without special characters
        Handler handler;
    };
    std::vector<Route> routes_;
};

// Fills req.path and req.params from req.target. False when the path holds a malformed escape.
bool splitTarget(Request& req);

}  // namespace standin
