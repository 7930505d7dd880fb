// The program's ten text styles and their rendering on standard output.
#pragma once

#include <string>
#include <string_view>

#include "context.h"

namespace zelk::output {

// Bold and/or an ANSI-256 foreground colour (-1: none).
struct TextStyle {
    bool bold = false;
    int colour = -1;
};

inline constexpr TextStyle titleStyle{true, 39};          // titles of documents and descriptors
inline constexpr TextStyle sectionStyle{true, 63};        // section headings
inline constexpr TextStyle labelStyle{false, 244};        // labels of label-and-value lines
inline constexpr TextStyle strongStyle{true, -1};         // names, ids, field paths
inline constexpr TextStyle metaStyle{false, 245};         // types, markers, suggested command lines
inline constexpr TextStyle descriptionStyle{false, 246};  // descriptions
inline constexpr TextStyle mutedStyle{false, 242};        // separators, placeholders such as "(none)"
inline constexpr TextStyle successStyle{true, 42};        // "risk=read" and good outcomes
inline constexpr TextStyle warningStyle{true, 214};       // "risk=write" and warnings
inline constexpr TextStyle dangerStyle{true, 196};        // "risk=dangerous" and denials

// The text wrapped in the style's escape sequences when `colour`, else the text alone.
std::string renderStyle(bool colour, TextStyle style, std::string_view text);

// The text styled for standard output: escapes only when it is a colour terminal.
inline std::string render(const Context& ctx, TextStyle style, std::string_view text) {
    return renderStyle(ctx.stdoutColour, style, text);
}

}  // namespace zelk::output
