// Audit events: the Team's, newest first (a watch cursor returns what came after it, oldest
// first), and the personal account's, written without a Team for the caller alone; both export
// in CSV or NDJSON.
#include "handlers.h"

namespace standin {

namespace {

// Sends the target_ columns under resource_ names and created_at as timestamp. The details column
// must hold valid JSON, because json::parse throws on anything else and one bad row would fail the
// whole list. The NDJSON export uses this function too, so a change here shows in both.
json auditJSON(const Row& r) {
    json out = {{"id", r.text("id")},
                {"team_id", r.text("team_id")},
                {"actor_user_id", r.text("actor_user_id")},
                {"action", r.text("action")},
                {"source_kind", "control_plane"},
                {"resource_type", r.text("target_type")},
                {"resource_id", r.text("target_id")},
                {"timestamp", r.text("created_at")},
                {"details", json::parse(r.text("details"))}};
    // An event without a Client or API Instance leaves the key out instead of sending it empty.
    if (!r.text("client_instance_id").empty()) out["client_instance_id"] = r.text("client_instance_id");
    if (!r.text("api_instance_id").empty()) out["api_instance_id"] = r.text("api_instance_id");
    return out;
}

// Personal account events: User API Key lifecycle and sign-in activity.
json accountAuditJSON(const Row& r) {
    // The outcome is a constant, not read from the row.
    return json{{"id", r.text("id")},
                {"timestamp", r.text("created_at")},
                {"action", r.text("action")},
                {"source_kind", "account"},
                {"outcome", "success"},
                {"actor_user_id", r.text("actor_user_id")},
                {"resource_type", r.text("target_type")},
                {"resource_id", r.text("target_id")},
                {"details", json::parse(r.text("details"))}};
}

using Filters = std::vector<std::pair<std::string, std::string>>;  // query parameter, column

// `where` (with its parameters) narrowed by the request's exact filters and time bounds.
std::pair<std::string, std::vector<Value>> auditFilters(const Request& req, std::string where,
                                                        std::vector<Value> params, const Filters& exact) {
    // Placeholders are matched by position, so each clause must add its value to `params` in the
    // same step. Column names are pasted into the SQL text and must come from the fixed lists
    // below; values from the request are bound.
    for (const auto& [param, column] : exact) {
        if (!req.has_param(param)) continue;
        where += " AND " + column + " = ?";
        params.emplace_back(req.get_param_value(param));
    }
    if (req.has_param("since")) {
        where += " AND created_at >= ?";
        // The bound is parsed and written again in timeText's fixed-width form, which the text
        // comparison with created_at needs: a time sent without milliseconds gets .000.
        params.emplace_back(timeText(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(timeMillis(req.get_param_value("since"))))));
    }
    if (req.has_param("until")) {
        where += " AND created_at <= ?";
        params.emplace_back(timeText(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(timeMillis(req.get_param_value("until"))))));
    }
    return {where, params};
}

// The filters of the Team's list and export.
std::pair<std::string, std::vector<Value>> auditFilters(const Ctx& c) {
    // The request says resource_type and resource_id where the table has target_type and
    // target_id.
    static const Filters exact = {{"client_instance_id", "client_instance_id"},
                                  {"api_instance_id", "api_instance_id"},
                                  {"action", "action"},
                                  {"actor_user_id", "actor_user_id"},
                                  {"resource_type", "target_type"},
                                  {"resource_id", "target_id"}};
    return auditFilters(c.req, "team_id = ?", {c.team}, exact);
}

// The filters of the caller's personal list and export.
std::pair<std::string, std::vector<Value>> accountFilters(const Request& req, const Caller& caller) {
    // api_key_id is looked up in target_id, the column that accountAuditJSON sends as resource_id.
    static const Filters exact = {{"action", "action"}, {"api_key_id", "target_id"}};
    return auditFilters(req, "team_id = '' AND actor_user_id = ?", {caller.userID}, exact);
}

// Without the parameter the export is CSV; one that is present but empty is refused like an
// unknown format. Both export routes call this before their transaction, so a wrong format fails
// without a query.
std::string exportFormat(const Request& req) {
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "csv";
    if (format != "csv" && format != "ndjson")
        throw ApiError(400, "zelk_invalid_request", "invalid_format", "format must be csv or ndjson.");
    return format;
}

constexpr int64_t kMaxExportRows = 100000;

