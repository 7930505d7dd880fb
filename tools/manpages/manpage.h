// Manual pages made from the command tree: one page for the program and one for each command
// that help lists, with the same texts that `--help` prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "context.h"

namespace zelk::manpages {

struct Page {
    std::string fileName;  // "zelk-context-use.1"
    std::string text;      // roff with the man macros
};

// The page name of a command: its path with hyphens, "zelk-context-use".
std::string pageName(const cli::Command& cmd);

// Pages of `cmd` and of every command below it that help lists (hidden ones and the internal
// completion command left out), parents before children, children sorted by name.
std::vector<Page> manualPages(Context& ctx, cli::Command& cmd, const std::string& version);

// One line of text as roff shows it literally: backslashes, hyphens, quotes and characters
// outside ASCII escaped, and a leading control character neutralised.
std::string roffLine(std::string_view line);

}  // namespace zelk::manpages
