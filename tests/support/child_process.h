// Child processes of the end-to-end tests: a program started with its standard output and
// error in files, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::testing {

// A child process started with its standard output in a file; stopped with SIGTERM.
class Process {
public:
    // Standard output goes to `out`, standard error to `out` with ".err" appended.
    Process(const std::vector<std::string>& args, const std::filesystem::path& out);
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // The text after `prefix` on the first line of the output that starts with it; empty when
    // none appears within 15 seconds.
    std::string waitForLine(const std::filesystem::path& out, const std::string& prefix) const;
    void stop();
    // Waits for the process to end by itself; its exit status, or -1.
    int wait();

private:
    pid_t pid_ = -1;
};

}  // namespace zelk::testing
