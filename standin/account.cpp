// The operator's account on the stand-in: User API Keys, the Team and its members, usage and
// traffic figures computed from the access log, and access-log exports written as gzip files.
// What needs more than one operator (invitations, transfers, closure) is refused honestly.
#include <zlib.h>

#include <fstream>

#include "handlers.h"

namespace standin {

namespace {

// The row's key_hash and body_hash are left out on purpose of every answer built here. The
// authorization column holds JSON text, as the creation route dumped it, and is parsed back into
// an object.
json apiKeyJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"label", r.text("label")},
                {"status", r.text("status")},
                {"authorization", json::parse(r.text("authorization"))},
                {"created_at", r.text("created_at")},
                {"expires_at", r.isNull("expires_at") ? json(nullptr) : json(r.text("expires_at"))},
                {"last_used_at", r.isNull("last_used_at") ? json(nullptr) : json(r.text("last_used_at"))}};
}

// "720h", "90m", "30s" or an RFC 3339 time: the expiry of a new key.
std::string keyExpiry(const std::string& text) {
    // No expiry was asked for: the creation route turns the empty result into a null expires_at.
    if (text.empty()) return {};
    // A capital T marks a time, since the accepted duration units are the lower-case h, m and s. A
    // result of 0 from timeMillis counts as unreadable. A valid time is returned exactly as it was
    // sent, without conversion.
    if (text.find('T') != std::string::npos) {
        if (timeMillis(text) == 0)
            throw ApiError(400, "zelk_invalid_request", "invalid_expiry",
                           "expires_at must be a duration or an RFC 3339 time.");
        return text;
    }
    // stoll reports in `used` how many characters the number took, and what remains is the unit.
    // "720h" gives n = 720, used = 3 and unit "h", so 2,592,000 seconds, or 30 days.
    size_t used = 0;
    long long n = 0;
    // stoll throws both when the text starts with no number and when the number does not fit;
    // either becomes a 400.
    try {
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        throw ApiError(400, "zelk_invalid_request", "invalid_expiry", "expires_at must be a duration such as 720h.");
    }
    const std::string unit = text.substr(used);
    // The whole remainder must be one unit: "1h30m" leaves "h30m" and "720" leaves nothing, so
    // both become -1 and are refused below.
    const long long seconds = unit == "h" ? n * 3600 : unit == "m" ? n * 60 : unit == "s" ? n : -1;
    // Zero is refused along with negative values. The upper bound is 366 days, so a leap year
    // still fits: "8784h" passes and "8785h" does not.
    if (seconds <= 0 || seconds > 366LL * 24 * 3600)
        throw ApiError(400, "zelk_invalid_request", "invalid_expiry",
                       "expires_at must be a positive duration of at most a year.");
    return timeText(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
}

// The role and status are those of `userID` in this Team, not properties of the Team itself.
// Without a membership row both are sent as empty strings.
json teamJSON(Service& s, const Row& team, const std::string& userID) {
    auto m = s.db.queryOne("SELECT role, status FROM memberships WHERE team_id = ? AND user_id = ?",
                           {team.text("id"), userID});
    return json{{"id", team.text("id")},
                {"name", team.text("name")},
                {"revision", team.integer("revision")},
                {"role", m ? m->text("role") : ""},
                {"membership_status", m ? m->text("status") : ""},
                {"access_state", "active"},
                {"created_at", team.text("created_at")}};
}

// The Team of a /api/teams/{id} route: the caller must be an active member of it.
Row pathTeam(Service& s, const Request& req, const Caller& caller) {
    // The first group of the route's pattern is the Team's id, so a route that calls this must
    // capture it there.
    const std::string id = req.matches[1];
    auto row = s.db.queryOne(
        "SELECT t.* FROM teams t JOIN memberships m ON m.team_id = t.id WHERE t.id = ? AND m.user_id = ? AND m.status "
        "= 'active'",
        {id, caller.userID});
    // A Team that does not exist, one the caller does not belong to and one where the membership
    // is not active all give the same 404.
    if (!row) throw ApiError(404, "zelk_not_found", "team_not_found", "Team not found.");
    return *row;
}

// Terminal access-log events of the Team since a time.
std::vector<Row> terminalEvents(Service& s, const std::string& team, const std::string& since,
                                const std::string& until = "") {
    // `until` is bound twice: once for the test against '' and once for the comparison. When it is
    // empty the test is true and the upper bound drops out. Since the writer marks one event per
    // request as terminal, the number of rows is the number of requests.
    return s.db.query(
        "SELECT * FROM access_log_events WHERE team_id = ? AND terminal = 1 AND timestamp >= ? AND (? = '' OR "
        "timestamp <= ?)",
        {team, since, until, until});
}

// Keeps the first 8 characters of the current time, "YYYY-MM-", and appends the first day at
// midnight. This relies on nowText() starting with year, month and day, and the result is compared
// as text with stored timestamps.
std::string monthStart() {
    const auto now = nowText();
    return now.substr(0, 8) + "01T00:00:00.000Z";
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer in place of
    // its own format, which the .gz files need.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip failed");
    // deflateBound gives the most the compressed data can take, so one deflate call with Z_FINISH
    // can complete without a loop that grows the buffer. It must come after deflateInit2, whose
    // settings it takes into account.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    // zlib declares next_in without const, though deflate only reads from it; hence the
    // const_cast.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Called before the result is checked, so the stream's memory is freed on the failing path
    // too. total_out stays readable afterwards.
    deflateEnd(&z);
    // Anything but Z_STREAM_END means the output is not a complete gzip stream.
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
    // The buffer was sized for the worst case; it is cut to the bytes actually written.
    out.resize(z.total_out);
    return out;
}

// An open bound is sent as null. failure_reason is a constant null because the export route
// inserts a row only once the file has been written, with the status 'completed'; a failure throws
// and leaves no row.
json exportJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"status", r.text("status")},
                {"format", r.text("format")},
                {"since", r.isNull("since") ? json(nullptr) : json(r.text("since"))},
                {"until", r.isNull("until") ? json(nullptr) : json(r.text("until"))},
                {"row_count", r.integer("row_count")},
                {"object_bytes", r.integer("object_bytes")},
                {"created_at", r.text("created_at")},
                {"expires_at", r.text("expires_at")},
                {"failure_reason", nullptr}};
}

}  // namespace

