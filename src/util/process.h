// Starting child processes without a shell: every argument reaches the program unchanged.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace zelk::process {

// Starts argv[0] (looked up on PATH) with its standard streams on the null device and returns
// without waiting for it. The child is detached from this process (reparented to init), so it
// never lingers as a zombie. Only a failure to start is reported.
Status startDetached(const std::vector<std::string>& argv);

// Opens the URL with the platform's URL opener (`open` on macOS, `xdg-open` elsewhere), without
// waiting for it. The URL is passed as the single argument and never interpreted by a shell.
// Anything but an absolute http or https URL with a host is refused before any process starts.
Status openBrowser(const std::string& url);

// What a waited-for child gets besides its arguments. Standard input and error are always this
// process's own.
struct RunOptions {
    std::filesystem::path dir{};  // working directory; empty: this process's
    std::ostream* out = nullptr;  // receives the child's standard output; null: inherited
    bool discardOutput = false;   // standard output to the null device (`out` is then unused)
};

// How a child ended.
struct ExitStatus {
    int code = 0;    // exit code; 128 + signal number when a signal ended it
    int signal = 0;  // the signal that ended it; 0 when it exited

    bool success() const { return signal == 0 && code == 0; }
    // "exit status 2" or "signal: Killed" (the system's name of the signal).
    std::string text() const;
};

// Runs argv[0] (a path when it holds a slash, else looked up on PATH) and waits for it. Only a
// failure to start or to wait is an error; an unsuccessful exit is an ExitStatus.
Result<ExitStatus> runAndWait(const std::vector<std::string>& argv, const RunOptions& options = {});

// What a bounded run of a program left behind.
struct Captured {
    int exitCode = -1;       // 128 + signal number when a signal ended it
    bool timedOut = false;   // the time limit ended it (it was killed)
    bool truncated = false;  // it wrote more than the output limit; the rest was dropped
    std::string out;         // standard output, at most the output limit
    std::string err;         // standard error, at most the output limit
};

// Runs argv[0] (looked up on PATH, never through a shell) in the working directory `dir` with
// standard input on the null device, collecting standard output and error up to `maxOutput`
// bytes each. A program still running after `limit` is killed with its whole process group.
// `env` ("NAME=value" entries) is the program's whole environment; absent, it gets this
// process's. Only a failure to start is an error.
Result<Captured> runCaptured(const std::vector<std::string>& argv, const std::string& dir,
                             std::chrono::milliseconds limit, size_t maxOutput,
                             const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace zelk::process
