/*
 * Runs the team commands against a fake HTTP server and checks what they print, which requests
 * arrive and what the configuration file holds afterwards. A test registers responses with
 * server.on, may seed a configuration, runs a command through ok, okJSON, fails or runner.run, and
 * then inspects the recorded requests and the file. Registering a route again changes the answer
 * for later commands in the same test, while the request log keeps growing, so request counts are
 * cumulative. The removal tests depend on which context is in effect, because only that context
 * may lose its Team.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

// The ids must have the accepted prefix and length, because the commands refuse a malformed id
// before sending a request. A and B also sort in a known order, which the selection test uses to
// tell sorting by name from sorting by id.
constexpr const char* kTeamA = "team_aaaaaaaaaaaaaaaa";
constexpr const char* kTeamB = "team_bbbbbbbbbbbbbbbb";
constexpr const char* kMembership = "tmem_0123456789abcdef";

// Both seeded contexts share one server and differ only in their Team, so a change to the wrong
// context shows up in the other entry.
struct Team : CommandTest {
    std::filesystem::path configPath() const { return runner.home() / "config.json"; }

    // Context "work" (current) on the fake server with Team A selected; context "other" with Team B.
    std::string seedConfig() {
        // Not in the written form (indent, an unknown member), so any rewrite would show.
        const std::string text = R"({
    "unknown_member": true,
  "schema_version": 2,
  "current_context": "work",
  "servers": {
    "work": {
      "url": ")" + server.url() + R"("
    }
  },
  "accounts": {},
  "contexts": {
    "other": {
      "server": "work",
      "team_id": "team_bbbbbbbbbbbbbbbb",
      "team_name": "Beta"
    },
    "work": {
      "server": "work",
      "team_id": "team_aaaaaaaaaaaaaaaa",
      "team_name": "Alpha"
    }
  }
}
)";
        // The text is returned so that a test can compare the file byte for byte later. Comparing
        // parsed JSON would miss a rewrite that changed only the layout.
        zelk::testing::writeFile(configPath(), text);
        return text;
    }

    // Reads the file again on each call, so the result reflects what the latest command wrote.
    json contextEntry(const std::string& name) { return readJSONFile(configPath())["contexts"][name]; }

    // Wraps the entries in the "items" object the listing endpoint answers with. A second call
    // replaces the list for the commands that follow.
    void serveTeams(const json& items) {
        server.on("GET", "/api/teams", FakeResponse::jsonValue(200, {{"items", items}}));
    }
};

// A null status leaves the field out instead of sending null. The tests below rely on a Team
// without the field counting as active.
json team(const std::string& id, const std::string& name, const json& status = nullptr) {
    json t = {{"id", id}, {"name", name}};
    if (!status.is_null()) t["membership_status"] = status;
    return t;
}

}  // namespace

// ---- list and use ----

TEST_F(Team, ListPrintsTheTeamColumns) {
    // "extra" belongs to no column, so the table must drop it without failing.
    serveTeams({{{"id", kTeamA},
                 {"name", "Alpha"},
                 {"role", "owner"},
                 {"membership_status", "active"},
                 {"plan", "free"},
                 {"extra", "x"}}});
    auto r = ok({"team", "list"});
    // A column is as wide as its widest cell plus two spaces. The id has 21 characters, so NAME
    // starts 23 characters after the start of ID. The last column gets no padding.
    EXPECT_EQ(r.out,
              " ID                     NAME   ROLE   MEMBERSHIP_STATUS  PLAN\n"
              " team_aaaaaaaaaaaaaaaa  Alpha  owner  active             free\n");
}

TEST_F(Team, UseWithAnIDReadsTheTeamThenStoresItInTheEffectiveContext) {
    seedConfig();
    server.on("GET", std::string("/api/teams/") + kTeamB,
              FakeResponse::jsonValue(200, {{"id", kTeamB}, {"name", " Beta Team "}, {"role", "admin"}}));
    // The blanks around the id must be gone before it becomes part of the path, or the registered
    // route would not match.
    auto out = okJSON({"team", "use", std::string("  ") + kTeamB + " "});
    EXPECT_EQ(out, json({{"context", "work"},
                         {"server", server.url()},
                         {"team_id", kTeamB},
                         {"name", " Beta Team "},
                         {"role", "admin"},
                         {"config_file", configPath().string()}}));
    // An explicit id needs no listing, so the single request is the read of that Team. Its header
    // already names Team B although the context still has Team A selected.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), kTeamB);
    // The output shows the name as received, " Beta Team ", but the stored copy is trimmed to
    // "Beta Team".
    EXPECT_EQ(contextEntry("work"), json({{"server", "work"}, {"team_id", kTeamB}, {"team_name", "Beta Team"}}));
    EXPECT_EQ(contextEntry("other")["team_id"], kTeamB);
}

TEST_F(Team, UseKeepsTheStoredNameWhenTheResponseHasNoStringName) {
    seedConfig();
    server.on("GET", std::string("/api/teams/") + kTeamB, FakeResponse::jsonValue(200, {{"id", kTeamB}, {"name", 7}}));
    // Context "other" already holds Team B, so keeping its stored name "Beta" is still correct.
    // The number 7 is passed through to the output but is not written as a name.
    auto out = okJSON({"team", "use", kTeamB, "--context", "other"});
    EXPECT_EQ(out["name"], 7);
    EXPECT_EQ(out["role"], nullptr);
    EXPECT_EQ(out["context"], "other");
    EXPECT_EQ(contextEntry("other")["team_name"], "Beta");

    // A missing name behaves like one of the wrong type: null in the output, and the stored name
    // stays.
    server.on("GET", std::string("/api/teams/") + kTeamB, FakeResponse::jsonValue(200, {{"id", kTeamB}}));
    out = okJSON({"team", "use", kTeamB, "--context", "other"});
    EXPECT_EQ(out["name"], nullptr);
    EXPECT_EQ(contextEntry("other")["team_name"], "Beta");
}

TEST_F(Team, UseRefusesAMissingContextAfterTheTeamCheckAndWritesNothing) {
    const std::string before = seedConfig();
    server.on("GET", std::string("/api/teams/") + kTeamA, FakeResponse::jsonValue(200, {{"id", kTeamA}}));
    fails({"team", "use", kTeamA, "--context", "nope"}, "context \"nope\" does not exist");
    // One request shows that the Team was read before the missing context was noticed. The failure
    // must still leave the file as it was.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(readFile(configPath()), before);

    // This time the context exists, so the 403 alone has to stop the write. Team A is already
    // selected there, and a needless rewrite would still show through the file's odd layout.
    server.on("GET", std::string("/api/teams/") + kTeamA,
              FakeResponse::jsonValue(403, {{"error", {{"code", "forbidden"}, {"message", "no access"}}}}));
    fails({"team", "use", kTeamA}, "control plane returned 403 Forbidden: forbidden: no access");
    EXPECT_EQ(readFile(configPath()), before);
    fails({"team", "use", "tm_1"},
          "team id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
}

TEST_F(Team, UseWithoutAnIDSelectsTheOnlyActiveTeam) {
    // Only Team A survives the filter: "invited" is not active, a blank status counts as active,
    // and an item that is not an object is skipped. With one candidate left there is nothing to
    // ask.
    serveTeams({team(kTeamB, "Beta", "invited"), team(kTeamA, "Alpha", "  "), "not an object"});
    server.on("GET", std::string("/api/teams/") + kTeamA, FakeResponse::jsonValue(200, {{"name", "Alpha"}}));
    // An argument of blanks is treated like no argument, so both lines take the same path.
    for (const std::vector<std::string>& line : {std::vector<std::string>{"team", "use"}, {"team", "use", "   "}}) {
        auto out = okJSON(line);
        EXPECT_EQ(out["team_id"], kTeamA);
        EXPECT_EQ(out["context"], "default");
    }
    // The listing uses the default Team; the reading step the chosen one.
    auto requests = server.requests();
    // Entries 0 and 1 are the first command's listing and read, made while no Team was selected.
    // The second command adds its own entries after them, by which time the context holds Team A.
    EXPECT_FALSE(requests[0].hasHeader("X-ZELK-Team-ID"));
    EXPECT_EQ(requests[1].header("X-ZELK-Team-ID"), kTeamA);
    // No configuration was seeded, so the first command had to create the file and its default
    // context.
    EXPECT_EQ(contextEntry("default"), json({{"server", "default"}, {"team_id", kTeamA}, {"team_name", "Alpha"}}));
}

TEST_F(Team, UseWithoutActiveTeamsOrTerminalFails) {
    serveTeams({team(kTeamA, "Alpha", "removed")});
    fails({"team", "use"}, "no active Team Membership is available for the current account");

    // Team A has no status and still counts as active. If it did not, Team B would be the only
    // candidate and would be chosen without a question.
    serveTeams({team(kTeamA, "Alpha"), team(kTeamB, "Beta", "active")});
    runner.stdinIsCharDevice = true;  // a device that is not a terminal does not prompt
    // "1" would be a valid answer at the prompt, so the failure shows that piped input is not
    // taken as a choice.
    runner.input = "1\n";
    fails({"team", "use"},
          "Team id is required in non-interactive mode; run `zelk team list`, then `zelk team use <team-id>`");
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    // Each of the two commands made its listing request and stopped before reading a Team.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(Team, UseOnATerminalOffersTheTeamsSortedByName) {
    // Sorting by id would put Zeta second, so the expected order can only come from the names. The
    // third name carries terminal control bytes, and each must become a space: "M\x1b]0;x\x07id"
    // is shown as "M ]0;x id".
    serveTeams(
        {team(kTeamB, "Zeta"), team(kTeamA, "Alpha", "active"), team("team_cccccccccccccccc", "M\x1b]0;x\x07id")});
    server.on("GET", std::string("/api/teams/") + kTeamB, FakeResponse::jsonValue(200, {{"name", "Zeta"}}));
    runner.stdinIsTerminal = true;
    // The number refers to the sorted list, not to the response: 3 is Zeta, which the server sent
    // first. The blank before the digit is ignored.
    runner.input = " 3\n";
    auto r = runner.run({"team", "use", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The list and the prompt go to standard error, which leaves standard output as JSON that can
    // be parsed.
    EXPECT_EQ(
        r.err,
        "1. Alpha (team_aaaaaaaaaaaaaaaa)\n2. M ]0;x id (team_cccccccccccccccc)\n3. Zeta (team_bbbbbbbbbbbbbbbb)\n"
        "Select Team: ");
    EXPECT_EQ(json::parse(r.out)["team_id"], kTeamB);

    // With three Teams the valid answers are 1 to 3, so 0 and 4 lie just outside on either side.
    // The others are a word and no input at all.
    for (const std::string answer : {"0", "4", "two", ""}) {
        runner.input = answer;
        r = runner.run({"team", "use"});
        EXPECT_EQ(r.exitCode, 1) << answer;
        // The prompt ends without a line break, so the error follows it on the same line.
        EXPECT_TRUE(r.err.ends_with("Select Team: invalid Team selection\n")) << r.err;
    }
}

// ---- Team resolution ----

// A surplus argument is reported before a missing required flag, as every command does.
TEST_F(Team, ArgumentCountComesBeforeRequiredFlags) {
    // None of these lines passes a flag, so a check in the wrong order would produce a different
    // message. Commands that take one argument report the count, while those that take none report
    // the surplus word as an unknown command.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"team", "rename", "a", "b"}, "accepts 1 arg(s), received 2"},
        {{"team", "delete", "x"}, "unknown command \"x\" for \"zelk team delete\""},
        {{"team", "member", "role", "a", "b"}, "accepts 1 arg(s), received 2"},
        {{"team", "member", "remove", "a", "b"}, "accepts 1 arg(s), received 2"},
        {{"team", "leave", "confirm", "x"}, "unknown command \"x\" for \"zelk team leave confirm\""},
        {{"team", "closure", "schedule", "x"}, "unknown command \"x\" for \"zelk team closure schedule\""},
        {{"team", "creation", "cancel", "a", "b"}, "accepts 1 arg(s), received 2"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(line));
        fails(line, message);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// No configuration is seeded, so a Team can come only from the flag. Lines with several mistakes
// fix the order of the checks: with no Team given, the membership id "bad" and the role "owner"
// are both wrong, yet the missing Team is reported.
TEST_F(Team, CommandsResolveTheirTeamBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> line;
        std::string message;
    };
    const std::string required = "Team context is required; run 'zelk team use <team-id>' or pass --team";
    const std::string invalid = "team id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)";
    // A blank Team counts as none. A wrong prefix such as "tm_1" and a right prefix with a wrong
    // rest such as "tmem_short" give different errors. "--confirm=false" satisfies the required
    // flag but not the confirmation, so it needs its own message.
    const std::vector<Case> cases = {
        {{"team", "status"}, required},
        {{"team", "status", "--team", "  "}, required},
        {{"team", "rename", "New", "--revision", "1"}, required},
        {{"team", "delete", "--revision", "1", "--confirm"}, required},
        {{"team", "leave", "preview"}, required},
        {{"team", "closure", "cancel"}, required},
        {{"team", "member", "list", "-T", " "}, required},
        {{"team", "entitlements"}, required},
        {{"team", "transfer", "list"}, "Team context is required"},
        {{"team", "member", "role", "bad", "--role", "owner", "--revision", "1"}, required},
        {{"team", "status", "--team", "usr_aaaaaaaaaaaaaaaa"}, invalid},
        {{"team", "closure", "schedule", "-T", "x", "--preview", "p", "--confirm-name", "n", "--confirm"}, invalid},
        // No form check of their own; the client's check of the Team header applies.
        {{"team", "member", "list", "-T", "x"}, invalid},
        {{"team", "entitlements", "-T", "x"}, invalid},
        {{"team", "member", "role", "tm_1", "-T", kTeamA, "--role", "admin", "--revision", "1"},
         "zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"team", "member", "role", kMembership, "-T", kTeamA, "--role", " owner", "--revision", "1"},
         "role must be admin or member; ownership uses `zelk team transfer`"},
        {{"team", "member", "remove", "tmem_short", "-T", kTeamA, "--revision", "1"},
         "zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {{"team", "creation", "get", kTeamA}, "zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"team", "transfer", "reject", "ttr_"}, "zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {{"team", "delete", "-T", kTeamA, "--revision", "1", "--confirm=false"}, "explicit confirmation is required"},
        {{"team", "closure", "schedule", "-T", kTeamA, "--preview", "p", "--confirm-name", "n", "--confirm=false"},
         "explicit confirmation is required"},
        {{"team", "delete", "-T", kTeamA, "--confirm"}, "required flag(s) \"revision\" not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        fails(c.line, c.message);
    }
    // The count covers the whole table, so a single request from any line fails the test.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Team, TheSelectedTeamComesFromFlagEnvironmentOrContext) {
    seedConfig();
    // The two Teams answer with different states, so the output itself shows which Team was used.
    server.on("GET", std::string("/api/teams/") + kTeamA + "/closure", FakeResponse::jsonValue(200, {{"state", "a"}}));
    server.on("GET", std::string("/api/teams/") + kTeamB + "/closure", FakeResponse::jsonValue(200, {{"state", "b"}}));
    EXPECT_EQ(okJSON({"team", "closure", "status"})["state"], "a");
    // The flag wins over the context's Team A, and its leading blank is trimmed before the path is
    // built.
    EXPECT_EQ(okJSON({"team", "close", "status", "-T", std::string(" ") + kTeamB})["state"], "b");
    EXPECT_EQ(server.lastRequest().header("X-ZELK-Team-ID"), kTeamB);
    runner.env["ZELK_TEAM_ID"] = kTeamB;
    // The context still names Team A and no flag is given, so "b" shows that the environment comes
    // before the context.
    EXPECT_EQ(okJSON({"team", "closure", "status"})["state"], "b");
}

// ---- status ----

TEST_F(Team, StatusGathersTeamEntitlementsAllocationAndUsage) {
    const std::string base = std::string("/api/teams/") + kTeamA;
    server.on("GET", base, FakeResponse::jsonValue(200, {{"id", kTeamA}, {"role", "owner"}}));
    server.on("GET", base + "/entitlements", FakeResponse::jsonValue(200, {{"access_state", "active"}}));
    server.on("GET", "/api/free-team-allocation", FakeResponse::jsonValue(200, {{"used", 1}}));
    server.on("GET", "/api/usage/gateway-requests", FakeResponse::jsonValue(200, {{"remaining", 5}}));
    auto out = okJSON({"team", "status", "-T", kTeamA});
    // The four responses are nested unchanged under their own keys.
    EXPECT_EQ(out, json({{"team", {{"id", kTeamA}, {"role", "owner"}}},
                         {"entitlements", {{"access_state", "active"}}},
                         {"free_team_allocation", {{"used", 1}}},
                         {"gateway_requests", {{"remaining", 5}}}}));
    ASSERT_EQ(server.requestCount(), 4u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("X-ZELK-Team-ID"), kTeamA);

    // A member, or a Team that needs a subscription, skips the usage request; comparisons are exact.
    struct Case {
        json role;
        json accessState;
        bool usage;
    };
    // The usage request is left out when the role is exactly "member" or the access state is
    // exactly "subscription_required". The value " member" has a leading blank and matches
    // neither, so it leads to four requests, as do null values.
    const std::vector<Case> cases = {{"member", "active", false},
                                     {"owner", "subscription_required", false},
                                     {"Member", "active", true},
                                     {" member", " subscription_required", true},
                                     {nullptr, nullptr, true}};
    for (const auto& c : cases) {
        server.on("GET", base, FakeResponse::jsonValue(200, {{"role", c.role}}));
        server.on("GET", base + "/entitlements", FakeResponse::jsonValue(200, {{"access_state", c.accessState}}));
        // The server has already recorded the requests of earlier commands, so each case counts
        // only the difference.
        const size_t before = server.requestCount();
        out = okJSON({"team", "status", "-T", kTeamA});
        EXPECT_EQ(out.contains("gateway_requests"), c.usage) << c.role << c.accessState;
        EXPECT_EQ(server.requestCount() - before, c.usage ? 4u : 3u);
    }

    // One failed part fails the whole command instead of giving a partial status. A body that is
    // not JSON is quoted as it came.
    server.on("GET", base + "/entitlements", FakeResponse::text(500, "upstream failed"));
    fails({"team", "status", "-T", kTeamA}, "control plane returned 500 Internal Server Error: upstream failed");
}

// ---- rename and delete ----

TEST_F(Team, RenameSendsTheTrimmedNameAndExactRevision) {
    server.on("PATCH", std::string("/api/teams/") + kTeamA, FakeResponse::jsonValue(200, {{"name", "New"}}));
    // This revision is 2^53 + 1, the first whole number a double cannot hold. Passing through
    // floating point would send 9007199254740992, and the server would compare against the wrong
    // revision.
    auto out = okJSON({"team", "rename", "  New  ", "-T", kTeamA, "--revision", "9007199254740993"});
    EXPECT_EQ(out,
              json({{"name", "New"}, {"next_action", "No Team id, resource id, credential, or endpoint changed."}}));
    auto request = server.lastRequest();
    // Comparing the raw text checks the digits as sent. The keys are in alphabetical order because
    // nlohmann's default object type sorts them.
    EXPECT_EQ(request.body, R"({"expected_revision":9007199254740993,"name":"New"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_F(Team, DeleteSendsItsGuardsAndClearsOnlyTheMatchingContextTeam) {
    const std::string before = seedConfig();
    server.on("DELETE", std::string("/api/teams/") + kTeamB, FakeResponse::jsonValue(200, {{"deleted", true}}));
    auto out = okJSON({"team", "delete", "-T", kTeamB, "--revision", "4", "--confirm"});
    // The hint is added to the server's own fields, which stay in the output.
    EXPECT_EQ(out, json({{"deleted", true},
                         {"next_action",
                          "Run `zelk team use` to select another Team. Paid Teams must use `zelk team "
                          "closure preview`."}}));
    auto request = server.lastRequest();
    EXPECT_EQ(request.bodyJSON(), json({{"expected_revision", 4}, {"confirmed", true}}));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-ZELK-Team-ID"), kTeamB);
    // Team B is only the default of a context that is not in effect.
    EXPECT_EQ(readFile(configPath()), before);

    server.on("DELETE", std::string("/api/teams/") + kTeamA, FakeResponse::jsonValue(200, json::object()));
    // Without a flag the Team comes from context "work", so the deleted Team is the one selected
    // there. Its id and name must go together, while the server entry stays so that the context
    // remains usable.
    ok({"team", "rm", "--revision", "5", "--confirm"});
    EXPECT_EQ(contextEntry("work"), json({{"server", "work"}}));
    EXPECT_EQ(contextEntry("other")["team_id"], kTeamB);
}

TEST_F(Team, DeleteNeverCreatesAConfigurationFile) {
    server.on("DELETE", std::string("/api/teams/") + kTeamA, FakeResponse::jsonValue(200, json::object()));
    ok({"team", "delete", "-T", kTeamA, "--revision", "1", "--confirm", "--quiet"});
    // There is no selection to clear, so the clean-up after the delete must not write an empty
    // configuration or create its directory.
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    EXPECT_FALSE(std::filesystem::exists(runner.home()));
}

TEST_F(Team, RemovalsReportAConfigurationFailureAfterTheRemoteChange) {
    // A configuration path below a regular file cannot be read.
    const std::string blocker = writeFile("blocker", "x");
    server.on("DELETE", std::string("/api/teams/") + kTeamA, FakeResponse::jsonValue(200, json::object()));
    auto r = runner.run(
        {"team", "delete", "-T", kTeamA, "--revision", "1", "--confirm", "--config", blocker + "/config.json"});
    // The remote change cannot be undone at this point. The message therefore says first that the
    // Team was deleted and then what failed locally, and standard output stays empty so that
    // nothing reads as a full success.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        r.err.starts_with("Team team_aaaaaaaaaaaaaaaa was deleted, but the local configuration could not be "
                          "updated: "))
        << r.err;

    // The state is trimmed before it is compared, so " completed " counts as completed and leads
    // to the local clean-up that fails here.
    server.on("POST", std::string("/api/teams/") + kTeamA + "/closure",
              FakeResponse::jsonValue(200, {{"presentation_state", " completed "}}));
    r = runner.run({"team", "closure", "schedule", "-T", kTeamA, "--preview", "p", "--confirm-name", "n", "--confirm",
                    "--config", blocker + "/config.json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        r.err.starts_with("Team team_aaaaaaaaaaaaaaaa was closed, but the local configuration could not be "
                          "updated: "))
        << r.err;
}

// ---- member ----

TEST_F(Team, MemberCommandsSendTheirBodies) {
    const std::string base = std::string("/api/teams/") + kTeamA + "/members";
    server.on("GET", base,
              FakeResponse::jsonValue(200, {{"items",
                                             {{{"id", kMembership},
                                               {"email", "a@example.com"},
                                               {"role", "admin"},
                                               {"active_client_grant_count", 2}}}}}));
    auto r = ok({"team", "member", "ls", "-T", kTeamA});
    // Fields absent from the response become empty cells that keep their width, so the grant count
    // stays under its heading. An empty last cell adds no trailing blanks.
    EXPECT_EQ(r.out,
              " ID                     DISPLAY_NAME  EMAIL          ROLE   STATUS  ACTIVE_CLIENT_GRANT_COUNT  "
              "JOINED_AT\n"
              " tmem_0123456789abcdef                a@example.com  admin          2\n");

    server.on("PATCH", base + "/" + kMembership, FakeResponse::jsonValue(200, {{"role", "admin"}}));
    // The blanks around the role are removed before it is checked and sent.
    EXPECT_EQ(okJSON({"team", "member", "role", kMembership, "-T", kTeamA, "--role", " admin ", "--revision", "3"}),
              json({{"role", "admin"}}));
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"role", "admin"}, {"expected_revision", 3}}));

    server.on("DELETE", base + "/" + kMembership, FakeResponse::jsonValue(200, {{"status", "removed"}}));
    // A negative revision is passed on as given; the command applies no range check of its own.
    auto out = okJSON({"team", "member", "rm", kMembership, "-T", kTeamA, "--revision", "-2"});
    EXPECT_EQ(out["next_action"],
              "The removed Membership's Client Grants and credentials are revoked; a later "
              "invitation creates fresh authority.");
    EXPECT_EQ(server.lastRequest().body, R"({"expected_revision":-2})");
    // This DELETE carries a body, so it must also declare the body's type.
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/json");
}

// ---- leave ----

TEST_F(Team, LeaveConfirmClearsTheContextTeamAndSaysSo) {
    seedConfig();
    const std::string path = std::string("/api/teams/") + kTeamA + "/membership";
    // The preview supplies the reference that the confirming call sends back, which is why this
    // route is set up first.
    server.on("GET", path + "/leave-preview", FakeResponse::jsonValue(200, {{"preview_reference", "lp_1"}}));
    EXPECT_EQ(okJSON({"team", "leave", "preview"})["preview_reference"], "lp_1");

    server.on("DELETE", path, FakeResponse::jsonValue(200, {{"left", true}}));
    auto out =
        okJSON({"team", "leave", "apply", "--revision", "7", "--preview", " lp_1 ", "--confirm-name", " Alpha "});
    // The command adds the context it looked at and whether it cleared the Team there, next to the
    // server's fields.
    EXPECT_EQ(out, json({{"left", true},
                         {"context", "work"},
                         {"context_team_cleared", true},
                         {"next_action", "Run `zelk team use` to select another Team."}}));
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"expected_revision", 7}, {"preview_reference", "lp_1"}, {"confirmed_team_name", "Alpha"}}));
    EXPECT_EQ(contextEntry("work"), json({{"server", "work"}}));
}

TEST_F(Team, LeaveConfirmLeavesOtherTeamsAndUnreadableConfigurationsAlone) {
    const std::string before = seedConfig();
    server.on("DELETE", std::string("/api/teams/") + kTeamB + "/membership",
              FakeResponse::jsonValue(200, json::object()));
    auto out = okJSON(
        {"team", "leave", "confirm", "-T", kTeamB, "--revision", "1", "--preview", "p", "--confirm-name", "Beta"});
    // The effective context is still reported, but it selects Team A while Team B was left.
    // Nothing matches, so the flag is false and the file is not rewritten.
    EXPECT_EQ(out["context"], "work");
    EXPECT_EQ(out["context_team_cleared"], false);
    EXPECT_EQ(readFile(configPath()), before);

    // The membership has already ended when the configuration is read, and here a file that cannot
    // be parsed does not fail the command. The context is reported as empty and the broken text is
    // left for the user to repair.
    zelk::testing::writeFile(configPath(), "{broken");
    out = okJSON(
        {"team", "leave", "confirm", "-T", kTeamB, "--revision", "1", "--preview", "p", "--confirm-name", "Beta"});
    EXPECT_EQ(out["context"], "");
    EXPECT_EQ(out["context_team_cleared"], false);
    EXPECT_EQ(readFile(configPath()), "{broken");
}

// ---- closure ----

TEST_F(Team, ClosureScheduleClearsTheTeamOnlyWhenCompleted) {
    const std::string before = seedConfig();
    const std::string path = std::string("/api/teams/") + kTeamA + "/closure";
    // A scheduled closure can still be cancelled and the Team still exists, so the selection has
    // to survive.
    server.on("POST", path, FakeResponse::jsonValue(200, {{"presentation_state", "scheduled"}}));
    auto out = okJSON({"team", "closure", "schedule", "--preview", " cp_1 ", "--confirm-name", " Alpha", "--confirm"});
    EXPECT_EQ(out["next_action"],
              "Run `zelk team closure status` to track completion or `zelk team closure cancel` "
              "to reverse it before the boundary.");
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"preview_reference", "cp_1"}, {"confirmed_team_name", "Alpha"}, {"confirmed", true}}));
    EXPECT_EQ(readFile(configPath()), before);

    // Only the state differs from the first call, so it alone decides both the hint and the
    // clearing of the context.
    server.on("POST", path, FakeResponse::jsonValue(200, {{"presentation_state", "completed"}}));
    out = okJSON({"team", "close", "apply", "--preview", "cp_1", "--confirm-name", "Alpha", "--confirm"});
    EXPECT_EQ(out["next_action"], "Run `zelk team use` to select another Team.");
    EXPECT_EQ(contextEntry("work"), json({{"server", "work"}}));
}

TEST_F(Team, ClosureCancelSendsNoBody) {
    const std::string path = std::string("/api/teams/") + kTeamA + "/closure";
    server.on("DELETE", path, FakeResponse::jsonValue(200, {{"status", "cancelled"}}));
    auto out = okJSON({"team", "closure", "undo", "-T", kTeamA});
    EXPECT_EQ(out["next_action"], "Run `zelk team status` to verify the Team and subscription remain active.");
    auto request = server.lastRequest();
    // Nothing is sent, so there must be no Content-Type either; the delete commands above do send
    // a body and set one.
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
}

// ---- creation and transfer ----

TEST_F(Team, CreationCommandsUseTheDefaultTeamAndTheIntentPath) {
    const std::string id = "tcint_0123456789abcdef";
    server.on(
        "GET", "/api/team-creation-intents",
        FakeResponse::jsonValue(
            200, {{"items", {{{"id", id}, {"proposed_name", "New"}, {"trial_requested", true}, {"revision", 2}}}}}));
    // No Team is selected, and these commands still run, whereas the member and status commands
    // would stop with a missing Team.
    auto r = ok({"team", "creation", "list"});
    EXPECT_EQ(r.out,
              " ID                      PROPOSED_NAME  PLAN  TRIAL_REQUESTED  STATUS  REVISION  EXPIRES_AT  "
              "CREATED_TEAM_ID\n"
              " tcint_0123456789abcdef  New                  true                     2\n");
    server.on("GET", "/api/team-creation-intents/" + id, FakeResponse::jsonValue(200, {{"id", id}}));
    EXPECT_EQ(okJSON({"team", "creation", "get", id})["id"], id);
    server.on("DELETE", "/api/team-creation-intents/" + id, FakeResponse::jsonValue(200, {{"status", "cancelled"}}));
    okJSON({"team", "creation", "cancel", id, "--revision", "2"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"expected_revision", 2}}));
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/json");
    for (const auto& request : server.requests()) EXPECT_FALSE(request.hasHeader("X-ZELK-Team-ID"));
}

TEST_F(Team, TransferListReadsDottedColumnsLiterallyThenNested) {
    // The second item has both a "transfer.id" key and a nested id, and the literal key wins,
    // giving "ttr_literal". It has no "transfer.status" key, so that column falls back to the
    // nested "done".
    server.on(
        "GET", std::string("/api/teams/") + kTeamA + "/ownership-transfers",
        FakeResponse::jsonValue(
            200, {{"items",
                   {{{"transfer", {{"id", "ttr_1"}, {"status", "pending"}}},
                     {"preview", {{"free_allocation_outcome", "kept"}}}},
                    {{"transfer.id", "ttr_literal"}, {"transfer", {{"id", "ttr_nested"}, {"status", "done"}}}}}}}));
    auto r = ok({"team", "transfer", "ls", "-T", kTeamA});
    EXPECT_EQ(r.out,
              " TRANSFER.ID  TRANSFER.STATUS  TRANSFER.TARGET_MEMBERSHIP_ID  TRANSFER.FORMER_OWNER_OUTCOME  "
              "TRANSFER.EXPIRES_AT  PREVIEW.FREE_ALLOCATION_OUTCOME\n"
              " ttr_1        pending                                                                           "
              "                  kept\n"
              " ttr_literal  done\n");
    // JSON output is the response unchanged.
    auto out = okJSON({"team", "transfer", "list", "-T", kTeamA});
    // The dotted names exist only for looking up table cells and must not appear as new keys in
    // the JSON.
    EXPECT_FALSE(out["items"][0].contains("transfer.id"));
}

TEST_F(Team, TransferGetAndRejectUseTheTransferPath) {
    const std::string id = "ttr_0123456789abcdef";
    // The path names only the transfer, so both commands work although no Team is selected.
    server.on("GET", "/api/team-ownership-transfers/" + id, FakeResponse::jsonValue(200, {{"id", id}}));
    EXPECT_EQ(okJSON({"team", "transfer", "get", id})["id"], id);
    server.on("POST", "/api/team-ownership-transfers/" + id + "/reject",
              FakeResponse::jsonValue(200, {{"status", "rejected"}}));
    EXPECT_EQ(okJSON({"team", "transfer", "reject", id}), json({{"status", "rejected"}}));
    // A rejection has no fields to send, but the request still carries an empty JSON object.
    EXPECT_EQ(server.lastRequest().body, "{}");
}
