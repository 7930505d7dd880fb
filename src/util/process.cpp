#include "util/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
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
    const int code = waitFor(middle);
    if (code == 0) return {};
    return startError(argv[0], code > 0 ? code : ECHILD);
}

Status openBrowser(const std::string& url) {
    if (!safeToOpen(url)) return Error("not an http or https address");
#ifdef __APPLE__
    return startDetached({"open", url});
#else
    return startDetached({"xdg-open", url});
#endif
}

Result<int> runAndWait(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return Error("exec: no program given");
    auto args = argvPointers(argv);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return startError(argv[0], rc);
    const int code = waitFor(pid);
    if (code < 0) return Error("wait: " + argv[0] + ": " + std::strerror(errno));
    return code;
}

}  // namespace zelk::process
