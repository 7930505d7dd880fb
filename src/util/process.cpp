#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>

#include "util/text.h"
#include "util/url.h"

extern char** environ;

namespace zelk::process {
namespace {

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

Error startError(const std::string& program, int code) {
    if (code == ENOENT) return Error("exec: " + text::quote(program) + ": executable file not found in $PATH");
    return Error("exec: " + text::quote(program) + ": " + std::strerror(code));
}

// The child's end, or nothing when waiting failed (errno says why).
std::optional<ExitStatus> waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
    return ExitStatus{WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

// Copies everything read from `fd` to `out` until the writing side is closed.
void copyAll(int fd, std::ostream& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.write(buffer, n);
    }
    out.flush();
}

// The opener follows whatever scheme it has a handler for (a local file, a desktop entry, an
// application link) and reads a leading "-" as an option of its own. The address it is given
// comes from a server, so only an absolute web address with a host is handed over.
bool safeToOpen(const std::string& address) {
    for (const unsigned char c : address) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    auto parsed = url::parse(address);
    return parsed && parsed->isWebAddress();
}

}  // namespace

Status startDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return Error("exec: no program given");
    auto args = argvPointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }

    // An intermediate child starts the program and exits at once, so the program is adopted by
    // init and reaped there; the intermediate child's exit code carries the start result.
    const pid_t middle = fork();
    if (middle < 0) {
        const int code = errno;
        posix_spawn_file_actions_destroy(&actions);
        return startError(argv[0], code);
    }
    if (middle == 0) {
        setsid();
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        _exit(rc == 0 ? 0 : (rc & 0xff));
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto end = waitFor(middle);
    if (end && end->success()) return {};
    return startError(argv[0], end && end->signal == 0 && end->code > 0 ? end->code : ECHILD);
}

Status openBrowser(const std::string& url) {
    if (!safeToOpen(url)) return Error("not an http or https address");
#ifdef __APPLE__
    return startDetached({"open", url});
#else
    return startDetached({"xdg-open", url});
#endif
}

std::string ExitStatus::text() const {
    if (signal != 0) return std::string("signal: ") + ::strsignal(signal);
    return "exit status " + std::to_string(code);
}

Result<ExitStatus> runAndWait(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty() || argv[0].empty()) return Error("exec: no program given");
    auto args = argvPointers(argv);
    const bool copyOutput = options.out != nullptr && !options.discardOutput;
    int pipeFDs[2] = {-1, -1};
    if (copyOutput && ::pipe2(pipeFDs, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (copyOutput) posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    if (options.discardOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (copyOutput) ::close(pipeFDs[1]);
    if (rc != 0) {
        if (copyOutput) ::close(pipeFDs[0]);
        // A path names the program itself; a bare name was looked up on PATH.
        if (argv[0].find('/') != std::string::npos) return Error("fork/exec " + argv[0] + ": " + std::strerror(rc));
        return startError(argv[0], rc);
    }
    if (copyOutput) {
        copyAll(pipeFDs[0], *options.out);
        ::close(pipeFDs[0]);
    }
    const auto end = waitFor(pid);
    if (!end) return Error("wait: " + argv[0] + ": " + std::strerror(errno));
    return *end;
}

}  // namespace zelk::process

namespace zelk::process {

namespace {

// A pipe whose ends close with the holder.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void closeWrite() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
};

}  // namespace

Result<Captured> runCaptured(const std::vector<std::string>& argv, const std::string& dir,
                             std::chrono::milliseconds limit, size_t maxOutput,
                             const std::optional<std::vector<std::string>>& env) {
    if (argv.empty() || argv[0].empty()) return Error("exec: no program given");
    Pipe out, err;
    if (out.fd[0] < 0 || err.fd[0] < 0) return Error(std::string("pipe: ") + std::strerror(errno));
    auto args = argvPointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // Its own process group, so that a time-out ends whatever the program started as well.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const auto envp = env ? argvPointers(*env) : std::vector<char*>();
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return startError(argv[0], rc);
    out.closeWrite();
    err.closeWrite();

    Captured result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            const size_t room = maxOutput - std::min(maxOutput, sinks[i]->size());
            if (static_cast<size_t>(got) > room) result.truncated = true;
            sinks[i]->append(buf, std::min(room, static_cast<size_t>(got)));
        }
    }
    // A program may close its streams and still run: it gets what is left of the time limit.
    while (!result.timedOut) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return result;
        }
        if (done < 0 && errno != EINTR) return result;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }
        ::usleep(2000);
    }
    ::kill(-pid, SIGKILL);
    if (const auto ended = waitFor(pid)) result.exitCode = ended->code;
    return result;
}

}  // namespace zelk::process
