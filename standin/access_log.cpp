#include "access_log.h"

#include <algorithm>
#include <map>

#include "service.h"

namespace standin {

namespace {

// Past this many queued requests, proxied requests wait for the writer too, whatever their age:
// memory is not piled up faster than the disk takes it.
constexpr size_t kMaxQueued = 20000;

// Rows go in by up to kRowsPerInsert per statement: a statement's own cost (its cursors, its
// start and end) is paid once for many rows.
constexpr size_t kRowsPerInsert = 16;
constexpr size_t kColumns = 25;

// The insert of `rows` rows.
std::string insertText(size_t rows) {
    std::string text =
        "INSERT INTO access_log_events (id, request_id, team_id, timestamp, event_category, decision, decision_id, "
        "error_code, reason, upstream_status, zelk_status, latency_ms, method, path, source_ip, "
        "client_instance_id, api_instance_id, client_binding_id, credential_id, binding_alias, adapter_id, "
        "action, bytes_in, bytes_out, terminal) VALUES ";
    std::string row = "(";
    for (size_t i = 0; i < kColumns; ++i) row += i == 0 ? "?" : ",?";
    row += ")";
    for (size_t i = 0; i < rows; ++i) text += (i == 0 ? "" : ",") + row;
    return text;
}

// The insert for each number of rows, 1 to kRowsPerInsert.
const std::vector<std::string>& inserts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out{""};
        for (size_t n = 1; n <= kRowsPerInsert; ++n) out.push_back(insertText(n));
        return out;
    }();
    return texts;
}

// One row to insert: an event with what its request shares.
struct EventRow {
    const AccessLogEntry* entry;
    const AccessLogEvent* event;
    bool terminal;
};

// Binds one row's parameters from `index` + 1 on. The texts are bound where they are, without a
// copy: the batch outlives the statement.
void bindEvent(sqlite3_stmt* stmt, int& index, const AccessLogEntry& entry, const AccessLogEvent& e, bool terminal) {
    int failed = SQLITE_OK;
    auto check = [&](int rc) {
        if (rc != SQLITE_OK && failed == SQLITE_OK) failed = rc;
    };
    auto text = [&](const std::string& v) {
        check(sqlite3_bind_text(stmt, ++index, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
    };
    auto textOrNull = [&](const std::string& v) {
        if (v.empty()) return check(sqlite3_bind_null(stmt, ++index));
        text(v);
    };
    auto integer = [&](int64_t v) { check(sqlite3_bind_int64(stmt, ++index, v)); };
    auto integerOrNull = [&](const std::optional<int64_t>& v) {
        if (!v) return check(sqlite3_bind_null(stmt, ++index));
        integer(*v);
    };
    text(e.id);
    text(entry.requestID);
    text(entry.teamID);
    text(e.timestamp);
    text(e.category);
    textOrNull(e.decision);
    textOrNull(e.decisionID);
    textOrNull(e.errorCode);
    textOrNull(e.reason);
    integerOrNull(e.upstreamStatus);
    integerOrNull(e.zelkStatus);
    integer(e.latencyMs);
    text(entry.method);
    text(entry.path);
    text(entry.sourceIP);
    text(entry.clientID);
    text(entry.apiInstanceID);
    text(entry.bindingID);
    textOrNull(entry.credentialID);
    text(entry.bindingAlias);
    textOrNull(entry.adapterID);
    text(entry.action);
    integer(e.bytesIn);
    integer(e.bytesOut);
    integer(terminal ? 1 : 0);
    if (failed != SQLITE_OK) throw DatabaseError(sqlite3_errstr(failed));
}

}  // namespace

AccessLogWriter::AccessLogWriter(Database& db, Log& log) : db_(db), log_(log), thread_([this] { loop(); }) {}

AccessLogWriter::~AccessLogWriter() { stop(); }

void AccessLogWriter::add(AccessLogEntry entry) {
    std::unique_lock lock(mu_);
    if (stopped_) {
        std::vector<AccessLogEntry> one;
        one.push_back(std::move(entry));
        const uint64_t target = ++added_;
        lock.unlock();
        write(one);
        lock.lock();
        written_ = std::max(written_, target);
        done_.notify_all();
        return;
    }
    // How long the oldest request not yet committed has waited.
    auto behind = [&] {
        const auto now = std::chrono::steady_clock::now();
        auto age = std::chrono::steady_clock::duration::zero();
        if (!queue_.empty()) age = now - queuedSince_;
        if (writingSince_) age = std::max(age, now - *writingSince_);
        return age >= kHoldBack || queue_.size() >= kMaxQueued;
    };
    if (behind()) {
        // The writer writes at once, without letting a batch gather.
        ++flushing_;
        wake_.notify_one();
        done_.wait(lock, [&] { return !behind() || stopping_; });
        --flushing_;
    }
    if (queue_.empty()) queuedSince_ = std::chrono::steady_clock::now();
    queue_.push_back(std::move(entry));
    ++added_;
    // A busy or gathering writer takes the whole queue when it comes back: no wake-up needed,
    // unless a full batch waits.
    if (idle_ || queue_.size() == kFullBatch) wake_.notify_one();
}

void AccessLogWriter::flush() {
    std::unique_lock lock(mu_);
    const uint64_t target = added_;
    if (written_ >= target) return;
    // The writer may be gathering a batch: it writes now.
    ++flushing_;
    wake_.notify_one();
    done_.wait(lock, [&] { return written_ >= target; });
    --flushing_;
}

void AccessLogWriter::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Whatever arrived while the thread ended; from here on add() writes by itself.
    std::vector<AccessLogEntry> rest;
    uint64_t target = 0;
    {
        std::lock_guard lock(mu_);
        rest.swap(queue_);
        target = added_;
        stopped_ = true;
    }
    if (!rest.empty()) write(rest);
    {
        std::lock_guard lock(mu_);
        written_ = std::max(written_, target);
    }
    done_.notify_all();
}

