// The output encoding of JSON values and numbers.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "json/detail.h"
#include "json/json.h"
#include "util/text.h"

namespace zelk {
namespace {

using jsondetail::appendString;

template <class J>
void appendScalar(std::string& out, const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::string:
            appendString(out, v.template get_ref<const std::string&>());
            break;
        // Stored integers keep all their digits: 9007199254740993 prints as it is, whereas the
        // nearest double would print as 9007199254740992.
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<typename J::number_integer_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<typename J::number_unsigned_t>());
            break;
        case nlohmann::json::value_t::number_float:
            out += formatJSONNumber(v.template get<double>());
            break;
        default:
            out += "null";
            break;  // null; binary and discarded values never come from a parse
    }
}

// Walks the tree with an explicit stack, so deep nesting uses heap memory rather than the call
// stack. The frames point into `root`, which must not change during the walk.
template <class J>
std::string encodeAny(const J& root, bool indent) {
    struct Frame {
        const J* container;
        typename J::const_iterator next;
    };
    std::string out;
    std::vector<Frame> stack;
    auto newline = [&](size_t depth) {
        if (!indent) return;
        out += '\n';
        out.append(depth * 2, ' ');
    };
    // Writes a scalar or an empty container whole, or opens a container for the loop below.
    auto begin = [&](const J& v) {
        if (!v.is_structured()) return appendScalar(out, v);
        if (v.empty()) {
            out += v.is_object() ? "{}" : "[]";
            return;
        }
        out += v.is_object() ? '{' : '[';
        stack.push_back({&v, v.cbegin()});
    };
    begin(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const bool isObject = top.container->is_object();
        if (top.next == top.container->cend()) {
            // Popping first puts the closing bracket at the parent's depth: for [1] with indent,
            // the 1 is written at size 1 (two spaces) and the bracket at size 0 (none).
            stack.pop_back();
            newline(stack.size());
            out += isObject ? '}' : ']';
            continue;
        }
        if (top.next != top.container->cbegin()) out += ',';
        newline(stack.size());
        auto it = top.next++;  // advance first: begin() may grow the stack and move `top`
        if (isObject) {
            appendString(out, it.key());
            out += indent ? ": " : ":";
        }
        begin(*it);
    }
    return out;
}

// Shortest round-trip digits in either notation.
std::string shortest(double v, std::chars_format format) {
    // Even written without an exponent, the shortest digits of a double need fewer than 400
    // characters, so the conversion cannot run out of room.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, format);
    return std::string(buf, res.ptr);
}

// The shortest round-trip digits laid out without an exponent: 1.8446744073709552e19 prints
// as 18446744073709552000, not with the exact binary value's digits.
std::string fixedFromShortest(double v) {
    const std::string sci = shortest(v, std::chars_format::scientific);
    const auto e = sci.find('e');
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    bool negative = false;
    for (size_t i = 0; i < e; ++i) {
        if (sci[i] == '-')
            negative = true;
        else if (sci[i] != '.')
            digits += sci[i];
    }
    std::string out;
    if (exponent < 0) {
        // 1.5e-3 has digits 15 and exponent -3, so two zeros follow the point: 0.0015.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
        // 1.2e3 has two digits but needs exponent + 1 = 4 places, so two zeros are added: 1200.
        out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        // 1.2345e2 puts the point after exponent + 1 = 3 digits: 123.45.
        out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
              digits.substr(static_cast<size_t>(exponent) + 1);
    }
    // Only a zero yields "0" here; its sign bit decides, so -0.0 prints as -0.
    if (out == "0") negative = std::signbit(v);
    return negative ? "-" + out : out;
}

}  // namespace

std::string encodeJSON(const Json& value, bool indent) { return encodeAny(value, indent); }
std::string encodeJSON(const OrderedJson& value, bool indent) { return encodeAny(value, indent); }

std::string encodeJSONString(std::string_view s) {
    std::string out;
    appendString(out, s);
    return out;
}

std::string formatJSONNumber(double v) {
    // JSON has no literal for NaN or the infinities, so they become null.
    if (!std::isfinite(v)) return "null";
    const double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        std::string s = shortest(v, std::chars_format::scientific);
        // Exponents are written with as few digits as they need: 1e-7, not 1e-07.
        const auto e = s.find('e');
        // e + 2 is the first exponent digit, after the sign. The library writes at least two
        // digits, so one leading zero is the most there can be; 1e+21 is left alone.
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
        return s;
    }
    return fixedFromShortest(v);
}

// Plain digits for decimal exponents -4 to 5, scientific otherwise: 999999 stays 999999, 1234567
// becomes 1.234567e+06 and 0.00001 becomes 1e-05. Unlike formatJSONNumber, it keeps the two-digit
// exponent and names NaN and the infinities.
std::string formatHumanNumber(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    std::string sci = shortest(v, std::chars_format::scientific);  // d.ddde±XX
    const int exponent = std::stoi(sci.substr(sci.find('e') + 1));
    if (exponent < -4 || exponent >= 6) return sci;
    return fixedFromShortest(v);
}

namespace jsondetail {

// Copies unescaped stretches in one go: `start` marks the first byte not yet written, and each
// escape must flush up to itself and then move `start` past the bytes it replaces, or text is lost
// or doubled.
void appendString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t start = 0;  // beginning of the run of bytes copied unchanged
    auto flush = [&](size_t upTo) { out.append(s.substr(start, upTo - start)); };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
                ++i;
                continue;
            }
            flush(i);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
            }
            start = ++i;
            continue;
        }
        const text::Rune r = text::decodeRune(s, i);
        // Moves on by a single byte, so decoding resumes at the very next one; two stray bytes in
        // a row give two replacement escapes.
        if (!r.valid) {
            flush(i);
            out += "\\ufffd";
            start = i += 1;
            continue;
        }
        // JSON allows these two separators raw, but older JavaScript treats them as line ends
        // inside string literals.
        if (r.value == 0x2028 || r.value == 0x2029) {
            flush(i);
            out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
            start = i + r.length;
        }
        i += r.length;
    }
    flush(s.size());
    out += '"';
}

}  // namespace jsondetail

}  // namespace zelk
