#pragma once
// The cells of a table too long to keep as a list of strings a cell (a whole
// collection, one row an item): every cell's text packed into one arena, the
// rows as views into it, as the server sent them; printed by renderTable.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text_arena.h"
#include "internal/cli/frame/root.h"

namespace cli {

class cellTable {
 public:
  explicit cellTable(size_t columns) : columns_(columns) {}

  /// Adds a row of `cells`, copying their texts; a row of another count of
  /// cells than the table's columns is refused, and nothing is added.
  core::Status addRow(std::initializer_list<std::string_view> cells);
  /// Adds a column after the last: `cellOf(row)` of every row.
  void addColumn(const std::function<std::string(size_t row)>& cellOf);

  size_t rows() const { return rows_; }
  size_t columns() const { return columns_ + added_.size(); }
  std::string_view cell(size_t row, size_t column) const {
    if (column >= columns_) return added_[column - columns_][row];
    return chunks_[row / kChunkRows][(row % kChunkRows) * columns_ + column];
  }

 private:
  // Rows are kept in chunks of a fixed count, so a long table never copies
  // its cells into a list twice the size as it grows.
  static constexpr size_t kChunkRows = 4096;
  size_t columns_;  // of the rows as added
  size_t rows_ = 0;
  core::TextArena texts_;
  std::vector<std::vector<std::string_view>> chunks_;  // kChunkRows rows each, row by row
  std::vector<std::vector<std::string_view>> added_;   // each added column, a cell a row
};

/// renderTable (frame/output.h) of the rows of `table`, whose columns match
/// `headers`. Without a terminal the columns are written straight from the
/// table's cells.
core::Status renderTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                         const cellTable& table, int phaseColumn);

}  // namespace cli
