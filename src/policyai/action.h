// The actions of server-mediated Policy authoring suggestions.
#pragma once

#include <string_view>

namespace zelk::policyai {

inline constexpr std::string_view kActionGenerate = "generate";
inline constexpr std::string_view kActionFixDiagnostic = "fix_diagnostic";

// Whether the value, trimmed, is exactly one of the actions (case matters).
bool valid(std::string_view action);

}  // namespace zelk::policyai
