#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace standin {

namespace {

// A port number from 0 to 65535, or -1.
int parsePort(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 0 || n > 65535) return -1;
    return static_cast<int>(n);
}

// A positive count for the hidden tuning flags; -1 otherwise.
long parseCount(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n <= 0) return -1;
    return n;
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

void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw StartError("create " + path + ": " + std::strerror(errno));
}

// The state directory the options name (made when missing), or a new temporary one held by
// `temporary`; either way with its exports directory.
std::string prepareStateDir(const Options& options, zelk::util::TempDirectory& temporary) {
    std::string dir = options.stateDir;
    if (dir.empty()) {
        std::error_code ec;
        std::filesystem::path parent = std::filesystem::temp_directory_path(ec);
        if (ec) parent = "/tmp";
        auto made = zelk::util::makeTempDirectory(parent, "zelk-standin-");
        if (!made) throw StartError(made.error().message());
        temporary = std::move(*made);
        dir = temporary.path().string();
    } else {
        makeDirectory(dir);
    }
    makeDirectory(dir + "/exports");
    return dir;
}

// The limits with a bound on connections, from the descriptor limit when none is given. Only a
// start raises the descriptor limit, so that parsing the flags changes nothing of the process.
ServerLimits withConnectionBound(ServerLimits limits) {
    if (limits.maxConnections == 0) limits.maxConnections = connectionsPerPort();
    return limits;
}

std::string loopbackURL(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

ServerLimits Options::defaultControlLimits() {
    ServerLimits limits;
    limits.maxBody = 1 << 20;
    limits.workers = 16;
    limits.maxQueued = 256;
    limits.maxConnections = 0;
    return limits;
}

ServerLimits Options::defaultDataLimits() {
    ServerLimits limits;
    limits.maxBody = 10 << 20;
    // Agents wait on their upstreams: enough workers that 64 of them never queue.
    limits.workers = 64;
    // An agent in a loop sends its next request within a millisecond of its answer.
    limits.linger = std::chrono::milliseconds(1);
    limits.maxQueued = 1024;
    limits.maxConnections = 0;
    return limits;
}

std::optional<std::string> readFlag(Options& options, const std::vector<std::string>& args, size_t& i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& value = args[i + 1];
    // Hidden tuning flags, for tests that must see a deadline pass, the connection bound reached,
    // idle workers end or every worker busy, without waiting for the real ones.
    auto tune = [&](auto apply) -> std::string {
        const long n = parseCount(value);
        if (n < 0) return "tuning values are positive numbers";
        apply(options.controlLimits, n);
        apply(options.dataLimits, n);
        return "";
    };
    std::string error;
    if (flag == "--state-dir") {
        if (value.empty()) error = "--state-dir names a directory";
        options.stateDir = value;
    } else if (flag == "--port" || flag == "--data-port") {
        const int port = parsePort(value);
        if (port < 0) error = "ports are numbers from 0 to 65535";
        (flag == "--port" ? options.port : options.dataPort) = port;
    } else if (flag == "--policy-builder") {
        options.policyBuilder = value;
    } else if (flag == "--head-timeout-ms") {
        error = tune([](ServerLimits& l, long n) { l.headTimeout = std::chrono::milliseconds(n); });
    } else if (flag == "--idle-timeout-ms") {
        error = tune([](ServerLimits& l, long n) { l.idleTimeout = std::chrono::milliseconds(n); });
    } else if (flag == "--max-connections") {
        error = tune([](ServerLimits& l, long n) { l.maxConnections = static_cast<size_t>(n); });
    } else if (flag == "--workers") {
        error = tune([](ServerLimits& l, long n) { l.workers = static_cast<unsigned>(n); });
    } else if (flag == "--worker-idle-ms") {
        error = tune([](ServerLimits& l, long n) { l.workerIdleLimit = std::chrono::milliseconds(n); });
    } else {
        return std::nullopt;
    }
    ++i;
    return error;
}

Instance::PidFile::PidFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw StartError("open " + path + ": " + std::strerror(errno));
    // Another stand-in on the same state directory holds the lock for as long as it lives, so a
    // stale file naming some unrelated process (a reused pid) never blocks a start.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        ::close(fd_);
        throw StartError("already running as process " + std::to_string(pid) + " (" + path + ")");
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        const int error = errno;
        ::unlink(path.c_str());
        ::close(fd_);
        throw StartError("write " + path + ": " + std::strerror(error));
    }
}

// The file goes before the lock does, so a stand-in starting meanwhile never takes the lock of
// a file about to vanish.
Instance::PidFile::~PidFile() {
    ::unlink(path_.c_str());
    ::close(fd_);
}

Instance::Instance(const Options& options)
    : stateDir_(prepareStateDir(options, temporary_)),
      pidFile_(stateDir_ + "/standin.pid"),
      // A temporary state directory is gone at exit: what it holds need not survive a power failure.
      db_(stateDir_ + "/standin.db", !temporaryState()),
      sealer_(stateDir_ + "/standin.key", !temporaryState()),
      log_(stateDir_ + "/standin.log"),
      accessLog_(db_, log_),
      routes_(db_, sealer_),
      service_{db_, sealer_, log_, accessLog_, routes_, "", stateDir_, {}, options.policyBuilder},
      controlPlane_(controlRoutes_, withConnectionBound(options.controlLimits)),
      dataPlane_(dataRoutes_, withConnectionBound(options.dataLimits)) {
    service_.migrate();
    service_.seed();
    service_.addControlPlaneRoutes(controlRoutes_);
    service_.addDataPlaneRoutes(dataRoutes_);
    // Everything a route needs is in place: only now do the ports listen.
    const int cp = controlPlane_.bind(options.port);
    const int dp = dataPlane_.bind(options.dataPort);
    if (cp <= 0 || dp <= 0) {
        throw StartError("cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                         " and 127.0.0.1:" + std::to_string(options.dataPort));
    }
    controlPlaneURL_ = loopbackURL(cp);
    service_.dataPlaneURL = loopbackURL(dp);
    dataPlane_.start();
    controlPlane_.start();
    std::ofstream info(stateDir_ + "/standin.json", std::ios::trunc);
    info
        << json{{"pid", ::getpid()}, {"control_plane_url", controlPlaneURL_}, {"data_plane_url", dataPlaneURL()}}.dump()
        << "\n";
    log_.line("started");
}

void Instance::stop() {
    if (stopped_) return;
    stopped_ = true;
    controlPlane_.stop();
    dataPlane_.stop();
    accessLog_.stop();
    log_.line("stopped");
}

}  // namespace standin
