// Policies on the Control Plane: the identity, the Working Draft with its revision guards,
// compilation (a Structured definition the evaluator cannot run does not compile), publication,
// and the ordered Policy bindings on Client Bindings and API Instances.
#include "handlers.h"
#include "policy_store.h"

namespace standin {

namespace {

// Two columns go out under two names each: id also as policy_id, published_revision also as
// revision. An unset content_hash or default_action reads as empty text and is sent as JSON null,
// so a client can tell "nothing published" from a real value. Publication is what fills both
// columns.
json policyJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"policy_id", r.text("id")},
                {"team_id", r.text("team_id")},
                {"name", r.text("name")},
                {"description", r.text("description")},
                {"type", r.text("type")},
                {"adapter_scope", r.text("adapter_scope")},
                {"status", r.text("status")},
                {"published_revision", r.integer("published_revision")},
                {"revision", r.integer("published_revision")},
                {"content_hash", r.text("content_hash").empty() ? json(nullptr) : json(r.text("content_hash"))},
                {"default_action", r.text("default_action").empty() ? json(nullptr) : json(r.text("default_action"))},
                {"created_at", r.text("created_at")},
                {"updated_at", r.text("updated_at")}};
}

// A draft_revision of 0 is how the policies row says that it has no Working Draft, so it is tested
// before draft_content is parsed: without a draft there is no JSON text to read. The draft sits in
// columns of the Policy's own row, which is why updated_at here is the Policy's.
json draftJSON(const Row& r) {
    if (r.integer("draft_revision") == 0)
        throw ApiError(404, "zelk_not_found", "draft_not_found", "The Policy has no Working Draft.");
    return json{{"policy_id", r.text("id")},
                {"draft_revision", r.integer("draft_revision")},
                {"content_hash", r.text("draft_content_hash")},
                {"compiled_content_hash",
                 r.text("compiled_content_hash").empty() ? json(nullptr) : json(r.text("compiled_content_hash"))},
                {"compiled_artifact_id",
                 r.text("compiled_artifact_id").empty() ? json(nullptr) : json(r.text("compiled_artifact_id"))},
                {"content", json::parse(r.text("draft_content"))},
                {"updated_at", r.text("updated_at")}};
}