// Answers an export of `rows` (read with one row more than the bound, to tell a truncation).
void sendExport(Response& res, std::vector<Row> rows, const std::string& format, json (*toJSON)(const Row&)) {
    // With 100001 rows read, the last is dropped and the header says true; with exactly 100000
    // nothing is dropped. Both callers read oldest first, so the newest events are the ones cut.
    const bool truncated = static_cast<int64_t>(rows.size()) > kMaxExportRows;
    if (truncated) rows.pop_back();
    std::string out;
    if (format == "csv")
        out = "id,timestamp,action,resource_type,resource_id,actor_user_id,client_instance_id,api_instance_id\n";
    // Quotes a value that holds a comma, a quote or a line break, and doubles the quotes inside
    // it: a"b becomes "a""b".
    auto csv = [](const std::string& v) {
        if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
        std::string q = "\"";
        for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        return q + "\"";
    };
    for (const auto& row : rows) {
        if (format == "ndjson") {
            out += toJSON(row).dump() + "\n";
        } else {
            // The columns must stay in the order of the header line above. Details go out in
            // NDJSON but not here.
            out += csv(row.text("id")) + "," + csv(row.text("created_at")) + "," + csv(row.text("action")) + "," +
                   csv(row.text("target_type")) + "," + csv(row.text("target_id")) + "," +
                   csv(row.text("actor_user_id")) + "," + csv(row.text("client_instance_id")) + "," +
                   csv(row.text("api_instance_id")) + "\n";
        }
    }
    res.set_header("X-ZELK-Audit-Export-Truncated", truncated ? "true" : "false");
    res.set_content(out, format == "csv" ? "text/csv" : "application/x-ndjson");
}

// A page cursor of the personal list: the sequence number below which the next page starts.
int64_t pageCursor(const Request& req) {
    if (!req.has_param("cursor")) return 0;
    const std::string text = req.get_param_value("cursor");
    // The form is 'p' and 1 to 18 digits. The length limit keeps std::stoll from overflowing:
    // eighteen nines are still below the int64_t maximum of about 9.2e18.
    if (text.size() < 2 || text[0] != 'p' || text.size() > 19 ||
        text.find_first_not_of("0123456789", 1) != std::string::npos)
        throw ApiError(400, "zelk_invalid_request", "invalid_cursor", "cursor is not a cursor of this service.");
    return std::stoll(text.substr(1));
}

}  // namespace

