// zelk-standin-upstream: an echo server that stands for an upstream API. It answers every request
// with what it received (method, path, query, headers and body) as JSON, answers /status/{code}
// with that status, and counts requests (GET /_count).
//
//   zelk-standin-upstream [--port N]     (0 or absent: any free port)
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    int port = 0;
    const char* usage =
        "usage: zelk-standin-upstream [--port N]\n"
        "An echo server for zelk-standin to proxy to: every request is answered with its method, path,\n"
        "query, headers and body as JSON; /status/CODE answers with that status; GET /_count tells how\n"
        "many requests were echoed. --port N: the port on 127.0.0.1 (default 0: any free port).\n";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::atomic<long> count{0};
    httplib::Server server;
    server.set_tcp_nodelay(true);
    // Each kept-alive connection holds a worker until it closes: more workers than the stand-in's
    // Data Plane has (each of which may keep one connection here), so none ever waits for another's
    // idle connection to time out. And more than the library's default of five requests per
    // connection, as a real upstream would allow.
    server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    server.set_keep_alive_max_count(1000);
    server.Get("/_count", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"count", count.load()}}.dump(), "application/json");
    });
    auto echo = [&](const httplib::Request& req, httplib::Response& res) {
        ++count;
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : req.headers) {
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            headers[name] = value;
        }
        const auto q = req.target.find('?');
        int status = 200;
        if (req.path.rfind("/status/", 0) == 0) status = std::atoi(req.path.c_str() + 8);
        if (status < 200 || status > 599) status = 400;
        res.status = status;
        res.set_content(nlohmann::json{{"method", req.method},
                                       {"path", req.path},
                                       {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
                                       {"headers", headers},
                                       {"body", req.body}}
                            .dump(),
                        "application/json");
    };
    const std::string any = R"(/.*)";
    server.Get(any, echo);
    server.Post(any, echo);
    server.Put(any, echo);
    server.Patch(any, echo);
    server.Delete(any, echo);
    server.Options(any, echo);

    const int bound =
        port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "zelk-standin-upstream: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
    listener.join();
    return 0;
}
