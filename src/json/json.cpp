/*
 * Parses JSON text into values, encodes values as text, and reads or reprints JSON text without
 * building a tree. parseAny mends invalid UTF-8 and feeds the library's event parser into a
 * DomBuilder, which holds numbers as doubles and limits nesting; when the library fails,
 * SyntaxScanner looks for a clearer message. The encoder walks a finished tree with its own stack.
 * TextEncoder and the jsonText functions work on slices of the text and take its syntax on trust,
 * so isPlainJSON has to accept the text first. Both ways of writing share appendString and
 * formatJSONNumber.
 */
#include "json/json.h"
#include "json/exact_int.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "util/text.h"

namespace zelk {
namespace {

// ---- Syntax error messages ----------------------------------------------------------------
//
// The decoder's own messages name its internals; users see one short line that says which
// character was wrong and what was expected there. This scanner walks the text (without
// recursion) only when the decoder has already failed, to find that place.

std::string quoteChar(unsigned char c) {
    // The two quote marks are handled by hand because the result stands in single quotes: there
    // the single quote needs the backslash and the double quote does not.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string s;
    text::appendUTF8(s, c);  // a byte above 0x7F reads as the Latin-1 character of that value
    // The first and last characters of the quoted form are its own quote marks; they are cut off
    // and single quotes take their place.
    std::string q = text::quote(s);
    return "'" + q.substr(1, q.size() - 2) + "'";
}

// Keeps one forward position and a stack of open brackets. Each method starts at the first unread
// character and leaves the position after what it accepted; an empty result means success, a
// string is the finished message.
class SyntaxScanner {
public:
    explicit SyntaxScanner(std::string_view s) : s_(s) {}

    // The first syntax error of the text, or nothing when the syntax is sound.
    std::optional<std::string> run() {
        skipSpace();
        for (;;) {
            // The outer loop reads one value, the inner one what may follow it. For [1 2], value()
            // opens the array and reads 1; the 2 is then neither a bracket nor a comma, which
            // gives "invalid character '2' after array element".
            if (auto e = value()) return e;
            for (;;) {
                skipSpace();
                if (stack_.empty()) {
                    if (i_ < s_.size()) return fail("after top-level value");
                    return std::nullopt;
                }
                if (atEnd()) return endOfInput();
                const char c = s_[i_];
                const bool inObject = stack_.back() == '{';
                // Only the bracket matching the innermost container closes it, so in [1} the brace
                // falls through to the comma check and is reported.
                if (c == (inObject ? '}' : ']')) {
                    stack_.pop_back();
                    ++i_;
                    continue;  // the container is a finished value of its parent
                }
                if (c != ',') return fail(inObject ? "after object key:value pair" : "after array element");
                ++i_;
                skipSpace();
                if (inObject) {
                    // After a comma an object must have another key, so {"a":1,} fails here at the
                    // brace. The array [1,] fails in value() instead, with "looking for beginning
                    // of value".
                    if (auto e = key("looking for beginning of object key string")) return e;
                }
                break;  // next value
            }
        }
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    static std::optional<std::string> endOfInput() { return std::string("unexpected end of JSON input"); }
    // Reads the character at the current position, so callers must have ruled out the end of the
    // text first.
    std::optional<std::string> fail(std::string_view context) const {
        return "invalid character " + quoteChar(static_cast<unsigned char>(s_[i_])) + " " + std::string(context);
    }
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool isDigit() const { return !atEnd() && s_[i_] >= '0' && s_[i_] <= '9'; }

    // One value; containers are opened here and closed by run().
    std::optional<std::string> value() {
        // Loops down through nested openings instead of recursing: for [[1 it pushes two brackets
        // and then reads the number.
        for (;;) {
            if (atEnd()) return endOfInput();
            const char c = s_[i_];
            if (c == '{' || c == '[') {
                ++i_;
                skipSpace();
                if (atEnd()) return endOfInput();
                // An empty container is complete at once and is never pushed, so each entry on the
                // stack stands for a container whose first member has been started.
                if (s_[i_] == (c == '{' ? '}' : ']')) {
                    ++i_;
                    return std::nullopt;
                }
                stack_.push_back(c);
                if (c == '{') {
                    if (auto e = key("looking for beginning of object key string")) return e;
                }
                continue;  // the first member's value
            }
            if (c == '"') return string();
            if (c == '-' || (c >= '0' && c <= '9')) return number();
            if (c == 't') return literal("true");
            if (c == 'f') return literal("false");
            if (c == 'n') return literal("null");
            return fail("looking for beginning of value");
        }
    }

    // An object key and its colon; leaves the position at the member's value.
    std::optional<std::string> key(std::string_view missingKeyContext) {
        if (atEnd()) return endOfInput();
        if (s_[i_] != '"') return fail(missingKeyContext);
        if (auto e = string()) return e;
        skipSpace();
        if (atEnd()) return endOfInput();
        if (s_[i_] != ':') return fail("after object key");
        ++i_;
        skipSpace();
        return std::nullopt;
    }

    std::optional<std::string> string() {
        ++i_;  // opening quote
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return std::nullopt;
            }
            // JSON requires control characters inside strings to be escaped, so a raw newline or
            // tab is an error at that character.
            if (c < 0x20) return fail("in string literal");
            if (c != '\\') {
                ++i_;
                continue;
            }
            ++i_;
            // A backslash that ends the text leaves the loop and is reported as unexpected end of
            // input.
            if (atEnd()) break;
            const char e = s_[i_];
            if (e == 'u') {
                ++i_;
                // Any four hex digits pass, including half of a surrogate pair. That is what lets
                // parseAny get past the syntax check and on to its surrogate repair.
                for (int k = 0; k < 4; ++k, ++i_) {
                    if (atEnd()) return endOfInput();
                    if (!std::isxdigit(static_cast<unsigned char>(s_[i_])))
                        return fail("in \\u hexadecimal character escape");
                }
                continue;
            }
            if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail("in string escape code");
            ++i_;
        }
        return endOfInput();
    }

