// API Instances: the general adapter's configuration checked against what the Data Plane
// implements, sealed upstream credentials, enabling, rotation, connection tests and deletion.
#include <optional>
#include <set>

#include "domain/ids.h"
#include "domain/origin_access.h"
#include "handlers.h"

namespace standin {

namespace {

// Turns the body's origin_access into the form that is stored. A missing or empty object means the
// filter is off with no ranges, so a PATCH that sends {} resets the setting, while one that omits
// the key never gets here and keeps it. Otherwise the normaliser's output is stored, not the text
// the client sent.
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
    // The empty string stands for a config that names no rewrite mode, which is accepted.
    static const std::set<std::string> rewrites = {"", "append_base_path", "replace_base_path", "fixed_base_url"};
    if (!rewrites.count(rewrite))
        throw ApiError(400, "zelk_invalid_request", "invalid_config", "config.http.rewrite.mode is not supported.");
    const std::string mode = stringMember(config, "auth_mode");
    static const std::set<std::string> modes = {"", "none", "bearer", "basic", "custom_header", "query"};
    if (!modes.count(mode))
        throw ApiError(400, "zelk_invalid_request", "invalid_config", "config.auth_mode is not supported.");
    // Runs before the credential check, so a query config lacking both auth_location and a
    // credential is told about auth_location first.
    if ((mode == "custom_header" || mode == "query") && stringMember(config, "auth_location").empty())
        throw ApiError(400, "zelk_invalid_request", "invalid_config",
                       "config.auth_location is required for this auth mode.");
    // An empty mode and none ask for nothing, so an empty credential object passes. Basic needs
    // only the user name; an empty password is accepted.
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

// Builds the public form of a row. The sealed credential is reduced to a configured flag and its
// text is left out. The tags, config, test_config and origin_access columns are parsed back into
// nested values, so each must hold valid JSON: json::parse throws on an empty string.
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

}  // namespace

// Filtering by team as well as id gives another team's instance the same 404 as an unknown id.
// Several handlers below call this first and then write by id alone, so this lookup is what ties
// those writes to the team.
Row loadAPIInstance(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM api_instances WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "api_instance_not_found", "API Instance not found.");
    return *row;
}

