// Strict decoding from values already parsed (YAML fixtures arrive as values).
#pragma once

#include "out/json.h"
#include "policyproject/project.h"

// TEMP until the ordered parser lands.
namespace zelk::out { Result<OrderedJson> parseOrderedJSON(std::string_view text); }
#include "util/error.h"

namespace zelk::policyproject {

Result<Project> decodeProjectValue(const out::OrderedJson& value);
Result<TestCase> decodeTestCaseValue(const out::OrderedJson& value);

}  // namespace zelk::policyproject
