// The Control Plane routes of the stand-in: sign-in, Teams, API Instances, Clients and their
// bindings, Credential Groups with their setup manifests, access logs and audit events.
// Everything a route changes is written in one transaction together with its audit row.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>

#include "domain/ids.h"
#include "domain/origin_access.h"
#include "domain/tokens.h"
#include "handlers.h"
#include "service.h"

namespace standin {

namespace {

constexpr int64_t kSessionHours = 24 * 30;
constexpr int64_t kMaxTTLSeconds = 30 * 24 * 3600;

// The body's text member, or the row's column of the same name when the member is blank:
// updates restate only what they change.
std::string textOr(const json& b, const char* key, const Row& current) {
    std::string value = stringMember(b, key);
    return value.empty() ? current.text(key) : value;
}

void checkStatus(const std::string& status, const char* one, const char* other) {
    if (status != one && status != other)
        throw ApiError(400, "zelk_invalid_request", "invalid_status",
                       std::string("status must be ") + one + " or " + other + ".");
}

// ---- API Instances ----

json originAccess(const json& b) {
    json raw = objectMember(b, "origin_access");
    if (raw.empty()) return json{{"ip_filter_enabled", false}, {"allowed_source_cidrs", json::array()}};
    auto normalised = zelk::domain::normalizeOriginAccessJSON(raw.dump());
    if (!normalised) throw ApiError(400, "zelk_invalid_request", "invalid_origin_access", normalised.error().message());
    return json::parse(normalised->json);
}

// Checks a general adapter configuration against what the stand-in's Data Plane implements.
void checkGeneralConfig(const json& config, const json& credential) {
    const json http = objectMember(config, "http");
    const std::string baseURL = stringMember(http, "base_url");
    if (baseURL.rfind("http://", 0) != 0 && baseURL.rfind("https://", 0) != 0)
        throw ApiError(400, "zelk_invalid_request", "invalid_config",
                       "config.http.base_url must be an http or https URL.");
    const std::string rewrite = stringMember(objectMember(http, "rewrite"), "mode");
    static const std::set<std::string> rewrites = {"", "append_base_path", "replace_base_path", "fixed_base_url"};
    if (!rewrites.count(rewrite))
        throw ApiError(400, "zelk_invalid_request", "invalid_config", "config.http.rewrite.mode is not supported.");
    const std::string mode = stringMember(config, "auth_mode");
    static const std::set<std::string> modes = {"", "none", "bearer", "basic", "custom_header", "query"};
    if (!modes.count(mode))
        throw ApiError(400, "zelk_invalid_request", "invalid_config", "config.auth_mode is not supported.");
    if ((mode == "custom_header" || mode == "query") && stringMember(config, "auth_location").empty())
        throw ApiError(400, "zelk_invalid_request", "invalid_config",
                       "config.auth_location is required for this auth mode.");
    if (mode == "bearer" || mode == "custom_header" || mode == "query") {
        if (stringMember(credential, "credential").empty())
            throw ApiError(400, "zelk_invalid_request", "invalid_credential",
                           "credential.credential is required for this auth mode.");
    } else if (mode == "basic") {
        if (stringMember(credential, "username").empty())
            throw ApiError(400, "zelk_invalid_request", "invalid_credential",
                           "credential.username is required for basic auth.");
    }
}

json apiInstanceJSON(const Row& r) {
    return json{
        {"id", r.text("id")},
        {"team_id", r.text("team_id")},
        {"name", r.text("name")},
        {"adapter_id", r.text("adapter_id")},
        {"status", r.text("status")},
        {"tags", json::parse(r.text("tags"))},
        {"config", json::parse(r.text("config"))},
        {"test_config", json::parse(r.text("test_config"))},
        {"origin_access", json::parse(r.text("origin_access"))},
        {"credential", {{"configured", !r.text("credential_sealed").empty()}}},
        {"revision", r.integer("revision")},
        {"test_evidence_state", r.text("test_evidence_state").empty() ? "untested" : r.text("test_evidence_state")},
        {"last_tested_at", r.isNull("last_tested_at") ? json(nullptr) : json(r.text("last_tested_at"))},
        {"last_used_at", r.isNull("last_used_at") ? json(nullptr) : json(r.text("last_used_at"))},
        {"created_at", r.text("created_at")},
        {"updated_at", r.text("updated_at")}};
}

Row loadAPIInstance(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM api_instances WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "api_instance_not_found", "API Instance not found.");
    return *row;
}

// ---- Clients and bindings ----

json clientJSON(Service& s, const Row& r) {
    const std::string id = r.text("id");
    const auto counts = s.db.queryOne(
        "SELECT (SELECT COUNT(*) FROM bindings WHERE client_id = ?1 AND status = 'active') AS bindings, "
        "(SELECT COUNT(*) FROM credentials WHERE client_id = ?1 AND status = 'active' AND expires_at > ?2) AS creds, "
        "(SELECT MIN(expires_at) FROM credentials WHERE client_id = ?1 AND status = 'active' AND expires_at > ?2) AS "
        "nearest, "
        "(SELECT MAX(last_used_at) FROM credentials WHERE client_id = ?1) AS last_used",
        {id, nowText()});
    return json{
        {"id", id},
        {"team_id", r.text("team_id")},
        {"name", r.text("name")},
        {"metadata", json::parse(r.text("metadata"))},
        {"status", r.text("status")},
        {"revision", r.integer("revision")},
        {"active_binding_count", counts->integer("bindings")},
        {"active_credential_count", counts->integer("creds")},
        {"nearest_credential_expiry", counts->isNull("nearest") ? json(nullptr) : json(counts->text("nearest"))},
        {"last_credential_used_at", counts->isNull("last_used") ? json(nullptr) : json(counts->text("last_used"))},
        {"created_at", r.text("created_at")},
        {"updated_at", r.text("updated_at")}};
}

Row loadClient(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM clients WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "client_not_found", "Client not found.");
    return *row;
}

json bindingJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"client_binding_id", r.text("id")},
                {"client_instance_id", r.text("client_id")},
                {"api_instance_id", r.text("api_instance_id")},
                {"binding_alias", r.text("binding_alias")},
                {"allow_unauthenticated", r.integer("allow_unauthenticated") != 0},
                {"status", r.text("status")},
                {"revision", r.integer("revision")},
                {"created_at", r.text("created_at")},
                {"updated_at", r.text("updated_at")}};
}

Row loadBinding(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM bindings WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "client_binding_not_found", "Client Binding not found.");
    return *row;
}

void checkAlias(const std::string& alias) {
    if (alias.empty() || alias.size() > 63)
        throw ApiError(400, "zelk_invalid_request", "invalid_binding_alias",
                       "binding_alias must be 1 to 63 characters.");
    for (char c : alias)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            throw ApiError(400, "zelk_invalid_request", "invalid_binding_alias",
                           "binding_alias may hold only letters, digits, '-' and '_'.");
}

// ---- Credential Groups and setup ----

std::string envName(const std::string& alias) {
    std::string out = "ZELK_";
    for (char c : alias) out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
    return out;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

// One format of a manifest: {ok, content, warnings}.
json renderFormat(const json& manifest, const std::string& format) {
    std::string content;
    json warnings = json::array();
    const json items = manifest.value("items", json::array());
    if (format == "json") {
        content = manifest.dump(2) + "\n";
    } else if (format == "shell" || format == "dotenv") {
        for (const auto& item : items) {
            const std::string name = envName(item.value("binding_alias", ""));
            const std::string url = item.value("/endpoint/url"_json_pointer, "");
            const std::string token = item.value("/authentication/token"_json_pointer, "");
            if (format == "shell") {
                content += "export " + name + "_BASE_URL=" + shellQuote(url) + "\n";
                if (!token.empty()) content += "export " + name + "_TOKEN=" + shellQuote(token) + "\n";
            } else {
                content += name + "_BASE_URL=" + url + "\n";
                if (!token.empty()) content += name + "_TOKEN=" + token + "\n";
            }
        }
    } else if (format == "curl") {
        for (const auto& item : items) {
            const std::string url = item.value("/endpoint/url"_json_pointer, "");
            const std::string token = item.value("/authentication/token"_json_pointer, "");
            content += "curl";
            if (!token.empty()) content += " -H " + shellQuote("Authorization: Bearer " + token);
            content += " " + shellQuote(url + "/") + "\n";
        }
    } else if (format == "prompt") {
        content = "You can call these APIs through the ZELK Data Plane. Keep the tokens private.\n";
        for (const auto& item : items) {
            content += "- " + item.value("binding_alias", "") + ": send requests to " +
                       item.value("/endpoint/url"_json_pointer, "") + "/<path>";
            const std::string token = item.value("/authentication/token"_json_pointer, "");
            if (!token.empty()) content += " with the header \"Authorization: Bearer " + token + "\"";
            content += ".\n";
        }
    } else {
        warnings.push_back("format \"" + format + "\" is not supported by the local stand-in");
        return json{{"ok", false}, {"content", ""}, {"warnings", warnings}};
    }
    if (items.empty()) warnings.push_back("the manifest has no items");
    return json{{"ok", true}, {"content", content}, {"warnings", warnings}};
}

namespace {

json groupJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"credential_group_id", r.text("id")},
                {"client_instance_id", r.text("client_id")},
                {"operation_id", r.text("operation_id")},
                {"label", r.text("label")},
                {"usage", r.text("usage")},
                {"status", r.text("status")},
                {"expires_at", r.text("expires_at")},
                {"created_at", r.text("created_at")},
                {"revoked_at", r.isNull("revoked_at") ? json(nullptr) : json(r.text("revoked_at"))}};
}

json credentialJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"client_instance_id", r.text("client_id")},
                {"credential_group_id", r.isNull("group_id") ? json(nullptr) : json(r.text("group_id"))},
                {"client_binding_id", r.text("binding_id")},
                {"binding_alias", r.text("binding_alias")},
                {"status", r.text("status")},
                {"expires_at", r.text("expires_at")},
                {"created_at", r.text("created_at")},
                {"last_used_at", r.isNull("last_used_at") ? json(nullptr) : json(r.text("last_used_at"))}};
}

// Active credentials whose group or own expiry has passed read as expired.
std::string effectiveStatus(const std::string& status, const std::string& expiresAt) {
    if (status == "active" && timeMillis(expiresAt) <= timeMillis(nowText())) return "expired";
    return status;
}

// Revokes the credentials matching `where` (with its parameters) and returns how many.
int64_t revokeCredentials(Service& s, const std::string& where, const std::vector<Value>& params) {
    std::vector<Value> all = {nowText()};
    all.insert(all.end(), params.begin(), params.end());
    return s.db.run("UPDATE credentials SET status = 'revoked', revoked_at = ? WHERE status = 'active' AND " + where,
                    all);
}

// ---- Evidence ----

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
    for (const char* key :
         {"decision", "decision_id", "error_code", "reason", "client_instance_id", "api_instance_id",
          "client_binding_id", "credential_id", "binding_alias", "adapter_id", "action", "resource_type"}) {
        if (!r.text(key).empty()) out[key] = r.text(key);
    }
    for (const char* key : {"upstream_status", "zelk_status"}) {
        if (!r.isNull(key)) out[key] = r.integer(key);
    }
    return out;
}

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

int64_t limitParam(const Request& req, int64_t fallback, int64_t max) {
    if (!req.has_param("limit")) return fallback;
    const std::string text = req.get_param_value("limit");
    int64_t n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > max)
            throw ApiError(400, "zelk_invalid_request", "invalid_limit", "limit must be a positive integer.");
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n <= 0)
        throw ApiError(400, "zelk_invalid_request", "invalid_limit", "limit must be a positive integer.");
    return std::min(n, max);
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

