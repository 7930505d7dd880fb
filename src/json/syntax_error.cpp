// Syntax error messages of the JSON decoder.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/detail.h"
#include "util/text.h"

namespace zelk::jsondetail {
namespace {

// The decoder's own messages name its internals; users see one short line that says which
// character was wrong and what was expected there. This scanner walks the text (without
// recursion) only when the decoder has already failed, to find that place.

std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string s;
    text::appendUTF8(s, c);  // a byte above 0x7F reads as the Latin-1 character of that value
    const std::string q = text::quote(s);
    // The double quotes around the quoted text give way to single ones.
    std::string out = "'";
    if (q.size() >= 2) out.append(q, 1, q.size() - 2);
    out += '\'';
    return out;
}

class SyntaxScanner {
public:
    explicit SyntaxScanner(std::string_view s) : s_(s) {}

    // The first syntax error of the text, or nothing when the syntax is sound.
    std::optional<std::string> run() {
        skipSpace();
        for (;;) {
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
                if (c == (inObject ? '}' : ']')) {
                    stack_.pop_back();
                    ++i_;
                    continue;  // the container is a finished value of its parent
                }
                if (c != ',') return fail(inObject ? "after object key:value pair" : "after array element");
                ++i_;
                skipSpace();
                if (inObject) {
                    if (auto e = key("looking for beginning of object key string")) return e;
                }
                break;  // next value
            }
        }
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    static std::optional<std::string> endOfInput() { return std::string("unexpected end of JSON input"); }
    std::optional<std::string> fail(std::string_view context) const {
        return "invalid character " + quoteChar(static_cast<unsigned char>(s_[i_])) + " " + std::string(context);
    }
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool isDigit() const { return !atEnd() && s_[i_] >= '0' && s_[i_] <= '9'; }

    // One value; containers are opened here and closed by run().
    std::optional<std::string> value() {
        for (;;) {
            if (atEnd()) return endOfInput();
            const char c = s_[i_];
            if (c == '{' || c == '[') {
                ++i_;
                skipSpace();
                if (atEnd()) return endOfInput();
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
            if (c < 0x20) return fail("in string literal");
            if (c != '\\') {
                ++i_;
                continue;
            }
            ++i_;
            if (atEnd()) break;
            const char e = s_[i_];
            if (e == 'u') {
                ++i_;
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

    std::optional<std::string> number() {
        if (s_[i_] == '-') {
            ++i_;
            if (atEnd()) return endOfInput();
            if (!isDigit()) return fail("in numeric literal");
        }
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (isDigit()) ++i_;
        }
        if (!atEnd() && s_[i_] == '.') {
            ++i_;
            if (atEnd()) return endOfInput();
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

}  // namespace

std::optional<std::string> syntaxError(std::string_view text) { return SyntaxScanner(text).run(); }

}  // namespace zelk::jsondetail
