// Child processes of the tests: the real binaries started with chosen arguments, environment and
// standard streams, waited for or stopped with a signal. A child still running when its object
// goes is killed and reaped, so a failing test leaves no process behind.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

// How a child ended.
struct ChildExit {
    int code = -1;   // exit code; 128 + signal number when a signal ended it
    int signal = 0;  // the signal that ended it; 0 when it exited
};

// Where a child's standard streams go; an empty path leaves the stream this process's own.
struct ChildStreams {
    std::filesystem::path in{};   // read from this file
    std::filesystem::path out{};  // written to this file, created or truncated (mode 0600)
    std::filesystem::path err{};  // likewise
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with exactly `env`, or with this process's environment when none is
    // given. The sanitizer settings of the test run are passed on to every child.
    ChildProcess(std::vector<std::string> argv, std::optional<std::map<std::string, std::string>> env,
                 ChildStreams streams = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `signal` to a child not yet waited for.
    void kill(int signal);
    // Waits for the child (once; later calls return the same end).
    ChildExit wait();
    // Sends `signal` and waits.
    ChildExit stop(int signal);

private:
    pid_t pid_ = -1;
    std::optional<ChildExit> exit_;
};

// A long-running child of the end-to-end tests (a server): standard output in a file, standard
// error in the same file with ".err" appended; stopped with SIGTERM.
class Process {
public:
    Process(const std::vector<std::string>& args, const std::filesystem::path& out);
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // The text after `prefix` on the first line of the output that starts with it; empty when
    // none appears within 15 seconds.
    std::string waitForLine(const std::filesystem::path& out, const std::string& prefix) const;
    void stop() { child_.stop(SIGTERM); }
    pid_t pid() const { return child_.pid(); }
    // Waits for the process to end by itself; its exit code, or -1 when a signal ended it.
    int wait();

private:
    ChildProcess child_;
};

// The text after `prefix` on the first line of the file `out` that starts with it; empty when
// none appears within 15 seconds.
std::string waitForLine(const std::filesystem::path& out, const std::string& prefix);

// The end of a wait status from waitpid.
ChildExit childExit(int waitStatus);

// The command line running the zelk binary under test with `args`.
std::vector<std::string> zelkCommand(const std::vector<std::string>& args);

// The null-terminated pointer array exec takes, pointing into `strings`.
std::vector<char*> execPointers(std::vector<std::string>& strings);

// The environment entries "NAME=value" for exec: `env`, plus the sanitizer settings of the test
// run unless `env` names them.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& env);

}  // namespace zelk::testing