    // Takes the longest prefix that fits the number grammar and leaves the rest to run().
    std::optional<std::string> number() {
        if (s_[i_] == '-') {
            ++i_;
            if (atEnd()) return endOfInput();
            if (!isDigit()) return fail("in numeric literal");
        }
        // A leading zero stands alone, so 01 ends after the 0 and run() reports the 1 as coming
        // after the top-level value.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (isDigit()) ++i_;
        }
        if (!atEnd() && s_[i_] == '.') {
            ++i_;
            if (atEnd()) return endOfInput();
            // At least one digit must follow the point: "1." is an unexpected end, "1.x" a wrong
            // character.
            if (!isDigit()) return fail("after decimal point in numeric literal");
            while (isDigit()) ++i_;
        }
        if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (atEnd()) return endOfInput();
            if (!isDigit()) return fail("in exponent of numeric literal");
            while (isDigit()) ++i_;
        }
        return std::nullopt;
    }

    // Called on the strength of the first letter only, so the whole word is compared. For nulx the
    // message names x and says that 'l' was expected.
    std::optional<std::string> literal(std::string_view word) {
        for (size_t k = 0; k < word.size(); ++k, ++i_) {
            if (atEnd()) return endOfInput();
            if (s_[i_] != word[k]) {
                return fail("in literal " + std::string(word) + " (expecting " +
                            quoteChar(static_cast<unsigned char>(word[k])) + ")");
            }
        }
        return std::nullopt;
    }

    std::string_view s_;
    size_t i_ = 0;
    std::vector<char> stack_;  // '{' or '[' per open container
};

// ---- Decoding ------------------------------------------------------------------------------

