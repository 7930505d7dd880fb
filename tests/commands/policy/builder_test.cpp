// The real Policy builder (sdk/policy) run by the real zelk binary with Node.js.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

// The builder is taken from the source tree, whose path is set when the tests are compiled, so
// these tests need that tree at run time.
const std::string kBuilder = std::string(ZELK_SOURCE_DIR) + "/sdk/policy/bin/zelk-policy.mjs";

// Runs the zelk binary as a separate process, with files and output under the runner's directory.
// The members are public so that expectRefusals can call build() from outside the class.
struct PolicyBuilder : CommandTest {
    // The complete environment given to the child. PATH must lead to Node.js, and TMPDIR points
    // into the runner's directory, so temporary build directories appear where a test can look for
    // them.
    std::map<std::string, std::string> env() {
        return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", runner.dir().string()},
                {"ZELK_HOME", runner.home().string()},    {"ZELK_API_BASE", server.url()},
                {"ZELK_SESSION_TOKEN", kOperatorSession}, {"TMPDIR", runner.dir().string()}};
    }
    std::string path(const std::string& name) { return (runner.dir() / name).string(); }
    // Writes the source to a file named after the output directory and builds it. A test that
    // builds more than once needs a new name each time, because a directory with content is
    // refused.
    RunResult build(const std::string& source, const std::string& outdir, const std::string& output = "json") {
        const auto entry = writeFile("src/" + outdir + ".ts", source);
        return runBinary({"policy", "build", entry, "--outdir", path(outdir), "--builder", kBuilder, "-o", output},
                         env());
    }
};

TEST_F(PolicyBuilder, BuildsACheckedClassicScript) {
    // Uses definePolicy and deny without importing them, so the builder has to supply both names.
    auto r = build("export default definePolicy({ decide: () => deny('default_deny') });\n", "plain");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto doc = json::parse(r.out);  // exactly one JSON document
    EXPECT_EQ(doc["artifact"], path("plain") + "/policy.js");
    EXPECT_EQ(doc["checked"], true);
    const std::string artifact = readFile(path("plain") + "/policy.js");
    // The line breaks around the text pin the function to the start of a line. The next two checks
    // use the same anchor, because a classic script may have neither export nor import statements.
    EXPECT_NE(artifact.find("\nfunction decide(ctx, api, request) {\n"), std::string::npos);
    EXPECT_EQ(artifact.find("\nexport "), std::string::npos);
    EXPECT_EQ(artifact.find("\nimport "), std::string::npos);
    // The artifact must also pass the separate check command, not just the check reported by the
    // build.
    EXPECT_EQ(runBinary({"policy", "check", path("plain") + "/policy.js"}, env()).exitCode, 0);

    // The same names with an explicit import from the SDK, and decide written as a method, must
    // build as well.
    r = build(
        "import { definePolicy, allow } from \"@zelk/policy-sdk\";\n"
        "export default definePolicy({\n"
        "  decide(ctx, _api, request) {\n"
        "    return ctx.method === \"GET\" && request.path !== \"/admin\" ? allow(\"read\") : deny(\"write_denied\");\n"
        "  },\n"
        "});\n",
        "imports", "human");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Human output is compared only at its start, so further lines may follow.
    EXPECT_EQ(r.out.rfind("Built " + path("imports") + "/policy.js", 0), 0u) << r.out;
}

struct Refusal {
    std::string source;
    std::string diagnostic;
};

// Each refusal is a whole builder run with Node.js, so the cases are spread over a few tests.
void expectRefusals(PolicyBuilder& t, const std::string& prefix, const std::vector<Refusal>& cases) {
    // The counter gives every case its own output directory, such as "types0" and "types1".
    int n = 0;
    for (const auto& c : cases) {
        auto r = t.build(c.source, prefix + std::to_string(n++));
        EXPECT_EQ(r.exitCode, 1) << c.source;
        EXPECT_EQ(r.out, "");
        // Both the builder's own diagnostic and the closing line about its exit status must reach
        // standard error.
        EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("build Policy artifact: exit status 1\n"), std::string::npos) << r.err;
    }
}

TEST_F(PolicyBuilder, RefusesImportsFromOutsideTheSDK) {
    expectRefusals(
        *this, "imports",
        {{"import helper from \"./helper\";\nexport default definePolicy({ decide: () => deny(helper) });\n",
          "import of \"./helper\" is not allowed; a Policy entry may import only from \"@zelk/policy-sdk\""},
         {"export default definePolicy({ decide: async () => { await import(\"fs\"); return deny(\"x\"); } });\n",
          "dynamic import() is not allowed"}});
}

TEST_F(PolicyBuilder, RefusesTypeAndSyntaxErrors) {
    // The first source parses but passes a number where text is expected; the second lacks a
    // closing brace. Only the first pins an exact error code.
    expectRefusals(*this, "types",
                   {{"export default definePolicy({ decide: () => deny(42) });\n", "error TS2345"},
                    {"export default definePolicy({ decide: () => deny('x') );\n", "error TS"}});
}

TEST_F(PolicyBuilder, RefusesEntriesWithoutAPolicyAndUsedOutputDirectories) {
    expectRefusals(*this, "shape", {{"const x = 1;\n", "a Policy entry must export default definePolicy({ decide })"}});
    // An output directory in use is never overwritten.
    writeFile("used/keep.txt", "x");
    // The source is valid, so the file already in the directory is the only reason for the
    // failure.
    auto r = build("export default definePolicy({ decide: () => deny('x') });\n", "used");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is not empty"), std::string::npos) << r.err;
}

TEST_F(PolicyBuilder, ProjectTestSendsTheBuiltArtifact) {
    // The paths inside the project file are relative to the project directory, here "guard".
    writeFile("guard/zelk-policy.json", json({{"api_version", "zelk.dev/v1"},
                                              {"kind", "PolicyProject"},
                                              {"metadata", {{"name", "Guard"}}},
                                              {"config", {{"type", "scripted"}, {"adapter_scope", "general"}}},
                                              {"code", {{"language", "typescript"}, {"entry", "src/policy.ts"}}},
                                              {"fixtures", {{{"file", "fixtures/read.yaml"}}}}})
                                            .dump());
    writeFile("guard/src/policy.ts", "export default definePolicy({ decide: () => deny('default_deny') });\n");
    writeFile("guard/fixtures/read.yaml",
              "metadata:\n  key: read\n  name: Read\n  enabled: true\nrequest:\n  method: GET\n  path: /items\n"
              "expectation:\n  decision: deny\n");
    // The fake server's "deny" matches the decision the fixture expects, which is what makes
    // "passed" true below.
    server.on("POST", "/api/policies/test", FakeResponse::jsonValue(200, {{"decision", "deny"}}));
    auto r = runBinary({"policy", "test", "--project", path("guard"), "--builder", kBuilder, "-o", "json"}, env());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["passed"], true);
    const auto body = server.lastRequest().bodyJSON();
    // The request must carry the built script and not the TypeScript source, which has no such
    // function line.
    EXPECT_NE(body["source_js"].get<std::string>().find("function decide(ctx, api, request)"), std::string::npos);
    // The build directory is gone.
    for (const auto& entry : std::filesystem::directory_iterator(runner.dir())) {
        // rfind with position 0 gives npos unless the name starts with this text. Looking in the
        // runner's directory is enough because TMPDIR points there.
        EXPECT_EQ(entry.path().filename().string().rfind("zelk-policy-test-", 0), std::string::npos);
    }
}

}  // namespace
