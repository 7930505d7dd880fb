#include "output/table.h"

#include <algorithm>

#include "output/terminal.h"
#include "output/write.h"
#include "util/text.h"

namespace zelk::output {
namespace {

using Cell = std::vector<std::string>;  // the lines of one cell

std::vector<Cell> splitRow(const std::vector<std::string>& row, size_t columns) {
    std::vector<Cell> cells(columns, Cell{""});
    for (size_t c = 0; c < columns && c < row.size(); ++c) cells[c] = text::split(row[c], '\n');
    return cells;
}

void appendRow(std::string& out, const std::vector<Cell>& cells, const std::vector<size_t>& widths) {
    size_t height = 0;
    for (const Cell& cell : cells) height = std::max(height, cell.size());
    for (size_t line = 0; line < height; ++line) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            const std::string part = line < cells[c].size() ? cells[c][line] : "";
            text += ' ';
            text += part;
            // The last column gets no padding: nothing but spaces would follow it.
            if (c + 1 < cells.size()) text.append(widths[c] - text::codePointCount(part) + 1, ' ');
        }
        out += text::trimRight(text, " ");
        out += '\n';
    }
}

}  // namespace

std::string renderHumanTable(const HumanTable& table) {
    const size_t columns = table.headers.size();
    if (columns == 0) return {};
    std::vector<std::vector<Cell>> rows;
    std::vector<std::string> headers;
    for (const auto& h : table.headers) headers.push_back(text::toUpper(terminalSafe(h, false)));
    rows.push_back(splitRow(headers, columns));
    for (const auto& row : table.rows) rows.push_back(splitRow(row, columns));

    std::vector<size_t> widths(columns, 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < columns; ++c) {
            for (const auto& line : row[c]) widths[c] = std::max(widths[c], text::codePointCount(line));
        }
    }
    std::string out;
    for (const auto& row : rows) appendRow(out, row, widths);
    return out;
}

}  // namespace zelk::output
