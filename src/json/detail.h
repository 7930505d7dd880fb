// Pieces the JSON reader, encoder and text printer share. Only src/json/ includes this header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::jsondetail {

// The first syntax error of the text as the decoder's one-line message, or nothing when the
// syntax is sound.
std::optional<std::string> syntaxError(std::string_view text);

// The value of the four hex digits at `pos`, or -1 when they are not four hex digits.
int hex4(std::string_view s, size_t pos);

// Appends `s` as a JSON string literal with the output escapes (see encodeJSONString).
void appendString(std::string& out, std::string_view s);

}  // namespace zelk::jsondetail
