// Policy tests: one synthetic request (a fixture) evaluated against the Published Revision, a
// local JavaScript program or the exact compiled Working Draft, by the same evaluator and with the
// same input builder as the Data Plane, without resolving any upstream secret or sending anything
// upstream. Also the published fixture suite, whose result a binding's test readiness reports,
// and the conformance suites of the runtime contract.
//
// A fixture's `expectation` holds `decision` and, optionally, the other keys that are compared:
// `reason`, `reply_response` (each of its given keys: status, headers, body), `patch`,
// `rate_limit` and `exception_category`. Any other key is refused rather than silently ignored.
#include "handlers.h"
#include "policy_input.h"
#include "policy_store.h"

#include <set>

namespace standin {

namespace {

// Also the permitted values of `action` in a local test.
const std::set<std::string> kDecisions = {"allow", "deny", "reply", "patch", "rate_limit"};
// Each key here needs a counterpart in the result that mismatches() can read. A key added without
// one would be compared with null and reported as a mismatch for any other expected value.
const std::set<std::string> kExpectationKeys = {"decision", "patch",          "rate_limit",
                                                "reason",   "reply_response", "exception_category"};

ApiError badRequest(const std::string& reason, const std::string& message) {
    return ApiError(400, "zelk_invalid_request", reason, message);
}

// The members of a test request beyond the fixture's own.
struct TestRequest {
    // Holds only members that were present in the request; readTestRequest guarantees a valid
    // expectation among them.
    json fixture;  // metadata, request, expectation, context_overrides
    bool explain = false;
};

// Sorts the members of a test request: the fixture's own are copied, those in `extra` are let
// through for the route to read itself, and anything else is refused. Each route passes its own
// `extra`, so `parameters` is accepted for a local program but refused for a stored Policy.
TestRequest readTestRequest(const json& b, const std::set<std::string>& extra) {
    static const std::set<std::string> fixtureKeys = {"metadata", "request", "expectation", "context_overrides",
                                                      "explain"};
    TestRequest t;
    t.fixture = json::object();
    for (const auto& [key, value] : b.items()) {
        if (fixtureKeys.count(key)) {
            if (key != "explain") t.fixture[key] = value;
        } else if (!extra.count(key)) {
            throw badRequest("unknown_field", key + " is not a field of a Policy test request.");
        }
    }
    // boolMember is asked only when the member is there, so leaving out `explain` means false.
    t.explain = b.contains("explain") && boolMember(b, "explain");
    // The checks depend on their order: value() throws on something that is not an object, and
    // get<std::string>() on something that is not a string. A missing expectation reads as null
    // and is refused here, which lets runFixture index it without checking again.
    const json expectation = t.fixture.value("expectation", json());
    if (!expectation.is_object() || !expectation.value("decision", json()).is_string() ||
        !kDecisions.count(expectation["decision"].get<std::string>()))
        throw badRequest("invalid_fixture", "expectation.decision must be allow, deny, reply, patch or rate_limit.");
    for (const auto& [key, value] : expectation.items())
        if (!kExpectationKeys.count(key))
            throw badRequest("invalid_fixture", "expectation." + key +
                                                    " is not compared; expect decision, reason, reply_response, "
                                                    "patch, rate_limit or exception_category.");
    return t;
}

// The keys of the expectation that differ from the result.
json mismatches(const json& expectation, const json& result) {
    // An empty list means that the expectation holds.
    json out = json::array();
    for (const auto& [key, expected] : expectation.items()) {
        bool same = true;
        // The category is read from explain_exception, which runFixture places in the result for
        // this comparison and removes afterwards. Without an exception nothing matches, not even
        // an expected null.
        if (key == "exception_category") {
            const json exception = result.value("/explain_exception"_json_pointer, json());
            same = exception.is_object() && exception.value("category", json()) == expected;
        } else if (key == "reply_response") {
            // A partial comparison: {"status": 200} matches a reply with status 200 and any body,
            // and {} matches any reply object. When the decision was not "reply" the actual value
            // is null and the key is a mismatch.
            const json actual = result.value("reply_response", json());
            same = expected.is_object() && actual.is_object();
            if (same)
                for (const auto& [field, value] : expected.items()) same = same && actual.value(field, json()) == value;
        } else {
            // The other keys must be equal as a whole, so an expected patch has to list every
            // member of the actual one. An expected null matches when the result has no such
            // value, for instance `patch` on a deny.
            same = result.value(key, json()) == expected;
        }
        if (!same) out.push_back(key);
    }
    return out;
}

// Evaluates the fixture and answers with the result; a failed expectation answers 422 with it.
json runFixture(const Revision& revision, const TestRequest& t, const std::string& scope, const std::string& action,
                const json& parameters, json result) {
    // `revision.policy` is dereferenced without a check, so callers must have refused a revision
    // that did not compile. `result` arrives with the members that say what was tested, and the
    // outcome is added to them.
    const PolicyInput input = fixtureInput(t.fixture, scope, action, parameters);
    const PolicyOutcome outcome = evaluatePolicy(*revision.policy, input);
    const bool failed = !outcome.exception.is_null();
    const bool continues = outcome.decision == "allow" || outcome.decision == "patch";
    result["test_run_id"] = newID("ptr_");
    result["decision"] = outcome.decision;
    // When evaluation raised an exception, `decision` still carries the outcome that applies,
    // while policy_action is null because the Policy did not choose it.
    result["policy_action"] = failed ? json(nullptr) : json(outcome.decision);
    result["reason"] = outcome.reason;
    // Each detail is filled only for its own decision and is null otherwise, so a client can read
    // the three keys without looking at the decision first.
    result["patch"] = outcome.decision == "patch" ? outcome.patch : json(nullptr);
    result["reply_response"] = outcome.decision == "reply" ? outcome.reply : json(nullptr);
    result["rate_limit"] = outcome.decision == "rate_limit" ? outcome.rateLimit : json(nullptr);
    // Nothing in this path calls a RateLimiter, so repeating a test uses up no quota and a
    // rate_limit decision is reported without saying whether the limit was reached.
    if (outcome.decision == "rate_limit") result["rate_limit_outcome"] = "not_counted_in_tests";
    result["control"] = {{"evaluation", continues ? "continue" : "stop"}, {"upstream_called", false}};
    result["diagnostics"] = revision.diagnostics;
    if (failed) result["error_code"] = "policy_error";
    // Must be set before mismatches() runs, which looks here for the exception category.
    result["explain_exception"] = outcome.exception;
    const json expectation = t.fixture["expectation"];
    const json differ = mismatches(expectation, result);
    // Lists what was checked, so that a pass on `decision` alone can be told from one that covered
    // the reason or the reply too.
    json compared = json::array();
    for (const auto& [key, value] : expectation.items()) compared.push_back(key);
    result["expectation"] = {{"passed", differ.empty()}, {"mismatches", differ}, {"compared", compared}};
    if (t.explain) {
        // What would be sent on: the patched request, or the input itself when a patch produced no
        // request object or the decision is allow. For deny, reply and rate_limit it stays null,
        // as the request stops there.
        json output = nullptr;
        if (outcome.decision == "patch")
            output = outcome.outputRequest.is_object() ? outcome.outputRequest : input.request;
        else if (outcome.decision == "allow")
            output = input.request;
        result["explain"] = {{"input_request", input.request},
                             {"output_request", output},
                             {"exception", outcome.exception},
                             {"ctx", input.ctx}};
    }
    // The exception was needed at the top level only for the comparison; it is shown to the client
    // under explain.exception, and only when explain was asked for.
    result.erase("explain_exception");
    return result;
}

void answer(Response& res, const json& result) {
    // The full result is sent with the 422 too, so the caller can see which keys differed.
    if (!result["expectation"].value("passed", false)) res.status = 422;
    res.set_content(result.dump(), "application/json");
}

// A revision of a JavaScript program sent by a local test.
Revision localRevision(const json& b) {
    const std::string program = stringMember(b, "source_js", true);
    json definition = {{"program", program}, {"source_language", "javascript"}};
    // A local program has no stored definition to take its rate-limit profiles from, so they come
    // from parameters.profiles. There is no line map either, and diagnostics therefore count lines
    // in the program as sent.
    const json parameters = b.value("parameters", json::object());
    if (parameters.is_object() && parameters.contains("profiles"))
        definition["rate_limit_profiles"] = parameters["profiles"];
    return loadRevision("scripted", definition);
}

// The caller's Team, checked in a transaction of its own.
std::string teamOf(Service& s, const Request& req, Caller* caller = nullptr) {
    // The transaction ends before the caller compiles or evaluates anything, so a slow script does
    // not hold it open. `caller` is filled only on request; the test suite needs it for the audit
    // entry.
    return s.db.transaction([&] {
        const Caller c = authenticate(s, req);
        if (caller) *caller = c;
        return requestTeam(s, req, c, true);
    });
}

// One conformance case: a program, a request and what must come out.
struct ConformanceCase {
    // The pointers refer to string literals and stay valid for the life of the program. `helper`
    // is only a label repeated in the results.
    const char* id;
    const char* helper;
    const char* program;
    json request;
    const char* decision;
    const char* category;  // the exception category expected, or ""
};

// Compiles and evaluates every case of one suite and reports a row for each. Any suite name other
// than "core" selects the adapter cases, so the route has to check the name first.
json runConformance(const std::string& suite, const std::string& adapter) {
    // The two requests that the cases share. The POST carries {"name": "x"}, which
    // request-body-json reads, and its method is what makes general-write-action see "http.write".
    const json get = {{"method", "GET"}, {"path", "/things"}};
    const json post = {
        {"method", "POST"}, {"path", "/things"}, {"body", {{"encoding", "json"}, {"value", {{"name", "x"}}}}}};
    std::vector<ConformanceCase> cases;
    if (suite == "core") {
        // The cases with a category expect the engine to turn a broken program into a deny: a
        // thrown error, a result that is no outcome, recursion without end and a loop without end.
        // In the others the program's own decision must come out, with no exception.
        cases = {
            {"allow", "allow", "function decide(ctx, api, request) { return allow('ok'); }", get, "allow", ""},
            {"deny", "deny", "function decide(ctx, api, request) { return deny('no'); }", get, "deny", ""},
            {"reply", "reply", "function decide(ctx, api, request) { return reply({status: 200, body: 'hi'}, 'r'); }",
             get, "reply", ""},
            {"patch", "patch", "function decide(ctx, api, request) { return patch({set_headers: {'x-a': '1'}}, 'p'); }",
             get, "patch", ""},
            {"rate-limit-profile", "rateLimit",
             "function decide(ctx, api, request) { return rateLimit('default', 'slow'); }", get, "rate_limit", ""},
            {"request-body-json", "request.body",
             "function decide(ctx, api, request) { return request.body.mode === 'json' && request.body.value.name "
             "=== 'x' ? allow() : deny('body'); }",
             post, "allow", ""},
            {"thrown-error-fails-closed", "throw", "function decide(ctx, api, request) { throw new Error('boom'); }",
             get, "deny", "script_error"},
            {"non-outcome-fails-closed", "result", "function decide(ctx, api, request) { return 42; }", get, "deny",
             "invalid_outcome"},
            {"deep-recursion-fails-closed", "stack",
             "function decide(ctx, api, request) { function down(n) { return down(n + 1) + 1; } return down(0); }", get,
             "deny", "stack_overflow"},
            {"endless-loop-fails-closed", "budget", "function decide(ctx, api, request) { for (;;) {} }", get, "deny",
             "timeout"},
            {"no-host-access", "sandbox",
             "function decide(ctx, api, request) { return typeof require === 'undefined' && typeof fetch === "
             "'undefined' && typeof setTimeout === 'undefined' ? allow() : deny('host access'); }",
             get, "allow", ""},
        };
    } else {
        // These programs check the ctx object that policyContext builds, and deny with a short
        // hint when a field is not as expected. general-context compares adapter_id with
        // 'general', so it can pass only for that adapter.
        cases = {
            {"general-context", "ctx",
             "function decide(ctx, api, request) { return ctx.adapter_id === 'general' && ctx.route_mode === "
             "'path_routing' ? allow() : deny('ctx'); }",
             get, "allow", ""},
            {"general-read-action", "ctx.action",
             "function decide(ctx, api, request) { return ctx.action === 'http.read' ? allow() : deny(ctx.action); "
             "}",
             get, "allow", ""},
            {"general-write-action", "ctx.action",
             "function decide(ctx, api, request) { return ctx.action === 'http.write' ? allow() : deny(ctx.action); "
             "}",
             post, "allow", ""},
            {"general-resource-path", "ctx.resource",
             "function decide(ctx, api, request) { return ctx.resource.path === '/things' ? allow() : deny('path'); "
             "}",
             get, "allow", ""},
        };
    }
    json results = json::array();
    bool all = true;
    for (const auto& c : cases) {
        // Every case gets the profile "default", 10 requests in 60 seconds, because
        // rate-limit-profile names it.
        json definition = {{"program", c.program},
                           {"source_language", "javascript"},
                           {"rate_limit_profiles", {{"default", {{"limit", 10}, {"window_seconds", 60}}}}}};
        const Revision revision = loadRevision("scripted", definition);
        json row = {{"case_id", c.id}, {"helper", c.helper}};
        // A program that does not compile becomes a failed row instead of an error, so the
        // remaining cases still run and are reported.
        if (!revision.policy) {
            row["passed"] = false;
            row["reason"] = "does not compile: " + revision.diagnostics.dump();
        } else {
            json fixture = {{"request", c.request},
                            {"metadata", {{"adapter_id", adapter.empty() ? "general" : adapter}}}};
            const PolicyOutcome o =
                evaluatePolicy(*revision.policy, fixtureInput(fixture, "general", "deny", json::object()));
            const std::string category = o.exception.is_object() ? o.exception.value("category", "") : "";
            // Three things must hold: the decision, the category, and, if there was an exception,
            // its fail_closed mark, whose absence counts as false. The endless loop therefore
            // passes only as deny with "timeout" and fail_closed true; a plain deny has the
            // category "" and fails.
            const bool passed = o.decision == c.decision && category == c.category &&
                                (!o.exception.is_object() || o.exception.value("fail_closed", false));
            row["passed"] = passed;
            // A failed case explains itself: if the endless loop came out as allow, the text would
            // begin "expected deny (timeout), got allow". The category is left out where it is
            // empty.
            row["reason"] = passed ? std::string("decision ") + c.decision
                                   : "expected " + std::string(c.decision) +
                                         (*c.category ? std::string(" (") + c.category + ")" : "") + ", got " +
                                         o.decision + (category.empty() ? "" : " (" + category + ")") +
                                         (o.reason.empty() ? "" : ": " + o.reason);
        }
        // A failure is remembered without ending the loop, so `passed` covers the whole suite.
        all = all && row["passed"].get<bool>();
        results.push_back(row);
    }
    return json{{"suite", suite}, {"adapter_id", adapter}, {"passed", all}, {"results", results}};
}

}  // namespace

// Every route calls teamOf before it reads a body or a stored Policy, so an unauthenticated caller
// learns nothing about either. Database reads are done in short transactions, and compiling and
// evaluating happen between them, not inside.
void addPolicyTestRoutes(Routes& r) {
    // A local program: JavaScript as sent (a built artifact or a hand-written program).
    r.raw(R"(/api/policies/test)", "POST", [](Service& s, const Request& req, Response& res) {
        // The Team is not used further, as no stored Policy is involved; the call is there for its
        // checks.
        teamOf(s, req);
        const json b = body(req);
        const TestRequest t = readTestRequest(b, {"source_js", "action", "parameters"});
        // Without `action` the program is run as if bound with "allow". A given one must be one of
        // the known decisions.
        const std::string action = b.contains("action") ? stringMember(b, "action") : "allow";
        if (!kDecisions.count(action))
            throw badRequest("invalid_action", "action must be allow, deny, reply, patch or rate_limit.");
        const json parameters = b.value("parameters", json::object());
        if (!parameters.is_object()) throw badRequest("invalid_parameters", "parameters must be an object.");
        const Revision revision = localRevision(b);
        // A program that does not compile and an expectation that is not met both answer 422; the
        // first is an error with policy_compile_failed, the second a normal result with
        // `expectation`.
        if (!revision.policy) throw compileFailure(revision);
        // The empty scope makes fixtureInput use "general" unless the fixture's metadata names an
        // adapter.
        answer(res,
               runFixture(revision, t, "", action, parameters,
                          {{"target", "local_source"}, {"matched_policy_id", nullptr}, {"policy_revision", nullptr}}));
    });

    // The Published Revision.
    r.raw(R"(/api/policies/(pol_[^/]+)/test)", "POST", [](Service& s, const Request& req, Response& res) {
        const std::string id = req.matches[1];
        const std::string team = teamOf(s, req);
        const Row p = s.db.transaction([&] { return loadPolicy(s, team, id); });
        const TestRequest t = readTestRequest(body(req), {});
        // Revision 0 stands for never published, and then there is no definition to parse.
        if (p.integer("published_revision") == 0)
            throw ApiError(409, "zelk_conflict", "policy_not_published",
                           "The Policy has no Published Revision to test; test its Working Draft instead.");
        // Runs the definition stored at publication, so changes to the Working Draft have no
        // effect. The content hash in the answer tells the caller which content was tested.
        const Revision revision = loadRevision(p.text("type"), json::parse(p.text("published_definition")));
        if (!revision.policy) throw compileFailure(revision);
        answer(res, runFixture(revision, t, p.text("adapter_scope"), "", json::object(),
                               {{"target", "published_revision"},
                                {"matched_policy_id", id},
                                {"policy_revision", p.integer("published_revision")},
                                {"content_hash", p.text("content_hash")}}));
    });

    // The exact compiled Working Draft.
    r.raw(R"(/api/policies/(pol_[^/]+)/draft/test)", "POST", [](Service& s, const Request& req, Response& res) {
        const std::string id = req.matches[1];
        const std::string team = teamOf(s, req);
        const json b = body(req);
        const TestRequest t = readTestRequest(b, {"expected_draft_revision"});
        auto expected = b.find("expected_draft_revision");
        // The end() check must come first, as the iterator is dereferenced after it, and the type
        // check must precede get. Zero is refused here because it marks a Policy without a draft.
        if (expected == b.end() || !expected->is_number_integer() || expected->get<int64_t>() < 1)
            throw badRequest("invalid_revision", "expected_draft_revision must be a positive whole number.");
        std::optional<Row> artifact;
        // Both rows are read in one transaction. Read separately, a compilation in between could
        // pair an old Policy row with a new artifact.
        const Row p = s.db.transaction([&] {
            Row row = loadPolicy(s, team, id);
            artifact = loadArtifact(s, id, "draft");
            return row;
        });
        if (p.integer("draft_revision") == 0)
            throw ApiError(404, "zelk_not_found", "draft_not_found", "The Policy has no Working Draft.");
        // Guards against testing a draft that has moved on: if the caller expects revision 3 and
        // the draft is at 4, the answer is a 409 that names both.
        if (expected->get<int64_t>() != p.integer("draft_revision"))
            throw ApiError(409, "zelk_conflict", "revision_conflict",
                           "The Working Draft is at revision " + std::to_string(p.integer("draft_revision")) +
                               ", not " + std::to_string(expected->get<int64_t>()) + ".");
        // The artifact and the Policy's compiled hash must both equal the draft's hash. Editing
        // the draft changes only the latter, so an artifact of the earlier text is refused instead
        // of being tested in its place.
        if (!artifact || artifact->text("content_hash") != p.text("draft_content_hash") ||
            p.text("compiled_content_hash") != p.text("draft_content_hash"))
            throw ApiError(409, "zelk_conflict", "draft_not_compiled",
                           "Compile this exact Working Draft before testing it.");
        const Revision revision = loadRevision(p.text("type"), json::parse(artifact->text("definition")));
        if (!revision.policy) throw compileFailure(revision);
        answer(res, runFixture(revision, t, p.text("adapter_scope"), "", json::object(),
                               {{"target", "working_draft"},
                                {"matched_policy_id", id},
                                {"policy_revision", nullptr},
                                {"draft_revision", p.integer("draft_revision")},
                                {"content_hash", p.text("draft_content_hash")},
                                {"compiled_artifact_id", p.text("compiled_artifact_id")}}));
    });

    // The published fixture suite, kept against the exact published content hash.
    r.raw(R"(/api/policies/(pol_[^/]+)/test-suite)", "POST", [](Service& s, const Request& req, Response& res) {
        const std::string id = req.matches[1];
        Caller caller;
        const std::string team = teamOf(s, req, &caller);
        std::optional<Row> published;
        // The Policy and its published artifact are read together, and everything below runs from
        // this artifact, even if the Policy is published again while the fixtures are evaluated.
        const Row p = s.db.transaction([&] {
            Row row = loadPolicy(s, team, id);
            published = loadArtifact(s, id, "published");
            return row;
        });
        if (p.integer("published_revision") == 0 || !published)
            throw ApiError(409, "zelk_conflict", "policy_not_published",
                           "The Policy has no Published Revision to test.");
        const Revision revision = loadRevision(p.text("type"), json::parse(published->text("definition")));
        if (!revision.policy) throw compileFailure(revision);
        const json content = json::parse(published->text("content"));
        // The authored content supplies both the fixtures and the profiles. A Policy with profiles
        // is run with the action "rate_limit" and the profiles as parameters, one without them
        // with "deny" and no parameters.
        const json profiles = content.value("/definition/rate_limit_profiles"_json_pointer, json::object());
        const std::string action = profiles.empty() ? "deny" : "rate_limit";
        const json parameters = profiles.empty() ? json::object() : json{{"profiles", profiles}};
        json results = json::array();
        int64_t passed = 0;
        for (const auto& fixture : content.value("fixtures", json::array())) {
            const json metadata = fixture.value("metadata", json::object());
            // A fixture runs only if its metadata says `enabled`: true; the others appear neither
            // in the rows nor in the counts.
            if (!metadata.value("enabled", false)) continue;
            json row = {{"key", metadata.value("key", "")}, {"name", metadata.value("name", "")}};
            // An ApiError, such as an unknown member or a malformed request, fails this fixture
            // alone and the suite goes on. Either branch sets `passed`, which is read right after.
            try {
                TestRequest t = readTestRequest(fixture, {});
                const json result =
                    runFixture(revision, t, p.text("adapter_scope"), action, parameters, json::object());
                row["passed"] = result["expectation"]["passed"];
                row["decision"] = result["decision"];
                row["reason"] = result["reason"];
                row["mismatches"] = result["expectation"]["mismatches"];
            } catch (const ApiError& e) {
                row["passed"] = false;
                row["error"] = e.what();
            }
            passed += row["passed"].get<bool>() ? 1 : 0;
            results.push_back(row);
        }
        // All rows must have passed. With no enabled fixture there are no rows, 0 equals 0 and the
        // run counts as passed with a case_count of 0.
        const bool allPassed = passed == static_cast<int64_t>(results.size());
        const std::string runID = newID("ptr_");
        json out = {{"policy_id", id},
                    {"test_run_id", runID},
                    {"policy_revision", published->integer("revision")},
                    {"content_hash", published->text("content_hash")},
                    {"passed", allPassed},
                    {"case_count", results.size()},
                    {"passed_count", passed},
                    {"failed_count", static_cast<int64_t>(results.size()) - passed},
                    {"results", results},
                    {"tested_at", nowText()}};
        // The run and its audit entry are written in one transaction. The stored result is dumped
        // before test_readiness is added, so the readiness is in the answer but not in the table.
        s.db.transaction([&] {
            // The Policy may have been published again meanwhile: the run belongs to what it ran.
            s.db.run(
                "INSERT INTO policy_test_runs (id, team_id, policy_id, policy_revision, content_hash, passed, result, "
                "created_at) VALUES (?,?,?,?,?,?,?,?)",
                {runID, team, id, published->integer("revision"), published->text("content_hash"), int64_t{allPassed},
                 out.dump(), nowText()});
            audit(s, team, caller, "policy.test_suite_run", "policy", id, "", "",
                  {{"passed", allPassed}, {"content_hash", published->text("content_hash")}});
            // The Policy is loaded again after the insert, so the new run is taken into account.
            // If other content was published meanwhile, its hash differs from the run's and the
            // readiness is "stale".
            out["test_readiness"] = testReadiness(s, loadPolicy(s, team, id));
        });
        // Unlike a single test, a suite with failed fixtures does not set a 422; the caller has to
        // read `passed`.
        res.set_content(out.dump(), "application/json");
    });

    r.raw(R"(/api/policy-conformance)", "POST", [](Service& s, const Request& req, Response& res) {
        teamOf(s, req);
        const json b = body(req);
        const std::string suite = stringMember(b, "suite");
        const std::string adapter = stringMember(b, "adapter_id");
        // Needed before runConformance, which would treat a misspelt name as the adapter suite.
        if (suite != "core" && suite != "adapter") throw badRequest("invalid_suite", "suite must be core or adapter.");
        // Only the adapter suite is tied to "general". The core suite takes another adapter name
        // too and passes it on into ctx.adapter_id, which its programs do not read.
        if (suite == "adapter" && adapter != "general")
            throw ApiError(404, "zelk_not_found", "adapter_not_found",
                           "The local stand-in implements only the general adapter.");
        // Failed cases show only in the body, as `passed` false, and do not change the status.
        res.set_content(runConformance(suite, adapter).dump(), "application/json");
    });
}

}  // namespace standin
