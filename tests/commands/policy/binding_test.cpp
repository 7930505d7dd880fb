/*
 * Checks the commands that bind Policies to a Client Binding or to an API Instance, run in process
 * through the real root command against a fake server. Each test registers the responses it needs,
 * passes a command line to run(), and compares the status, the two output streams and the last
 * request body. The two groups are expected to behave alike, so a case is often checked through
 * just one of them. Bad arguments must be refused before anything is sent.
 */
#include <gtest/gtest.h>

#include "app/root.h"
#include "app/run.h"
#include "cli/command.h"
#include "commands/policy/families.h"
#include "support/command_test.h"
#include "support/fake_context.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// Each kind of id has its own prefix, which lets a test pass a well-formed id of the wrong kind.
constexpr const char* kPolicyID = "pol_0123456789abcdef";
constexpr const char* kBindingID = "bind_0123456789abcdef";
constexpr const char* kInstanceID = "api_0123456789abcdef";
constexpr const char* kPolicyBindingID = "pbind_0123456789abcdef";

// Runs lines against the real root with both Policy binding groups mounted where the client and
// API Instance groups carry them: `zelk client binding policy` and `zelk api policy`.
struct PolicyBinding : CommandTest {
    // Builds a new context and command tree for every call, so flags parsed in one run cannot leak
    // into the next. The output is copied out as strings before the context goes away.
    RunResult run(std::vector<std::string> args) {
        FakeContext f;
        f.env = runner.env;
        Context& ctx = f.ctx;
        ctx.workingDir = runner.dir();
        auto root = app::newRootCommand(ctx);
        cli::Command* client = root->findChild("client");
        cli::Command* binding = client->findChild("binding");
        // The group is added only when the root does not carry it yet, so a second "binding" or
        // "policy" is not mounted beside an existing one. add() gives back the mounted command,
        // whose address is used from here on.
        if (binding == nullptr) binding = &client->add(cli::newGroup("binding", "Manage Client Bindings"));
        if (binding->findChild("policy") == nullptr) binding->add(commands::newClientBindingPolicyCommand());
        cli::Command* api = root->findChild("api");
        if (api->findChild("policy") == nullptr) api->add(commands::newAPIInstancePolicyCommand());
        RunResult r;
        // The command has to finish before the streams are read below. exitStatus gets the context
        // as well, and its call comes first so that whatever it prints is captured too.
        r.exitCode = app::exitStatus(ctx, cli::execute(*root, ctx, args));
        r.out = f.out.str();
        r.err = f.err.str();
        return r;
    }
};

TEST_F(PolicyBinding, BothInstancesListTheSameColumns) {
    const json items = {{"items",
                         {{{"id", kPolicyBindingID},
                           {"policy_id", kPolicyID},
                           {"layer", "client_binding"},
                           {"execution_order", 100},
                           {"mandatory", true},
                           {"status", "active"},
                           {"extra", "x"}}}}};
    // The "extra" member of the item has no column. The header is compared with its exact spacing,
    // so a changed column width or order fails here.
    const std::string header =
        " ID                      POLICY_ID             LAYER           EXECUTION_ORDER  "
        "MANDATORY  STATUS\n";
    server.on("GET", std::string("/api/client-bindings/") + kBindingID + "/policy-bindings",
              FakeResponse::jsonValue(200, items));
    server.on("GET", std::string("/api/api-instances/") + kInstanceID + "/policy-bindings",
              FakeResponse::jsonValue(200, items));
    auto a = run({"client", "binding", "policy", "ls", kBindingID});
    auto b = run({"api", "policy", "list", "--api-instance", kInstanceID});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out.substr(0, header.size()), header);
    // Equal output for the same items covers both groups, and also the "ls" alias against "list"
    // and a positional id against the flag.
    EXPECT_EQ(a.out, b.out);
}

