/*
 * Runs the client and client binding commands against the fixture's fake server and checks three
 * results: the request that was sent, the output, and the "Next:" hints on stderr. Tests register
 * a response first, run the command, then read the last request, so each request check has to
 * follow its own command directly. Clients and bindings have separate base paths, and the shared
 * constants tie the ids on the command line to the paths the server answers.
 */
#include <gtest/gtest.h>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kClient = "cli_0123456789abcdef";
// A second valid client id, used where two candidates compete and the test must tell which one was
// taken.
constexpr const char* kOther = "cli_fedcba9876543210";
constexpr const char* kAPI = "api_0123456789abcdef";
constexpr const char* kBinding = "bind_0123456789abcdef";
// The same id as kAPI with a space on each side, to show that binding trims it.
constexpr const char* kPaddedAPI = " api_0123456789abcdef ";
constexpr const char* kTeam = "team_0123456789abcdef";

const std::string kClientPath = std::string("/api/client-instances/") + kClient;
// Existing bindings are changed through this path, while creating and listing them goes through
// the client's own path.
const std::string kBindingPath = std::string("/api/client-bindings/") + kBinding;

using ClientCommands = CommandTest;

}  // namespace

// The service's answer has only an id here; the command copies it into client_id and builds the
// bind hint from it.
TEST_F(ClientCommands, CreateAddsTheClientIDAndSuggestsTheNextSteps) {
    server.on("POST", "/api/client-instances", FakeResponse::jsonValue(201, {{"id", kClient}, {"name", "agent"}}));
    auto r =
        runner.run({"client", "create", "--name", " agent ", "--metadata-json", R"({"owner":"ops"})", "-T", kTeam});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The hints go to stderr, which keeps them out of the result on stdout.
    EXPECT_EQ(r.err, std::string("Next:\n  zelk client bind ") + kClient +
                         " --api-instance <api-id> --alias <route-alias>\n  zelk api list\n");
    auto request = server.lastRequest();
    // The name keeps its surrounding spaces, and the metadata text is sent as a nested object, not
    // as a string.
    EXPECT_EQ(request.bodyJSON(), json({{"name", " agent "}, {"metadata", {{"owner", "ops"}}}}));
    EXPECT_EQ(request.header("X-ZELK-Team-ID"), kTeam);

    EXPECT_EQ(okJSON({"client", "new"}), json({{"id", kClient}, {"client_id", kClient}, {"name", "agent"}}));
    // Omitted flags are still sent, as an empty name and an empty object.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"name", ""}, {"metadata", json::object()}}));
}

// The two ids differ on purpose: "x" in id and kOther in client_id. The hint must use client_id,
// so id is only a fallback.
TEST_F(ClientCommands, CreateKeepsAClientIDTheServiceSent) {
    server.on("POST", "/api/client-instances", FakeResponse::jsonValue(201, {{"id", "x"}, {"client_id", kOther}}));
    auto r = runner.run({"client", "create"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("zelk client bind ") + kOther), std::string::npos) << r.err;
}

TEST_F(ClientCommands, LocalChecksFailBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        // Empty means the row checks the failure but does not pin its text.
        std::string message;
    };
    // Bind accepts the client as its one positional argument and the API only through
    // --api-instance, so a second positional id fails on the argument count. An alias of three
    // spaces counts as missing. Unbind expects a binding id, so a client id is refused even though
    // it is valid elsewhere.
    const std::vector<Case> cases = {
        {{"client", "create", "--metadata-json", "[1]"},
         "metadata-json must be a valid JSON object: cannot decode array into a JSON object"},
        {{"client", "show"}, "client id is required"},
        {{"client", "show", "api_0123456789abcdef"},
         "client id is invalid: zelk_invalid_request: Invalid ZELK id prefix. "
         "(invalid_id_prefix)"},
        {{"client", "update", kClient, "--metadata-json", "x"}, ""},
        {{"client", "bind", kClient, "--alias", "demo"}, "api-instance id is required"},
        {{"client", "bind", kClient, kAPI, "--alias", "demo"}, "accepts at most 1 arg(s), received 2"},
        {{"client", "bind", kClient, "--api-instance", kAPI, "--alias", "   "}, "--alias is required"},
        {{"client", "bind", "--api-instance", kAPI, "--alias", "demo"}, "client id is required"},
        {{"client", "binding", "update", kBinding, "--api-instance", kAPI}, "--alias is required"},
        {{"client", "binding", "update", "--api-instance", kAPI, "--alias", "a"}, "binding id is required"},
        {{"client", "unbind", kClient}, ""},
        {{"client", "list", "extra"}, "unknown command \"extra\" for \"zelk client list\""},
    };
    for (const auto& c : cases) {
        auto r = runner.run(c.args);
        // Every row has at least two arguments, which makes index 1 valid here.
        EXPECT_EQ(r.exitCode, 1) << c.args[1];
        if (!c.message.empty()) {
            // An exact match, so a failed command may not print hints after its error.
            EXPECT_EQ(r.err, c.message + "\n");
        }
        EXPECT_EQ(r.out, "");
    }
    // Checked once after the loop, so it covers all rows together.
    EXPECT_EQ(server.requestCount(), 0u);
}

