// Clients and their bindings to API Instances: deleting or unbinding revokes the credentials
// issued for them.
#include <cctype>

#include "domain/ids.h"
#include "handlers.h"

namespace standin {

namespace {

// Adds live figures from the bindings and credentials tables to the stored row. Each call runs a
// query of its own, so the list route runs one more query per Client.
json clientJSON(Service& s, const Row& r) {
    const std::string id = r.text("id");
    // The numbered placeholders let the id and the time be bound once and used several times. An
    // expired credential can still be stored as active, so the counts also compare expires_at with
    // now. The last use has no such condition and takes in revoked and expired credentials.
    const auto counts = s.db.queryOne(
        "SELECT (SELECT COUNT(*) FROM bindings WHERE client_id = ?1 AND status = 'active') AS bindings, "
        "(SELECT COUNT(*) FROM credentials WHERE client_id = ?1 AND status = 'active' AND expires_at > ?2) AS creds, "
        "(SELECT MIN(expires_at) FROM credentials WHERE client_id = ?1 AND status = 'active' AND expires_at > ?2) AS "
        "nearest, "
        "(SELECT MAX(last_used_at) FROM credentials WHERE client_id = ?1) AS last_used",
        {id, nowText()});
    // MIN and MAX over no rows give NULL, which goes out as JSON null: a Client without a live
    // credential has no nearest expiry. The metadata column must hold valid JSON, or the parse
    // throws.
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

// The binding's id goes out under two keys, id and client_binding_id, with the same value.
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

// The Team is part of the lookup, so a binding of another Team is answered with the same 404 as a
// missing one. The routes below call this first, because their later statements go by the id
// alone.
Row loadBinding(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM bindings WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "client_binding_not_found", "Client Binding not found.");
    return *row;
}

// The alias later becomes part of an environment variable name in the rendered setup, where
// envName turns every character that is not a letter or digit into an underscore. The length is
// counted in bytes.
void checkAlias(const std::string& alias) {
    if (alias.empty() || alias.size() > 63)
        throw ApiError(400, "zelk_invalid_request", "invalid_binding_alias",
                       "binding_alias must be 1 to 63 characters.");
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    for (char c : alias)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            throw ApiError(400, "zelk_invalid_request", "invalid_binding_alias",
                           "binding_alias may hold only letters, digits, '-' and '_'.");
}

}  // namespace

// The ownership check for everything under a Client, used by the credential routes as well. Call
// it before any statement that filters by client id alone; it throws 404 for an unknown id and for
// a Client of another Team.
Row loadClient(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM clients WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "client_not_found", "Client not found.");
    return *row;
}