// The reason the library gives when its parser stops. Only reached when the scanner above finds
// nothing wrong, so the library's own wording is kept, without its "[json.exception…]" prefix.
std::string libraryErrorText(const std::string& token, const nlohmann::detail::exception& ex) {
    // 406 is the library's id for a number too large for a double, such as 1e999. The syntax of
    // such a literal is sound, so the scanner has nothing to say about it.
    if (ex.id == 406) return "number " + token + " is out of range";
    const std::string what = ex.what();
    const auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Builds the value through the library's own builder while holding every number as a double
// and refusing excessive nesting.
template <class J>
class DomBuilder {
public:
    // The false turns off exceptions in the library's builder; errors are collected in this
    // class's own fields instead.
    explicit DomBuilder(J& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    // Only negative literals arrive here (the others come as unsigned), so a zero is "-0".
    bool number_integer(typename J::number_integer_t v) {
        // Held as an integer, a zero would lose its sign; as -0.0 it is encoded as -0 again.
        return dom_.number_float(v == 0 ? -0.0 : static_cast<double>(v), {});
    }
    // Whole numbers above 2^53 are rounded to the nearest double here: 9007199254740993 is held as
    // 9007199254740992.
    bool number_unsigned(typename J::number_unsigned_t v) { return dom_.number_float(static_cast<double>(v), {}); }
    bool number_float(typename J::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
    bool string(typename J::string_t& v) { return dom_.string(v); }
    bool binary(typename J::binary_t& v) { return dom_.binary(v); }
    // The depth is checked first, so a container beyond the limit is refused before the library's
    // builder opens it.
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(typename J::string_t& v) { return dom_.key(v); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& ex) {
        error = libraryErrorText(token, ex);
        libraryFailed = true;
        return false;
    }

    std::string error;
    // Tells a failure of the library from a refusal by enter(). When the depth limit stops the
    // parse this stays false, and parseAny returns the depth message without scanning for syntax
    // errors.
    bool libraryFailed = false;

private:
    bool enter() {
        // The container being opened counts, so exactly kMaxJSONDepth levels are accepted and the
        // next one fails.
        if (++depth_ > kMaxJSONDepth) {
            error = "exceeded max depth of " + std::to_string(kMaxJSONDepth) + " nested levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<J> dom_;
    int depth_ = 0;
};

// Builds insertion-ordered values straight into their place, with one indexed lookup per member.
// A repeated key replaces the earlier value in its place, as the library does.
template <>
class DomBuilder<OrderedJson> {
public:
    explicit DomBuilder(OrderedJson& root) : root_(root) {}

    bool null() { return put(OrderedJson(nullptr)); }
    bool boolean(bool v) { return put(OrderedJson(v)); }
    // As above: a zero here is "-0".
    bool number_integer(OrderedJson::number_integer_t v) {
        return put(OrderedJson(v == 0 ? -0.0 : static_cast<double>(v)));
    }
    bool number_unsigned(OrderedJson::number_unsigned_t v) { return put(OrderedJson(static_cast<double>(v))); }
    bool number_float(OrderedJson::number_float_t v, const std::string&) { return put(OrderedJson(v)); }
    bool string(OrderedJson::string_t& v) { return put(OrderedJson(std::move(v))); }
    bool binary(OrderedJson::binary_t& v) { return put(OrderedJson::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(OrderedJson::object()); }
    bool key(OrderedJson::string_t& v) {
        // A key is held in the frame of its object until the value arrives and place() uses it. A
        // key event comes only inside an open object, so the stack is not empty here.
        stack_.back().key = std::move(v);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(OrderedJson::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& ex) {
        error = libraryErrorText(token, ex);
        libraryFailed = true;
        return false;
    }

    std::string error;
    bool libraryFailed = false;

private:
    struct Open {
        OrderedJson* value;
        std::string key;  // the key of the next member
    };

    // Places a finished value into its parent (or as the root); returns where it now lives.
    OrderedJson* place(OrderedJson value) {
        // With no container open the value is the root itself.
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& parent = stack_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        auto& members = parent.value->get_ref<OrderedJson::object_t&>();
        // The member keeps its first position but takes the new value: {"a":1,"b":2,"a":3} becomes
        // a = 3, then b = 2.
        if (auto it = members.find(parent.key); it != members.end()) {
            it->second = std::move(value);
            return &it->second;
        }
        // The lookup above has shown that the key is absent. Moving it out of the frame does no
        // harm, since key() fills it again before the next value.
        members.appendNew(std::move(parent.key), std::move(value));
        return &members.back().second;
    }
    bool put(OrderedJson value) {
        place(std::move(value));
        return true;
    }
    bool open(OrderedJson container) {
        // The stack holds the containers already open, so size + 1 is the level of the new one;
        // the limit is the same as in enter().
        if (stack_.size() + 1 > static_cast<size_t>(kMaxJSONDepth)) {
            error = "exceeded max depth of " + std::to_string(kMaxJSONDepth) + " nested levels";
            return false;
        }
        // The container is the last member of its parent while it is open, so the pointer
        // stays valid: the parent grows again only after it is closed.
        OrderedJson* where = place(std::move(container));
        stack_.push_back(Open{where, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    OrderedJson& root_;
    // The path from the root to the innermost open container, which is last. Values go into the
    // last entry.
    std::vector<Open> stack_;
};

int hex4(std::string_view s, size_t pos) {
    // Fewer than four characters left counts as a failure, so callers need no length check of
    // their own.
    if (pos + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = pos; k < pos + 4; ++k) {
        const char c = s[k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return -1;
        // Each digit moves the earlier ones up by four bits: "00e9" runs through 0, 0, 14 and 233.
        v = v * 16 + d;
    }
    return v;
}

// Escapes of lone UTF-16 surrogates ("\ud800" without its pair) rewritten as "\ufffd", so that
// they read as U+FFFD like invalid UTF-8 does instead of failing the whole text.
std::string replaceLoneSurrogateEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Backslashes are escapes only inside strings, so the quotes are tracked. The branch below
    // sees only unescaped quotes, because escaped ones are copied together with their backslash.
    bool inString = false;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (!inString || c != '\\' || i + 1 >= s.size()) {
            if (c == '"') inString = !inString;
            out += c;
            ++i;
            continue;
        }
        if (s[i + 1] != 'u') {
            out.append(s.substr(i, 2));
            i += 2;
            continue;
        }
        const int unit = hex4(s, i + 2);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hex4(s, i + 8) >= 0xDC00 &&
            hex4(s, i + 8) <= 0xDFFF) {
            out.append(s.substr(i, 12));
            i += 12;
        } else if (high || low) {
            out += "\\ufffd";
            i += 6;
        } else {
            out.append(s.substr(i, 2));
            i += 2;
        }
    }
    return out;
}

template <class J>
Result<J> parseAny(std::string_view input, bool surrogatesRepaired = false) {
    // Owns the mended text that `input` points to from then on, so it has to live until the parse
    // and the scan for errors are over.
    std::string repaired;
    if (!text::isValidUTF8(input)) {
        repaired = text::toValidUTF8(input);
        input = repaired;
    }
    J root;
    DomBuilder<J> builder(root);
    bool ok = false;
    // Exceptions thrown during the parse become error results and take the same path as errors the
    // library reports.
    try {
        ok = J::sax_parse(input.begin(), input.end(), &builder);
    } catch (const std::exception& e) {
        builder.error = e.what();
        builder.libraryFailed = true;
    }
    if (ok) return root;
    if (builder.libraryFailed) {
        // The scanner's message comes first. Surrogates are repaired only when the syntax is
        // sound, so a text with a real syntax error is reported and not rewritten.
        if (auto syntax = SyntaxScanner(input).run()) return Error(*syntax);
        // The library's message is the only sign of this case, so the check depends on its
        // wording. The flag allows a single retry; a second failure is returned as an error.
        if (!surrogatesRepaired && builder.error.find("surrogate") != std::string::npos) {
            return parseAny<J>(replaceLoneSurrogateEscapes(input), true);
        }
    }
    if (builder.error.empty()) builder.error = "invalid JSON";
    return Error(builder.error);
}

// ---- Encoding ------------------------------------------------------------------------------

void appendString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t start = 0;  // beginning of the run of bytes copied unchanged
    auto flush = [&](size_t upTo) { out.append(s.substr(start, upTo - start)); };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // Besides what JSON demands, <, > and & count as special, so the output contains none
            // of them raw, even within HTML.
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
        // Each undecodable byte is replaced on its own and only that byte is skipped, so a valid
        // character right after it survives.
        if (!r.valid) {
            flush(i);
            out += "\\ufffd";
            start = i += 1;
            continue;
        }
        if (r.value == 0x2028 || r.value == 0x2029) {
            flush(i);
            out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
            // The run now begins after the separator, while `i` itself is moved by the shared step
            // below.
            start = i + r.length;
        }
        i += r.length;
    }
    // Writes the run still pending; for a string without escapes this is the entire text.
    flush(s.size());
    out += '"';
}

template <class J>
void appendScalar(std::string& out, const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::string:
            appendString(out, v.template get_ref<const std::string&>());
            break;
        // Parsed numbers are held as doubles, so the two integer cases serve values that code has
        // put in as integers; these print with every digit.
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

template <class J>
std::string encodeAny(const J& root, bool indent) {
    // One open container and its next unwritten member. Both refer into the caller's tree, so
    // nothing is copied and the tree must stay unchanged while it is encoded.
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
        // Read before the pop below, after which `top` no longer refers to a live frame.
        const bool isObject = top.container->is_object();
        if (top.next == top.container->cend()) {
            stack.pop_back();
            // The stack size is the indent level. Members are written while their container is on
            // the stack; its closing bracket comes after the pop and so stands one level further
            // out.
            newline(stack.size());
            out += isObject ? '}' : ']';
            continue;
        }
        // Commas go in front of each member but the first, so no trailing comma has to be taken
        // back.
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
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, format);
    return std::string(buf, res.ptr);
}

// The shortest round-trip digits laid out without an exponent: 1.8446744073709552e19 prints
// as 18446744073709552000, not with the exact binary value's digits.
std::string fixedFromShortest(double v) {
    // Scientific form gives one digit before the point, the rest after it, and an exponent that
    // says where the point belongs. The loop below strips the sign and the point to leave bare
    // digits.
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
        // 2.5e-2 has digits 25 and exponent -2, so one zero goes in after the point: 0.025.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
        // 7e2 has one digit and needs three places, so two zeros are appended: 700. With just
        // enough digits, as in 1.25e2, none are added.
        out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        // 3.14159e1 keeps exponent + 1 = 2 digits before the point: 31.4159.
        out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
              digits.substr(static_cast<size_t>(exponent) + 1);
    }
    if (out == "0") negative = std::signbit(v);
    return negative ? "-" + out : out;
}

}  // namespace

Result<Json> parseJSON(std::string_view text) { return parseAny<Json>(text); }
Result<OrderedJson> parseOrderedJSON(std::string_view text) { return parseAny<OrderedJson>(text); }

std::string encodeJSON(const Json& value, bool indent) { return encodeAny(value, indent); }
std::string encodeJSON(const OrderedJson& value, bool indent) { return encodeAny(value, indent); }

std::string encodeJSONString(std::string_view s) {
    std::string out;
    appendString(out, s);
    return out;
}

std::string formatJSONNumber(double v) {
    if (!std::isfinite(v)) return "null";
    const double a = std::fabs(v);
    // Zero is excluded because it lies below the lower bound and would come out as 0e+00. 1e20 is
    // still written in full, while 1e21 keeps its exponent.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        std::string s = shortest(v, std::chars_format::scientific);
        // Exponents are written with as few digits as they need: 1e-7, not 1e-07.
        const auto e = s.find('e');
        // Skips the e and the sign to reach the first exponent digit: 1.5e-07 becomes 1.5e-7,
        // while 1.5e-10 does not change.
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
        return s;
    }
    return fixedFromShortest(v);
}

std::string formatHumanNumber(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    std::string sci = shortest(v, std::chars_format::scientific);  // d.ddde±XX
    const int exponent = std::stoi(sci.substr(sci.find('e') + 1));
    // Exponents -4 to 5 print plainly: 0.00012 and 123456 do, whereas 1000000 becomes 1e+06 with
    // the library's two-digit exponent.
    if (exponent < -4 || exponent >= 6) return sci;
    return fixedFromShortest(v);
}

std::optional<int64_t> exactInt64(const Json& v) {
    // Unsigned values also answer true to is_number_integer, so they are handled first, where
    // values above the signed maximum can be turned away.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    // -2^63 and 2^63 are exact doubles; every whole double in [-2^63, 2^63) fits.
    constexpr double kLimit = 9223372036854775808.0;
    // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. The checks
    // must all pass before the cast, which is undefined outside the range.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -kLimit || d >= kLimit) return std::nullopt;
    return static_cast<int64_t>(d);
}

// Integers are widened to the nearest double, so digits beyond 2^53 may be lost. Anything that is
// not a number gives 0.
double numberValue(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<double>(v.get<int64_t>());
    if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_float()) return v.get<double>();
    return 0;
}

}  // namespace zelk

namespace zelk {

// ---- Printing straight from JSON text -----------------------------------------------------

namespace {

// Accepts what DomBuilder accepts, building nothing.
class PlainChecker {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    // Returning false stops the parse, so text nested deeper than kMaxJSONDepth is not plain. The
    // limit also bounds the recursion in TextEncoder.
    bool start_object(std::size_t) { return ++depth_ <= kMaxJSONDepth; }
    bool key(Json::string_t&) { return true; }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) { return ++depth_ <= kMaxJSONDepth; }
    bool end_array() {
        --depth_;
        return true;
    }
    // Syntax errors, overflowing numbers and lone surrogate escapes all arrive here, so the
    // functions below can count on paired surrogates and on numbers within range.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    int depth_ = 0;
};

// A scanner over text that isPlainJSON accepted: it trusts the syntax and only finds the ends.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// The index just after the string that opens at i.
size_t skipString(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            // Steps over the character after a backslash, so that an escaped quote does not end
            // the string.
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// The index just after the value that starts at i (no leading space).
size_t skipValue(std::string_view s, size_t i) {
    const char c = s[i];
    if (c == '"') return skipString(s, i);
    // Numbers and literals contain no delimiters, so they run up to the next comma, closing
    // bracket or space, or to the end of the text.
    if (c != '{' && c != '[') {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isSpace(s[i])) ++i;
        return i;
    }
    // Braces and brackets share one counter, which is enough because the syntax is known to match
    // them. Strings are skipped whole, so the brace inside {"a":"}"} is not counted.
    int depth = 0;
    while (i < s.size()) {
        const char d = s[i];
        if (d == '"') {
            i = skipString(s, i);
            continue;
        }
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return i;
}

void appendUTF8Unit(std::string& out, uint32_t cp) { text::appendUTF8(out, static_cast<char32_t>(cp)); }

// The text of a string value (quotes included) decoded.
std::string decodeStringText(std::string_view quoted) {
    std::string_view body = quoted.substr(1, quoted.size() >= 2 ? quoted.size() - 2 : 0);
    // Without a backslash the text between the quotes already is the value, so the decoding loop
    // can be left out.
    if (body.find('\\') == std::string_view::npos) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        // Accepted syntax has no string that ends in a lone backslash, so a character follows
        // here.
        const char e = body[++i];
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = static_cast<uint32_t>(hex4(body, i + 1));
                // Leaves `i` on the last hex digit; the loop's own step then moves past it.
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < body.size() && body[i + 1] == '\\') {
                    const uint32_t low = static_cast<uint32_t>(hex4(body, i + 3));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendUTF8Unit(out, cp);
                break;
            }
            default:
                out += e;
                break;  // \" \\ \/
        }
    }
    return out;
}

