// Health, readiness and version, and local sign-in: the operator of this machine signs in by
// visiting the login URL; sessions, sign-out and the caller's Teams.
#include "domain/tokens.h"
#include "handlers.h"

namespace standin {

namespace {

// 720 hours, which is 30 days; the login route adds it to the current time to get a session's
// expires_at.
constexpr int64_t kSessionHours = 24 * 30;

}  // namespace

// The ports listen only once every route is set up, so what is left to know is whether the
// database answers: a read on a connection of its own, which no write in progress holds up.
bool Service::ready() {
    try {
        // An empty users table also counts as not ready, since login would have no operator to
        // sign in.
        return db.read([](Connection& c) { return c.queryOne("SELECT id FROM users LIMIT 1").has_value(); });
    } catch (const std::exception&) {
        // A database error is an answer here and not a failure of the probe: the readiness route
        // turns false into a 503.
        return false;
    }
}

void addSystemRoutes(Routes& r) {
    // ---- Health and sign-in configuration: no credentials needed ----
    r.get(R"(/api/system/healthz)", [](Service&, const Request&, Response&) { return json{{"status", "ok"}}; });
    // Registered raw because the handler sets the status and body itself; the probe must be able
    // to answer 503 with its own JSON.
    r.raw(R"(/api/system/readyz)", "GET", [](Service& s, const Request&, Response& res) {
        if (!s.ready()) {
            res.status = 503;
            res.set_content(json{{"status", "unavailable"}, {"store", "sqlite"}}.dump(), "application/json");
            return;
        }
        res.set_content(json{{"status", "ready"}, {"store", "sqlite"}, {"schema_version", 1}}.dump(),
                        "application/json");
    });
    r.get(R"(/api/system/version)", [](Service&, const Request&, Response&) {
        return json{{"version", "0.1.0-standin"}, {"schema_version", 1}};
    });
    r.get(R"(/api/auth/config)", [](Service&, const Request&, Response&) { return json{{"mode", "local"}}; });

    // Local sign-in: the operator of this machine is signed in by visiting the login URL.
    r.raw(R"(/api/auth/login)", "GET", [](Service& s, const Request&, Response& res) {
        // The token itself leaves only in the cookie. The sessions table gets its SHA-256 hash, so
        // the stored rows cannot be used to sign in.
        const std::string token = newToken("zelk_sess_");
        s.db.transaction([&] {
            // With several users, the one created first is signed in.
            auto user = s.db.queryOne("SELECT id FROM users ORDER BY created_at LIMIT 1");
            if (!user) throw ApiError(500, "zelk_internal", "not_seeded", "No operator exists.");
            const auto now = std::chrono::system_clock::now();
            s.db.run("INSERT INTO sessions (id, token_hash, user_id, created_at, expires_at) VALUES (?,?,?,?,?)",
                     {newID("sess_"), sha256Hex(token), user->text("id"), timeText(now),
                      timeText(now + std::chrono::hours(kSessionHours))});
        });
        // Set after the transaction has returned, so a failed insert throws before a cookie for a
        // session that does not exist can be sent. The cookie names no lifetime, so the browser
        // drops it with its own session, while the row bounds it on the server.
        res.set_header("Set-Cookie", "zelk_session=" + token + "; Path=/; HttpOnly; SameSite=Lax");
        res.set_redirect("/console", 302);
    });
    r.get(R"(/api/auth/session)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            // Authentication runs inside the same transaction as the reads below, so the rows
            // described belong to the credential just checked. They are dereferenced without a
            // test, so the ids in caller must name existing rows.
            const Caller caller = authenticateUser(s, req);
            auto user = s.db.queryOne("SELECT * FROM users WHERE id = ?", {caller.userID});
            json out = {{"user",
                         {{"id", user->text("id")},
                          {"email", user->text("email")},
                          {"display_name", user->text("display_name")},
                          {"auth_provider", "local"}}},
                        {"user_id", user->text("id")}};
            // An API key id marks a caller who came with a key; otherwise the session id is the
            // one to look up.
            if (!caller.apiKeyID.empty()) {
                auto key = s.db.queryOne("SELECT expires_at FROM user_api_keys WHERE id = ?", {caller.apiKeyID});
                out["credential_type"] = "api_key";
                out["api_key_id"] = caller.apiKeyID;
                // A key may have no expiry, which is reported as null; a session is given one at
                // login.
                out["expires_at"] = key->isNull("expires_at") ? json(nullptr) : json(key->text("expires_at"));
            } else {
                auto session = s.db.queryOne("SELECT expires_at FROM sessions WHERE id = ?", {caller.sessionID});
                out["credential_type"] = "session";
                out["expires_at"] = session->text("expires_at");
            }
            return out;
        });
    });
    r.post(R"(/api/auth/logout)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticateUser(s, req);
            // The row is kept and marked with the time of sign-out, not deleted.
            s.db.run("UPDATE sessions SET revoked_at = ? WHERE id = ?", {nowText(), caller.sessionID});
            return json{{"status", "logged_out"}};
        });
    });
    r.get(R"(/api/teams)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            requestTeam(s, req, caller, false);
            // Made an array up front so that a caller with no Teams gets [] and not null.
            json items = json::array();
            // The join starts from the caller's memberships, so Teams without one are not listed.
            // The status is not filtered on but passed on as membership_status, leaving it to the
            // client to tell memberships apart.
            for (const auto& row :
                 s.db.query("SELECT t.id, t.name, m.status, m.role FROM teams t JOIN memberships m ON m.team_id = t.id "
                            "WHERE m.user_id = ? ORDER BY t.name",
                            {caller.userID})) {
                items.push_back({{"id", row.text("id")},
                                 {"name", row.text("name")},
                                 {"membership_status", row.text("status")},
                                 {"role", row.text("role")}});
            }
            return json{{"items", items}};
        });
    });
}

}  // namespace standin
