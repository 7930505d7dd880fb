#include "scripted.h"

#include "policy.h"

namespace standin {

class CompiledPolicy {
public:
    std::string type;
    nlohmann::json definition;
};

CompileResult compilePolicy(const std::string& type, const nlohmann::json& definition, const std::string&) {
    CompileResult out;
    if (type == "structured") {
        for (const auto& p : checkStructuredDefinition(definition)) out.diagnostics.push_back({p, 0});
        if (!out.diagnostics.empty()) return out;
    }
    out.policy = std::make_shared<const CompiledPolicy>(CompiledPolicy{type, definition});
    return out;
}

PolicyOutcome evaluatePolicy(const CompiledPolicy& policy, const PolicyInput& input) {
    PolicyOutcome out;
    if (policy.type == "structured") {
        PolicyRequest r;
        r.method = input.request.value("method", "");
        r.path = input.request.value("path", "");
        const nlohmann::json& o = structuredOutcome(policy.definition, r);
        out.decision = o.value("decision", "deny");
        out.reason = o.value("reason", "");
        if (out.decision == "reply") out.reply = o.value("parameters", nlohmann::json::object());
        if (out.decision == "patch") out.patch = o.value("parameters", nlohmann::json::object());
        if (out.decision == "rate_limit") out.rateLimit = o.value("parameters", nlohmann::json::object());
        return out;
    }
    out.decision = "deny";
    out.reason = "engine not ready";
    out.exception = {{"category", "engine_unavailable"}, {"reason", "engine not ready"}, {"fail_closed", true}};
    return out;
}

}  // namespace standin
