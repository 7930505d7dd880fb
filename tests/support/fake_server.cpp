/*
 * Runs an httplib server on its own thread and answers requests from a table of programmed
 * responses. handle() records a request first, takes the next answer of the matching route, then
 * waits, sends a body or breaks off as that answer asks. The routes, the recorded requests and the
 * stopping flag are shared by the test's thread and the server's handlers under mu_. Destruction
 * has to release waiting handlers before it stops the listener and joins its thread.
 */
#include "support/fake_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace zelk::testing {
namespace {

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The server library adds the peer's addresses to the request headers; they were never sent.
bool isInjectedHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Without a '?', find gives npos and substr returns the whole target.
std::string pathPart(const std::string& target) { return target.substr(0, target.find('?')); }

// A route key with a query string matches the full target, else only the path.
bool routeMatches(const std::string& routePath, const std::string& target) {
    // The key "/a?x=1" matches that exact target alone, while "/a" matches both "/a" and "/a?x=1".
    if (routePath.find('?') != std::string::npos) return routePath == target;
    return routePath == pathPart(target);
}

// The first match wins, so a second content type appended with withHeader() to a json() answer has
// no effect.
std::string contentTypeOf(const FakeResponse& r) {
    for (const auto& [name, value] : r.headers) {
        if (lower(name) == "content-type") return value;
    }
    return {};
}

}  // namespace

FakeResponse FakeResponse::json(int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

FakeResponse FakeResponse::jsonValue(int status, const nlohmann::json& value) { return json(status, value.dump()); }

FakeResponse FakeResponse::text(int status, std::string body, std::string contentType) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

// With neither a body nor a Content-Type, handle() sets no content at all.
FakeResponse FakeResponse::empty(int status) {
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// The delay stays zero, which handle() reads as no time limit; withDelay() turns it into the
// longest time to stall.
FakeResponse FakeResponse::stall() {
    FakeResponse r;
    r.kind = Kind::Stall;
    return r;
}

FakeResponse FakeResponse::closeMidBody(std::string partialBody) {
    FakeResponse r;
    r.kind = Kind::CloseMidBody;
    r.body = std::move(partialBody);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

// Just the size and the fill character are stored; handle() produces the body in chunks, so a
// large answer takes no matching memory.
FakeResponse FakeResponse::huge(size_t bytes, char fill) {
    FakeResponse r;
    r.kind = Kind::Huge;
    r.hugeBytes = bytes;
    r.fill = fill;
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

// Appends and never replaces, so a repeated name is sent twice. The returned reference is to this
// object: a chain begun on a temporary must be copied within the same expression.
FakeResponse& FakeResponse::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeResponse& FakeResponse::withDelay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    const std::string key = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == key; });
}

std::string RecordedRequest::header(const std::string& name) const {
    const std::string key = lower(name);
    for (const auto& [n, v] : headers) {
        if (lower(n) == key) return v;
    }
    return {};
}

// A header received twice is listed twice.
std::vector<std::string> RecordedRequest::headerNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(lower(h.first));
    std::sort(names.begin(), names.end());
    return names;
}

// An empty body is not valid JSON either, so it also gives a discarded value.
nlohmann::json RecordedRequest::bodyJSON() const {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

std::string RecordedRequest::pathOnly() const { return pathPart(path); }

std::string RecordedRequest::query() const {
    auto q = path.find('?');
    return q == std::string::npos ? std::string() : path.substr(q + 1);
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
    // One request per connection: a stopped server never waits on an idle keep-alive socket.
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // The pattern matches every path, so requests to unprogrammed routes also reach handle(),
    // where they are recorded and get the explanatory 404.
    for (const char* pattern : {".*"}) {
        server_->Get(pattern, handler);
        server_->Post(pattern, handler);
        server_->Put(pattern, handler);
        server_->Patch(pattern, handler);
        server_->Delete(pattern, handler);
        server_->Options(pattern, handler);
    }
    // Binding happens here, before the thread starts, so that url() has the real port once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // ADD_FAILURE does not throw: the object still exists without a listener thread, which is why
    // the destructor tests joinable().
    if (port_ <= 0) {
        ADD_FAILURE() << "fake control plane could not bind 127.0.0.1";
        return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the listener runs, so a server stopped before then would never
    // return from listen: wait (bounded) until it is running.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
        // 5000 rounds of at least 1 ms give the listener about five seconds to come up.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeServer::~FakeServer() {
    // Must come first: a handler blocked in waitFor() occupies a server thread, and listen does
    // not return until those threads finish, so the join would hang.
    releaseStalls();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::on(const std::string& method, const std::string& path, std::vector<FakeResponse> responses) {
    std::lock_guard lock(mu_);
    // Replaces the whole entry, so the sequence restarts and an earlier onOptional() mark is
    // dropped. An empty list counts as unprogrammed in take().
    routes_[{method, path}] = Route{std::move(responses), 0};
}

void FakeServer::on(const std::string& method, const std::string& path, FakeResponse response) {
    // Naming the vector type selects the overload above; passing the response itself would call
    // this one again.
    on(method, path, std::vector<FakeResponse>{std::move(response)});
}

void FakeServer::onOptional(const std::string& method, const std::string& path, std::vector<FakeResponse> responses) {
    std::lock_guard lock(mu_);
    routes_[{method, path}] = Route{std::move(responses), 0, true};
}

void FakeServer::onOptional(const std::string& method, const std::string& path, FakeResponse response) {
    onOptional(method, path, std::vector<FakeResponse>{std::move(response)});
}

std::vector<std::string> FakeServer::unaskedResponses() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> lines;
    for (const auto& [route, answers] : routes_) {
        // next is the number of answers used up: three programmed and one asked for reports "2 of
        // 3".
        if (answers.optional || answers.next >= answers.responses.size()) continue;
        lines.push_back(route.first + " " + route.second + ": " +
                        std::to_string(answers.responses.size() - answers.next) + " of " +
                        std::to_string(answers.responses.size()) + " programmed responses never asked for");
    }
    return lines;
}

void FakeServer::verify() const {
    // unaskedResponses() locks mu_ itself, and the mutex is not recursive, so it must not be held
    // here.
    for (const auto& line : unaskedResponses()) ADD_FAILURE() << "fake control plane: " << line;
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(mu_);
    // Returns a copy, so the test can go through it while handlers add more requests.
    return requests_;
}

std::vector<RecordedRequest> FakeServer::requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedRequest> found;
    for (const auto& r : requests_) {
        if (r.method == method && routeMatches(path, r.path)) found.push_back(r);
    }
    return found;
}

size_t FakeServer::requestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

RecordedRequest FakeServer::lastRequest() const {
    std::lock_guard lock(mu_);
    if (requests_.empty()) {
        // The failure is recorded but does not end the test, so an empty request is still
        // returned.
        ADD_FAILURE() << "the fake control plane received no request";
        return {};
    }
    return requests_.back();
}

void FakeServer::releaseStalls() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock so that a waiter cannot check the flag and then miss the
        // notification. It is never reset: later stalls and delayed answers end at once with 504.
        stopping_ = true;
    }
    released_.notify_all();
}

