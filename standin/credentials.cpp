// Credential Groups and Client Access Credentials: setup issues one token per binding and seals
// the manifest (a repeated operation id answers the same manifest), renders it in the supported
// formats, and revokes or extends what it issued.
#include <algorithm>
#include <cctype>

#include "domain/ids.h"
#include "domain/tokens.h"
#include "handlers.h"

namespace standin {

namespace {

// Thirty days, or 2592000 seconds, the figure the error messages below spell out. It bounds the
// lifetime at setup and the length of each single extension.
constexpr int64_t kMaxTTLSeconds = 30 * 24 * 3600;

// Builds the start of a variable name: my-api gives ZELK_MY_API, to which renderFormat adds
// _BASE_URL or _TOKEN.
std::string envName(const std::string& alias) {
    std::string out = "ZELK_";
    for (char c : alias) out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
    return out;
}

// Inside single quotes a shell gives no character a special meaning except the closing quote. A
// quote in the value therefore ends the string, adds an escaped quote and opens a new string: it's
// becomes 'it'\''s'.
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

// The status is the stored one, which can still say active after the expiry. Routes that only read
// a group replace it with effectiveStatus. The sealed manifest is left out.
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

// The group is null for a credential that belongs to none. The token hash is left out, and the
// status is the stored one, as in groupJSON.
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
    // The moment of expiry itself already counts as expired, which agrees with the expires_at >
    // now conditions in the SQL. A revoked row stays revoked after its expiry. An expiry that
    // cannot be parsed reads as 0 and so as expired.
    if (status == "active" && timeMillis(expiresAt) <= timeMillis(nowText())) return "expired";
    return status;
}

}  // namespace

