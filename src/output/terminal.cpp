/*
 * Copies text while replacing bytes and code points that could act on a terminal with visible hex
 * escapes. Printable ASCII takes the short path; bytes from 0x80 up are decoded as UTF-8 first.
 */
#include "output/terminal.h"

#include "util/text.h"

namespace zelk::output {

std::string terminalSafe(std::string_view s, bool keepLayout) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (keepLayout && (c == '\n' || c == '\t')) {
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
            ++i;
            continue;
        }
        const text::Rune r = text::decodeRune(s, i);
        // Only one byte is consumed, so decoding resumes at the very next byte and valid text
        // after a stray byte survives.
        if (!r.valid) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            ++i;
            continue;
        }
        if (r.value >= 0x80 && r.value < 0xa0) {
            out += "\\u00";
            out += hex[(r.value >> 4) & 0xF];
            out += hex[r.value & 0xF];
        } else {
            out.append(s.substr(i, static_cast<size_t>(r.length)));
        }
        i += static_cast<size_t>(r.length);
    }
    return out;
}

}  // namespace zelk::output
