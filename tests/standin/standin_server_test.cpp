// The stand-in as a server that hostile clients reach: a real process, raw sockets that misbehave
// the way a library client never would, and the database held from outside to stall its writer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/loopback.h"
#include "support/runner.h"

using namespace zelk::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Answer {
    int status = 0;  // 0: no whole answer arrived
    std::string headers;
    std::string body;
};

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Whether `fd` has something to read (or was closed) within `limit`.
bool readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// Reads one answer with a Content-Length body; `limit` bounds each wait for bytes. `carry` holds
// what was read past the answer (the next answers), and is read first.
Answer readAnswer(int fd, std::chrono::milliseconds limit, std::string& carry) {
    std::string& in = carry;
    char buf[16384];
    for (;;) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            Answer a;
            a.headers = in.substr(0, end);
            size_t length = 0;
            if (const auto at = a.headers.find("Content-Length: "); at != std::string::npos)
                length = std::stoul(a.headers.substr(at + 16));
            if (in.size() >= end + 4 + length) {
                a.status = std::stoi(in.substr(9, 3));
                a.body = in.substr(end + 4, length);
                in.erase(0, end + 4 + length);
                return a;
            }
        }
        if (!readable(fd, limit)) return {};
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        in.append(buf, static_cast<size_t>(n));
    }
}

Answer readAnswer(int fd, std::chrono::milliseconds limit = 10s) {
    std::string carry;
    return readAnswer(fd, limit, carry);
}

