// A fake Control Plane for tests: a real HTTP server on 127.0.0.1 with an ephemeral port,
// started by the constructor and stopped by the destructor. Each test programs the answers
// of the routes it needs and afterwards asserts on the requests the server received.
//
//   zelk::testing::FakeServer server;
//   server.on("GET", "/api/clients", {FakeResponse::json(200, R"({"items":[]})")});
//   ... run the command with ZELK_API_BASE=server.url() ...
//   EXPECT_EQ(server.requests("GET", "/api/clients").size(), 1u);
//   EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok");
//
// A route answers its programmed responses in order; the last one repeats. A route that was
// not programmed answers 404 with kUnprogrammedBody so that a test failure names the cause.
// verify() fails the test for every programmed response that was never asked for (CommandTest
// calls it when the test ends); onOptional() programs answers a test may leave unasked.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zelk::testing {

inline constexpr const char* kUnprogrammedBody = "fake control plane: no response programmed for this route";

struct FakeResponse {
    enum class Kind {
        Normal,        // status, headers and body as given
        Stall,         // never answers until the server stops (or `delay` passes, when set)
        CloseMidBody,  // announces a longer body, sends part of it and closes the connection
        Huge,          // a body of `hugeBytes` bytes of `fill`
    };

    Kind kind = Kind::Normal;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // waited before answering
    size_t hugeBytes = 0;
    char fill = 'x';

    // A JSON body with Content-Type application/json.
    static FakeResponse json(int status, std::string body);
    static FakeResponse jsonValue(int status, const nlohmann::json& value);
    // A JSON value converts silently to std::string and throws at run time: use jsonValue.
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, nlohmann::json>
    static FakeResponse json(int status, T&& value) = delete;
    // A body with Content-Type text/plain (or the given type).
    static FakeResponse text(int status, std::string body, std::string contentType = "text/plain");
    // An empty body.
    static FakeResponse empty(int status);
    // A redirect to `location`.
    static FakeResponse redirect(int status, std::string location);
    static FakeResponse stall();
    static FakeResponse closeMidBody(std::string partialBody = R"({"items":[)");
    static FakeResponse huge(size_t bytes, char fill = 'x');

    FakeResponse& withHeader(std::string name, std::string value);
    FakeResponse& withDelay(std::chrono::milliseconds d);
};

struct RecordedRequest {
    std::string method;
    std::string path;  // as sent on the request line: escaped path and query string
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    bool hasHeader(const std::string& name) const;      // case-insensitive
    std::string header(const std::string& name) const;  // first value, or empty
    std::vector<std::string> headerNames() const;       // lower-case, sorted
    nlohmann::json bodyJSON() const;                    // parse failure: a discarded value
    std::string pathOnly() const;                       // path without the query string
    std::string query() const;                          // text after '?', or empty
};

class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string url() const;
    int port() const { return port_; }

    // Programs the answers of one route. A path with a '?' matches the full request target,
    // any other path matches the request path without its query string. Reprogramming a route
    // replaces its answers and restarts the sequence.
    void on(const std::string& method, const std::string& path, std::vector<FakeResponse> responses);
    void on(const std::string& method, const std::string& path, FakeResponse response);
    // The same, for answers the command may not ask for (verify() does not count them).
    void onOptional(const std::string& method, const std::string& path, std::vector<FakeResponse> responses);
    void onOptional(const std::string& method, const std::string& path, FakeResponse response);

    // One line per route whose programmed responses were not all asked for, such as
    // "GET /api/clients: 1 of 2 programmed responses never asked for". Empty when all were.
    std::vector<std::string> unaskedResponses() const;
    // Fails the test once for each line of unaskedResponses().
    void verify() const;

    std::vector<RecordedRequest> requests() const;
    // Requests of one method to one path (compared like routes).
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    size_t requestCount() const;
    // The last request received; fails the test when there was none.
    RecordedRequest lastRequest() const;

    // Ends every stalled answer at once (the destructor does this too).
    void releaseStalls();

private:
    struct Route {
        std::vector<FakeResponse> responses;
        size_t next = 0;        // how many of them were answered
        bool optional = false;  // programmed with onOptional
    };

    FakeResponse take(const std::string& method, const std::string& target);
    void handle(const httplib::Request& req, httplib::Response& res);
    bool waitFor(std::optional<std::chrono::milliseconds> limit);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace zelk::testing
