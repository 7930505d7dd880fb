// JSON values, parsing and the program's exact output encoding.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace zelk::out {

// Object keys kept in byte order: the order every printed object uses.
using Json = nlohmann::json;
// Members kept in insertion order: for files whose member order is fixed.
using OrderedJson = nlohmann::ordered_json;

// Documents nested deeper than this are rejected when parsed.
inline constexpr int kMaxJSONDepth = 1000;

// Parses one JSON text. Numbers are held as doubles. The error message is the decoder's
// one-line text, e.g. "invalid character 'x' looking for beginning of value".
Result<Json> parseJSON(std::string_view text);

// The output form: keys in byte order (insertion order for OrderedJson), two-space indent when
// `indent`, <, > and & escaped as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8
// replaced by U+FFFD, numbers in their shortest round-trip form. No trailing newline.
std::string encodeJSON(const Json& value, bool indent);
std::string encodeJSON(const OrderedJson& value, bool indent);

}  // namespace zelk::out