// Team routes get the caller and team ready in Ctx. The test route is registered raw and does its
// own authentication and transactions, because it has to wait on the upstream between two of them.
void addAPIInstanceRoutes(Routes& r) {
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
        // All checks, including the one inside originAccess, come before the insert, so a refused
        // request leaves no row behind.
        checkGeneralConfig(config, credential);
        checkNotOwnDataPlane(s, stringMember(objectMember(config, "http"), "base_url"));
        const json tags = objectMember(b, "tags");
        const json testConfig = objectMember(b, "test_config");
        const json origin = originAccess(b);
        const std::string id = newID("api_");
        const std::string now = nowText();
        // Status 'enabled' and revision 1 are fixed in the SQL, so eleven values fill the thirteen
        // columns. An empty credential is stored as an empty string, not sealed, because
        // apiInstanceJSON and the PATCH route read an empty column as "no credential".
        s.db.run(
            "INSERT INTO api_instances (id, team_id, name, adapter_id, status, tags, config, test_config, "
            "origin_access, "
            "credential_sealed, revision, created_at, updated_at) VALUES (?,?,?,?,'enabled',?,?,?,?,?,1,?,?)",
            {id, c.team, name, adapter, tags.dump(), config.dump(), testConfig.dump(), origin.dump(),
             credential.empty() ? std::string() : s.sealer.seal(credential.dump()), now, now});
        audit(s, c.team, c.caller, "api_instance.created", "api_instance", id, "", id);
        c.res.status = 201;
        // Reads the row back so the answer shows what was stored, including columns the insert did
        // not set.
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
        // Compared with the row just loaded, before anything is written. PATCH, enable, disable
        // and rotate each raise the revision by one.
        checkRevision(b, "expected_revision", current.integer("revision"));
        const std::string name = textOr(b, "name", current);
        const std::string status = textOr(b, "status", current);
        // Checks the merged value, so a status carried over from the row goes through the same
        // test as one from the body.
        checkStatus(status, "enabled", "disabled");
        // A config in the body replaces the stored one whole; nothing is merged. Sending only
        // http.base_url therefore drops an earlier auth_mode.
        json config = b.contains("config") ? objectMember(b, "config") : json::parse(current.text("config"));
        if (b.contains("config")) {
            // A new config must fit the credential already stored, because PATCH takes none from
            // the body. To go from none to bearer, rotate the secret first, which passes while the
            // mode is none, and then change the config; the other order fails with
            // invalid_credential.
            json credential = current.text("credential_sealed").empty()
                                  ? json::object()
                                  : json::parse(s.sealer.open(current.text("credential_sealed")));
            checkGeneralConfig(config, credential);
            checkNotOwnDataPlane(s, stringMember(objectMember(config, "http"), "base_url"));
        }
        const json tags = b.contains("tags") ? objectMember(b, "tags") : json::parse(current.text("tags"));
        const json testConfig =
            b.contains("test_config") ? objectMember(b, "test_config") : json::parse(current.text("test_config"));
        const json origin = b.contains("origin_access") ? originAccess(b) : json::parse(current.text("origin_access"));
        // Writes every editable column, with unchanged ones getting their current value again. The
        // WHERE clause relies on loadAPIInstance having matched the team.
        s.db.run(
            "UPDATE api_instances SET name = ?, status = ?, tags = ?, config = ?, test_config = ?, origin_access = ?, "
            "revision = revision + 1, updated_at = ? WHERE id = ?",
            {name, status, tags.dump(), config.dump(), testConfig.dump(), origin.dump(), nowText(), id});
        audit(s, c.team, c.caller, "api_instance.updated", "api_instance", id, "", id);
        return apiInstanceJSON(loadAPIInstance(s, c.team, id));
    });
    for (const char* action : {"enable", "disable"}) {
        // The handler outlives this loop, so it captures its own copy of the string; a reference
        // to act would dangle after the iteration.
        const std::string act = action;
        r.teamPost(R"(/api/api-instances/([^/]+)/)" + act, [act](Service& s, const Ctx& c) {
            const std::string id = c.req.matches[1];
            // Called only for its 404; the UPDATE below matches by id alone.
            loadAPIInstance(s, c.team, id);
            // The current status is not compared, so enabling an enabled instance still raises the
            // revision and writes an audit entry.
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
        // Refused before the credential is even read, so a call without the confirmation leaves
        // the old secret in place.
        if (!boolMember(b, "confirm_promote"))
            throw ApiError(400, "zelk_invalid_request", "confirmation_required", "confirm_promote must be true.");
        const json credential = objectMember(b, "credential");
        // The new credential is checked against the stored config and replaces the old one whole.
        // With basic auth, sending only a password fails because the username is missing.
        checkGeneralConfig(json::parse(current.text("config")), credential);
        s.db.run("UPDATE api_instances SET credential_sealed = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                 {s.sealer.seal(credential.dump()), nowText(), id});
        audit(s, c.team, c.caller, "api_instance.secret_rotated", "api_instance", id, "", id);
        return apiInstanceJSON(loadAPIInstance(s, c.team, id));
    });
    // A connection test: one real request to the upstream, outside the database lock.
    r.raw(R"(/api/api-instances/([^/]+)/test)", "POST", [](Service& s, const Request& req, Response& res) {
        const std::string id = req.matches[1];
        std::optional<Row> instance;
        std::string team;
        Caller caller;
        // The first of two short transactions: it authenticates, picks the team and copies the row
        // out, so that the lock is free again before the upstream call, however long that takes.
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
        // Method and path fall back separately: the target first, then test_config, then GET and
        // "/". With target path "/v1" and test_config method HEAD and url "/ping", the request is
        // HEAD /v1.
        std::string method = stringMember(target, "method");
        if (method.empty()) method = stringMember(testConfig, "method");
        if (method.empty()) method = "GET";
        std::string path = stringMember(target, "path");
        if (path.empty()) path = stringMember(testConfig, "url");
        const UpstreamResult result = callUpstream(s, *instance, method, path.empty() ? "/" : path);
        // A redirect such as 302 counts as passed, a 404 as failed. An upstream failure is not
        // thrown as an ApiError here but reported as ok false in the result.
        const bool ok = result.error.empty() && result.status < 400;
        const std::string state = ok ? "passed" : "failed";
        json out = {{"api_instance_id", id},
                    {"ok", ok},
                    {"method", method},
                    {"path", path.empty() ? "/" : path},
                    {"latency_ms", result.latencyMs},
                    {"tested_at", nowText()}};
        // A status of 0 means there is none to report, so the key is left out instead of showing
        // 0.
        if (result.status) out["upstream_status"] = result.status;
        if (!result.error.empty()) out["error"] = result.error;
        // The instance may have been deleted during the upstream call; the UPDATE then simply
        // matches no row. The revision stays as it is, so a test does not upset a client's
        // expected_revision.
        s.db.transaction([&] {
            s.db.run(
                "UPDATE api_instances SET test_evidence_state = ?, last_tested_at = ? WHERE id = ? AND team_id = ?",
                {state, nowText(), id, team});
            audit(s, team, caller, "api_instance.tested", "api_instance", id, "", id, {{"result", state}});
        });
        // A raw handler returns nothing, so it has to write its own body, unlike the team routes
        // that return json.
        res.set_content(out.dump(), "application/json");
    });
    r.teamDelete(R"(/api/api-instances/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        loadAPIInstance(s, c.team, id);
        // COUNT(*) yields one row even when nothing matches, so active can be read without a
        // check. Only active bindings block the deletion.
        auto active =
            s.db.queryOne("SELECT COUNT(*) AS n FROM bindings WHERE api_instance_id = ? AND status = 'active'", {id});
        if (active->integer("n") > 0)
            throw ApiError(409, "zelk_conflict", "active_bindings_exist",
                           "The API Instance has active Client bindings; unbind or disable them first.");
        // Disabled bindings go with it; their credentials can no longer reach anything.
        revokeCredentials(s, "binding_id IN (SELECT id FROM bindings WHERE api_instance_id = ?)", {id});
        // The order matters: the revocation above finds its credentials through the bindings
        // table, so deleting the bindings first would leave it nothing to match. The instance goes
        // last, after the rows that refer to it.
        s.db.run("DELETE FROM bindings WHERE api_instance_id = ?", {id});
        s.db.run("DELETE FROM api_instances WHERE id = ?", {id});
        audit(s, c.team, c.caller, "api_instance.deleted", "api_instance", id, "", id);
        // Built from the id alone, since there is no row left to load.
        return json{{"id", id}, {"deleted", true}};
    });
}

}  // namespace standin
