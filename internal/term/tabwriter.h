#pragma once
// A tab-aligning column writer with the column rules of Go's text/tabwriter
// (flags 0): text is cut into cells at tabs; a cell that a tab ends belongs
// to a column, and consecutive lines that have a cell in a column form one
// block whose width is its widest cell plus the padding, at least the
// minimum width. The last cell of a line is not padded. Widths are display
// widths.

#include <ostream>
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

}  // namespace term
