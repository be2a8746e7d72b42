#include "internal/term/table.h"

#include "internal/term/width.h"

namespace term {

namespace {

std::string Rule(const std::vector<size_t>& widths, std::string_view left, std::string_view mid,
                 std::string_view right) {
  std::string line(left);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) line.append(mid);
    for (size_t k = 0; k < widths[i]; ++k) line.append("─");
  }
  line.append(right);
  return line;
}

}  // namespace

std::string RenderBorderedTable(const std::vector<std::string>& headers,
                                const std::vector<std::vector<std::string>>& rows, const TableStyles& styles) {
  size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<size_t> widths(columns, 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
  };
  measure(headers);
  for (const auto& row : rows) measure(row);
  for (auto& w : widths) w += 2;  // one blank on each side

  const std::string bar = styles.border.Render("│");
  auto renderRow = [&](const std::vector<std::string>& cells, const Style& style) {
    std::string line = bar;
    for (size_t i = 0; i < columns; ++i) {
      if (i) line += bar;
      std::string_view text = i < cells.size() ? std::string_view(cells[i]) : std::string_view();
      // GCC 12 sees an overlapping copy of 2^63 bytes in the inlined
      // operator+(const char*, string&&) that prepends the blank; the string
      // is a fresh one of at most a cell's size, so no such copy exists.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      line += style.Render(PadRight(" " + std::string(text) + " ", widths[i]));
#pragma GCC diagnostic pop
    }
    line += bar;
    line += '\n';
    return line;
  };

  std::string out;
  out += styles.border.Render(Rule(widths, "┌", "┬", "┐")) + '\n';
  out += renderRow(headers, styles.header);
  out += styles.border.Render(Rule(widths, "├", "┼", "┤")) + '\n';
  for (const auto& row : rows) out += renderRow(row, styles.cell);
  out += styles.border.Render(Rule(widths, "└", "┴", "┘")) + '\n';
  return out;
}

}  // namespace term
