// Reading members and kinds of decoded JSON values.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace zelk {

// The member of an object as text; empty when the value is not an object, or the member is
// missing or not a string.
inline std::string stringMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name decoders give a value's type: "null", "bool", "number", "string", "array", "object".
template <class AnyJson>
const char* jsonTypeName(const AnyJson& value) {
    switch (value.type()) {
        case AnyJson::value_t::null:
            return "null";
        case AnyJson::value_t::boolean:
            return "bool";
        case AnyJson::value_t::string:
            return "string";
        case AnyJson::value_t::array:
            return "array";
        case AnyJson::value_t::object:
            return "object";
        default:
            return "number";
    }
}

}  // namespace zelk
