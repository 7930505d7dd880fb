/*
 * Runs the team invitation commands against a fake control plane and compares the requests they
 * send and the text they print. The fixture's runner supplies arguments, environment and standard
 * input; the server records each request for the checks that follow. Creating covers how flags
 * become the JSON body and the guidance for the inviter, and accepting covers where the one-time
 * token may come from. Commands that must fail early are checked against a request count of zero.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kTeam = "team_aaaaaaaaaaaaaaaa";
const std::string kInvitations = std::string("/api/teams/") + kTeam + "/invitations";

struct Invitation : CommandTest {
    // Called by the tests that create invitations, not by the fixture itself, so the others start
    // without this route.
    void serveCreate() {
        server.on("POST", kInvitations, FakeResponse::jsonValue(201, {{"id", "tinv_1"}, {"token", "t"}}));
    }
};

// The full text expected on the error stream, compared as a whole so that a change to the wording
// or line breaks shows up.
std::string guidance(const std::string& email, const std::string& join) {
    return "Next:\n  Invitation prepared for " + email + "; ZELK did not send it.\n  Web: open " + join +
           ", sign in with " + email +
           ", then enter the one-time token.\n  CLI: sign in with the same email, then run zelk team invitation accept "
           "(hidden prompt).\n  Send the token separately through your chosen secure channel; never add it to a URL.\n";
}

}  // namespace

TEST_F(Invitation, CreateSendsTheBodyAndPrintsTheGuidance) {
    serveCreate();
    // Two trailing slashes on the base must still give a join address with a single one.
    runner.env["ZELK_API_BASE"] = server.url() + "//";
    auto r =
        runner.run({"team", "invitation", "create", "-T", kTeam, "--email", " a@example.com ", "--role", " ADMIN "});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, guidance("a@example.com", server.url() + "/join"));
    auto request = server.lastRequest();
    EXPECT_EQ(request.bodyJSON(),
              json({{"email", " a@example.com "}, {"role", "admin"}, {"client_instance_ids", nullptr}}));
    EXPECT_EQ(request.header("X-ZELK-Team-ID"), kTeam);

    // JSON output and --quiet print no guidance.
    r = runner.run(
        {"team", "invitation", "create", "-T", kTeam, "--email", "a@example.com", "--role", "member", "-o", "json"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(json::parse(r.out), json({{"id", "tinv_1"}, {"token", "t"}}));
    r = runner.run(
        {"team", "invitation", "create", "-T", kTeam, "--email", "a@example.com", "--role", "member", "--quiet"});
    EXPECT_EQ(r.exitCode, 0);
    // Joined so that one check proves both streams empty.
    EXPECT_EQ(r.err + r.out, "");
}

TEST_F(Invitation, CreateSplitsClientValuesOnCommas) {
    serveCreate();
    struct Case {
        std::vector<std::string> flags;
        json ids;
    };
    // Repeated flags add to one list. The text " a ,,b," splits into " a ", nothing, "b" and
    // nothing; empty parts are dropped but spaces are kept. A flag given with no usable value
    // sends [], unlike a flag left out, which sends null.
    const std::vector<Case> cases = {
        {{"--client", "a,b", "--client", "c"}, {"a", "b", "c"}},
        {{"--client", " a ,,b,"}, {" a ", "b"}},
        {{"--client", ""}, json::array()},
        {{"--client=,"}, json::array()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"team",    "invitation", "create", "-T",    kTeam,
                                         "--email", "e",          "--role", "member"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        okJSON(args);
        EXPECT_EQ(server.lastRequest().bodyJSON()["client_instance_ids"], c.ids) << c.ids;
    }
}

// The parser splits --client at commas, and help names the type it shows for such lists.
TEST_F(Invitation, CreateHelpShowsClientAsAList) {
    auto r = runner.run({"team", "invitation", "create", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    // The trailing space makes the type name match as a whole word.
    EXPECT_NE(r.out.find("--client strings "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stringArray"), std::string::npos) << r.out;
}

TEST_F(Invitation, CreateDerivesTheJoinPageFromTheServerFlag) {
    serveCreate();
    // With the variable gone, --server is the source of both the request address and the join
    // page.
    runner.env.erase("ZELK_API_BASE");
    auto r = runner.run(
        {"team", "invitation", "create", "-T", kTeam, "--email", "e", "--role", "member", "--server", server.url()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, guidance("e", server.url() + "/join"));
}

TEST_F(Invitation, ChecksComeBeforeAnyRequest) {
    // Reported when no Team was given at all and also when -T is blank.
    const std::string required = "Team context is required; run 'zelk team use <team-id>' or pass --team";
    fails({"team", "invitation", "create", "--email", "e", "--role", "member"}, required);
    fails({"team", "invitation", "list", "-T", "  "}, required);
    fails({"team", "invitation", "revoke", "tinv_1"}, required);
    // A role of spaces counts as missing, with the same message as a flag left out.
    fails({"team", "invitation", "create", "-T", kTeam, "--email", "e", "--role", "  "},
          "--email and --role are required");
    fails({"team", "invitation", "create", "-T", kTeam, "--role", "admin"}, "--email and --role are required");
    fails({"team", "invitation", "list", "-T", "x"},
          "team id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)");
    // This id would otherwise become a step upwards in the request path.
    fails({"team", "invitation", "revoke", "..", "-T", kTeam}, "invitation id is invalid: \"..\" is not an id");
    fails({"team", "invitation", "revoke", "", "-T", kTeam}, "invitation id is required");
    // One check at the end covers all the calls above: none of them reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Invitation, ListAndRevokeUseTheTeamPath) {
    server.on(
        "GET", kInvitations,
        FakeResponse::jsonValue(
            200, {{"items", {{{"id", "tinv_1"}, {"email", "a@example.com"}, {"client_instance_ids", {"cli_1"}}}}}}));
    // Uses the short name ls. The item has no role, status or expiry, yet their columns still
    // appear in the header.
    auto r = ok({"team", "invitation", "ls", "-T", kTeam});
    // Columns are as wide as their longest cell plus two spaces: tinv_1 has 6 characters, so EMAIL
    // starts 8 after ID.
    EXPECT_TRUE(r.out.starts_with(" ID      EMAIL          ROLE  STATUS  EXPIRES_AT  CLIENT_INSTANCE_IDS\n")) << r.out;
    EXPECT_NE(r.out.find("[\"cli_1\"]"), std::string::npos) << r.out;

    // The slash in the id must arrive as %2F; sent as it is, it would split the id into two path
    // segments and miss this route.
    server.on("DELETE", kInvitations + "/inv%2F1", FakeResponse::jsonValue(200, {{"status", "revoked"}}));
    EXPECT_EQ(okJSON({"team", "invitation", "revoke", "inv/1", "-T", kTeam}), json({{"status", "revoked"}}));
    EXPECT_EQ(server.lastRequest().body, "");
    EXPECT_FALSE(server.lastRequest().hasHeader("Content-Type"));
}

TEST_F(Invitation, AcceptReadsTheTokenFromStdinThenTheEnvironment) {
    server.on("POST", "/api/team-invitations/accept", FakeResponse::jsonValue(200, {{"team_id", kTeam}}));
    // Both sources are filled with different tokens, so the request shows that --token-stdin wins
    // over the variable. The spaces and the newline are trimmed.
    runner.input = "  tok-stdin \n";
    runner.env["ZELK_INVITATION_TOKEN"] = "tok-env";
    EXPECT_EQ(okJSON({"team", "invitation", "accept", "--token-stdin"}), json({{"team_id", kTeam}}));
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"token", "tok-stdin"}}));
    // Accepting is not tied to a Team the user already has, so no Team header is sent.
    EXPECT_FALSE(server.lastRequest().hasHeader("X-ZELK-Team-ID"));

    // The variable wins over a terminal: no prompt.
    runner.stdinIsTerminal = true;
    runner.env["ZELK_INVITATION_TOKEN"] = " tok-env ";
    auto r = ok({"team", "invitation", "accept", "-o", "json"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"token", "tok-env"}}));
    // Both test tokens start with this text, so its absence shows that neither was printed.
    EXPECT_EQ(r.out.find("tok-"), std::string::npos);
}

TEST_F(Invitation, AcceptFailsWithoutAToken) {
    runner.env["ZELK_INVITATION_TOKEN"] = "tok-env";
    runner.input = " \n";
    // An empty standard input never falls back to the variable.
    fails({"team", "invitation", "accept", "--token-stdin"}, "invitation token from stdin is empty");
    runner.env["ZELK_INVITATION_TOKEN"] = "  ";
    // Standard input holds a token here, but without --token-stdin and without a terminal it is
    // not used. The variable holds only spaces and counts as unset.
    runner.input = "tok-file\n";
    fails({"team", "invitation", "accept"}, "ZELK_INVITATION_TOKEN is required, or use --token-stdin");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Invitation, AcceptPromptsOnATerminal) {
    server.on("POST", "/api/team-invitations/accept", FakeResponse::jsonValue(200, {{"joined", true}}));
    runner.stdinIsTerminal = true;
    // The hidden prompt keeps spaces as typed, so the trimming seen in the request is done by the
    // command.
    runner.input = " tok-typed \n";
    auto r = runner.run({"team", "invitation", "accept", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Invitation token: \n");
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"token", "tok-typed"}}));

    runner.input = "   \n";
    r = runner.run({"team", "invitation", "accept"});
    EXPECT_EQ(r.exitCode, 1);
    // The line break after the prompt puts the error message on a line of its own.
    EXPECT_EQ(r.err, "Invitation token: \ninvitation token is empty\n");
}
