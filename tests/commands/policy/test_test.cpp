/*
 * Runs policy test and policy draft test against a fake server and checks both directions: how
 * fixture, source and options become the request body, and how the answer becomes output and exit
 * code. Fixtures come from a file or from the command line, and input errors are expected before a
 * request is sent. The last tests feed prepared answers to the human output and compare its text,
 * including the request trace.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kID = "pol_0123456789abcdef";
const std::string kPolicy = std::string("/api/policies/") + kID;
// The JSON form of the YAML text used below. The comparison is by type as well, so enabled has to
// arrive as a boolean and not as the string "true".
const json kFixture = {{"metadata", {{"key", "read"}, {"name", "Read"}, {"enabled", true}, {"adapter_id", "general"}}},
                       {"request", {{"method", "GET"}, {"path", "/items"}}},
                       {"expectation", {{"decision", "allow"}}}};

using PolicyTest = CommandTest;

// Shows that the file extension selects the reader and that both readers produce the same body.
TEST_F(PolicyTest, FixtureReaders) {
    server.on("POST", kPolicy + "/test", FakeResponse::jsonValue(200, {{"decision", "allow"}}));
    const std::string yaml =
        "metadata:\n  key: read\n  name: Read\n  enabled: true\n  adapter_id: general\n"
        "request:\n  method: GET\n  path: /items\nexpectation:\n  decision: allow\n";
    // A name without an extension is read as YAML, just like .yml and .yaml.
    for (const auto& name : {"case.yml", "case", "case.yaml"}) {
        okJSON({"policy", "test", kID, "--fixture", writeFile(name, yaml)});
        EXPECT_EQ(server.lastRequest().bodyJSON(), kFixture) << name;
    }
    // The extension is matched without regard to case. JSON text is mostly readable as YAML too,
    // so the proof is the yaml.JSON case further down, where YAML text under this extension is
    // refused.
    okJSON({"policy", "test", kID, "--fixture", writeFile("case.JSON", kFixture.dump()), "--explain"});
    json explained = kFixture;
    explained["explain"] = true;
    EXPECT_EQ(server.lastRequest().bodyJSON(), explained);
    // Fixtures given on the command line are sent as given, without the project checks.
    okJSON({"policy", "test", "--policy", kID, "--fixture-json", R"({"anything":[1]})"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"anything", {1}}}));
    // Kept to show at the end that none of the bad inputs caused a request.
    const size_t sent = server.requestCount();

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // An empty message means that only the exit code is checked in the loop. Those two errors end
    // in the YAML library's own wording, so their fixed beginnings are checked separately after
    // it.
    const std::vector<Case> cases = {
        {{"--fixture", writeFile("yaml.JSON", yaml)}, "fixture input must be valid JSON"},
        {{"--fixture", writeFile("bad.yaml", "a: [1\n")}, ""},
        {{"--fixture", writeFile("int-key.yaml", "1: x\n")}, ""},
        {{"--fixture", writeFile("empty.yaml", "")},
         "policy fixture must be a valid JSON or YAML object: cannot use null as an object"},
        {{"--fixture-json", "[1]"},
         "policy fixture must be a valid JSON or YAML object: cannot use array as an object"},
        {{"--fixture-json", "{}", "--fixture", "x.yaml"}, "use only one of --fixture-json or --fixture"},
        {{}, "fixture input is required"},
        {{"--fixture", "missing.yaml"}, "open missing.yaml: no such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"policy", "test", kID};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = runner.run(args);
        EXPECT_EQ(r.exitCode, 1);
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, c.message + "\n");
        }
    }
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(runner.run({"policy", "test", kID, "--fixture", writeFile("bad2.yaml", "a: [1\n")})
                  .err.rfind("fixture input must be valid YAML: ", 0),
              0u);
    // An integer key is valid YAML but cannot be a JSON object key, so it fails in the later
    // conversion step, with a different prefix.
    EXPECT_EQ(runner.run({"policy", "test", kID, "--fixture", writeFile("int2.yaml", "1: x\n")})
                  .err.rfind("normalize fixture YAML: ", 0),
              0u);
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(PolicyTest, LocalSourceSendsTheScriptAndParameters) {
    server.on("POST", "/api/policies/test", FakeResponse::jsonValue(200, {{"decision", "deny"}}));
    const auto source = writeFile("policy.js", "function decide() { return null; }\n");
    // The script, action and parameters are placed beside the fixture's own keys at the top level
    // of the body.
    okJSON({"policy", "test", "--source", source, "--fixture-json", R"({"request":{}})", "--action", "rate_limit",
            "--parameters-json", R"({"profiles":{"p":1}})"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"request", json::object()},
                                                     {"source_js", "function decide() { return null; }\n"},
                                                     {"action", "rate_limit"},
                                                     {"parameters", {{"profiles", {{"p", 1}}}}}}));
    okJSON({"policy", "test", "--source", source, "--fixture-json", "{}"});
    // With no options the action is allow and parameters is left out. A project test differs here:
    // it sends deny and an empty object.
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"source_js", "function decide() { return null; }\n"}, {"action", "allow"}}));
    fails({"policy", "test", kID, "--source", source, "--fixture-json", "{}"},
          "policy id and source are mutually exclusive");
    // The id conflicts with --source in either form, as an argument or through --policy.
    fails({"policy", "test", "--policy", kID, "--source", source, "--fixture-json", "{}"},
          "policy id and source are mutually exclusive");
    fails({"policy", "test", "--source", "missing.js", "--fixture-json", "{}"},
          "read policy source: open missing.js: no such file or directory");
    auto r = runner.run({"policy", "test", "--source", source, "--fixture-json", "{}", "--parameters-json", "{"});
    EXPECT_EQ(r.err.rfind("parameters-json must be valid JSON: ", 0), 0u) << r.err;
}

// The expected revision travels in the same object as the fixture, so an empty fixture leaves just
// the revision and the explain flag.
TEST_F(PolicyTest, DraftTestSendsTheRevision) {
    server.on("POST", kPolicy + "/draft/test", FakeResponse::jsonValue(200, {{"target", "working_draft"}}));
    okJSON({"policy", "draft", "test", kID, "--expected-draft-revision", "2", "--fixture-json", "{}", "--explain"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"expected_draft_revision", 2}, {"explain", true}}));
    // The fixture file does not exist either, so this message shows that the revision is checked
    // before the file is opened.
    fails({"policy", "draft", "test", kID, "--fixture", "missing.yaml"}, "expected-draft-revision is required");
}

// A 422 is a test result when its expectation has passed set to false; otherwise it is handled
// like any other service error.
TEST_F(PolicyTest, FailedExpectationPrintsTheResultThenFails) {
    // The blank entry between the two names must be dropped, giving "decision, reason" and not a
    // gap between commas.
    const json body = {{"decision", "deny"},
                       {"reason", "write_denied"},
                       {"expectation", {{"passed", false}, {"mismatches", {"decision", " ", "reason"}}}}};
    server.on("POST", kPolicy + "/test", FakeResponse::jsonValue(422, body));
    auto r = runner.run({"policy", "test", kID, "--fixture-json", "{}", "-o", "json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(json::parse(r.out), body);
    EXPECT_EQ(r.err, "Policy test expectation failed for: decision, reason\n");

    json passed = body;
    // Only this flag changes, and the same status now prints no result and reports the 422 itself.
    passed["expectation"]["passed"] = true;
    server.on("POST", kPolicy + "/test", FakeResponse::jsonValue(422, passed));
    r = runner.run({"policy", "test", kID, "--fixture-json", "{}"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("control plane returned 422 Unprocessable Entity", 0), 0u) << r.err;
}

// Compares the complete text, so spacing and the order of sections are part of what is checked.
TEST_F(PolicyTest, HumanResultWithTrace) {
    // The input holds the odd cases of the trace. Query names are sorted, a list repeats its name
    // and a space becomes a plus, giving a=1&a=2&b=x+y; the number under n is not shown. The input
    // has no Content-Type header, so the line comes from content_type, while in the output request
    // the header text/plain wins over it. Null fields get no line.
    const json result = {
        {"target", "published"},
        {"decision", "patch"},
        {"reason", "strip_header"},
        {"policy_revision", 3},
        {"error_code", ""},
        {"matched_policy_id", nullptr},
        {"test_run_id", "ptr_1"},
        {"patch", {{"remove_headers", {"X-Debug"}}}},
        {"control", nullptr},
        {"explain",
         {{"input_request",
           {{"method", "POST"},
            {"path", "/items"},
            {"query", {{"b", "x y"}, {"a", {"1", "2"}}, {"n", 5}}},
            {"headers", {{"Accept", "application/json"}, {"X-Multi", {"one", "two"}}}},
            {"content_type", "application/json"},
            {"body",
             {{"present", true}, {"mode", "json"}, {"size", 11}, {"declared_size", 11}, {"value", {{"name", "x"}}}}}}},
          {"exception", {{"category", "timeout"}, {"reason", "slow"}, {"fail_closed", true}}},
          {"output_request",
           {{"method", "POST"},
            {"path", "/items"},
            {"headers", {{"Content-Type", "text/plain"}}},
            {"content_type", "application/json"},
            {"body", {{"present", false}}}}}}}};
    server.on("POST", kPolicy + "/test", FakeResponse::jsonValue(200, result));
    auto r = ok({"policy", "test", kID, "--fixture-json", "{}", "--explain"});
    EXPECT_EQ(r.out,
              "Policy test result\n"
              "Decision: patch\n"
              "Reason: strip_header\n"
              "Policy Revision: 3\n"
              "Target: published\n"
              "Test Run ID: ptr_1\n"
              "\n"
              "Request Patch:\n"
              "  Remove Headers: X-Debug\n"
              "\n"
              "Request trace:\n"
              "* Script-visible input (credentials and control headers removed)\n"
              "> POST /items?a=1&a=2&b=x+y HTTP/1.1\n"
              "> Accept: application/json\n"
              "> Content-Type: application/json\n"
              "> X-Multi: one\n"
              "> X-Multi: two\n"
              ">\n"
              "> [json body, 11 bytes, declared=11]\n"
              "> {\n"
              ">   \"name\": \"x\"\n"
              "> }\n"
              "* Decision: patch  reason=strip_header\n"
              "! Exception: timeout  reason=slow\n"
              "! Fail closed: true\n"
              "* Logical output (before adapter final validation, routing, and credential injection)\n"
              "> POST /items HTTP/1.1\n"
              "> Content-Type: text/plain\n"
              ">\n");
}

TEST_F(PolicyTest, TraceShowsTheSyntheticReplyOrNoOutput) {
    // The newline in the body shows the difference between the two views: the Reply section prints
    // it as it is, while the trace starts each line with its own "< ". An empty explain object is
    // enough to get a trace, even though the command runs without --explain.
    json result = {
        {"decision", "reply"},
        {"reason", "cached"},
        {"reply_response", {{"status", 429}, {"headers", {{"Retry-After", "5"}}}, {"body", "slow down\nplease"}}},
        {"explain", json::object()}};
    server.on("POST", kPolicy + "/test", FakeResponse::jsonValue(200, result));
    auto r = ok({"policy", "test", kID, "--fixture-json", "{}"});
    EXPECT_EQ(r.out,
              "Policy test result\n"
              "Decision: reply\n"
              "Reason: cached\n"
              "\n"
              "Reply:\n"
              "  Status: 429\n"
              "  Body: slow down\nplease\n"
              "  Headers:\n"
              "    Retry-After: 5\n"
              "\n"
              "Request trace:\n"
              "* Decision: reply  reason=cached\n"
              "* Synthetic reply (upstream is not called)\n"
              "< HTTP/1.1 429\n"
              "< Retry-After: 5\n"
              "<\n"
              "< slow down\n"
              "< please\n");
    // With neither a reply nor an output request in the answer, the trace has to say that
    // evaluation stopped instead of ending without a word.
    result.erase("reply_response");
    server.on("POST", kPolicy + "/test", FakeResponse::jsonValue(200, result));
    r = ok({"policy", "test", kID, "--fixture-json", "{}"});
    EXPECT_NE(r.out.find("* Decision: reply  reason=cached\n* No output request; evaluation stopped before upstream "
                         "forwarding\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
