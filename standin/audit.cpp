// Audit events of the Team: newest first; a watch cursor returns what came after it, oldest first;
// exports in CSV or NDJSON.
#include "handlers.h"

namespace standin {

namespace {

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
    if (!r.text("client_instance_id").empty()) out["client_instance_id"] = r.text("client_instance_id");
    if (!r.text("api_instance_id").empty()) out["api_instance_id"] = r.text("api_instance_id");
    return out;
}

// The filters of the audit list and export, for the caller's Team.
std::pair<std::string, std::vector<Value>> auditFilters(const Ctx& c) {
    std::string where = "team_id = ?";
    std::vector<Value> params = {c.team};
    static const std::vector<std::pair<std::string, std::string>> exact = {{"client_instance_id", "client_instance_id"},
                                                                           {"api_instance_id", "api_instance_id"},
                                                                           {"action", "action"},
                                                                           {"actor_user_id", "actor_user_id"},
                                                                           {"resource_type", "target_type"},
                                                                           {"resource_id", "target_id"}};
    for (const auto& [param, column] : exact) {
        if (!c.req.has_param(param)) continue;
        where += " AND " + column + " = ?";
        params.emplace_back(c.req.get_param_value(param));
    }
    if (c.req.has_param("since")) {
        where += " AND created_at >= ?";
        params.emplace_back(timeText(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(timeMillis(c.req.get_param_value("since"))))));
    }
    if (c.req.has_param("until")) {
        where += " AND created_at <= ?";
        params.emplace_back(timeText(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(timeMillis(c.req.get_param_value("until"))))));
    }
    return {where, params};
}

}  // namespace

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
            auto before =
                s.db.queryOne("SELECT seq FROM audit_events WHERE id = ?", {c.req.get_param_value("before_id")});
            sql += " AND seq < ?";
            params.emplace_back(before ? before->integer("seq") : int64_t{0});
        }
        sql += watching ? " ORDER BY seq ASC LIMIT ?" : " ORDER BY seq DESC LIMIT ?";
        params.emplace_back(limit + 1);
        auto rows = s.db.query(sql, params);
        const bool more = static_cast<int64_t>(rows.size()) > limit;
        if (more) rows.pop_back();
        json items = json::array();
        for (const auto& row : rows) items.push_back(auditJSON(row));
        int64_t last = cursor;
        for (const auto& row : rows) last = std::max(last, row.integer("seq"));
        if (!watching) {
            // The newest event of the Team: following starts after everything already shown.
            auto top =
                s.db.queryOne("SELECT COALESCE(MAX(seq), 0) AS seq FROM audit_events WHERE team_id = ?", {c.team});
            last = std::max(last, top->integer("seq"));
        }
        return json{{"items", items}, {"has_more", more}, {"watch_cursor", "w" + std::to_string(last)}};
    });
    r.teamGet(R"(/api/audit/events/(aud_[^/]+))", [](Service& s, const Ctx& c) {
        auto row = s.db.queryOne("SELECT * FROM audit_events WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "audit_event_not_found", "Audit event not found.");
        return auditJSON(*row);
    });
    r.raw(R"(/api/audit/events/export)", "GET", [](Service& s, const Request& req, Response& res) {
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "csv";
        if (format != "csv" && format != "ndjson")
            throw ApiError(400, "zelk_invalid_request", "invalid_format", "format must be csv or ndjson.");
        constexpr int64_t kMaxRows = 100000;
        std::vector<Row> rows;
        s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            const std::string team = requestTeam(s, req, caller, true);
            Ctx c{req, res, caller, team};
            auto [where, params] = auditFilters(c);
            params.emplace_back(kMaxRows + 1);
            rows = s.db.query("SELECT * FROM audit_events WHERE " + where + " ORDER BY seq ASC LIMIT ?", params);
        });
        const bool truncated = static_cast<int64_t>(rows.size()) > kMaxRows;
        if (truncated) rows.pop_back();
        std::string out;
        if (format == "csv")
            out = "id,timestamp,action,resource_type,resource_id,actor_user_id,client_instance_id,api_instance_id\n";
        auto csv = [](const std::string& v) {
            if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
            std::string q = "\"";
            for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            return q + "\"";
        };
        for (const auto& row : rows) {
            if (format == "ndjson") {
                out += auditJSON(row).dump() + "\n";
            } else {
                out += csv(row.text("id")) + "," + csv(row.text("created_at")) + "," + csv(row.text("action")) + "," +
                       csv(row.text("target_type")) + "," + csv(row.text("target_id")) + "," +
                       csv(row.text("actor_user_id")) + "," + csv(row.text("client_instance_id")) + "," +
                       csv(row.text("api_instance_id")) + "\n";
            }
        }
        res.set_header("X-ZELK-Audit-Export-Truncated", truncated ? "true" : "false");
        res.set_content(out, format == "csv" ? "text/csv" : "application/x-ndjson");
    });
}

}  // namespace standin
