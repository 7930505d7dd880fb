#include "exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "util/files.h"
#include "util/process.h"

extern char** environ;

namespace standin {

namespace {

namespace fs = std::filesystem;

// Variables that would point zelk at another server, account or Team than the stand-in's: a
// command run by exec talks to the stand-in as its signed-in operator and nothing else.
constexpr const char* kRemovedVariables[] = {
    "ZELK_CONTEXT", "ZELK_SESSION_FILE",   "ZELK_SECRET_STORE_FILE",      "ZELK_SESSION_TOKEN", "ZELK_API_KEY",
    "ZELK_TEAM_ID", "ZELK_INTERNAL_TOKEN", "ZELK_INTERNAL_ACTOR_USER_ID", "ZELK_TOKEN",         "ZELK_INVITATION_TOKEN",
};

// A sign-in takes a few requests; this bound only keeps a stuck one from holding exec forever.
constexpr auto kSignInTimeLimit = std::chrono::seconds(60);
constexpr size_t kSignInOutputLimit = 64 << 10;

void report(const std::string& message) { std::fprintf(stderr, "zelk-standin: %s\n", message.c_str()); }

std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the stand-in's addresses and the private home set, and the
// variables above removed.
std::vector<std::string> commandEnvironment(const Instance& standin, const fs::path& home) {
    const std::pair<const char*, std::string> set[] = {{"ZELK_HOME", home.string()},
                                                       {"ZELK_API_BASE", standin.controlPlaneURL()},
                                                       {"ZELK_PROXY_URL", standin.dataPlaneURL()},
                                                       {"ZELK_ADMIN_URL", standin.dataPlaneURL()}};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = variableName(*entry);
        bool keep = true;
        for (const char* removed : kRemovedVariables) keep = keep && name != removed;
        for (const auto& [setName, value] : set) keep = keep && name != setName;
        if (keep) env.emplace_back(*entry);
    }
    for (const auto& [name, value] : set) env.push_back(std::string(name) + "=" + value);
    return env;
}

// Where a program name leads, the way execvp looks it up: a name with a slash is a path; any
// other is looked up in PATH's directories in order.
struct Lookup {
    std::string path;  // empty when none was found
    int error = 0;     // why not: ENOENT, or EACCES when only files that cannot run were found
};

Lookup lookUp(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name, 0};
    const char* pathVariable = std::getenv("PATH");
    const std::string dirs = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    Lookup out{"", ENOENT};
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (zelk::util::isExecutableFile(candidate)) return {candidate, 0};
        if (::access(candidate.c_str(), F_OK) == 0) out.error = EACCES;
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// The zelk that signs in: the one named, else the one beside this executable, else zelk on PATH.
std::optional<std::string> findZelk(const std::string& named, std::string& error) {
    if (!named.empty()) {
        const Lookup found = lookUp(named);
        if (!found.path.empty() && zelk::util::isExecutableFile(found.path)) return found.path;
        error = "--zelk " + named + ": no program that can run by that name";
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && zelk::util::isExecutableFile((self.parent_path() / "zelk").string()))
        return (self.parent_path() / "zelk").string();
    const Lookup found = lookUp("zelk");
    if (!found.path.empty()) return found.path;
    error = "exec signs in with zelk, which is neither beside zelk-standin (in " +
            (ec ? std::string("an unknown directory") : self.parent_path().string()) +
            ") nor on PATH; install zelk, or name it with --zelk PROGRAM";
    return std::nullopt;
}

// The descriptors open now, above the standard three.
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // The listing's own descriptor is gone once it is read.
        if (fd > 2 && fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

// Marks the stand-in's own descriptors (the listening sockets, the log, the database) to close
// on exec, so that nothing COMMAND leaves running holds a port or a file of the stand-in.
// Descriptors that exec itself was given stay open for COMMAND.
void closeOwnOnExec(const std::vector<int>& given) {
    for (const int fd : openDescriptors()) {
        if (std::find(given.begin(), given.end(), fd) != given.end()) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Signs zelk in to the stand-in, which stores the session in the private home. Its answer (the
// signed-in operator) is not shown; its error is.
bool signIn(const std::string& zelk, const std::vector<std::string>& env) {
    auto run = zelk::process::runCaptured({zelk, "login"}, "", kSignInTimeLimit, kSignInOutputLimit, env);
    if (!run) {
        report("sign-in: " + run.error().message());
        return false;
    }
    if (run->exitCode == 0) return true;
    std::string why =
        run->timedOut ? "it did not finish within a minute" : "exit status " + std::to_string(run->exitCode);
    report("sign-in with " + zelk + " failed (" + why + ")" + (run->err.empty() ? "" : ":\n" + run->err));
    return false;
}

// A stop signal that arrived while exec was starting, taken off the pending set; 0 when none.
int takePendingStopSignal() {
    sigset_t pending;
    sigpending(&pending);
    for (int sig : {SIGINT, SIGTERM}) {
        if (!sigismember(&pending, sig)) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        const timespec now{0, 0};
        if (sigtimedwait(&one, nullptr, &now) == sig) return sig;
    }
    return 0;
}

int statusOf(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : kExecFailed;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts COMMAND without a shell. It starts as if exec were not there: no signal blocked or
// ignored, and the caller's file-creation mask and descriptor limit rather than the stand-in's. Returns its pid,
// or -1 with `status` set (127 not found, 126 cannot run).
pid_t startCommand(std::vector<std::string> command, std::vector<std::string> env, mode_t mask, const rlimit& files,
                   int& status) {
    const Lookup program = lookUp(command[0]);
    if (program.path.empty()) {
        status = program.error == ENOENT ? kCommandNotFound : kCommandNotRunnable;
        report(command[0] + ": " + (program.error == ENOENT ? "command not found" : std::strerror(program.error)));
        return -1;
    }
    auto argv = pointers(command);
    auto envp = pointers(env);
    // The child reports a failed exec through this pipe; a successful one closes it unwritten.
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) {
        status = kExecFailed;
        report(std::string("pipe: ") + std::strerror(errno));
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: other threads held locks at the fork.
        ::close(pipeFDs[0]);
        for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::umask(mask);
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::execve(program.path.c_str(), argv.data(), envp.data());
        const int error = errno;
        (void)!::write(pipeFDs[1], &error, sizeof error);
        ::_exit(kCommandNotRunnable);
    }
    const int forkError = errno;
    ::close(pipeFDs[1]);
    if (pid < 0) {
        ::close(pipeFDs[0]);
        status = kExecFailed;
        report(std::string("fork: ") + std::strerror(forkError));
        return -1;
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipeFDs[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipeFDs[0]);
    if (n <= 0) return pid;
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    status = error == ENOENT ? kCommandNotFound : kCommandNotRunnable;
    report(command[0] + ": " + std::strerror(error));
    return -1;
}

// Waits for COMMAND, passing SIGINT and SIGTERM on to it; returns its status.
int waitForCommand(pid_t pid) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&signals, sig);
    for (;;) {
        siginfo_t info{};
        const int sig = sigwaitinfo(&signals, &info);
        if (sig < 0) continue;  // EINTR
        if (sig != SIGCHLD) {
            // The terminal sends its interrupt to the whole foreground process group, COMMAND
            // included: only a signal sent to exec alone is passed on, so that none arrives twice.
            if (info.si_code != SI_KERNEL) ::kill(pid, sig);
            continue;
        }
        int waitStatus = 0;
        const pid_t ended = ::waitpid(pid, &waitStatus, WNOHANG);
        if (ended == pid) return statusOf(waitStatus);
        if (ended < 0 && errno != EINTR) return kExecFailed;
    }
}

}  // namespace

size_t execCommandStart(const std::vector<std::string>& args, size_t first) {
    ExecOptions ignored;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return i + 1;
        if (arg.empty() || arg[0] != '-') return i;
        // A flag's value is skipped over, whatever it looks like.
        if (arg == "--zelk" || readFlag(ignored.standin, args, i)) i += arg == "--zelk";
    }
    return args.size();
}

std::string parseExecArgs(const std::vector<std::string>& args, ExecOptions& options) {
    const size_t start = execCommandStart(args, 0);
    for (size_t i = 0; i < start; ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg == "--zelk" && i + 1 < start) {
            options.zelk = args[++i];
            continue;
        }
        const auto read = readFlag(options.standin, args, i);
        if (!read) return "unknown flag " + arg + " for exec";
        if (!read->empty()) return *read;
    }
    options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(start), args.end());
    if (options.command.empty() || options.command[0].empty()) return "exec needs a COMMAND to run after --";
    return "";
}