// Show sends two GET requests and joins the answers under the keys client and bindings.
TEST_F(ClientCommands, ShowCombinesTheClientAndItsBindings) {
    server.on("GET", kClientPath, FakeResponse::jsonValue(200, {{"id", kClient}, {"name", "agent"}}));
    server.on("GET", kClientPath + "/bindings",
              FakeResponse::jsonValue(200, {{"items", {{{"id", kBinding}, {"binding_alias", "demo"}}}}}));
    EXPECT_EQ(okJSON({"client", "show", kClient}),
              json({{"client", {{"id", kClient}, {"name", "agent"}}},
                    {"bindings", {{{"id", kBinding}, {"binding_alias", "demo"}}}}}));

    // A bare list is the bindings; an object without items has none.
    server.on("GET", kClientPath + "/bindings", FakeResponse::json(200, R"([{"id":"b"}])"));
    // The --client flag can replace the positional id, and "get" acts as "show".
    EXPECT_EQ(okJSON({"client", "get", "--client", kClient})["bindings"], json::parse(R"([{"id":"b"}])"));
    server.on("GET", kClientPath + "/bindings", FakeResponse::json(200, R"({"other":1})"));
    // The result is null, not an empty list, so readers of the JSON output must accept both.
    EXPECT_EQ(okJSON({"client", "show", kClient})["bindings"], json(nullptr));

    // The bindings response without items is still registered, so the readable view has to cope
    // with null bindings as well.
    auto human = ok({"client", "show", kClient});
    EXPECT_NE(human.out.find("agent (cli_0123456789abcdef)"), std::string::npos) << human.out;
}

// Pins the order of the two requests: the client is fetched first, and its failure ends the
// command.
TEST_F(ClientCommands, ShowStopsAtTheFirstFailure) {
    server.on("GET", kClientPath,
              FakeResponse::jsonValue(404, {{"error", {{"code", "not_found"}, {"message", "no such client"}}}}));
    // With a structured error body, the message is built from the code and message fields after
    // the HTTP status.
    fails({"client", "show", kClient}, "control plane returned 404 Not Found: not_found: no such client");
    EXPECT_EQ(server.requests("GET", kClientPath + "/bindings").size(), 0u);
}

// An update that leaves out --name sends an empty name, and one that leaves out --status sends an
// empty status. Metadata differs: its key is absent unless the flag is given, unlike in create,
// which sends an empty object.
TEST_F(ClientCommands, UpdateSendsNameAndStatusAlwaysAndMetadataOnlyWhenGiven) {
    server.on("PATCH", kClientPath, FakeResponse::jsonValue(200, {{"id", kClient}}));
    okJSON({"client", "update", kClient, "--status", "disabled"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"name", ""}, {"status", "disabled"}}));
    okJSON({"client", "edit", "--client", kClient, "--name", "n", "--metadata-json", R"({"a":1})"});
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"name", "n"}, {"status", ""}, {"metadata", {{"a", 1}}}}));
}

TEST_F(ClientCommands, EnableDisableAndDeleteUseTheirPaths) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;
    };
    // In the disable row the flag holds kClient and the positional argument kOther; the expected
    // path shows that the flag wins. Both "delete" and "rm" lead to the same DELETE, and unbind
    // deletes the binding, not the client.
    const std::vector<Case> cases = {
        {{"client", "enable", kClient}, "POST", kClientPath + "/enable"},
        {{"client", "disable", "--client", kClient, kOther}, "POST", kClientPath + "/disable"},
        {{"client", "delete", kClient}, "DELETE", kClientPath},
        {{"client", "rm", kClient}, "DELETE", kClientPath},
        {{"client", "unbind", kBinding}, "DELETE", kBindingPath},
        {{"client", "binding", "enable", kBinding}, "POST", kBindingPath + "/enable"},
        {{"client", "binding", "disable", "--binding", kBinding}, "POST", kBindingPath + "/disable"},
    };
    for (const auto& c : cases) {
        server.on(c.method, c.path, FakeResponse::jsonValue(200, {{"status", "ok"}}));
        EXPECT_EQ(okJSON(c.args), json({{"status", "ok"}}));
        auto request = server.lastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        // The POST commands have nothing to say but still send an empty JSON object; for DELETE
        // the body is left unchecked.
        if (c.method == "POST") {
            EXPECT_EQ(request.bodyJSON(), json::object());
        }
    }
}

