// The fixture of command tests: a fake Control Plane, an in-process runner pointed at it with an
// operator session, and helpers that run a line and check its outcome.
//
//     TEST_F(CommandTest, ShowPrintsTheClient) {
//         server.on("GET", "/api/clients/cli_...", FakeResponse::jsonValue(200, {{"id", "cli_..."}}));
//         EXPECT_EQ(okJSON({"client", "show", "cli_..."}), nlohmann::json({{"id", "cli_..."}}));
//         EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer operator-session");
//     }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.h"
#include "support/runner.h"

namespace zelk::testing {

inline constexpr const char* kOperatorSession = "operator-session";

std::string readFile(const std::filesystem::path& path);
nlohmann::json readJSONFile(const std::filesystem::path& path);
// Creates the parent directories as needed.
void writeFile(const std::filesystem::path& path, const std::string& content);

class CommandTest : public ::testing::Test {
protected:
    CommandTest();
    // Fails the test when a programmed response was never asked for.
    void TearDown() override;

    // Runs the line; the test fails unless it exits 0 with nothing on standard error.
    RunResult ok(std::vector<std::string> args);
    // Runs the line with "-o json" added; the test fails unless it exits 0. Returns standard output parsed.
    nlohmann::json okJSON(std::vector<std::string> args);
    // Runs the line; the test fails unless it exits 1 with `message` and a newline on standard error
    // and nothing on standard output.
    RunResult fails(std::vector<std::string> args, const std::string& message);

    // Writes a file in the runner's directory and returns its path.
    std::string writeFile(const std::string& name, const std::string& content);

    // Replaces the server and session variables with what `zelk login` leaves behind: a default
    // context on the fake server with this Team, and its session token in the secret file.
    void useSavedSignIn(const std::string& team, const std::string& sessionToken);

    FakeServer server;
    CommandRunner runner;
};

}  // namespace zelk::testing