// Whether the peer closed `fd` within `limit` (everything it sent before is read and dropped).
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        if (!readable(
                fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            return false;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// One request on a connection of its own.
Answer roundTrip(int port, const std::string& request, std::chrono::milliseconds limit = 10s) {
    const int fd = connectToLoopback(port);
    sendAll(fd, request);
    Answer a = readAnswer(fd, limit);
    ::close(fd);
    return a;
}

std::string headerValue(const Answer& a, const std::string& name) {
    const auto at = a.headers.find(name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 2;
    return a.headers.substr(start, a.headers.find('\r', start) - start);
}

void expectEnvelope(const Answer& a, int status, const std::string& reason) {
    EXPECT_EQ(a.status, status) << a.headers << "\n" << a.body;
    const json body = json::parse(a.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << a.body;
    EXPECT_FALSE(body["error"].value("code", "").empty()) << a.body;
    EXPECT_EQ(body["error"].value("reason", ""), reason) << a.body;
    EXPECT_EQ(body["error"].value("request_id", "").rfind("req_", 0), 0u) << a.body;
}

class StandinServer : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-server-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::ifstream log(dir_ / "state" / "standin.log");
            std::cerr << "stand-in log:\n" << log.rdbuf() << "\n";
        }
        standin_.reset();
        std::filesystem::remove_all(dir_);
    }

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{ZELK_STANDIN_PATH, "--state-dir", (dir_ / "state").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        standin_ = std::make_unique<Process>(args, dir_ / "standin.out");
        const std::string cp = standin_->waitForLine(dir_ / "standin.out", "listening on ");
        const std::string dp = standin_->waitForLine(dir_ / "standin.out", "data plane on ");
        ASSERT_FALSE(cp.empty());
        ASSERT_FALSE(dp.empty());
        cp_ = std::stoi(cp.substr(cp.rfind(':') + 1));
        dp_ = std::stoi(dp.substr(dp.rfind(':') + 1));
    }

    // The headers of the operator's calls: a bearer session from the local sign-in and the Team.
    std::string operatorHeaders() {
        const Answer login = roundTrip(cp_, get("/api/auth/login"));
        const std::string token = headerValue(login, "Set-Cookie").substr(13);
        const std::string auth = "Authorization: Bearer " + token.substr(0, token.find(';')) + "\r\n";
        const json teams = json::parse(roundTrip(cp_, get("/api/teams", auth)).body, nullptr, false);
        if (!teams.is_object() || teams["items"].empty()) return {};
        return auth + "X-ZELK-Team-ID: " + teams["items"][0].value("id", "") + "\r\n";
    }

    std::filesystem::path dir_;
    std::unique_ptr<Process> standin_;
    int cp_ = 0, dp_ = 0;
};

TEST_F(StandinServer, RefusalsOfBothPortsAreTheErrorEnvelope) {
    start();
    struct Case {
        const char* name;
        bool dataPlane;
        std::string request;
        int status;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"head over 64 KiB", false, get("/api/system/healthz", "X-Filler: " + std::string(70 << 10, 'a') + "\r\n"), 431,
         "request_head_too_large"},
        {"head over 64 KiB, data plane", true, get("/readyz", "X-Filler: " + std::string(70 << 10, 'a') + "\r\n"), 431,
         "request_head_too_large"},
        {"body over 1 MiB", false,
         "POST /api/auth/logout HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n",
         413, "request_body_too_large"},
        {"body over 10 MiB", true,
         "POST /b/bind_x/y HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string((10 << 20) + 1) + "\r\n\r\n", 413,
         "request_body_too_large"},
        {"no route", false, get("/nowhere"), 404, "route_not_found"},
        {"no route, data plane", true, get("/nowhere"), 404, "route_not_found"},
        {"no binding, data plane", true, get("/b/bind_missing/x"), 404, "route_not_found"},
        {"not HTTP", false, "HELLO\r\n\r\n", 400, "malformed_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectEnvelope(roundTrip(c.dataPlane ? dp_ : cp_, c.request), c.status, c.reason);
    }
}

// The worker that answered a request takes the next one on the same connection when it comes
// whole at once; anything else (a split body, a malformed path, pipelined requests) must fare
// exactly as through the reading thread.
TEST_F(StandinServer, EveryRequestOnAKeptAliveConnectionIsAnsweredInOrder) {
    start();
    const int fd = connectToLoopback(dp_);
    std::string carry;
    for (int i = 0; i < 3; ++i) {
        sendAll(fd, get("/readyz"));
        EXPECT_EQ(readAnswer(fd, 10s, carry).status, 200);
    }
    sendAll(fd, get("/readyz") + get("/nowhere") + get("/readyz"));
    EXPECT_EQ(readAnswer(fd, 10s, carry).status, 200);
    expectEnvelope(readAnswer(fd, 10s, carry), 404, "route_not_found");
    EXPECT_EQ(readAnswer(fd, 10s, carry).status, 200);
    const std::string post = "POST /b/bind_missing/x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    sendAll(fd, post + "12345");
    std::this_thread::sleep_for(50ms);
    sendAll(fd, "67890");
    expectEnvelope(readAnswer(fd, 10s, carry), 404, "route_not_found");
    sendAll(fd, get("/b/bind_x/%zz", "Connection: close\r\n"));
    expectEnvelope(readAnswer(fd, 10s, carry), 400, "invalid_path");
    EXPECT_TRUE(closedWithin(fd, 5s));
    ::close(fd);
}

// Connections that send their next request the moment they have an answer never keep their
// workers from a request that waits for one.
TEST_F(StandinServer, BusyConnectionsLeaveWorkersToWaitingRequests) {
    start({"--workers", "2"});
    std::atomic<bool> done{false};
    std::vector<std::thread> loops;
    for (int i = 0; i < 2; ++i)
        loops.emplace_back([&] {
            const int fd = connectToLoopback(dp_);
            std::string carry;
            while (!done) {
                sendAll(fd, get("/readyz"));
                if (readAnswer(fd, 10s, carry).status != 200) break;
            }
            ::close(fd);
        });
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    const Answer a = roundTrip(dp_, get("/readyz"), 5s);
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    for (auto& t : loops) t.join();
    EXPECT_EQ(a.status, 200);
    EXPECT_LT(waited, 2s);
}

TEST_F(StandinServer, DeeplyNestedBodiesAreRefusedAndTheProcessLives) {
    start();
    const std::string auth = operatorHeaders();
    ASSERT_FALSE(auth.empty());
    const std::string deep = R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string route : {"/api/auth/api-keys", "/api/client-instances"}) {
        SCOPED_TRACE(route);
        const std::string request = "POST " + route +
                                    " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nIdempotency-Key: "
                                    "k1\r\n" +
                                    auth + "Content-Length: " + std::to_string(deep.size()) + "\r\n\r\n" + deep;
        expectEnvelope(roundTrip(cp_, request), 400, "invalid_json");
    }
    EXPECT_EQ(roundTrip(cp_, get("/api/system/healthz")).status, 200);
    EXPECT_EQ(roundTrip(dp_, get("/readyz")).status, 200);
}

