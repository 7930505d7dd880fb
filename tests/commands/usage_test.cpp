/*
 * Checks the usage commands against a fake server: which request each one sends, with which Team
 * header and query, and that bad time bounds stop a command before it sends anything.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

struct Usage : CommandTest {};

}  // namespace

TEST_F(Usage, ReconciledUsageReadsTheTeamsUsage) {
    server.on("GET", "/api/usage/gateway-requests", FakeResponse::jsonValue(200, {{"used", 3}}));
    server.on("GET", "/api/usage/data-transfer", FakeResponse::jsonValue(200, {{"bytes", 9}}));
    EXPECT_EQ(okJSON({"usage", "requests", "-T", "team_aaaaaaaaaaaaaaaa"}), json({{"used", 3}}));
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), "team_aaaaaaaaaaaaaaaa");
    // Without a Team the command still runs and leaves the header out.
    EXPECT_EQ(okJSON({"usage", "transfer"}), json({{"bytes", 9}}));
    EXPECT_FALSE(server.lastRequest().hasHeader("X-ZELK-Team-ID"));
}

TEST_F(Usage, ActivitySendsTrimmedBoundsInKeyOrder) {
    server.on("GET", "/api/usage/activity", FakeResponse::jsonValue(200, {{"requests", 1}}));
    struct Case {
        std::vector<std::string> flags;
        std::string target;
    };
    // Blank bounds are dropped. The others appear as since, then until, even when the flags come
    // in reverse. The plus sign of an offset must be sent as %2B, since a bare one is commonly
    // read as a space in a query.
    const std::vector<Case> cases = {
        {{}, "/api/usage/activity"},
        {{"--since", "  ", "--until", ""}, "/api/usage/activity"},
        {{"--until", "2026-01-31T00:00:00Z", "--since", "2026-01-01T00:00:00+01:00"},
         "/api/usage/activity?since=2026-01-01T00%3A00%3A00%2B01%3A00&until=2026-01-31T00%3A00%3A00Z"},
        {{"--until", "2026-01-31T00:00:00Z"}, "/api/usage/activity?until=2026-01-31T00%3A00%3A00Z"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"usage", "activity"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(okJSON(args), json({{"requests", 1}}));
        EXPECT_EQ(server.lastRequest().path, c.target);
    }
}

TEST_F(Usage, ActivityChecksItsBoundsBeforeAnyRequest) {
    // The first bound is valid, so the error must come from the second, a date without a time.
    auto r = runner.run({"usage", "activity", "--since", "2026-01-01T00:00:00Z", "--until", "2026-01-31"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("access-log until must be an RFC3339 timestamp: ")) << r.err;
    r = runner.run({"usage", "activity", "--since", "yesterday"});
    EXPECT_TRUE(r.err.starts_with("access-log since must be an RFC3339 timestamp: ")) << r.err;
    // The count covers both commands.
    EXPECT_EQ(server.requestCount(), 0u);
}
