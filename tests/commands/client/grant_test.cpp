/*
 * Checks the client grant commands, which link a client to a team membership, and the case folding
 * behind their name lookups. A client or member may be given by id or by name and email; the
 * latter adds list requests whose results must single out one active entry before a grant is added
 * or revoked. The fixture sets a team and registers list answers, and the tests then compare the
 * number, order and content of the requests.
 */
#include <gtest/gtest.h>

#include "commands/client/fold.h"
#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kClient = "cli_0123456789abcdef";
constexpr const char* kOther = "cli_fedcba9876543210";
constexpr const char* kTeam = "team_0123456789abcdef";

const std::string kGrants = std::string("/api/client-instances/") + kClient + "/access-grants";
const std::string kMembers = std::string("/api/teams/") + kTeam + "/members";

struct Grants : CommandTest {
    // Each test starts with a team selected. The id must be kTeam, because the members path is
    // built from it.
    Grants() { runner.env["ZELK_TEAM_ID"] = kTeam; }

    // These three helpers register list answers for the lookups. A later call replaces the earlier
    // list, which the loops below depend on.
    void clients(json items) {
        server.on("GET", "/api/client-instances", FakeResponse::jsonValue(200, {{"items", items}}));
    }
    void members(json items) { server.on("GET", kMembers, FakeResponse::jsonValue(200, {{"items", items}})); }
    void grants(json items) { server.on("GET", kGrants, FakeResponse::jsonValue(200, {{"items", items}})); }
};

json client(const std::string& id, const std::string& name, const std::string& status = "active") {
    return {{"id", id}, {"name", name}, {"status", status}};
}

// The defaults describe a member that an email lookup accepts; tests change role or status to make
// one that it passes over.
json member(const std::string& id, const std::string& email, const std::string& role = "member",
            const std::string& status = "active") {
    return {{"id", id}, {"email", email}, {"role", role}, {"status", status}};
}

}  // namespace

// Folding compares code points, not bytes: the Kelvin sign takes three bytes in UTF-8 and still
// equals a one-byte k.
TEST(SimpleFold, FoldsOneCodePointToOne) {
    EXPECT_TRUE(commands::equalSimpleFold("Agent-One", "aGENT-oNE"));
    EXPECT_TRUE(commands::equalSimpleFold("ÄRGER", "ärger"));
    EXPECT_TRUE(commands::equalSimpleFold("\u212A", "k"));         // KELVIN SIGN
    EXPECT_TRUE(commands::equalSimpleFold("ΣΑΣ", "σας"));          // final sigma folds to sigma
    EXPECT_FALSE(commands::equalSimpleFold("straße", "STRASSE"));  // full folding only
    EXPECT_FALSE(commands::equalSimpleFold("agent", "agent "));
    EXPECT_FALSE(commands::equalSimpleFold("e\u0301", "\u00e9"));  // no normalisation
}

// With both ids given the command must go straight to the grant request, so exactly one request is
// expected. The membership id is trimmed, and the selected team goes along in a header.
TEST_F(Grants, AddByIDsNeedsNoLookup) {
    server.on("POST", kGrants, FakeResponse::jsonValue(201, {{"id", "cgrant_1"}}));
    EXPECT_EQ(okJSON({"client", "grant", "add", kClient, "--membership", " tmem_1 "}), json({{"id", "cgrant_1"}}));
    EXPECT_EQ(server.requestCount(), 1u);
    auto request = server.lastRequest();
    EXPECT_EQ(request.bodyJSON(), json({{"membership_id", "tmem_1"}}));
    EXPECT_EQ(request.header("X-ZELK-Team-ID"), kTeam);
}

