#include "support/runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "app/run.h"
#include "context.h"
#include "support/command_test.h"
#include "support/fake_context.h"

namespace zelk::testing {

namespace {

std::filesystem::path makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

CommandRunner::CommandRunner() : now(fakeStartTime()), dir_(makeTempDir()) {
    env["ZELK_HOME"] = home().string();
    env["HOME"] = (dir_ / "user").string();
}

CommandRunner::~CommandRunner() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

RunResult CommandRunner::run(std::vector<std::string> args) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Context ctx;
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
    ctx.stdinIsTerminal = stdinIsTerminal;
    ctx.stdinIsCharDevice = stdinIsCharDevice;
    ctx.stdoutIsTerminal = stdoutIsTerminal;
    ctx.stdoutColour = stdoutColour;
    bindFakes(ctx, env, now, sleeps);
    ctx.workingDir = dir_;

    RunResult result;
    result.exitCode = app::exitStatus(ctx, app::run(ctx, args));
    result.out = out.str();
    result.err = err.str();
    return result;
}

RunResult runBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& input) {
    const std::filesystem::path dir = makeTempDir();
    const auto inPath = dir / "stdin", outPath = dir / "stdout", errPath = dir / "stderr";
    writeFile(inPath, input);

    std::vector<std::string> argStore{ZELK_BINARY_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    // The sanitizer settings of the test run belong to every process it starts.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value && !env.count(name)) envStore.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    RunResult result;
    if (rc != 0) {
        result.exitCode = -1;
        result.err = "spawn failed";
    } else {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace zelk::testing
