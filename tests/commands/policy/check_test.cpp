#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/runner.h"

namespace zelk {
namespace {

using testing::CommandRunner;
using testing::RunResult;

class PolicyCheckTest : public ::testing::Test {
protected:
    CommandRunner runner;

    void write(const std::string& name, const std::string& data) {
        std::ofstream(runner.dir() / name, std::ios::binary) << data;
    }
};

TEST_F(PolicyCheckTest, PrintsWhatWasProvenForTheFileAsRead) {
    write("policy.js", "\n  return \"allow\";\n\n");
    RunResult r = runner.run({"policy", "check", " policy.js ", "--output", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"({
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
    write("good.js", "function decide(ctx) { return \"allow\"; }\n");
    write("bad.js", "return (;");
    RunResult r = runner.run({"policy", "check", "bad.js", "--source", "good.js", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"source\": \"good.js\""), std::string::npos);
    EXPECT_NE(r.out.find("62dce4fb9c5723a9ada0269733f847bb8c01877ab2f503637a789c2ec2974e83"), std::string::npos);
}

TEST_F(PolicyCheckTest, HumanAndQuietOutput) {
    write("policy.js", "return 'allow';");
    RunResult human = runner.run({"policy", "check", "policy.js"});
    ASSERT_EQ(human.exitCode, 0) << human.err;
    EXPECT_TRUE(human.out.starts_with("Policy source check\n")) << human.out;
    EXPECT_NE(human.out.find("Engine: spidermonkey\n"), std::string::npos) << human.out;
    EXPECT_EQ(human.err, "");

    RunResult quiet = runner.run({"policy", "check", "policy.js", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(PolicyCheckTest, FailuresGoToStandardError) {
    write("blank.js", " \n\t\n");
    write("const.js", "const method = 'GET';\nreturn 'allow';");
    write("decide.js", "// function decide\nreturn 'allow';");
    std::filesystem::create_directory(runner.dir() / "dir.js");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"policy", "check"}, "source is required\n"},
        {{"policy", "check", " ", "--source", ""}, "source is required\n"},
        {{"policy", "check", "a.js", "b.js"}, "accepts at most 1 arg(s), received 2\n"},
        {{"policy", "check", "missing.js"}, "read policy source: open missing.js: no such file or directory\n"},
        {{"policy", "check", "dir.js"}, "read policy source: read dir.js: is a directory\n"},
        {{"policy", "check", "blank.js"},
         "policy source is invalid: zelk_policy_error: Scripted Policy Rule has no source. (empty_policy_script)\n"},
        {{"policy", "check", "const.js"},
         "policy source is invalid: SyntaxError: redeclaration of const method (line 12)\n"},
        {{"policy", "check", "decide.js", "-o", "json"},
         "policy source is invalid: SyntaxError: return not in function (line 2)\n"},
    };
    for (const auto& c : cases) {
        RunResult r = runner.run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

// Only the commands that compile scripts may pay for the engine: zelk must not link it.
TEST(PolicyEngineLinking, ZelkDoesNotLinkTheEngine) {
    std::ifstream in(ZELK_BINARY_PATH, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find("libmozjs"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZELK_BINARY_PATH).parent_path() /
                                        "libzelk-policy-engine.so"));

    // The loader reports every library it opens; other commands open no engine.
    RunResult help = testing::runBinary({"--help"}, {{"LD_DEBUG", "files"}});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no report";
    EXPECT_EQ(help.err.find("zelk-policy-engine"), std::string::npos);
    EXPECT_EQ(help.err.find("mozjs"), std::string::npos);
}

// The engine's pre-compiled built-ins are an optimisation only: a copy of zelk and its plugin
// without them, or with a damaged cache, checks the same way. Without the plugin the check
// says the engine is missing, not that the source is bad.
TEST(PolicyEngineCache, CheckWorksWithoutCacheAndNeedsThePlugin) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("zelk-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path built = fs::path(ZELK_BINARY_PATH).parent_path();
    fs::copy_file(ZELK_BINARY_PATH, dir / "zelk", fs::copy_options::overwrite_existing);
    fs::copy_file(built / "libzelk-policy-engine.so", dir / "libzelk-policy-engine.so",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "policy.js") << "const method = 1;";
    auto check = [&] {
        std::string command = "cd '" + dir.string() + "' && ./zelk policy check policy.js 2>err.txt";
        int status = std::system(command.c_str());
        std::ifstream in(dir / "err.txt");
        std::stringstream err;
        err << in.rdbuf();
        return std::make_pair(status, err.str());
    };
    const std::string expected = "policy source is invalid: SyntaxError: redeclaration of const method (line 12)\n";
    EXPECT_EQ(check(), std::make_pair(256, expected));
    fs::rename(dir / "libzelk-policy-engine.so", dir / "plugin.so");
    auto [status, err] = check();
    EXPECT_EQ(status, 256);
    EXPECT_TRUE(err.starts_with("load the spidermonkey engine \"" + (dir / "libzelk-policy-engine.so").string() + "\": "))
        << err;
    fs::rename(dir / "plugin.so", dir / "libzelk-policy-engine.so");
    std::ofstream(dir / "libzelk-policy-engine.cache", std::ios::binary) << std::string(4096, '\x7f');
    EXPECT_EQ(check(), std::make_pair(256, expected));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelk
