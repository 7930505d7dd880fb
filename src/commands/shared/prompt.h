// A prompt for one line that must not appear on the screen (tokens and other secrets).
#pragma once

#include <string>
#include <string_view>

#include "context.h"
#include "util/error.h"

namespace zelk::commands {

// Writes the prompt to standard error and reads one line, without its line break. When the
// Context's input is standard input (std::cin) and that is a terminal, echo is switched off
// before the prompt is written and restored on every way out: after the read, after a failed
// read, and when the process is interrupted or terminated while waiting (the terminal is
// restored, then the signal takes its default action). Otherwise the line is read from the
// input stream as is. A line break is written to standard error after the read, also when it
// failed. The end of input before any character is an error; the text is returned untrimmed.
Result<std::string> readHiddenLine(Context& ctx, std::string_view prompt);

}  // namespace zelk::commands