TEST_F(StandinServer, IdleAndSlowClientsLeaveBothPortsAnswering) {
    start();
    std::vector<int> idle, slow;
    for (int port : {cp_, dp_}) {
        for (int i = 0; i < 80; ++i) idle.push_back(connectToLoopback(port));
        for (int i = 0; i < 80; ++i) {
            slow.push_back(connectToLoopback(port));
            sendAll(slow.back(), "GET /api/system/healthz HTTP/1.1\r\n");
        }
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        for (int line = 0; !done; ++line) {
            for (int fd : slow) sendAll(fd, "X-Slow-" + std::to_string(line) + ": 1\r\n");
            std::this_thread::sleep_for(200ms);
        }
    });
    // Bounds for a failure only: these answer in milliseconds.
    EXPECT_EQ(roundTrip(cp_, get("/api/system/healthz"), 3s).status, 200);
    EXPECT_EQ(roundTrip(dp_, get("/readyz"), 3s).status, 200);
    done = true;
    dribble.join();
    for (int fd : idle) ::close(fd);
    for (int fd : slow) ::close(fd);
}

TEST_F(StandinServer, HeadDeadlineAndIdleTimeoutCloseConnections) {
    start({"--head-timeout-ms", "300", "--idle-timeout-ms", "300"});
    // Nothing sent.
    const int silent = connectToLoopback(cp_);
    // A head that never ends, one line at a time, faster than any per-read timeout.
    const int slowloris = connectToLoopback(dp_);
    sendAll(slowloris, "GET /readyz HTTP/1.1\r\n");
    // A kept-alive connection after one answered request.
    const int keptAlive = connectToLoopback(cp_);
    sendAll(keptAlive, get("/api/system/healthz"));
    ASSERT_EQ(readAnswer(keptAlive).status, 200);

    std::atomic<bool> done{false};
    std::thread dribble([&] {
        for (int line = 0; !done; ++line) {
            sendAll(slowloris, "X-Slow-" + std::to_string(line) + ": 1\r\n");
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(closedWithin(silent, 5s));
    EXPECT_TRUE(closedWithin(slowloris, 5s));
    EXPECT_TRUE(closedWithin(keptAlive, 5s));
    done = true;
    dribble.join();
    for (int fd : {silent, slowloris, keptAlive}) ::close(fd);
}

TEST_F(StandinServer, PastTheConnectionBoundTheLongestIdleIsClosed) {
    start({"--max-connections", "8"});
    std::vector<int> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(connectToLoopback(cp_));
        sendAll(open.back(), get("/api/system/healthz"));
        ASSERT_EQ(readAnswer(open.back()).status, 200);
    }
    EXPECT_EQ(roundTrip(cp_, get("/api/system/healthz"), 3s).status, 200);
    EXPECT_TRUE(closedWithin(open.front(), 5s));
    // The others stay usable.
    sendAll(open.back(), get("/api/system/healthz"));
    EXPECT_EQ(readAnswer(open.back()).status, 200);
    for (int fd : open) ::close(fd);
}

// Readiness is whether the database answers, read beside the writer: a write held from outside
// does not make either plane unready, and a database without its operator is not ready.
TEST_F(StandinServer, ReadinessIsTheDatabaseAnsweringBesideTheWriter) {
    start();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "state" / "standin.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& [port, path] : {std::pair{cp_, "/api/system/readyz"}, std::pair{dp_, "/readyz"}}) {
        const Answer a = roundTrip(port, get(path), 3s);
        EXPECT_EQ(a.status, 200) << path;
        EXPECT_EQ(json::parse(a.body, nullptr, false).value("status", ""), "ready") << a.body;
    }
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM users; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    for (const auto& [port, path] : {std::pair{cp_, "/api/system/readyz"}, std::pair{dp_, "/readyz"}}) {
        const Answer a = roundTrip(port, get(path), 3s);
        EXPECT_EQ(a.status, 503) << path;
        EXPECT_EQ(json::parse(a.body, nullptr, false).value("status", ""), "unavailable") << a.body;
    }
}

TEST_F(StandinServer, OnlyALiveStandinHoldsThePidFile) {
    // A pid file left behind that names a live, unrelated process: this test's own.
    std::filesystem::create_directories(dir_ / "state");
    std::ofstream(dir_ / "state" / "standin.pid") << ::getpid() << "\n";
    start();
    Process second({ZELK_STANDIN_PATH, "--state-dir", (dir_ / "state").string()}, dir_ / "second.out");
    EXPECT_EQ(second.wait(), 1);
    std::ifstream err(dir_ / "second.out.err");
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("already running"), std::string::npos) << text;
}