// A number's text as the decoder holds it: the nearest double to the literal, sign included, so
// an integer "-0" stays -0 like "-0.0" does. Text that isPlainJSON accepted has no overflowing
// number, so the only range failure left is an underflow, which the decoder reads as a zero of
// the literal's sign.
double numberFromText(std::string_view t) {
    double v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ec == std::errc::result_out_of_range) return !t.empty() && t[0] == '-' ? -0.0 : 0.0;
    return v;
}

// Reprints accepted JSON text without a tree, recursing once per level of nesting. It keeps
// references to the output and the drain function, so both must outlive run(). Once a drain fails,
// `status_` keeps the error and the rest of the text is not written.
class TextEncoder {
public:
    TextEncoder(std::string_view s, bool indent, std::string& out, const std::function<Status(std::string&)>& drain)
        : s_(s), indent_(indent), out_(out), drain_(drain) {}

    Status run() {
        emit(skipSpace(s_, 0), 0);
        return status_;
    }

private:
    // The size at which the output is handed on. It is looked at only after an array element or an
    // object member, so one long string can carry the buffer well past it.
    static constexpr size_t kChunk = 1 << 16;

    void newline(size_t depth) {
        if (!indent_) return;
        out_ += '\n';
        out_.append(depth * 2, ' ');
    }