// Reads a revision that the caller has to state, as a JSON integer of 0 or more. A missing key,
// null, "3", 3.0 and -1 all end in a 400. 0 is accepted because it is the true revision of a
// Policy with no draft, or with nothing published.
int64_t requiredRevision(const json& b, const char* key) {
    auto it = b.find(key);
    if (it == b.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
        throw ApiError(400, "zelk_invalid_request", "invalid_revision", std::string(key) + " must be a whole number.");
    return it->get<int64_t>();
}

// The caller names the draft revision it last saw, and the change goes ahead only while that is
// still the stored one. A new Policy is at 0, so the first save sends 0 and moves the draft to 1;
// a second client that also sends 0 then gets a 409 instead of overwriting. Where no draft exists,
// an expected 0 passes, so routes that need a draft test for one themselves.
void guardDraft(const Row& p, int64_t expected) {
    if (expected != p.integer("draft_revision"))
        throw ApiError(409, "zelk_conflict", "revision_conflict",
                       "The Working Draft is at revision " + std::to_string(p.integer("draft_revision")) + ", not " +
                           std::to_string(expected) + "; show it again and review the change.");
}

// The stored target_type goes out as layer and tells which kind of object target_id names. The
// mandatory column holds an integer, turned back into a boolean here.
json bindingJSON(const Row& r) {
    return json{{"id", r.text("id")},
                {"policy_binding_id", r.text("id")},
                {"policy_id", r.text("policy_id")},
                {"layer", r.text("target_type")},
                {"target_id", r.text("target_id")},
                {"execution_order", r.integer("execution_order")},
                {"mandatory", r.integer("mandatory") != 0},
                {"status", r.text("status")},
                {"created_at", r.text("created_at")},
                {"updated_at", r.text("updated_at")}};
}

// The target of a Policy binding route, checked in the caller's Team.
std::string checkTarget(Service& s, const Ctx& c, const std::string& layer) {
    // The first capture is the target's id in each of the binding routes, because they share one
    // base pattern; a binding's own id, where the path has one, is the second capture.
    const std::string id = c.req.matches[1];
    // The table name is joined into the SQL, since a placeholder cannot stand for a table. It is
    // one of two literals picked by the layer; the id from the path is bound as a parameter.
    const char* table = layer == "client_binding" ? "bindings" : "api_instances";
    if (!s.db.queryOne(std::string("SELECT id FROM ") + table + " WHERE id = ? AND team_id = ?", {id, c.team}))
        throw ApiError(404, "zelk_not_found", "target_not_found",
                       layer == "client_binding" ? "Client Binding not found." : "API Instance not found.");
    return id;
}

// What creating or updating a binding writes, once bindingFields has checked it. order and
// mandatory have no initial value, so they must be set before they are read.
struct BindingFields {
    std::string policyID;
    int64_t order;
    bool mandatory;
    std::string status;
};

// Shared by creation and update, so both accept the same body: policy_id, an execution_order from
// 0 to 1000000, status, and optionally mandatory. It writes nothing, so a refused body leaves the
// database as it was.
BindingFields bindingFields(Service& s, const Ctx& c, const json& b) {
    BindingFields f;
    f.policyID = stringMember(b, "policy_id", true);
    // The returned row is dropped; the call is made for its lookup of the Policy within the
    // caller's Team, before a binding can refer to it.
    loadPolicy(s, c.team, f.policyID);
    auto order = b.find("execution_order");
    if (order == b.end() || !order->is_number_integer() || order->get<int64_t>() < 0 || order->get<int64_t>() > 1000000)
        throw ApiError(400, "zelk_invalid_request", "invalid_execution_order",
                       "execution_order must be from 0 to 1000000.");
    f.order = order->get<int64_t>();
    auto mandatory = b.find("mandatory");
    // Left out or null counts as mandatory, so a binding is optional only when the body says
    // false. The order of the tests matters: boolMember is reached only when there is a value to
    // read.
    f.mandatory = mandatory == b.end() || mandatory->is_null() || boolMember(b, "mandatory");
    f.status = stringMember(b, "status");
    if (f.status != "active" && f.status != "disabled")
        throw ApiError(400, "zelk_invalid_request", "invalid_status", "status must be active or disabled.");
    return f;
}

}  // namespace

