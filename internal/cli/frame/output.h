#pragma once
// The output helpers every command prints through: the terminal test, phase
// colours, tables (bordered and coloured at a terminal, tab-aligned plain
// text otherwise), the teardown confirmation and small text functions.
// Structured output (-o json|yaml) is rootOptions::printStructured (frame/root.h).
// Nothing here writes to standard error.

#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text_arena.h"
#include "internal/cli/frame/palette.h"
#include "internal/cli/frame/root.h"
#include "wire/json_packed.h"

namespace cli {

/// Standard input and standard output are both terminals.
bool isTTY(const rootOptions& opts);

/// `phase` in the style of its kind, with the palette of the run.
std::string stylePhase(const rootOptions& opts, std::string_view phase);

/// Writes a table of `headers` and `rows` to `out`; the cells hold server
/// text and go through core::SafeCell, so they are passed in unstyled. At a
/// terminal: bordered,
/// header in accentBoldStyle, cells in mutedStyle, borders in dimStyle, the
/// cell at `phaseColumn` of each row (-1: none) through stylePhase.
/// Otherwise plain columns (renderPlainTable).
core::Status renderTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows, int phaseColumn);

/// renderTable of `items`, one row an item: the cells that `row` gives it.
template <class Item, class Row>
core::Status renderItemTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                             const std::vector<Item>& items, Row&& row, int phaseColumn = -1) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const Item& item : items) rows.push_back(row(item));
  return renderTable(opts, out, headers, rows, phaseColumn);
}

/// The rows of a table: one list of cells a row.
using tableRows = std::vector<std::vector<std::string>>;

/// The cells of a table too long to keep as a list of strings a cell (a
/// whole collection, one row an item): every cell's text packed into one
/// arena, the rows as views into it, as the server sent them.
class cellTable {
 public:
  explicit cellTable(size_t columns) : columns_(columns) {}

  /// Adds a row of exactly `columns` cells; the texts are copied.
  void addRow(std::initializer_list<std::string_view> cells);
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

/// renderTable of the rows of `table`, whose columns match `headers`.
/// Without a terminal the columns are written straight from the table's
/// cells (renderPlainTable's layout).
core::Status renderTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                         const cellTable& table, int phaseColumn);

/// The plain form of a table: tab-aligned columns (minimum width
/// `minCellWidth`, padding 2, blanks), the header line first, no colour;
/// cells through core::SafeCell.
core::Status renderPlainTable(std::ostream& out, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows, size_t minCellWidth = 2);

/// Every cell of `rows` through core::SafeCell: control characters, tabs
/// and line breaks shown as visible escapes.
std::vector<std::vector<std::string>> safeCells(const std::vector<std::vector<std::string>>& rows);

/// Asks before tearing something down: nil when `yes` is set or the user
/// says yes at the terminal ("abgebrochen" for no or an aborted form);
/// without a terminal fails with "`question` - re-run with --yes".
/// `question` has no question mark.
core::Status confirmTeardown(const rootOptions& opts, bool yes, std::string_view question);

/// `text`, or "-" when it is empty.
std::string orDash(std::string_view text);
/// `text`, or `fallback` when it is empty.
std::string orDefault(std::string_view text, std::string_view fallback);
/// `value` with surrounding white space trimmed and ASCII letters
/// lower-cased: how mode values of flags (--color, --pager, --time-format
/// keywords) are compared.
std::string modeKeyword(std::string_view value);
/// `items` joined by `separator` ("a, b").
std::string joinTexts(const std::vector<std::string>& items, std::string_view separator);
/// The keys of `map` in ascending byte order.
std::vector<std::string> sortedKeys(const std::map<std::string, std::string>& map);

/// Writes `text` to `out` and flushes it; a stream that fails gives
/// writeError().
core::Status writeText(std::ostream& out, std::string_view text);

/// The error of a stream that failed to take output ("write error: <reason>").
/// After EPIPE (the reader went away) it is one that `isReaderGone` knows.
core::Error writeError();

/// Whether `err` is (or wraps) a write to a pipe whose reader went away:
/// it had what it wanted, and the command ends quietly with exit code 0.
bool isReaderGone(const core::Error& err);

/// For loops that write only when something changed: fails as a write
/// would (an error `isReaderGone` knows) once `fd` is a pipe whose reader
/// went away; succeeds for every other descriptor, and for -1.
core::Status checkReader(int fd);

/// With -o json or -o yaml the structured form of `value`; otherwise
/// `value` as YAML, the text form of records that have no table of their
/// own (show and dry-run answers).
/// The packed text of one item of a long list (EncodeJSONTo with
/// wire::Indent::TwoSpacesPacked of the item alone) and what its layout
/// adds (unpackedBy) to the size of its text in a page record, two levels
/// deeper (packedItem::of).
struct packedItem {
  std::string_view text;
  size_t deeper = 0;  // the size of the text two levels deeper

  static packedItem of(std::string_view text, const wire::PackedLayout& layout) {
    return {text, layout.unpackedSize(text.size(), 4)};
  }
};

/// Writes what printStructured writes with -o json for a page record that
/// holds only items, from the items' own packed texts.
core::Status printJSONItemsPage(std::ostream& out, std::span<const packedItem> items);

core::Status printStructuredOrYAML(const rootOptions& opts, std::ostream& out, const wire::TypeOps* type,
                                   const void* value);
template <class T>
core::Status printStructuredOrYAML(const rootOptions& opts, std::ostream& out, const T& value) {
  return printStructuredOrYAML(opts, out, wire::TypeOf<T>(), &value);
}

/// Reads the -f file at `path` whole and decodes it as YAML into `out`
/// (a fresh record; keys the record lacks are ignored). A read error comes
/// back as it is, a decoding error as "parsing PATH: <cause>".
core::Status readSpecFile(const std::string& path, const wire::TypeOps* type, void* out);
template <class T>
core::Status readSpecFile(const std::string& path, T& out) {
  return readSpecFile(path, wire::TypeOf<T>(), &out);
}

}  // namespace cli
