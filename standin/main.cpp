// zelk-standin: a local stand-in for the hosted service, so that zelk's whole walkthrough runs on
// one machine. The Control Plane and the Data Plane listen on two loopback ports over one SQLite
// database in the state directory; a restart on the same ports keeps every object.
//
//   zelk-standin [--state-dir DIR] [--port N] [--data-port M] [--policy-builder PROGRAM]
//   zelk-standin exec [FLAGS] [--zelk PROGRAM] -- COMMAND [ARG...]
//   zelk-standin --help
//
// help.cpp holds the full usage text; exec.h describes exec.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exec.h"
#include "help.h"
#include "instance.h"

namespace {

int usageError(const std::string& message, int status) {
    std::fprintf(stderr, "zelk-standin: %s\n%s", message.c_str(), standin::kUsage);
    return status;
}

// Serves until SIGINT or SIGTERM.
int serve(const standin::Options& options, const sigset_t& stopSignals) {
    ::umask(077);
    try {
        standin::Instance standin(options);
        std::printf("listening on %s\ndata plane on %s\n", standin.controlPlaneURL().c_str(),
                    standin.dataPlaneURL().c_str());
        if (standin.temporaryState())
            std::printf("state in %s, removed when the stand-in stops\n", standin.stateDir().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stopSignals, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelk-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool exec = !args.empty() && args[0] == "exec";
    // Among the flags, not in exec's COMMAND.
    const auto flagsEnd = exec ? standin::execCommandStart(args, 1) : args.size();
    for (size_t i = 0; i < flagsEnd; ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(standin::kHelp, stdout);
            return 0;
        }
    }

    // Stop signals (and, for exec, its command's end) are taken by the main thread alone: they
    // are blocked before any thread starts, and every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (exec) sigaddset(&signals, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (exec) {
        standin::ExecOptions options;
        const std::string error = standin::parseExecArgs({args.begin() + 1, args.end()}, options);
        if (!error.empty()) return usageError(error, standin::kExecFailed);
        return standin::runExec(options);
    }
    standin::Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto read = standin::readFlag(options, args, i);
        if (!read) return usageError("unknown argument " + args[i], 2);
        if (!read->empty()) return usageError(*read, 2);
    }
    return serve(options, signals);
}
