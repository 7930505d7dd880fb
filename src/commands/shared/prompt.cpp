#include "commands/shared/prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <istream>
#include <ostream>

namespace zelk::commands {
namespace {

// A signal handler can reach nothing but globals: these hold the terminal to restore while a
// hidden read is in progress, and only then.
volatile sig_atomic_t gHiddenFD = -1;
struct termios gSavedTerminal {};

constexpr std::array<int, 4> kRestoringSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Runs with the default action already back in place (SA_RESETHAND): restore the terminal,
// then raise the signal again, which takes that default action once the handler returns.
extern "C" void restoreTerminalAndReraise(int sig) {
    const int saved = errno;
    if (gHiddenFD >= 0) tcsetattr(gHiddenFD, TCSANOW, &gSavedTerminal);
    raise(sig);
    errno = saved;
}

// Echo off on a terminal for the life of the object; the signal handlers above cover the
// ways out that skip the destructor.
class EchoOff {
public:
    EchoOff(int fd, const struct termios& saved) : fd_(fd), saved_(saved) {
        gSavedTerminal = saved;
        gHiddenFD = fd;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (size_t i = 0; i < kRestoringSignals.size(); ++i) {
            installed_[i] = false;
            if (sigaction(kRestoringSignals[i], nullptr, &previous_[i]) != 0) continue;
            if (previous_[i].sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
            installed_[i] = sigaction(kRestoringSignals[i], &action, nullptr) == 0;
        }
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON | ISIG;
        quiet.c_iflag |= ICRNL;
        ok_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
        if (!ok_) error_ = errno;
    }
    ~EchoOff() {
        tcsetattr(fd_, TCSANOW, &saved_);
        for (size_t i = 0; i < kRestoringSignals.size(); ++i)
            if (installed_[i]) sigaction(kRestoringSignals[i], &previous_[i], nullptr);
        gHiddenFD = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool ok() const { return ok_; }
    int error() const { return error_; }

private:
    int fd_;
    struct termios saved_;
    std::array<struct sigaction, kRestoringSignals.size()> previous_{};
    std::array<bool, kRestoringSignals.size()> installed_{};
    bool ok_ = false;
    int error_ = 0;
};

Error systemError(std::string_view what, int errnum) {
    std::string message = std::strerror(errnum);
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return Error(std::string(what) + ": " + message);
}

const char* const kEndOfInput = "no input: standard input ended before a line was read";

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// One line straight from the descriptor, byte by byte, so that nothing past the line is
// consumed and a signal's interruption is seen.
Result<std::string> readLineFromFD(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read from terminal", errno);
        }
        if (n == 0) {
            if (line.empty()) return Error(kEndOfInput);
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
    }
    dropCarriageReturn(line);
    return line;
}

Result<std::string> readLineFromStream(std::istream* in) {
    std::string line;
    if (in == nullptr || (!std::getline(*in, line) && line.empty())) return Error(kEndOfInput);
    dropCarriageReturn(line);
    return line;
}

void writePrompt(Context& ctx, std::string_view text) {
    *ctx.err << text;
    ctx.err->flush();
}

// The descriptor behind the Context's input: standard input's when the input is std::cin (as
// the real entry sets it), none for any other stream.
int descriptorOf(const std::istream* in) { return in == &std::cin ? STDIN_FILENO : -1; }

}  // namespace

Result<std::string> readHiddenLine(Context& ctx, std::string_view prompt) {
    const int fd = descriptorOf(ctx.in);
    struct termios saved {};
    const bool terminal = fd >= 0 && isatty(fd) == 1 && tcgetattr(fd, &saved) == 0;
    Result<std::string> line = std::string();
    if (terminal) {
        EchoOff quiet(fd, saved);
        if (!quiet.ok()) return systemError("switch off terminal echo", quiet.error());
        writePrompt(ctx, prompt);
        line = readLineFromFD(fd);
    } else {
        writePrompt(ctx, prompt);
        line = readLineFromStream(ctx.in);
    }
    *ctx.err << "\n";
    ctx.err->flush();
    return line;
}

}  // namespace zelk::commands
