/*
 * Drives a FakeServer over real HTTP through sendHTTP() and checks the order of answers, the
 * choice of route, the recording of requests and shutdown during a stall. The first test goes
 * through send(), while the other two build their requests themselves to set headers or a timeout.
 * Each test makes its own server, so no routes or recorded requests are shared.
 */
#include "support/fake_server.h"

#include <gtest/gtest.h>

#include "controlplane/transport.h"

namespace zelk::testing {
namespace {

controlplane::HTTPResponse send(const FakeServer& server, const std::string& method, const std::string& target,
                                std::optional<std::string> body = std::nullopt) {
    static const Context ctx;
    controlplane::HTTPRequest req;
    req.method = method;
    req.url = server.url() + target;
    req.body = std::move(body);
    auto got = controlplane::sendHTTP(ctx, req);
    // The streamed message is evaluated just when the check fails, so error() is not touched after
    // a success.
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.ok() ? *got : controlplane::HTTPResponse{};
}

TEST(FakeServer, AnswersInSequenceAndRepeatsTheLast) {
    FakeServer server;
    server.on("GET", "/api/poll",
              {FakeResponse::json(202, R"({"state":"pending"})"), FakeResponse::json(200, R"({"state":"done"})")});
    server.on("GET", "/api/poll?exact=1", FakeResponse::text(200, "exact").withHeader("X-Seen", "yes"));

    EXPECT_EQ(send(server, "GET", "/api/poll").status, 202);
    // No route has this query, so the path-only route answers and moves on to its second response.
    EXPECT_EQ(send(server, "GET", "/api/poll?other=2").body, R"({"state":"done"})");
    EXPECT_EQ(send(server, "GET", "/api/poll").body, R"({"state":"done"})");
    auto exact = send(server, "GET", "/api/poll?exact=1");
    EXPECT_EQ(exact.body, "exact");
    EXPECT_EQ(exact.header("x-seen"), "yes");

    auto unprogrammed = send(server, "DELETE", "/api/poll");
    EXPECT_EQ(unprogrammed.status, 404);
    EXPECT_EQ(unprogrammed.body, kUnprogrammedBody);

    // Four are the three polls plus the exact=1 request, since a key without a query compares
    // paths alone. The DELETE differs in method and brings the total to five.
    EXPECT_EQ(server.requests("GET", "/api/poll").size(), 4u);
    EXPECT_EQ(server.requests("GET", "/api/poll?exact=1").size(), 1u);
    EXPECT_EQ(server.requestCount(), 5u);
}

TEST(FakeServer, RecordsRequests) {
    FakeServer server;
    server.on("PATCH", "/api/teams/team_x", FakeResponse::json(200, "{}"));
    controlplane::HTTPRequest req;
    req.method = "PATCH";
    req.url = server.url() + "/api/teams/team_x?x=a%20b";
    req.headers = {{"Content-Type", "application/json"}, {"X-ZELK-Team-ID", "team_x"}};
    req.body = R"({"name":"n"})";
    ASSERT_TRUE(controlplane::sendHTTP(Context{}, req).ok());

    auto last = server.lastRequest();
    EXPECT_EQ(last.method, "PATCH");
    // The escape stays as sent: %20 is not decoded.
    EXPECT_EQ(last.path, "/api/teams/team_x?x=a%20b");
    EXPECT_EQ(last.pathOnly(), "/api/teams/team_x");
    EXPECT_EQ(last.query(), "x=a%20b");
    EXPECT_EQ(last.header("x-zelk-team-id"), "team_x");
    EXPECT_EQ(last.bodyJSON()["name"], "n");
    // The comparison is exact, so any header the transport newly adds fails it, as would the peer
    // addresses if handle() kept them.
    EXPECT_EQ(last.headerNames(),
              (std::vector<std::string>{"content-length", "content-type", "host", "x-zelk-team-id"}));
}

TEST(FakeServer, StopsWhileAnAnswerStalls) {
    // Held by pointer so that the test decides when the destructor runs.
    auto server = std::make_unique<FakeServer>();
    server->on("GET", "/slow", FakeResponse::stall());
    controlplane::HTTPRequest req;
    req.url = server->url() + "/slow";
    // The client gives up after 100 ms, while the handler, stalled without a limit, is still
    // waiting.
    req.timeout = std::chrono::milliseconds(100);
    auto got = controlplane::sendHTTP(Context{}, req);
    EXPECT_FALSE(got.ok());
    server.reset();  // must not hang on the stalled handler
}

}  // namespace
}  // namespace zelk::testing
