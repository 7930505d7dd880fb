/*
 * Wraps text in one ANSI escape sequence and a reset; bold with colour 39 opens with 1;38;5;39,
 * colour alone without the leading 1.
 */
#include "output/style.h"

namespace zelk::output {

std::string renderStyle(bool colour, TextStyle style, std::string_view text) {
    if (!colour || text.empty() || (!style.bold && style.colour < 0)) return std::string(text);
    std::string sgr;
    if (style.bold) sgr = "1";
    if (style.colour >= 0) {
        if (!sgr.empty()) sgr += ';';
        sgr += "38;5;" + std::to_string(style.colour);
    }
    return "\x1b[" + sgr + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace zelk::output
