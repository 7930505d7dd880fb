// The interactive Team commands under a real pseudo-terminal: the binary runs with the pty as
// its standard streams and controlling terminal, the test reads the prompts and types answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "support/command_test.h"

using namespace zelk::testing;
using nlohmann::json;

namespace {

class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        std::vector<std::string> argStore{ZELK_BINARY_PATH};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) ADD_FAILURE() << "no pseudo-terminal";
    }
    ~TerminalRun() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Everything the terminal showed until `want` appeared (or the time ran out), line ends as "\n".
    std::string readUntil(const std::string& want, int timeoutMs = 10000) {
        while (shown_.find(want) == std::string::npos) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) break;
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the child has gone
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\r') shown_ += buf[i];
        }
        return shown_;
    }
    void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
    int wait() {
        readUntil("\x01never\x01");
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string shown_;
};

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
    TerminalRun run({"team", "use", "-o", "json"}, env());
    const std::string shown = run.readUntil("Select Team: ");
    EXPECT_EQ(shown, "1. Alpha (team_aaaaaaaaaaaaaaaa)\n2. Beta (team_bbbbbbbbbbbbbbbb)\nSelect Team: ");
    run.type("2\n");
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(readJSONFile(runner.home() / "config.json")["contexts"]["default"]["team_id"], "team_bbbbbbbbbbbbbbbb");
}
