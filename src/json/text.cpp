// Printing straight from JSON text.
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/detail.h"
#include "json/json.h"
#include "util/text.h"

namespace zelk {

namespace {

using jsondetail::appendString;
using jsondetail::hex4;

// Accepts what parseJSON accepts, building nothing.
class PlainChecker {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    // Objects and arrays share one counter, and a depth equal to the limit still passes. Returning
    // false makes the parser stop at once, so deeper text is refused without reading the rest.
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
    // Returning false makes sax_parse report failure as its result rather than throw.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    int depth_ = 0;
};

// A scanner over text that isPlainJSON accepted: it trusts the syntax and only finds the ends.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns s.size() when nothing but whitespace is left.
size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// The index just after the string that opens at i.
size_t skipString(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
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
    if (c != '{' && c != '[') {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isSpace(s[i])) ++i;
        // A number, true, false or null has no closing mark of its own, so it ends at a comma, a
        // closing bracket, whitespace or the end of the text.
        return i;
    }
    int depth = 0;
    while (i < s.size()) {
        const char d = s[i];
        if (d == '"') {
            // Strings are jumped over whole, so brackets inside them do not change the depth. In
            // [1,{"a":"]"}] the depth goes 1, 2, 1, 0 and the result is 13, just past the last
            // bracket. The loop counts instead of recursing, so nesting costs no stack here.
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
    if (body.find('\\') == std::string_view::npos) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        // Reading on is in range because accepted text has a full escape after each backslash.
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
                // Moves from the u to the last hex digit; the loop's own increment then steps past
                // it.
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
    // from_chars leaves v untouched when the result is out of range, so the sign has to come from
    // the text: -1e-400 gives -0.0 and 1e-400 gives 0.0.
    if (res.ec == std::errc::result_out_of_range) return !t.empty() && t[0] == '-' ? -0.0 : 0.0;
    return v;
}

// Prints the text by recursive descent without building a document. The emit methods pass indexes
// into s_ to each other, append to out_ and stop early once status_ holds an error. The text must
// have passed isPlainJSON, since characters are read without syntax checks, and out and drain are
// kept as references that must outlive the encoder.
class TextEncoder {
public:
    TextEncoder(std::string_view s, bool indent, std::string& out, const std::function<Status(std::string&)>& drain)
        : s_(s), indent_(indent), out_(out), drain_(drain) {}

    Status run() {
        // The returned index is dropped, so whitespace after the value is ignored.
        emit(skipSpace(s_, 0), 0);
        return status_;
    }

private:
    static constexpr size_t kChunk = 1 << 16;

    void newline(size_t depth) {
        if (!indent_) return;
        out_ += '\n';
        out_.append(depth * 2, ' ');
    }

    void maybeDrain() {
        // Hands the buffer over once it holds at least 65536 bytes. The encoder does not clear
        // out_ itself; emptying it is up to drain. With no drain set, all output gathers in out_,
        // and there is no final hand-over, so the caller still has to deal with what remains after
        // run.
        if (out_.size() < kChunk || !status_ || !drain_) return;
        status_ = drain_(out_);
    }

    // Writes the value starting at i; returns the index after it.
    size_t emit(size_t i, size_t depth) {
        // After a failed drain nothing more is written, and the end index stops the loop of the
        // calling container.
        if (!status_) return s_.size();
        const char c = s_[i];
        if (c == '{') return emitObject(i, depth);
        if (c == '[') return emitArray(i, depth);
        const size_t end = skipValue(s_, i);
        const std::string_view t = s_.substr(i, end - i);
        if (c == '"') {
            if (t.find('\\') == std::string_view::npos) {
                // With no backslash the body is already the decoded string, which saves a copy.
                appendString(out_, t.substr(1, t.size() - 2));
            } else {
                appendString(out_, decodeStringText(t));
            }
        } else if (c == 't' || c == 'f' || c == 'n') {
            out_.append(t);
        } else {
            // Numbers are printed from their double, not copied, so 1.0 and 1e0 come out as the
            // same text.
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
            // emit leaves the index just after the element; what follows the spaces is either a
            // comma, which continues the loop, or the closing bracket.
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
        struct Member {
            std::string key;
            size_t value;
        };
        // Printing needs sorted keys, so a first pass records each decoded key and the index of
        // its value, and a second pass jumps back to those indexes to print. Every nested value is
        // therefore scanned again at each level around it.
        std::vector<Member> members;
        size_t j = skipSpace(s_, i + 1);
        while (j < s_.size() && s_[j] == '"') {
            const size_t keyEnd = skipString(s_, j);
            std::string key = decodeStringText(s_.substr(j, keyEnd - j));
            // The inner skipSpace lands on the colon, + 1 steps over it and the outer one reaches
            // the value.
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
            if (k + 1 < members.size() && members[k + 1].key == members[k].key) continue;
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            appendString(out_, members[k].key);
            out_ += indent_ ? ": " : ":";
            // The index returned here is of no use, because the object's end was found in the
            // first pass.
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

// The first value without the whitespace around it, as a view into the text; empty when the text
// is blank.
std::string_view trimmedValue(std::string_view text) {
    const size_t start = skipSpace(text, 0);
    if (start >= text.size()) return {};
    return text.substr(start, skipValue(text, start) - start);
}

}  // namespace

bool isPlainJSON(std::string_view text) {
    if (!text::isValidUTF8(text)) return false;
    PlainChecker checker;
    try {
        // The default strict mode also refuses anything but whitespace after the value.
        return Json::sax_parse(text.begin(), text.end(), &checker);
    } catch (const std::exception&) {
        return false;
    }
}

// Call isPlainJSON on the text first. A returned error is the one drain gave, and out may then
// hold a partial document.
Status encodeJSONText(std::string_view text, bool indent, std::string& out,
                      const std::function<Status(std::string&)>& drain) {
    return TextEncoder(text, indent, out, drain).run();
}

// Lists only the top level, in text order with repeated keys kept; nested values stay undecoded
// text. Anything other than an object gives an empty list.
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
        // There is no early exit, so the last of several equal keys wins, as when printing.
        if (m.key == key) found = m.value;
    }
    return found;
}

// The elements are views into the caller's text and must not outlive it. Blank text and values
// other than arrays give an empty list.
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

bool jsonTextIsObject(std::string_view text) {
    const std::string_view v = trimmedValue(text);
    return !v.empty() && v[0] == '{';
}

bool jsonTextIsArray(std::string_view text) {
    const std::string_view v = trimmedValue(text);
    return !v.empty() && v[0] == '[';
}

Json jsonTextValue(std::string_view text) {
    const std::string_view v = trimmedValue(text);
    if (v.empty()) return nullptr;
    // In accepted text the first character alone settles the type.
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
            // Containers go through the full parser; if that fails, the result is null rather than
            // an error.
            return parsed ? std::move(parsed).value() : Json(nullptr);
        }
        default:
            return numberFromText(v);
    }
}

}  // namespace zelk
