// The stand-in service: the Control Plane routes and the Data Plane proxy over one database.
#pragma once

#include "http.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "access_log.h"
#include "crypto.h"
#include "db.h"
#include "policy.h"
#include "route_cache.h"

namespace standin {

using json = nlohmann::json;

// A refusal answered with the error envelope.
struct ApiError : std::runtime_error {
    ApiError(int status, std::string code, std::string reason, const std::string& message,
             nlohmann::json details = nullptr)
        : std::runtime_error(message),
          status(status),
          code(std::move(code)),
          reason(std::move(reason)),
          details(std::move(details)) {}
    int status;
    std::string code;
    std::string reason;
    nlohmann::json details;  // null, or the envelope's `details` object
};

// One line per request in the state directory's log; never a token or secret.
class Log {
public:
    explicit Log(const std::string& path);
    ~Log();
    void line(const std::string& text);
    // Several lines at once, with one write.
    void lines(const std::vector<std::string>& texts);

private:
    std::FILE* file_ = nullptr;
    std::mutex mu_;
};

struct Service {
    Database& db;
    Sealer& sealer;
    Log& log;
    AccessLogWriter& accessLog;
    RouteCache& routes;        // the Data Plane's view of bindings and credentials
    std::string dataPlaneURL;  // http://127.0.0.1:PORT
    std::string stateDir;
    RateLimiter limiter;
    // The Policy builder that compiles Scripted Policies' TypeScript: a path, or a name looked
    // up on the search path.
    std::string policyBuilder = "zelk-policy";

    // Whether the database answers, with the seeded operator in it: what /readyz reports.
    bool ready();
    void migrate();
    // Seeds one operator who owns one Team on the first start.
    void seed();
    void addControlPlaneRoutes(Router& router);
    void addDataPlaneRoutes(Router& router);
};

// Current time, RFC 3339 UTC with milliseconds.
std::string nowText();
// Milliseconds since the epoch, now.
int64_t nowMillis();
std::string timeText(std::chrono::system_clock::time_point t);
// Milliseconds since the epoch for an RFC 3339 text written by timeText; 0 when unreadable.
int64_t timeMillis(const std::string& text);

}  // namespace standin
