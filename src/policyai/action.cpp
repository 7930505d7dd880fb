/*
 * Accepts an action by trimming it and comparing it with the two declared names.
 */
#include "policyai/action.h"

#include "util/text.h"

namespace zelk::policyai {

bool valid(std::string_view action) {
    const std::string trimmed = text::trim(action);
    return trimmed == kActionGenerate || trimmed == kActionFixDiagnostic;
}

}  // namespace zelk::policyai
