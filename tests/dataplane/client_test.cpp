#include "dataplane/client.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

constexpr const char* kToken = "zelk_ct_0123456789secret";

// Whatever the Data Plane (or a proxy in front of it) echoes, the token of the request never
// comes back out in the error, envelope or not.
TEST(DataPlaneClient, ErrorsNeverCarryTheRequestToken) {
    FakeServer server;
    Context ctx;
    const std::string echoed = std::string("token ") + kToken + " is revoked";
    struct Case {
        const char* name;
        FakeResponse answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"envelope",
         FakeResponse::jsonValue(401,
                                 {{"error", {{"code", "unauthorized"}, {"message", echoed}, {"request_id", kToken}}}}),
         "control plane returned 401 Unauthorized: unauthorized: token [redacted] is revoked: request_id=[redacted]"},
        {"plain body", FakeResponse::text(502, std::string("bad gateway for ") + kToken + "!"),
         "control plane returned 502 Bad Gateway: bad gateway for [redacted]!"},
    };
    for (const auto& c : cases) {
        server.on("GET", "/_zelk/client/setup", c.answer);
        auto r = dataplane::doClientAPIJSON(ctx, server.url(), kToken, "GET", "/_zelk/client/setup", std::nullopt);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.expected) << c.name;
        EXPECT_EQ(server.lastRequest().header("Authorization"), std::string("Bearer ") + kToken) << c.name;
    }
}

}  // namespace