FakeResponse FakeServer::take(const std::string& method, const std::string& target) {
    std::lock_guard lock(mu_);
    // An exact target (with query) wins over a path-only route.
    auto it = routes_.find({method, target});
    // A target with its own query route uses that route's sequence and leaves the path-only one
    // where it was.
    if (it == routes_.end()) it = routes_.find({method, pathPart(target)});
    if (it == routes_.end() || it->second.responses.empty()) {
        return FakeResponse::text(404, kUnprogrammedBody);
    }
    Route& route = it->second;
    // With two responses, successive requests get index 0, 1, 1 and so on. next stops at 2, so the
    // subtraction in unaskedResponses() cannot wrap around.
    FakeResponse r = route.responses[std::min(route.next, route.responses.size() - 1)];
    if (route.next < route.responses.size()) ++route.next;
    return r;
}

// Waits until the limit passes (true) or the server is stopping (false). No limit: until stopping.
bool FakeServer::waitFor(std::optional<std::chrono::milliseconds> limit) {
    // Waiting gives up mu_, so other requests are still recorded and answered meanwhile.
    std::unique_lock lock(mu_);
    if (!limit) {
        released_.wait(lock, [this] { return stopping_; });
        return false;
    }
    // wait_for returns the predicate's value, true when stopping, hence the negation.
    return !released_.wait_for(lock, *limit, [this] { return stopping_; });
}

void FakeServer::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.target;
    for (const auto& [name, value] : req.headers) {
        if (!isInjectedHeader(name)) rec.headers.emplace_back(name, value);
    }
    rec.body = req.body;
    {
        // Recorded before any wait, so a request that stalls or whose client gives up still shows
        // in requests(). The lock ends with this block because take() locks mu_ again.
        std::lock_guard lock(mu_);
        requests_.push_back(rec);
    }

    FakeResponse r = take(req.method, req.target);
    if (r.kind == FakeResponse::Kind::Stall) {
        // The result is ignored: a stall ends in 504 whether its limit passed or the server is
        // stopping.
        waitFor(r.delay.count() > 0 ? std::optional(r.delay) : std::nullopt);
        res.status = 504;
        return;
    }
    if (r.delay.count() > 0 && !waitFor(r.delay)) {
        res.status = 504;
        return;
    }

    res.status = r.status;
    for (const auto& [name, value] : r.headers) {
        // Content-Type is left to the calls below, which take it as an argument.
        if (lower(name) != "content-type") res.set_header(name, value);
    }
    const std::string type = contentTypeOf(r);
    switch (r.kind) {
        case FakeResponse::Kind::Normal:
            if (!r.body.empty() || !type.empty()) res.set_content(r.body, type);
            break;
        case FakeResponse::Kind::CloseMidBody: {
            // Announce twice the bytes, send the first part, then abort the connection.
            const std::string partial = r.body;
            // The default partial body has 10 bytes, so 36 are announced and 26 never arrive. The
            // provider runs after handle() returns, so it captures its own copy.
            res.set_content_provider(partial.size() * 2 + 16, type,
                                     [partial](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The first call writes and returns true. The next one
                                         // has a non-zero offset and returns false, which makes
                                         // the library give up the response.
                                         if (offset == 0) sink.write(partial.data(), partial.size());
                                         return offset == 0;
                                     });
            break;
        }
        case FakeResponse::Kind::Huge: {
            const size_t total = r.hugeBytes;
            const std::string chunk(64 * 1024, r.fill);
            res.set_content_provider(total, type, [total, chunk](size_t offset, size_t, httplib::DataSink& sink) {
                // The last piece may be shorter: 100,000 bytes go out as 65,536 and then 34,464.
                const size_t n = std::min(chunk.size(), total - offset);
                return sink.write(chunk.data(), n);
            });
            break;
        }
        // Already answered above; the case just keeps the switch complete.
        case FakeResponse::Kind::Stall:
            break;
    }
}

}  // namespace zelk::testing
