/*
 * Checks the adapter commands by serving JSON descriptors from a fake HTTP server and comparing
 * the output with fixed texts and JSON values. One large descriptor packs in most of the
 * formatting edge cases, and the expected layouts after it are derived from it by hand, so a
 * change to the descriptor usually means changing several of them. Smaller descriptors further
 * down isolate single rules such as fallbacks, nulls, wrong types and colour. The human layouts
 * tidy and sort what the service sent, while the JSON outputs keep its order and spelling, and
 * many of the tests exist to hold that difference in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

// Nearly every odd value here drives a line in an expected text: padded and blank strings, a
// number among the auth modes, resources that are not a list, a required name with no matching
// property, defaults of null, false and 3.0, duplicate action and helper names, and lists given
// out of order. Correcting one of them silently removes the case it covers.
const char* kRichDescriptor = R"json({
  "id": "github",
  "display_name": " GitHub ",
  "kind": "rest",
  "version": "2.1.0",
  "unknown_member": {"ignored": true},
  "capabilities": {"auth_modes": ["token", "app", "", 7], "resources": "not a list", "other": 1},
  "access_methods": [{"id": " proxy "}, {"id": " "}, {"id": "sdk"}],
  "instance_config_schema": {
    "type": "object",
    "required": ["org"],
    "properties": {
      "org": {"type": "string", "description": " Organisation login "},
      "retries": {"type": "integer", "default": 3.0},
      "labels": {"type": "array", "items": {"type": "string"}, "default": null},
      "mode": {"enum": ["fast", "safe"], "default": false},
      "repos": {"type": "array", "required": ["x"], "items": {"type": "object", "required": ["name"],
                "properties": {"name": {"type": "string"}, "private": {"type": "boolean", "default": true}}}},
      "limits": {"type": "object", "properties": {"rate": {"type": "number", "default": {"b": 1, "a": [1.50]}}},
                 "required": ["rate"]},
      "empty_object": {"type": "object"}
    }
  },
  "common_config_schema": {
    "rate_limit": {"required": ["per_minute"], "properties": {"per_minute": {"type": "integer"}}},
    "audit": {"properties": {"level": {"type": "string", "enum": ["a"]}}}
  },
  "credential_schema": {"properties": {"token": {"type": "string", "write_only": true, "description": "PAT"}},
                        "required": ["token"]},
  "test_config_schema": {"properties": {}},
  "test_target_schema": null,
  "resource_schema": {"properties": {"type": {"enum": ["repo", "issue", "user", "team", "org", "gist", "hook",
                                                      "label", "project"]}}},
  "actions": [
    {"name": "repo.read", "risk_level": " Read ", "methods": ["GET"], "resource_types": ["repo"],
     "description": "Read a repository", "aliases": ["repos.get", "r"]},
    {"name": "issue.delete", "risk_level": "dangerous", "description": "  "},
    {"name": "issue.create", "risk_level": "Write", "methods": ["POST", "PUT"], "resource_types": ["issue", "repo"]},
    {"name": "admin", "risk_level": "Critical"},
    {"name": "admin", "description": "second admin"}
  ],
  "policy_templates": [
    {"id": "read-only", "name": "Read only", "description": "Allow reads"},
    {"id": "blank", "name": " "}
  ],
  "policy_helpers": [
    {"name": "isWrite", "description": "first"},
    {"name": "allowOrg"},
    {"name": "isWrite", "description": "later"}
  ],
  "policy_runtime": {
    "context_fields": ["method", "adapter_id"],
    "host_functions": [{"name": "zelk.log", "signature": "(msg: string)", "description": "Log"},
                       {"name": "zelk.deny", "signature": " "}],
    "adapter_object": {"name": "github", "description": "GitHub helpers"},
    "limits": {"timeout_ms": 50}
  },
  "first_request": {"title": "List repositories", "method": "GET", "path": "/user/repos", "body": "",
                    "command": "zelk client call", "expected_outcome": "200 with repos", "side_effects": " ",
                    "cost": "free"}
})json";

// Auth modes are sorted, with the empty string and the 7 dropped, and access method ids are
// trimmed. Since capabilities.resources is not a list, resources come from the nine enum values of
// the resource schema: eight are shown in sorted order and "+1 more" stands for user. The five
// actions count as one read, one write and one dangerous; Critical and the action with no risk
// level appear only in the total. Duplicate helpers count separately, giving three. The blank
// template name is printed as it is, hence the trailing spaces.
const char* kRichDescription =
    "GitHub (github)\n"
    "Kind: rest\n"
    "Version: 2.1.0\n"
    "Route modes: proxy, sdk\n"
    "Auth modes: app, token\n"
    "Resources: gist, hook, issue, label, org, project, repo, team, +1 more\n"
    "Actions: 5 total, 1 read, 1 write, 1 dangerous\n"
    "Policy templates: 2\n"
    "Policy helpers: 3\n"
    "Safe first request: List repositories\n"
    "SpiderMonkey host functions: 2\n"
    "\n"
    "Policy templates:\n"
    "  read-only - Read only\n"
    "  blank -  \n"
    "\n"
    "More detail:\n"
    "  zelk adapter explain github\n"
    "  zelk adapter actions github\n"
    "  zelk adapter policy-runtime github\n"
    "  zelk --output json adapter describe github\n";

// Actions are sorted by name, and the two called admin stay in their served order. The known
// levels are trimmed and lowercased, so " Read " prints as read, while Critical keeps its capital.
// Methods and resource types keep the order they were served in. A blank description, as on
// issue.delete, produces no line. The closing empty line belongs to this block, because both the
// actions command and the explanation reuse it.
const char* kRichActions =
    "Actions:\n"
    "  admin risk=Critical\n"
    "  admin\n"
    "    second admin\n"
    "  issue.create risk=write  methods=POST,PUT  resources=issue,repo\n"
    "  issue.delete risk=dangerous\n"
    "  repo.read risk=read  methods=GET  resources=repo\n"
    "    Read a repository\n"
    "    aliases: repos.get, r\n"
    "\n";

// Rows are sorted, and a duplicated name is not merged: isWrite appears twice, both times with the
// description of its last entry. The text "first" is therefore visible only in the JSON output.
const char* kRichHelpers =
    "Policy helpers:\n"
    "  allowOrg\n"
    "  isWrite - later\n"
    "  isWrite - later\n";

// Context fields and host functions are sorted by name. A blank signature is left out along with
// its space, and the limits are not printed here, although the JSON output includes them.
const char* kRichRuntime =
    "Policy runtime:\n"
    "  Context fields: adapter_id, method\n"
    "  Host functions:\n"
    "    zelk.deny\n"
    "    zelk.log (msg: string) - Log\n"
    "  Adapter object: github - GitHub helpers\n";

// The first piece is wrapped in std::string because the shared blocks are plain pointers, and two
// pointers cannot be added. Nested properties are flattened into paths, with [] marking list
// items, as in repos[].name. Whether a field is required is decided by the schema directly around
// it, so limits is optional while limits.rate is required, and the "x" required by repos matches
// nothing. A null default is omitted but false is shown; 3.0 prints as 3, and object defaults are
// printed compactly with sorted keys. The double space after mode is its empty type.
const std::string kRichExplanation = std::string(
                                         "GitHub (github)\n"
                                         "Kind: rest\n"
                                         "Version: 2.1.0\n"
                                         "Route modes: proxy, sdk\n"
                                         "Auth modes: app, token\n"
                                         "\n"
                                         "Instance config (--config-json):\n"
                                         "  empty_object object optional\n"
                                         "  labels array<string> optional\n"
                                         "  limits object optional\n"
                                         "  limits.rate number required default={\"a\":[1.5],\"b\":1}\n"
                                         "  mode  enum[fast, safe] optional default=false\n"
                                         "  org string required -  Organisation login \n"
                                         "  repos array<object> optional\n"
                                         "  repos[].name string required\n"
                                         "  repos[].private boolean optional default=true\n"
                                         "  retries integer optional default=3\n"
                                         "\n"
                                         "Common config (--config-json config.*):\n"
                                         "  audit.level string enum[a] optional\n"
                                         "  rate_limit.per_minute integer required\n"
                                         "\n"
                                         "Credential (--credential-file/--credential-stdin):\n"
                                         "  token string required write-only - PAT\n"
                                         "\n"
                                         "Persistent test config:\n"
                                         "  (none declared)\n"
                                         "One-off test target (--target-json):\n"
                                         "  (none declared)\n"
                                         "Safe first request:\n"
                                         "  List repositories\n"
                                         "  Request: GET /user/repos\n"
                                         "  Command: zelk client call\n"
                                         "  Expected: 200 with repos\n"
                                         "  Provider cost: free\n"
                                         "\n") +
                                     kRichActions +
                                     "Policy templates:\n"
                                     "  read-only - Read only: Allow reads\n"
                                     "  blank - blank\n"
                                     "\n" +
                                     kRichHelpers + kRichRuntime;

// A blank display name falls back to the id. Kind, version, modes, resources and host functions
// disappear when there is nothing to show, but the action, template and helper counts stay and
// read 0.
const char* kEmptyDescription =
    "empty (empty)\n"
    "Actions: 0 total, 0 read, 0 write, 0 dangerous\n"
    "Policy templates: 0\n"
    "Policy helpers: 0\n"
    "\n"
    "More detail:\n"
    "  zelk adapter explain empty\n"
    "  zelk adapter actions empty\n"
    "  zelk adapter policy-runtime empty\n"
    "  zelk --output json adapter describe empty\n";

// Sections with nothing in them say "(none declared)", except the common config and the first
// request, which are left out entirely. An empty schema section is not followed by a blank line,
// whereas the empty actions and templates sections are.
const char* kEmptyExplanation =
    "empty (empty)\n"
    "\n"
    "Instance config (--config-json):\n"
    "  (none declared)\n"
    "Credential (--credential-file/--credential-stdin):\n"
    "  (none declared)\n"
    "Persistent test config:\n"
    "  (none declared)\n"
    "One-off test target (--target-json):\n"
    "  (none declared)\n"
    "Actions:\n"
    "  (none declared)\n"
    "\n"
    "Policy templates:\n"
    "  (none declared)\n"
    "\n"
    "Policy helpers:\n"
    "  (none declared)\n"
    "Policy runtime:\n"
    "  (none declared)\n";

struct Adapter : CommandTest {
    // Takes the body as text rather than a json value, so details such as 1.50 reach the command
    // exactly as written. The id goes into the path unescaped, so this helper suits only ids that
    // need no escaping. Serving the same id again replaces the earlier descriptor, which the table
    // tests depend on.
    void serve(const std::string& id, const std::string& body) {
        server.on("GET", "/api/adapters/" + id, FakeResponse::json(200, body));
    }
};

}  // namespace

// Runs each layout from the same served descriptor. The show and api spellings must give the same
// text as describe and adapter, and the last request must carry the operator session as a bearer
// token.
TEST_F(Adapter, RichDescriptorLayouts) {
    serve("github", kRichDescriptor);
    EXPECT_EQ(ok({"adapter", "describe", "github"}).out, kRichDescription);
    EXPECT_EQ(ok({"adapter", "show", "github"}).out, kRichDescription);
    EXPECT_EQ(ok({"adapter", "explain", "github"}).out, kRichExplanation);
    EXPECT_EQ(ok({"api", "explain", "github"}).out, kRichExplanation);
    EXPECT_EQ(ok({"adapter", "actions", "github"}).out, std::string("github actions\n") + kRichActions);
    EXPECT_EQ(ok({"adapter", "policy-runtime", "github"}).out,
              std::string("github policy runtime\n") + kRichHelpers + kRichRuntime);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer operator-session");
}

TEST_F(Adapter, EmptyDescriptorLayouts) {
    // The runtime is present but holds only an empty adapter object. That still prints as "(none
    // declared)", yet in JSON it yields a full structure with empty strings and nulls, as the last
    // check shows.
    serve("empty", R"({"id":"empty","display_name":"  ","capabilities":null,"policy_runtime":{"adapter_object":{}}})");
    EXPECT_EQ(ok({"adapter", "describe", "empty"}).out, kEmptyDescription);
    EXPECT_EQ(ok({"adapter", "explain", "empty"}).out, kEmptyExplanation);
    EXPECT_EQ(ok({"adapter", "actions", "empty"}).out, "empty actions\nActions:\n  (none declared)\n\n");
    // A list the descriptor never mentions becomes null in JSON, not an empty array.
    EXPECT_EQ(okJSON({"adapter", "actions", "empty"}), json({{"adapter_id", "empty"}, {"actions", nullptr}}));
    EXPECT_EQ(okJSON({"adapter", "policy-runtime", "empty"}),
              json({{"adapter_id", "empty"},
                    {"policy_helpers", nullptr},
                    {"policy_runtime",
                     {{"context_fields", nullptr},
                      {"host_functions", nullptr},
                      {"adapter_object", {{"name", ""}, {"description", ""}}},
                      {"limits", nullptr}}}}));
}

TEST_F(Adapter, DescriptionSummaries) {
    struct Case {
        std::string descriptor;
        std::string resourcesLine;
    };
    // The rows sit on either side of the limit of eight: nine names give eight plus "+1 more", and
    // exactly eight give no suffix. The last two show the precedence: a non-empty capabilities
    // list wins over the schema's enum, and an empty one falls back to it.
    const std::vector<Case> cases = {
        {R"({"id":"x","capabilities":{"resources":["i","h","g","f","e","d","c","b","a"]}})",
         "Resources: a, b, c, d, e, f, g, h, +1 more\n"},
        {R"({"id":"x","capabilities":{"resources":["h","g","f","e","d","c","b","a"]}})",
         "Resources: a, b, c, d, e, f, g, h\n"},
        {R"({"id":"x","capabilities":{"resources":["z"]},"resource_schema":{"properties":{"type":{"enum":["q"]}}}})",
         "Resources: z\n"},
        {R"({"id":"x","capabilities":{"resources":[]},"resource_schema":{"properties":{"type":{"enum":["q","B"]}}}})",
         "Resources: B, q\n"},
    };
    for (const auto& c : cases) {
        serve("x", c.descriptor);
        auto out = ok({"adapter", "describe", "x"}).out;
        // Searching with a newline on both ends matches the whole line, so an unexpected suffix or
        // prefix makes the test fail.
        EXPECT_NE(out.find("\n" + c.resourcesLine), std::string::npos) << out;
    }
}

// Both the terminal and the colour switches are turned on for this run. A risk level of read has
// its own style nested inside the style of the details, which is why two resets follow it; the
// unrecognised level "other" has only the outer style and one reset.
TEST_F(Adapter, ColourStylesFollowTheTerminal) {
    serve("c", R"({"id":"c","actions":[{"name":"a","risk_level":"read"},{"name":"b","risk_level":"other"}]})");
    runner.stdoutIsTerminal = true;
    runner.stdoutColour = true;
    auto out = ok({"adapter", "actions", "c"}).out;
    EXPECT_EQ(out,
              "\x1b[1;38;5;39mc actions\x1b[0m\n"
              "\x1b[1;38;5;63mActions:\x1b[0m\n"
              "  \x1b[1ma\x1b[0m \x1b[38;5;245m\x1b[1;38;5;42mrisk=read\x1b[0m\x1b[0m\n"
              "  \x1b[1mb\x1b[0m \x1b[38;5;245mrisk=other\x1b[0m\n"
              "\n");
}

TEST_F(Adapter, JSONOutputs) {
    serve("github", kRichDescriptor);
    // Describe and explain return the whole descriptor in JSON, including unknown_member, which
    // the human layouts ignore.
    EXPECT_EQ(okJSON({"adapter", "describe", "github"}), json::parse(kRichDescriptor));
    EXPECT_EQ(okJSON({"adapter", "explain", "github"}), json::parse(kRichDescriptor));

    auto actions = okJSON({"adapter", "actions", "github"});
    EXPECT_EQ(actions["adapter_id"], "github");
    // The size has to be asserted before indexing, because on a non-const json array an index past
    // the end adds nulls instead of failing.
    ASSERT_EQ(actions["actions"].size(), 5u);
    // Actions keep the service's order here, so repo.read comes first although the text layout
    // lists it last. The risk level is also untouched, with its spaces and capital letter.
    EXPECT_EQ(actions["actions"][0], json({{"name", "repo.read"},
                                           {"description", "Read a repository"},
                                           {"risk_level", " Read "},
                                           {"resource_types", {"repo"}},
                                           {"methods", {"GET"}},
                                           {"aliases", {"repos.get", "r"}}}));
    // Members the descriptor leaves out are filled in: an empty string for the description and
    // null for the three lists. The output therefore has the same keys for both kinds of action.
    EXPECT_EQ(actions["actions"][3], json({{"name", "admin"},
                                           {"description", ""},
                                           {"risk_level", "Critical"},
                                           {"resource_types", nullptr},
                                           {"methods", nullptr},
                                           {"aliases", nullptr}}));

    // Both isWrite entries keep their own descriptions, and the context fields and host functions
    // stay unsorted, unlike in the text layout. Only a host function's absent description is
    // filled in, while its blank signature remains a single space.
    EXPECT_EQ(okJSON({"adapter", "policy-runtime", "github"}),
              json({{"adapter_id", "github"},
                    {"policy_helpers",
                     {{{"name", "isWrite"}, {"description", "first"}},
                      {{"name", "allowOrg"}, {"description", ""}},
                      {{"name", "isWrite"}, {"description", "later"}}}},
                    {"policy_runtime",
                     {{"context_fields", {"method", "adapter_id"}},
                      {"host_functions",
                       {{{"name", "zelk.log"}, {"signature", "(msg: string)"}, {"description", "Log"}},
                        {{"name", "zelk.deny"}, {"signature", " "}, {"description", ""}}}},
                      {"adapter_object", {{"name", "github"}, {"description", "GitHub helpers"}}},
                      {"limits", {{"timeout_ms", 50}}}}}}));
}

// Scripts can tell "declared as empty" from "not declared" in the policy-runtime output: [] stays
// [], {} stays {}, and null stays null. The lists inside an action do not follow this rule, and an
// explicit empty methods list comes out as null.
TEST_F(Adapter, JSONKeepsExplicitEmptyListsApartFromAbsentOnes) {
    serve("e", R"({"id":"e","actions":[{"name":"a","methods":[]}],"policy_helpers":[],
                   "policy_runtime":{"context_fields":[],"host_functions":null,"limits":{}}})");
    EXPECT_EQ(okJSON({"adapter", "actions", "e"})["actions"][0]["methods"], nullptr);
    auto runtime = okJSON({"adapter", "policy-runtime", "e"});
    EXPECT_EQ(runtime["policy_helpers"], json::array());
    EXPECT_EQ(runtime["policy_runtime"]["context_fields"], json::array());
    EXPECT_EQ(runtime["policy_runtime"]["host_functions"], nullptr);
    EXPECT_EQ(runtime["policy_runtime"]["limits"], json::object());
}

// The message gives the full path to the bad member, with list positions counted from zero, so the
// second action is actions[1]. Contrast this with capabilities in the large descriptor, where a
// resources value of the wrong type is tolerated.
TEST_F(Adapter, WrongTypedMembersFailDecoding) {
    struct Case {
        std::string descriptor;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"id":"w","credential_schema":{"properties":{"token":{"write_only":"yes"}}}})",
         "decode adapter descriptor: credential_schema.properties.token.write_only must be a boolean, not text"},
        {R"({"id":"w","instance_config_schema":{"properties":[]}})",
         "decode adapter descriptor: instance_config_schema.properties must be an object, not a list"},
        {R"({"id":"w","actions":[{"name":"a"},{"methods":"GET"}]})",
         "decode adapter descriptor: actions[1].methods must be a list, not text"},
        {R"({"id":7})", "decode adapter descriptor: id must be text, not a number"},
        {R"({"id":"w","policy_runtime":{"limits":[1]}})",
         "decode adapter descriptor: policy_runtime.limits must be an object, not a list"},
        {R"({"id":"w","first_request":"soon"})",
         "decode adapter descriptor: first_request must be an object, not text"},
    };
    for (const auto& c : cases) {
        serve("w", c.descriptor);
        // The whole descriptor is decoded before anything is printed, so a bad credential schema
        // also stops the actions and policy-runtime commands, which never show it. Quiet mode does
        // not hide the error.
        fails({"adapter", "describe", "w"}, c.message);
        fails({"adapter", "describe", "w", "--quiet"}, c.message);
        fails({"adapter", "actions", "w", "-o", "json"}, c.message);
        fails({"adapter", "policy-runtime", "w"}, c.message);
        // Explain in JSON mode returns the served body without this decoding, so it still succeeds
        // on a descriptor that the other commands reject and can be used to look at the faulty
        // member.
        EXPECT_EQ(okJSON({"adapter", "explain", "w"}), json::parse(c.descriptor));
    }
}

TEST_F(Adapter, NullMembersLeaveZeroValues) {
    // Null is accepted wherever a wrong type would be refused, and it acts as if the value were
    // empty. A null property schema becomes a field of type any, and null items leave g as a plain
    // array.
    serve("n", R"({"id":"n","kind":null,"actions":[null,{"name":null,"aliases":[null,"x"]}],"first_request":null,
                   "instance_config_schema":{"properties":{"f":null,"g":{"items":null,"type":"array"}}}})");
    auto out = ok({"adapter", "explain", "n"}).out;
    EXPECT_NE(out.find("Instance config (--config-json):\n  f any optional\n  g array optional\n\n"), std::string::npos)
        << out;
    // A null action and an action with a null name both print as a line holding only the indent.
    // The null alias becomes an empty string, which is why the list begins with a comma.
    EXPECT_NE(out.find("Actions:\n  \n  \n    aliases: , x\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Safe first request"), std::string::npos);
}

TEST_F(Adapter, QuietAndOutputChecks) {
    serve("github", kRichDescriptor);
    for (const std::string command : {"describe", "explain", "actions", "policy-runtime"}) {
        // Quiet mode returns before the output format is looked at, so even "bogus" is accepted
        // and the exit code is 0. The same arguments without --quiet must fail.
        auto quiet = runner.run({"adapter", command, "github", "--quiet", "-o", "bogus"});
        EXPECT_EQ(quiet.exitCode, 0);
        EXPECT_EQ(quiet.out + quiet.err, "");
        fails({"adapter", command, "github", "-o", "bogus"}, "--output must be human or json");
    }
    serve("bad", R"({"id":"bad","kind":1})");
    // With both a bad descriptor and a bad format, the decoding error is the one reported, so
    // describe fetches and decodes before it checks --output.
    fails({"adapter", "describe", "bad", "-o", "bogus"}, "decode adapter descriptor: kind must be text, not a number");
}

TEST_F(Adapter, IDsAndArguments) {
    // The slash and the space must be escaped for the id to stay a single path segment. Left as it
    // is, "a/b c" would address a different path below /api/adapters.
    server.on("GET", "/api/adapters/a%2Fb%20c", FakeResponse::jsonValue(200, {{"id", "a/b c"}}));
    EXPECT_EQ(okJSON({"adapter", "describe", "a/b c"}), json({{"id", "a/b c"}}));
    EXPECT_EQ(server.lastRequest().path, "/api/adapters/a%2Fb%20c");
    // The successful call above has already been counted, so the final check compares against this
    // snapshot to show that none of the bad arguments caused a request.
    const size_t before = server.requestCount();
    for (const std::string command : {"describe", "explain", "actions", "policy-runtime"}) {
        fails({"adapter", command, "a", "b"}, "accepts 1 arg(s), received 2");
        fails({"adapter", command}, "accepts 1 arg(s), received 0");
        fails({"adapter", command, ""}, "adapter id is required");
        // As URL path segments "." and ".." mean the current and the parent level, so they would
        // point away from an adapter, and escaping does not help because dots are ordinary
        // characters.
        fails({"adapter", command, "."}, "adapter id is invalid: \".\" is not an id");
        fails({"adapter", command, ".."}, "adapter id is invalid: \"..\" is not an id");
    }
    fails({"adapter", "list", "x"}, "unknown command \"x\" for \"zelk adapter list\"");
    EXPECT_EQ(server.requestCount(), before);
}

// Only four members become columns, and the extra one is ignored. The headings line up with the
// longest value in a column, as General HTTP sets the width of DISPLAY_NAME.
TEST_F(Adapter, ListPrintsTheColumns) {
    server.on("GET", "/api/adapters",
              FakeResponse::jsonValue(200, {{"items",
                                             {{{"id", "general"},
                                               {"display_name", "General HTTP"},
                                               {"kind", "http"},
                                               {"version", "1"},
                                               {"extra", true}}}}}));
    EXPECT_EQ(ok({"adapter", "ls"}).out,
              " ID       DISPLAY_NAME  KIND  VERSION\n"
              " general  General HTTP  http  1\n");
    // This error body has a code but no message, so the text ends at the code. The service error
    // test below covers the form with both, joined by a colon.
    server.on("GET", "/api/adapters", FakeResponse::jsonValue(500, {{"error", {{"code", "boom"}}}}));
    fails({"adapter", "list"}, "control plane returned 500 Internal Server Error: boom");
}

TEST_F(Adapter, ServiceErrorsPrintNothing) {
    server.on("GET", "/api/adapters/missing",
              FakeResponse::jsonValue(404, {{"error", {{"code", "not_found"}, {"message", "no adapter"}}}}));
    // All four commands fetch the descriptor first, so a 404 must give the same message from each,
    // whatever layout would have followed.
    for (const std::string command : {"describe", "explain", "actions", "policy-runtime"}) {
        fails({"adapter", command, "missing"}, "control plane returned 404 Not Found: not_found: no adapter");
    }
}