// The access-log writer stalled by a write transaction held from outside: agents are held back
// once the oldest unrecorded request is older than the loss window allows, and only the reads of
// the access log wait for the writer.
TEST_F(StandinServer, AStalledAccessLogWriterHoldsBackAgentsAndAccessLogReadsOnly) {
    start();
    std::map<std::string, std::string> env = {{"ZELK_HOME", (dir_ / "home").string()},
                                              {"HOME", (dir_ / "user").string()}};
    const std::string cpURL = "http://127.0.0.1:" + std::to_string(cp_);
    ASSERT_EQ(runBinary({"login", "--server", cpURL}, env).exitCode, 0);
    auto zelkJSON = [&](std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.end(), {"--output", "json"});
        const RunResult r = runBinary(args, env, input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    };
    const std::string api = zelkJSON({"api", "create", "general", "--name", "stall", "--base-url",
                                      "http://127.0.0.1:9/v1", "--auth", "bearer-header", "--credential-stdin"},
                                     R"({"value":"Bearer s"})")
                                .value("api_instance_id", "");
    const std::string client = zelkJSON({"client", "create", "--name", "stall"}).value("client_id", "");
    const std::string binding =
        zelkJSON({"client", "bind", client, "--api-instance", api, "--alias", "demo"}).value("client_binding_id", "");
    ASSERT_FALSE(binding.empty());
    const std::string operatorCall = operatorHeaders();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "state" / "standin.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Refused for want of a credential, and recorded like every proxied request.
    const Answer first = roundTrip(dp_, get("/b/" + binding + "/x"));
    EXPECT_EQ(first.status, 401);
    const auto answeredAt = std::chrono::steady_clock::now();

    // A route that does not read the access log answers at once (the database's own lock, held
    // here, would stall any route that writes).
    EXPECT_EQ(roundTrip(cp_, get("/api/system/healthz"), 3s).status, 200);
    const int events = connectToLoopback(cp_);
    sendAll(events, get("/api/access-log/events", operatorCall));
    // Past the loss window, the next agent is not answered while the writer is stalled.
    std::this_thread::sleep_until(answeredAt + 120ms);
    const int agent = connectToLoopback(dp_);
    sendAll(agent, get("/b/" + binding + "/y"));
    EXPECT_FALSE(readable(agent, 300ms));
    EXPECT_FALSE(readable(events, 0ms));

    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(readAnswer(agent).status, 401);
    const Answer log = readAnswer(events);
    EXPECT_EQ(log.status, 200);
    const std::string id = headerValue(first, "X-ZELK-Request-ID");
    ASSERT_FALSE(id.empty());
    EXPECT_NE(log.body.find(id), std::string::npos) << log.body;
    ::close(agent);
    ::close(events);
}

}  // namespace

// Threads of the running stand-in.
size_t threadsOf(pid_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++n;
    return n;
}

// Workers start as requests wait for them and end once idle: a burst of requests that each hold
// a worker (sign-ins waiting for the database, locked from outside) leaves no threads behind.
TEST_F(StandinServer, WorkersStartUnderLoadAndEndWhenIdle) {
    start({"--worker-idle-ms", "200"});
    ASSERT_EQ(roundTrip(cp_, get("/api/system/healthz")).status, 200);
    const auto idleWithin = [&](size_t limit) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (threadsOf(standin_->pid()) <= limit) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    // No worker is left from the request above once it has been idle.
    const size_t base = threadsOf(standin_->pid());
    ASSERT_TRUE(idleWithin(base - 1));
    const size_t quiet = threadsOf(standin_->pid());

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "state" / "standin.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<int> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(connectToLoopback(cp_));
        sendAll(waiting.back(), get("/api/auth/login"));
    }
    bool grew = false;
    for (auto until = std::chrono::steady_clock::now() + 3s; !grew && std::chrono::steady_clock::now() < until;) {
        grew = threadsOf(standin_->pid()) >= quiet + 6;
        if (!grew) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(grew) << threadsOf(standin_->pid()) << " threads, " << quiet << " when idle";
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    for (int fd : waiting) {
        EXPECT_EQ(readAnswer(fd).status, 302);  // signed in, sent on to the console
        ::close(fd);
    }
    // At most one ended worker waits to be joined.
    EXPECT_TRUE(idleWithin(quiet + 1)) << threadsOf(standin_->pid()) << " threads, " << quiet << " when idle";
    EXPECT_EQ(roundTrip(cp_, get("/api/system/healthz")).status, 200);
}
