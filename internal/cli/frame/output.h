#pragma once
// The output helpers every command prints through: the terminal test, phase
// colours, tables (bordered and coloured at a terminal, tab-aligned plain
// text otherwise), the teardown confirmation and small text functions.
// Structured output (-o json|yaml) is rootOptions::printStructured (frame/root.h).
// Nothing here writes to standard error.

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "wire/types.h"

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

/// The plain form of a table: tab-aligned columns (minimum width
/// `minCellWidth`, padding 2, blanks), the header line first, no colour;
/// cells through core::SafeCell. A row of fewer or more cells than the
/// headers lines up as a tab-aligning writer lines it up.
core::Status renderPlainTable(std::ostream& out, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows, size_t minCellWidth = 2);

/// renderPlainTable of `rows` rows of one cell a header, `cell` of a row
/// and a column, written straight from the cells (a copy is made only of a
/// cell that core::SafeCell changes).
core::Status renderPlainColumns(std::ostream& out, const std::vector<std::string>& headers, size_t rows,
                                const std::function<std::string_view(size_t row, size_t column)>& cell,
                                size_t minCellWidth = 2);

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