// Registers the routes; the handlers run later, once per request. Those that change something
// share an order: find the object in the caller's Team, check the body and revisions, write, then
// audit, so a refused request leaves no audit entry. Replies that show a changed Policy or binding
// read the row again, to return what was stored.
void addPolicyRoutes(Routes& r) {
    r.teamPost(R"(/api/policies)", [](Service& s, const Ctx& c) {
        const json b = body(c.req);
        const std::string name = stringMember(b, "name");
        if (name.empty()) throw ApiError(400, "zelk_invalid_request", "missing_field", "name is required.");
        const std::string type = stringMember(b, "type");
        if (type != "structured" && type != "scripted")
            throw ApiError(400, "zelk_invalid_request", "invalid_policy_type", "type must be structured or scripted.");
        const std::string scope = stringMember(b, "adapter_scope");
        // An empty scope is accepted and stored as empty, not rewritten to general.
        if (!scope.empty() && scope != "general")
            throw ApiError(400, "zelk_invalid_request", "adapter_not_supported",
                           "The local stand-in implements only the general adapter.");
        const std::string id = newID("pol_");
        const std::string now = nowText();
        // A Policy starts inactive with both revisions at 0, meaning no draft and nothing
        // published. It holds no rules yet: content arrives through the draft routes, and enabling
        // is refused until a publication has raised published_revision above 0.
        s.db.run(
            "INSERT INTO policies (id, team_id, name, description, type, adapter_scope, status, published_revision, "
            "draft_revision, created_at, updated_at) VALUES (?,?,?,?,?,?,'inactive',0,0,?,?)",
            {id, c.team, name, stringMember(b, "description"), type, scope, now, now});
        audit(s, c.team, c.caller, "policy.created", "policy", id);
        c.res.status = 201;
        return policyJSON(loadPolicy(s, c.team, id));
    });
    r.teamGet(R"(/api/policies)", [](Service& s, const Ctx& c) {
        json items = json::array();
        for (const auto& row : s.db.query("SELECT * FROM policies WHERE team_id = ? ORDER BY created_at", {c.team}))
            items.push_back(policyJSON(row));
        return json{{"items", items}};
    });
    r.teamGet(R"(/api/policies/(pol_[^/]+))",
              [](Service& s, const Ctx& c) { return policyJSON(loadPolicy(s, c.team, c.req.matches[1])); });
    for (const char* action : {"enable", "disable"}) {
        // Each handler captures its own copy, because this string is gone after the loop iteration
        // while the handler is still to be called.
        const std::string act = action;
        r.teamPost(R"(/api/policies/([^/]+)/)" + act, [act](Service& s, const Ctx& c) {
            const std::string id = c.req.matches[1];
            const Row p = loadPolicy(s, c.team, id);
            // Only enabling needs a publication; disabling goes through at any revision. Neither
            // tests the current status, so repeating the same action succeeds, and sets updated_at
            // and audits again.
            if (act == "enable" && p.integer("published_revision") == 0)
                throw ApiError(409, "zelk_conflict", "policy_not_published", "Publish the Policy before enabling it.");
            s.db.run("UPDATE policies SET status = ?, updated_at = ? WHERE id = ?",
                     {act == "enable" ? "active" : "inactive", nowText(), id});
            audit(s, c.team, c.caller, "policy." + act + "d", "policy", id);
            return policyJSON(loadPolicy(s, c.team, id));
        });
    }
    r.teamDelete(R"(/api/policies/([^/]+))", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        loadPolicy(s, c.team, id);
        // Only active bindings hold a Policy back. Since bindingFields admits no status but active
        // and disabled, those left for the next statement to remove are the disabled ones, which
        // would otherwise point to a Policy that is gone.
        if (s.db.queryOne("SELECT id FROM policy_bindings WHERE policy_id = ? AND status = 'active'", {id}))
            throw ApiError(409, "zelk_conflict", "policy_attached",
                           "The Policy is attached; delete its bindings first.");
        s.db.run("DELETE FROM policy_bindings WHERE policy_id = ?", {id});
        s.db.run("DELETE FROM policies WHERE id = ?", {id});
        audit(s, c.team, c.caller, "policy.deleted", "policy", id);
        return json{{"id", id}, {"deleted", true}};
    });
    r.teamGet(R"(/api/policies/([^/]+)/attachments)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        loadPolicy(s, c.team, id);
        json items = json::array();
        for (const auto& row :
             s.db.query("SELECT * FROM policy_bindings WHERE policy_id = ? ORDER BY created_at", {id}))
            items.push_back(bindingJSON(row));
        return json{{"items", items}};
    });

    // ---- The Working Draft ----
    r.teamGet(R"(/api/policies/([^/]+)/draft)",
              [](Service& s, const Ctx& c) { return draftJSON(loadPolicy(s, c.team, c.req.matches[1])); });
    r.teamPut(R"(/api/policies/([^/]+)/draft)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row p = loadPolicy(s, c.team, id);
        const json b = body(c.req);
        // The revision is checked before the content, so a client with an outdated view hears of
        // the conflict first. For a Policy without a draft the expected value is 0, which makes
        // this route both create and replace the draft.
        guardDraft(p, requiredRevision(b, "expected_draft_revision"));
        const json content = objectMember(b, "content");
        if (content.empty()) throw ApiError(400, "zelk_invalid_request", "missing_field", "content is required.");
        // The same dumped text is hashed and stored, so draft_content_hash describes exactly what
        // draft_content holds. The content is not checked for being runnable here; that is left to
        // compilation, so an unfinished draft can be saved.
        const std::string text = content.dump();
        // Clearing the compiled columns withdraws an earlier compilation: after any save the draft
        // has to be compiled again before it can be published, even if its content did not change.
        s.db.run(
            "UPDATE policies SET draft_revision = draft_revision + 1, draft_content = ?, draft_content_hash = ?, "
            "compiled_content_hash = NULL, compiled_artifact_id = NULL, updated_at = ? WHERE id = ?",
            {text, "sha256:" + sha256Hex(text), nowText(), id});
        audit(s, c.team, c.caller, "policy.draft_saved", "policy", id);
        return draftJSON(loadPolicy(s, c.team, id));
    });
    r.teamDelete(R"(/api/policies/([^/]+)/draft)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row p = loadPolicy(s, c.team, id);
        // Needed ahead of guardDraft, which would let an expected revision of 0 through and report
        // a draft as discarded where there was none.
        if (p.integer("draft_revision") == 0)
            throw ApiError(404, "zelk_not_found", "draft_not_found", "The Policy has no Working Draft.");
        if (!c.req.has_param("expected_draft_revision"))
            throw ApiError(400, "zelk_invalid_request", "invalid_revision", "expected_draft_revision is required.");
        guardDraft(p, std::stoll(c.req.get_param_value("expected_draft_revision")));
        // The revision goes back to 0 rather than on to a new number, so the next draft is saved
        // with an expected revision of 0 and starts at 1. The published columns are not touched.
        s.db.run(
            "UPDATE policies SET draft_revision = 0, draft_content = NULL, draft_content_hash = NULL, "
            "compiled_content_hash = NULL, compiled_artifact_id = NULL, updated_at = ? WHERE id = ?",
            {nowText(), id});
        audit(s, c.team, c.caller, "policy.draft_discarded", "policy", id);
        return json{{"policy_id", id}, {"discarded", true}};
    });
    // Compilation runs the Policy builder for Scripted content, which takes a second or more: it
    // runs outside the database lock, and stores its result only if the draft did not move meanwhile.
    r.raw(R"(/api/policies/([^/]+)/draft/compile)", "POST", [](Service& s, const Request& req, Response& res) {
        const std::string id = req.matches[1];
        Caller caller;
        std::string team;
        Row p;
        // A raw route gets no Ctx, so the caller and the Team are worked out here. The Policy's
        // row is copied into p, which lets the build below work from that copy after the
        // transaction has ended.
        s.db.transaction([&] {
            caller = authenticate(s, req);
            team = requestTeam(s, req, caller, true);
            p = loadPolicy(s, team, id);
            if (p.integer("draft_revision") == 0)
                throw ApiError(404, "zelk_not_found", "draft_not_found", "The Policy has no Working Draft.");
            guardDraft(p, requiredRevision(body(req), "expected_draft_revision"));
        });
        // Builds from the copied row, not from the database, so the result belongs to the revision
        // in p whatever is saved during the build. A failed build is thrown before the second
        // transaction, and so stores nothing.
        const Revision revision = buildRevision(s.policyBuilder, json::parse(p.text("draft_content")));
        if (!revision.policy) throw compileFailure(revision);
        const json out = s.db.transaction([&] {
            const Row now = loadPolicy(s, team, id);
            // Compares the row as it is now with the revision that was built. If revision 4 was
            // built and a save made it 5 in the meantime, the caller gets a 409 and the result for
            // 4 is dropped, rather than being recorded against content it was not built from.
            guardDraft(now, p.integer("draft_revision"));
            const std::string artifact = newID("part_");
            storeArtifact(s, id, "draft", now.integer("draft_revision"), now.text("draft_content_hash"),
                          now.text("draft_content"), revision.definition);
            // Copying the draft's hash marks this exact content as compiled; publication later
            // requires the two columns to be equal.
            s.db.run(
                "UPDATE policies SET compiled_content_hash = draft_content_hash, compiled_artifact_id = ? WHERE id = ?",
                {artifact, id});
            audit(s, team, caller, "policy.draft_compiled", "policy", id);
            return json{{"draft", draftJSON(loadPolicy(s, team, id))},
                        {"compiled", true},
                        {"diagnostics", revision.diagnostics}};
        });
        res.set_content(out.dump(), "application/json");
    });
    // Turns the compiled draft into the Published Revision. The caller states two revisions, the
    // draft's and the published one, so a publication by someone else since the review is noticed
    // as well as an edit of the draft. With published revision 2 and draft 5, success leaves
    // published revision 3 and no draft.
    r.teamPost(R"(/api/policies/([^/]+)/draft/publish)", [](Service& s, const Ctx& c) {
        const std::string id = c.req.matches[1];
        const Row p = loadPolicy(s, c.team, id);
        if (p.integer("draft_revision") == 0)
            throw ApiError(404, "zelk_not_found", "draft_not_found", "The Policy has no Working Draft.");
        const json b = body(c.req);
        guardDraft(p, requiredRevision(b, "expected_draft_revision"));
        const int64_t published = requiredRevision(b, "expected_policy_revision");
        if (published != p.integer("published_revision"))
            throw ApiError(409, "zelk_conflict", "revision_conflict",
                           "The Published Revision is " + std::to_string(p.integer("published_revision")) + ", not " +
                               std::to_string(published) + "; review again.");
        if (p.text("compiled_content_hash").empty() || p.text("compiled_content_hash") != p.text("draft_content_hash"))
            throw ApiError(409, "zelk_conflict", "draft_not_compiled",
                           "Compile this exact Working Draft before publishing it.");
        // The row's hashes say that the draft was compiled; this also makes sure that the stored
        // artifact exists and was made from the same content, since its definition is what gets
        // published. Nothing is built again here.
        const auto compiled = loadArtifact(s, id, "draft");
        if (!compiled || compiled->text("content_hash") != p.text("draft_content_hash"))
            throw ApiError(409, "zelk_conflict", "draft_not_compiled",
                           "Compile this exact Working Draft before publishing it.");
        const json definition = json::parse(compiled->text("definition"));
        const int64_t next = p.integer("published_revision") + 1;
        storeArtifact(s, id, "published", next, p.text("draft_content_hash"), p.text("draft_content"), definition);
        s.db.run("DELETE FROM policy_artifacts WHERE policy_id = ? AND stage = 'draft'", {id});
        // In an SQL UPDATE the right-hand sides see the row as it was before, so content_hash
        // receives the draft's hash although the same statement sets that column to NULL. With
        // draft_revision back at 0, the next save starts a new draft. The status is left alone: a
        // first publication does not enable the Policy.
        s.db.run(
            "UPDATE policies SET published_revision = published_revision + 1, published_definition = ?, "
            "content_hash = draft_content_hash, default_action = ?, draft_revision = 0, draft_content = NULL, "
            "draft_content_hash = NULL, compiled_content_hash = NULL, compiled_artifact_id = NULL, updated_at = ? "
            "WHERE id = ?",
            {definition.dump(),
             definition.contains("otherwise") ? Value(definition["otherwise"].value("decision", "")) : Value(nullptr),
             nowText(), id});
        audit(s, c.team, c.caller, "policy.published", "policy", id, "", "",
              {{"published_revision", p.integer("published_revision") + 1}});
        return json{{"policy", policyJSON(loadPolicy(s, c.team, id))}, {"outcome", "published"}};
    });

    // ---- Policy bindings, on Client Bindings and on API Instances ----
    for (const auto& [layer, prefix] : {std::pair<std::string, std::string>{"client_binding", "/api/client-bindings"},
                                        {"api_instance", "/api/api-instances"}}) {
        const std::string base = prefix + R"(/([^/]+)/policy-bindings)";
        // A plain copy for the handlers to capture: a structured binding such as layer cannot be
        // captured by a lambda in C++17.
        const std::string l = layer;
        r.teamGet(base, [l](Service& s, const Ctx& c) {
            const std::string target = checkTarget(s, c, l);
            json items = json::array();
            // Lower execution_order comes first, and bindings with equal order keep their order of
            // creation. Disabled bindings are listed too.
            for (const auto& row : s.db.query("SELECT * FROM policy_bindings WHERE target_type = ? AND target_id = ? "
                                              "ORDER BY execution_order, created_at",
                                              {l, target}))
                items.push_back(bindingJSON(row));
            return json{{"items", items}};
        });
        r.teamPost(base, [l](Service& s, const Ctx& c) {
            const std::string target = checkTarget(s, c, l);
            const BindingFields f = bindingFields(s, c, body(c.req));
            const std::string id = newID("pbind_");
            const std::string now = nowText();
            s.db.run(
                "INSERT INTO policy_bindings (id, team_id, target_type, target_id, policy_id, execution_order, "
                "mandatory, "
                "status, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
                {id, c.team, l, target, f.policyID, f.order, int64_t{f.mandatory}, f.status, now, now});
            audit(s, c.team, c.caller, "policy_binding.created", "policy_binding", id, "",
                  l == "api_instance" ? target : "", {{"policy_id", f.policyID}, {"layer", l}});
            c.res.status = 201;
            json out = bindingJSON(*s.db.queryOne("SELECT * FROM policy_bindings WHERE id = ?", {id}));
            // The readiness is worked out from the bound Policy and added to the replies of
            // creation and update; the lists do not carry it.
            out["test_readiness"] = testReadiness(s, loadPolicy(s, c.team, f.policyID));
            return out;
        });
        // The body replaces the whole binding and is not merged with the stored one: policy_id,
        // execution_order and status have to be sent again, and a mandatory that is left out is
        // stored as true.
        r.teamPatch(base + R"(/([^/]+))", [l](Service& s, const Ctx& c) {
            const std::string target = checkTarget(s, c, l);
            const std::string id = c.req.matches[2];
            // The binding has to belong to the target in the path, so the id of a binding on a
            // different target gives a 404.
            if (!s.db.queryOne("SELECT id FROM policy_bindings WHERE id = ? AND target_id = ?", {id, target}))
                throw ApiError(404, "zelk_not_found", "policy_binding_not_found", "Policy binding not found.");
            const BindingFields f = bindingFields(s, c, body(c.req));
            s.db.run(
                "UPDATE policy_bindings SET policy_id = ?, execution_order = ?, mandatory = ?, status = ?, updated_at "
                "= ? "
                "WHERE id = ?",
                {f.policyID, f.order, int64_t{f.mandatory}, f.status, nowText(), id});
            audit(s, c.team, c.caller, "policy_binding.updated", "policy_binding", id, "",
                  l == "api_instance" ? target : "");
            json out = bindingJSON(*s.db.queryOne("SELECT * FROM policy_bindings WHERE id = ?", {id}));
            out["test_readiness"] = testReadiness(s, loadPolicy(s, c.team, f.policyID));
            return out;
        });
        r.teamDelete(base + R"(/([^/]+))", [l](Service& s, const Ctx& c) {
            const std::string target = checkTarget(s, c, l);
            const std::string id = c.req.matches[2];
            // The count of deleted rows doubles as the existence test, so no lookup is needed
            // first; 0 means no such binding on this target.
            if (s.db.run("DELETE FROM policy_bindings WHERE id = ? AND target_id = ?", {id, target}) == 0)
                throw ApiError(404, "zelk_not_found", "policy_binding_not_found", "Policy binding not found.");
            audit(s, c.team, c.caller, "policy_binding.deleted", "policy_binding", id, "",
                  l == "api_instance" ? target : "");
            return json{{"id", id}, {"deleted", true}};
        });
    }

    r.teamGet(R"(/api/policy-examples)", [](Service&, const Ctx&) {
        // The two requests show both sides of the example definition below: GET becomes the action
        // http:get, which is listed, so then applies and allows it; POST becomes http:post, which
        // is not, so otherwise denies it.
        json fixtures = json::array(
            {{{"metadata",
               {{"key", "read"}, {"name", "a read is allowed"}, {"enabled", true}, {"adapter_id", "general"}}},
              {"request", {{"method", "GET"}, {"path", "/things"}}},
              {"expectation", {{"decision", "allow"}}}},
             {{"metadata",
               {{"key", "write"}, {"name", "a write is denied"}, {"enabled", true}, {"adapter_id", "general"}}},
              {"request", {{"method", "POST"}, {"path", "/things"}}},
              {"expectation", {{"decision", "deny"}}}}});
        return json{{"items", json::array({{{"id", "read-only"},
                                            {"metadata", {{"name", "Read only"}, {"difficulty", "starter"}}},
                                            {"config",
                                             {{"type", "structured"},
                                              {"adapter_scope", "general"},
                                              {"definition",
                                               {{"when", {{"actions", {"http:get", "http:head"}}}},
                                                {"then", {{"decision", "allow"}, {"reason", "read_allowed"}}},
                                                {"otherwise", {{"decision", "deny"}, {"reason", "write_denied"}}}}}}},
                                            {"fixtures", fixtures}}})}};
    });
}

}  // namespace standin
