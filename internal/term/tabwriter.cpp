/*
 * Flush cuts the buffered text into lines and tab-ended cells with display widths, then lets
 * Formatter lay them out. Formatter recurses column by column. For the current column it finds
 * each run of consecutive lines that have a tab-ended cell there, gives that run one width, and
 * recurses into the next column for that run. Lines outside any run are written with the widths
 * fixed so far. WriteColumns skips all of this for tables where every line has the same columns,
 * measuring each column once and streaming the output.
 */
#include "internal/term/tabwriter.h"

#include <algorithm>
#include <vector>

#include "internal/term/width.h"

namespace term {

namespace {

// The text views into the TabWriter's buffer, so the buffer must stay unchanged until formatting
// has written its output.
struct Cell {
  std::string_view text;
  size_t width;
};
using Line = std::vector<Cell>;

class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, bool lastTerminated, size_t minWidth, size_t padding, char padChar)
      : lines_(lines), lastTerminated_(lastTerminated), minWidth_(minWidth), padding_(padding), padChar_(padChar) {}

  // Go's recursive column-block algorithm: widths_ holds the widths of the
  // columns left of the one being measured.
  void Format(size_t line0, size_t line1) {
    const size_t column = widths_.size();
    for (size_t cur = line0; cur < line1; ++cur) {
      // A cell belongs to this column only if a tab follows it, that is when the line has more
      // than column+1 cells; the last cell of a line never sets a width.
      if (column + 1 >= lines_[cur].size()) continue;
      WriteLines(line0, cur);
      line0 = cur;
      // With padding 1, the lines "a\tb", "ccc\td" and "e" form a column-0 block of the first two
      // lines, of width max(1,3)+1 = 4. "a" then gets three pad characters, and "e" is written
      // after the block.
      size_t width = minWidth_;
      for (; cur < line1; ++cur) {
        if (column + 1 >= lines_[cur].size()) break;
        width = std::max(width, lines_[cur][column].width + padding_);
      }
      widths_.push_back(width);
      Format(line0, cur);
      widths_.pop_back();
      line0 = cur;
      // Once the block reaches line1, nothing is left to scan.
      if (cur == line1) break;
    }
    WriteLines(line0, line1);
  }

  std::string out;

 private:
  void WriteLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out.append(line[j].text);
        // Cells beyond the known widths, such as a line's last cell, are written unpadded.
        if (j < widths_.size() && line[j].width < widths_[j]) {
          out.append(widths_[j] - line[j].width, padChar_);
        }
      }
      // The index is checked against all lines, so only the very last line may lack a line feed,
      // and it lacks one only when the text did not end with one.
      if (i + 1 < lines_.size() || lastTerminated_) out += '\n';
    }
  }

  const std::vector<Line>& lines_;
  bool lastTerminated_;
  size_t minWidth_, padding_;
  char padChar_;
  std::vector<size_t> widths_;
};

}  // namespace

core::Status TabWriter::Flush() {
  std::vector<Line> lines;
  std::string_view rest = buffer_;
  // Text ending in a line feed leaves rest empty, so no empty trailing line appears: "a\n" is one
  // terminated line.
  bool lastTerminated = false;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view text = rest.substr(0, nl);
    Line line;
    size_t start = 0;
    for (;;) {
      size_t tab = text.find('\t', start);
      // A line with k tabs yields k+1 cells, and the last of them may be empty.
      std::string_view cell = text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      line.push_back({cell, DisplayWidth(cell)});
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) {
      rest = {};
      lastTerminated = false;
    } else {
      rest.remove_prefix(nl + 1);
      lastTerminated = true;
    }
  }
  Formatter f(lines, lastTerminated, minWidth_, padding_, padChar_);
  f.Format(0, lines.size());
  // The buffer is cleared only after formatting, because the cells view into it.
  buffer_.clear();
  out_ << f.out;
  out_.flush();
  if (!out_) return core::Fail("write error");
  return core::Ok();
}

core::Status WriteColumns(std::ostream& out, std::span<const std::string_view> headers, size_t rows,
                          const CellText& cell, size_t minWidth, size_t padding, char padChar) {
  const size_t columns = headers.size();
  // With no headers every row would be empty, so only a single line feed is written.
  if (columns == 0) rows = 0;
  // Every line has a cell in every column, so each column but the last is
  // one block as wide as its widest cell plus the padding.
  std::vector<size_t> widths(columns, minWidth);
  // The last column is never padded and so is never measured. Each cell is asked for twice, here
  // and when written, and the widths assume it gives the same text both times.
  for (size_t j = 0; j + 1 < columns; ++j) {
    widths[j] = std::max(widths[j], DisplayWidth(headers[j]) + padding);
    for (size_t i = 0; i < rows; ++i) widths[j] = std::max(widths[j], DisplayWidth(cell(i, j)) + padding);
  }

  constexpr size_t kPiece = 64 << 10;
  std::string piece;
  // The extra room holds the line that pushes the piece past kPiece.
  piece.reserve(kPiece + 4096);
  auto line = [&](auto&& cellOf) -> bool {
    for (size_t j = 0; j < columns; ++j) {
      const std::string_view text = cellOf(j);
      piece.append(text);
      if (j + 1 < columns) {
        if (const size_t w = DisplayWidth(text); w < widths[j]) piece.append(widths[j] - w, padChar);
      }
    }
    piece += '\n';
    // A piece goes out once it reaches 64 KiB. A failed stream stops the remaining rows, and then
    // the rest of the piece is not written.
    if (piece.size() < kPiece) return true;
    out << piece;
    piece.clear();
    return bool(out);
  };
  bool ok = line([&](size_t j) { return headers[j]; });
  for (size_t i = 0; ok && i < rows; ++i) ok = line([&](size_t j) { return cell(i, j); });
  if (ok) out << piece;
  out.flush();
  if (!out) return core::Fail("write error");
  return core::Ok();
}

}  // namespace term
