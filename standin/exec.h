// `zelk-standin exec [flags] -- COMMAND...`: runs COMMAND against a stand-in of its own, the way
// a CI job uses a local double of a hosted service.
//
// The stand-in starts on free ports (unless --port/--data-port say otherwise) with a temporary
// state directory (unless --state-dir names one), and zelk signs in to it in a fresh private
// ZELK_HOME. COMMAND then runs, without a shell, with ZELK_HOME, ZELK_API_BASE (the Control
// Plane), ZELK_PROXY_URL and ZELK_ADMIN_URL (the Data Plane) set, and with the variables that
// would point zelk at some other server or identity removed. SIGINT and SIGTERM sent to exec are
// passed on to COMMAND. When COMMAND ends the stand-in stops, the temporary directories are
// removed, and exec exits with COMMAND's status: its exit code, 128 + the signal that ended it,
// 127 when it is not found, 126 when it cannot be run. exec's own failures (a bad flag, a
// stand-in that cannot start, no zelk to sign in with) exit 125 before COMMAND runs.
#pragma once

#include <string>
#include <vector>

#include "instance.h"

namespace standin {

struct ExecOptions {
    Options standin;
    // The zelk that signs in: empty looks beside zelk-standin's own executable, then on PATH.
    std::string zelk;
    std::vector<std::string> command;
};

// Exit statuses of exec itself.
constexpr int kExecFailed = 125;
constexpr int kCommandNotRunnable = 126;
constexpr int kCommandNotFound = 127;

// Where COMMAND starts in args (after "--", or at the first argument that is not a flag),
// reading exec's flags from args[first]; args.size() when there is no COMMAND.
size_t execCommandStart(const std::vector<std::string>& args, size_t first);

// Parses the arguments after "exec". Returns an error message, or "" when they are good.
std::string parseExecArgs(const std::vector<std::string>& args, ExecOptions& options);

// Runs exec to the end and returns the status to exit with. SIGINT, SIGTERM and SIGCHLD must be
// blocked in every thread (the caller blocks them before anything starts a thread).
int runExec(const ExecOptions& options);

}  // namespace standin
