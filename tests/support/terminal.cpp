#include "support/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zelk::testing {

namespace {

// Reads from `fd` while something arrives within `timeoutMs`, until `done` says so.
std::string readWhile(int fd, int timeoutMs, const std::function<bool(const std::string&)>& done) {
    std::string got;
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;  // EIO on the master once the child and its terminal are gone
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

bool echoOn(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return (t.c_lflag & ECHO) != 0;
}

TerminalChild::TerminalChild(const std::function<int()>& body, Output output) { start(body, output); }

TerminalChild::TerminalChild(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                             Output output) {
    // Everything exec needs is ready before the fork: the child of a process with threads may
    // not allocate.
    std::vector<std::string> envStore = childEnvironment(env);
    auto args = execPointers(argv);
    auto envp = execPointers(envStore);
    start(
        [&] {
            execve(args[0], args.data(), envp.data());
            return 127;
        },
        output);
}

void TerminalChild::start(const std::function<int()>& body, Output output) {
    const bool pipeOutput = output == Output::Pipe;
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || (pipeOutput && pipe(out_) != 0)) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    echoAtStart_ = echoOn(slave_);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDERR_FILENO);
        dup2(pipeOutput ? out_[1] : slave_, STDOUT_FILENO);
        close(slave_);
        if (pipeOutput) {
            close(out_[0]);
            close(out_[1]);
        }
        _exit(body());
    }
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
    if (pipeOutput) {
        close(out_[1]);
        out_[1] = -1;
    }
}

TerminalChild::~TerminalChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    for (int fd : {master_, slave_, out_[0], out_[1]})
        if (fd >= 0) close(fd);
}

void TerminalChild::type(const std::string& text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string TerminalChild::readUntil(const std::string& want, int timeoutMs) {
    return readWhile(master_, timeoutMs, [&](const std::string& got) { return got.find(want) != std::string::npos; });
}

std::string TerminalChild::readAvailable() {
    return readWhile(master_, 0, [](const std::string&) { return false; });
}

std::string TerminalChild::output() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(out_[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
}

ChildExit TerminalChild::wait() {
    if (pid_ <= 0) return {};
    if (!reaped_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exit_ = childExit(status);
        reaped_ = true;
    }
    return exit_;
}

}  // namespace zelk::testing