// One format of a manifest: {ok, content, warnings}.
json renderFormat(const json& manifest, const std::string& format) {
    // A format adds its own text to `content`. The fields of an item are read with an empty
    // default, so a missing URL or token does not throw, and a missing token just leaves its part
    // out.
    std::string content;
    json warnings = json::array();
    const json items = manifest.value("items", json::array());
    if (format == "json") {
        // The whole manifest is written, not just its items, indented by two spaces.
        content = manifest.dump(2) + "\n";
    } else if (format == "shell" || format == "dotenv") {
        for (const auto& item : items) {
            const std::string name = envName(item.value("binding_alias", ""));
            const std::string url = item.value("/endpoint/url"_json_pointer, "");
            const std::string token = item.value("/authentication/token"_json_pointer, "");
            // Both formats use the same variable names. The shell form adds export and quotes the
            // values, while the dotenv form writes them as they are.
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
            // Each item gives one command line, with the header and the URL quoted as separate
            // shell arguments. A slash is added after the URL because it is a base that request
            // paths are appended to.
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
        // An unknown format is reported in the result instead of thrown, so the other formats of
        // the same request are still rendered.
        warnings.push_back("format \"" + format + "\" is not supported by the local stand-in");
        return json{{"ok", false}, {"content", ""}, {"warnings", warnings}};
    }
    // A manifest without items still counts as ok, with a warning beside it; for the json format
    // the content is then not empty.
    if (items.empty()) warnings.push_back("the manifest has no items");
    return json{{"ok", true}, {"content", content}, {"warnings", warnings}};
}

// Revokes the credentials matching `where` (with its parameters) and returns how many.
int64_t revokeCredentials(Service& s, const std::string& where, const std::vector<Value>& params) {
    // The time comes first because its placeholder stands before those in `where`. The status
    // condition keeps the first revoked_at of rows revoked earlier and leaves them out of the
    // count. Expiry is not looked at, so an expired credential still stored as active is revoked
    // and counted. `where` follows an AND, so a condition with OR would need its own parentheses,
    // and it must be text from the code, with values passed in `params`.
    std::vector<Value> all = {nowText()};
    all.insert(all.end(), params.begin(), params.end());
    return s.db.run("UPDATE credentials SET status = 'revoked', revoked_at = ? WHERE status = 'active' AND " + where,
                    all);
}

// Setup writes a Credential Group, its credentials and the operation that made them. The other
// routes read that state, render a manifest, or change status and expiry. A status in the table
// does not turn to expired by itself here, so answers work it out with effectiveStatus, and counts
// compare the expiry in SQL.
void addCredentialRoutes(Routes& r) {
    r.teamPost(R"(/api/client-instances/([^/]+)/setup)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        const Row client = loadClient(s, c.team, clientID);
        const json b = body(c.req);
        const std::string operationID = stringMember(b, "operation_id", true);
        if (auto st = zelk::domain::validateCredentialOperationID(operationID); !st)
            throw ApiError(400, "zelk_invalid_request", "invalid_operation_id",
                           "operation_id must be a canonical UUID v4.");
        // The hash covers the options that shape the result, so a repeat can be told from a new
        // request under an old id. A field left out is hashed as null, so leaving it out and
        // sending null count as the same request.
        const std::string bodyHash = sha256Hex(json{
            {"ttl_seconds", b.value("ttl_seconds", json())},
            {"label", b.value("label", json())},
            {"usage", b.value("usage", json())},
            {"binding_aliases", b.value("binding_aliases", json())},
            {"items", b.value("items", json())}}.dump());
        // The lookup comes before the checks on Client status, lifetime and bindings. A caller who
        // lost the first answer can therefore repeat the request and get it, even if the Client
        // was disabled in between. The key includes the Client, so two Clients can use the same
        // operation id.
        if (auto op = s.db.queryOne("SELECT * FROM setup_operations WHERE client_id = ? AND operation_id = ?",
                                    {clientID, operationID})) {
            if (op->text("body_hash") != bodyHash)
                throw ApiError(409, "zelk_conflict", "operation_conflict",
                               "This operation id was used with different options; use a new operation id.");
            auto group = s.db.queryOne("SELECT manifest_sealed FROM credential_groups WHERE id = ?",
                                       {op->text("credential_group_id")});
            // The stored manifest is opened and returned with the same tokens as the first time.
            // Nothing is issued, no audit event is added and the status is not set to 201.
            return json::parse(s.sealer.open(group->text("manifest_sealed")));
        }
        if (client.text("status") != "active")
            throw ApiError(409, "zelk_conflict", "client_disabled", "The Client is disabled.");
        const auto ttl = b.find("ttl_seconds");
        // The order of these conditions matters: the type is checked before the value is read, so
        // 1.5 or "3600" is refused with this error.
        if (ttl == b.end() || !ttl->is_number_integer() || ttl->get<int64_t>() < 1 ||
            ttl->get<int64_t>() > kMaxTTLSeconds)
            throw ApiError(400, "zelk_invalid_request", "invalid_ttl", "ttl_seconds must be between 1 and 2592000.");
        // An empty usage falls back to recommended. The value is stored and sent back in the
        // manifest but does not affect which bindings are chosen.
        const std::string usage = stringMember(b, "usage").empty() ? "recommended" : stringMember(b, "usage");
        if (usage != "recommended" && usage != "all_supported" && usage != "custom")
            throw ApiError(400, "zelk_invalid_request", "invalid_usage",
                           "usage must be recommended, all_supported or custom.");

        // The bindings to issue for: the named aliases, the custom items, or every active binding.
        std::vector<std::string> aliases;
        // Both keys feed the same list of aliases, and either may hold plain strings or objects
        // with a binding_alias. A key that is absent or null is passed over.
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
                // Dropping repeats keeps it to one credential per binding in a setup: a, b, a
                // gives a, b, in the order first named.
                if (std::find(aliases.begin(), aliases.end(), alias) == aliases.end()) aliases.push_back(alias);
            }
        }
        std::vector<Row> bindings;
        // Lists that are sent but empty end up here as well and mean every active binding. The
        // join brings in the adapter id, which the manifest needs and the bindings table does not
        // supply.
        if (aliases.empty()) {
            bindings = s.db.query(
                "SELECT b.*, a.adapter_id FROM bindings b JOIN api_instances a ON a.id = b.api_instance_id "
                "WHERE b.client_id = ? AND b.status = 'active' ORDER BY b.created_at",
                {clientID});
        } else {
            for (const auto& alias : aliases) {
                // A disabled binding is refused like an unknown alias. All aliases are resolved
                // before the first INSERT, so a wrong one stops the request before a token is
                // made.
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

        // One reading of the clock serves the whole setup, so the group, its credentials and the
        // operation share one created_at, and all expiries are equal. A lifetime of 3600 puts them
        // exactly one hour after it.
        const auto now = std::chrono::system_clock::now();
        const std::string expiresAt = timeText(now + std::chrono::seconds(ttl->get<int64_t>()));
        // The id is made ahead of the group's row, because the credentials written in the loop
        // already refer to it.
        const std::string groupID = newID("cgrp_");
        json items = json::array();
        for (const auto& binding : bindings) {
            // The clear token goes into the manifest, while the credentials table gets its SHA-256
            // hash. The token cannot be read back from that table, so a repeat of the setup
            // depends on the sealed manifest.
            const std::string token = newToken(zelk::domain::kClientAccessTokenPrefix);
            const std::string credentialID = newID("ctok_");
            s.db.run(
                "INSERT INTO credentials (id, team_id, client_id, group_id, binding_id, binding_alias, token_hash, "
                "status, "
                "expires_at, created_at) VALUES (?,?,?,?,?,?,?,'active',?,?)",
                {credentialID, c.team, clientID, groupID, binding.text("id"), binding.text("binding_alias"),
                 sha256Hex(token), expiresAt, timeText(now)});
            // The URL names the binding by id, not by alias, so renaming the alias later does not
            // break it. The options route builds the same URL and must change together with this
            // one.
            const std::string url = s.dataPlaneURL + "/b/" + binding.text("id");
            // The item id reuses the binding's id without its first five characters, the bind_
            // prefix: bind_abc gives item_abc. renderFormat reads the endpoint URL, the token and
            // the alias from these places, so moving them here means changing it too. The one
            // connection, path_bearer, is the id that the render route accepts.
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
        // The same object is sealed into the group and returned, so a repeated request gets an
        // equal manifest.
        const json manifest = {{"schema", "zelk.setup/v1"},
                               {"credential_group_id", groupID},
                               {"operation_id", operationID},
                               {"team_id", c.team},
                               {"client", {{"id", clientID}, {"name", client.text("name")}}},
                               {"usage", usage},
                               {"expires_at", expiresAt},
                               {"items", items}};
        // The manifest holds clear tokens and is sealed before it is stored.
        s.db.run(
            "INSERT INTO credential_groups (id, team_id, client_id, operation_id, label, usage, status, expires_at, "
            "manifest_sealed, created_at) VALUES (?,?,?,?,?,?,'active',?,?,?)",
            {groupID, c.team, clientID, operationID, stringMember(b, "label"), usage, expiresAt,
             s.sealer.seal(manifest.dump()), timeText(now)});
        // This row is what makes a repeat recognisable: it ties the operation id to the hash of
        // the options and to the group with the manifest.
        s.db.run(
            "INSERT INTO setup_operations (client_id, operation_id, team_id, body_hash, credential_group_id, "
            "created_at) "
            "VALUES (?,?,?,?,?,?)",
            {clientID, operationID, c.team, bodyHash, groupID, timeText(now)});
        // The event records how many credentials were issued and their expiry, but not the tokens.
        audit(s, c.team, c.caller, "credential_group.created", "credential_group", groupID, clientID, "",
              {{"credential_count", static_cast<int64_t>(bindings.size())}, {"expires_at", expiresAt}});
        c.res.status = 201;
        return manifest;
    });
    r.teamPost(R"(/api/client-instances/([^/]+)/setup/render)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        const json b = body(c.req);
        // The manifest comes from the caller and is rendered as sent, not opened from the store.
        // The database is asked about its Credential Group alone.
        const json manifest = objectMember(b, "manifest");
        const std::string groupID = stringMember(manifest, "credential_group_id");
        // A manifest renders only for its own, still active, Credential Group.
        auto group = s.db.queryOne(
            "SELECT status, expires_at FROM credential_groups WHERE id = ? AND client_id = ? AND team_id = ?",
            {groupID, clientID, c.team});
        if (!group)
            throw ApiError(404, "zelk_not_found", "credential_group_not_found",
                           "The manifest's Credential Group was not found for this Client.");
        // A group past its expiry is refused as well, even while its stored status is still
        // active.
        if (effectiveStatus(group->text("status"), group->text("expires_at")) != "active")
            throw ApiError(409, "zelk_conflict", "credential_group_inactive",
                           "The manifest's Credential Group is no longer active.");
        // contains() has to come first, because reading a missing key of a const json object with
        // [] is undefined. The selections are checked but do not change what is rendered.
        if (b.contains("connections") && !b["connections"].is_null()) {
            for (const auto& sel : b["connections"]) {
                if (!sel.is_object() || stringMember(sel, "connection_id") != "path_bearer")
                    throw ApiError(400, "zelk_invalid_request", "connection_not_available",
                                   "The local stand-in offers one connection per item: path_bearer.");
            }
        }
        // Without the key a single json rendering is made. An explicit null is not a list and is
        // refused.
        json formats = b.value("formats", json::array({"json"}));
        if (!formats.is_array())
            throw ApiError(400, "zelk_invalid_request", "invalid_field", "formats must be a list.");
        json rendered = json::object();
        for (const auto& f : formats) {
            if (!f.is_string())
                throw ApiError(400, "zelk_invalid_request", "invalid_field", "formats must hold strings.");
            // The result is keyed by format name, so a format named twice appears once. An
            // unsupported one gets its entry with ok set to false.
            rendered[f.get<std::string>()] = renderFormat(manifest, f.get<std::string>());
        }
        return json{{"credential_group_id", groupID}, {"rendered", rendered}};
    });
    r.teamGet(R"(/api/client-instances/([^/]+)/setup/options)", [](Service& s, const Ctx& c) {
        const std::string clientID = c.req.matches[1];
        loadClient(s, c.team, clientID);
        json options = json::array();
        // Lists what a setup could issue for, without issuing anything: the active bindings, the
        // same choice that a setup without aliases makes.
        for (const auto& row : s.db.query(
                 "SELECT * FROM bindings WHERE client_id = ? AND status = 'active' ORDER BY created_at", {clientID})) {
            // The render formats named here must match the branches of renderFormat.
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
        // Lets a caller who got no answer from a setup find out whether it took effect. An unknown
        // operation is a normal answer with the state not_observed, not a 404; the 404 is for an
        // unknown Client.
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
            // The active count leaves out credentials that were revoked singly or have expired, so
            // it can be lower than the total. SUM over no rows would be NULL, but setup refuses to
            // make a group without credentials.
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
        // Lists the credentials that belong to no group. Those made by a setup carry a group id
        // and are found through their group instead.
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
        // The path holds no Client, so the Team in the condition is what limits access.
        auto row = s.db.queryOne("SELECT * FROM credential_groups WHERE id = ? AND team_id = ?",
                                 {std::string(c.req.matches[1]), c.team});
        if (!row) throw ApiError(404, "zelk_not_found", "credential_group_not_found", "Credential Group not found.");
        json g = groupJSON(*row);
        g["status"] = effectiveStatus(row->text("status"), row->text("expires_at"));
        json credentials = json::array();
        for (const auto& cr :
             s.db.query("SELECT * FROM credentials WHERE group_id = ? ORDER BY created_at", {row->text("id")})) {
            json item = credentialJSON(cr);
            // Worked out for each credential by itself: one that was revoked singly reads as
            // revoked inside a group that is still active.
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
        // Must know the count before the answer is built. Credentials revoked earlier are not in
        // it, so revoking a group a second time reports 0.
        const int64_t revoked = revokeCredentials(s, "group_id = ?", {id});
        // COALESCE keeps the time of the first revocation when the call is repeated. There is no
        // status condition, so an expired group can be revoked too.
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
        // Uses the worked-out status, so a group that has already expired cannot be brought back
        // by an extension.
        if (effectiveStatus(row->text("status"), row->text("expires_at")) != "active")
            throw ApiError(409, "zelk_conflict", "credential_group_inactive",
                           "Only an active Credential Group can be extended.");
        const json b = body(c.req);
        const auto by = b.find("extend_by_seconds");
        // The type is checked before the value is read, as for the lifetime at setup.
        if (by == b.end() || !by->is_number_integer() || by->get<int64_t>() < 1 || by->get<int64_t>() > kMaxTTLSeconds)
            throw ApiError(400, "zelk_invalid_request", "invalid_extension",
                           "extend_by_seconds must be between 1 and 2592000.");
        // Counts from the present expiry, not from now: a group with ten minutes left that is
        // extended by 3600 seconds has seventy minutes left. The factor 1000 turns the seconds
        // into the milliseconds of timeMillis.
        const int64_t next = timeMillis(row->text("expires_at")) + by->get<int64_t>() * 1000;
        const std::string expiresAt = timeText(std::chrono::system_clock::time_point(std::chrono::milliseconds(next)));
        s.db.run("UPDATE credential_groups SET expires_at = ? WHERE id = ?", {expiresAt, id});
        // The credentials have an expiry of their own and must move with the group, or they would
        // still end at the old time. Those revoked singly keep their status and expiry.
        s.db.run("UPDATE credentials SET expires_at = ? WHERE group_id = ? AND status = 'active'", {expiresAt, id});
        audit(s, c.team, c.caller, "credential_group.extended", "credential_group", id, row->text("client_id"), "",
              {{"expires_at", expiresAt}});
        // The stored status can be sent as it is: the group was found active above, and its expiry
        // has just moved further ahead.
        return groupJSON(*s.db.queryOne("SELECT * FROM credential_groups WHERE id = ?", {id}));
    });
    r.teamGet(R"(/api/client-access-credentials/([^/]+))", [](Service& s, const Ctx& c) {
        // Finds credentials with and without a group, since the group is not part of the
        // condition.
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
        // Revokes this one credential and leaves its group's status alone. If it was revoked
        // before, no row changes and the first revoked_at stays, but the call still succeeds and
        // adds an audit event.
        revokeCredentials(s, "id = ?", {id});
        audit(s, c.team, c.caller, "credential.revoked", "client_access_credential", id, row->text("client_id"));
        // Read again because `row` was loaded before the update and still has the old status.
        return credentialJSON(*s.db.queryOne("SELECT * FROM credentials WHERE id = ?", {id}));
    });
}

}  // namespace standin
