// The Data Plane's access-log writer. Proxied requests hand their finished events to one
// background thread, which writes everything that arrived meanwhile in one transaction: a
// request no longer waits for a commit of its own, and the database lock is taken once per
// batch instead of once per request.
//
// The writer lets a batch gather for a few milliseconds before it writes. Readers of the access
// log call flush(), which writes at once, so a request whose answer has been sent is always
// visible to the Control Plane. stop() writes what is queued.
//
// A stand-in killed outright loses the requests still queued or in the batch being written
// (their answers were sent, their events not yet committed). That window is bounded in time:
// once the oldest request not yet committed was handed over kHoldBack ago, add() holds every
// new request back (its answer is not sent) until the writer has caught up, so no request
// answered more than about 100 ms before a kill (kHoldBack plus one batch's commit) is lost.
// A kill never leaves a partial request, since a batch commits whole or not at all, and every
// batch committed before stays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db.h"

namespace standin {

class Log;

// One event of a proxied request's timeline. An empty text is stored as null.
struct AccessLogEvent {
    std::string id;
    std::string category;
    std::string decision;
    std::string decisionID;
    std::string errorCode;
    std::string reason;
    std::optional<int64_t> upstreamStatus;
    std::optional<int64_t> zelkStatus;
    int64_t latencyMs = 0;
    int64_t bytesIn = 0;
    int64_t bytesOut = 0;
    std::string timestamp;
};

// One proxied request: what its events share, the events (the terminal one last) and what it
// used. Each field is bound to the insert as it is, without a copy per event.
struct AccessLogEntry {
    std::string requestID;
    std::string teamID;
    std::string method;
    std::string path;
    std::string sourceIP;
    std::string clientID;
    std::string apiInstanceID;
    std::string bindingID;
    std::string credentialID;  // empty without a credential (stored as null)
    std::string bindingAlias;
    std::string adapterID;  // stored as null when empty
    std::string action;
    std::vector<AccessLogEvent> events;
    std::string usedAt;
    std::string logLine;  // for the state directory's log, written with the batch
};

class AccessLogWriter {
public:
    AccessLogWriter(Database& db, Log& log);
    ~AccessLogWriter();
    AccessLogWriter(const AccessLogWriter&) = delete;
    AccessLogWriter& operator=(const AccessLogWriter&) = delete;

    // Queues one request's events; waits while the writer is behind (see above).
    void add(AccessLogEntry entry);
    // Returns once everything queued before the call is committed (or failed and logged).
    void flush();
    // Writes what is queued and ends the thread; later add() calls write synchronously.
    void stop();

private:
    void loop();
    void write(std::vector<AccessLogEntry>& batch);
    static bool stampDue(std::map<std::string, int64_t>& stamped, const std::string& id, const std::string& at);

    Database& db_;
    Log& log_;
    std::mutex mu_;
    std::condition_variable wake_;  // the writer: work or stop
    std::condition_variable done_;  // flushers and held-back adders: a batch finished
    std::vector<AccessLogEntry> queue_;
    uint64_t added_ = 0;
    uint64_t written_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
    bool idle_ = false;  // the writer waits for work
    int flushing_ = 0;   // flush() calls and held-back adders waiting
    // When the oldest entry of the queue and of the batch being written were added.
    std::chrono::steady_clock::time_point queuedSince_;
    std::optional<std::chrono::steady_clock::time_point> writingSince_;
    static constexpr std::chrono::milliseconds kGatherTime{5};
    static constexpr std::chrono::milliseconds kHoldBack{50};
    static constexpr size_t kFullBatch = 256;
    // The last use written per credential and API Instance: last_used_at is kept to the second.
    static constexpr int64_t kStampIntervalMs = 1000;
    std::mutex stampMu_;
    std::map<std::string, int64_t> credentialStamps_, instanceStamps_;
    std::thread thread_;
};

}  // namespace standin