// Personal routes call authenticateUser themselves, Team routes under /api/teams go on to
// pathTeam, and the teamGet and teamPost routes receive the Team and caller in their Ctx. The
// handlers run after this function has returned, so those that need `stateDir` capture a copy.
void addAccountRoutes(Routes& r, const std::string& stateDir) {
    // ---- User API Keys: personal, so no Team is needed ----
    r.post(R"(/api/auth/api-keys)", [](Service& s, const Request& req, Response& res) {
        // The lookup of the operation id and the insert of the new key share one transaction, so
        // the decision between replay and creation holds until the key is stored.
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            const std::string operation = req.get_header_value("Idempotency-Key");
            // A missing header reads as an empty string, so it is refused together with an empty
            // one.
            if (operation.empty())
                throw ApiError(400, "zelk_invalid_request", "idempotency_key_required",
                               "Send an Idempotency-Key header.");
            const json b = body(req);
            // The hash is taken from the parsed body written out again, not from the raw bytes, so
            // a retry that differs only in spacing between tokens still counts as the same
            // payload.
            const std::string bodyHash = sha256Hex(b.dump());
            // The operation id is looked up per user, so two users may send the same one without
            // meeting each other's keys.
            if (auto done = s.db.queryOne("SELECT * FROM user_api_keys WHERE user_id = ? AND operation_id = ?",
                                          {caller.userID, operation})) {
                if (done->text("body_hash") != bodyHash)
                    throw ApiError(409, "zelk_conflict", "operation_conflict",
                                   "This operation id was used with a different payload.");
                // The key itself was shown once and is not kept: the replay reports the committed key without it.
                json out = apiKeyJSON(*done);
                // A replay inserts nothing, writes no audit record and leaves the status unset,
                // whereas a creation sets 201. It shows the row as it is now, so a key revoked
                // since then is reported as revoked.
                out["replayed"] = true;
                return out;
            }
            const json authorization = objectMember(b, "authorization");
            // Checked before a key is generated, so a bad expiry ends in a 400 with nothing
            // stored.
            const std::string expires = keyExpiry(stringMember(b, "expires_at"));
            // The plain key exists only in this variable and in the answer below; the table
            // receives its SHA-256 hash.
            const std::string key = newToken("zelk_uak_");
            const std::string id = newID("ukey_");
            // The status is a literal in the SQL, so nine parameters fill ten columns; a new
            // column must be placed in both lists at the same position.
            s.db.run(
                "INSERT INTO user_api_keys (id, user_id, operation_id, body_hash, key_hash, label, authorization, "
                "status, "
                "created_at, expires_at) VALUES (?,?,?,?,?,?,?,'active',?,?)",
                {id, caller.userID, operation, bodyHash, sha256Hex(key), stringMember(b, "label"), authorization.dump(),
                 nowText(), expires.empty() ? Value(nullptr) : Value(expires)});
            audit(s, "", caller, "api_key.created", "user_api_key", id);
            // Read back so that the answer shows what was stored. The row must be there, since it
            // was inserted just above in the same transaction.
            json out = apiKeyJSON(*s.db.queryOne("SELECT * FROM user_api_keys WHERE id = ?", {id}));
            // The only place where the key is sent. A client that loses this answer has to create
            // another key under a new operation id.
            out["api_key"] = key;
            res.status = 201;
            return out;
        });
    });
    r.get(R"(/api/auth/api-keys)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            json items = json::array();
            // There is no filter on status, so revoked keys stay in the list.
            for (const auto& row :
                 s.db.query("SELECT * FROM user_api_keys WHERE user_id = ? ORDER BY created_at", {caller.userID}))
                items.push_back(apiKeyJSON(row));
            return json{{"items", items}};
        });
    });
    r.get(R"(/api/auth/api-keys/([^/]+))", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            // The user's id is part of the condition, so another user's key gives the same 404 as
            // an unknown one.
            auto row = s.db.queryOne("SELECT * FROM user_api_keys WHERE id = ? AND user_id = ?",
                                     {std::string(req.matches[1]), caller.userID});
            if (!row) throw ApiError(404, "zelk_not_found", "api_key_not_found", "API Key not found.");
            return apiKeyJSON(*row);
        });
    });
    r.post(R"(/api/auth/api-keys/([^/]+)/revoke)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            const std::string id = req.matches[1];
            // run() gives the number of rows changed, and 0 means no such key for this user. The
            // current status is not tested, so revoking a key twice succeeds both times and writes
            // an audit record each time.
            if (s.db.run("UPDATE user_api_keys SET status = 'revoked' WHERE id = ? AND user_id = ?",
                         {id, caller.userID}) == 0)
                throw ApiError(404, "zelk_not_found", "api_key_not_found", "API Key not found.");
            audit(s, "", caller, "api_key.revoked", "user_api_key", id);
            return apiKeyJSON(*s.db.queryOne("SELECT * FROM user_api_keys WHERE id = ?", {id}));
        });
    });
    r.get(R"(/api/auth/api-key-permissions)", [](Service& s, const Request& req, Response&) {
        // Called for the check alone: the caller is not used, and the answer is the same for each
        // user.
        s.db.transaction([&] { authenticateUser(s, req); });
        return json{{"team_permissions",
                     {"api:read", "api:write", "client:read", "client:write", "audit:read", "access_log:read"}},
                    {"personal_permissions", {"account:read"}}};
    });

    // ---- The Team and its members ----
    r.get(R"(/api/teams/([^/]+))", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            return teamJSON(s, pathTeam(s, req, caller), caller.userID);
        });
    });
    // A raw route names its HTTP method and fills in the response itself, unlike the get and post
    // handlers, which return their JSON. The content is set after the transaction has ended, so an
    // error thrown inside it leaves no content behind.
    r.raw(R"(/api/teams/([^/]+))", "PATCH", [](Service& s, const Request& req, Response& res) {
        json out = s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            const Row team = pathTeam(s, req, caller);
            const json b = body(req);
            // The revision was read in the same transaction as the update below, which raises it
            // by one: a rename made at revision 3 leaves the Team at 4, and the next change has to
            // expect 4.
            checkRevision(b, "expected_revision", team.integer("revision"));
            const std::string name = stringMember(b, "name", true);
            if (name.empty() || name.size() > 100)
                throw ApiError(400, "zelk_invalid_request", "invalid_name", "name must be 1 to 100 characters.");
            s.db.run("UPDATE teams SET name = ?, revision = revision + 1 WHERE id = ?", {name, team.text("id")});
            audit(s, team.text("id"), caller, "team.renamed", "team", team.text("id"));
            // The Team is read again because `team` still holds the old name and revision.
            return teamJSON(s, *s.db.queryOne("SELECT * FROM teams WHERE id = ?", {team.text("id")}), caller.userID);
        });
        res.set_content(out.dump(), "application/json");
    });
    r.get(R"(/api/teams/([^/]+)/members)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            const Row team = pathTeam(s, req, caller);
            json items = json::array();
            // Memberships of any status are listed, each with its status, so a client must not
            // take a listed member for an active one.
            for (const auto& m :
                 s.db.query("SELECT m.*, u.email, u.display_name FROM memberships m JOIN users u ON u.id = m.user_id "
                            "WHERE m.team_id = ? ORDER BY m.created_at",
                            {team.text("id")}))
                items.push_back({{"id", m.text("id")},
                                 {"user_id", m.text("user_id")},
                                 {"email", m.text("email")},
                                 {"display_name", m.text("display_name")},
                                 {"role", m.text("role")},
                                 {"status", m.text("status")},
                                 {"revision", m.integer("revision")}});
            return json{{"items", items}};
        });
    });
    r.get(R"(/api/teams/([^/]+)/entitlements)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            // The answer is nearly constant, but going through pathTeam keeps it from callers who
            // are not active members.
            const Row team = pathTeam(s, req, caller);
            return json{{"team_id", team.text("id")},
                        {"plan", "local"},
                        {"access_state", "active"},
                        {"limits", {{"gateway_requests", nullptr}, {"data_transfer_bytes", nullptr}}},
                        {"note", "The local stand-in enforces no plan limits."}};
        });
    });
    // Deleting the operator's only Team would leave the operator without one.
    r.raw(R"(/api/teams/([^/]+))", "DELETE", [](Service& s, const Request& req, Response&) {
        // The membership check comes first, so an outsider gets a 404 and only an active member
        // learns of the 409. Nothing is changed in either case.
        s.db.transaction([&] { pathTeam(s, req, authenticateUser(s, req)); });
        throw ApiError(409, "zelk_conflict", "only_team",
                       "This is the operator's only Team on the local stand-in; deleting it would leave none. Team "
                       "deletion exists only on the hosted service.");
    });
    // Transfers need a second operator: there are none to list.
    r.get(R"(/api/teams/([^/]+)/ownership-transfers)", [](Service& s, const Request& req, Response&) {
        s.db.transaction([&] { pathTeam(s, req, authenticateUser(s, req)); });
        return json{{"items", json::array()}};
    });
    // "/members/[^/]+" needs a member after the slash, so the plain members list above does not
    // match it. "/ownership-transfers(/.*)?" does match the plain path that the GET route above
    // answers, so the two overlap there.
    for (const char* rest : {"/closure(-preview)?", "/membership(/.*)?", "/ownership-transfers(/.*)?",
                             "/invitations(/.*)?", "/members/[^/]+(/.*)?"}) {
        r.refuse(std::string(R"(/api/teams/[^/]+)") + rest, "single_operator",
                 "The local stand-in has one operator who owns one Team; membership changes, invitations, transfers "
                 "and closure exist only on the hosted service.");
    }
    // What exists is answered truthfully: one owned Team, no pending intents or transfers.
    r.get(R"(/api/free-team-allocation)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            // A COUNT without GROUP BY returns one row even when nothing matches, so `owned` can
            // be dereferenced without a test.
            auto owned = s.db.queryOne(
                "SELECT COUNT(*) AS n FROM memberships WHERE user_id = ? AND role = 'owner' AND status = 'active'",
                {caller.userID});
            // The limit of 1 appears twice, here and in the comparison for "available", and both
            // must change together. With no owned Team available is true, with one it is false.
            return json{{"free_team_limit", 1},
                        {"free_teams_owned", owned->integer("n")},
                        {"available", owned->integer("n") < 1}};
        });
    });
    for (const char* path : {"/api/team-creation-intents", "/api/team-ownership-transfers"}) {
        r.get(path, [](Service& s, const Request& req, Response&) {
            s.db.transaction([&] { authenticateUser(s, req); });
            return json{{"items", json::array()}};
        });
    }
    // One pattern with three alternatives. The one for transfers requires a slash after the name,
    // so it leaves the plain list path to the GET route above; the one for creation intents also
    // matches its plain path.
    r.refuse(R"(/api/team-creation-intents(/.*)?|/api/team-ownership-transfers/.*|/api/team-invitations(/.*)?)",
             "single_operator",
             "The local stand-in has one operator who owns one Team; more Teams exist only on the hosted service.");

    // ---- Usage and analytics, computed from the access log ----
    r.teamGet(R"(/api/usage/gateway-requests)", [](Service& s, const Ctx& c) {
        // The total is the number of rows, one per request. The cycle starts with the calendar
        // month in UTC.
        const auto events = terminalEvents(s, c.team, monthStart());
        return json{{"team_id", c.team},
                    {"cycle_start", monthStart()},
                    {"total", static_cast<int64_t>(events.size())},
                    {"allowance", nullptr},
                    {"estimated_remaining", nullptr},
                    {"freshness", "live"},
                    {"enforcement_state", "not_enforced"}};
    });
    r.teamGet(R"(/api/usage/data-transfer)", [](Service& s, const Ctx& c) {
        int64_t up = 0, down = 0;
        // Unlike the request count, this sums the bytes of all events, not just the terminal ones.
        // SUM without GROUP BY returns a single row, so the loop body runs once.
        for (const auto& e : s.db.query("SELECT SUM(bytes_in) AS up, SUM(bytes_out) AS down FROM access_log_events "
                                        "WHERE team_id = ? AND timestamp >= ?",
                                        {c.team, monthStart()})) {
            up = e.integer("up");
            down = e.integer("down");
        }
        return json{{"team_id", c.team},          {"cycle_start", monthStart()},
                    {"upload_bytes", up},         {"response_bytes", down},
                    {"allowance_bytes", nullptr}, {"estimated_remaining_bytes", nullptr},
                    {"freshness", "live"},        {"enforcement_state", "not_enforced"}};
    });
    r.teamGet(R"(/api/usage/activity)", [](Service& s, const Ctx& c) {
        // Without `since` the period starts with the month. An empty `until` means no upper bound
        // for the query, and the answer then reports the current time as the end.
        const std::string since = c.req.has_param("since") ? c.req.get_param_value("since") : monthStart();
        const std::string until = c.req.has_param("until") ? c.req.get_param_value("until") : "";
        json byOutcome = json::object();
        const auto events = terminalEvents(s, c.team, since, until);
        for (const auto& e : events) {
            const std::string key = e.text("event_category");
            // value() gives 0 for a category not seen yet, so the first event sets its count to 1
            // and later ones raise it.
            byOutcome[key] = byOutcome.value(key, 0) + 1;
        }
        return json{{"team_id", c.team},
                    {"scope", "team"},
                    {"since", since},
                    {"until", until.empty() ? nowText() : until},
                    {"requests", static_cast<int64_t>(events.size())},
                    {"by_terminal_event", byOutcome}};
    });
    r.teamGet(R"(/api/analytics/overview)", [](Service& s, const Ctx& c) {
        const std::string window = c.req.has_param("window") ? c.req.get_param_value("window") : "24h";
        // 0 stands for a window that is not known and is refused on the next line; 7d is 168
        // hours.
        const int64_t hours = window == "1h" ? 1 : window == "24h" ? 24 : window == "7d" ? 168 : 0;
        if (hours == 0) throw ApiError(400, "zelk_invalid_request", "invalid_window", "window must be 1h, 24h or 7d.");
        const std::string since = timeText(std::chrono::system_clock::now() - std::chrono::hours(hours));
        int64_t total = 0, denied = 0, errors = 0;
        for (const auto& e : terminalEvents(s, c.team, since)) {
            ++total;
            // The two counts are independent: a denied request that also carries a status of 500
            // or more is counted in both.
            if (e.text("decision") == "deny") ++denied;
            // One request adds at most one error, even when both statuses are 500 or more.
            if (e.integer("zelk_status") >= 500 || e.integer("upstream_status") >= 500) ++errors;
        }
        return json{{"window", window},
                    {"since", since},
                    {"requests", total},
                    {"denied", denied},
                    {"errors", errors},
                    {"country_code",
                     c.req.has_param("country_code") ? json(c.req.get_param_value("country_code")) : json(nullptr)}};
    });

    // ---- Access-log exports: written at once into the state directory, gzip-compressed ----
    r.teamPost(R"(/api/access-log/exports)", [stateDir](Service& s, const Ctx& c) {
        const json b = body(c.req);
        const std::string format = stringMember(b, "format");
        if (format != "csv_gzip" && format != "ndjson_gzip")
            throw ApiError(400, "zelk_invalid_request", "invalid_format", "format must be csv_gzip or ndjson_gzip.");
        // Either bound may be empty, which leaves that side of the period open. Each is therefore
        // bound twice in the query below, once for the test against '' and once for the
        // comparison.
        const std::string since = stringMember(b, "since"), until = stringMember(b, "until");
        // Only CSV has a header line, so a CSV export without events still contains that one line,
        // while an NDJSON export is empty before compression.
        std::string text =
            format == "csv_gzip" ? "id,request_id,timestamp,event_category,decision,upstream_status,zelk_status\n" : "";
        int64_t rows = 0;
        // All events are exported, not just the terminal ones, in ascending seq. The text is built
        // up completely in memory before it is compressed.
        for (const auto& e : s.db.query("SELECT * FROM access_log_events WHERE team_id = ? AND (? = '' OR timestamp >= "
                                        "?) AND (? = '' OR timestamp <= ?) "
                                        "ORDER BY seq",
                                        {c.team, since, since, until, until})) {
            // Counts events only, so the CSV header is not part of row_count.
            ++rows;
            if (format == "ndjson_gzip") {
                // dump() without indentation writes one line and escapes line breaks inside
                // strings, so each event stays on a line of its own. A missing status is written
                // as null, which keeps the same keys on each line.
                text += json{{"id", e.text("id")},
                             {"request_id", e.text("request_id")},
                             {"timestamp", e.text("timestamp")},
                             {"event_category", e.text("event_category")},
                             {"decision", e.text("decision")},
                             {"upstream_status",
                              e.isNull("upstream_status") ? json(nullptr) : json(e.integer("upstream_status"))},
                             {"zelk_status", e.isNull("zelk_status") ? json(nullptr) : json(e.integer("zelk_status"))}}
                            .dump() +
                        "\n";
            } else {
                // The order of the fields must match the header line above.
                text += e.text("id") + "," + e.text("request_id") + "," + e.text("timestamp") + "," +
                        e.text("event_category") + "," + e.text("decision") + "," + e.text("upstream_status") + "," +
                        e.text("zelk_status") + "\n";
            }
        }
        const std::string data = gzip(text);
        // The id names both the database row and the file, which is how the download route finds
        // the file again.
        const std::string id = newID("xexp_");
        {
            // The file is written before the row is inserted, so a write that fails here throws
            // without leaving a row that says 'completed'. The inner block closes the file before
            // the insert. Binary mode keeps the compressed bytes from being altered by newline
            // conversion.
            std::ofstream out(stateDir + "/exports/" + id + ".gz", std::ios::binary | std::ios::trunc);
            out << data;
            if (!out) throw std::runtime_error("writing the export failed");
        }
        // Taken once for both columns, so expires_at is exactly 24 hours after created_at.
        const auto now = std::chrono::system_clock::now();
        // object_bytes is the compressed size, not the length of the text. Open bounds are stored
        // as null, which exportJSON passes on.
        s.db.run(
            "INSERT INTO access_log_exports (id, team_id, format, since, until, status, row_count, object_bytes, "
            "created_at, "
            "expires_at) VALUES (?,?,?,?,?,'completed',?,?,?,?)",
            {id, c.team, format, since.empty() ? Value(nullptr) : Value(since),
             until.empty() ? Value(nullptr) : Value(until), rows, static_cast<int64_t>(data.size()), timeText(now),
             timeText(now + std::chrono::hours(24))});
        audit(s, c.team, c.caller, "access_log_export.created", "access_log_export", id);
        c.res.status = 201;
        return exportJSON(*s.db.queryOne("SELECT * FROM access_log_exports WHERE id = ?", {id}));
    });
    r.teamGet(R"(/api/access-log/exports)", [](Service& s, const Ctx& c) {
        json items = json::array();
        // Newest first, 20 exports unless the request gives a limit.
        for (const auto& row :
             s.db.query("SELECT * FROM access_log_exports WHERE team_id = ? ORDER BY created_at DESC LIMIT ?",
                        {c.team, int64_t{c.req.has_param("limit") ? std::stoll(c.req.get_param_value("limit")) : 20}}))
            items.push_back(exportJSON(row));
        return json{{"items", items}};
    });
    r.teamGet(R"(/api/access-log/exports/([^/]+))", [](Service& s, const Ctx& c) {
        auto row = s.db.queryOne("SELECT * FROM access_log_exports WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "access_log_export_not_found", "Access Log export not found.");
        return exportJSON(*row);
    });
    r.raw(R"(/api/access-log/exports/([^/]+)/download)", "GET",
          [stateDir](Service& s, const Request& req, Response& res) {
              // Declared outside the transaction because the response is built after it.
              std::string format;
              const std::string id = req.matches[1];
              s.db.transaction([&] {
                  const Caller caller = authenticate(s, req);
                  const std::string team = requestTeam(s, req, caller, true);
                  // The id from the path becomes part of a file name only after a row with that id
                  // was found for the caller's Team; this check must stay ahead of opening the
                  // file.
                  auto row =
                      s.db.queryOne("SELECT format FROM access_log_exports WHERE id = ? AND team_id = ?", {id, team});
                  if (!row)
                      throw ApiError(404, "zelk_not_found", "access_log_export_not_found",
                                     "Access Log export not found.");
                  format = row->text("format");
              });
              // Opened after the transaction has ended, so reading a large file does not prolong
              // it.
              std::ifstream in(stateDir + "/exports/" + id + ".gz", std::ios::binary);
              // The row was found but its file cannot be opened: a 410 tells this apart from the
              // 404 for an export that is unknown to the Team.
              if (!in) throw ApiError(410, "zelk_gone", "export_expired", "The export's file is no longer available.");
              // The extra parentheses around the first argument are needed: without them the line
              // would declare a function. The whole file is read into memory, zero bytes included.
              std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
              res.set_content(data, format == "csv_gzip" ? "application/gzip" : "application/gzip");
          });
}

}  // namespace standin
