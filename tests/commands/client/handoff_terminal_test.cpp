// `client handoff` asking for the token on a real pseudo-terminal: the real binary runs with the
// pty as its controlling terminal and standard input; the test types on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/fake_server.h"

using namespace zelk::testing;

namespace {

std::string readUntil(int fd, const std::string& want, int timeoutMs = 10000) {
    std::string got;
    while (got.find(want) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string readAll(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
}

bool echoOn(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return (t.c_lflag & ECHO) != 0;
}

// The binary on a pty (standard input and error), standard output on a pipe.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe(out_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDERR_FILENO);
            dup2(out_[1], STDOUT_FILENO);
            close(master_);
            std::vector<char*> argv, envp;
            std::string binary = ZELK_BINARY_PATH;
            argv.push_back(binary.data());
            std::vector<std::string> a = args, e = env;
            for (auto& s : a) argv.push_back(s.data());
            for (auto& s : e) envp.push_back(s.data());
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            execve(binary.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out_[1]);
        out_[1] = -1;
    }
    ~TerminalRun() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_[0], out_[1]})
            if (fd >= 0) close(fd);
    }

    int master() const { return master_; }
    int slave() const { return slave_; }
    void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
    // Exit status and standard output.
    std::pair<int, std::string> finish() {
        std::string out = readAll(out_[0]);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
    }
    int signalled() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1, slave_ = -1;
    int out_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::vector<std::string> handoffEnv(const FakeServer& dataPlane) {
    return {"ZELK_PROXY_URL=" + dataPlane.url(), "ZELK_HOME=/nonexistent/zelk-home", "PATH=/usr/bin:/bin"};
}

}  // namespace

TEST(HandoffTerminal, AsksForTheTokenWithoutEcho) {
    FakeServer dataPlane;
    dataPlane.on("GET", "/_zelk/client/setup", FakeResponse::jsonValue(200, {{"credential_group_id", "cgrp_x"}}));
    TerminalRun run({"client", "handoff", "setup", "-o", "json"}, handoffEnv(dataPlane));
    const std::string prompt = readUntil(run.master(), "ZELK token: ");
    ASSERT_NE(prompt.find("ZELK token: "), std::string::npos) << prompt;
    EXPECT_FALSE(echoOn(run.slave()));
    run.type("typed-secret-token\n");
    auto [status, out] = run.finish();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json({{"credential_group_id", "cgrp_x"}}));
    const std::string screen = prompt + readUntil(run.master(), "\n", 200);
    EXPECT_EQ(screen.find("typed-secret-token"), std::string::npos) << screen;
    EXPECT_TRUE(echoOn(run.slave()));
    EXPECT_EQ(dataPlane.lastRequest().header("Authorization"), "Bearer typed-secret-token");
}

TEST(HandoffTerminal, InterruptedPromptRestoresEcho) {
    FakeServer dataPlane;
    TerminalRun run({"client", "handoff", "inspect"}, handoffEnv(dataPlane));
    ASSERT_NE(readUntil(run.master(), "ZELK token: ").find("ZELK token: "), std::string::npos);
    EXPECT_FALSE(echoOn(run.slave()));
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.signalled(), SIGINT);
    EXPECT_TRUE(echoOn(run.slave()));
    EXPECT_EQ(dataPlane.requestCount(), 0u);
}