    void maybeDrain() {
        if (out_.size() < kChunk || !status_ || !drain_) return;
        // Nothing here clears the buffer; that is left to the drain function. If it leaves the
        // text in place, it is called again after the next member.
        status_ = drain_(out_);
    }

    // Writes the value starting at i; returns the index after it.
    size_t emit(size_t i, size_t depth) {
        // After a failure the end of the text is returned, which makes the calling loops stop.
        if (!status_) return s_.size();
        const char c = s_[i];
        if (c == '{') return emitObject(i, depth);
        if (c == '[') return emitArray(i, depth);
        const size_t end = skipValue(s_, i);
        const std::string_view t = s_.substr(i, end - i);
        if (c == '"') {
            if (t.find('\\') == std::string_view::npos) {
                // Without escapes the slice between the quotes goes straight to the output
                // escaper, with no decoded copy.
                appendString(out_, t.substr(1, t.size() - 2));
            } else {
                appendString(out_, decodeStringText(t));
            }
        } else if (c == 't' || c == 'f' || c == 'n') {
            out_.append(t);
        } else {
            // Numbers are rewritten and not copied, so 1.0 becomes 1 and 1E3 becomes 1000.
            out_ += formatJSONNumber(numberFromText(t));
        }
        return end;
    }

    size_t emitArray(size_t i, size_t depth) {
        size_t j = skipSpace(s_, i + 1);
        if (s_[j] == ']') {
            out_ += "[]";
            return j + 1;
        }
        out_ += '[';
        bool first = true;
        for (;;) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            // emit() returns the index behind the element; after any space, a comma or the closing
            // bracket must stand there.
            j = skipSpace(s_, emit(j, depth + 1));
            maybeDrain();
            if (!status_ || j >= s_.size() || s_[j] != ',') break;
            j = skipSpace(s_, j + 1);
        }
        newline(depth);
        out_ += ']';
        return j + 1;
    }

    size_t emitObject(size_t i, size_t depth) {
        // Members are gathered before any is written because the output order is that of the
        // sorted keys. Only the decoded key and the position of the value are stored.
        struct Member {
            std::string key;
            size_t value;
        };
        std::vector<Member> members;
        size_t j = skipSpace(s_, i + 1);
        while (j < s_.size() && s_[j] == '"') {
            const size_t keyEnd = skipString(s_, j);
            std::string key = decodeStringText(s_.substr(j, keyEnd - j));
            // The inner skip reaches the colon, + 1 steps over it, and the outer skip finds the
            // first character of the value.
            const size_t value = skipSpace(s_, skipSpace(s_, keyEnd) + 1);
            members.push_back({std::move(key), value});
            j = skipSpace(s_, skipValue(s_, value));
            if (j < s_.size() && s_[j] == ',') j = skipSpace(s_, j + 1);
        }
        const size_t end = j + 1;  // after '}'
        if (members.empty()) {
            out_ += "{}";
            return end;
        }
        // Keys in byte order; of a repeated key the last one counts, as in the decoded object.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        out_ += '{';
        bool first = true;
        for (size_t k = 0; k < members.size() && status_; ++k) {
            // The stable sort keeps equal keys in text order, so the last of a run is the last in
            // the text: {"b":2,"a":1,"a":3} is written as {"a":3,"b":2}.
            if (k + 1 < members.size() && members[k + 1].key == members[k].key) continue;
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            appendString(out_, members[k].key);
            out_ += indent_ ? ": " : ":";
            // The returned index is not needed: the end of the object is known from the first
            // pass, and members are visited out of text order.
            emit(members[k].value, depth + 1);
            maybeDrain();
        }
        newline(depth);
        out_ += '}';
        return end;
    }

    std::string_view s_;
    bool indent_;
    std::string& out_;
    const std::function<Status(std::string&)>& drain_;
    Status status_;
};

