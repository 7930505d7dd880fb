// The Data Plane of the stand-in: every proxied request is authenticated by the hash of its
// Client access token, checked against the current state of its credential, Client, binding
// and API Instance, forwarded to the upstream with the upstream credential in place of the
// agent's, and recorded phase by phase with the timings measured on the request itself.
#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "domain/origin_access.h"
#include "handlers.h"
#include "policy_input.h"
#include "upstream_client.h"
#include "upstream_target.h"
#include "util/url.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// The limit for one answer, 32 MiB; the message forward() sends for a larger one names this
// figure, so the two change together. Four answers of this size use up the whole answer budget
// below.
constexpr size_t kMaxUpstreamBody = 32 << 20;
// Upstream answers are read whole before the agent's answer starts; together they hold at most
// this much memory, and an answer that finds the budget spent is refused with 503.
constexpr size_t kUpstreamAnswerBudget = 128 << 20;
// The whole upstream exchange, request and answer, ends within this time.
constexpr int64_t kUpstreamDeadlineMs = 30000;
// A request this stand-in forwarded carries this header with the process's own value; one that
// comes back to its Data Plane went round in a loop.
constexpr const char* kLoopHeader = "X-ZELK-Forwarded-By";

using Event = AccessLogEvent;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string lowerText(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value this process's forwarded requests carry in the loop header.
const std::string& loopMarker() {
    static const std::string marker = newID("fwd_");
    return marker;
}

// Whether host:port is this stand-in's own Data Plane.
bool isOwnDataPlane(const Service& s, const std::string& hostPort) {
    // The last colon is the one before the port, also for a bracketed address: "[::1]:8080" splits
    // into "[::1]" and ":8080". The same search on dataPlaneURL relies on that URL ending in an
    // explicit port.
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos || hostPort.substr(colon) != s.dataPlaneURL.substr(s.dataPlaneURL.rfind(':')))
        return false;
    const std::string host = lowerText(hostPort.substr(0, colon));
    // Only the loopback and wildcard forms are recognised here. A loop through some other name of
    // this machine is caught one round later, by the marker that run() looks for.
    return host == "localhost" || host == "[::1]" || host == "0.0.0.0" || host == "[::]" || host.rfind("127.", 0) == 0;
}

