// JSON values, parsing and the program's exact output encoding.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/ordered.h"
#include "util/error.h"

namespace zelk {

// Object keys kept in byte order: the order every printed object uses.
using Json = nlohmann::json;
// Members kept in insertion order: for files whose member order is fixed. Members are found
// through a hash index, so large objects build, parse and write in linear time.
using OrderedJson = nlohmann::basic_json<IndexedOrderedMap>;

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

namespace zelk {

// ---- Printing straight from JSON text ----
//
// A large answer that is only printed need not become a Json value first: the routines below
// work on the text and give exactly what the decoded value would, at a fraction of the memory.
// They take only text that isPlainJSON accepts.

// Whether parseJSON accepts the text as it stands: valid UTF-8, no lone UTF-16 surrogate escapes,
// nesting within kMaxJSONDepth and every number within range. Builds no value.
bool isPlainJSON(std::string_view text);

// Appends encodeJSON(*parseJSON(text), indent) to `out`, handing `out` to `drain` whenever it
// holds more than a chunk (drain usually writes and clears it). The first drain error ends it.
Status encodeJSONText(std::string_view text, bool indent, std::string& out,
                      const std::function<Status(std::string&)>& drain);

// One member of an object text: the decoded key and the value's text.
struct JSONTextMember {
    std::string key;
    std::string_view value;
};
// The members of an object text in text order (a repeated key appears each time; the decoded
// object keeps the last). Empty for any other value.
std::vector<JSONTextMember> jsonTextMembers(std::string_view text);
// The value of the last member named `key`, or nothing.
std::optional<std::string_view> jsonTextMember(std::string_view objectText, std::string_view key);
// The elements of an array text in order. Empty for any other value.
std::vector<std::string_view> jsonTextElements(std::string_view text);
bool jsonTextIsObject(std::string_view text);
bool jsonTextIsArray(std::string_view text);
// The decoded value of a value's text.
Json jsonTextValue(std::string_view text);

}  // namespace zelk