// Cuts out the first value without the space around it. Blank text gives an empty view, which
// callers must check before looking at the first character.
std::string_view trimmedValue(std::string_view text) {
    const size_t start = skipSpace(text, 0);
    if (start >= text.size()) return {};
    return text.substr(start, skipValue(text, start) - start);
}

}  // namespace

bool isPlainJSON(std::string_view text) {
    // parseAny mends invalid bytes, whereas the text functions would pass them on as they are, so
    // such text is refused here even though parseJSON may accept it.
    if (!text::isValidUTF8(text)) return false;
    PlainChecker checker;
    try {
        return Json::sax_parse(text.begin(), text.end(), &checker);
    } catch (const std::exception&) {
        return false;
    }
}

// Needs text that isPlainJSON accepted. `drain` may be empty, in which case all output collects in
// `out`; otherwise what follows the last drain is still in `out` on return and is the caller's to
// write.
Status encodeJSONText(std::string_view text, bool indent, std::string& out,
                      const std::function<Status(std::string&)>& drain) {
    return TextEncoder(text, indent, out, drain).run();
}

// Lists the members in text order with their keys decoded, and keeps repeated keys as separate
// entries. Text that is blank or not an object gives an empty list.
std::vector<JSONTextMember> jsonTextMembers(std::string_view text) {
    std::vector<JSONTextMember> members;
    const std::string_view v = trimmedValue(text);
    if (v.empty() || v[0] != '{') return members;
    size_t j = skipSpace(v, 1);
    while (j < v.size() && v[j] == '"') {
        const size_t keyEnd = skipString(v, j);
        std::string key = decodeStringText(v.substr(j, keyEnd - j));
        const size_t value = skipSpace(v, skipSpace(v, keyEnd) + 1);
        const size_t valueEnd = skipValue(v, value);
        members.push_back({std::move(key), v.substr(value, valueEnd - value)});
        j = skipSpace(v, valueEnd);
        if (j < v.size() && v[j] == ',') j = skipSpace(v, j + 1);
    }
    return members;
}

