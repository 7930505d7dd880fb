#include "app/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/root.h"
#include "cli/command.h"
#include "output/terminal.h"

namespace zelk::app {

Status run(Context& ctx, const std::vector<std::string>& args) {
    // Errors are values; an exception reaching this point (memory exhausted, a library's own
    // failure) still ends the command with one line, never an abort.
    try {
        auto root = newRootCommand(ctx);
        return cli::execute(*root, ctx, args);
    } catch (const std::bad_alloc&) {
        return Error("out of memory");
    } catch (const std::exception& e) {
        return Error(std::string("internal error: ") + e.what());
    } catch (...) {
        return Error("internal error");
    }
}

int exitStatus(Context& ctx, const Status& status) {
    if (status.ok() || status.error().isCancelled()) return 0;
    // Messages carry server text: shown terminal-safe, like every human output.
    *ctx.err << output::terminalSafe(status.error().message()) << "\n";
    ctx.err->flush();
    return 1;
}

namespace {

bool isCharDevice(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::optional<std::string> realLookupEnv(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

int mainEntry(int argc, char** argv) {
    // Our streams are the only writers of the standard streams, so they need not stay in step
    // with C stdio; this makes large outputs cheap. Standard error stays unbuffered. Standard
    // output is buffered: a command that lets a child process write to the same stream flushes
    // ctx.out first, or the child's text comes before ours.
    std::ios::sync_with_stdio(false);

    Context ctx;
    ctx.in = &std::cin;
    ctx.out = &std::cout;
    ctx.err = &std::cerr;
    ctx.stdinIsTerminal = isatty(STDIN_FILENO) == 1;
    ctx.stdinIsCharDevice = isCharDevice(STDIN_FILENO);
    ctx.stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
    ctx.stderrIsTerminal = isatty(STDERR_FILENO) == 1;
    ctx.lookupEnv = realLookupEnv;
    ctx.stdoutColour = ctx.stdoutIsTerminal && ctx.env("NO_COLOR").empty() && ctx.env("TERM") != "dumb";
    ctx.now = [] { return std::chrono::system_clock::now(); };
    ctx.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    std::error_code ec;
    ctx.workingDir = std::filesystem::current_path(ec);

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Status status = run(ctx, args);
    std::cout.flush();
    return exitStatus(ctx, status);
}

}  // namespace zelk::app
