// zelk-standin: a local stand-in for the hosted service, so that zelk's whole walkthrough runs on
// one machine. The Control Plane and the Data Plane listen on two loopback ports over one SQLite
// database in the state directory; a restart on the same ports keeps every object.
//
//   zelk-standin [--state-dir DIR] [--port N] [--data-port M]     (0 or absent: any free port)
//
// Once both ports accept connections it prints "listening on http://127.0.0.1:CP" and
// "data plane on http://127.0.0.1:DP", and writes DIR/standin.pid and DIR/standin.json.
// SIGINT or SIGTERM stops it. Requests are logged to DIR/standin.log, never to standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "service.h"

namespace {

int parsePort(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || n < 0 || n > 65535) return -1;
    return static_cast<int>(n);
}

int bindPort(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

// Refuses to start while another stand-in lives on the same state directory.
bool claimPidFile(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (in >> pid && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) {
        std::fprintf(stderr, "zelk-standin: already running as process %ld (%s)\n", pid, path.c_str());
        return false;
    }
    std::ofstream(path, std::ios::trunc) << ::getpid() << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir = ".zelk-standin";
    int port = 0, dataPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--state-dir") {
            stateDir = argv[++i];
        } else if (i + 1 < argc && arg == "--port") {
            port = parsePort(argv[++i]);
        } else if (i + 1 < argc && arg == "--data-port") {
            dataPort = parsePort(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: zelk-standin [--state-dir DIR] [--port N] [--data-port M]\n");
            return 2;
        }
    }
    if (port < 0 || dataPort < 0) {
        std::fprintf(stderr, "zelk-standin: ports are numbers from 0 to 65535\n");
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
    if (!claimPidFile(stateDir + "/standin.pid")) return 1;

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

        httplib::Server controlPlane, dataPlane;
        // Small answers must not wait for the peer's delayed acknowledgement.
        controlPlane.set_tcp_nodelay(true);
        dataPlane.set_tcp_nodelay(true);
        // Keep-alive connections hold a worker each: enough workers that 16 agents never queue.
        dataPlane.new_task_queue = [] { return new httplib::ThreadPool(64); };
        // The library's default closes a connection after five requests, so an agent would
        // reconnect (and wait for a worker) every fifth request.
        dataPlane.set_keep_alive_max_count(1000);
        controlPlane.set_payload_max_length(1 << 20);
        dataPlane.set_payload_max_length(10 << 20);
        const int cp = bindPort(controlPlane, port);
        const int dp = bindPort(dataPlane, dataPort);
        if (cp <= 0 || dp <= 0) {
            std::fprintf(stderr, "zelk-standin: cannot listen on 127.0.0.1:%d and 127.0.0.1:%d\n", port, dataPort);
            ::unlink((stateDir + "/standin.pid").c_str());
            return 1;
        }
        standin::Service service{db,       sealer, log, accessLog, routes, "http://127.0.0.1:" + std::to_string(dp),
                                 stateDir, {}};
        service.migrate();
        service.seed();
        service.addControlPlaneRoutes(controlPlane);
        service.addDataPlaneRoutes(dataPlane);
        controlPlane.set_error_handler([](const standin::Request&, standin::Response& res) {
            if (res.status != 404 || !res.body.empty()) return;
            res.set_content(standin::json{{"error",
                                           {{"code", "zelk_not_found"},
                                            {"message", "No route answers on this path."},
                                            {"reason", "route_not_found"}}}}
                                .dump(),
                            "application/json");
        });

        std::thread cpThread([&] { controlPlane.listen_after_bind(); });
        std::thread dpThread([&] { dataPlane.listen_after_bind(); });
        while (!controlPlane.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!dataPlane.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        cpThread.join();
        dpThread.join();
        accessLog.stop();
        log.line("stopped");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelk-standin: %s\n", e.what());
        ::unlink((stateDir + "/standin.pid").c_str());
        return 1;
    }
    ::unlink((stateDir + "/standin.pid").c_str());
    return 0;
}
