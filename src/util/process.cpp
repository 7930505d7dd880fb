#include "util/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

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
