// The stand-in's storage: one SQLite database in WAL mode with foreign keys on. Every change
// runs inside one transaction on the one writing connection, under the database's lock, so a
// change and the audit row that records it commit together or not at all. Reads that must not
// wait for writers (the Data Plane's checks) run on pooled reading connections.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace standin {

// A bound parameter or a column value.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

struct Row {
    std::vector<std::string> names;
    std::vector<Value> values;

    const Value& at(const std::string& name) const;
    std::string text(const std::string& name) const;  // "" for null
    int64_t integer(const std::string& name) const;   // 0 for null
    bool isNull(const std::string& name) const;
};

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One SQLite connection with its prepared statements. Not thread-safe: its owner serialises use.
class Connection {
public:
    // A durable connection's commits reach the disk (see Database).
    explicit Connection(const std::string& path, bool readOnly = false, bool durable = true);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {});
    std::optional<Row> queryOne(const std::string& sql, const std::vector<Value>& params = {});
    // Returns the number of rows changed.
    int64_t run(const std::string& sql, const std::vector<Value>& params = {});
    // A statement without rows whose parameters `bindParams` binds itself, straight from the
    // caller's data; text bound without a copy must outlive the call.
    void runBound(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bindParams);
    void exec(const std::string& sql);
    // One statement without parameters or rows (BEGIN, COMMIT), prepared once.
    void step(const std::string& sql);
    sqlite3* handle() { return db_; }

private:
    // Prepared once per text and reused: most of a short statement's cost is its preparation.
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class Database {
public:
    // A durable database survives a power failure. One in a state directory removed at exit
    // need not: it skips the disk syncs, which are most of a start on a busy disk.
    explicit Database(const std::string& path, bool durable = true);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `fn` inside BEGIN IMMEDIATE ... COMMIT on the one writing connection; any exception
    // rolls back and is rethrown. A commit advances generation() before this returns.
    template <class Fn>
    auto transaction(Fn&& fn) -> decltype(fn()) {
        return write(std::forward<Fn>(fn), true);
    }
    // A transaction for rows that nothing kept in memory depends on (the access log and the
    // last-use stamps): it leaves generation() as it is.
    template <class Fn>
    auto recordTransaction(Fn&& fn) -> decltype(fn()) {
        return write(std::forward<Fn>(fn), false);
    }
    // Advances with every commit of transaction(): what was read at one generation may be kept
    // in memory for as long as it is still the current one.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Runs `fn(Connection&)` in a read transaction on a connection of its own, beside the writer
    // and other readers (WAL lets them run at once). The snapshot is taken at the first
    // statement, so it holds every transaction committed before `fn` started reading.
    template <class Fn>
    auto read(Fn&& fn) -> decltype(fn(std::declval<Connection&>())) {
        Reader reader(*this);
        reader.connection->step("BEGIN");
        try {
            if constexpr (std::is_void_v<decltype(fn(*reader.connection))>) {
                fn(*reader.connection);
                reader.connection->step("COMMIT");
            } else {
                auto result = fn(*reader.connection);
                reader.connection->step("COMMIT");
                return result;
            }
        } catch (...) {
            sqlite3_exec(reader.connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Statements on the writing connection; call only inside transaction().
    std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {}) {
        return writer_.query(sql, params);
    }
    std::optional<Row> queryOne(const std::string& sql, const std::vector<Value>& params = {}) {
        return writer_.queryOne(sql, params);
    }
    int64_t run(const std::string& sql, const std::vector<Value>& params = {}) { return writer_.run(sql, params); }
    void runBound(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bindParams) {
        writer_.runBound(sql, bindParams);
    }
    void exec(const std::string& sql) { writer_.exec(sql); }

private:
    template <class Fn>
    auto write(Fn&& fn, bool advance) -> decltype(fn()) {
        std::lock_guard lock(mu_);
        writer_.step("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                commit(advance);
            } else {
                auto result = fn();
                commit(advance);
                return result;
            }
        } catch (...) {
            sqlite3_exec(writer_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    void commit(bool advance) {
        writer_.step("COMMIT");
        if (advance) generation_.fetch_add(1, std::memory_order_release);
    }

    // A reading connection borrowed from the pool for one read().
    struct Reader {
        explicit Reader(Database& db);
        ~Reader();
        Database& db;
        std::unique_ptr<Connection> connection;
    };

    std::string path_;
    Connection writer_;
    std::mutex mu_;
    std::atomic<uint64_t> generation_{0};
    std::mutex readersMu_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
};
}  // namespace standin
