// Small text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

// Unicode white space at both ends removed (ASCII blanks and the common Unicode spaces).
std::string trim(std::string_view s);
std::string toLower(std::string_view s);  // ASCII letters only
std::string toUpper(std::string_view s);  // ASCII letters only
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool startsWithFold(std::string_view s, std::string_view prefix);  // ASCII case-insensitive
bool equalFold(std::string_view a, std::string_view b);            // ASCII case-insensitive
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string> split(std::string_view s, char sep);
std::vector<std::string> fields(std::string_view s);  // split at runs of white space
std::string trimRight(std::string_view s, std::string_view chars);
// The first value that is not blank, trimmed; empty when there is none.
std::string firstNonBlank(std::initializer_list<std::string_view> values);

// Double-quoted with escapes, as a programmer would write the string literal: "a\"b\n".
std::string quote(std::string_view s);

// UTF-8. Decoding never fails: an invalid byte decodes as U+FFFD with length 1.
struct Rune {
    char32_t value;
    int length;  // bytes consumed (1..4)
    bool valid;
};
Rune decodeRune(std::string_view s, size_t pos);
void appendUTF8(std::string& out, char32_t r);
bool isValidUTF8(std::string_view s);
std::u32string toCodePoints(std::string_view s);
size_t codePointCount(std::string_view s);
// At most `limit` bytes of `s`, cut back so that no UTF-8 sequence is split.
std::string_view cutUTF8(std::string_view s, size_t limit);
// Invalid sequences replaced by U+FFFD.
std::string toValidUTF8(std::string_view s);
bool isUnicodeSpace(char32_t r);
bool isUnicodeLetterOrDigit(char32_t r);

}  // namespace zelk::text
