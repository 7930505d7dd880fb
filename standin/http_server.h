// One listening port of the stand-in. Connections are read and written by one event-driven
// thread, so a slow or idle client costs a descriptor and a few kilobytes, never a worker: only a
// request whose head and body have arrived whole goes to the port's own pool of workers, which
// runs its route. Each port has its own thread and pool, so load on one never takes the
// capacity of the other.
//
// Limits, all of them answered or enforced by the reading thread:
//  - the request head must arrive whole within headTimeout of the connection's first byte
//    (of the accept, for a new connection) and be at most maxHead bytes (431 past it);
//  - a kept-alive connection may wait idleTimeout for its next request;
//  - a body over maxBody answers 413; the body must arrive within bodyTimeout;
//  - past maxConnections open connections, the one idle the longest is closed to make room,
//    and a new connection is refused at once when none is idle;
//  - past maxQueued requests waiting for a worker, a request answers 503 at once.
// Every refusal is the error envelope.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "http.h"

namespace standin {

struct ServerLimits {
    size_t maxBody = 1 << 20;
    size_t maxHead = 64 << 10;
    std::chrono::milliseconds headTimeout{10'000};
    std::chrono::milliseconds idleTimeout{30'000};
    std::chrono::milliseconds bodyTimeout{30'000};
    std::chrono::milliseconds writeTimeout{30'000};
    size_t maxConnections = 4096;
    unsigned workers = 8;  // at most; a worker idle for workerIdleLimit ends
    std::chrono::milliseconds workerIdleLimit{10'000};
    size_t maxQueued = 1024;
    // How long a worker that answered a request waits for the next one on the same connection
    // before handing the connection back to the reading thread (0: it never waits), and how
    // many workers may wait so at once.
    std::chrono::microseconds linger{0};
    unsigned maxLingering = 8;
};

class HttpServer {
public:
    HttpServer(const Router& router, ServerLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port). Returns the port, or -1.
    int bind(int port);
    // Serves on threads of its own until stop().
    void start();
    // Stops accepting and reading, lets the requests being run finish, and joins every thread.
    void stop();

    struct Impl;  // the library's side, in http_server.cpp

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
