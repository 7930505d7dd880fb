// Case-insensitive comparison of names and e-mail addresses by Unicode simple case folding
// (one code point to one code point; no other normalisation).
#pragma once

#include <string_view>

namespace zelk::commands {

// The simple case folding of one code point; itself when it has none.
char32_t simpleFold(char32_t r);
// Equal code point by code point after simple case folding. Invalid UTF-8 bytes compare as U+FFFD.
bool equalSimpleFold(std::string_view a, std::string_view b);

}  // namespace zelk::commands
