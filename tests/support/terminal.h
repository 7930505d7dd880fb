// A child process on a real pseudo-terminal: the terminal is its controlling terminal, standard
// input and standard error (and standard output unless that goes to a pipe); the test types on
// the master side and reads what the terminal shows.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace zelk::testing {

class TerminalChild {
public:
    enum class Output { Terminal, Pipe };

    // Runs `body` in a forked copy of this process; the child ends with the value it returns.
    TerminalChild(const std::function<int()>& body, Output output);
    // Runs argv[0] (a path) with exactly `env` (the sanitizer settings of the test run added).
    TerminalChild(std::vector<std::string> argv, const std::map<std::string, std::string>& env, Output output);
    ~TerminalChild();  // kills and reaps a child still running
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    // Kept open here, so the terminal outlives the child and its settings can be read after it.
    int slave() const { return slave_; }
    // Whether the terminal echoed typing before the child could change it.
    bool echoAtStart() const { return echoAtStart_; }

    // Writes `text` on the master side, as if typed.
    void type(const std::string& text);
    // What the terminal shows, read until `want` appeared or nothing came for `timeoutMs`.
    std::string readUntil(const std::string& want, int timeoutMs = 10000);
    // What the terminal has shown and nobody has read yet.
    std::string readAvailable();
    // Standard output (Output::Pipe), read until the child and its descendants close it.
    std::string output();
    ChildExit wait();

private:
    void start(const std::function<int()>& body, Output output);

    int master_ = -1, slave_ = -1;
    int out_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool echoAtStart_ = false;
    ChildExit exit_;
};

// Whether the terminal on `fd` echoes what is typed.
bool echoOn(int fd);

}  // namespace zelk::testing
