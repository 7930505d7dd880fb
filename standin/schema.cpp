// The database schema and the first start's seed.
#include "service.h"

namespace standin {

// access_log_events.seq orders a request's events: its rows are never deleted, so a plain
// INTEGER PRIMARY KEY keeps increasing without AUTOINCREMENT's bookkeeping on every insert.
void Service::migrate() {
    // All the statements run in one transaction. SQLite includes table and index creation in
    // transactions, so a failure partway does not leave half of the schema committed. It must run
    // before seed(), which queries and fills three of these tables.
    db.transaction([&] {
        // IF NOT EXISTS makes a repeated start harmless, but it also means that editing a column
        // here does not alter a table that already exists; such a change needs its own ALTER
        // TABLE. Status columns have no CHECK, and the route queries compare them with 'active',
        // so any other text counts as not active. Deleting a policy cascades to its artifacts and
        // test runs but not to policy_bindings, whose reference blocks the deletion when foreign
        // keys are enforced. AUTOINCREMENT on policy_test_runs keeps a seq from being reused after
        // such a cascade. UNIQUE on token_hash also supplies the index for credential lookups.
        db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, email TEXT NOT NULL, display_name TEXT NOT NULL,
    created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS teams (id TEXT PRIMARY KEY, name TEXT NOT NULL, revision INTEGER NOT NULL,
    created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS memberships (id TEXT PRIMARY KEY, team_id TEXT NOT NULL REFERENCES teams(id),
    user_id TEXT NOT NULL REFERENCES users(id), role TEXT NOT NULL, status TEXT NOT NULL, revision INTEGER NOT NULL,
    created_at TEXT NOT NULL, UNIQUE (team_id, user_id));
CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE,
    user_id TEXT NOT NULL REFERENCES users(id), created_at TEXT NOT NULL, expires_at TEXT NOT NULL, revoked_at TEXT);
CREATE TABLE IF NOT EXISTS api_instances (id TEXT PRIMARY KEY, team_id TEXT NOT NULL REFERENCES teams(id),
    name TEXT NOT NULL, adapter_id TEXT NOT NULL, status TEXT NOT NULL, tags TEXT NOT NULL, config TEXT NOT NULL,
    test_config TEXT NOT NULL, origin_access TEXT NOT NULL, credential_sealed TEXT NOT NULL,
    revision INTEGER NOT NULL, test_evidence_state TEXT, last_tested_at TEXT, last_used_at TEXT,
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS clients (id TEXT PRIMARY KEY, team_id TEXT NOT NULL REFERENCES teams(id),
    name TEXT NOT NULL, metadata TEXT NOT NULL, status TEXT NOT NULL, revision INTEGER NOT NULL,
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS bindings (id TEXT PRIMARY KEY, team_id TEXT NOT NULL REFERENCES teams(id),
    client_id TEXT NOT NULL REFERENCES clients(id), api_instance_id TEXT NOT NULL REFERENCES api_instances(id),
    binding_alias TEXT NOT NULL, allow_unauthenticated INTEGER NOT NULL, status TEXT NOT NULL,
    revision INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (client_id, binding_alias));
CREATE TABLE IF NOT EXISTS credential_groups (id TEXT PRIMARY KEY, team_id TEXT NOT NULL, client_id TEXT NOT NULL,
    operation_id TEXT NOT NULL, label TEXT NOT NULL, usage TEXT NOT NULL, status TEXT NOT NULL,
    expires_at TEXT NOT NULL, manifest_sealed TEXT NOT NULL, created_at TEXT NOT NULL, revoked_at TEXT);
CREATE TABLE IF NOT EXISTS setup_operations (client_id TEXT NOT NULL, operation_id TEXT NOT NULL,
    team_id TEXT NOT NULL, body_hash TEXT NOT NULL, credential_group_id TEXT NOT NULL, created_at TEXT NOT NULL,
    PRIMARY KEY (client_id, operation_id));
CREATE TABLE IF NOT EXISTS credentials (id TEXT PRIMARY KEY, team_id TEXT NOT NULL, client_id TEXT NOT NULL,
    group_id TEXT, binding_id TEXT NOT NULL, binding_alias TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE,
    status TEXT NOT NULL, expires_at TEXT NOT NULL, created_at TEXT NOT NULL, revoked_at TEXT, last_used_at TEXT);
CREATE TABLE IF NOT EXISTS access_log_events (seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,
    request_id TEXT NOT NULL, team_id TEXT NOT NULL, timestamp TEXT NOT NULL, event_category TEXT NOT NULL,
    decision TEXT, decision_id TEXT, error_code TEXT, reason TEXT, upstream_status INTEGER, zelk_status INTEGER,
    latency_ms INTEGER, method TEXT, path TEXT, source_ip TEXT, client_instance_id TEXT, api_instance_id TEXT,
    client_binding_id TEXT, credential_id TEXT, binding_alias TEXT, adapter_id TEXT, action TEXT,
    resource_type TEXT, bytes_in INTEGER NOT NULL DEFAULT 0, bytes_out INTEGER NOT NULL DEFAULT 0,
    terminal INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS access_log_request ON access_log_events (request_id);
CREATE TABLE IF NOT EXISTS policies (id TEXT PRIMARY KEY, team_id TEXT NOT NULL REFERENCES teams(id),
    name TEXT NOT NULL, description TEXT NOT NULL, type TEXT NOT NULL, adapter_scope TEXT NOT NULL,
    status TEXT NOT NULL, published_revision INTEGER NOT NULL, published_definition TEXT, content_hash TEXT,
    default_action TEXT, draft_revision INTEGER NOT NULL, draft_content TEXT, draft_content_hash TEXT,
    compiled_content_hash TEXT, compiled_artifact_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS policy_artifacts (policy_id TEXT NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    stage TEXT NOT NULL, revision INTEGER NOT NULL, content_hash TEXT NOT NULL, content TEXT NOT NULL,
    definition TEXT NOT NULL, PRIMARY KEY (policy_id, stage));
CREATE TABLE IF NOT EXISTS policy_test_runs (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
    team_id TEXT NOT NULL, policy_id TEXT NOT NULL REFERENCES policies(id) ON DELETE CASCADE,
    policy_revision INTEGER NOT NULL, content_hash TEXT NOT NULL, passed INTEGER NOT NULL, result TEXT NOT NULL,
    created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS policy_bindings (id TEXT PRIMARY KEY, team_id TEXT NOT NULL, target_type TEXT NOT NULL,
    target_id TEXT NOT NULL, policy_id TEXT NOT NULL REFERENCES policies(id), execution_order INTEGER NOT NULL,
    mandatory INTEGER NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user_api_keys (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
    operation_id TEXT NOT NULL, body_hash TEXT NOT NULL, key_hash TEXT NOT NULL UNIQUE, label TEXT NOT NULL,
    authorization TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL, expires_at TEXT, last_used_at TEXT,
    UNIQUE (user_id, operation_id));
CREATE TABLE IF NOT EXISTS access_log_exports (id TEXT PRIMARY KEY, team_id TEXT NOT NULL, format TEXT NOT NULL,
    since TEXT, until TEXT, status TEXT NOT NULL, row_count INTEGER NOT NULL, object_bytes INTEGER NOT NULL,
    created_at TEXT NOT NULL, expires_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS audit_events (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
    team_id TEXT NOT NULL, actor_user_id TEXT NOT NULL, action TEXT NOT NULL, target_type TEXT NOT NULL,
    target_id TEXT NOT NULL, client_instance_id TEXT, api_instance_id TEXT, created_at TEXT NOT NULL,
    details TEXT NOT NULL);
)SQL");
    });
}

// Gives an empty database one user, one team and an owner membership joining them. It can be
// called on every start, because it does nothing once a user exists. The tables must already be
// there, so migrate() comes first.
void Service::seed() {
    // The check and the three inserts share a transaction. If the user were committed alone and a
    // later insert failed, the next start would find that user and skip the seed, leaving no team
    // or membership.
    db.transaction([&] {
        // Any user row counts, not just the seeded one, so emptying the teams table alone does not
        // bring the seed back. The return leaves only the lambda, and the transaction then ends
        // normally with nothing written.
        if (db.queryOne("SELECT id FROM users LIMIT 1")) return;
        // Taken once, so the three rows carry the same creation time.
        const std::string now = nowText();
        // Both ids are made before the inserts because the membership row has to repeat them.
        const std::string user = newID("usr_");
        const std::string team = newID("team_");
        // The user and the team go in before the membership, which references both; with foreign
        // keys enforced, the reverse order would fail.
        db.run("INSERT INTO users (id, email, display_name, created_at) VALUES (?,?,?,?)",
               {user, "operator@localhost", "Local Operator", now});
        // The revision is the literal 1 in the SQL, so the bound values go straight from the name
        // to the creation time. A value added to the list without its own placeholder would break
        // that match.
        db.run("INSERT INTO teams (id, name, revision, created_at) VALUES (?,?,1,?)", {team, "Local Team", now});
        // Seven columns take four bound values: role, status and revision are literals. The team
        // id comes before the user id, and both are plain text, so swapping them would compile and
        // go wrong only when the statement runs or the row is read. UNIQUE (team_id, user_id)
        // allows one membership for each pair, so a change of role has to update this row rather
        // than insert another.
        db.run(
            "INSERT INTO memberships (id, team_id, user_id, role, status, revision, created_at) "
            "VALUES (?,?,?,'owner','active',1,?)",
            {newID("tmem_"), team, user, now});
    });
}

}  // namespace standin
