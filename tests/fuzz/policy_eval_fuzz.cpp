// The Policy evaluator: any program with any request gives one of the five outcomes or a
// fail-closed exception, never a crash. The input is the program, a NUL byte, then the request
// as JSON (taken as a string when it does not parse).
#include <cstdlib>
#include <set>
#include <string>

#include "../../standin/scripted.h"
#include "fuzz_util.h"

// The engine library's own process-wide allocations outlive the leak check; leaks of this
// program's code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nlohmann::json;
    const std::string_view text = zelk::fuzz::asText(data, size);
    const size_t split = text.find('\0');
    const std::string program(text.substr(0, split));
    const std::string requestText(split == std::string_view::npos ? std::string_view() : text.substr(split + 1));

    auto compiled = standin::compilePolicy("scripted", json::object(), program);
    if (!compiled.policy) {
        if (compiled.diagnostics.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    standin::PolicyInput input;
    input.request = json::parse(requestText, nullptr, false);
    if (input.request.is_discarded()) input.request = requestText;
    input.parameters = {{"profiles", {{"p", {{"limit", 1}, {"window_seconds", 1}}}}}};
    const auto out = standin::evaluatePolicy(*compiled.policy, input);
    static const std::set<std::string> decisions = {"allow", "deny", "reply", "patch", "rate_limit"};
    if (!decisions.count(out.decision)) std::abort();
    if (!out.exception.is_null() && (out.decision != "deny" || out.exception.value("fail_closed", false) != true))
        std::abort();
    return 0;
}
