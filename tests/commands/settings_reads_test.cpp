// A command reads the configuration and the secret file once, so every step sees the same view
// of them: the base URL, the default Team, the store key and the stored credential alike.
#include <gtest/gtest.h>

#include "support/command_test.h"
#include "support/open_counter.h"

using namespace zelk::testing;

namespace {

constexpr const char* kStoredSession = "stored-session-token";
constexpr const char* kTeam = "team_0000000000000001";

class SettingsReads : public CommandTest {
protected:
    SettingsReads() {
        // Server, Team and credential all come from the files.
        useSavedSignIn(kTeam, kStoredSession);
        server.on("GET", "/api/auth/session", FakeResponse::jsonValue(200, {{"user", {{"id", "usr_1"}}}}));
        server.on("POST", "/api/auth/logout", FakeResponse::jsonValue(200, {{"status", "ok"}}));
        server.on("GET", "/api/auth/api-keys", FakeResponse::jsonValue(200, {{"items", nlohmann::json::array()}}));
        const std::string team = std::string("/api/teams/") + kTeam;
        const nlohmann::json items = {{"items", nlohmann::json::array()}};
        server.on("GET", team, FakeResponse::jsonValue(200, {{"id", kTeam}, {"role", "owner"}}));
        server.on("GET", team + "/entitlements", FakeResponse::jsonValue(200, {{"access_state", "active"}}));
        server.on("GET", "/api/free-team-allocation", FakeResponse::jsonValue(200, {{"state", "used"}}));
        server.on("GET", "/api/usage/gateway-requests", FakeResponse::jsonValue(200, {{"total", 0}}));
        server.on("GET", team + "/members", FakeResponse::jsonValue(200, items));
        server.on("GET", team + "/invitations", FakeResponse::jsonValue(200, items));
        server.on("DELETE", team + "/closure", FakeResponse::jsonValue(200, {{"status", "cancelled"}}));
    }

    std::filesystem::path configPath() const { return runner.home() / "config.json"; }
    std::filesystem::path secretPath() const { return runner.home() / "secrets.json"; }
};

TEST_F(SettingsReads, EachFileIsReadOncePerCommand) {
    const std::vector<std::vector<std::string>> lines = {
        {"whoami"},
        {"whoami", "--server", server.url()},  // the server given: the context still supplies the credential
        {"api-key", "list"},                   // the default Team and the credential from the same reading
        {"team", "status"},                    // four requests for the default Team
        {"team", "member", "list"},
        {"team", "invitation", "list"},
        {"team", "closure", "cancel"},
        {"logout"},  // reads, then rewrites the secret file
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.size() > 1 ? line[0] + " " + line[1] : line[0]);
        OpenCounter counter({configPath(), secretPath()});
        auto r = runner.run(line);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(server.lastRequest().header("Authorization"), std::string("Bearer ") + kStoredSession);
        EXPECT_EQ(counter.opens(configPath()), 1);
        EXPECT_EQ(counter.opens(secretPath()), 1);
    }
    EXPECT_EQ(server.lastRequest().path, "/api/auth/logout");
}

}  // namespace
