/*
 * Runs command lines in process against the fake server and checks their exit code and output. The
 * constructor points the runner at the server through environment variables; useSavedSignIn swaps
 * these for files in the runner's home. The checks are EXPECTs, so after a failure the test
 * continues with the returned result.
 */
#include "support/command_test.h"

#include <fstream>
#include <sstream>

namespace zelk::testing {

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Throws when the text is not valid JSON, which includes the empty text of a missing file.
nlohmann::json readJSONFile(const std::filesystem::path& path) { return nlohmann::json::parse(readFile(path)); }

void writeFile(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

CommandTest::CommandTest() {
    runner.env["ZELK_API_BASE"] = server.url();
    runner.env["ZELK_SESSION_TOKEN"] = kOperatorSession;
}

void CommandTest::TearDown() { server.verify(); }

RunResult CommandTest::ok(std::vector<std::string> args) {
    auto r = runner.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r;
}

nlohmann::json CommandTest::okJSON(std::vector<std::string> args) {
    args.push_back("-o");
    args.push_back("json");
    auto r = runner.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With false as the third argument, bad JSON gives a discarded value instead of an exception,
    // so the output can be shown in the failure.
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << r.out;
    return parsed;
}

RunResult CommandTest::fails(std::vector<std::string> args, const std::string& message) {
    auto r = runner.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.out, "");
    return r;
}

std::string CommandTest::writeFile(const std::string& name, const std::string& content) {
    const auto path = runner.dir() / name;
    zelk::testing::writeFile(path, content);
    return path.string();
}

void CommandTest::useSavedSignIn(const std::string& team, const std::string& sessionToken) {
    // Both variables must go, or they would take precedence over the files written below.
    runner.env.erase("ZELK_API_BASE");
    runner.env.erase("ZELK_SESSION_TOKEN");
    zelk::testing::writeFile(
        runner.home() / "config.json",
        nlohmann::json{{"schema_version", 2},
                       {"current_context", "default"},
                       {"servers", {{"default", {{"url", server.url()}}}}},
                       {"accounts", {{"default", {{"server", "default"}, {"credential_ref", "account:default"}}}}},
                       {"contexts", {{"default", {{"server", "default"}, {"account", "default"}, {"team_id", team}}}}}}
            .dump());
    // The key must equal the account's credential_ref above, since the session is looked up by it.
    zelk::testing::writeFile(runner.home() / "secrets.json",
                             nlohmann::json{{"sessions", {{"account:default", sessionToken}}}}.dump());
}

}  // namespace zelk::testing