int runExec(const ExecOptions& options) {
    // Whoever started exec may ignore SIGCHLD, which would have COMMAND reaped unseen.
    ::signal(SIGCHLD, SIG_DFL);
    std::string error;
    const auto zelk = findZelk(options.zelk, error);
    if (!zelk) {
        report(error);
        return kExecFailed;
    }
    std::error_code ec;
    fs::path tempRoot = fs::temp_directory_path(ec);
    if (ec) tempRoot = "/tmp";
    auto home = zelk::util::makeTempDirectory(tempRoot, "zelk-home-");
    if (!home) {
        report(home.error().message());
        return kExecFailed;
    }
    const auto given = openDescriptors();
    rlimit callerFiles{};
    ::getrlimit(RLIMIT_NOFILE, &callerFiles);
    // The stand-in's files are private; COMMAND gets the caller's mask back.
    const mode_t callerMask = ::umask(077);
    std::optional<Instance> standin;
    try {
        standin.emplace(options.standin);
    } catch (const std::exception& e) {
        report(e.what());
        return kExecFailed;
    }
    closeOwnOnExec(given);
    const auto env = commandEnvironment(*standin, home->path());
    if (!signIn(*zelk, env)) return kExecFailed;
    if (const int sig = takePendingStopSignal()) return 128 + sig;
    int status = 0;
    const pid_t pid = startCommand(options.command, env, callerMask, callerFiles, status);
    if (pid < 0) return status;
    return waitForCommand(pid);
}

}  // namespace standin
