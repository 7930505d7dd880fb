// The stand-in's storage: one SQLite database in WAL mode with foreign keys on. Every handler
// runs its statements inside one transaction under the database's lock, so a change and the
// audit row that records it commit together or not at all.
#pragma once

#include <sqlite3.h>

#include <cstdint>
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

class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `fn` inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and is rethrown.
    template <class Fn>
    auto transaction(Fn&& fn) -> decltype(fn()) {
        std::lock_guard lock(mu_);
        exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                exec("COMMIT");
            } else {
                auto result = fn();
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Statements; call only inside transaction().
    std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {});
    std::optional<Row> queryOne(const std::string& sql, const std::vector<Value>& params = {});
    // Returns the number of rows changed.
    int64_t run(const std::string& sql, const std::vector<Value>& params = {});
    void exec(const std::string& sql);

private:
    // Prepared once per text and reused: most of a short statement's cost is its preparation.
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::mutex mu_;
};

}  // namespace standin