void AccessLogWriter::loop() {
    std::vector<AccessLogEntry> batch;
    for (;;) {
        uint64_t target = 0;
        {
            std::unique_lock lock(mu_);
            idle_ = true;
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            idle_ = false;
            if (queue_.empty()) break;
            // Let a batch gather: one commit for many requests costs about what one costs alone.
            wake_.wait_for(lock, kGatherTime,
                           [&] { return queue_.size() >= kFullBatch || stopping_ || flushing_ > 0; });
            batch.swap(queue_);
            writingSince_ = queuedSince_;
            target = added_;
        }
        write(batch);
        batch.clear();
        {
            std::lock_guard lock(mu_);
            written_ = target;
            writingSince_.reset();
        }
        done_.notify_all();
    }
}

// Whether `id`'s last use must be written: its first use since the start, or one a second or more
// after the last written. Rewriting the row on every request would put its page in every
// batch, and each reader would fetch it again after each commit.
bool AccessLogWriter::stampDue(std::map<std::string, int64_t>& stamped, const std::string& id, const std::string& at) {
    const int64_t ms = timeMillis(at);
    auto it = stamped.find(id);
    if (it != stamped.end() && ms - it->second < kStampIntervalMs) return false;
    stamped[id] = ms;
    return true;
}

void AccessLogWriter::write(std::vector<AccessLogEntry>& batch) {
    // Each credential and API Instance is stamped at most once per batch, with its latest use.
    std::map<std::string, std::string> credentials, instances;
    for (const auto& entry : batch) {
        if (!entry.credentialID.empty())
            credentials[entry.credentialID] = std::max(credentials[entry.credentialID], entry.usedAt);
        instances[entry.apiInstanceID] = std::max(instances[entry.apiInstanceID], entry.usedAt);
    }
    {
        std::lock_guard lock(stampMu_);
        std::erase_if(credentials, [&](const auto& c) { return !stampDue(credentialStamps_, c.first, c.second); });
        std::erase_if(instances, [&](const auto& c) { return !stampDue(instanceStamps_, c.first, c.second); });
    }
    try {
        db_.recordTransaction([&] {
            std::vector<EventRow> rows;
            for (const auto& entry : batch)
                for (size_t i = 0; i < entry.events.size(); ++i)
                    rows.push_back({&entry, &entry.events[i], i + 1 == entry.events.size()});
            for (size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
                const size_t count = std::min(kRowsPerInsert, rows.size() - first);
                db_.runBound(inserts()[count], [&](sqlite3_stmt* stmt) {
                    int index = 0;
                    for (size_t i = first; i < first + count; ++i)
                        bindEvent(stmt, index, *rows[i].entry, *rows[i].event, rows[i].terminal);
                });
            }
            for (const auto& [id, at] : credentials)
                db_.run("UPDATE credentials SET last_used_at = ? WHERE id = ?", {at, id});
            for (const auto& [id, at] : instances)
                db_.run("UPDATE api_instances SET last_used_at = ? WHERE id = ?", {at, id});
        });
    } catch (const std::exception& e) {
        log_.line("access log: " + std::to_string(batch.size()) + " requests could not be recorded: " + e.what());
    }
    std::vector<std::string> lines;
    lines.reserve(batch.size());
    for (auto& entry : batch)
        if (!entry.logLine.empty()) lines.push_back(std::move(entry.logLine));
    log_.lines(lines);
}

}  // namespace standin