std::optional<std::string_view> jsonTextMember(std::string_view objectText, std::string_view key) {
    std::optional<std::string_view> found;
    for (const auto& m : jsonTextMembers(objectText)) {
        // The search goes on after a match so that the last of repeated keys wins, as in the
        // parser: "a" in {"a":1,"a":2} gives 2.
        if (m.key == key) found = m.value;
    }
    return found;
}

// The elements are slices of `text`, so it must outlive them. Commas inside nested values do not
// split them, because skipValue steps over each value whole.
std::vector<std::string_view> jsonTextElements(std::string_view text) {
    std::vector<std::string_view> elements;
    const std::string_view v = trimmedValue(text);
    if (v.empty() || v[0] != '[') return elements;
    size_t j = skipSpace(v, 1);
    while (j < v.size() && v[j] != ']') {
        const size_t end = skipValue(v, j);
        elements.push_back(v.substr(j, end - j));
        j = skipSpace(v, end);
        if (j < v.size() && v[j] == ',') j = skipSpace(v, j + 1);
    }
    return elements;
}

// Looks at the first character only, which settles the kind for accepted text but does not
// validate anything.
bool jsonTextIsObject(std::string_view text) {
    const std::string_view v = trimmedValue(text);
    return !v.empty() && v[0] == '{';
}

bool jsonTextIsArray(std::string_view text) {
    const std::string_view v = trimmedValue(text);
    return !v.empty() && v[0] == '[';
}

// Decodes scalars directly and hands only containers to the parser. Numbers come out as doubles
// either way; blank text and a container that fails to parse both give null.
Json jsonTextValue(std::string_view text) {
    const std::string_view v = trimmedValue(text);
    if (v.empty()) return nullptr;
    switch (v[0]) {
        case 'n':
            return nullptr;
        case 't':
            return true;
        case 'f':
            return false;
        case '"':
            return decodeStringText(v);
        case '{':
        case '[': {
            auto parsed = parseJSON(v);
            return parsed ? std::move(parsed).value() : Json(nullptr);
        }
        default:
            return numberFromText(v);
    }
}

}  // namespace zelk