TEST_F(PolicyBinding, AddAndUpdateAlwaysSendAllFourKeys) {
    const std::string base = std::string("/api/api-instances/") + kInstanceID + "/policy-bindings";
    server.on("POST", base, FakeResponse::jsonValue(201, {{"id", kPolicyBindingID}}));
    auto r = run({"api", "policy", "add", kInstanceID, "--policy", kPolicyID, "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The server sent only "id"; the command adds "policy_binding_id" with the same value and
    // keeps the original member.
    EXPECT_EQ(json::parse(r.out), json({{"id", kPolicyBindingID}, {"policy_binding_id", kPolicyBindingID}}));
    // Only the Policy was given on the line. Order 100, mandatory true and status "active" are the
    // defaults, and they are sent explicitly.
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"policy_id", kPolicyID}, {"execution_order", 100}, {"mandatory", true}, {"status", "active"}}));

    server.on("PATCH", base + "/" + kPolicyBindingID, FakeResponse::jsonValue(200, {{"ok", true}}));
    r = run({"api", "policy", "edit", kInstanceID, kPolicyBindingID, "--policy", kPolicyID, "--order", "5",
             "--optional", "--status", "Paused", "--readiness-override", "--readiness-override-reason", "x", "-o",
             "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "Flag --readiness-override has been deprecated, tests are optional; this flag has no effect\n"
              "Flag --readiness-override-reason has been deprecated, tests are optional; this flag has no effect\n");
    // All four keys go out on an update as well. "--optional" becomes mandatory false, the order
    // is sent as a number, and "Paused" keeps its capital letter. The two deprecated flags add
    // nothing to the body.
    EXPECT_EQ(server.lastRequest().bodyJSON(),
              json({{"policy_id", kPolicyID}, {"execution_order", 5}, {"mandatory", false}, {"status", "Paused"}}));

    // The deprecated flags are still accepted on the line but are left out of the help.
    auto help = run({"api", "policy", "add", "--help"});
    EXPECT_EQ(help.out.find("readiness"), std::string::npos);
}

TEST_F(PolicyBinding, IdsAreReadInOrderBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first two cases fail on the number of arguments, the others on the first id that is
    // absent. With neither id given, "add" complains about the binding and not the Policy.
    const std::vector<Case> cases = {
        {{"add", kBindingID, kPolicyID}, "accepts at most 1 arg(s), received 2"},
        {{"update", kBindingID, kPolicyBindingID, kPolicyID}, "accepts at most 2 arg(s), received 3"},
        {{"add", "--policy", kPolicyID}, "binding id is required"},
        {{"add", kBindingID}, "policy id is required"},
        {{"update", kBindingID, "--policy", kPolicyID}, "policy-binding id is required"},
        {{"delete", kBindingID}, "policy-binding id is required"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"client", "binding", "policy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        // The whole of standard error is compared, so usage text printed after the message would
        // fail the test.
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    // An API Instance id is well formed but of the wrong kind. Only the start of the message is
    // fixed here; rfind with position 0 tests for a prefix.
    auto r = run({"client", "binding", "policy", "list", kInstanceID});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("binding id is invalid", 0), 0u) << r.err;
    // Counted after all the runs, so it covers every refusal above.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PolicyBinding, ReadinessNoteOnlyInHumanOutput) {
    const std::string path = std::string("/api/client-bindings/") + kBindingID + "/policy-bindings/" + kPolicyBindingID;
    server.on("PATCH", path, FakeResponse::jsonValue(200, {{"policy_binding_id", "pb"}, {"test_readiness", "stale"}}));
    const std::vector<std::string> line = {"client",   "binding",        "policy",   "update",
                                           kBindingID, kPolicyBindingID, "--policy", kPolicyID};
    auto r = run(line);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Note: Test results apply to an older revision. The binding was saved. Testing is optional.\n");
    EXPECT_NE(r.out, "");
    // Two ways to ask for output meant for scripts; the note must disappear in both while the
    // update still succeeds.
    for (const auto& extra : std::vector<std::string>{"-o", "--quiet"}) {
        auto args = line;
        args.push_back(extra);
        // "-o" needs a value as the next word, while "--quiet" stands alone.
        if (extra == "-o") args.push_back("json");
        auto quiet = run(args);
        EXPECT_EQ(quiet.exitCode, 0);
        EXPECT_EQ(quiet.err, "");
    }
    // The note depends on the value and not just on the member being there: "stale" prints it,
    // "passed" does not.
    server.on("PATCH", path, FakeResponse::jsonValue(200, {{"test_readiness", "passed"}}));
    EXPECT_EQ(run(line).err, "");

    server.on("DELETE", path, FakeResponse::empty(204));
    r = run({"client", "binding", "policy", "rm", "--binding", kBindingID, "--policy-binding", kPolicyBindingID, "-o",
             "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A 204 has no body, yet JSON output must still be a document, so an empty object is printed.
    EXPECT_EQ(json::parse(r.out), json::object());
}

}  // namespace