// Most handlers follow one order: load the row for the Team, check the body, write, add the audit
// event, then read the row again for the answer. Reading again matters because the UPDATE
// statements raise the revision inside SQL, so the row loaded at the start is out of date by then.
void addClientRoutes(Routes& r) {
    r.teamPost(R"(/api/client-instances)", [](Service& s, const Ctx& c) {
        const json b = body(c.req);
        const std::string name = stringMember(b, "name");
        if (name.empty()) throw ApiError(400, "zelk_invalid_request", "missing_field", "name is required.");
        const json metadata = objectMember(b, "metadata");
        const std::string id = newID("cli_");
        // One reading of the clock serves both columns, so a new Client has equal created_at and
        // updated_at.
        const std::string now = nowText();
        s.db.run(
            "INSERT INTO clients (id, team_id, name, metadata, status, revision, created_at, updated_at) "
            "VALUES (?,?,?,?,'active',1,?,?)",
            {id, c.team, name, metadata.dump(), now, now});
        // The id is passed twice, as the target of the event and as its Client. For a binding
        // event the two differ.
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
        // Checked against the row loaded above, before anything is written. Updates, enable and
        // disable each raise the revision by one, so a revision read earlier no longer matches
        // after any of them.
        checkRevision(b, "expected_revision", current.integer("revision"));
        const std::string name = textOr(b, "name", current);
        const std::string status = textOr(b, "status", current);
        checkStatus(status, "active", "disabled");
        // Metadata left out of the body keeps the stored value. Metadata that is sent replaces the
        // stored object as a whole; the keys are not merged.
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
        // The handler runs long after this loop has ended, so it captures its own copy of the
        // word. The same word gives the end of the path and, with a "d" added, the audit action:
        // enable becomes client.enabled.
        const std::string act = action;
        r.teamPost(R"(/api/client-instances/([^/]+)/)" + act, [act](Service& s, const Ctx& c) {
            const std::string id = c.req.matches[1];
            loadClient(s, c.team, id);
            // Takes no expected revision. Enabling a Client that is already active still raises
            // its revision and writes an audit event.
            s.db.run("UPDATE clients SET status = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                     {act == "enable" ? "active" : "disabled", nowText(), id});
            audit(s, c.team, c.caller, "client." + act + "d", "client_instance", id, id);
            return clientJSON(s, loadClient(s, c.team, id));
        });
    }
    r.teamDelete(R"(/api/client-instances/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        loadClient(s, c.team, id);
        // Credentials are marked revoked and their rows stay, so they can still be looked up by id
        // within the Team after the Client is gone. The count goes into both the audit event and
        // the answer.
        const int64_t revoked = revokeCredentials(s, "client_id = ?", {id});
        // The status condition leaves groups revoked earlier with their first revoked_at.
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
        // The result is not used; the call is there to refuse an API Instance that this Team does
        // not have.
        loadAPIInstance(s, c.team, apiID);
        const std::string alias = stringMember(b, "binding_alias");
        checkAlias(alias);
        // Aliases are unique within one Client, and disabled bindings count too, since the status
        // is not looked at. Two Clients may use the same alias.
        if (s.db.queryOne("SELECT id FROM bindings WHERE client_id = ? AND binding_alias = ?", {clientID, alias}))
            throw ApiError(409, "zelk_conflict", "binding_alias_taken",
                           "The Client already has a binding with this alias.");
        const std::string id = newID("bind_");
        const std::string now = nowText();
        // The flag is stored as the integer 0 or 1, and bindingJSON turns it back into a boolean.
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
        // The query below filters by the Client alone, so this call is what ties the list to the
        // Team.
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
        // Unlike the Client update, this one does not fall back on the stored row: instance,
        // alias, flag and status are all taken from the body.
        const std::string apiID = stringMember(b, "api_instance_id", true);
        loadAPIInstance(s, c.team, apiID);
        const std::string alias = stringMember(b, "binding_alias");
        checkAlias(alias);
        // Leaving out the binding's own id lets an update keep the alias it already has.
        if (s.db.queryOne("SELECT id FROM bindings WHERE client_id = ? AND binding_alias = ? AND id <> ?",
                          {current.text("client_id"), alias, id}))
            throw ApiError(409, "zelk_conflict", "binding_alias_taken",
                           "The Client already has a binding with this alias.");
        const std::string status = stringMember(b, "status");
        checkStatus(status, "active", "disabled");
        // The binding's id does not change, and neither does the endpoint URL built from it, so a
        // new alias or API Instance leaves URLs already handed out the same. Credentials keep the
        // alias they were issued with.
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
            // Credentials already issued are not changed here, unlike on deletion. A disabled
            // binding is passed over by later setups.
            s.db.run("UPDATE bindings SET status = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
                     {act == "enable" ? "active" : "disabled", nowText(), id});
            audit(s, c.team, c.caller, "client_binding." + act + "d", "client_binding", id, current.text("client_id"),
                  current.text("api_instance_id"));
            return bindingJSON(loadBinding(s, c.team, id));
        });
    }
    r.teamDelete(R"(/api/client-bindings/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        // Read before the deletion, because the audit event needs the Client and API Instance of a
        // row that will be gone.
        const Row current = loadBinding(s, c.team, id);
        // Revokes the credentials of this binding alone; their Credential Groups keep their
        // status, as they may hold credentials of other bindings.
        revokeCredentials(s, "binding_id = ?", {id});
        s.db.run("DELETE FROM bindings WHERE id = ?", {id});
        audit(s, c.team, c.caller, "client_binding.deleted", "client_binding", id, current.text("client_id"),
              current.text("api_instance_id"));
        return json{{"id", id}, {"deleted", true}};
    });

    // ---- Member access Grants: the one operator owns the Team, so there is no Member to grant ----
    r.teamGet(R"(/api/client-instances/([^/]+)/access-grants)", [](Service& s, const Ctx& c) {
        loadClient(s, c.team, c.req.matches[1]);
        return json{{"items", json::array()}};
    });
    // The return type has to be written out: the body ends in a throw, so it would be deduced as
    // void. The Client is loaded first, so an unknown one gets 404 and a known one 501.
    auto noGrants = [](Service& s, const Ctx& c) -> json {
        loadClient(s, c.team, c.req.matches[1]);
        throw ApiError(501, "zelk_not_supported", "single_operator",
                       "The local stand-in has one operator, the Team's owner; Member access Grants exist only on the "
                       "hosted service.");
    };
    r.teamPost(R"(/api/client-instances/([^/]+)/access-grants)", noGrants);
    r.teamDelete(R"(/api/client-instances/([^/]+)/access-grants/([^/]+))", noGrants);
}

}  // namespace standin
