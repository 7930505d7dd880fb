/*
 * Lays out text cells as aligned columns in two passes. The first measures the headers and all
 * rows; the second appends each row as one or more lines padded to those widths, so no line can be
 * written before measuring ends. Output gathers in the caller's string, which an optional callback
 * empties between rows; what remains after the last row is left for the caller.
 */
#include "output/table.h"

#include <algorithm>
#include <string_view>

#include "output/terminal.h"
#include "output/write.h"
#include "util/text.h"

namespace zelk::output {
namespace {

constexpr size_t kChunk = 1 << 16;

// Calls fn(line) for each line of a cell ("" for an empty cell).
template <class Fn>
void forEachLine(std::string_view cell, Fn&& fn) {
    size_t start = 0;
    for (;;) {
        const size_t nl = cell.find('\n', start);
        if (nl == std::string_view::npos) {
            fn(cell.substr(start));
            return;
        }
        fn(cell.substr(start, nl - start));
        start = nl + 1;
    }
}

// Past the last line the result is empty: for "a\nb", index 1 gives "b" and index 2 nothing.
std::string_view lineOf(std::string_view cell, size_t index) {
    size_t start = 0;
    for (size_t k = 0; k < index; ++k) {
        const size_t nl = cell.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    const size_t nl = cell.find('\n', start);
    return cell.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

// The widths must already cover every line of this row, or the unsigned padding below would wrap.
// In a column 5 wide, a part of 2 code points gets 5 - 2 + 1 = 4 spaces.
void appendRow(std::string& out, const std::vector<std::string>& row, const std::vector<size_t>& widths) {
    const size_t columns = widths.size();
    auto cell = [&](size_t c) -> std::string_view {
        return c < row.size() ? std::string_view(row[c]) : std::string_view();
    };
    size_t height = 1;
    for (size_t c = 0; c < columns; ++c)
        height = std::max(height, static_cast<size_t>(std::count(cell(c).begin(), cell(c).end(), '\n')) + 1);
    for (size_t line = 0; line < height; ++line) {
        const size_t start = out.size();
        for (size_t c = 0; c < columns; ++c) {
            const std::string_view part = height == 1 ? cell(c) : lineOf(cell(c), line);
            out += ' ';
            out.append(part);
            // The last column gets no padding: nothing but spaces would follow it.
            if (c + 1 < columns) out.append(widths[c] - text::codePointCount(part) + 1, ' ');
        }
        // Stopping at start turns an all-blank line into a bare newline and leaves earlier lines
        // alone.
        size_t end = out.size();
        while (end > start && out[end - 1] == ' ') --end;
        out.resize(end);
        out += '\n';
    }
}

}  // namespace

Status renderHumanTableTo(const HumanTable& table, std::string& out, const std::function<Status(std::string&)>& drain) {
    const size_t columns = table.headers.size();
    if (columns == 0) return {};
    std::vector<std::string> headers;
    // Dropping layout keeps each header on one line. Row cells are not escaped here, so callers
    // pass them already escaped.
    for (const auto& h : table.headers) headers.push_back(text::toUpper(terminalSafe(h, false)));

    std::vector<size_t> widths(columns, 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t c = 0; c < columns && c < row.size(); ++c) {
            forEachLine(row[c],
                        [&](std::string_view line) { widths[c] = std::max(widths[c], text::codePointCount(line)); });
        }
    };
    measure(headers);
    for (const auto& row : table.rows) measure(row);

    appendRow(out, headers, widths);
    for (const auto& row : table.rows) {
        appendRow(out, row, widths);
        // The callback has to empty the buffer, or the same rows would be handed over again.
        if (drain && out.size() >= kChunk) {
            if (auto st = drain(out); !st) return st;
        }
    }
    return {};
}

std::string renderHumanTable(const HumanTable& table) {
    std::string out;
    (void)renderHumanTableTo(table, out, nullptr);
    return out;
}

}  // namespace zelk::output
