// The interactive Team commands under a real pseudo-terminal: the binary runs with the pty as
// its standard streams and controlling terminal, the test reads the prompts and types answers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/command_test.h"
#include "support/terminal.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

struct TeamTerminal : CommandTest {
    std::map<std::string, std::string> env() {
        return {{"ZELK_HOME", runner.home().string()},
                {"HOME", runner.dir().string()},
                {"ZELK_API_BASE", server.url()},
                {"ZELK_SESSION_TOKEN", kOperatorSession}};
    }
};

}  // namespace

TEST_F(TeamTerminal, UseOffersTheNumberedTeamsOnATerminal) {
    server.on("GET", "/api/teams",
              FakeResponse::jsonValue(200, {{"items",
                                             {{{"id", "team_bbbbbbbbbbbbbbbb"}, {"name", "Beta"}},
                                              {{"id", "team_aaaaaaaaaaaaaaaa"}, {"name", "Alpha"}}}}}));
    server.on("GET", "/api/teams/team_bbbbbbbbbbbbbbbb", FakeResponse::jsonValue(200, {{"name", "Beta"}}));
    TerminalChild run(zelkCommand({"team", "use", "-o", "json"}), env(), TerminalChild::Output::Terminal);
    std::string shown = run.readUntil("Select Team: ");
    std::erase(shown, '\r');
    EXPECT_EQ(shown, "1. Alpha (team_aaaaaaaaaaaaaaaa)\n2. Beta (team_bbbbbbbbbbbbbbbb)\nSelect Team: ");
    run.type("2\n");
    EXPECT_EQ(run.wait().code, 0);
    EXPECT_EQ(readJSONFile(runner.home() / "config.json")["contexts"]["default"]["team_id"], "team_bbbbbbbbbbbbbbbb");
}
