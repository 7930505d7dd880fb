// Policy revisions as the Control Plane keeps them: draft content built into a runnable revision
// (Structured definitions checked, Scripted TypeScript compiled by the Policy builder and then by
// the engine), the compiled draft and the published content kept beside the Policy, and the
// test-suite evidence that a binding's readiness reports.
#pragma once

#include <memory>
#include <string>

#include "scripted.h"
#include "service.h"

namespace standin {

Row loadPolicy(Service& s, const std::string& team, const std::string& id);

// A revision ready to run. `definition` is its stored form: {when, then, otherwise} for a
// Structured Policy; {program, source_language, rate_limit_profiles, line_map} for a Scripted one.
struct Revision {
    std::string type;  // structured | scripted
    json definition;
    json diagnostics = json::array();              // [{source, line, column, message}], lines of the authored source
    std::shared_ptr<const CompiledPolicy> policy;  // null when it does not compile
};

// Builds draft content. Runs the Policy builder for Scripted content: call outside any transaction.
Revision buildRevision(const std::string& builder, const json& content);
// The runnable form of a stored definition.
Revision loadRevision(const std::string& type, const json& definition);
// The 422 refusal of a revision that does not compile, naming its diagnostics with their lines.
ApiError compileFailure(const Revision& revision);

// The stored compiled draft or published revision of a Policy: {revision, content_hash, content,
// definition}, or nothing.
std::optional<Row> loadArtifact(Service& s, const std::string& policyID, const std::string& stage);
void storeArtifact(Service& s, const std::string& policyID, const std::string& stage, int64_t revision,
                   const std::string& contentHash, const std::string& content, const json& definition);

// not_run, failed, stale or passed: the latest test-suite run of the Policy against its exact
// published content hash.
std::string testReadiness(Service& s, const Row& policy);

}  // namespace standin