TEST_F(ClientCommands, BindSendsTheAliasAsGivenAndAlwaysSuggestsTheNextSteps) {
    // This answer has no id, so the hints below can only take the client id from the command line.
    server.on("POST", kClientPath + "/bindings", FakeResponse::jsonValue(201, {{"status", "active"}}));
    auto r = runner.run({"client", "bind", kClient, "--api-instance", kPaddedAPI, "--alias", " demo "});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The two values are treated differently: the API id is trimmed to kAPI, while the alias keeps
    // its spaces.
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"api_instance_id", kAPI}, {"binding_alias", " demo "}, {"allow_unauthenticated", false}}));
    EXPECT_EQ(r.err, std::string("Next:\n  zelk client credentials create ") + kClient + "\n  zelk client show " +
                         kClient + "\n");

    server.on("POST", kClientPath + "/bindings", FakeResponse::jsonValue(201, {{"id", kBinding}}));
    // When the answer does have an id, it is repeated as client_binding_id in the output.
    EXPECT_EQ(okJSON({"client", "bind", kClient, "--api-instance", kAPI, "--alias", "a", "--allow-unauthenticated"}),
              json({{"id", kBinding}, {"client_binding_id", kBinding}}));
    EXPECT_EQ(server.lastRequest().bodyJSON()["allow_unauthenticated"], true);
}

// Although the method is PATCH, all four fields are sent each time, with defaults filling in for
// flags left out.
TEST_F(ClientCommands, BindingUpdateRestatesTheWholeBinding) {
    server.on("PATCH", kBindingPath, FakeResponse::jsonValue(200, {{"id", kBinding}}));
    EXPECT_EQ(okJSON({"client", "binding", "edit", kBinding, "--api-instance", kAPI, "--alias", "demo"}),
              json({{"id", kBinding}, {"client_binding_id", kBinding}}));
    // Leaving out --status sends "active" and leaving out --allow-unauthenticated sends false. A
    // caller who only wants a new alias for a disabled binding must therefore repeat --status
    // disabled.
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"api_instance_id", kAPI},
                                                     {"binding_alias", "demo"},
                                                     {"allow_unauthenticated", false},
                                                     {"status", "active"}}));
    okJSON({"client", "binding", "update", kBinding, "--api-instance", kAPI, "--alias", "demo", "--status", "disabled",
            "--allow-unauthenticated"});
    EXPECT_EQ(server.lastRequest().bodyJSON()["status"], "disabled");
    EXPECT_EQ(server.lastRequest().bodyJSON()["allow_unauthenticated"], true);
}

TEST_F(ClientCommands, ListUsesTheClientColumns) {
    server.on("GET", "/api/client-instances",
              FakeResponse::jsonValue(200, {{"items",
                                             {{{"id", kClient},
                                               {"name", "agent"},
                                               {"status", "active"},
                                               {"active_binding_count", 2},
                                               {"extra", "x"}}}}}));
    auto r = ok({"client", "ls"});
    // Looks at the header line only: "ID" starts at index 1, after one leading space.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')).find("ID"), 1u);
    EXPECT_NE(r.out.find("ACTIVE_BINDING_COUNT"), std::string::npos);
    // The response lacks this field, so the column comes from a fixed list; for the same reason
    // the unlisted "extra" field below gets no column.
    EXPECT_NE(r.out.find("LAST_CREDENTIAL_USED_AT"), std::string::npos);
    EXPECT_EQ(r.out.find("EXTRA"), std::string::npos);
}

// Keeps "rm" tied to deleting a client, so that unbind does not advertise it for removing a
// binding.
TEST_F(ClientCommands, RmMeansDeleteAndUnbindDoesNotOfferIt) {
    auto r = ok({"client", "unbind", "--help"});
    // The whole section must be missing, so giving unbind any listed alias would fail here.
    EXPECT_EQ(r.out.find("Aliases:"), std::string::npos) << r.out;
    auto d = ok({"client", "delete", "--help"});
    EXPECT_NE(d.out.find("Aliases:\n  delete, rm\n"), std::string::npos) << d.out;
}