// Whether two header names are the same, compared without regard to case.
bool sameName(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool namedIn(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (sameName(name, n)) return true;
    return false;
}

bool isZelkHeader(std::string_view name) { return name.size() >= 7 && sameName(name.substr(0, 7), "x-zelk-"); }

// forward() applies this to the agent's headers and to those a Policy sets, so neither can give
// the upstream an Authorization, a Host or an x-zelk- header. The loop marker and the upstream
// credential are added after this filter; put through it, the marker and an Authorization header
// would be lost.
bool dropRequestHeader(std::string_view name) {
    return isZelkHeader(name) ||
           namedIn(name, {"authorization", "host", "connection", "keep-alive", "proxy-authorization",
                          "proxy-connection", "te", "trailer", "transfer-encoding", "upgrade", "content-length",
                          "remote_addr", "remote_port", "local_addr", "local_port"});
}

// The stand-in's own headers come from the stand-in alone: an upstream's X-ZELK-Request-ID
// would name no timeline.
bool dropResponseHeader(std::string_view name) {
    return isZelkHeader(name) || namedIn(name, {"connection", "keep-alive", "transfer-encoding", "upgrade",
                                                "content-length", "proxy-authenticate", "trailer"});
}

// The header names a Connection header lists: hop-by-hop for this connection alone (RFC 9110,
// 7.6.1), in lower case.
template <typename Headers>
std::set<std::string> connectionOptions(const Headers& headers) {
    // Reads every Connection header there is and gathers the names in one set, so "close, X-Foo,"
    // yields "close" and "x-foo". Callers must lower a name before they look it up.
    std::set<std::string> names;
    for (const auto& [name, value] : headers) {
        if (!sameName(name, "connection")) continue;
        size_t start = 0;
        // start may equal the size after a trailing comma; substr then gives an empty item, which
        // is skipped, and the missing comma ends the loop.
        while (start <= value.size()) {
            const auto comma = value.find(',', start);
            std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto first = item.find_first_not_of(" \t");
            const auto last = item.find_last_not_of(" \t");
            if (first != std::string::npos) names.insert(lowerText(item.substr(first, last - first + 1)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return names;
}

// Whether a decoded path holds a "." or ".." segment, also once decoded again or with
// backslashes read as separators, as some upstreams read them.
bool climbsOut(std::string path) {
    // Round one reads the path as given, rounds two and three after one and two further decodings.
    // "/a/%252e%252e/b" becomes "/a/%2e%2e/b" and then "/a/../b", where the third round finds the
    // "..". Only a whole segment counts, so "/a..b" passes.
    for (int round = 0; round < 3; ++round) {
        size_t start = 0;
        for (;;) {
            const auto end = path.find_first_of("/\\", start);
            const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (segment == "." || segment == "..") return true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        auto decoded = zelk::url::pathUnescape(path);
        // Text that cannot be decoded, or that decoding leaves unchanged, has no further reading
        // to check.
        if (!decoded || *decoded == path) break;
        path = std::move(decoded).value();
    }
    return false;
}

int64_t elapsedMs(Clock::time_point start) {
    // The steady clock is not moved by changes to the system time. Rounding up makes 0.2 ms count
    // as 1, so that work which took some time is not reported as 0.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return static_cast<int64_t>(std::ceil(ms));
}

// The request id goes into the answer and its header alike, so an agent can name the request
// whichever part it keeps. A decision id is passed only when a Policy caused the refusal.
void refuse(Response& res, const std::string& requestID, int status, const std::string& code, const std::string& reason,
            const std::string& message, const std::string& decisionID = "") {
    sendError(res, status, code, reason, message, requestID, decisionID);
    res.set_header("X-ZELK-Request-ID", requestID);
}

// One object serves all proxied requests: the budget is shared between those running at the same
// time, while the deadline is a length of time that each request counts from its own start.
struct UpstreamLimits {
    std::chrono::milliseconds deadline;
    std::shared_ptr<ByteBudget> budget;
};

// Handles one request and is then discarded. It holds references to the request and the response,
// so it must not outlive the handler's call, and run() may be called only once because record()
// moves entry_ away.
class Proxy {
public:
    Proxy(Service& s, const Request& req, Response& res, const UpstreamLimits& limits)
        : s_(s), req_(req), res_(res), limits_(limits), start_(Clock::now()), requestID_(newOrderedID("req_")) {}

    // Takes the request through loop check, route lookup, authorisation, path check, Policies and
    // forwarding, in that order. Each step either fills res_ and ends the sequence or lets the
    // next one start. Once the binding is known, record() runs last on every normal return.
    void run() {
        const std::string bindingID = req_.matches[1];
        // "/b/abc" leaves rest_ empty, while "/b/abc/v1/x" makes it "/v1/x".
        rest_ = req_.matches.size() > 2 ? std::string(req_.matches[2]) : std::string();
        Event received = event("request_received");
        received.bytesIn = static_cast<int64_t>(req_.body.size());
        add(std::move(received));

        std::string failure;  // set when the request is refused before forwarding
        int status = 0;
        std::string code, reason;
        // Tested before anything is looked up, so that a looping request costs as little as
        // possible. This refusal and the next come before the team and the binding are known, so
        // they write a log line and hand over no access-log entry.
        if (req_.get_header_value(kLoopHeader) == loopMarker()) {
            refuse(res_, requestID_, 508, "zelk_proxy_error", "forwarding_loop",
                   "The request came back to the Data Plane that forwarded it.");
            s_.log.line("data plane " + req_.method + " 508");
            return;
        }
        // Every check sees the state committed before this request (see RouteCache).
        bindingRoute_ = s_.routes.binding(bindingID);
        if (!bindingRoute_) {
            refuse(res_, requestID_, 404, "zelk_not_found", "route_not_found",
                   "No Client Binding answers on this path.");
            s_.log.line("data plane " + req_.method + " 404");
            return;
        }
        // This reference points into the route that bindingRoute_ holds, so it stays valid for the
        // rest of run().
        const Row& binding = bindingRoute_->binding;
        entry_.teamID = binding.text("team_id");
        entry_.clientID = binding.text("client_id");
        entry_.bindingID = bindingID;
        entry_.bindingAlias = binding.text("binding_alias");
        entry_.apiInstanceID = binding.text("api_instance_id");
        entry_.adapterID = binding.text("adapter_id");
        authorize(*bindingRoute_, failure, status, code, reason);
        // The message doubles as the signal: authorize() leaves it empty when the request may go
        // on, so each of its refusals needs a message that is not empty.
        if (!failure.empty()) {
            // Only a 401 concerns the token itself; a 403 for a disabled Client, binding or
            // instance or for the source address is logged as proxy_error.
            const bool credentialProblem = status == 401;
            Event refused = event(credentialProblem ? "credential_error" : "proxy_error");
            refused.errorCode = code;
            refused.reason = reason;
            refused.zelkStatus = status;
            add(std::move(refused));
            refuse(res_, requestID_, status, code, reason, failure);
            record();
            return;
        }
        // Placed after authorisation so that the event is recorded under a known binding, and
        // before the Policies and forward(), which would join rest_ to the base path. It applies
        // in every rewrite mode, even where rest_ is not used.
        if (climbsOut(rest_)) {
            proxyError(400, "path_not_allowed", "The path holds a \".\" or \"..\" segment; it is never forwarded.",
                       "zelk_invalid_request");
            record();
            return;
        }
        // When a Policy has answered, res_ is already filled and nothing is sent upstream; the
        // request is recorded either way.
        if (applyPolicies(*bindingRoute_)) forward(*bindingRoute_);
        record();
    }

private:
    // Checks everything a request needs, against the state of this moment.
    void authorize(const BindingRoute& route, std::string& failure, int& status, std::string& code,
                   std::string& reason) {
        // Fills the four output parameters together. The checks below return at the first failure,
        // so their order decides which reason is reported when several apply: token, Client,
        // binding, instance, source address.
        auto refuseWith = [&](int st, const char* c, const char* r, const char* message) {
            failure = message;
            status = st;
            code = c;
            reason = r;
        };
        const Row& binding = route.binding;
        const std::string header = req_.get_header_value("Authorization");
        // Only a request without the header passes unchecked. A token sent to an open binding must
        // still be valid, so a wrong or expired one is refused there as well.
        if (header.empty() && binding.integer("allow_unauthenticated") != 0) {
            // An explicitly open binding: no credential to check.
        } else if (header.rfind("Bearer ", 0) != 0) {
            return refuseWith(401, "zelk_unauthenticated", "credential_required",
                              "Send the Client access token as a bearer token.");
        } else {
            // The 7 skips "Bearer ". Only the token's hash is looked up, so the token itself does
            // not reach the lookup.
            const auto credential = s_.routes.credential(sha256Hex(header.substr(7)));
            // An unknown token and one that belongs to another binding get the same answer, so the
            // reply does not tell the caller which it was.
            if (!credential || credential->bindingID != binding.text("id"))
                return refuseWith(401, "zelk_unauthenticated", "credential_invalid",
                                  "The access token is not valid here.");
            // Set before the next two checks, so that refusals for a revoked or an expired token
            // are recorded with their credential.
            entry_.credentialID = credential->id;
            if (!credential->active)
                return refuseWith(401, "zelk_unauthenticated", "credential_revoked", "The access token was revoked.");
            // The expiry moment itself is already too late: a token that expires at this very
            // millisecond is refused.
            if (credential->expiresAtMillis <= nowMillis())
                return refuseWith(401, "zelk_unauthenticated", "credential_expired", "The access token has expired.");
        }
        // From here on the checks hold for open bindings too, since they do not depend on a token.
        if (binding.text("client_status") != "active")
            return refuseWith(403, "zelk_forbidden", "client_disabled", "The Client is disabled.");
        if (binding.text("status") != "active")
            return refuseWith(403, "zelk_forbidden", "client_binding_disabled", "The Client Binding is disabled.");
        if (binding.text("instance_status") != "enabled")
            return refuseWith(403, "zelk_forbidden", "api_instance_disabled", "The API Instance is disabled.");
        if (!route.originAccess.allows(req_.remote_addr))
            return refuseWith(403, "zelk_forbidden", "origin_not_allowed",
                              "Request Origin Access does not allow this source address.");
    }

    // What every Policy of this request sees (the runtime contract's ctx and request).
    PolicyInput policyInput() const {
        RequestParts parts;
        parts.method = req_.method;
        parts.path = rest_.empty() ? "/" : rest_;
        // Values are collected in lists, so a parameter or header sent more than once reaches the
        // Policies with all its values.
        for (const auto& [name, value] : req_.params) parts.query[name].push_back(value);
        for (const auto& [name, value] : req_.headers) parts.headers[name].push_back(value);
        parts.bodyPresent = !req_.body.empty();
        // This is the size the agent declared, whereas bodyPresent above comes from the body
        // actually received. Without the header the field keeps its default.
        if (req_.has_header("Content-Length"))
            parts.declaredSize = std::strtoll(req_.get_header_value("Content-Length").c_str(), nullptr, 10);
        ContextParts ctx;
        ctx.adapterID = entry_.adapterID;
        ctx.method = req_.method;
        ctx.path = parts.path;
        ctx.clientInstance = {{"id", entry_.clientID}};
        ctx.apiInstance = {{"id", entry_.apiInstanceID}, {"adapter_id", entry_.adapterID}};
        ctx.requestOrigin = {{"ip", req_.remote_addr}};
        PolicyInput in;
        in.ctx = policyContext(ctx);
        in.request = policyRequestObject(parts, req_.body);
        return in;
    }

    // Runs the Client Binding Policies, then the API Instance Policies, each layer in execution
    // order: allow, patch and a rate limit within its window continue with the next Policy; deny,
    // reply, a reached rate limit and any failure of a Policy answer the request. Returns false
    // when a Policy answered it.
    bool applyPolicies(const BindingRoute& route) {
        if (route.policies.empty()) return true;
        // Built once for all Policies, from the request as it arrived: a later Policy does not see
        // what an earlier one patched.
        const PolicyInput input = policyInput();
        for (const auto& policy : route.policies) {
            // A Policy without a compiled form is not skipped. failClosed turns its compile error
            // into an outcome, which takes the same path below as that of a Policy that ran.
            const PolicyOutcome outcome = policy.compiled ? evaluatePolicy(*policy.compiled, input)
                                                          : failClosed("engine_unavailable", policy.compileError);
            const std::string& decision = outcome.decision;
            const std::string& reason = outcome.reason;
            Event e = event(outcome.exception.is_null() ? "policy_decision" : "policy_error");
            e.decision = decision;
            // Each Policy's outcome gets its own id. A refusal repeats it in the answer, which
            // ties what the agent saw to the event in the log.
            e.decisionID = newID("dec_");
            e.reason = reason;
            // Comes before the branches on the decision, so a Policy that failed denies the
            // request whatever decision it carries. The agent is told the category only; the
            // detailed reason stays in the event.
            if (!outcome.exception.is_null()) {
                // The category is the reason; the message says what went wrong.
                e.errorCode = "zelk_policy_error";
                e.reason = outcome.exception.value("category", "") + ": " + outcome.exception.value("reason", "");
                e.zelkStatus = 403;
                // Adds a copy, because e.decisionID is still needed for the answer.
                add(e);
                refuse(res_, requestID_, 403, "zelk_policy_denied", outcome.exception.value("category", "policy_error"),
                       "A Policy failed and the request was denied.", e.decisionID);
                return false;
            }
            if (decision == "deny") {
                e.zelkStatus = 403;
                add(e);
                refuse(res_, requestID_, 403, "zelk_policy_denied", reason.empty() ? "policy_denied" : reason,
                       "A Policy denied the request.", e.decisionID);
                return false;
            }
            if (decision == "reply") {
                // A reply that leaves out a field gets status 200, an empty body and no extra
                // headers. A header value that is not a string makes get throw, which ends in the
                // handler's 500.
                const int status = outcome.reply.value("status", 200);
                e.category = "reply_result";
                e.zelkStatus = status;
                const json replyBody = outcome.reply.value("body", json(""));
                res_.status = status;
                // Named, not iterated as a temporary: items() only refers to the object it walks.
                const json headers = outcome.reply.value("headers", json::object());
                for (const auto& [name, value] : headers.items()) res_.set_header(name, value.get<std::string>());
                if (replyBody.is_string())
                    res_.set_content(replyBody.get<std::string>(), "text/plain");
                else
                    res_.set_content(replyBody.dump(), "application/json");
                res_.set_header("X-ZELK-Request-ID", requestID_);
                // Measured once the body is in place, so that it counts the text really sent; the
                // JSON object {"a":1} counts as 7 bytes.
                e.bytesOut = static_cast<int64_t>(res_.body.size());
                add(e);
                return false;
            }
            if (decision == "rate_limit") {
                e.category = "rate_limit";
                // The limiter returns a wait in seconds when the limit is reached and nothing when
                // the request fits. Requests are counted under policy.bindingID; a missing limit
                // means 1 and a missing window 60 seconds.
                auto wait = s_.limiter.take(policy.bindingID, outcome.rateLimit.value("limit", int64_t{1}),
                                            outcome.rateLimit.value("window_seconds", int64_t{60}));
                if (wait) {
                    e.zelkStatus = 429;
                    add(e);
                    // A wait of 0 is sent as 1, so that the agent is not told to retry at once.
                    res_.set_header("Retry-After", std::to_string(std::max<int64_t>(*wait, 1)));
                    refuse(res_, requestID_, 429, "zelk_rate_limited", reason.empty() ? "rate_limited" : reason,
                           "A Policy's rate limit is reached; retry later.", e.decisionID);
                    return false;
                }
                // The request goes on to the next Policy, so the event says allow while its
                // category stays rate_limit.
                e.decision = "allow";
                e.reason = "within_rate_limit";
            }
            if (decision == "patch") {
                // Patches are only collected here; forward() applies them once every Policy has
                // let the request through. When two Policies set the same name, the later one
                // wins, so an API Instance Policy overrides a Client Binding Policy.
                const json setHeaders = outcome.patch.value("set_headers", json::object());
                const json setQuery = outcome.patch.value("set_query", json::object());
                for (const auto& [name, value] : setHeaders.items()) patchHeaders_[name] = value.get<std::string>();
                for (const auto& [name, value] : setQuery.items()) patchQuery_[name] = value.get<std::string>();
            }
            add(e);
        }
        return true;
    }

    void forward(const BindingRoute& route) {
        const UpstreamTarget& target = route.upstream;
        // Thrown and not answered here: the handler in addDataPlaneRoutes logs the text and sends
        // the agent a general 500, so the details of the failure stay in the log.
        if (!target.failure.empty())
            throw std::runtime_error("API Instance " + entry_.apiInstanceID + ": " + target.failure);
        const auto& upstream = target.base;
        if (!upstream || (upstream->scheme != "http" && upstream->scheme != "https")) {
            return proxyError(502, "upstream_invalid", "The API Instance's base URL cannot be used.");
        }
        if (upstream->scheme == "https")
            return proxyError(502, "upstream_tls_unsupported",
                              "The local stand-in is built without TLS and cannot reach https upstreams.");
        // Stops a direct loop before any connection is made. Longer loops are stopped by the
        // marker added below.
        if (isOwnDataPlane(s_, upstream->hostPort))
            return proxyError(508, "forwarding_loop", "The API Instance's base URL is this Data Plane itself.");
        std::string path;
        // With base path "/v1" and rest "/users", fixed_base_url gives "/v1", replace_base_path
        // gives "/users" and any other mode gives "/v1/users".
        if (target.rewriteMode == "fixed_base_url")
            path = upstream->basePath;
        else if (target.rewriteMode == "replace_base_path")
            path = rest_;
        else
            path = upstream->basePath + rest_;
        // Happens for "/b/abc" when the base URL has no path; a request line needs at least "/".
        if (path.empty()) path = "/";
        std::string query;
        // Taken from the raw target and not from the parsed parameters, so the agent's own
        // encoding and order reach the upstream unchanged.
        if (const auto q = req_.target.find('?'); q != std::string::npos) query = req_.target.substr(q + 1);

        HeaderList headers;
        const std::set<std::string> hopByHop = connectionOptions(req_.headers);
        for (const auto& [name, value] : req_.headers)
            if (!dropRequestHeader(name) && !patchHeaders_.count(name) &&
                (hopByHop.empty() || !hopByHop.count(lowerText(name))))
                headers.emplace_back(name, value);
        // Patched headers go through the same filter, so a Policy cannot replace the credential or
        // the loop marker.
        for (const auto& [name, value] : patchHeaders_)
            if (!dropRequestHeader(name)) headers.emplace_back(name, value);
        // "a=1" with a patch of b to 2 becomes "a=1&b=2"; with no query from the agent there is no
        // leading "&".
        for (const auto& [name, value] : patchQuery_)
            query += (query.empty() ? "" : "&") + queryEscape(name) + "=" + queryEscape(value);

        headers.emplace_back(kLoopHeader, loopMarker());
        // The credential comes last, so that no header filter or patch can touch it. It may go
        // into the query, which is why out.target is put together only afterwards. The event tells
        // that a secret was used, not what it is.
        if (target.credential.place(headers, query)) {
            Event released = event("secret_resolve");
            released.decision = "released";
            add(std::move(released));
        }

        UpstreamRequest out;
        out.method = req_.method;
        out.target = path + (query.empty() ? "" : "?" + query);
        out.headers = std::move(headers);
        out.body = req_.body;  // a view: the request outlives the exchange
        // The deadline counts from the start of the request, so checks and Policies use part of
        // it: after 200 ms of them, the default of 30000 leaves 29800 for the upstream.
        UpstreamAnswer result =
            exchange(upstream->hostPort, out, {kMaxUpstreamBody, start_ + limits_.deadline, limits_.budget.get()});
        // The two size cases are tested before the general error, so that they keep their own
        // reason even when an error text is set as well.
        if (result.tooLarge)
            return proxyError(502, "upstream_response_too_large", "The upstream's answer is larger than 32 MiB.");
        if (result.overBudget) {
            res_.set_header("Retry-After", "1");
            return proxyError(503, "upstream_answers_over_budget",
                              "The Data Plane holds as many upstream answers as it can; retry shortly.");
        }
        if (!result.error.empty())
            return proxyError(502, "upstream_unreachable", "The upstream did not answer: " + result.error + ".");
        // The upstream's Connection header names its own hop-by-hop headers, separate from the
        // agent's, so they are worked out again for this direction.
        const std::set<std::string> upstreamHopByHop = connectionOptions(result.headers);
        std::string contentType;
        for (const auto& [name, value] : result.headers) {
            // Kept back from the loop and set once after the body; an upstream that sends no type
            // gets none added here.
            if (sameName(name, "content-type"))
                contentType = value;
            else if (!dropResponseHeader(name) &&
                     (upstreamHopByHop.empty() || !upstreamHopByHop.count(lowerText(name))))
                res_.headers.emplace(name, value);
        }
        res_.status = result.status;
        res_.set_header("X-ZELK-Request-ID", requestID_);
        // The body keeps its share of the answer budget until the agent's answer is written.
        const size_t size = result.body.size();
        res_.body = std::move(result.body);
        if (!contentType.empty()) res_.set_header("Content-Type", contentType);
        res_.holdUntilSent = result.lease;
        Event answered = event("upstream_result");
        answered.decision = "forwarded";
        answered.upstreamStatus = result.status;
        answered.bytesOut = static_cast<int64_t>(size);
        add(std::move(answered));
    }

    // Adds the event and fills the answer with the same code, reason and status, so the log and
    // the agent agree. It does not record: callers return straight after it, and run() hands the
    // entry over.
    void proxyError(int status, const char* reason, const std::string& message,
                    const std::string& code = "zelk_proxy_error") {
        Event failed = event("proxy_error");
        failed.errorCode = code;
        failed.reason = reason;
        failed.zelkStatus = status;
        add(std::move(failed));
        refuse(res_, requestID_, status, code, reason, message);
    }

    static Event event(std::string category) {
        Event e;
        e.category = std::move(category);
        return e;
    }

    // Fills in what all events share. Latency is counted from the start of the request, not from
    // the event before: with 0, 3 and 48, the last phase took 45 ms. The first event is 0 by
    // definition. Ordered ids let the events sort by time, to the millisecond.
    void add(Event e) {
        e.id = newOrderedID("xlog_");
        e.latencyMs = entry_.events.empty() ? 0 : elapsedMs(start_);
        e.timestamp = nowText();
        entry_.events.push_back(std::move(e));
    }

    // Hands the request's events, the terminal one last, to the access-log writer, which
    // commits them together.
    void record() {
        // Must come after the answer is complete, because the log line takes its status from res_.
        // The move at the end empties entry_, so no event can be added afterwards.
        entry_.requestID = requestID_;
        entry_.method = req_.method;
        entry_.path = rest_.empty() ? "/" : rest_;
        entry_.sourceIP = req_.remote_addr;
        // Any method other than these three, such as POST or DELETE, counts as a write.
        entry_.action =
            req_.method == "GET" || req_.method == "HEAD" || req_.method == "OPTIONS" ? "http.read" : "http.write";
        entry_.usedAt = nowText();
        entry_.logLine = "data plane " + req_.method + " " + std::to_string(res_.status);
        s_.accessLog.add(std::move(entry_));
    }

    Service& s_;
    const Request& req_;
    Response& res_;
    const UpstreamLimits& limits_;
    // Members are initialised in the order they are declared, so the clock starts before the
    // request id is made and its cost is included in the latencies.
    Clock::time_point start_;
    std::string requestID_;
    std::string rest_;
    AccessLogEntry entry_;  // filled as the request is resolved
    // Held for the whole request, so that the binding row, the Policies and the upstream target
    // stay alive even if the cache drops the route meanwhile.
    std::shared_ptr<const BindingRoute> bindingRoute_;
    // Both maps are filled by applyPolicies() and read by forward().
    std::map<std::string, std::string> patchHeaders_;
    std::map<std::string, std::string> patchQuery_;
};

// The Client API of the Data Plane: a Client access token alone reads its Client, its bindings
// and the setup manifest of its own Credential Group.
struct TokenHolder {
    Row credential;
    Row client;
};

// Finds the Client behind a token, or throws the ApiError that the route wrapper in clientAPI()
// turns into an answer. Unlike Proxy::authorize it queries the database directly and ties the
// token to no single binding.
TokenHolder tokenHolder(Service& s, const Request& req) {
    const std::string header = req.get_header_value("Authorization");
    if (header.rfind("Bearer ", 0) != 0)
        throw ApiError(401, "zelk_unauthenticated", "credential_required",
                       "Send the Client access token as a bearer token.");
    // The LEFT JOIN keeps credentials that belong to no group; their group columns are then null.
    // The group's status needs its alias because c.* already has a status column.
    auto credential = s.db.queryOne(
        "SELECT c.*, g.status AS group_status, g.manifest_sealed FROM credentials c "
        "LEFT JOIN credential_groups g ON g.id = c.group_id WHERE c.token_hash = ?",
        {sha256Hex(header.substr(7))});
    if (!credential)
        throw ApiError(401, "zelk_unauthenticated", "credential_invalid", "The access token is not valid.");
    // A token also counts as revoked when its group is no longer active. A null group status means
    // there is no group to ask.
    if (credential->text("status") != "active" ||
        (!credential->isNull("group_status") && credential->text("group_status") != "active"))
        throw ApiError(401, "zelk_unauthenticated", "credential_revoked", "The access token was revoked.");
    if (timeMillis(credential->text("expires_at")) <= nowMillis())
        throw ApiError(401, "zelk_unauthenticated", "credential_expired", "The access token has expired.");
    auto client = s.db.queryOne("SELECT * FROM clients WHERE id = ?", {credential->text("client_id")});
    // A Client that no longer exists is treated like a disabled one.
    if (!client || client->text("status") != "active")
        throw ApiError(403, "zelk_forbidden", "client_disabled", "The Client is disabled.");
    return {*credential, *client};
}

// The manifest is stored sealed and opened for each call. If it does not open with the current
// key, the sealer throws and the caller answers 500.
json holderManifest(Service& s, const TokenHolder& h) {
    if (h.credential.isNull("manifest_sealed"))
        throw ApiError(404, "zelk_not_found", "setup_not_found", "This credential belongs to no Credential Group.");
    return json::parse(s.sealer.open(h.credential.text("manifest_sealed")));
}

void clientAPI(Service& s, Router& server) {
    // Wraps a function that returns JSON into a handler. fn is captured by value because the
    // handler outlives this call; the Service is captured by reference and must outlive the
    // router.
    auto route = [&s](std::function<json(const Request&, const TokenHolder&)> fn) {
        return [&s, fn](const Request& req, Response& res) {
            try {
                // The token check and the handler's own reads share one transaction, so both work
                // on the same state. The response is filled only after the transaction has ended
                // without throwing.
                json out = s.db.transaction([&] { return fn(req, tokenHolder(s, req)); });
                res.set_content(out.dump(), "application/json");
            } catch (const ApiError& e) {
                // The general std::exception clause has to stay last, since it would also catch
                // the JSON errors. Its text goes to the log alone, while an ApiError's message is
                // meant for the caller.
                sendError(res, e.status, e.code, e.reason, e.what());
            } catch (const json::exception&) {
                sendError(res, 400, "zelk_invalid_request", "invalid_json",
                          "The request body does not have the expected form.");
            } catch (const std::exception& e) {
                s.log.line(std::string("client api error: ") + e.what());
                sendError(res, 500, "zelk_internal", "internal_error", "The stand-in failed to handle the request.");
            }
            s.log.line("client api " + req.method + " " + req.path + " " + std::to_string(sentStatus(res)));
        };
    };
    server.Get("/_zelk/client/capabilities", route([](const Request&, const TokenHolder& h) {
                   return json{{"client", {{"id", h.client.text("id")}, {"name", h.client.text("name")}}},
                               {"team_id", h.client.text("team_id")},
                               {"credential_id", h.credential.text("id")},
                               {"credential_group_id",
                                h.credential.isNull("group_id") ? json(nullptr) : json(h.credential.text("group_id"))},
                               {"expires_at", h.credential.text("expires_at")},
                               {"render_formats", json::array({"json", "shell", "dotenv", "curl", "prompt"})}};
               }));
    // Returns two lists in step: each active binding gives one entry in bindings and one in
    // options, joined by binding_alias.
    server.Get("/_zelk/client/bindings", route([&s](const Request&, const TokenHolder& h) {
                   json bindings = json::array(), options = json::array();
                   for (const auto& b : s.db.query(
                            "SELECT b.*, a.adapter_id FROM bindings b JOIN api_instances a ON a.id = b.api_instance_id "
                            "WHERE b.client_id = ? AND b.status = 'active' ORDER BY b.created_at",
                            {h.client.text("id")})) {
                       // This address has to match the pattern registered in addDataPlaneRoutes,
                       // which reads the part after "/b/" as the binding's id.
                       const std::string url = s.dataPlaneURL + "/b/" + b.text("id");
                       bindings.push_back({{"binding_alias", b.text("binding_alias")},
                                           {"client_binding_id", b.text("id")},
                                           {"api_instance_id", b.text("api_instance_id")},
                                           {"adapter_id", b.text("adapter_id")}});
                       options.push_back({{"binding_alias", b.text("binding_alias")},
                                          {"access_method", {{"id", "bearer_header"}}},
                                          {"endpoint", {{"shape", "path_routing"}, {"url", url}}},
                                          {"recommended", true},
                                          {"selection",
                                           {{"shape_id", "bearer"},
                                            {"access_method", "bearer_header"},
                                            {"endpoint_shape", "path_routing"}}}});
                   }
                   return json{{"bindings", bindings}, {"options", options}};
               }));
    server.Get("/_zelk/client/setup",
               route([&s](const Request&, const TokenHolder& h) { return holderManifest(s, h); }));
    server.Post(
        "/_zelk/client/setup/render", route([&s](const Request& req, const TokenHolder& h) {
            json manifest = holderManifest(s, h);
            // An empty body is allowed and means no filter and the default format.
            const json b = req.body.empty() ? json::object() : json::parse(req.body);
            if (!b.is_object())
                throw ApiError(400, "zelk_invalid_request", "invalid_json", "The request body must be a JSON object.");
            // The aliases filter what is rendered, never what the token may reach.
            if (b.contains("binding_aliases") && b["binding_aliases"].is_array() && !b["binding_aliases"].empty()) {
                json kept = json::array();
                // The outer loop walks the manifest, so the items kept stay in its order, and an
                // alias that it does not hold adds nothing.
                for (const auto& item : manifest["items"]) {
                    for (const auto& alias : b["binding_aliases"])
                        if (alias == item.value("binding_alias", json())) kept.push_back(item);
                }
                manifest["items"] = kept;
            }
            json formats = b.value("formats", json::array({"json"}));
            // A formats value that is not a list, or is an empty one, falls back to JSON instead
            // of being refused.
            if (!formats.is_array() || formats.empty()) formats = json::array({"json"});
            json rendered = json::object();
            for (const auto& f : formats) {
                if (!f.is_string())
                    throw ApiError(400, "zelk_invalid_request", "invalid_field", "formats must hold strings.");
                // Results are keyed by format name, so a format asked for twice appears once.
                rendered[f.get<std::string>()] = renderFormat(manifest, f.get<std::string>());
            }
            return json{{"credential_group_id", manifest.value("credential_group_id", json())}, {"rendered", rendered}};
        }));
}

}  // namespace

// Sends a single test request to an instance's upstream, outside the proxy and its Policies. A
// target that cannot be resolved throws; other obstacles come back as text in error, with no
// status set.
UpstreamResult callUpstream(Service& s, const Row& instance, const std::string& method, const std::string& path) {
    const json config = json::parse(instance.text("config"));
    const UpstreamTarget upstreamTarget = standin::upstreamTarget(s.sealer, config, instance.text("credential_sealed"));
    if (!upstreamTarget.failure.empty()) throw std::runtime_error(upstreamTarget.failure);
    const auto& upstream = upstreamTarget.base;
    UpstreamResult out;
    if (!upstream || upstream->scheme != "http") {
        out.error = "the base URL cannot be reached by the local stand-in (http only)";
        return out;
    }
    // With base path "/v1", both "users" and "/users" give "/v1/users", and an empty path gives
    // "/v1/". A full URL is replaced in the next step.
    std::string target =
        path.rfind("http", 0) == 0 ? path : upstream->basePath + (path.empty() || path[0] != '/' ? "/" : "") + path;
    if (path.rfind("http", 0) == 0) {
        auto full = parseBaseURL(path);
        // The exchange below connects to the instance's own host in any case, so a URL that names
        // another host or port is refused instead of being tried in the wrong place.
        if (!full || full->hostPort != upstream->hostPort) {
            out.error = "the test URL must stay on the API Instance's upstream";
            return out;
        }
        target = full->basePath.empty() ? "/" : full->basePath;
    }
    if (isOwnDataPlane(s, upstream->hostPort)) {
        out.error = "the base URL is this Data Plane itself";
        return out;
    }
    UpstreamRequest request;
    request.method = method;
    std::string query;
    upstreamTarget.credential.place(request.headers, query);
    // The credential may be a query parameter: "key=v" is added to "/a" with "?" and to "/a?x=1"
    // with "&".
    if (!query.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + query;
    request.target = target;
    // Marked like a proxied request, so that a test call which finds its way back to this Data
    // Plane is refused there.
    request.headers.emplace_back(kLoopHeader, loopMarker());
    const auto start = Clock::now();
    // Only the status counts: the answer's body is read within the usual bounds and dropped.
    const UpstreamAnswer answer = exchange(upstream->hostPort, request,
                                           {kMaxUpstreamBody, start + std::chrono::milliseconds(kUpstreamDeadlineMs)});
    out.latencyMs = elapsedMs(start);
    // An answer that is too large still proves that the upstream responded, so its status is
    // reported and not an error.
    if (!answer.error.empty() && !answer.tooLarge) {
        out.error = "the upstream did not answer: " + answer.error;
        return out;
    }
    out.status = answer.status;
    return out;
}

void checkNotOwnDataPlane(const Service& s, const std::string& baseURL) {
    // A URL that does not parse passes here; this function decides only the question of the loop.
    if (auto upstream = parseBaseURL(baseURL); upstream && isOwnDataPlane(s, upstream->hostPort))
        throw ApiError(400, "zelk_invalid_request", "invalid_config",
                       "config.http.base_url is this stand-in's own Data Plane; requests would go round in a loop.");
}

// Registers the Client API, the readiness check and the proxy. The handlers capture this, so the
// Service must outlive the router.
void Service::addDataPlaneRoutes(Router& server) {
    clientAPI(*this, server);
    server.Get("/readyz", [this](const Request&, Response& res) {
        if (ready()) return res.set_content(json{{"status", "ready"}}.dump(), "application/json");
        res.status = 503;
        res.set_content(json{{"status", "unavailable"}}.dump(), "application/json");
    });
    // Tests can lower the deadline and the answer budget through the environment, never raise them.
    auto lowered = [](const char* name, int64_t fallback) {
        // Read once, when the routes are registered. With a fallback of 30000, "5000" gives 5000,
        // while "60000", "0", "-5", "5s" and an empty or unset variable all give 30000.
        const char* text = std::getenv(name);
        if (!text || !*text) return fallback;
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        return *end == '\0' && value > 0 && value < fallback ? int64_t{value} : fallback;
    };
    // The handler copies made below share this object, and with it a single answer budget across
    // all methods.
    auto limits = std::make_shared<UpstreamLimits>(
        UpstreamLimits{std::chrono::milliseconds(lowered("ZELK_STANDIN_UPSTREAM_DEADLINE_MS", kUpstreamDeadlineMs)),
                       std::make_shared<ByteBudget>(static_cast<size_t>(lowered(
                           "ZELK_STANDIN_UPSTREAM_ANSWER_BUDGET", static_cast<int64_t>(kUpstreamAnswerBudget))))});
    // The first group is the binding's id. The second is the rest of the path with its leading
    // slash, and may be absent.
    const std::string pattern = R"(/b/([A-Za-z0-9_-]+)(/.*)?)";
    auto handler = [this, limits](const Request& req, Response& res) {
        // A handled request's log line goes out with its access-log events.
        try {
            // A fresh Proxy for each request, so nothing carries over between requests except the
            // Service and the shared limits.
            Proxy(*this, req, res, *limits).run();
        } catch (const std::exception& e) {
            // An exception leaves run() before it has recorded the request, so the status line
            // that normally goes out with the events is written here.
            log.line(std::string("data plane error: ") + e.what());
            sendError(res, 500, "zelk_internal", "internal_error", "The stand-in failed to handle the request.");
            log.line("data plane " + req.method + " " + std::to_string(sentStatus(res)));
        }
    };
    // The six methods share one handler; Proxy reads the method from the request when it forwards
    // and records it.
    server.Get(pattern, handler);
    server.Post(pattern, handler);
    server.Put(pattern, handler);
    server.Patch(pattern, handler);
    server.Delete(pattern, handler);
    server.Options(pattern, handler);
}

}  // namespace standin
