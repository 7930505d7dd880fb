// zelk-standin: a local stand-in for the hosted service, so that zelk's whole walkthrough runs on
// one machine. The Control Plane and the Data Plane listen on two loopback ports over one SQLite
// database in the state directory; a restart on the same ports keeps every object.
//
//   zelk-standin [--state-dir DIR] [--port N] [--data-port M] [--policy-builder PROGRAM]
//
// Ports 0 or absent: any free port. PROGRAM compiles Scripted Policies' TypeScript at draft
// compile time (default: zelk-policy on the search path).
//
// Once both ports accept connections it prints "listening on http://127.0.0.1:CP" and
// "data plane on http://127.0.0.1:DP", and writes DIR/standin.pid (locked for as long as it
// runs) and DIR/standin.json. SIGINT or SIGTERM stops it. Requests are logged to
// DIR/standin.log, never to standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "http_server.h"
#include "service.h"

namespace {

int parsePort(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || n < 0 || n > 65535) return -1;
    return static_cast<int>(n);
}

// A positive count for the hidden tuning flags; -1 otherwise.
long parseCount(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || n <= 0) return -1;
    return n;
}

// Refuses to start while another stand-in lives on the same state directory. The running one
// holds a lock on its pid file for as long as it lives, so a stale file naming some unrelated
// process (a reused pid) never blocks a start. Returns the descriptor that holds the lock, or -1.
int claimPidFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "zelk-standin: open %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        std::fprintf(stderr, "zelk-standin: already running as process %ld (%s)\n", pid, path.c_str());
        ::close(fd);
        return -1;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "zelk-standin: write %s: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Open connections allowed on each port: thousands, within what the descriptor limit leaves
// beside the database, the log and the upstream connections.
size_t connectionsPerPort() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t spare = limit.rlim_cur > 512 ? (limit.rlim_cur - 256) / 2 : 128;
    return static_cast<size_t>(std::min<rlim_t>(spare, 4096));
}

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir = ".zelk-standin";
    std::string policyBuilder = "zelk-policy";
    int port = 0, dataPort = 0;
    standin::ServerLimits controlLimits, dataLimits;
    controlLimits.maxBody = 1 << 20;
    controlLimits.workers = 16;
    controlLimits.maxQueued = 256;
    dataLimits.maxBody = 10 << 20;
    // Agents wait on their upstreams: enough workers that 64 of them never queue.
    dataLimits.workers = 64;
    dataLimits.maxQueued = 1024;
    controlLimits.maxConnections = dataLimits.maxConnections = connectionsPerPort();
    bool badTuning = false;
    // Hidden tuning flags, for tests that must see a deadline pass or the connection bound
    // reached without waiting for the real ones.
    auto tune = [&](const char* text, auto apply) {
        const long n = parseCount(text);
        if (n < 0) badTuning = true;
        apply(controlLimits, n);
        apply(dataLimits, n);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--state-dir") {
            stateDir = argv[++i];
        } else if (i + 1 < argc && arg == "--port") {
            port = parsePort(argv[++i]);
        } else if (i + 1 < argc && arg == "--data-port") {
            dataPort = parsePort(argv[++i]);
        } else if (i + 1 < argc && arg == "--head-timeout-ms") {
            tune(argv[++i], [](standin::ServerLimits& l, long n) { l.headTimeout = std::chrono::milliseconds(n); });
        } else if (i + 1 < argc && arg == "--idle-timeout-ms") {
            tune(argv[++i], [](standin::ServerLimits& l, long n) { l.idleTimeout = std::chrono::milliseconds(n); });
        } else if (i + 1 < argc && arg == "--max-connections") {
            tune(argv[++i], [](standin::ServerLimits& l, long n) { l.maxConnections = static_cast<size_t>(n); });
        } else if (i + 1 < argc && arg == "--policy-builder") {
            policyBuilder = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: zelk-standin [--state-dir DIR] [--port N] [--data-port M] [--policy-builder "
                         "PROGRAM]\n");
            return 2;
        }
    }
    if (port < 0 || dataPort < 0) {
        std::fprintf(stderr, "zelk-standin: ports are numbers from 0 to 65535\n");
        return 2;
    }
    if (badTuning) {
        std::fprintf(stderr, "zelk-standin: tuning values are positive numbers\n");
        return 2;
    }
    ::umask(077);
    if (::mkdir(stateDir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zelk-standin: create %s: %s\n", stateDir.c_str(), std::strerror(errno));
        return 1;
    }
    if (::mkdir((stateDir + "/exports").c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zelk-standin: create %s/exports: %s\n", stateDir.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string pidPath = stateDir + "/standin.pid";
    const int pidLock = claimPidFile(pidPath);
    if (pidLock < 0) return 1;
    // The file goes before the lock does, so a stand-in starting meanwhile never takes the lock
    // of a file about to vanish.
    auto releasePidFile = [&] {
        ::unlink(pidPath.c_str());
        ::close(pidLock);
    };

    // Stop signals are taken by one thread, which stops the servers from outside the handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        standin::Database db(stateDir + "/standin.db");
        standin::Sealer sealer(stateDir + "/standin.key");
        standin::Log log(stateDir + "/standin.log");
        standin::AccessLogWriter accessLog(db, log);
        standin::RouteCache routes(db);

        standin::Router controlRoutes, dataRoutes;
        standin::HttpServer controlPlane(controlRoutes, controlLimits), dataPlane(dataRoutes, dataLimits);
        const int cp = controlPlane.bind(port);
        const int dp = dataPlane.bind(dataPort);
        if (cp <= 0 || dp <= 0) {
            std::fprintf(stderr, "zelk-standin: cannot listen on 127.0.0.1:%d and 127.0.0.1:%d\n", port, dataPort);
            releasePidFile();
            return 1;
        }
        standin::Service service{db,       sealer, log, accessLog, routes, "http://127.0.0.1:" + std::to_string(dp),
                                 stateDir, {}};
        service.policyBuilder = policyBuilder;
        service.migrate();
        service.seed();
        service.addControlPlaneRoutes(controlRoutes);
        service.addDataPlaneRoutes(dataRoutes);
        controlPlane.start();
        dataPlane.start();
        {
            std::ofstream info(stateDir + "/standin.json", std::ios::trunc);
            info << standin::json{{"pid", ::getpid()},
                                  {"control_plane_url", "http://127.0.0.1:" + std::to_string(cp)},
                                  {"data_plane_url", service.dataPlaneURL}}
                        .dump()
                 << "\n";
        }
        std::printf("listening on http://127.0.0.1:%d\ndata plane on http://127.0.0.1:%d\n", cp, dp);
        std::fflush(stdout);
        log.line("started");

        int sig = 0;
        sigwait(&stopSignals, &sig);
        controlPlane.stop();
        dataPlane.stop();
        accessLog.stop();
        log.line("stopped");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelk-standin: %s\n", e.what());
        releasePidFile();
        return 1;
    }
    releasePidFile();
    return 0;
}
