// list-server: serves large API Instance list responses for scripts/bench.
//
//   list-server [--port N]
//
// GET /rows/<N>/api/api-instances answers a list of N API Instances (about 290 bytes each, so
// 100000 rows are about 29 MB) with the shapes the Control Plane sends: strings, numbers with
// fractions, booleans, nulls, nested objects and arrays, escapes and non-ASCII text. The body of
// each size is built once and kept. The first line on standard output is
// "listening on http://127.0.0.1:PORT". SIGINT or SIGTERM stops it.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

httplib::Server* gServer = nullptr;

void stop(int) {
    if (gServer != nullptr) gServer->stop();
}

std::string instance(size_t i) {
    char id[32];
    std::snprintf(id, sizeof id, "api_%016zx", i * 2654435761u);
    const char* statuses[] = {"active", "disabled", "active", "deleted"};
    std::string row = "{\"id\":\"";
    row += id;
    row += "\",\"name\":\"Instance \\\"";
    row += std::to_string(i);
    row += "\\\" caf\xc3\xa9 <prod>\",\"adapter_id\":\"general\",\"status\":\"";
    row += statuses[i % 4];
    row += "\",\"test_evidence_state\":";
    row += i % 3 == 0 ? "null" : "\"passed\"";
    row +=
        ",\"last_used_at\":\"2026-01-02T03:04:05Z\",\"last_tested_at\":null,"
        "\"tags\":{\"weight\":";
    row += std::to_string(i % 10) + ".25";
    row += ",\"zones\":[\"eu\",1]},\"ip_filter_enabled\":";
    row += i % 2 == 0 ? "true" : "false";
    row += ",\"latency_ms\":1.5e-3}";
    return row;
}

std::string listBody(size_t rows) {
    std::string body = "{\"items\":[";
    for (size_t i = 0; i < rows; ++i) {
        if (i > 0) body += ',';
        body += instance(i);
    }
    body += "],\"next_cursor\":null}";
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    }
    httplib::Server server;
    std::mutex mu;
    std::map<size_t, std::string> bodies;
    server.Get(R"(/rows/(\d+)/api/api-instances)", [&](const httplib::Request& req, httplib::Response& res) {
        const size_t rows = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
        std::lock_guard<std::mutex> lock(mu);
        auto it = bodies.find(rows);
        if (it == bodies.end()) it = bodies.emplace(rows, listBody(rows)).first;
        res.set_content(it->second, "application/json");
    });
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "list-server: cannot listen\n");
        return 1;
    }
    gServer = &server;
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
