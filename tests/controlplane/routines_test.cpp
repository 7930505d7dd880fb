#include "controlplane/routines.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_context.h"
#include "support/fake_server.h"

namespace zelk::controlplane {
namespace {

using testing::FakeResponse;
using testing::FakeServer;

constexpr const char* kOwner = "team_owner0123456789ab";
constexpr const char* kDefaultTeam = "team_default0123456789";

TEST(RequestRoutines, OwnerOverridesTheDefaultTeamAndGetPrints) {
    FakeServer server;
    server.on("GET", "/api/clients", FakeResponse::json(200, R"({"items":[{"id":"cli_1","name":"a"}]})"));
    server.on("DELETE", "/api/clients/cli_1", FakeResponse::json(200, R"({"deleted":true})"));
    testing::FakeContext f;
    f.env = {{"ZELK_API_BASE", server.url()},
             {"ZELK_SESSION_TOKEN", "tok"},
             {"ZELK_TEAM_ID", kDefaultTeam},
             {"ZELK_HOME", "/nonexistent/zelk-test-home"}};
    Context& ctx = f.ctx;
    std::ostringstream& out = f.out;
    ctx.flags.output = "json";

    ASSERT_TRUE(httpGetPathWithOwner(ctx, "/api/clients", kOwner).ok());
    EXPECT_EQ(out.str(), "{\n  \"items\": [\n    {\n      \"id\": \"cli_1\",\n      \"name\": \"a\"\n    }\n  ]\n}\n");
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), kOwner);

    out.str("");
    auto deleted = httpDeletePathWithOwner(ctx, "/api/clients/cli_1", "");
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ((*deleted)["deleted"], true);
    EXPECT_EQ(out.str(), "");  // non-GET routines print nothing
    EXPECT_EQ(server.lastRequest().method, "DELETE");
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), kDefaultTeam);

    auto bad = httpPostPathWithOwner(ctx, "/api/clients", Json::object(), "team_bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message().rfind("team id is invalid: ", 0), 0u);
    EXPECT_EQ(server.requests("POST", "/api/clients").size(), 0u);
}

}  // namespace
}  // namespace zelk::controlplane
