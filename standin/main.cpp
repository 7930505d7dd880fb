// zelk-standin: a tiny local stand-in for the Control Plane and the Data Plane admin endpoint,
// for demonstrations and benchmarks. It answers the health, version, auth and adapter routes
// with fixed JSON, signs in through the development login URL (one session per process),
// and answers everything else with the service's 404 error envelope.
//
//   zelk-standin [--port N]     (0 or absent: any free port)
//
// The first line on standard output is "listening on http://127.0.0.1:PORT". SIGINT or
// SIGTERM stops it.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

constexpr const char* kJSON = "application/json";

void addRoutes(httplib::Server& server) {
    auto fixed = [&server](const char* path, std::string body) {
        server.Get(path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, kJSON); });
    };
    fixed("/api/system/healthz", R"({"status":"ok"})");
    fixed("/api/system/readyz",
          R"({"status":"ready","store":"memory","schema_version":12,"migration_table":"schema_migrations",)"
          R"("clickhouse_schema_version":3,"clickhouse_migration_table":"ch_migrations","clickhouse_access_log_schema":"v2"})");
    fixed("/api/system/version",
          R"({"version":"0.0.0-standin","schema_version":12,"clickhouse_schema_version":3,)"
          R"("clickhouse_migration_table":"ch_migrations","clickhouse_access_log_schema":"v2"})");
    fixed("/api/auth/config", R"({"mode":"local"})");
    fixed("/api/adapters",
          R"({"items":[{"id":"general","name":"General HTTP API"},{"id":"github","name":"GitHub"},)"
          R"({"id":"openai","name":"OpenAI"}]})");
    fixed("/api/api-instances",
          R"({"items":[{"id":"api_0123456789abcdefgh","name":"demo-api","adapter_id":"general","status":"enabled"}]})");
    fixed("/readyz", R"({"status":"ready"})");
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status != 404) return;
        res.set_content(R"({"error":{"code":"zelk_not_found","message":"Not found.","reason":"route_not_found"}})", kJSON);
    });
}

// Development sign-in: the login URL sets the session cookie; the session, Team and logout
// routes accept that session as bearer credential until it is logged out.
class SignIn {
public:
    void addRoutes(httplib::Server& server) {
        server.Get("/api/auth/login", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            session_ = newSessionToken();
            res.set_header("Set-Cookie", "zelk_session=" + session_ + "; Path=/; HttpOnly; SameSite=Lax");
            res.set_redirect("/console", 302);
        });
        server.Get("/api/auth/session", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            res.set_content(
                R"({"user":{"id":"usr_standin0000000001","email":"operator@example.com","display_name":"Demo Operator",)"
                R"("auth_provider":"local"},"user_id":"usr_standin0000000001","credential_type":"session",)"
                R"("expires_at":"2099-01-01T00:00:00Z","csrf_header":"X-ZELK-CSRF"})",
                kJSON);
        });
        server.Get("/api/teams", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            res.set_content(R"({"items":[{"id":"team_standin00000000001","name":"Demo Team","membership_status":"active",)"
                            R"("role":"owner"}]})",
                            kJSON);
        });
        server.Post("/api/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            std::lock_guard lock(mu_);
            session_.clear();
            res.set_content(R"({"status":"logged_out"})", kJSON);
        });
    }

private:
    static std::string newSessionToken() {
        std::random_device random;
        static const char* hex = "0123456789abcdef";
        std::string token = "standin_session_";
        for (int i = 0; i < 32; ++i) token += hex[random() % 16];
        return token;
    }

    bool authorized(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        if (!session_.empty() && req.get_header_value("Authorization") == "Bearer " + session_) return true;
        res.status = 401;
        res.set_content(R"({"error":{"code":"zelk_unauthenticated","message":"Sign in first.","reason":"session_required"}})",
                        kJSON);
        return false;
    }

    std::mutex mu_;
    std::string session_;
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: zelk-standin [--port N]\n");
            return 2;
        }
    }

    // Stop signals are taken by one thread, which stops the server from outside the handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    addRoutes(server);
    SignIn signIn;
    signIn.addRoutes(server);
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "zelk-standin: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);

    std::thread stopper([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    });
    server.listen_after_bind();
    // Stopped by a signal: the waiting thread has finished; otherwise wake it so it can end.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
