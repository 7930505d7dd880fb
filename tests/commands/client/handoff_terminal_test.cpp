// `client handoff` asking for the token on a real pseudo-terminal: the real binary runs with the
// pty as its controlling terminal and standard input; the test types on the master side.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/terminal.h"

using namespace zelk::testing;

namespace {

std::map<std::string, std::string> handoffEnv(const FakeServer& dataPlane) {
    return {{"ZELK_PROXY_URL", dataPlane.url()}, {"ZELK_HOME", "/nonexistent/zelk-home"}, {"PATH", "/usr/bin:/bin"}};
}

}  // namespace

TEST(HandoffTerminal, AsksForTheTokenWithoutEcho) {
    FakeServer dataPlane;
    dataPlane.on("GET", "/_zelk/client/setup", FakeResponse::jsonValue(200, {{"credential_group_id", "cgrp_x"}}));
    // Standard output on a pipe, apart from the prompt.
    TerminalChild run(zelkCommand({"client", "handoff", "setup", "-o", "json"}), handoffEnv(dataPlane),
                      TerminalChild::Output::Pipe);
    const std::string prompt = run.readUntil("ZELK token: ");
    ASSERT_NE(prompt.find("ZELK token: "), std::string::npos) << prompt;
    EXPECT_FALSE(echoOn(run.slave()));
    run.type("typed-secret-token\n");
    const std::string out = run.output();
    EXPECT_EQ(run.wait().code, 0);
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json({{"credential_group_id", "cgrp_x"}}));
    const std::string screen = prompt + run.readUntil("\n", 200);
    EXPECT_EQ(screen.find("typed-secret-token"), std::string::npos) << screen;
    EXPECT_TRUE(echoOn(run.slave()));
    EXPECT_EQ(dataPlane.lastRequest().header("Authorization"), "Bearer typed-secret-token");
}

TEST(HandoffTerminal, InterruptedPromptRestoresEcho) {
    FakeServer dataPlane;
    TerminalChild run(zelkCommand({"client", "handoff", "inspect"}), handoffEnv(dataPlane),
                      TerminalChild::Output::Pipe);
    ASSERT_NE(run.readUntil("ZELK token: ").find("ZELK token: "), std::string::npos);
    EXPECT_FALSE(echoOn(run.slave()));
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait().signal, SIGINT);
    EXPECT_TRUE(echoOn(run.slave()));
    EXPECT_EQ(dataPlane.requestCount(), 0u);
}
