// Strict decoding from values already parsed (YAML fixtures arrive as values).
#pragma once

#include "out/json.h"
#include "policyproject/project.h"

#include "util/error.h"

namespace zelk::policyproject {

Result<Project> decodeProjectValue(const out::OrderedJson& value);
Result<TestCase> decodeTestCaseValue(const out::OrderedJson& value);

}  // namespace zelk::policyproject