// The teamGet handlers receive a Ctx that already holds the Team, while the raw and personal ones
// authenticate inside a transaction they open themselves. Both lists page by seq, not by
// timestamp, so events of the same millisecond still have an order, and they read one row past the
// limit to learn whether more follow.
void addAuditRoutes(Routes& r) {
    r.teamGet(R"(/api/audit/events)", [](Service& s, const Ctx& c) {
        const int64_t limit = limitParam(c.req, 50, 500);
        auto [where, params] = auditFilters(c);
        std::string sql = "SELECT * FROM audit_events WHERE " + where;
        const bool watching = c.req.has_param("watch_cursor");
        int64_t cursor = 0;
        if (watching) {
            const std::string text = c.req.get_param_value("watch_cursor");
            if (text.size() < 2 || text[0] != 'w' || text.find_first_not_of("0123456789", 1) != std::string::npos)
                throw ApiError(400, "zelk_invalid_request", "invalid_cursor",
                               "watch_cursor is not a cursor of this service.");
            cursor = std::stoll(text.substr(1));
            sql += " AND seq > ?";
            params.emplace_back(cursor);
        }
        if (c.req.has_param("before_id")) {
            // An unknown id gives the bound 0, and so an empty page instead of an error.
            auto before =
                s.db.queryOne("SELECT seq FROM audit_events WHERE id = ?", {c.req.get_param_value("before_id")});
            sql += " AND seq < ?";
            params.emplace_back(before ? before->integer("seq") : int64_t{0});
        }
        // A watcher reads upwards so that a full page leaves no gap: what is cut off is the newest
        // part, and the next poll gets it.
        sql += watching ? " ORDER BY seq ASC LIMIT ?" : " ORDER BY seq DESC LIMIT ?";
        params.emplace_back(limit + 1);
        auto rows = s.db.query(sql, params);
        const bool more = static_cast<int64_t>(rows.size()) > limit;
        // The extra row must go before the cursor is worked out, or a watcher would skip it. With
        // limit 2 and new events 121, 125 and 130, it gets the first two and the cursor w125, and
        // the next poll starts at 130.
        if (more) rows.pop_back();
        json items = json::array();
        for (const auto& row : rows) items.push_back(auditJSON(row));
        // Starting from the given cursor makes a poll that finds nothing return the same cursor.
        int64_t last = cursor;
        for (const auto& row : rows) last = std::max(last, row.integer("seq"));
        if (!watching) {
            // The newest event of the Team: following starts after everything already shown.
            auto top =
                s.db.queryOne("SELECT COALESCE(MAX(seq), 0) AS seq FROM audit_events WHERE team_id = ?", {c.team});
            // An aggregate query gives one row even when nothing matches, so `top` can be read
            // directly; a Team without events gets w0.
            last = std::max(last, top->integer("seq"));
        }
        return json{{"items", items}, {"has_more", more}, {"watch_cursor", "w" + std::to_string(last)}};
    });
    // The aud_ prefix keeps this pattern from taking the word export as an event id.
    r.teamGet(R"(/api/audit/events/(aud_[^/]+))", [](Service& s, const Ctx& c) {
        auto row = s.db.queryOne("SELECT * FROM audit_events WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "audit_event_not_found", "Audit event not found.");
        return auditJSON(*row);
    });
    r.raw(R"(/api/audit/events/export)", "GET", [](Service& s, const Request& req, Response& res) {
        const std::string format = exportFormat(req);
        std::vector<Row> rows;
        s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            const std::string team = requestTeam(s, req, caller, true);
            // A raw handler gets no Ctx, so one is built here to share the list's filters. The
            // cursors of the list have no effect on an export.
            Ctx c{req, res, caller, team};
            auto [where, params] = auditFilters(c);
            params.emplace_back(kMaxExportRows + 1);
            rows = s.db.query("SELECT * FROM audit_events WHERE " + where + " ORDER BY seq ASC LIMIT ?", params);
        });
        // Runs after the transaction has ended, so building up to 100000 lines does not hold it
        // open.
        sendExport(res, std::move(rows), format, auditJSON);
    });

    // ---- The personal account's events, newest first ----
    r.get(R"(/api/account/audit-events)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            const int64_t limit = limitParam(req, 50, 500);
            auto [where, params] = accountFilters(req, caller);
            if (const int64_t before = pageCursor(req)) {
                where += " AND seq < ?";
                params.emplace_back(before);
            }
            params.emplace_back(limit + 1);
            auto rows = s.db.query("SELECT * FROM audit_events WHERE " + where + " ORDER BY seq DESC LIMIT ?", params);
            const bool more = static_cast<int64_t>(rows.size()) > limit;
            if (more) rows.pop_back();
            json items = json::array();
            for (const auto& row : rows) items.push_back(accountAuditJSON(row));
            json out = {{"items", items}, {"has_more", more}};
            // The next page starts below the last row shown: with limit 2 and events 9, 7 and 4,
            // this page holds 9 and 7, the cursor is p7, and the next page begins at 4.
            if (more) out["next_cursor"] = "p" + std::to_string(rows.back().integer("seq"));
            return out;
        });
    });
    // Must be registered before the single-event route below, whose pattern also matches the word
    // export.
    r.raw(R"(/api/account/audit-events/export)", "GET", [](Service& s, const Request& req, Response& res) {
        const std::string format = exportFormat(req);
        std::vector<Row> rows;
        s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            auto [where, params] = accountFilters(req, caller);
            params.emplace_back(kMaxExportRows + 1);
            rows = s.db.query("SELECT * FROM audit_events WHERE " + where + " ORDER BY seq ASC LIMIT ?", params);
        });
        sendExport(res, std::move(rows), format, accountAuditJSON);
    });
    r.get(R"(/api/account/audit-events/([^/]+))", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            // Repeats the two conditions of accountFilters, so an event the caller's list would
            // not show is answered with 404.
            auto row = s.db.queryOne("SELECT * FROM audit_events WHERE id = ? AND team_id = '' AND actor_user_id = ?",
                                     {std::string(req.matches[1]), caller.userID});
            if (!row) throw ApiError(404, "zelk_not_found", "audit_event_not_found", "Audit event not found.");
            return accountAuditJSON(*row);
        });
    });
}

}  // namespace standin
