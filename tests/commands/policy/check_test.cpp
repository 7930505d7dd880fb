/*
 * Checks the policy check command, which compiles a script with SpiderMonkey without executing it,
 * and the way the engine reaches the program. The fixture tests write small scripts, run the
 * command on them and compare the report or the error text. The two plain tests work on the built
 * binary instead: one shows that the engine is not linked or loaded for other commands, the other
 * runs a copy in a temporary directory while the engine's files beside it change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/command_test.h"

namespace zelk {
namespace {

using testing::readFile;
using testing::RunResult;

class PolicyCheckTest : public testing::CommandTest {};

TEST_F(PolicyCheckTest, PrintsWhatWasProvenForTheFileAsRead) {
    // The file has 1 + 17 + 2 = 20 bytes: a newline, the indented return statement, and two
    // newlines. source_bytes must be 20, so the surrounding whitespace is counted; only the path
    // argument is trimmed.
    writeFile("policy.js", "\n  return \"allow\";\n\n");
    EXPECT_EQ(ok({"policy", "check", " policy.js ", "--output", "json"}).out, R"({
  "checks": [
    "source_present",
    "source_size",
    "production_wrapper",
    "spidermonkey_compile"
  ],
  "contract_version": "v1",
  "engine": "spidermonkey",
  "executed": false,
  "not_checked": [
    "host_api_calls",
    "runtime_timeout",
    "decision_schema",
    "request_mutation",
    "adapter_validation",
    "fixture_expectations"
  ],
  "source": "policy.js",
  "source_bytes": 20,
  "source_sha256": "5336d10f1b9bf2ae34e24224b4f6265c34624b8d92f4f6662853bc7e19b56af3",
  "usable": "not_proven",
  "valid": true,
  "validation_level": "compile"
}
)");
}

TEST_F(PolicyCheckTest, SourceFlagWinsOverArgument) {
    writeFile("good.js", "function decide(ctx) { return \"allow\"; }\n");
    writeFile("bad.js", "return (;");
    // bad.js does not compile, so success alone shows that the argument was not used. The report
    // has to name good.js as well.
    RunResult r = ok({"policy", "check", "bad.js", "--source", "good.js", "-o", "json"});
    EXPECT_NE(r.out.find("\"source\": \"good.js\""), std::string::npos);
    EXPECT_NE(r.out.find("62dce4fb9c5723a9ada0269733f847bb8c01877ab2f503637a789c2ec2974e83"), std::string::npos);
}

TEST_F(PolicyCheckTest, HumanAndQuietOutput) {
    writeFile("policy.js", "return 'allow';");
    RunResult human = ok({"policy", "check", "policy.js"});
    EXPECT_TRUE(human.out.starts_with("Policy source check\n")) << human.out;
    EXPECT_NE(human.out.find("Engine: spidermonkey\n"), std::string::npos) << human.out;

    // With --quiet a valid source prints nothing, which leaves the exit status as the answer.
    EXPECT_EQ(ok({"policy", "check", "policy.js", "--quiet"}).out, "");
}

TEST_F(PolicyCheckTest, FailuresGoToStandardError) {
    // Whitespace alone counts as no source and is reported before the compiler has anything to
    // say.
    writeFile("blank.js", " \n\t\n");
    writeFile("const.js", "const method = 'GET';\nreturn 'allow';");
    writeFile("decide.js", "// function decide\nreturn 'allow';");
    // A directory gives a "read" error where a missing file gives an "open" error, so the two
    // messages stay distinct.
    std::filesystem::create_directory(runner.dir() / "dir.js");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"policy", "check"}, "source is required"},
        {{"policy", "check", " ", "--source", ""}, "source is required"},
        {{"policy", "check", "a.js", "b.js"}, "accepts at most 1 arg(s), received 2"},
        {{"policy", "check", "missing.js"}, "read policy source: open missing.js: no such file or directory"},
        {{"policy", "check", "dir.js"}, "read policy source: read dir.js: is a directory"},
        {{"policy", "check", "blank.js"},
         "policy source is invalid: zelk_policy_error: Scripted Policy Rule has no source. (empty_policy_script)"},
        {{"policy", "check", "const.js"},
         "policy source is invalid: SyntaxError: redeclaration of const method (line 12)"},
        {{"policy", "check", "decide.js", "-o", "json"},
         "policy source is invalid: SyntaxError: return not in function (line 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        fails(c.args, c.message);
    }
}

// Only the commands that compile scripts may pay for the engine: zelk must not link it.
TEST(PolicyEngineLinking, ZelkDoesNotLinkTheEngine) {
    // A linked library's name is stored as plain text in the executable, so searching the raw
    // bytes is enough.
    EXPECT_EQ(readFile(ZELK_BINARY_PATH).find("libmozjs"), std::string::npos);
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(ZELK_BINARY_PATH).parent_path() / "libzelk-policy-engine.so"));

    // The loader reports every library it opens; other commands open no engine.
    RunResult help = testing::runBinary({"--help"}, {{"LD_DEBUG", "files"}});
    EXPECT_EQ(help.exitCode, 0);
    // Without this check an empty report would let the two absence checks below pass without
    // proving anything.
    EXPECT_NE(help.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no report";
    EXPECT_EQ(help.err.find("zelk-policy-engine"), std::string::npos);
    EXPECT_EQ(help.err.find("mozjs"), std::string::npos);
}

// The engine's pre-compiled built-ins are an optimisation only: a copy of zelk and its plugin
// without them, or with a damaged cache, checks the same way. Without the plugin the check
// says the engine is missing, not that the source is bad.
TEST(PolicyEngineCache, CheckWorksWithoutCacheAndNeedsThePlugin) {
    namespace fs = std::filesystem;
    // The process ID keeps test runs that overlap from sharing a directory.
    fs::path dir = fs::temp_directory_path() / ("zelk-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path built = fs::path(ZELK_BINARY_PATH).parent_path();
    fs::copy_file(ZELK_BINARY_PATH, dir / "zelk", fs::copy_options::overwrite_existing);
    // The cache is not copied, so the first check below runs without one.
    fs::copy_file(built / "libzelk-policy-engine.so", dir / "libzelk-policy-engine.so",
                  fs::copy_options::overwrite_existing);
    testing::writeFile(dir / "policy.js", "const method = 1;");
    auto check = [&] {
        std::string command = "cd '" + dir.string() + "' && ./zelk policy check policy.js 2>err.txt";
        // std::system returns a wait status, not the exit code: on Linux exit code 1 appears as 1
        // * 256 = 256.
        int status = std::system(command.c_str());
        return std::make_pair(status, readFile(dir / "err.txt"));
    };
    const std::string expected = "policy source is invalid: SyntaxError: redeclaration of const method (line 12)\n";
    EXPECT_EQ(check(), std::make_pair(256, expected));
    // Renaming hides the plugin from the copied zelk. It has to be renamed back before the cache
    // check, which needs a working engine.
    fs::rename(dir / "libzelk-policy-engine.so", dir / "plugin.so");
    auto [status, err] = check();
    EXPECT_EQ(status, 256);
    EXPECT_TRUE(
        err.starts_with("load the spidermonkey engine \"" + (dir / "libzelk-policy-engine.so").string() + "\": "))
        << err;
    fs::rename(dir / "plugin.so", dir / "libzelk-policy-engine.so");
    testing::writeFile(dir / "libzelk-policy-engine.cache", std::string(4096, '\x7f'));
    EXPECT_EQ(check(), std::make_pair(256, expected));
    // The checks above are EXPECT, not ASSERT, so a failed comparison still gets to this cleanup.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelk
