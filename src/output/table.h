// The borderless table of human list output: no outer border, no column separators, no rule
// under the header; one space of padding on each side of every cell; headers upper-cased;
// cells left-aligned; each column as wide as its widest cell (counted in code points).
#pragma once

#include <string>
#include <vector>

namespace zelk::output {

struct HumanTable {
    std::vector<std::string> headers;            // shown upper-cased
    std::vector<std::vector<std::string>> rows;  // missing trailing cells are empty
};

// The rendered lines, each ending in a newline; nothing at all when there are no columns.
// A cell holding line breaks takes several lines, the other cells of its row padded below it.
std::string renderHumanTable(const HumanTable& table);

}  // namespace zelk::output
