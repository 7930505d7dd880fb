/*
 * Runs SQLite statements for the rest of the program and turns each SQLite error it checks into a
 * DatabaseError. A call on a Connection looks its SQL text up in the statement cache, binds the
 * parameters, steps the statement and copies the results out, so no Row points into SQLite's
 * memory. StatementUse then returns the statement to the cache, also when an exception passes
 * through. Database pairs one writing Connection with a pool of reading ones, which Reader borrows
 * and gives back.
 */
#include "db.h"

namespace standin {

namespace {

// Leaves a cached statement ready for its next use, whatever happened to this one.
struct StatementUse {
    sqlite3_stmt* stmt;
    ~StatementUse() {
        // A statement that has been stepped takes no new bindings until it is reset. The result is
        // ignored because it only repeats the error of the last step.
        sqlite3_reset(stmt);
        // A reset keeps the bindings, so without this the cached statement would still point at
        // the caller's strings after they are gone.
        sqlite3_clear_bindings(stmt);
    }
};

void bind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<Value>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] goes to index 1. A value too many fails
        // with a range error, and a placeholder left without a value reads as NULL.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(params[i])) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (auto* n = std::get_if<int64_t>(&params[i])) {
            rc = sqlite3_bind_int64(stmt, index, *n);
        } else if (auto* d = std::get_if<double>(&params[i])) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else {
            const auto& s = std::get<std::string>(params[i]);
            // The parameters outlive the statement's use (StatementUse clears the bindings).
            rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        }
        if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db));
    }
}

}  // namespace

// The comparison is exact, and the first of several columns with the same name wins. A missing
// column throws, so a misspelt name is not mistaken for a null.
const Value& Row::at(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return values[i];
    throw DatabaseError("no column " + name);
}

std::string Row::text(const std::string& name) const {
    const Value& v = at(name);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    // A double ends here too and gives "", as null does.
    return {};
}

int64_t Row::integer(const std::string& name) const {
    const Value& v = at(name);
    if (auto* n = std::get_if<int64_t>(&v)) return *n;
    // The fraction is cut off towards zero: 2.9 gives 2 and -2.9 gives -2. Text is not parsed and
    // gives 0.
    if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    return 0;
}

bool Row::isNull(const std::string& name) const { return std::holds_alternative<std::nullptr_t>(at(name)); }

Connection::Connection(const std::string& path, bool readOnly, bool durable) {
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one at
    // the same time. A read-only open does not create a missing file.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and must be closed. The
        // message is copied first because closing frees it.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("open " + path + ": " + message);
    }
    // A statement that meets another connection's lock retries for up to 5000 ms before it fails
    // as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Pages not in the write-ahead log are read through a mapping instead of a read call each:
    // a reader's page cache starts empty after every commit.
    exec("PRAGMA mmap_size=268435456");
    // The WAL mode is stored in the database file, so readers find it already set. The settings
    // below matter only to a connection that writes.
    if (readOnly) return;
    // Set first, so that switching a new database to WAL does not sync either.
    if (!durable) exec("PRAGMA synchronous=OFF");
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL keeps every committed transaction when the process is killed at any
    // moment; only a power failure can take the last few back. FULL would add a disk flush to
    // every proxied request.
    if (durable) exec("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection, not in the file, so it has to be repeated at each
    // open.
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA secure_delete=ON");
}

Connection::~Connection() {
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so they
    // go first.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

// The key is the exact SQL text and entries stay until the connection closes. Values belong in
// parameters: written into the text, each new value would add another statement.
sqlite3_stmt* Connection::prepared(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        throw DatabaseError(sqlite3_errmsg(db_));
    statements_.emplace(sql, stmt);
    return stmt;
}

// The writer opens (and creates) the file first, so readers always find a WAL database.
Database::Database(const std::string& path, bool durable) : path_(path), writer_(path, false, durable) {}

Database::~Database() = default;

Database::Reader::Reader(Database& d) : db(d) {
    {
        std::lock_guard lock(db.readersMu_);
        if (!db.idleReaders_.empty()) {
            connection = std::move(db.idleReaders_.back());
            db.idleReaders_.pop_back();
        }
    }
    // Opening happens outside the lock, so other readers need not wait for it. The pool has no
    // upper limit and grows to the largest number of reads that ran at once.
    if (!connection) connection = std::make_unique<Connection>(db.path_, true);
}

Database::Reader::~Reader() {
    std::lock_guard lock(db.readersMu_);
    // read() has ended its transaction by now, so the next borrower can BEGIN. The connection
    // keeps its prepared statements.
    db.idleReaders_.push_back(std::move(connection));
}

// Unlike step(), this accepts several statements in one text, drops any rows they return and
// caches nothing.
void Connection::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError(message);
    }
}

void Connection::step(const std::string& sql) {
    StatementUse s{prepared(sql)};
    if (sqlite3_step(s.stmt) != SQLITE_DONE) throw DatabaseError(sqlite3_errmsg(db_));
}

std::vector<Row> Connection::query(const std::string& sql, const std::vector<Value>& params) {
    StatementUse s{prepared(sql)};
    bind(db_, s.stmt, params);
    std::vector<Row> rows;
    for (;;) {
        const int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw DatabaseError(sqlite3_errmsg(db_));
        Row row;
        const int n = sqlite3_column_count(s.stmt);
        for (int i = 0; i < n; ++i) {
            row.names.emplace_back(sqlite3_column_name(s.stmt, i));
            switch (sqlite3_column_type(s.stmt, i)) {
                case SQLITE_INTEGER:
                    row.values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(s.stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    row.values.emplace_back(sqlite3_column_double(s.stmt, i));
                    break;
                case SQLITE_NULL:
                    row.values.emplace_back(nullptr);
                    break;
                default: {
                    // Text and blobs both arrive here and are copied by length, so embedded zero
                    // bytes survive. An empty blob comes back as a null pointer, hence the "" with
                    // length 0.
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(s.stmt, i));
                    row.values.emplace_back(
                        std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s.stmt, i))));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<Row> Connection::queryOne(const std::string& sql, const std::vector<Value>& params) {
    // The statement runs to its end and all its rows are read, even though only the first is kept.
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void Connection::runBound(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bindParams) {
    StatementUse s{prepared(sql)};
    bindParams(s.stmt);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) throw DatabaseError(sqlite3_errmsg(db_));
}

int64_t Connection::run(const std::string& sql, const std::vector<Value>& params) {
    query(sql, params);
    // This counts the rows of the latest INSERT, UPDATE or DELETE on the connection: an UPDATE
    // that matches nothing gives 0, while a statement of another kind leaves the earlier count in
    // place.
    return sqlite3_changes(db_);
}

}  // namespace standin
