#include "internal/cli/frame/output.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "core/text.h"
#include "internal/cli/frame/files.h"
#include "internal/term/form.h"
#include "core/sanitize.h"
#include "internal/term/table.h"
#include "internal/term/tabwriter.h"
#include "wire/json.h"
#include "wire/json_packed.h"
#include "wire/yaml.h"

namespace cli {
namespace {

// A write to a pipe whose reader went away (`| head`).
const core::Error kReaderGone("broken pipe");

core::Error UnknownOutputFormat(std::string_view output) {
  return core::Error("unknown output format " + core::Quote(output) + " (want table, json, or yaml)");
}

}  // namespace

core::Status writeText(std::ostream& out, std::string_view text) {
  errno = 0;
  out << text;
  out.flush();
  if (!out) return core::Fail(writeError());
  return core::Ok();
}

std::vector<std::vector<std::string>> safeCells(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> safe;
  safe.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string>& cells = safe.emplace_back();
    cells.reserve(row.size());
    for (const std::string& cell : row) cells.push_back(core::SafeCell(cell));
  }
  return safe;
}

core::Error writeError() {
  const int saved = errno;
  if (saved == 0) return core::Error("write error");
  const std::string reason = core::ErrnoReason(saved);
  if (saved == EPIPE) return core::Error::WithCause("write error: " + reason, kReaderGone);
  return core::Error("write error: " + reason);
}

bool isReaderGone(const core::Error& err) { return err.Is(kReaderGone); }

core::Status checkReader(int fd) {
  if (fd < 0) return core::Ok();
  // The write end of a pipe reports POLLERR once the read end is closed.
  pollfd p{fd, 0, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) {
    return core::Fail(core::Error::WithCause("write error: broken pipe", kReaderGone));
  }
  return core::Ok();
}

bool isTTY(const rootOptions& opts) { return opts.isTTY(); }

std::string stylePhase(const rootOptions& opts, std::string_view phase) {
  return stylePhase(opts.palette(), phase);
}

core::Status renderTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows, int phaseColumn) {
  if (!opts.isTTY()) return renderPlainTable(out, headers, rows);
  const Palette& palette = opts.palette();
  std::vector<std::vector<std::string>> styled = safeCells(rows);
  for (auto& row : styled) {
    if (phaseColumn >= 0 && static_cast<size_t>(phaseColumn) < row.size()) {
      row[static_cast<size_t>(phaseColumn)] = stylePhase(palette, row[static_cast<size_t>(phaseColumn)]);
    }
  }
  const term::TableStyles styles{
      .border = palette.dimStyle,
      .header = palette.accentBoldStyle,
      .cell = palette.mutedStyle,
  };
  // The rendered table ends with a line break already.
  return writeText(out, term::RenderBorderedTable(headers, styled, styles));
}

void cellTable::addRow(std::initializer_list<std::string_view> cells) {
  if (rows_ % kChunkRows == 0) chunks_.emplace_back().reserve(kChunkRows * columns_);
  std::vector<std::string_view>& chunk = chunks_.back();
  for (std::string_view cell : cells) chunk.push_back(texts_.Keep(cell));
  ++rows_;
}

void cellTable::addColumn(const std::function<std::string(size_t row)>& cellOf) {
  std::vector<std::string_view> column;
  column.reserve(rows_);
  for (size_t i = 0; i < rows_; ++i) column.push_back(texts_.Keep(cellOf(i)));
  added_.push_back(std::move(column));
}

core::Status renderTable(const rootOptions& opts, std::ostream& out, const std::vector<std::string>& headers,
                         const cellTable& table, int phaseColumn) {
  if (opts.isTTY()) {
    // A bordered table is for a person to read: a list of strings does.
    tableRows rows(table.rows());
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < table.columns(); ++j) rows[i].emplace_back(table.cell(i, j));
    }
    return renderTable(opts, out, headers, rows, phaseColumn);
  }
  // Server text is nearly always safe as it is; only the cells that are not
  // get a copy.
  const size_t columns = table.columns();
  std::unordered_map<size_t, std::string> escaped;
  for (size_t i = 0; i < table.rows(); ++i) {
    for (size_t j = 0; j < columns; ++j) {
      if (!core::IsSafeCell(table.cell(i, j))) escaped.emplace(i * columns + j, core::SafeCell(table.cell(i, j)));
    }
  }
  auto cell = [&](size_t row, size_t column) -> std::string_view {
    if (!escaped.empty()) {
      if (auto it = escaped.find(row * columns + column); it != escaped.end()) return it->second;
    }
    return table.cell(row, column);
  };
  const std::vector<std::string_view> names(headers.begin(), headers.end());
  errno = 0;
  if (auto st = term::WriteColumns(out, names, table.rows(), cell, 2, 2, ' '); !st) return core::Fail(writeError());
  return core::Ok();
}

core::Status renderPlainTable(std::ostream& out, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows, size_t minCellWidth) {
  term::TabWriter tw(out, minCellWidth, 2, ' ');
  auto line = [&tw](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) tw.Write("\t");
      tw.Write(cells[i]);
    }
    tw.Write("\n");
  };
  line(headers);
  for (const auto& row : safeCells(rows)) line(row);
  errno = 0;
  if (auto st = tw.Flush(); !st) return core::Fail(writeError());
  return core::Ok();
}

core::Status confirmTeardown(const rootOptions& opts, bool yes, std::string_view question) {
  if (yes) return core::Ok();
  if (!opts.isTTY()) return core::Fail(std::string(question) + " - re-run with --yes");
  const Palette& palette = opts.palette();
  term::ConfirmForm form{
      .title = std::string(question) + "?",
      .affirmative = "Ja, löschen",
      .negative = "Abbrechen",
      .defaultYes = false,
      .selected = palette.accentBoldStyle,
      .unselected = palette.dimStyle,
  };
  // The form draws where the user looks: standard output, a terminal here.
  const term::Answer answer = TRY(form.Run(opts.runtime.stdinFd, opts.runtime.Out()));
  if (answer == term::Answer::Yes) return core::Ok();
  return core::Fail("abgebrochen");
}

core::Result<bool> rootOptions::printStructured(std::ostream& out, const wire::TypeOps* type,
                                                const void* value) const {
  if (output.empty() || output == "table") return false;
  if (output == "json") {
    // Written as it is encoded: a list of thousands of records never has
    // its whole text in memory beside the records.
    std::optional<core::Error> failed;
    auto piece = [&](std::string_view text) {
      core::Status written = writeText(out, text);
      if (!written) failed = written.error();
      return bool(written);
    };
    core::Status encoded = wire::EncodeJSONTo(type, value, wire::Indent::TwoSpaces, piece);
    if (failed) return core::Fail(*failed);
    TRY(encoded);
    TRY(writeText(out, "\n"));
    return true;
  }
  if (output == "yaml") {
    const std::string text = TRY(wire::EncodeYAML(type, value));
    TRY(writeText(out, text));
    return true;
  }
  return core::Fail(UnknownOutputFormat(output));
}

namespace {

// The text of the page record of `items` from item `from` on, appended to
// `piece` until it holds at least `size` bytes or the items end; the index
// of the first item left out. The opening and the end of the record come
// with the first and the last item.
size_t appendItemsPage(std::string& piece, std::span<const packedItem> items, size_t from, size_t size) {
  if (from == 0) piece.append("{\n  \"items\": [");
  size_t i = from;
  for (; i < items.size() && piece.size() < size; ++i) {
    // Each line two levels deeper; a line break inside a string is escaped,
    // so every one in the text is the layout's.
    const packedItem& item = items[i];
    const std::string_view separator = i == 0 ? "\n    " : ",\n    ";
    const size_t at = piece.size();
    piece.resize_and_overwrite(at + separator.size() + item.deeper, [&](char* d, size_t) {
      std::memcpy(d + at, separator.data(), separator.size());
      return static_cast<size_t>(wire::UnpackJSON(d + at + separator.size(), item.text, 4) - d);
    });
  }
  if (i == items.size()) piece.append("\n  ]\n}\n");
  return i;
}

}  // namespace

core::Status printJSONItemsPage(std::ostream& out, std::span<const packedItem> items) {
  if (items.empty()) return writeText(out, "{\n  \"items\": []\n}\n");
  // Written a piece at a time, each made from the items' texts as it goes.
  constexpr size_t kPiece = 256 << 10;
  std::string piece;
  for (size_t from = 0; from < items.size(); piece.clear()) {
    from = appendItemsPage(piece, items, from, kPiece);
    TRY(writeText(out, piece));
  }
  return core::Ok();
}

core::Status rootOptions::checkOutputFormat() const {
  if (output.empty() || output == "table" || output == "json" || output == "yaml") return core::Ok();
  return core::Fail(UnknownOutputFormat(output));
}

core::Status printStructuredOrYAML(const rootOptions& opts, std::ostream& out, const wire::TypeOps* type,
                                   const void* value) {
  if (TRY(opts.printStructured(out, type, value))) return core::Ok();
  return writeText(out, TRY(wire::EncodeYAML(type, value)));
}

core::Status readSpecFile(const std::string& path, const wire::TypeOps* type, void* out) {
  const std::string text = TRY(readFile(path, kSpecFileLimit));
  if (auto st = wire::DecodeYAML(text, type, out, wire::Strictness::Lenient); !st) {
    return core::Fail(core::Error::Wrap("parsing " + path, st.error()));
  }
  return core::Ok();
}

std::string orDash(std::string_view text) { return text.empty() ? "-" : std::string(text); }

std::string orDefault(std::string_view text, std::string_view fallback) {
  return std::string(text.empty() ? fallback : text);
}

std::string modeKeyword(std::string_view value) { return core::ToLowerASCII(core::TrimASCIISpace(value)); }

std::string joinTexts(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

std::vector<std::string> sortedKeys(const std::map<std::string, std::string>& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);  // a std::map is ordered by byte already
  return keys;
}

}  // namespace cli
