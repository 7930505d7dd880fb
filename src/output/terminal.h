// Text from outside (a server, a file) made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zelk::output {

// C0 control characters, DEL and C1 control characters become visible escapes (\x1b, \x7f,
// \u009b), as do bytes that are not UTF-8, so no text can move the cursor, rewrite the screen
// or retitle the window. With `keepLayout`, tab and newline stay as they are. Human output
// and error lines go through this; JSON output is escaped by the encoder instead.
std::string terminalSafe(std::string_view text, bool keepLayout = true);

}  // namespace zelk::output
