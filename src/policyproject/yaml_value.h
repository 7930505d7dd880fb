// YAML fixtures as JSON values: the first document, scalars resolved by the YAML 1.2 core
// schema (null, booleans, integers, floats, else strings).
#pragma once

#include <string_view>

#include "json/json.h"
#include "util/error.h"

namespace zelk::policyproject {

enum class YamlFailure {
    Invalid,    // not YAML, or YAML that cannot be read safely
    Normalize,  // valid YAML with no JSON form, such as a mapping key that is not a string
};

struct YamlConversion {
    Result<OrderedJson> value = OrderedJson();
    YamlFailure failure = YamlFailure::Invalid;  // meaningful when value failed
};

YamlConversion yamlToJSON(std::string_view text);

}  // namespace zelk::policyproject
