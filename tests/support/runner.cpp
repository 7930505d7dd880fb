/*
 * Runs commands for tests either inside this process, on a Context bound to fakes, or as a real
 * child process. A CommandRunner keeps its directory, environment, clock and recorded sleeps from
 * one run() to the next, while the streams are new each time. runBinary() uses a fresh directory
 * for each call and removes it afterwards.
 */
#include "support/runner.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "app/run.h"
#include "context.h"
#include "support/child_process.h"
#include "support/command_test.h"
#include "support/fake_context.h"

namespace zelk::testing {

namespace {

std::filesystem::path makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the name of the created
    // directory.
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
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

RunResult CommandRunner::run(std::vector<std::string> args) {
    // A new stream over input, so each run reads it from the start.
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

    RunResult result;
    {
        ChildProcess child(zelkCommand(args), env, {.in = inPath, .out = outPath, .err = errPath});
        if (!child.started()) {
            result.exitCode = -1;
            result.err = "spawn failed";
        } else {
            // The files are read after wait(), when the child has finished writing.
            result.exitCode = child.wait().code;
            result.out = readFile(outPath);
            result.err = readFile(errPath);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace zelk::testing
