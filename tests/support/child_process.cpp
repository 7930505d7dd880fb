/*
 * Starts child processes with posix_spawn and turns their wait status into a ChildExit. A failed
 * start leaves pid_ at -1, after which kill, wait and stop do nothing. The first wait() reaps the
 * child and keeps its end in exit_; from then on kill() sends no signal, since the system may have
 * given the pid to another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace zelk::testing {

std::vector<std::string> zelkCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZELK_BINARY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// while they are used.
std::vector<char*> execPointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

ChildExit childExit(int waitStatus) {
    // Follows the shell's convention: a child ended by SIGKILL (9) gets code 137.
    if (WIFSIGNALED(waitStatus)) return {128 + WTERMSIG(waitStatus), WTERMSIG(waitStatus)};
    return {WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1, 0};
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        // Skipping names already in `env` keeps a variable from appearing twice.
        if (value && !env.count(name)) out.push_back(std::string(name) + "=" + value);
    }
    return out;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::optional<std::map<std::string, std::string>> env,
                           ChildStreams streams) {
    std::vector<std::string> envStore = env ? childEnvironment(*env) : std::vector<std::string>{};
    auto args = execPointers(argv);
    auto envp = execPointers(envStore);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child, so this process's own streams stay as they are.
    if (!streams.in.empty()) posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    if (!streams.out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!streams.err.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // posix_spawn does not search PATH, and it returns an error number on failure, when pid_ may
    // hold anything and is reset.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    // SIGKILL cannot be caught or ignored, so the wait inside stop() does not depend on the
    // child's cooperation.
    if (started() && !exit_) stop(SIGKILL);
}

void ChildProcess::kill(int signal) {
    if (started() && !exit_) ::kill(pid_, signal);
}

ChildExit ChildProcess::wait() {
    if (!started()) return {};
    if (!exit_) {
        int status = 0;
        // A signal handled by this process can interrupt the wait, which is then simply repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exit_ = childExit(status);
    }
    return *exit_;
}

ChildExit ChildProcess::stop(int signal) {
    kill(signal);
    return wait();
}

Process::Process(const std::vector<std::string>& args, const std::filesystem::path& out)
    : child_(args, std::nullopt, {.out = out, .err = out.string() + ".err"}) {}

std::string Process::waitForLine(const std::filesystem::path& out, const std::string& prefix) const {
    return zelk::testing::waitForLine(out, prefix);
}

std::string waitForLine(const std::filesystem::path& out, const std::string& prefix) {
    // 1500 rounds of 10 ms make up the 15 seconds.
    for (int i = 0; i < 1500; ++i) {
        // Opened anew each round, as the child may not have created the file yet.
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

int Process::wait() {
    const ChildExit end = child_.wait();
    return end.signal != 0 ? -1 : end.code;
}

}  // namespace zelk::testing
