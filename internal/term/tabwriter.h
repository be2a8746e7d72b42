#pragma once
// A tab-aligning column writer with the column rules of Go's text/tabwriter
// (flags 0): text is cut into cells at tabs; a cell that a tab ends belongs
// to a column, and consecutive lines that have a cell in a column form one
// block whose width is its widest cell plus the padding, at least the
// minimum width. The last cell of a line is not padded. Widths are display
// widths.

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace term {

class TabWriter {
 public:
  TabWriter(std::ostream& out, size_t minWidth, size_t padding, char padChar = ' ')
      : out_(out), minWidth_(minWidth), padding_(padding), padChar_(padChar) {}

  /// Buffers `text`; nothing is written before Flush.
  void Write(std::string_view text) { buffer_.append(text); }

  /// Formats and writes everything buffered; the stream's failure is the error.
  core::Status Flush();

 private:
  std::ostream& out_;
  size_t minWidth_, padding_;
  char padChar_;
  std::string buffer_;
};

/// The text of the cell of a row and a column, for WriteColumns.
using CellText = std::function<std::string_view(size_t row, size_t column)>;

/// What a TabWriter of `minWidth`, `padding` and `padChar` writes for the
/// line of `headers` followed by `rows` lines of `headers.size()` cells
/// each (`cell` of the row and the column), every line ending in a line
/// break, when no cell holds a tab or a line break: the cells of a column
/// padded to its widest cell plus the padding, at least the minimum width,
/// the last cell of a line as it is. Written straight from the cells in
/// pieces of about 64 KiB, so a long table is never held a second time as
/// one text; the stream's failure is the error.
core::Status WriteColumns(std::ostream& out, std::span<const std::string_view> headers, size_t rows,
                          const CellText& cell, size_t minWidth, size_t padding, char padChar = ' ');

}  // namespace term
