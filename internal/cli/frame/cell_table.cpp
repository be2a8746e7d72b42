/*
 * Fills a cellTable row by row into fixed-size chunks of views into the table's text arena, and
 * appends whole columns computed per row. It prints the table as a bordered list of strings on a
 * terminal, and otherwise column by column straight from the cells through renderPlainColumns.
 */
#include "internal/cli/frame/cell_table.h"

#include "internal/cli/frame/output.h"

namespace cli {

core::Status cellTable::addRow(std::initializer_list<std::string_view> cells) {
  if (cells.size() != columns_) {
    return core::Fail("a row of " + std::to_string(cells.size()) + " cells for a table of " +
                      std::to_string(columns_) + " columns");
  }
  // A new chunk starts every kChunkRows rows, the first row included: with 4096 rows a chunk, row
  // 4096 opens the second chunk, reserved for all its cells up front.
  if (rows_ % kChunkRows == 0) chunks_.emplace_back().reserve(kChunkRows * columns_);
  std::vector<std::string_view>& chunk = chunks_.back();
  for (std::string_view cell : cells) chunk.push_back(texts_.Keep(cell));
  ++rows_;
  return core::Ok();
}

void cellTable::addColumn(const std::function<std::string(size_t row)>& cellOf) {
  std::vector<std::string_view> column;
  column.reserve(rows_);
  // cellOf is called once for each row present now, in order; rows added afterwards get no cell in
  // this column.
  for (size_t i = 0; i < rows_; ++i) column.push_back(texts_.Keep(cellOf(i)));
  added_.push_back(std::move(column));
}

core::Status renderTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                         const cellTable& table, int phaseColumn) {
  if (table.columns() != headers.size()) {
    return core::Fail("a table of " + std::to_string(table.columns()) + " columns under " +
                      std::to_string(headers.size()) + " headers");
  }
  if (opts.isTTY()) {
    // A bordered table is for a person to read: a list of strings does.
    tableRows rows(table.rows());
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < table.columns(); ++j) rows[i].emplace_back(table.cell(i, j));
    }
    return renderTable(opts, out, headers, rows, phaseColumn);
  }
  return renderPlainColumns(out, headers, table.rows(),
                            [&table](size_t row, size_t column) { return table.cell(row, column); });
}

}  // namespace cli
