// Reading members and kinds of decoded JSON values.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "json/json.h"

namespace zelk {

// The member `key` of an object; null when the value is not an object or has no such member.
const Json* findMember(const Json& object, std::string_view key);

// The member `key` of an object; a JSON null when the value is not an object or has no such
// member.
const Json& memberOrNull(const Json& object, std::string_view key);

// The value reached through nested object keys ({"selection", "shape_id"}); a JSON null when a
// step is missing or not an object.
const Json& memberAt(const Json& value, std::initializer_list<std::string_view> keys);

// The member of an object as text; empty when the value is not an object, or the member is
// missing or not a string.
std::string stringMember(const Json& object, std::string_view key);

// The same, trimmed of surrounding white space.
std::string trimmedStringMember(const Json& object, std::string_view key);

// Whether the member is a string equal to `wanted`.
bool stringMemberIs(const Json& object, std::string_view key, std::string_view wanted);

// Whether the member is a boolean equal to `wanted`.
bool boolMemberIs(const Json& object, std::string_view key, bool wanted);

// The words messages use for a value's type. The decoders name it in their own short form;
// the commands that refuse a value in a sentence use the plain word or the noun with its
// article.
struct JSONTypeWords {
    const char* name;    // the decoders' name: "null", "bool", "number", "string", "array", "object"
    const char* word;    // the plain word: "null", "boolean", "number", "string", "array", "object"
    const char* phrase;  // with its article: "null", "a boolean", "a number", "a string", "an array", "an object"
};

template <class AnyJson>
const JSONTypeWords& jsonTypeWords(const AnyJson& value) {
    static constexpr JSONTypeWords kNull{"null", "null", "null"}, kBool{"bool", "boolean", "a boolean"},
        kNumber{"number", "number", "a number"}, kString{"string", "string", "a string"},
        kArray{"array", "array", "an array"}, kObject{"object", "object", "an object"};
    switch (value.type()) {
        case AnyJson::value_t::null:
            return kNull;
        case AnyJson::value_t::boolean:
            return kBool;
        case AnyJson::value_t::string:
            return kString;
        case AnyJson::value_t::array:
            return kArray;
        case AnyJson::value_t::object:
            return kObject;
        default:
            return kNumber;
    }
}

// "cannot decode bool into member ...", "json: cannot unmarshal array into field ...".
template <class AnyJson>
const char* jsonTypeName(const AnyJson& value) {
    return jsonTypeWords(value).name;
}

// "cannot use boolean as an object".
template <class AnyJson>
const char* jsonTypeWord(const AnyJson& value) {
    return jsonTypeWords(value).word;
}

// "manifest is an array".
template <class AnyJson>
const char* jsonTypePhrase(const AnyJson& value) {
    return jsonTypeWords(value).phrase;
}

}  // namespace zelk