void Service::addControlPlaneRoutes(httplib::Server& server) {
    Routes r{*this, server, log};

    // ---- Health and sign-in configuration: no credentials needed ----
    r.get(R"(/api/system/healthz)", [](Service&, const Request&, Response&) {
        return json{{"status", "ok"}};
    });
    r.get(R"(/api/system/readyz)", [](Service& s, const Request&, Response&) {
        s.db.queryOne("SELECT 1");
        return json{{"status", "ready"}, {"store", "sqlite"}, {"schema_version", 1}};
    });
    r.get(R"(/api/system/version)", [](Service&, const Request&, Response&) {
        return json{{"version", "0.1.0-standin"}, {"schema_version", 1}};
    });
    r.get(R"(/api/auth/config)", [](Service&, const Request&, Response&) {
        return json{{"mode", "local"}};
    });

    // Local sign-in: the operator of this machine is signed in by visiting the login URL.
    r.raw(R"(/api/auth/login)", "GET", [](Service& s, const Request&, Response& res) {
        const std::string token = newToken("zelk_sess_");
        s.db.transaction([&] {
            auto user = s.db.queryOne("SELECT id FROM users ORDER BY created_at LIMIT 1");
            if (!user) throw ApiError(500, "zelk_internal", "not_seeded", "No operator exists.");
            const auto now = std::chrono::system_clock::now();
            s.db.run("INSERT INTO sessions (id, token_hash, user_id, created_at, expires_at) VALUES (?,?,?,?,?)",
                     {newID("sess_"), sha256Hex(token), user->text("id"), timeText(now),
                      timeText(now + std::chrono::hours(kSessionHours))});
        });
        res.set_header("Set-Cookie", "zelk_session=" + token + "; Path=/; HttpOnly; SameSite=Lax");
        res.set_redirect("/console", 302);
    });
    r.get(R"(/api/auth/session)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            auto user = s.db.queryOne("SELECT * FROM users WHERE id = ?", {caller.userID});
            auto session = s.db.queryOne("SELECT expires_at FROM sessions WHERE id = ?", {caller.sessionID});
            return json{{"user",
                         {{"id", user->text("id")},
                          {"email", user->text("email")},
                          {"display_name", user->text("display_name")},
                          {"auth_provider", "local"}}},
                        {"user_id", user->text("id")},
                        {"credential_type", "session"},
                        {"expires_at", session->text("expires_at")}};
        });
    });
    r.post(R"(/api/auth/logout)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            s.db.run("UPDATE sessions SET revoked_at = ? WHERE id = ?", {nowText(), caller.sessionID});
            return json{{"status", "logged_out"}};
        });
    });
    r.get(R"(/api/teams)", [](Service& s, const Request& req, Response&) {
        return s.db.transaction([&] {
            const Caller caller = authenticate(s, req);
            requestTeam(s, req, caller, false);
            json items = json::array();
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

    // ---- Adapters: the one adapter the stand-in's Data Plane implements ----
    r.get(R"(/api/adapters)", [](Service&, const Request&, Response&) {
        return json{{"items", json::array({generalAdapterSummary()})}};
    });
    r.get(R"(/api/adapters/([^/]+))", [](Service&, const Request& req, Response&) {
        if (req.matches[1] != "general")
            throw ApiError(404, "zelk_not_found", "adapter_not_found",
                           "The local stand-in implements only the general adapter.");
        return generalAdapterDescriptor();
    });

    // ---- API Instances ----
    r.teamPost(R"(/api/api-instances)", [](Service& s, const Ctx& c) {
        const json b = body(c.req);
        const std::string adapter = stringMember(b, "adapter_id");
        if (adapter != "general")
            throw ApiError(400, "zelk_invalid_request", "adapter_not_supported",
                           "The local stand-in implements only the general adapter.");
        const std::string name = stringMember(b, "name");
        if (name.empty()) throw ApiError(400, "zelk_invalid_request", "missing_field", "name is required.");
        const json config = objectMember(b, "config");
        const json credential = objectMember(b, "credential");
        checkGeneralConfig(config, credential);
        const json tags = objectMember(b, "tags");
        const json testConfig = objectMember(b, "test_config");
        const json origin = originAccess(b);
        const std::string id = newID("api_");
        const std::string now = nowText();
        s.db.run(
            "INSERT INTO api_instances (id, team_id, name, adapter_id, status, tags, config, test_config, "
            "origin_access, "
            "credential_sealed, revision, created_at, updated_at) VALUES (?,?,?,?,'enabled',?,?,?,?,?,1,?,?)",
            {id, c.team, name, adapter, tags.dump(), config.dump(), testConfig.dump(), origin.dump(),
             credential.empty() ? std::string() : s.sealer.seal(credential.dump()), now, now});
        audit(s, c.team, c.caller, "api_instance.created", "api_instance", id, "", id);
        c.res.status = 201;
        return apiInstanceJSON(loadAPIInstance(s, c.team, id));
    });
    r.teamGet(R"(/api/api-instances)", [](Service& s, const Ctx& c) {
        json items = json::array();
        for (const auto& row :
             s.db.query("SELECT * FROM api_instances WHERE team_id = ? ORDER BY created_at", {c.team}))
            items.push_back(apiInstanceJSON(row));
        return json{{"items", items}};
    });
    r.teamGet(R"(/api/api-instances/([^/]+))",
              [](Service& s, const Ctx& c) { return apiInstanceJSON(loadAPIInstance(s, c.team, c.req.matches[1])); });
    r.teamPatch(R"(/api/api-instances/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row current = loadAPIInstance(s, c.team, id);
        const json b = body(c.req);
        checkRevision(b, "expected_revision", current.integer("revision"));
        const std::string name = textOr(b, "name", current);
        const std::string status = textOr(b, "status", current);
        checkStatus(status, "enabled", "disabled");
        json config = b.contains("config") ? objectMember(b, "config") : json::parse(current.text("config"));
        if (b.contains("config")) {
            json credential = current.text("credential_sealed").empty()
                                  ? json::object()
                                  : json::parse(s.sealer.open(current.text("credential_sealed")));
            checkGeneralConfig(config, credential);
        }
        const json tags = b.contains("tags") ? objectMember(b, "tags") : json::parse(current.text("tags"));
        const json testConfig =
            b.contains("test_config") ? objectMember(b, "test_config") : json::parse(current.text("test_config"));
        const json origin = b.contains("origin_access") ? originAccess(b) : json::parse(current.text("origin_access"));
        s.db.run(
            "UPDATE api_instances SET name = ?, status = ?, tags = ?, config = ?, test_config = ?, origin_access = ?, "
            "revision = revision + 1, updated_at = ? WHERE id = ?",
            {name, status, tags.dump(), config.dump(), testConfig.dump(), origin.dump(), nowText(), id});
        audit(s, c.team, c.caller, "api_instance.updated", "api_instance", id, "", id);
        return apiInstanceJSON(loadAPIInstance(s, c.team, id));
    });
    for (const char* action : {"enable", "disable"}) {
        const std::string act = action;
        r.teamPost(R"(/api/api-instances/([^/]+)/)" + act, [act](Service& s, const Ctx& c) {
            const std::string id = c.req.matches[1];
            loadAPIInstance(s, c.team, id);
            s.db.run("UPDATE api_instances SET status = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                     {act == "enable" ? "enabled" : "disabled", nowText(), id});
            audit(s, c.team, c.caller, "api_instance." + act + "d", "api_instance", id, "", id);
            return apiInstanceJSON(loadAPIInstance(s, c.team, id));
        });
    }
    r.teamPost(R"(/api/api-instances/([^/]+)/secrets/rotate)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row current = loadAPIInstance(s, c.team, id);
        const json b = body(c.req);
        if (!boolMember(b, "confirm_promote"))
            throw ApiError(400, "zelk_invalid_request", "confirmation_required", "confirm_promote must be true.");
        const json credential = objectMember(b, "credential");
        checkGeneralConfig(json::parse(current.text("config")), credential);
        s.db.run("UPDATE api_instances SET credential_sealed = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                 {s.sealer.seal(credential.dump()), nowText(), id});
        audit(s, c.team, c.caller, "api_instance.secret_rotated", "api_instance", id, "", id);
        return apiInstanceJSON(loadAPIInstance(s, c.team, id));
    });
    // A connection test: one real request to the upstream, outside the database lock.
    r.raw(
        R"(/api/api-instances/([^/]+)/test)", "POST",
        [](Service& s, const Request& req, Response& res) {
            const std::string id = req.matches[1];
            std::optional<Row> instance;
            std::string team;
            Caller caller;
            s.db.transaction([&] {
                caller = authenticate(s, req);
                team = requestTeam(s, req, caller, true);
                instance = loadAPIInstance(s, team, id);
            });
            const json target = objectMember(body(req), "target");
            const json testConfig = json::parse(instance->text("test_config"));
            if (!stringMember(target, "preset").empty())
                throw ApiError(400, "zelk_invalid_request", "preset_not_supported",
                               "The general adapter has no test presets.");
            std::string method = stringMember(target, "method");
            if (method.empty()) method = stringMember(testConfig, "method");
            if (method.empty()) method = "GET";
            std::string path = stringMember(target, "path");
            if (path.empty()) path = stringMember(testConfig, "url");
            const UpstreamResult result = callUpstream(s, *instance, method, path.empty() ? "/" : path);
            const bool ok = result.error.empty() && result.status < 400;
            const std::string state = ok ? "passed" : "failed";
            json out = {{"api_instance_id", id},
                        {"ok", ok},
                        {"method", method},
                        {"path", path.empty() ? "/" : path},
                        {"latency_ms", result.latencyMs},
                        {"tested_at", nowText()}};
            if (result.status) out["upstream_status"] = result.status;
            if (!result.error.empty()) out["error"] = result.error;
            s.db.transaction([&] {
                s.db.run(
                    "UPDATE api_instances SET test_evidence_state = ?, last_tested_at = ? WHERE id = ? AND team_id = ?",
                    {state, nowText(), id, team});
                audit(s, team, caller, "api_instance.tested", "api_instance", id, "", id, {{"result", state}});
            });
            res.set_content(out.dump(), "application/json");
        });
    r.teamDelete(R"(/api/api-instances/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        loadAPIInstance(s, c.team, id);
        auto active =
            s.db.queryOne("SELECT COUNT(*) AS n FROM bindings WHERE api_instance_id = ? AND status = 'active'", {id});
        if (active->integer("n") > 0)
            throw ApiError(409, "zelk_conflict", "active_bindings_exist",
                           "The API Instance has active Client bindings; unbind or disable them first.");
        // Disabled bindings go with it; their credentials can no longer reach anything.
        revokeCredentials(s, "binding_id IN (SELECT id FROM bindings WHERE api_instance_id = ?)", {id});
        s.db.run("DELETE FROM bindings WHERE api_instance_id = ?", {id});
        s.db.run("DELETE FROM api_instances WHERE id = ?", {id});
        audit(s, c.team, c.caller, "api_instance.deleted", "api_instance", id, "", id);
        return json{{"id", id}, {"deleted", true}};
    });

    // ---- Clients ----
    r.teamPost(R"(/api/client-instances)", [](Service& s, const Ctx& c) {
        const json b = body(c.req);
        const std::string name = stringMember(b, "name");
        if (name.empty()) throw ApiError(400, "zelk_invalid_request", "missing_field", "name is required.");
        const json metadata = objectMember(b, "metadata");
        const std::string id = newID("cli_");
        const std::string now = nowText();
        s.db.run(
            "INSERT INTO clients (id, team_id, name, metadata, status, revision, created_at, updated_at) "
            "VALUES (?,?,?,?,'active',1,?,?)",
            {id, c.team, name, metadata.dump(), now, now});
        audit(s, c.team, c.caller, "client.created", "client_instance", id, id);
        c.res.status = 201;
        return clientJSON(s, loadClient(s, c.team, id));
    });
    r.teamGet(R"(/api/client-instances)", [](Service& s, const Ctx& c) {
        json items = json::array();
        for (const auto& row : s.db.query("SELECT * FROM clients WHERE team_id = ? ORDER BY created_at", {c.team}))
            items.push_back(clientJSON(s, row));
        return json{{"items", items}};
    });
    r.teamGet(R"(/api/client-instances/([^/]+))",
              [](Service& s, const Ctx& c) { return clientJSON(s, loadClient(s, c.team, c.req.matches[1])); });
    r.teamPatch(R"(/api/client-instances/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row current = loadClient(s, c.team, id);
        const json b = body(c.req);
        checkRevision(b, "expected_revision", current.integer("revision"));
        const std::string name = textOr(b, "name", current);
        const std::string status = textOr(b, "status", current);
        checkStatus(status, "active", "disabled");
        const json metadata =
            b.contains("metadata") ? objectMember(b, "metadata") : json::parse(current.text("metadata"));
        s.db.run(
            "UPDATE clients SET name = ?, status = ?, metadata = ?, revision = revision + 1, updated_at = ? WHERE id = "
            "?",
            {name, status, metadata.dump(), nowText(), id});
        audit(s, c.team, c.caller, "client.updated", "client_instance", id, id);
        return clientJSON(s, loadClient(s, c.team, id));
    });
    for (const char* action : {"enable", "disable"}) {
        const std::string act = action;
        r.teamPost(R"(/api/client-instances/([^/]+)/)" + act, [act](Service& s, const Ctx& c) {
            const std::string id = c.req.matches[1];
            loadClient(s, c.team, id);
            s.db.run("UPDATE clients SET status = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                     {act == "enable" ? "active" : "disabled", nowText(), id});
            audit(s, c.team, c.caller, "client." + act + "d", "client_instance", id, id);
            return clientJSON(s, loadClient(s, c.team, id));
        });
    }
    r.teamDelete(R"(/api/client-instances/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        loadClient(s, c.team, id);
        const int64_t revoked = revokeCredentials(s, "client_id = ?", {id});
        s.db.run(
            "UPDATE credential_groups SET status = 'revoked', revoked_at = ? WHERE client_id = ? AND status = 'active'",
            {nowText(), id});
        s.db.run("DELETE FROM bindings WHERE client_id = ?", {id});
        s.db.run("DELETE FROM clients WHERE id = ?", {id});
        audit(s, c.team, c.caller, "client.deleted", "client_instance", id, id, "", {{"revoked_credentials", revoked}});
        return json{{"id", id}, {"deleted", true}, {"revoked_credential_count", revoked}};
    });

    // ---- Client Bindings ----
    r.teamPost(R"(/api/client-instances/([^/]+)/bindings)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        const json b = body(c.req);
        const std::string apiID = stringMember(b, "api_instance_id", true);
        loadAPIInstance(s, c.team, apiID);
        const std::string alias = stringMember(b, "binding_alias");
        checkAlias(alias);
        if (s.db.queryOne("SELECT id FROM bindings WHERE client_id = ? AND binding_alias = ?", {clientID, alias}))
            throw ApiError(409, "zelk_conflict", "binding_alias_taken",
                           "The Client already has a binding with this alias.");
        const std::string id = newID("bind_");
        const std::string now = nowText();
        s.db.run(
            "INSERT INTO bindings (id, team_id, client_id, api_instance_id, binding_alias, allow_unauthenticated, "
            "status, "
            "revision, created_at, updated_at) VALUES (?,?,?,?,?,?,'active',1,?,?)",
            {id, c.team, clientID, apiID, alias, int64_t{boolMember(b, "allow_unauthenticated")}, now, now});
        audit(s, c.team, c.caller, "client_binding.created", "client_binding", id, clientID, apiID);
        c.res.status = 201;
        return bindingJSON(loadBinding(s, c.team, id));
    });
    r.teamGet(R"(/api/client-instances/([^/]+)/bindings)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        json items = json::array();
        for (const auto& row : s.db.query("SELECT * FROM bindings WHERE client_id = ? ORDER BY created_at", {clientID}))
            items.push_back(bindingJSON(row));
        return json{{"items", items}};
    });
    r.teamPatch(R"(/api/client-bindings/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row current = loadBinding(s, c.team, id);
        const json b = body(c.req);
        checkRevision(b, "expected_revision", current.integer("revision"));
        const std::string apiID = stringMember(b, "api_instance_id", true);
        loadAPIInstance(s, c.team, apiID);
        const std::string alias = stringMember(b, "binding_alias");
        checkAlias(alias);
        if (s.db.queryOne("SELECT id FROM bindings WHERE client_id = ? AND binding_alias = ? AND id <> ?",
                          {current.text("client_id"), alias, id}))
            throw ApiError(409, "zelk_conflict", "binding_alias_taken",
                           "The Client already has a binding with this alias.");
        const std::string status = stringMember(b, "status");
        checkStatus(status, "active", "disabled");
        s.db.run(
            "UPDATE bindings SET api_instance_id = ?, binding_alias = ?, allow_unauthenticated = ?, status = ?, "
            "revision = revision + 1, updated_at = ? WHERE id = ?",
            {apiID, alias, int64_t{boolMember(b, "allow_unauthenticated")}, status, nowText(), id});
        audit(s, c.team, c.caller, "client_binding.updated", "client_binding", id, current.text("client_id"), apiID);
        return bindingJSON(loadBinding(s, c.team, id));
    });
    for (const char* action : {"enable", "disable"}) {
        const std::string act = action;
        r.teamPost(R"(/api/client-bindings/([^/]+)/)" + act, [act](Service& s, const Ctx& c) {
            const std::string id = c.req.matches[1];
            const Row current = loadBinding(s, c.team, id);
            s.db.run("UPDATE bindings SET status = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                     {act == "enable" ? "active" : "disabled", nowText(), id});
            audit(s, c.team, c.caller, "client_binding." + act + "d", "client_binding", id, current.text("client_id"),
                  current.text("api_instance_id"));
            return bindingJSON(loadBinding(s, c.team, id));
        });
    }
    r.teamDelete(R"(/api/client-bindings/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row current = loadBinding(s, c.team, id);
        revokeCredentials(s, "binding_id = ?", {id});
        s.db.run("DELETE FROM bindings WHERE id = ?", {id});
        audit(s, c.team, c.caller, "client_binding.deleted", "client_binding", id, current.text("client_id"),
              current.text("api_instance_id"));
        return json{{"id", id}, {"deleted", true}};
    });

    // ---- Credential Groups and setup ----
    r.teamPost(R"(/api/client-instances/([^/]+)/setup)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        const Row client = loadClient(s, c.team, clientID);
        const json b = body(c.req);
        const std::string operationID = stringMember(b, "operation_id", true);
        if (auto st = zelk::domain::validateCredentialOperationID(operationID); !st)
            throw ApiError(400, "zelk_invalid_request", "invalid_operation_id",
                           "operation_id must be a canonical UUID v4.");
        const std::string bodyHash = sha256Hex(json{
            {"ttl_seconds", b.value("ttl_seconds", json())},
            {"label", b.value("label", json())},
            {"usage", b.value("usage", json())},
            {"binding_aliases", b.value("binding_aliases", json())},
            {"items", b.value("items", json())}}.dump());
        if (auto op = s.db.queryOne("SELECT * FROM setup_operations WHERE client_id = ? AND operation_id = ?",
                                    {clientID, operationID})) {
            if (op->text("body_hash") != bodyHash)
                throw ApiError(409, "zelk_conflict", "operation_conflict",
                               "This operation id was used with different options; use a new operation id.");
            auto group = s.db.queryOne("SELECT manifest_sealed FROM credential_groups WHERE id = ?",
                                       {op->text("credential_group_id")});
            return json::parse(s.sealer.open(group->text("manifest_sealed")));
        }
        if (client.text("status") != "active")
            throw ApiError(409, "zelk_conflict", "client_disabled", "The Client is disabled.");
        const auto ttl = b.find("ttl_seconds");
        if (ttl == b.end() || !ttl->is_number_integer() || ttl->get<int64_t>() < 1 ||
            ttl->get<int64_t>() > kMaxTTLSeconds)
            throw ApiError(400, "zelk_invalid_request", "invalid_ttl", "ttl_seconds must be between 1 and 2592000.");
        const std::string usage = stringMember(b, "usage").empty() ? "recommended" : stringMember(b, "usage");
        if (usage != "recommended" && usage != "all_supported" && usage != "custom")
            throw ApiError(400, "zelk_invalid_request", "invalid_usage",
                           "usage must be recommended, all_supported or custom.");

        // The bindings to issue for: the named aliases, the custom items, or every active binding.
        std::vector<std::string> aliases;
        for (const char* key : {"binding_aliases", "items"}) {
            auto it = b.find(key);
            if (it == b.end() || it->is_null()) continue;
            if (!it->is_array())
                throw ApiError(400, "zelk_invalid_request", "invalid_field", std::string(key) + " must be a list.");
            for (const auto& v : *it) {
                std::string alias;
                if (v.is_string())
                    alias = v.get<std::string>();
                else if (v.is_object())
                    alias = stringMember(v, "binding_alias", true);
                else
                    throw ApiError(400, "zelk_invalid_request", "invalid_field",
                                   std::string(key) + " has an invalid element.");
                if (std::find(aliases.begin(), aliases.end(), alias) == aliases.end()) aliases.push_back(alias);
            }
        }
        std::vector<Row> bindings;
        if (aliases.empty()) {
            bindings = s.db.query(
                "SELECT b.*, a.adapter_id FROM bindings b JOIN api_instances a ON a.id = b.api_instance_id "
                "WHERE b.client_id = ? AND b.status = 'active' ORDER BY b.created_at",
                {clientID});
        } else {
            for (const auto& alias : aliases) {
                auto row = s.db.queryOne(
                    "SELECT b.*, a.adapter_id FROM bindings b JOIN api_instances a ON a.id = b.api_instance_id "
                    "WHERE b.client_id = ? AND b.binding_alias = ? AND b.status = 'active'",
                    {clientID, alias});
                if (!row)
                    throw ApiError(404, "zelk_not_found", "client_binding_not_found",
                                   "No active binding of this Client has the alias \"" + alias + "\".");
                bindings.push_back(*row);
            }
        }
        if (bindings.empty())
            throw ApiError(409, "zelk_conflict", "no_active_bindings",
                           "The Client has no active bindings; bind an API Instance first.");

        const auto now = std::chrono::system_clock::now();
        const std::string expiresAt = timeText(now + std::chrono::seconds(ttl->get<int64_t>()));
        const std::string groupID = newID("cgrp_");
        json items = json::array();
        for (const auto& binding : bindings) {
            const std::string token = newToken(zelk::domain::kClientAccessTokenPrefix);
            const std::string credentialID = newID("ctok_");
            s.db.run(
                "INSERT INTO credentials (id, team_id, client_id, group_id, binding_id, binding_alias, token_hash, "
                "status, "
                "expires_at, created_at) VALUES (?,?,?,?,?,?,?,'active',?,?)",
                {credentialID, c.team, clientID, groupID, binding.text("id"), binding.text("binding_alias"),
                 sha256Hex(token), expiresAt, timeText(now)});
            const std::string url = s.dataPlaneURL + "/b/" + binding.text("id");
            items.push_back(
                {{"id", "item_" + binding.text("id").substr(5)},
                 {"binding_alias", binding.text("binding_alias")},
                 {"client_binding_id", binding.text("id")},
                 {"api_instance_id", binding.text("api_instance_id")},
                 {"adapter_id", binding.text("adapter_id")},
                 {"credential_id", credentialID},
                 {"endpoint", {{"url", url}, {"shape", "path_routing"}}},
                 {"authentication",
                  {{"placement", "header"}, {"header", "Authorization"}, {"scheme", "Bearer"}, {"token", token}}},
                 {"connections", json::array({{{"id", "path_bearer"},
                                               {"access_method", "bearer_header"},
                                               {"endpoint_shape", "path_routing"},
                                               {"endpoint_url", url},
                                               {"recommended", true}}})}});
        }
        const json manifest = {{"schema", "zelk.setup/v1"},
                               {"credential_group_id", groupID},
                               {"operation_id", operationID},
                               {"team_id", c.team},
                               {"client", {{"id", clientID}, {"name", client.text("name")}}},
                               {"usage", usage},
                               {"expires_at", expiresAt},
                               {"items", items}};
        s.db.run(
            "INSERT INTO credential_groups (id, team_id, client_id, operation_id, label, usage, status, expires_at, "
            "manifest_sealed, created_at) VALUES (?,?,?,?,?,?,'active',?,?,?)",
            {groupID, c.team, clientID, operationID, stringMember(b, "label"), usage, expiresAt,
             s.sealer.seal(manifest.dump()), timeText(now)});
        s.db.run(
            "INSERT INTO setup_operations (client_id, operation_id, team_id, body_hash, credential_group_id, "
            "created_at) "
            "VALUES (?,?,?,?,?,?)",
            {clientID, operationID, c.team, bodyHash, groupID, timeText(now)});
        audit(s, c.team, c.caller, "credential_group.created", "credential_group", groupID, clientID, "",
              {{"credential_count", static_cast<int64_t>(bindings.size())}, {"expires_at", expiresAt}});
        c.res.status = 201;
        return manifest;
    });
    r.teamPost(R"(/api/client-instances/([^/]+)/setup/render)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        const json b = body(c.req);
        const json manifest = objectMember(b, "manifest");
        const std::string groupID = stringMember(manifest, "credential_group_id");
        // A manifest renders only for its own, still active, Credential Group.
        auto group = s.db.queryOne(
            "SELECT status, expires_at FROM credential_groups WHERE id = ? AND client_id = ? AND team_id = ?",
            {groupID, clientID, c.team});
        if (!group)
            throw ApiError(404, "zelk_not_found", "credential_group_not_found",
                           "The manifest's Credential Group was not found for this Client.");
        if (effectiveStatus(group->text("status"), group->text("expires_at")) != "active")
            throw ApiError(409, "zelk_conflict", "credential_group_inactive",
                           "The manifest's Credential Group is no longer active.");
        if (b.contains("connections") && !b["connections"].is_null()) {
            for (const auto& sel : b["connections"]) {
                if (!sel.is_object() || stringMember(sel, "connection_id") != "path_bearer")
                    throw ApiError(400, "zelk_invalid_request", "connection_not_available",
                                   "The local stand-in offers one connection per item: path_bearer.");
            }
        }
        json formats = b.value("formats", json::array({"json"}));
        if (!formats.is_array())
            throw ApiError(400, "zelk_invalid_request", "invalid_field", "formats must be a list.");
        json rendered = json::object();
        for (const auto& f : formats) {
            if (!f.is_string())
                throw ApiError(400, "zelk_invalid_request", "invalid_field", "formats must hold strings.");
            rendered[f.get<std::string>()] = renderFormat(manifest, f.get<std::string>());
        }
        return json{{"credential_group_id", groupID}, {"rendered", rendered}};
    });
    r.teamGet(R"(/api/client-instances/([^/]+)/setup/options)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        json options = json::array();
        for (const auto& row : s.db.query(
                 "SELECT * FROM bindings WHERE client_id = ? AND status = 'active' ORDER BY created_at", {clientID})) {
            options.push_back(
                {{"binding_alias", row.text("binding_alias")},
                 {"credential_shape", {{"display_name", "ZELK bearer token"}}},
                 {"access_method", {{"id", "bearer_header"}}},
                 {"endpoint", {{"shape", "path_routing"}, {"url", s.dataPlaneURL + "/b/" + row.text("id")}}},
                 {"recommended", true},
                 {"render_formats", json::array({"json", "shell", "dotenv", "curl", "prompt"})},
                 {"selection",
                  {{"shape_id", "bearer"}, {"access_method", "bearer_header"}, {"endpoint_shape", "path_routing"}}}});
        }
        return json{{"client_instance_id", clientID}, {"options", options}};
    });
    r.teamGet(R"(/api/client-instances/([^/]+)/setup-operations/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        const std::string operationID = c.req.matches[2];
        loadClient(s, c.team, clientID);
        auto op = s.db.queryOne("SELECT * FROM setup_operations WHERE client_id = ? AND operation_id = ?",
                                {clientID, operationID});
        if (!op)
            return json{{"operation_id", operationID}, {"client_instance_id", clientID}, {"state", "not_observed"}};
        return json{{"operation_id", operationID},
                    {"client_instance_id", clientID},
                    {"state", "committed"},
                    {"credential_group_id", op->text("credential_group_id")},
                    {"committed_at", op->text("created_at")}};
    });
    r.teamGet(R"(/api/client-instances/([^/]+)/credential-groups)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        json items = json::array();
        for (const auto& row :
             s.db.query("SELECT * FROM credential_groups WHERE client_id = ? ORDER BY created_at", {clientID})) {
            json g = groupJSON(row);
            g["status"] = effectiveStatus(row.text("status"), row.text("expires_at"));
            auto n = s.db.queryOne(
                "SELECT COUNT(*) AS total, SUM(CASE WHEN status = 'active' AND expires_at > ? THEN 1 ELSE 0 END) AS "
                "active "
                "FROM credentials WHERE group_id = ?",
                {nowText(), row.text("id")});
            g["credential_count"] = n->integer("total");
            g["active_credential_count"] = n->integer("active");
            items.push_back(g);
        }
        return json{{"items", items}};
    });
    r.teamGet(R"(/api/client-instances/([^/]+)/access-credentials)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        json items = json::array();
        for (const auto& row :
             s.db.query("SELECT * FROM credentials WHERE client_id = ? AND group_id IS NULL ORDER BY created_at",
                        {clientID})) {
            json cr = credentialJSON(row);
            cr["status"] = effectiveStatus(row.text("status"), row.text("expires_at"));
            items.push_back(cr);
        }
        return json{{"items", items}};
    });
    r.teamGet(R"(/api/client-credential-groups/([^/]+))", [](Service& s, const Ctx& c) {
        auto row = s.db.queryOne("SELECT * FROM credential_groups WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "credential_group_not_found", "Credential Group not found.");
        json g = groupJSON(*row);
        g["status"] = effectiveStatus(row->text("status"), row->text("expires_at"));
        json credentials = json::array();
        for (const auto& cr :
             s.db.query("SELECT * FROM credentials WHERE group_id = ? ORDER BY created_at", {row->text("id")})) {
            json item = credentialJSON(cr);
            item["status"] = effectiveStatus(cr.text("status"), cr.text("expires_at"));
            credentials.push_back(item);
        }
        g["credentials"] = credentials;
        return g;
    });
    r.teamPost(R"(/api/client-credential-groups/([^/]+)/revoke)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        auto row = s.db.queryOne("SELECT * FROM credential_groups WHERE id = ? AND team_id = ?", {id, c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "credential_group_not_found", "Credential Group not found.");
        const int64_t revoked = revokeCredentials(s, "group_id = ?", {id});
        s.db.run("UPDATE credential_groups SET status = 'revoked', revoked_at = COALESCE(revoked_at, ?) WHERE id = ?",
                 {nowText(), id});
        audit(s, c.team, c.caller, "credential_group.revoked", "credential_group", id, row->text("client_id"), "",
              {{"revoked_credentials", revoked}});
        auto updated = s.db.queryOne("SELECT * FROM credential_groups WHERE id = ?", {id});
        json g = groupJSON(*updated);
        g["revoked_credential_count"] = revoked;
        return g;
    });
    r.teamPost(R"(/api/client-credential-groups/([^/]+)/extend)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        auto row = s.db.queryOne("SELECT * FROM credential_groups WHERE id = ? AND team_id = ?", {id, c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "credential_group_not_found", "Credential Group not found.");
        if (effectiveStatus(row->text("status"), row->text("expires_at")) != "active")
            throw ApiError(409, "zelk_conflict", "credential_group_inactive",
                           "Only an active Credential Group can be extended.");
        const json b = body(c.req);
        const auto by = b.find("extend_by_seconds");
        if (by == b.end() || !by->is_number_integer() || by->get<int64_t>() < 1 || by->get<int64_t>() > kMaxTTLSeconds)
            throw ApiError(400, "zelk_invalid_request", "invalid_extension",
                           "extend_by_seconds must be between 1 and 2592000.");
        const int64_t next = timeMillis(row->text("expires_at")) + by->get<int64_t>() * 1000;
        const std::string expiresAt = timeText(std::chrono::system_clock::time_point(std::chrono::milliseconds(next)));
        s.db.run("UPDATE credential_groups SET expires_at = ? WHERE id = ?", {expiresAt, id});
        s.db.run("UPDATE credentials SET expires_at = ? WHERE group_id = ? AND status = 'active'", {expiresAt, id});
        audit(s, c.team, c.caller, "credential_group.extended", "credential_group", id, row->text("client_id"), "",
              {{"expires_at", expiresAt}});
        return groupJSON(*s.db.queryOne("SELECT * FROM credential_groups WHERE id = ?", {id}));
    });
    r.teamGet(R"(/api/client-access-credentials/([^/]+))", [](Service& s, const Ctx& c) {
        auto row = s.db.queryOne("SELECT * FROM credentials WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "credential_not_found", "Client Access Credential not found.");
        json cr = credentialJSON(*row);
        cr["status"] = effectiveStatus(row->text("status"), row->text("expires_at"));
        return cr;
    });
    r.teamPost(R"(/api/client-access-credentials/([^/]+)/revoke)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        auto row = s.db.queryOne("SELECT * FROM credentials WHERE id = ? AND team_id = ?", {id, c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "credential_not_found", "Client Access Credential not found.");
        revokeCredentials(s, "id = ?", {id});
        audit(s, c.team, c.caller, "credential.revoked", "client_access_credential", id, row->text("client_id"));
        return credentialJSON(*s.db.queryOne("SELECT * FROM credentials WHERE id = ?", {id}));
    });

    // ---- Access logs ----
    r.teamGet(R"(/api/access-log/requests/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string requestID = c.req.matches[1];
        const int64_t limit = limitParam(c.req, 200, 1000);
        json items = json::array();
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
        if (view == "requests") sql += " AND terminal = 1";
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
            if (!c.req.has_param(param)) continue;
            sql += " AND " + column + " = ?";
            params.emplace_back(c.req.get_param_value(param));
        }
        if (c.req.has_param("since")) {
            sql += " AND timestamp >= ?";
            params.emplace_back(c.req.get_param_value("since"));
        }
        if (c.req.has_param("until")) {
            sql += " AND timestamp <= ?";
            params.emplace_back(c.req.get_param_value("until"));
        }
        sql += " ORDER BY seq DESC LIMIT ?";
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
        if (!row) throw ApiError(404, "zelk_not_found", "access_log_event_not_found", "Access log event not found.");
        return accessLogJSON(*row);
    });

    // ---- Audit events: newest first; a watch cursor returns what came after it, oldest first ----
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

    addPolicyRoutes(r);
    addPolicyTestRoutes(r);
    addAccountRoutes(r, stateDir);

    // ---- What the stand-in cannot do ----
    for (const char* prefix : {"/api/billing", "/api/teams/[^/]+/billing"}) {
        r.refuse(std::string(prefix) + "(/.*)?", "billing_not_available",
                 "The local stand-in takes no payments; billing exists only on the hosted service.");
    }
    r.refuse(R"(/api/policies/[^/]+/ai/.*)", "ai_not_available",
             "The local stand-in has no AI model; Policy suggestions exist only on the hosted service.");
}

}  // namespace standin
