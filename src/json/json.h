// JSON values, parsing and the program's exact output encoding.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace zelk {

// Object keys kept in byte order: the order every printed object uses.
using Json = nlohmann::json;
// Members kept in insertion order: for files whose member order is fixed.
using OrderedJson = nlohmann::ordered_json;

// Documents nested deeper than this are rejected when parsed.
inline constexpr int kMaxJSONDepth = 1000;

// Parses one JSON text. Numbers are held as doubles. The error message is the decoder's
// one-line text, e.g. "invalid character 'x' looking for beginning of value".
// Invalid UTF-8 and lone UTF-16 surrogate escapes inside strings read as U+FFFD (the text is
// not rejected for them), so one stray byte in a server string never makes a whole response
// unreadable.
Result<Json> parseJSON(std::string_view text);
// The same, keeping the members of every object in the order of the text.
Result<OrderedJson> parseOrderedJSON(std::string_view text);

// The output form: keys in byte order (insertion order for OrderedJson), two-space indent when
// `indent`, <, > and & escaped as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8
// replaced by U+FFFD, numbers in their shortest round-trip form. No trailing newline.
// Works without recursion, so any nesting depth is safe.
std::string encodeJSON(const Json& value, bool indent);
std::string encodeJSON(const OrderedJson& value, bool indent);

// A JSON string literal of the text, with the escapes above.
std::string encodeJSONString(std::string_view text);

// A double as the encoder writes it: shortest round-trip digits, an exponent only below 1e-6
// or from 1e21 on (1e-7, 1e+21), no decimal point for integral values. Non-finite: "null".
std::string formatJSONNumber(double value);

// A double in the short general form used for human text: shortest round-trip digits, an
// exponent with a sign and at least two digits when the decimal exponent is below -4 or at
// least 6 (1e+06, 1.5e+06, 1e-05, 0.0001, 123456).
std::string formatHumanNumber(double value);

// The value of a number of any stored kind (integer, unsigned or double) as a double.
double numberValue(const Json& value);

}  // namespace zelk
