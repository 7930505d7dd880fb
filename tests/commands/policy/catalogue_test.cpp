/*
 * Runs policy commands such as create, list, ai and conformance against a fake HTTP server and
 * checks what they send, print and refuse. A test sets a reply with server.on, runs a command line
 * through the fixture, then compares server.lastRequest() and the captured output with literal
 * values. The reply has to be set before the command that needs it. Requests add up in the server
 * during a test, so a check that a bad command line sends nothing compares requestCount() with a
 * known count.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// The commands check the form of an ID themselves: this one passes, while "pol_.." further down is
// refused before a request is made.
constexpr const char* kID = "pol_0123456789abcdef";
const std::string kPolicy = std::string("/api/policies/") + kID;

using PolicyCatalogue = CommandTest;

TEST_F(PolicyCatalogue, CreateSendsDefaultsAndFillsThePolicyID) {
    // The reply holds nothing but id, so the policy_id in the JSON output at the end of this test
    // must come from the command.
    server.on("POST", "/api/policies", FakeResponse::jsonValue(201, {{"id", kID}}));
    auto r = runner.run({"policy", "create"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole body is compared, so an extra or a missing field fails too. Without flags, name
    // and description still go out as empty strings.
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"name", ""}, {"description", ""}, {"type", "scripted"}, {"adapter_scope", "general"}}));
    EXPECT_NE(r.out.find(std::string("Policy ID: ") + kID), std::string::npos) << r.out;
    // The hint arrives on err, apart from the result on out. Its revision 0 is also what draft
    // save sends when that flag is left out.
    auto err = runner.run({"policy", "create", "--name", "Guard", "--type", "Structured"}).err;
    EXPECT_EQ(err, std::string("Next:\n  zelk policy draft save ") + kID +
                       " --content <draft.json> --expected-draft-revision 0\n  zelk policy draft save --help\n");
    EXPECT_EQ(server.lastRequest().bodyJSON()["type"], "Structured");  // the service checks it
    EXPECT_EQ(okJSON({"policy", "new"}), json({{"id", kID}, {"policy_id", kID}}));
}

TEST_F(PolicyCatalogue, SinglePolicyCommandsUseTheirPaths) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;
        // No value means the body goes unchecked, not that it must be absent. json::object()
        // demands exactly {}.
        std::optional<json> body;
    };
    // The second row proves that --policy wins over a positional ID: the request goes to kPolicy
    // although the argument names another Policy.
    const std::vector<Case> cases = {
        {{"show", kID}, "GET", kPolicy, std::nullopt},
        {{"get", "--policy", kID, "pol_ignoredignoredignored"}, "GET", kPolicy, std::nullopt},
        {{"enable", kID}, "POST", kPolicy + "/enable", json::object()},
        {{"disable", kID}, "POST", kPolicy + "/disable", json::object()},
        {{"rm", kID}, "DELETE", kPolicy, std::nullopt},
        {{"test-suite", kID}, "POST", kPolicy + "/test-suite", json::object()},
        {{"attachment", "list", kID}, "GET", kPolicy + "/attachments", std::nullopt},
        {{"ai", "capabilities", kID}, "GET", kPolicy + "/ai/capabilities", std::nullopt},
    };
    for (const auto& c : cases) {
        server.on(c.method, c.path, FakeResponse::jsonValue(200, {{"ok", true}}));
        std::vector<std::string> args = {"policy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(okJSON(args), json({{"ok", true}}));
        auto request = server.lastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        if (c.body) {
            EXPECT_EQ(request.bodyJSON(), *c.body);
        }
    }
    fails({"policy", "show", kID, kID}, "accepts at most 1 arg(s), received 2");
    // Only the exit code is pinned here; the wording of the ID check is left open.
    auto r = runner.run({"policy", "enable", "pol_.."});
    EXPECT_EQ(r.exitCode, 1);
    // Eight cases make eight requests, one each, so the two refused commands above sent none.
    EXPECT_EQ(server.requestCount(), cases.size());
}

// The columns are a fixed set, not taken from the item: default_action and updated_at are absent
// and stay blank, and extra is not shown.
TEST_F(PolicyCatalogue, ListPrintsTheColumns) {
    server.on("GET", "/api/policies",
              FakeResponse::jsonValue(
                  200, {{"items",
                         {{{"id", kID}, {"name", "Guard"}, {"status", "active"}, {"revision", 2}, {"extra", "x"}}}}}));
    auto r = ok({"policy", "ls"});
    // Each column is as wide as its longest cell plus two blanks: the ID has 20 characters, so the
    // heading ID is followed by 20 blanks. An empty last cell leaves no trailing blanks.
    EXPECT_EQ(r.out,
              " ID                    NAME   STATUS  DEFAULT_ACTION  REVISION  UPDATED_AT\n"
              " pol_0123456789abcdef  Guard  active                  2\n");
}

TEST_F(PolicyCatalogue, ExamplesListAndShow) {
    // One complete item, one without an id, and one whose id is a number and whose fixtures is not
    // an array. The odd ones must neither stop the listing nor vanish from it.
    const json examples = {{"items",
                            {{{"id", "read-only"},
                              {"metadata", {{"name", "Read only"}, {"difficulty", "basic"}}},
                              {"config", {{"type", "structured"}, {"adapter_scope", "general"}}},
                              {"fixtures", {1, 2}}},
                             {{"name", "no id"}},
                             {{"id", 7}, {"fixtures", "x"}}}}};
    // This is the one route set in the test, so example show has to find its item in the same list
    // reply.
    server.on("GET", "/api/policy-examples", FakeResponse::jsonValue(200, examples));
    auto r = runner.run({"policy", "examples", "ls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // NAME is read from metadata, so the top-level name of the second item is not printed.
    // FIXTURE_COUNT is the array length, 2 for [1, 2], and 0 when fixtures is missing or is the
    // string "x".
    EXPECT_EQ(r.out,
              " ID         NAME       TYPE        ADAPTER_SCOPE  DIFFICULTY  FIXTURE_COUNT\n"
              " read-only  Read only  structured  general        basic       2\n"
              "                                                              0\n"
              " 7                                                            0\n");
    EXPECT_EQ(r.err, "Next:\n  zelk policy example show <example-id> --output json\n  zelk policy draft save --help\n");
    EXPECT_EQ(okJSON({"policy", "example", "list"}), examples);

    // The argument is trimmed and the numeric id compared as text, so " 7 " finds the item with id
    // 7.
    EXPECT_EQ(okJSON({"policy", "example", "show", " 7 "}), examples["items"][2]);
    EXPECT_EQ(okJSON({"policy", "example", "show", "read-only"}), examples["items"][0]);
    fails({"policy", "example", "show", "missing"},
          "Policy example \"missing\" was not found; run `zelk policy example list`");
    // An item without an id never matches, not even a blank argument.
    fails({"policy", "example", "show", " "}, "Policy example \" \" was not found; run `zelk policy example list`");
}

TEST_F(PolicyCatalogue, AISuggestBuildsItsBody) {
    const std::string path = kPolicy + "/ai/suggestions";
    server.on("POST", path, FakeResponse::jsonValue(200, {{"suggestion", "x"}}));
    const auto source = writeFile("policy.ts", "export default 1;\n");
    // The action is trimmed before it is checked. An adapter scope given as "" is still sent, and
    // goal is sent as "" although its flag is absent.
    okJSON({"policy", "ai", "suggest", kID, "--action", " generate ", "--adapter-scope", "", "--source", source,
            "--diagnostics-json", R"([{"message":"x"}])", "--policy-type", "scripted"});
    // source carries the text of the file, not its path, and diagnostics is embedded as a JSON
    // array rather than as a string.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"action", "generate"},
                                                     {"goal", ""},
                                                     {"adapter_scope", ""},
                                                     {"policy_type", "scripted"},
                                                     {"source", "export default 1;\n"},
                                                     {"diagnostics", {{{"message", "x"}}}}}));
    // Flags that were not given leave no key behind, apart from goal: compare this body with the
    // one above.
    okJSON({"policy", "ai", "suggest", kID, "--action", "fix_diagnostic", "--goal", "tighten"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"action", "fix_diagnostic"}, {"goal", "tighten"}}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Action and policy type are matched with case, so "Generate" and "Scripted" fail. Diagnostics
    // may be valid JSON and still be refused, as {} and null are, because an array is required.
    const std::vector<Case> cases = {
        {{"--action", "generate"}, "policy id is required"},
        {{kID, "--action", "Generate"}, "action must be one of: generate, fix_diagnostic"},
        {{kID, "--action", "generate", "--policy-type", "Scripted"}, "policy type must be scripted or structured"},
        {{kID, "--action", "generate", "--diagnostics-json", "{}"},
         "diagnostics input must be a JSON array: cannot use object as an array"},
        {{kID, "--action", "generate", "--diagnostics-json", "null"},
         "diagnostics input must be a JSON array: cannot use null as an array"},
        {{kID, "--action", "generate", "--source", "missing.ts"},
         "read Policy source: open missing.ts: no such file or directory"},
    };
    // The two good calls above already sent requests, so the count is taken here and must not move
    // during the failing cases.
    const size_t before = server.requestCount();
    for (const auto& c : cases) {
        std::vector<std::string> args = {"policy", "ai", "suggest"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
    EXPECT_EQ(server.requestCount(), before);
}

// Both inputs are wrong in the first call, which pins the order: the missing request ID is
// reported before the bogus action.
TEST_F(PolicyCatalogue, AIAcceptChecksTheRequestIDFirst) {
    fails({"policy", "ai", "accept", kID, "--action", "bogus"}, "request-id id is required");
    const std::string requestID = "req_0123456789abcdef";
    fails({"policy", "ai", "accept", kID, "--request-id", requestID, "--action", "bogus"},
          "action must be one of: generate, fix_diagnostic");
    const std::string path = kPolicy + "/ai/suggestions/" + requestID + "/accept";
    server.on("POST", path, FakeResponse::jsonValue(200, {{"accepted", true}}));
    okJSON({"policy", "ai", "accept", kID, "--request-id", requestID, "--action", "generate"});
    // The request ID travels in the path alone; the body has just the action.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"action", "generate"}}));
}

TEST_F(PolicyCatalogue, ConformanceReport) {
    // The suite name is matched with case, and a blank adapter counts as none. Both are refused
    // before a request, as the zero count below shows.
    fails({"policy", "conformance", "--suite", "Core"}, "suite must be core or adapter");
    fails({"policy", "conformance", "--suite", "adapter", "--adapter", " "},
          "adapter is required for the adapter suite");
    EXPECT_EQ(server.requestCount(), 0u);

    const json result = {{"suite", "adapter"},
                         {"adapter_id", "github"},
                         {"passed", false},
                         {"results",
                          {{{"passed", true}, {"case_id", "allow-read"}, {"helper", "github.repo"}, {"reason", "ok"}},
                           "not an object",
                           {{"passed", false}, {"case_id", "deny-write"}, {"helper", "github.repo"}}}}};
    server.on("POST", "/api/policy-conformance", FakeResponse::jsonValue(200, result));
    auto r = ok({"policy", "conformance", "--suite", "adapter", "--adapter", "github"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"suite", "adapter"}, {"adapter_id", "github"}}));
    // The entry that is not an object gets no row but still counts in the total, hence 1/3 with
    // two rows. The missing reason of the second row prints as an empty cell.
    EXPECT_EQ(r.out,
              "Policy conformance: ADAPTER / github\n"
              "Status: FAILED (1/3 cases passed)\n"
              "\n"
              " STATUS  CASE        HELPER       REASON\n"
              " PASS    allow-read  github.repo  ok\n"
              " FAIL    deny-write  github.repo\n");
    // Without flags the suite defaults to core, and adapter_id is sent as an empty string rather
    // than left out.
    EXPECT_EQ(okJSON({"policy", "conformance"}), result);
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"suite", "core"}, {"adapter_id", ""}}));
}

}  // namespace