// Exact here means the whole text after trimming and case folding. The disabled client has the
// same folded name but is passed over.
TEST_F(Grants, AddResolvesTheClientNameAndMemberEmailExactly) {
    clients({client(kOther, "Other"), client(kClient, "Agent Ä"),
             client("cli_disabled000000000", "agent ä", "disabled"), "not an object"});
    // All three emails match once folded. The first has the admin role and the third is removed,
    // which leaves tmem_7.
    members({member("tmem_admin", "ops@example.com", "admin"), member("tmem_7", "OPS@Example.com"),
             member("tmem_gone", "ops@example.com", "member", "removed")});
    server.on("POST", kGrants, FakeResponse::jsonValue(201, {{"id", "cgrant_1"}}));
    okJSON({"client", "grant", "add", "--client-name", "  agent ä ", "--member-email", " ops@EXAMPLE.com "});
    auto requests = server.requests();
    // Lookups run in a fixed order, client before member, and the grant is posted last.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/api/client-instances");
    EXPECT_EQ(requests[1].path, kMembers);
    EXPECT_EQ(requests[2].path, kGrants);
    EXPECT_EQ(requests[2].bodyJSON(), json({{"membership_id", "tmem_7"}}));
}

// No match and several matches are both errors. Picking the first of several could give access to
// the wrong client or member.
TEST_F(Grants, LookupsRefuseToGuess) {
    struct Case {
        json clientItems;
        json memberItems;
        std::vector<std::string> args;
        std::string message;
    };
    // The third client matches by name but has no id, and in the last case the server returns two
    // dots as an id. Ids from a lookup are thus checked like typed ones before use in a request.
    // Lists with one entry use json::array, since braces around a single json value can be read as
    // a copy of it.
    const std::vector<Case> cases = {
        {{client(kClient, "agent"), client(kOther, "AGENT")},
         json::array(),
         {"--client-name", "Agent", "--membership", "tmem_1"},
         "active Client name \"Agent\" is ambiguous; use one of these ids: cli_0123456789abcdef, cli_fedcba9876543210"},
        {json::array({client(kClient, "agent", "disabled")}),
         json::array(),
         {"--client-name", "agent", "--membership", "tmem_1"},
         "no active Client name exactly matches \"agent\""},
        {{{{"name", "agent"}, {"status", "active"}}},
         json::array(),
         {"--client-name", "agent", "--membership", "m"},
         "client id is required"},
        {json::array({client(kClient, "agent")}),
         json::array({member("tmem_1", "a@example.com", "owner")}),
         {"--client-name", "agent", "--member-email", "a@example.com"},
         "no active Member email exactly matches \"a@example.com\""},
        {json::array({client(kClient, "agent")}),
         {member("tmem_1", "a@example.com"), member("tmem_2", "A@example.com")},
         {"--client-name", "agent", "--member-email", "a@example.com"},
         "active Member email \"a@example.com\" is ambiguous; use one of these ids: tmem_1, tmem_2"},
        {json::array({client(kClient, "agent")}),
         json::array({member("..", "a@example.com")}),
         {"--client-name", "agent", "--member-email", "a@example.com"},
         "membership id is invalid: \"..\" is not an id"},
    };
    for (const auto& c : cases) {
        clients(c.clientItems);
        members(c.memberItems);
        std::vector<std::string> args = {"client", "grant", "add"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
    // None of the failed lookups may lead to a grant.
    EXPECT_EQ(server.requests("POST", kGrants).size(), 0u);
}

// Conflicts, missing selectors and malformed ids are reported before any name is looked up, even
// when a valid --client-name would need a request.
TEST_F(Grants, SelectorChecksComeBeforeAnyLookup) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // In the first revoke case the lone positional is read as the client id, so it clashes with
    // --client-name. A blank grant id counts as absent, which moves the command on to the member
    // selectors. Revoke puts its own text in front of selector errors, add does not.
    const std::vector<Case> cases = {
        {{"add", kClient, "--client-name", "x", "--membership", "m"},
         "use either a Client id or --client-name, not both"},
        {{"add", "--membership", "m"}, "client id or --client-name is required"},
        {{"add", "--client-name", "x"}, "--membership or --member-email is required"},
        {{"add", "--client-name", "x", "--membership", "m", "--member-email", "e"},
         "use either --membership or --member-email, not both"},
        {{"add", "--client-name", "x", "--membership", "."}, "membership id is invalid: \".\" is not an id"},
        {{"add", "--client", "bad", "--membership", "m"},
         "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {{"revoke", "--client-name", "x", "cgrant_1"}, "use either a Client id or --client-name, not both"},
        {{"revoke", kClient}, "grant id or Member selector is required: --membership or --member-email is required"},
        {{"revoke", kClient, " ", "--membership", "a", "--member-email", "b"},
         "grant id or Member selector is required: use either --membership or --member-email, not both"},
        {{"revoke", kClient, ".."}, "grant id is invalid: \"..\" is not an id"},
        {{"revoke", kClient, "g", "extra"}, "accepts at most 2 arg(s), received 3"},
        {{"list"}, "client id or --client-name is required"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"client", "grant"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// The team is needed for the members path. It is checked before the client name is looked up, so
// even the add case sends nothing.
TEST_F(Grants, MemberEmailNeedsATeam) {
    runner.env.erase("ZELK_TEAM_ID");
    fails({"client", "grant", "add", "--client-name", "agent", "--member-email", "a@example.com"},
          "select a Team with `zelk team use` before resolving a Member email");
    fails({"client", "grant", "revoke", kClient, "--member-email", "a@example.com"},
          "grant id or Member selector is required: select a Team with `zelk team use` before resolving a Member "
          "email");
    EXPECT_EQ(server.requestCount(), 0u);
}

// A grant id takes precedence: the two member selectors here would conflict with each other but
// are not looked at, and one DELETE is the only request.
TEST_F(Grants, RevokeByGrantIDOrThroughTheMember) {
    server.on("DELETE", kGrants + "/cgrant_9", FakeResponse::jsonValue(200, {{"status", "revoked"}}));
    EXPECT_EQ(okJSON({"client", "grant", "rm", kClient, "cgrant_9", "--membership", "a", "--member-email", "b"}),
              json({{"status", "revoked"}}));
    EXPECT_EQ(server.requestCount(), 1u);
    okJSON({"client", "grant", "revoke", kClient, "--grant", "cgrant_9"});
    EXPECT_EQ(server.lastRequest().path, kGrants + "/cgrant_9");

    members(json::array({member("tmem_7", "a@example.com")}));
    // The first grant is revoked and the third belongs to another membership. The second matches
    // because membership ids are compared without regard to case.
    grants({{{"id", "cgrant_old"}, {"membership_id", "tmem_7"}, {"status", "revoked"}},
            {{"id", "cgrant_9"}, {"membership_id", "TMEM_7"}, {"status", "active"}},
            {{"id", "cgrant_x"}, {"membership_id", "tmem_8"}, {"status", "active"}}});
    okJSON({"client", "grant", "revoke", kClient, "--member-email", "a@example.com"});
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    // Counted from the end, because the list still holds the requests of the earlier runs in this
    // test.
    EXPECT_EQ(requests[requests.size() - 3].path, kMembers);
    EXPECT_EQ(requests[requests.size() - 2].path, kGrants);
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().path, kGrants + "/cgrant_9");

    grants(json::array());
    // An unmatched membership gives the plain message, while the failed email lookup below gets
    // the selector text in front, as it fails while the selector is still being resolved.
    fails({"client", "grant", "revoke", kClient, "--membership", "tmem_7"},
          "no active Grant for Membership exactly matches \"tmem_7\"");
    members(json::array());
    fails({"client", "grant", "revoke", kClient, "--member-email", "z@example.com"},
          "grant id or Member selector is required: no active Member email exactly matches \"z@example.com\"");
}

// The table has a fixed set of columns. REVOKED_AT appears though no grant has that value, and the
// extra note field adds no column.
TEST_F(Grants, ListPrintsTheGrantColumns) {
    clients(json::array({client(kClient, "agent")}));
    grants({{{"id", "cgrant_1"}, {"membership_id", "tmem_1"}, {"status", "active"}, {"note", "x"}}});
    auto r = ok({"client", "grant", "ls", "--client-name", "agent"});
    EXPECT_NE(r.out.find("MEMBERSHIP_ID"), std::string::npos);
    EXPECT_NE(r.out.find("REVOKED_AT"), std::string::npos);
    EXPECT_EQ(r.out.find("NOTE"), std::string::npos);
    EXPECT_EQ(server.lastRequest().path, kGrants);

    server.on("GET", "/api/client-instances",
              FakeResponse::jsonValue(500, {{"error", {{"code", "internal"}, {"message", "down"}}}}));
    // A server error during the name lookup is shown as it is and not turned into a missing-client
    // message.
    fails({"client", "grant", "list", "--client-name", "agent"},
          "control plane returned 500 Internal Server Error: internal: down");
}
