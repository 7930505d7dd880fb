// Runs zelk command lines in process with captured streams, a fake environment and a fake clock,
// or runs the real binary where exit codes and file modes matter.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelk::testing {

struct RunResult {
    int exitCode = 0;
    std::string out;
    std::string err;
};

class CommandRunner {
public:
    CommandRunner();   // fresh temporary directory; env starts as {ZELK_HOME=<dir>/home, HOME=<dir>/user}
    ~CommandRunner();  // removes the directory
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    std::map<std::string, std::string> env;
    std::string input;  // standard input text
    bool stdinIsCharDevice = false;
    bool stdinIsTerminal = false;
    bool stdoutIsTerminal = false;
    bool stdoutColour = false;
    std::chrono::system_clock::time_point now;     // fake clock, starts at 2026-01-02T03:04:05Z; each sleep advances it
    std::vector<std::chrono::nanoseconds> sleeps;  // every sleep requested, in order

    std::filesystem::path dir() const { return dir_; }
    std::filesystem::path home() const { return dir_ / "home"; }
    // Builds a Context, calls app::run and app::exitStatus.
    RunResult run(std::vector<std::string> args);

private:
    std::filesystem::path dir_;
};

// Runs the real binary (ZELK_BINARY_PATH) with the given args, env and stdin; returns status and both streams.
RunResult runBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& input = "");

}  // namespace zelk::testing
