// Redirects are followed, but a credential never reaches another scheme, host or port.
#include <gtest/gtest.h>

#include <map>

#include "controlplane/client.h"
#include "support/fake_context.h"
#include "support/fake_server.h"

namespace zelk::controlplane {
namespace {

using testing::FakeResponse;
using testing::FakeServer;

constexpr const char* kUser = "usr_0123456789abcdefgh";
constexpr const char* kTeam = "team_0123456789abcdefgh";

CLIHTTPClient clientFor(const Context& ctx, const FakeServer& server, bool internal) {
    CLIHTTPClient c(ctx);
    c.baseURL = server.url();
    c.teamID = kTeam;
    if (internal) {
        c.internalToken = "internal-secret";
        c.actorUserID = kUser;
    } else {
        c.sessionToken = "session-secret";
    }
    return c;
}

bool carriesCredential(const testing::RecordedRequest& r) {
    return r.hasHeader("Authorization") || r.hasHeader("X-ZELK-Internal-Credential") ||
           r.hasHeader("X-ZELK-Actor-User-ID");
}

TEST(Redirects, CredentialsStayWithTheirOrigin) {
    FakeServer origin;
    FakeServer other;  // another port on the same host: another origin
    origin.on("GET", "/api/same", FakeResponse::redirect(302, "/api/final"));
    origin.on("GET", "/api/final", FakeResponse::json(200, R"({"ok":true})"));
    origin.on("GET", "/api/away", FakeResponse::redirect(302, other.url() + "/api/elsewhere"));
    other.on("GET", "/api/elsewhere", FakeResponse::json(200, R"({"ok":true})"));
    // Away and back again: the credential stays dropped.
    origin.on("GET", "/api/roundtrip", FakeResponse::redirect(301, other.url() + "/api/bounce"));
    other.on("GET", "/api/bounce", FakeResponse::redirect(302, origin.url() + "/api/back"));
    origin.on("GET", "/api/back", FakeResponse::json(200, R"({"ok":true})"));

    Context ctx;
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal ? "internal credential" : "bearer");
        auto client = clientFor(ctx, origin, internal);

        ASSERT_TRUE(client.get("/api/same").ok());
        EXPECT_TRUE(carriesCredential(origin.lastRequest()));
        EXPECT_EQ(origin.lastRequest().path, "/api/final");

        ASSERT_TRUE(client.get("/api/away").ok());
        auto away = other.lastRequest();
        EXPECT_EQ(away.path, "/api/elsewhere");
        EXPECT_FALSE(carriesCredential(away));
        EXPECT_EQ(away.header("X-ZELK-Team-ID"), kTeam);

        ASSERT_TRUE(client.get("/api/roundtrip").ok());
        EXPECT_FALSE(carriesCredential(other.lastRequest()));
        EXPECT_EQ(origin.lastRequest().path, "/api/back");
        EXPECT_FALSE(carriesCredential(origin.lastRequest()));
    }
}

TEST(Redirects, MethodAndBodyFollowTheStatus) {
    FakeServer server;
    server.on("POST", "/api/keep", FakeResponse::redirect(307, "/api/kept"));
    server.on("POST", "/api/kept", FakeResponse::json(200, "{}"));
    server.on("POST", "/api/see-other", FakeResponse::redirect(303, "/api/result"));
    server.on("GET", "/api/result", FakeResponse::json(200, R"({"done":true})"));
    Context ctx;
    auto client = clientFor(ctx, server, false);

    ASSERT_TRUE(client.post("/api/keep", Json{{"a", 1}}).ok());
    auto kept = server.lastRequest();
    EXPECT_EQ(kept.method, "POST");
    EXPECT_EQ(kept.body, R"({"a":1})");
    EXPECT_EQ(kept.header("Content-Type"), "application/json");

    auto result = client.post("/api/see-other", Json{{"a", 1}});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ((*result)["done"], true);
    auto seen = server.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.hasHeader("Content-Type"));
    EXPECT_EQ(seen.header("Authorization"), "Bearer session-secret");
}

TEST(Redirects, EndlessChainsAndOtherSchemesStop) {
    FakeServer server;
    server.on("GET", "/api/loop", FakeResponse::redirect(302, "/api/loop"));
    server.on("GET", "/api/ftp", FakeResponse::redirect(302, "ftp://127.0.0.1/file"));
    server.on("GET", "/api/nowhere", FakeResponse::empty(302));
    Context ctx;
    auto client = clientFor(ctx, server, false);

    auto loop = client.get("/api/loop");
    ASSERT_FALSE(loop.ok());
    EXPECT_NE(loop.error().message().find("stopped after 10 redirects"), std::string::npos) << loop.error().message();
    EXPECT_EQ(server.requests("GET", "/api/loop").size(), 11u);

    auto ftp = client.get("/api/ftp");
    ASSERT_FALSE(ftp.ok());
    EXPECT_NE(ftp.error().message().find("unsupported protocol scheme \"ftp\""), std::string::npos)
        << ftp.error().message();

    // A redirect status without a Location is the answer itself.
    auto nowhere = client.get("/api/nowhere");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().message(), "control plane returned 302 Found");
}

}  // namespace
}  // namespace zelk::controlplane

namespace zelk::controlplane {
namespace {

TEST(Proxies, ComeFromTheContextEnvironment) {
    FakeServer proxy;
    proxy.on("GET", "http://zelk-control-plane.invalid/api/x", FakeResponse::json(200, R"({"via":"proxy"})"));
    testing::FakeContext f;
    f.env = {{"http_proxy", proxy.url()}};
    const Context& ctx = f.ctx;
    // The proxy resolves the name, so no lookup leaves the machine.
    CLIHTTPClient client(ctx);
    client.baseURL = "http://zelk-control-plane.invalid";
    client.timeout = std::chrono::milliseconds(2000);

    auto got = client.get("/api/x");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ((*got)["via"], "proxy");
    EXPECT_EQ(proxy.lastRequest().path, "http://zelk-control-plane.invalid/api/x");
}

}  // namespace
}  // namespace zelk::controlplane
