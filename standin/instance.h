// One running stand-in: its state directory, its database and both planes. A start prepares
// everything a route needs (the state directory, the database schema and seed, the key, the
// routes) before either port listens, so a connection that is accepted is answered in full.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "access_log.h"
#include "crypto.h"
#include "db.h"
#include "http_server.h"
#include "route_cache.h"
#include "service.h"
#include "util/files.h"

namespace standin {

struct Options {
    std::string stateDir;  // empty: a new temporary directory, removed when the stand-in stops
    int port = 0;          // Control Plane port; 0: any free port
    int dataPort = 0;      // Data Plane port; 0: any free port
    // Compiles Scripted Policies' TypeScript: a path, or a name looked up on the search path.
    std::string policyBuilder = "zelk-policy";
    // A maxConnections of 0 is set at start from the descriptor limit.
    ServerLimits controlLimits = defaultControlLimits();
    ServerLimits dataLimits = defaultDataLimits();

    static ServerLimits defaultControlLimits();
    static ServerLimits defaultDataLimits();
};

// Reads the stand-in's flag at args[i] (and its value, moving i onto it) into `options`.
// Returns nullopt when args[i] is no flag of the stand-in, "" when it was read, or the
// message of a bad value.
std::optional<std::string> readFlag(Options& options, const std::vector<std::string>& args, size_t& i);

// A start that failed: the message names what (a state directory in use, a taken port, ...).
struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Instance {
public:
    // Starts both planes; throws StartError (or the database's own error) when it cannot.
    explicit Instance(const Options& options);
    // Stops, and removes a temporary state directory.
    ~Instance() { stop(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::string& controlPlaneURL() const { return controlPlaneURL_; }
    const std::string& dataPlaneURL() const { return service_.dataPlaneURL; }
    const std::string& stateDir() const { return stateDir_; }
    bool temporaryState() const { return !temporary_.path().empty(); }

    // Stops accepting, lets the requests being run finish and writes the access log out.
    void stop();

private:
    // The pid file, locked for as long as the stand-in runs; removed before it is unlocked.
    class PidFile {
    public:
        explicit PidFile(const std::string& path);
        ~PidFile();
        PidFile(const PidFile&) = delete;
        PidFile& operator=(const PidFile&) = delete;

    private:
        std::string path_;
        int fd_ = -1;
    };

    // In order of construction; each part is gone before what it uses.
    zelk::util::TempDirectory temporary_;
    std::string stateDir_;
    PidFile pidFile_;
    Database db_;
    Sealer sealer_;
    Log log_;
    AccessLogWriter accessLog_;
    RouteCache routes_;
    Service service_;
    Router controlRoutes_, dataRoutes_;
    HttpServer controlPlane_, dataPlane_;
    std::string controlPlaneURL_;
    bool stopped_ = false;
};

}  // namespace standin
