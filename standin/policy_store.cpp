/*
 * Turns Policy content into a Revision that can be evaluated and keeps the compiled results in the
 * database. buildRevision takes draft content, running the TypeScript builder for a Scripted
 * Policy, while loadRevision starts from a stored definition and needs no builder. Both end in
 * engineCompile, which sets the policy or the diagnostics. A source that does not compile is
 * returned, not thrown, so callers must check `policy` and may throw compileFailure. Artifacts are
 * held one per Policy and stage, and testReadiness compares the latest suite run with the Policy's
 * current content hash.
 */
#include "policy_store.h"

#include "script_compiler.h"

namespace standin {

// The Team is part of the query, so another Team's Policy gives the same 404 as one that does not
// exist.
Row loadPolicy(Service& s, const std::string& team, const std::string& id) {
    auto row = s.db.queryOne("SELECT * FROM policies WHERE id = ? AND team_id = ?", {id, team});
    if (!row) throw ApiError(404, "zelk_not_found", "policy_not_found", "Policy not found.");
    return *row;
}

namespace {

// Scripted diagnostics carry two lines: `line` in the authored source, found through the line map,
// and `program_line` in the JavaScript that the engine compiled. With an empty map, as for a
// program sent as JavaScript, both are the same. Structured diagnostics have no line.
void engineCompile(Revision& r, const std::string& javascript, const std::vector<unsigned>& lineMap) {
    CompileResult compiled = compilePolicy(r.type, r.definition, javascript);
    r.policy = compiled.policy;
    for (const auto& d : compiled.diagnostics) {
        json record = {{"source", r.type == "scripted" ? "engine" : "definition"}, {"message", d.message}};
        if (r.type == "scripted") {
            record["line"] = lineMap.empty() ? d.line : authoredLine(lineMap, d.line);
            record["program_line"] = d.line;
        }
        r.diagnostics.push_back(record);
    }
    // A single diagnostic drops the policy, so a non-null policy means an empty list.
    if (!r.diagnostics.empty()) r.policy.reset();
}

// An entry that is not an unsigned number becomes 0 instead of being skipped, which keeps the
// later entries at their positions.
std::vector<unsigned> lineMapOf(const json& definition) {
    std::vector<unsigned> out;
    for (const auto& line : definition.value("line_map", json::array()))
        out.push_back(line.is_number_unsigned() ? line.get<unsigned>() : 0);
    return out;
}

}  // namespace

Revision buildRevision(const std::string& builder, const json& content) {
    if (!content.is_object())
        throw ApiError(422, "zelk_policy_invalid", "invalid_content", "content must be an object.");
    const json definition = content.value("definition", json::object());
    if (!definition.is_object())
        throw ApiError(422, "zelk_policy_invalid", "invalid_definition", "definition must be an object.");
    Revision r;
    // The definition's own type wins; /policy/type of the content is only the fallback.
    r.type = definition.value("type", content.value("/policy/type"_json_pointer, std::string()));
    if (r.type == "structured") {
        // A missing member is stored as null, so the check sees all three keys.
        r.definition = {{"when", definition.value("when", json())},
                        {"then", definition.value("then", json())},
                        {"otherwise", definition.value("otherwise", json())}};
        engineCompile(r, "", {});
        return r;
    }
    if (r.type != "scripted")
        throw ApiError(422, "zelk_policy_invalid", "invalid_policy_type",
                       "definition.type must be structured or scripted.");
    if (definition.value("source_language", json()) != "typescript" || !definition.value("source", json()).is_string())
        throw ApiError(422, "zelk_policy_invalid", "invalid_source",
                       "A Scripted definition carries its TypeScript as definition.source with source_language "
                       "typescript; compiled JavaScript is not accepted as the source.");
    const json profiles = definition.value("rate_limit_profiles", json::object());
    if (!profiles.is_object())
        throw ApiError(422, "zelk_policy_invalid", "invalid_rate_limit_profiles",
                       "definition.rate_limit_profiles must be an object.");
    const TypeScriptBuild build = compileTypeScript(builder, definition["source"].get<std::string>());
    // The engine is not run: the builder's diagnostics are the result, and definition and policy
    // stay null.
    if (!build.compiled) {
        r.diagnostics = build.diagnostics;
        return r;
    }
    // The stored program is the JavaScript, with its line map beside it, so loadRevision can still
    // report authored lines without the TypeScript.
    r.definition = {{"program", build.javascript},
                    {"source_language", "javascript"},
                    {"rate_limit_profiles", profiles},
                    {"line_map", build.lineMap},
                    {"typescript_version", build.typescriptVersion}};
    engineCompile(r, build.javascript, build.lineMap);
    return r;
}

// Compiles again on each call, since only the definition is stored and not the engine's compiled
// form.
Revision loadRevision(const std::string& type, const json& definition) {
    Revision r;
    r.type = type;
    r.definition = definition;
    engineCompile(r, type == "scripted" ? definition.value("program", std::string()) : std::string(),
                  lineMapOf(definition));
    return r;
}

ApiError compileFailure(const Revision& revision) {
    // The message names every diagnostic (up to a few) with its line, as a command line shows
    // only the message; all of them are in details.diagnostics.
    constexpr size_t kNamed = 5;
    std::string named;
    // With seven diagnostics, five are named and the message ends with "(and 2 more in
    // details.diagnostics)". A line of 0 means unknown and gets no prefix.
    for (size_t i = 0; i < revision.diagnostics.size() && i < kNamed; ++i) {
        const json& d = revision.diagnostics[i];
        const int64_t line = d.value("line", int64_t{0});
        if (!named.empty()) named += "; ";
        if (line > 0) named += "line " + std::to_string(line) + ": ";
        named += d.value("message", "");
    }
    if (revision.diagnostics.size() > kNamed)
        named += " (and " + std::to_string(revision.diagnostics.size() - kNamed) + " more in details.diagnostics)";
    const std::string what = revision.type == "scripted" ? "The TypeScript source does not compile: "
                                                         : "The Structured definition does not compile: ";
    return ApiError(422, "zelk_policy_invalid", "policy_compile_failed", what + named,
                    json{{"diagnostics", revision.diagnostics}});
}

std::optional<Row> loadArtifact(Service& s, const std::string& policyID, const std::string& stage) {
    return s.db.queryOne("SELECT * FROM policy_artifacts WHERE policy_id = ? AND stage = ?", {policyID, stage});
}

// Storing again for the same Policy and stage overwrites the row; no earlier artifact is kept. The
// upsert relies on (policy_id, stage) being unique.
void storeArtifact(Service& s, const std::string& policyID, const std::string& stage, int64_t revision,
                   const std::string& contentHash, const std::string& content, const json& definition) {
    s.db.run(
        "INSERT INTO policy_artifacts (policy_id, stage, revision, content_hash, content, definition) "
        "VALUES (?,?,?,?,?,?) ON CONFLICT (policy_id, stage) DO UPDATE SET revision = excluded.revision, "
        "content_hash = excluded.content_hash, content = excluded.content, definition = excluded.definition",
        {policyID, stage, revision, contentHash, content, definition.dump()});
}

// Only the latest run counts: a failure after a pass gives "failed". If that run was made on hash
// A and the Policy now has hash B, the answer is "stale", whether the run passed or not.
std::string testReadiness(Service& s, const Row& policy) {
    auto run =
        s.db.queryOne("SELECT content_hash, passed FROM policy_test_runs WHERE policy_id = ? ORDER BY seq DESC LIMIT 1",
                      {policy.text("id")});
    if (!run) return "not_run";
    if (run->text("content_hash") != policy.text("content_hash")) return "stale";
    return run->integer("passed") ? "passed" : "failed";
}

}  // namespace standin
