// The hidden prompt under a real pseudo-terminal: the reading side runs in a child process whose
// controlling terminal is the pty, the test types on the master side.
#include "commands/shared/prompt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

namespace zelk::commands {
namespace {

// Reads what is available on `fd` until `want` has been seen or `timeout` passes.
std::string readUntil(int fd, const std::string& want, int timeoutMs = 5000) {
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

// Whatever is already waiting on `fd`.
std::string readAvailable(int fd) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool echoOn(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return (t.c_lflag & ECHO) != 0;
}

// A child reading one hidden line on the pty, reporting "ok:<line>" or "error:<message>" on a pipe.
class PromptChild {
public:
    PromptChild() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe(report_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        echoBefore_ = echoOn(slave_);  // before the child can change it
        pid_ = fork();
        if (pid_ == 0) runChild();
        close(report_[1]);
    }
    ~PromptChild() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, report_[0]})
            if (fd >= 0) close(fd);
    }

    bool echoBefore() const { return echoBefore_; }
    int master() const { return master_; }
    int slave() const { return slave_; }  // kept open here, so the terminal outlives the child
    std::string report() {
        std::string got;
        char buf[256];
        ssize_t n;
        while ((n = ::read(report_[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    [[noreturn]] void runChild() {
        close(master_);
        close(report_[0]);
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDERR_FILENO);
        close(slave_);
        Context ctx;
        ctx.in = &std::cin;
        ctx.out = &std::cout;
        ctx.err = &std::cerr;
        ctx.stdinIsTerminal = true;
        auto line = readHiddenLine(ctx, "ZELK token: ");
        std::string text = line.ok() ? "ok:" + *line : "error:" + line.error().message();
        text += echoOn(STDIN_FILENO) ? " echo=on" : " echo=off";
        (void)!::write(report_[1], text.data(), text.size());
        _exit(0);
    }

    int master_ = -1, slave_ = -1;
    int report_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool echoBefore_ = false;
};

TEST(HiddenPrompt, EchoIsOffWhileReadingAndRestoredAfter) {
    PromptChild child;
    ASSERT_TRUE(child.echoBefore());
    ASSERT_NE(readUntil(child.master(), "ZELK token: ").find("ZELK token: "), std::string::npos);
    EXPECT_FALSE(echoOn(child.slave()));
    const std::string typed = "  s3cret value \n";
    ASSERT_EQ(::write(child.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(child.report(), "ok:  s3cret value  echo=on");
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(echoOn(child.slave()));
    // Nothing typed came back on the screen; the line break after the prompt did.
    EXPECT_EQ(readAvailable(child.master()), "\r\n");
}

TEST(HiddenPrompt, EndOfInputIsAnErrorAndRestoresTheTerminal) {
    PromptChild child;
    ASSERT_NE(readUntil(child.master(), "ZELK token: ").find("ZELK token: "), std::string::npos);
    termios t{};
    ASSERT_EQ(tcgetattr(child.slave(), &t), 0);
    const char eof = static_cast<char>(t.c_cc[VEOF]);
    ASSERT_EQ(::write(child.master(), &eof, 1), 1);
    EXPECT_EQ(child.report(), "error:no input: standard input ended before a line was read echo=on");
    child.wait();
    EXPECT_EQ(readAvailable(child.master()), "\r\n");
}

TEST(HiddenPrompt, InterruptRestoresTheTerminalThenEndsTheProcess) {
    PromptChild child;
    ASSERT_NE(readUntil(child.master(), "ZELK token: ").find("ZELK token: "), std::string::npos);
    EXPECT_FALSE(echoOn(child.slave()));
    termios t{};
    ASSERT_EQ(tcgetattr(child.slave(), &t), 0);
    const char interrupt = static_cast<char>(t.c_cc[VINTR]);
    ASSERT_EQ(::write(child.master(), "half", 4), 4);
    ASSERT_EQ(::write(child.master(), &interrupt, 1), 1);
    EXPECT_EQ(child.report(), "");  // never returned
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(echoOn(child.slave()));
}

TEST(HiddenPrompt, WithoutATerminalReadsTheStreamAsIs) {
    struct Case {
        std::string input, want, error;
    };
    const Case cases[] = {
        {"tok en\r\nnext\n", "tok en", ""},
        {"last", "last", ""},
        {"\n", "", ""},
        {"", "", "no input: standard input ended before a line was read"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out, err;
        Context ctx;
        ctx.in = &in;
        ctx.out = &out;
        ctx.err = &err;
        auto line = readHiddenLine(ctx, "Invitation token: ");
        EXPECT_EQ(err.str(), "Invitation token: \n") << c.input;
        EXPECT_EQ(out.str(), "");
        if (c.error.empty()) {
            ASSERT_TRUE(line.ok()) << c.input;
            EXPECT_EQ(*line, c.want);
        } else {
            ASSERT_FALSE(line.ok()) << c.input;
            EXPECT_EQ(line.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace zelk::commands
