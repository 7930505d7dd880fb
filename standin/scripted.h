// Policy evaluation for the Data Plane and for Policy tests: a revision (Structured definition or
// Scripted program) is compiled once and evaluated many times, from many threads at once. Scripted
// programs run in the engine plugin, one engine runtime per thread, inside a sandbox that fails
// closed. The runtime contract a program sees is written down in sdk/policy/RUNTIME.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// The budgets of a Scripted Policy: time per evaluation, memory per runtime (one per thread).
inline constexpr unsigned kScriptTimeBudgetMs = 50;
inline constexpr size_t kScriptHeapBudgetBytes = 16 * 1024 * 1024;

// What a Policy sees of one request, in the runtime contract's form (sdk/policy/RUNTIME.md).
// A Scripted program is called as decide(ctx, api, request), with api = {adapter_id, rule:
// {action, parameters}}. The stored action and parameters never replace the program's result:
// allow() is allow in every mode; parameters.profiles resolves rateLimit(name) before the
// definition's rate_limit_profiles.
struct PolicyInput {
    // adapter_id, method, route_mode, resource, action, client_instance, api_instance,
    // request_origin, tags (missing names are filled in empty)
    nlohmann::json ctx = nlohmann::json::object();
    // method, path, query, headers, content_type, body {present, mode, size, declared_size, value}
    nlohmann::json request = nlohmann::json::object();
    std::string action;                                    // the rule's stored action ("" when none)
    nlohmann::json parameters = nlohmann::json::object();  // the rule's stored parameters (may hold "profiles")
};

// The outcome of one evaluation: one of the five decisions, or a fail-closed exception. The
// Data Plane runs Policies in order: allow, patch and a rate limit within its window continue
// with the next Policy; deny, reply, a reached rate limit and any exception answer the request.
struct PolicyOutcome {
    std::string decision;  // allow | deny | reply | patch | rate_limit
    std::string reason;
    nlohmann::json reply;          // reply: {status, headers, body}
    nlohmann::json patch;          // patch: the Structured patch shape {set_headers, set_query}
    nlohmann::json rateLimit;      // rate_limit: the resolved profile {limit, window_seconds}
    nlohmann::json exception;      // null, or {category, reason, fail_closed: true}; decision is "deny"
    nlohmann::json outputRequest;  // the request after a patch (for explain traces)
};

struct ScriptDiagnostic {
    std::string message;
    unsigned line = 0;  // one-based line of the program as given; 0 when unknown
};

// A compiled Policy revision.
class CompiledPolicy;

struct CompileResult {
    std::shared_ptr<const CompiledPolicy> policy;  // null when compilation failed
    std::vector<ScriptDiagnostic> diagnostics;
};

// type "structured" (definition = {when, then, otherwise}) or "scripted" (JavaScript source).
CompileResult compilePolicy(const std::string& type, const nlohmann::json& definition, const std::string& javascript);

// A deny that records why evaluation failed: `exception` is {category, reason, fail_closed: true}.
// Categories: engine_unavailable, script_error, timeout, memory_limit, stack_overflow, invalid_outcome.
PolicyOutcome failClosed(const std::string& category, const std::string& reason);

// The runtime as the adapter descriptor describes it: the `policy_runtime` record (context
// fields, host functions, adapter object, limits with the budgets and the engine's name) and the
// `policy_helpers` list. Kept beside the runtime so that the two cannot drift apart.
nlohmann::json policyRuntimeDescriptor();
nlohmann::json policyHelpersDescriptor();

// Evaluates one request; never throws. Safe to call from many threads at once.
PolicyOutcome evaluatePolicy(const CompiledPolicy& policy, const PolicyInput& input);

}  // namespace standin
