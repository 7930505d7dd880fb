/*
 * Decodes, classifies, trims, splits and escapes text held as UTF-8 bytes, with some ASCII-only
 * case and prefix helpers alongside. Code that walks a string by character goes through decodeRune
 * and advances by the length it returns, which is at least 1 even for a bad byte, so those loops
 * end on malformed input too. appendUTF8 is the way back from a code point to bytes. Nothing is
 * kept between calls except one cached locale handle used for classification.
 */
#include "util/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace zelk::text {

bool isUnicodeSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

bool isUnicodeLetterOrDigit(char32_t r) {
    if (r < 0x80) {
        return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
    }
    // Created once, on the first call with a non-ASCII character, and kept for the life of the
    // process. A failed creation is remembered too: non-ASCII characters then count as neither
    // letters nor digits, while the ASCII answers above need no locale.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) return false;
    return iswalnum_l(static_cast<wint_t>(r), utf8) != 0;
}

// Requires pos < s.size(). The lead byte sets how many continuation bytes must follow, the first
// payload bits and the smallest value that length may encode; each later byte adds six bits. For
// C3 A9 the payload 0x03, shifted by six and joined with 0x29, gives 0xE9 with length 2. Stray
// continuation bytes and the leads C0, C1 and F5 to FF match no branch.
Rune decodeRune(std::string_view s, size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    int need;
    char32_t r;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        r = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        r = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        r = b0 & 0x07;
        min = 0x10000;
    } else
        return {0xFFFD, 1, false};
    // pos + need is the index of the last byte needed, so equality with the size already means a
    // truncated sequence.
    if (pos + need >= s.size()) return {0xFFFD, 1, false};
    for (int i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
        r = (r << 6) | (b & 0x3F);
    }
    // A well-formed bit pattern can still be illegal: E0 80 80 gives 0, which is overlong, ED A0
    // 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0xFFFD, 1, false};
    return {r, need + 1, true};
}

// Picks the shortest form for the value; 0x20AC becomes E2 82 AC. Surrogates and values above
// 0x10FFFF are not checked for, so the caller has to pass a real code point.
void appendUTF8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

bool isValidUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        if (!r.valid) return false;
        i += r.length;
    }
    return true;
}

std::u32string toCodePoints(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        out.push_back(r.value);
        i += r.length;
    }
    return out;
}

size_t codePointCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) i += decodeRune(s, i).length;
    return n;
}

// Each bad byte gets its own replacement, so a sequence cut after two of its three bytes yields
// two, and the result can outgrow the reserved size.
std::string toValidUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        if (r.valid)
            out.append(s.substr(i, r.length));
        else
            appendUTF8(out, 0xFFFD);
        i += r.length;
    }
    return out;
}

std::string trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        Rune r = decodeRune(s, begin);
        if (!r.valid || !isUnicodeSpace(r.value)) break;
        begin += r.length;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        Rune r = decodeRune(s, start);
        // The decoded character must end exactly at end. For a blank followed by a stray 0x80 the
        // step back lands on the blank, whose length of 1 falls short of end, so trimming stops
        // and both bytes stay.
        if (!r.valid || start + r.length != end || !isUnicodeSpace(r.value)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string firstNonBlank(std::initializer_list<std::string_view> values) {
    for (std::string_view v : values) {
        std::string t = trim(v);
        if (!t.empty()) return t;
    }
    return {};
}

std::string_view cutUTF8(std::string_view s, size_t limit) {
    if (s.size() <= limit) return s;
    // s[end] is the first byte to be dropped; while it is a continuation byte, the cut lies inside
    // a sequence. C3 A9 with limit 1 gives an empty result. The returned view points into the
    // caller's bytes and must not outlive them.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string toUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool equalFold(std::string_view a, std::string_view b) { return a.size() == b.size() && toLower(a) == toLower(b); }

bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // Runs one step past the last byte so that the final piece is stored too: "a,,b" gives three
    // pieces with an empty one in the middle, and an empty string gives one empty piece.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<std::string> fields(std::string_view s) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        if (r.valid && isUnicodeSpace(r.value)) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is collected.
            current.clear();
        } else {
            current.append(s.substr(i, r.length));
        }
        i += r.length;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string trimRight(std::string_view s, std::string_view chars) {
    size_t end = s.size();
    while (end > 0 && chars.find(s[end - 1]) != std::string_view::npos) --end;
    return std::string(s.substr(0, end));
}

namespace {
bool isPrintable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r < 0xA0) return false;
    if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
    return true;
}
}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    char buf[16];
    for (size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s, i);
        if (!r.valid) {
            // Prints the raw byte, since r.value is U+FFFD here; a lone FF comes out as \xff.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            i += 1;
            continue;
        }
        i += r.length;
        switch (r.value) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\a':
                out += "\\a";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\v':
                out += "\\v";
                continue;
            default:
                break;
        }
        if (isPrintable(r.value)) {
            appendUTF8(out, r.value);
        } else if (r.value < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r.value));
            out += buf;
        } else if (r.value < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r.value));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r.value));
            out += buf;
        }
    }
    out += '"';
    return out;
}

}  // namespace zelk::text
