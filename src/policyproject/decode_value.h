// Strict decoding from values already parsed (YAML fixtures arrive as values).
#pragma once

#include "json/json.h"
#include "policyproject/project.h"

#include "util/error.h"

namespace zelk::policyproject {

Result<Project> decodeProjectValue(const OrderedJson& value);
Result<TestCase> decodeTestCaseValue(const OrderedJson& value);

}  // namespace zelk::policyproject
