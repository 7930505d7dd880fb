#include "scripted.h"

namespace standin {

class CompiledPolicy {};

CompileResult compilePolicy(const std::string&, const nlohmann::json&, const std::string&) {
    return {std::make_shared<const CompiledPolicy>(), {}};
}

PolicyOutcome evaluatePolicy(const CompiledPolicy&, const PolicyInput&) {
    PolicyOutcome out;
    out.decision = "deny";
    out.reason = "engine not ready";
    out.exception = {{"category", "engine_unavailable"}, {"reason", "engine not ready"}, {"fail_closed", true}};
    return out;
}

}  // namespace standin
