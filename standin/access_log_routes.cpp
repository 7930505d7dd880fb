// The access log on the Control Plane: one request's timeline, the filtered event list and one event.
#include "handlers.h"

namespace standin {

namespace {

// The routes below share this one shape for an event. Texts listed in the first block are sent
// even when empty, and latency_ms is sent as null when the column is null.
json accessLogJSON(const Row& r) {
    json out = {{"id", r.text("id")},
                {"request_id", r.text("request_id")},
                {"timestamp", r.text("timestamp")},
                {"event_category", r.text("event_category")},
                {"method", r.text("method")},
                {"path", r.text("path")},
                {"source_ip", r.text("source_ip")},
                {"latency_ms", r.isNull("latency_ms") ? json(nullptr) : json(r.integer("latency_ms"))},
                {"bytes_in", r.integer("bytes_in")},
                {"bytes_out", r.integer("bytes_out")},
                {"terminal", r.integer("terminal") != 0}};
    // A key whose text is empty is left out altogether, so a client must read a missing key as
    // "none".
    for (const char* key :
         {"decision", "decision_id", "error_code", "reason", "client_instance_id", "api_instance_id",
          "client_binding_id", "credential_id", "binding_alias", "adapter_id", "action", "resource_type"}) {
        if (!r.text(key).empty()) out[key] = r.text(key);
    }
    // Tested for null and not for zero: a stored 0 would still be sent.
    for (const char* key : {"upstream_status", "zelk_status"}) {
        if (!r.isNull(key)) out[key] = r.integer(key);
    }
    return out;
}

}  // namespace

void addAccessLogRoutes(Routes& r) {
    r.teamGet(R"(/api/access-log/requests/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string requestID = c.req.matches[1];
        const int64_t limit = limitParam(c.req, 200, 1000);
        json items = json::array();
        // Ascending seq, so the timeline runs forward, while the event list below runs backward.
        // An unknown request, or one of another Team, gives an empty items array and no 404.
        for (const auto& row :
             s.db.query("SELECT * FROM access_log_events WHERE request_id = ? AND team_id = ? ORDER BY seq LIMIT ?",
                        {requestID, c.team, limit}))
            items.push_back(accessLogJSON(row));
        return json{{"request_id", requestID}, {"items", items}};
    });
    r.teamGet(R"(/api/access-log/events)", [](Service& s, const Ctx& c) {
        const int64_t limit = limitParam(c.req, 50, 500);
        const std::string view = c.req.has_param("view") ? c.req.get_param_value("view") : "requests";
        if (view != "requests" && view != "events")
            throw ApiError(400, "zelk_invalid_request", "invalid_view", "view must be requests or events.");
        std::string sql = "SELECT * FROM access_log_events WHERE team_id = ?";
        std::vector<Value> params = {c.team};
        // AccessLogWriter marks only a request's last event as terminal, so this keeps one row per
        // request.
        if (view == "requests") sql += " AND terminal = 1";
        // Column names are joined into the SQL text, so they must come from this fixed table; what
        // the client sends goes in as a bound parameter.
        static const std::vector<std::pair<std::string, std::string>> filters = {
            {"client_instance_id", "client_instance_id"},
            {"api_instance_id", "api_instance_id"},
            {"adapter_id", "adapter_id"},
            {"event_category", "event_category"},
            {"decision", "decision"},
            {"request_id", "request_id"},
            {"decision_id", "decision_id"},
            {"error_code", "error_code"},
            {"method", "method"},
            {"source_ip", "source_ip"}};
        for (const auto& [param, column] : filters) {
            // A parameter that is present but empty still filters: "decision=" compares with ''
            // and matches no row whose decision is null.
            if (!c.req.has_param(param)) continue;
            sql += " AND " + column + " = ?";
            params.emplace_back(c.req.get_param_value(param));
        }
        // Both bounds are inclusive and compared as text, so they order correctly only when
        // written in the same form as the stored timestamps.
        if (c.req.has_param("since")) {
            sql += " AND timestamp >= ?";
            params.emplace_back(c.req.get_param_value("since"));
        }
        if (c.req.has_param("until")) {
            sql += " AND timestamp <= ?";
            params.emplace_back(c.req.get_param_value("until"));
        }
        sql += " ORDER BY seq DESC LIMIT ?";
        // One row more than asked tells whether others follow: with a limit of 50, 51 rows are
        // requested, and if 51 come back has_more is true and the loop below sends only 50.
        params.emplace_back(limit + 1);
        auto rows = s.db.query(sql, params);
        const bool more = static_cast<int64_t>(rows.size()) > limit;
        json items = json::array();
        for (size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < limit; ++i)
            items.push_back(accessLogJSON(rows[i]));
        return json{{"items", items}, {"has_more", more}};
    });
    r.teamGet(R"(/api/access-log/events/([^/]+))", [](Service& s, const Ctx& c) {
        auto row = s.db.queryOne("SELECT * FROM access_log_events WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        // An event of another Team gets the same 404 as an id that does not exist.
        if (!row) throw ApiError(404, "zelk_not_found", "access_log_event_not_found", "Access log event not found.");
        return accessLogJSON(*row);
    });
}

}  // namespace standin
