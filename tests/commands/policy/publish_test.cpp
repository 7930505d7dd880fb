/*
 * Runs the policy build, publish and project test commands against a fake server, with small shell
 * scripts in place of the real builder. A test writes a project into the runner's directory,
 * registers replies, runs a command, and then checks its output, the request bodies or the
 * argument file the fake builder left. Request lists grow over a test and each fake build
 * overwrites the argument file, so a check has to follow the run it is about. Publishing is
 * covered as two steps: a prepare run that saves and compiles a draft, and a confirm run that
 * publishes the reviewed revisions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/policy/families.h"
#include "support/command_test.h"

using namespace zelk;
using namespace zelk::testing;
using nlohmann::json;

namespace {

constexpr const char* kID = "pol_0123456789abcdef";
// Route prefix of this one Policy; the draft, compile, publish and attachments routes are made by
// appending to it.
const std::string kPolicy = std::string("/api/policies/") + kID;

// Records its arguments and working directory in the directory it runs in, writes policy.js into
// --outdir and prints one line on standard output.
constexpr const char* kFakeBuilder = R"(#!/bin/sh
printf '%s\n' "$@" > builder-args.txt
pwd > builder-cwd.txt
out=""; prev=""
for a in "$@"; do if [ "$prev" = "--outdir" ]; then out="$a"; fi; prev="$a"; done
mkdir -p "$out" && printf 'function decide() { return null; }\n' > "$out/policy.js"
echo '{"artifact":"policy.js"}'
)";

// The status 3 reappears in the expected message "build Policy artifact: exit status 3", so the
// two have to change together.
constexpr const char* kFailingBuilder = "#!/bin/sh\necho 'builder diagnostics' >&2\nexit 3\n";

// Returns the JSON text of one fixture. It leaves out metadata.adapter_id on purpose of the checks
// below: the project test expects the command to add it, with the value "general" that the
// manifest has as adapter_scope.
std::string fixture(const std::string& key, bool enabled) {
    return json({{"metadata", {{"key", key}, {"name", "Case " + key}, {"enabled", enabled}}},
                 {"request", {{"method", "GET"}, {"path", "/items"}}},
                 {"expectation", {{"decision", "deny"}}}})
        .dump();
}

// Adds project and builder files to the command fixture. Everything is written below runner.dir(),
// which is also the directory the fake builder reports as its own, so relative paths on the
// command line resolve there.
struct PolicyProject : CommandTest {
    std::string executable(const std::string& name, const std::string& content) {
        // The mode is set after the file exists, since the builder lookup refuses a file that
        // cannot be executed. The returned path can be given directly to --builder.
        auto path = writeFile(name, content);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A Scripted project in <dir> with fixtures a (enabled), b (disabled) and c (enabled).
    std::string project(const std::string& dir, const std::string& extraConfig = "",
                        const std::string& type = "scripted") {
        // Name, description, type and adapter scope come back in the body that creates the Policy,
        // so the publish test repeats these values.
        json manifest = {
            {"api_version", "zelk.dev/v1"},
            {"kind", "PolicyProject"},
            {"metadata", {{"name", "Guard"}, {"description", "Guards writes"}}},
            {"config", {{"type", type}, {"adapter_scope", "general"}}},
            {"fixtures",
             {{{"file", "fixtures/a.json"}}, {{"file", "fixtures/b.json"}}, {{"file", "fixtures/c.json"}}}}};
        // The two project types differ in where the logic lives: a scripted one names a source
        // entry, a structured one carries its rules inside the manifest. Build and local test
        // accept only the first, and the structured form exists here to be refused.
        if (type == "scripted") {
            manifest["code"] = {{"language", "typescript"}, {"entry", "src/policy.ts"}};
        } else {
            manifest["config"]["definition"] = {{"when", {{"actions", {"http:get"}}}},
                                                {"then", {{"decision", "allow"}}},
                                                {"otherwise", {{"decision", "deny"}}}};
        }
        // The extra text must be the JSON value of rate_limit_profiles alone, such as
        // {"burst":{"limit":5}}. When it is empty the key is left out altogether, and text that
        // does not parse throws and ends the test.
        if (!extraConfig.empty()) manifest["config"]["rate_limit_profiles"] = json::parse(extraConfig);
        writeFile(dir + "/zelk-policy.json", manifest.dump());
        writeFile(dir + "/src/policy.ts", "export default definePolicy({ decide: () => deny(\"default_deny\") });\n");
        writeFile(dir + "/fixtures/a.json", fixture("a", true));
        // With b disabled, a project test sends two requests for three files, while publishing
        // still saves all three.
        writeFile(dir + "/fixtures/b.json", fixture("b", false));
        writeFile(dir + "/fixtures/c.json", fixture("c", true));
        // The result is the full path although commands are given the short name, which lets a
        // test check that the command resolved the project directory itself.
        return (runner.dir() / dir).string();
    }
    // Reads back the arguments of the latest fake build, one per line. Call it right after the run
    // of interest, because the next build overwrites the file.
    std::vector<std::string> builderArgs() {
        std::vector<std::string> lines;
        EXPECT_TRUE(std::filesystem::exists(runner.dir() / "builder-args.txt"));
        std::string all = readFile(runner.dir() / "builder-args.txt");
        size_t start = 0;
        // Each pass takes the text up to the next newline and continues one past it. For
        // "build\nsrc/x.ts\n" the newlines are at 5 and 14, giving "build" from 0 and "src/x.ts"
        // from 6. Text after the last newline would be dropped, but the script ends every argument
        // with one.
        for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(all.substr(start, nl - start));
        }
        lines.resize(8);
        return lines;
    }
};

TEST_F(PolicyProject, BuildPassesTheExactArgumentsAndTheBuilderOutput) {
    const auto builder = executable("fake-builder", kFakeBuilder);
    auto r = ok({"policy", "build", "src/x.ts", "--builder", builder});
    // The builder's standard output reaches the caller unchanged, with nothing added around it.
    EXPECT_EQ(r.out, "{\"artifact\":\"policy.js\"}\n");
    auto args = builderArgs();
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (std::vector<std::string>{"build", "src/x.ts", "--outdir", "dist-policy", "--zelk"}));
    // The value after --zelk depends on where the program under test is installed, so only its
    // form is checked.
    EXPECT_TRUE(std::filesystem::path(args[5]).is_absolute());
    EXPECT_EQ(args[6], "--format");
    EXPECT_EQ(args[7], "human");
    // canonical resolves symbolic links in the temporary directory's path, so that both sides name
    // the same directory; the newline comes from pwd.
    EXPECT_EQ(readFile(runner.dir() / "builder-cwd.txt"), std::filesystem::canonical(runner.dir()).string() + "\n");

    // A relative builder path is taken from the working directory; JSON output asks for JSON.
    r = runner.run({"policy", "build", "--source", "x.ts", "--builder", "./fake-builder", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(builderArgs()[7], "json");

    // With --project, the entry from the manifest and the default dist directory are both joined
    // to the project root instead of the working directory.
    const auto root = project("guard");
    ok({"policy", "build", "--project", "guard", "--builder", builder});
    args = builderArgs();
    EXPECT_EQ(args[1], root + "/src/policy.ts");
    EXPECT_EQ(args[3], root + "/dist");
    ok({"policy", "build", "--project", "guard", "--builder", builder, "--outdir", "out"});
    // An --outdir given by the caller is passed on as typed and is not moved under the project.
    EXPECT_EQ(builderArgs()[3], "out");
}

TEST_F(PolicyProject, BuildFailures) {
    project("guard");
    project("rules", "", "structured");
    // The node script is in place, yet the cases naming a builder that does not exist still expect
    // the lookup error: an explicit --builder has no fallback.
    writeFile("sdk/policy/scripts/cli.mjs", "console.log('never');\n");
    runner.env["PATH"] = "/usr/bin:/bin";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A bare name such as custom is looked up on PATH and reports that, while a name with a slash
    // is tried as a file and reports "not an executable file".
    const std::vector<Case> cases = {
        {{"--project", "guard", "x.ts"}, "project and source entry are mutually exclusive"},
        {{"--project", "guard", "--source", "x.ts"}, "project and source entry are mutually exclusive"},
        {{"--project", "rules"}, "policy build requires a Scripted Policy project"},
        {{}, "source is required"},
        {{"a.ts", "b.ts"}, "accepts at most 1 arg(s), received 2"},
        {{"x.ts", "--builder", "custom"},
         "find Policy builder \"custom\": install @zelk/policy-sdk or use --builder: exec: \"custom\": executable file "
         "not found in $PATH"},
        {{"x.ts", "--builder", "./missing"},
         "find Policy builder \"./missing\": install @zelk/policy-sdk or use --builder: exec: \"./missing\": not an "
         "executable file"},
        {{"x.ts", "--builder", executable("failing", kFailingBuilder)}, "build Policy artifact: exit status 3"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"policy", "build"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
}

// Walks through the lookup in order: nothing usable on PATH, then the builder on PATH, then the
// node script. The script is written only before the last step, so the first one has nothing to
// fall back on.
TEST_F(PolicyProject, DefaultBuilderLookupAndTheNodeFallback) {
    // A relative PATH entry is never searched, so the builder there is not found.
    executable("bin/zelk-policy", kFakeBuilder);
    runner.env["PATH"] = "bin:/nonexistent";
    fails({"policy", "build", "x.ts"},
          "find Policy builder \"zelk-policy\": install @zelk/policy-sdk or use --builder: exec: \"zelk-policy\": "
          "executable file not found in $PATH");

    // The same directory as before, now as an absolute entry, so only the form of the PATH entry
    // explains the different outcome.
    runner.env["PATH"] = (runner.dir() / "bin").string();
    ok({"policy", "build", "x.ts"});
    EXPECT_EQ(builderArgs()[1], "x.ts");

    // Without the builder on PATH, the project's own script runs with node.
    writeFile("sdk/policy/scripts/cli.mjs", "console.log(JSON.stringify(process.argv.slice(2)));\n");
    // This PATH leaves out bin, which hides the fake builder, and needs node in one of the three
    // directories.
    runner.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    auto r = ok({"policy", "build", "x.ts"});
    // slice(2) drops the node binary and the script path, so index 0 is the first argument proper
    // and the positions match those of a builder found on PATH.
    auto args = json::parse(r.out);
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "build");
    EXPECT_EQ(args[3], "dist-policy");
}

// Covers the prepare step from an empty server: create the Policy, save the draft, compile it, and
// print the review with the command that confirms it.
TEST_F(PolicyProject, PrepareCreatesSavesCompilesAndReviews) {
    // The space and the apostrophe make the quoting in the Next line matter, since that line is
    // meant to be pasted into a shell.
    project("my guard's dir");
    server.on("POST", "/api/policies", FakeResponse::jsonValue(201, {{"id", kID}}));
    server.on("GET", kPolicy, FakeResponse::jsonValue(200, {{"revision", 0}, {"status", "inactive"}}));
    server.on("PUT", kPolicy + "/draft", FakeResponse::jsonValue(200, {{"draft_revision", 1}}));
    server.on("POST", kPolicy + "/draft/compile", FakeResponse::jsonValue(200, {{"draft", {{"draft_revision", 1}}}}));
    server.on("GET", kPolicy + "/draft",
              FakeResponse::jsonValue(200, {{"draft_revision", 1},
                                            {"content_hash", "h1"},
                                            {"compiled_content_hash", "h1"},
                                            {"compiled_artifact_id", "pba_1"}}));
    server.on("GET", kPolicy + "/attachments", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    auto r = runner.run({"policy", "publish", "--project", "my guard's dir"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A single quote cannot appear inside single quotes, so the path is closed, followed by "'" in
    // double quotes, and opened again. The revisions are the draft's 1 and the Policy's 0. The
    // line goes to standard error, apart from the review on standard output.
    EXPECT_EQ(r.err, std::string("Next:\n  zelk policy publish ") + kID +
                         " --project 'my guard'\"'\"'s dir' --expected-draft-revision 1 --expected-policy-revision 0 "
                         "--confirm\n");
    EXPECT_NE(r.out.find("Candidate: Draft r1 -> Published r1\n"), std::string::npos) << r.out;

    auto created = server.requests("POST", "/api/policies");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].bodyJSON(), json({{"name", "Guard"},
                                           {"description", "Guards writes"},
                                           {"type", "scripted"},
                                           {"adapter_scope", "general"},
                                           {"status", "inactive"}}));
    // A Policy just created has no draft yet, so the save expects revision 0. The compile request
    // below then carries 1, the revision the save returned.
    auto saved = server.requests("PUT", kPolicy + "/draft").at(0).bodyJSON();
    EXPECT_EQ(saved["expected_draft_revision"], 0);
    EXPECT_EQ(saved["content"]["version"], "v1");
    // The disabled fixture is saved as well; enabled matters when fixtures run, not when they are
    // stored.
    EXPECT_EQ(saved["content"]["fixtures"].size(), 3u);
    EXPECT_EQ(server.requests("POST", kPolicy + "/draft/compile").at(0).bodyJSON(),
              json({{"expected_draft_revision", 1}}));

    // JSON output: the review with the project path and no Next line; an existing id is used.
    r = runner.run({"policy", "publish", kID, "--project", "my guard's dir", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(json::parse(r.out)["project"], "my guard's dir");
    // The list covers both runs, so a count still at 1 shows that the second run used the given id
    // and created nothing.
    EXPECT_EQ(server.requests("POST", "/api/policies").size(), 1u);
    EXPECT_EQ(commands::shellQuoteArg("plain"), "'plain'");
}

// Confirm compares the stored draft with the reviewed revision first and with the local project
// next, and publishes only when both agree.
TEST_F(PolicyProject, ConfirmChecksTheDraftAndTheLocalProjectThenPublishes) {
    project("guard");
    // The content the prepare step would have saved.
    server.on("POST", "/api/policies", FakeResponse::jsonValue(201, {{"id", kID}}));
    server.on("GET", kPolicy, FakeResponse::jsonValue(200, {{"published_revision", 2}, {"content_hash", "old"}}));
    server.on("PUT", kPolicy + "/draft", FakeResponse::jsonValue(200, {{"draft_revision", 4}}));
    // The failing compile stops the prepare run after the draft was sent, which is all that is
    // needed here, so the run's result is ignored.
    server.on("POST", kPolicy + "/draft/compile", FakeResponse::jsonValue(500, {{"error", {{"code", "stop"}}}}));
    runner.run({"policy", "publish", "--project", "guard"});
    // Taking the content from the command's own request keeps the later comparison exact without
    // repeating how the project is converted.
    json content = server.requests("PUT", kPolicy + "/draft").at(0).bodyJSON()["content"];

    const std::vector<std::string> confirm = {"policy", "publish",
                                              kID,      "--project",
                                              "guard",  "--expected-draft-revision",
                                              "4",      "--expected-policy-revision",
                                              "2",      "--confirm",
                                              "-o",     "json"};
    // The revision is a json value so that a case can pass a number no integer can hold.
    auto draftWith = [&](json revision, const json& c) {
        return FakeResponse::jsonValue(200, {{"draft_revision", revision},
                                             {"content", c},
                                             {"content_hash", "new"},
                                             {"compiled_content_hash", "new"},
                                             {"compiled_artifact_id", "pba_4"}});
    };
    server.on("GET", kPolicy + "/attachments", FakeResponse::jsonValue(200, {{"items", json::array()}}));
    server.on("POST", kPolicy + "/draft/publish", FakeResponse::jsonValue(200, {{"published_revision", 3}}));

    // The stored draft is at 5 while 4 was reviewed, so the run is refused even though the content
    // is identical.
    server.on("GET", kPolicy + "/draft", draftWith(5, content));
    fails(confirm, "reviewed Working Draft changed; run project publication review again");
    // 1e300 is a valid JSON number but far outside any integer type, so it has to be rejected
    // before a conversion.
    server.on("GET", kPolicy + "/draft", draftWith(1e300, content));
    fails(confirm, "reviewed Working Draft revision is missing or invalid");
    json edited = content;
    // The revision matches this time, and a single decision changed from deny to allow is enough
    // to refuse.
    edited["fixtures"][0]["expectation"]["decision"] = "allow";
    server.on("GET", kPolicy + "/draft", draftWith(4, edited));
    fails(confirm,
          "local Policy project differs from the reviewed Working Draft; run project publication review again");
    EXPECT_TRUE(server.requests("POST", kPolicy + "/draft/publish").empty());

    // Numbers compare by value: the service may echo 0 as 0.0.
    server.on("GET", kPolicy + "/draft",
              FakeResponse::json(200, R"({"draft_revision":4.0,"content_hash":"new",
        "compiled_content_hash":"new","compiled_artifact_id":"pba_4","content":)" +
                                          content.dump() + "}"));
    // The reply spells the revision 4.0, which has to equal the 4 on the command line for this run
    // to publish.
    auto r = runner.run(confirm);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The publish reply holds no test_case_count, so the command fills in the number of project
    // fixtures, 3, counting the disabled one.
    EXPECT_EQ(json::parse(r.out), json({{"published_revision", 3}, {"test_case_count", 3}}));
    EXPECT_EQ(server.lastRequest().bodyJSON(), json({{"expected_draft_revision", 4}, {"expected_policy_revision", 2}}));
    server.on("POST", kPolicy + "/draft/publish",
              FakeResponse::jsonValue(200, {{"published_revision", 3}, {"test_case_count", 9}}));
    // A count sent by the service wins over the local one, so 9 is printed and not 3.
    EXPECT_EQ(json::parse(runner.run(confirm).out)["test_case_count"], 9);
}

// Each case leaves out or spoils one thing confirm needs. The first lacks the id and both
// revisions and still names the id, so the id is checked first.
TEST_F(PolicyProject, ConfirmGuards) {
    project("guard");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--confirm"}, "confirmed project publication requires the Policy id returned by the review step"},
        {{kID, "--confirm", "--expected-policy-revision", "0"},
         "confirmed project publication requires expected-draft-revision"},
        {{kID, "--confirm", "--expected-draft-revision", "1"},
         "confirmed project publication requires expected-policy-revision"},
        {{"..", "--confirm", "--expected-draft-revision", "1", "--expected-policy-revision", "0"},
         "policy id is invalid: \"..\" is not an id"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"policy", "publish", "--project", "guard"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
    fails({"policy", "publish", "--project", "missing"},
          "find Policy project: stat missing: no such file or directory");
    // No case reached the server: all the guards and the project lookup run before the first
    // request.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PolicyProject, ProjectTestRunsEnabledFixturesUntilOneFails) {
    project("guard");
    const auto builder = executable("fake-builder", kFakeBuilder);
    const auto tmp = runner.dir() / "tmp";
    std::filesystem::create_directories(tmp);
    // A temporary directory of its own lets the test see whether the command removed its build
    // output, by checking that the directory is empty afterwards.
    runner.env["TMPDIR"] = tmp.string();
    const json failed = {{"decision", "allow"}, {"expectation", {{"passed", false}, {"mismatches", {"decision"}}}}};
    // The replies are used in order: fixture a gets the 200 and c the 422. Fixture b is disabled
    // and takes no reply.
    server.on("POST", "/api/policies/test",
              {FakeResponse::jsonValue(200, {{"decision", "deny"}}), FakeResponse::jsonValue(422, failed)});
    auto r = runner.run({"policy", "test", "--project", "guard", "--builder", builder, "-o", "json", "--explain"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Policy project fixture \"c\" failed: Policy test expectation failed for: decision\n");
    // The command adds the key and name of the fixture to the service's answer, so that results
    // can be told apart.
    json aResult = {{"decision", "deny"}, {"key", "a"}, {"name", "Case a"}};
    json cResult = failed;
    cResult["key"] = "c";
    cResult["name"] = "Case c";
    // The failing result is part of the report, and the command still exits with 1.
    EXPECT_EQ(json::parse(r.out), json({{"project", "Guard"}, {"passed", false}, {"results", {aResult, cResult}}}));
    auto sent = server.requests("POST", "/api/policies/test");
    ASSERT_EQ(sent.size(), 2u);
    // The body is the fixture plus what the project supplies: the adapter id, the built policy.js
    // as source_js, the action and the parameters. Without rate limit profiles the action is deny
    // and the parameters are an empty object.
    EXPECT_EQ(sent[0].bodyJSON(),
              json({{"metadata", {{"key", "a"}, {"name", "Case a"}, {"enabled", true}, {"adapter_id", "general"}}},
                    {"request", {{"method", "GET"}, {"path", "/items"}}},
                    {"expectation", {{"decision", "deny"}}},
                    {"source_js", "function decide() { return null; }\n"},
                    {"action", "deny"},
                    {"parameters", json::object()},
                    {"explain", true}}));
    EXPECT_EQ(builderArgs()[7], "json");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));

    // Human output prints each result under its fixture; --case picks one; profiles make it rate_limit.
    project("limited", R"({"burst":{"limit":5}})");
    server.on("POST", "/api/policies/test", FakeResponse::jsonValue(200, {{"decision", "rate_limit"}}));
    r = ok({"policy", "test", "--project", "limited", "--builder", builder, "--case", "c", "--action", "allow"});
    EXPECT_EQ(r.out, "\nFixture: Case c (c)\nPolicy test result\nDecision: rate_limit\n");
    // The profiles decide the action even against an explicit --action allow.
    EXPECT_EQ(server.lastRequest().bodyJSON()["action"], "rate_limit");
    EXPECT_EQ(server.lastRequest().bodyJSON()["parameters"], json({{"profiles", {{"burst", {{"limit", 5}}}}}}));
    // Without --explain the key is absent, not sent as false.
    EXPECT_EQ(server.lastRequest().bodyJSON().contains("explain"), false);
    r = runner.run({"policy", "test", "--project", "limited", "--builder", builder, "-o", "json"});
    // An answer of 200 without an expectation object counts as passed.
    EXPECT_EQ(json::parse(r.out)["passed"], true);
    EXPECT_EQ(json::parse(r.out)["results"].size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Ends with the project that has nothing to run; the cases before it cover conflicting options,
// fixture selection, builder errors and a failing service.
TEST_F(PolicyProject, ProjectTestFailures) {
    project("guard");
    project("rules", "", "structured");
    const auto builder = executable("fake-builder", kFakeBuilder);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A disabled fixture and an unknown key give the same message, so --case cannot be used to run
    // b.
    const std::vector<Case> cases = {
        {{kID}, "project cannot be combined with policy, source, or fixture"},
        {{"--fixture", "f.yaml"}, "project cannot be combined with policy, source, or fixture"},
        {{"--case", "b"}, "Policy project fixture \"b\" was not found or is disabled"},
        {{"--case", "zz"}, "Policy project fixture \"zz\" was not found or is disabled"},
        {{"--builder", executable("failing", kFailingBuilder)}, "build Policy artifact: exit status 3"},
    };
    for (const auto& c : cases) {
        // A working builder is given first; the case with its own --builder relies on the later
        // option replacing it.
        std::vector<std::string> args = {"policy", "test", "--project", "guard", "--builder", builder};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fails(args, c.message);
    }
    fails({"policy", "test", "--project", "rules", "--builder", builder},
          "local project testing currently requires a Scripted Policy project");
    // A request failing without a result prints nothing, also in JSON output.
    server.on("POST", "/api/policies/test", FakeResponse::jsonValue(500, {{"error", {{"code", "boom"}}}}));
    fails({"policy", "test", "--project", "guard", "--builder", builder, "-o", "json"},
          "Policy project fixture \"a\" failed: control plane returned 500 Internal Server Error: boom");

    // Reusing the manifest keeps the fixture paths the same, so the only difference from guard
    // that matters is that every fixture is disabled.
    writeFile("none/zelk-policy.json", readFile(runner.dir() / "guard/zelk-policy.json"));
    writeFile("none/src/policy.ts", "x");
    writeFile("none/fixtures/a.json", fixture("a", false));
    writeFile("none/fixtures/b.json", fixture("b", false));
    writeFile("none/fixtures/c.json", fixture("c", false));
    fails({"policy", "test", "--project", "none", "--builder", builder}, "Policy project has no enabled fixtures");
}

}  // namespace
