// The borderless table of human list output: no outer border, no column separators, no rule
// under the header; one space of padding on each side of every cell; headers upper-cased;
// cells left-aligned; each column as wide as its widest cell (counted in code points).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/error.h"

namespace zelk::output {

struct HumanTable {
    std::vector<std::string> headers;            // shown upper-cased
    std::vector<std::vector<std::string>> rows;  // missing trailing cells are empty
};

// The rendered lines, each ending in a newline; nothing at all when there are no columns.
// A cell holding line breaks takes several lines, the other cells of its row padded below it.
std::string renderHumanTable(const HumanTable& table);
// The same lines appended to `out`, handing `out` to `drain` after a row whenever it holds more
// than a chunk, so a long table never sits in memory whole. The first drain error ends it.
Status renderHumanTableTo(const HumanTable& table, std::string& out, const std::function<Status(std::string&)>& drain);

}  // namespace zelk::output
