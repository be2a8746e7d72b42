#include "internal/cli/frame/logrender.h"

// Implementation notes. render is the hot path (a followed log can run for
// hours, a stored window is tens of megabytes): it reads into one 64 KiB
// buffer, builds the displayed lines of each read into one output string
// and writes that with one call, then flushes, so that what arrived is on
// the screen before the next read waits. The local zone is looked up once
// per hour of log time rather than once per line (a lookup costs a stat of
// /etc/localtime in glibc): an hour whose first and last second share offset
// and zone name has no transition inside, and its lines take that offset.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>

#include "core/quote.h"
#include "internal/cli/frame/config.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {
namespace {

constexpr size_t kLevelScanBytes = 200;
// As much as one receive of a log stream (client/http.cpp), so that one
// read takes one receive and one write hands it on.
constexpr size_t kReadBuffer = 128 << 10;
// A line that grows past this without a line break is handed on in pieces of
// about this size (as the status screen reads its log), so that a stream
// without line breaks cannot make the renderer hold it whole.
constexpr size_t kLinePiece = 64 << 10;

// Where to cut the first `limit` bytes of a long line: not inside a UTF-8
// sequence (the terminal filter would take its halves for bad bytes) and not
// after a carriage return (it may be the one before the line feed). A piece
// may still end in a carriage return when several follow each other; that
// one is not the last before the line feed, and the piece keeps it.
size_t PieceEnd(std::string_view text, size_t limit) {
  size_t cut = std::min(limit, text.size());
  for (int back = 0; back < 3 && cut > 1 && cut < text.size() &&
                     (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80;
       ++back) {
    --cut;
  }
  if (cut > 1 && text[cut - 1] == '\r') --cut;
  return cut;
}

// `raw` without its line break and the carriage return before it; the
// result tells whether there was a line break. Only the end of a line loses
// a carriage return: a piece cut from inside one keeps every byte.
bool TrimLineEnd(std::string_view& raw, logRenderer::pieceEnd end) {
  const bool lineBreak = !raw.empty() && raw.back() == '\n';
  if (lineBreak) raw.remove_suffix(1);
  if (end == logRenderer::pieceEnd::lineEnd && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return lineBreak;
}

// The errno of a write to a pipe whose reader is gone, as a sentinel the
// log commands recognise.
const core::Error kBrokenPipe("broken pipe");

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct LevelWord {
  std::string_view word;  // upper case
  logLevel level;
};
// Searched in this order; an earlier row wins a tie of positions.
constexpr LevelWord kLevelWords[] = {
    {"CRITICAL", logLevel::error}, {"FATAL", logLevel::error}, {"ERROR", logLevel::error},
    {"ERR", logLevel::error},      {"WARNING", logLevel::warn}, {"WARN", logLevel::warn},
    {"DEBUG", logLevel::debug},    {"TRACE", logLevel::debug},  {"INFO", logLevel::info},
};

// The layout of llama.cpp server logs: a time column, then a level letter.
levelSpan scanLlamaColumn(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return {};
  for (size_t i = 0; i < blank; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == ':')) return {};
  }
  size_t i = blank;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i + 1 >= text.size() || text[i + 1] != ' ') return {};
  logLevel level = logLevel::none;
  switch (text[i]) {
    case 'I': level = logLevel::info; break;
    case 'W': level = logLevel::warn; break;
    case 'E': level = logLevel::error; break;
    case 'D':
    case 'V': level = logLevel::debug; break;
    default: return {};
  }
  return {level, i, i + 1};
}

// The earliest whole word of the table. A whole word is bounded by bytes
// that are no ASCII letter, digit or underscore, so each occurrence is
// exactly one maximal run of such bytes: the first run that spells a word
// of the table decides, and no two words can spell the same run.
levelSpan scanTextLevel(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!IsWordByte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    const size_t length = end - i;
    if (length >= 3 && length <= 8) {
      for (const LevelWord& w : kLevelWords) {
        if (w.word.size() != length) continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k) same = Upper(text[i + k]) == w.word[k];
        if (same) return {w.level, i, end};
      }
    }
    i = end;
  }
  return {};
}

void Paint(std::string& out, std::string_view prefix, std::string_view text) {
  if (prefix.empty() || text.empty()) {
    out.append(text);
    return;
  }
  out.append(prefix).append(text).append(term::kReset);
}

levelSpan AppendColored(std::string& out, std::string_view text, std::string_view dim, std::string_view error) {
  const levelSpan span = scanLevel(text);
  switch (span.level) {
    case logLevel::debug: Paint(out, dim, text); break;
    case logLevel::error: Paint(out, error, text); break;
    case logLevel::warn:
      out.append(text.substr(0, span.start));
      Paint(out, error, text.substr(span.start, span.end - span.start));
      out.append(text.substr(span.end));
      break;
    case logLevel::info:
    case logLevel::none: out.append(text); break;
  }
  return span;
}

// The style a whole line of `level` is in: what the rest of a line handed on
// in pieces takes.
std::string_view StyleOf(logLevel level, std::string_view dim, std::string_view error) {
  switch (level) {
    case logLevel::debug: return dim;
    case logLevel::error: return error;
    default: return {};
  }
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

core::Error WriteFailure() {
  const int saved = errno;
  core::Error err = writeError();
  if (saved == EPIPE) return core::Error::WithCause(err.message(), kBrokenPipe);
  return err;
}

}  // namespace

// The local zone of one hour of log time, and the prefix of the last
// timestamp; see the notes at the top.
struct logRenderer::zoneCache {
  int64_t hour = std::numeric_limits<int64_t>::min();
  bool steady = false;
  core::Time base;  // the hour's first second in the local zone

  // With a layout that shows no fraction of a second, every timestamp of
  // one second (its text up to the fraction and from the zone on) gives the
  // same prefix.
  bool wholeSeconds = false;
  std::string second;  // "2006-01-02T15:04:05" of the last timestamp
  std::string zone;    // its text after the fraction: "Z", "+01:00"
  std::string prefix;  // its formatted prefix, the two blanks included

  /// The prefix of `stamp` when it is a time of the last timestamp's second.
  const std::string* same(std::string_view stamp) const {
    if (!wholeSeconds || prefix.empty() || stamp.size() < 20 || stamp.compare(0, 19, second) != 0) return nullptr;
    size_t i = 19;
    if ((stamp[i] == '.' || stamp[i] == ',') && i + 1 < stamp.size() && stamp[i + 1] >= '0' && stamp[i + 1] <= '9') {
      i += 2;
      while (i < stamp.size() && stamp[i] >= '0' && stamp[i] <= '9') ++i;
    }
    if (stamp.substr(i) != zone) return nullptr;
    return &prefix;
  }

  /// Keeps `prefix` as that of the second of `stamp`, a valid timestamp.
  void keep(std::string_view stamp, const std::string& formatted) {
    if (!wholeSeconds) return;
    size_t i = 19;
    if (stamp[i] == '.' || stamp[i] == ',') {
      ++i;
      while (i < stamp.size() && stamp[i] >= '0' && stamp[i] <= '9') ++i;
    }
    second.assign(stamp.substr(0, 19));
    zone.assign(stamp.substr(i));
    prefix = formatted;
  }

  core::Time local(const core::Time& t) {
    const int64_t h = FloorDiv(t.Unix(), 3600);
    if (h != hour) {
      hour = h;
      const core::Time first = core::Time::FromUnix(h * 3600).Local();
      const core::Time last = core::Time::FromUnix(h * 3600 + 3599).Local();
      steady = first.OffsetSeconds() == last.OffsetSeconds() && first.Format("MST") == last.Format("MST");
      base = first;
    }
    if (!steady) return t.Local();
    return base.Add(t.Sub(base));
  }
};

timestampSplit splitTimestamp(std::string_view text) {
  const size_t blank = text.find(' ');
  // The shortest RFC 3339 time, 2006-01-02T15:04:05Z, has 20 bytes; looking
  // at the shape first spares lines without one the cost of a parse error.
  if (blank == std::string_view::npos || blank < 20 || text[4] != '-' || (text[10] != 'T' && text[10] != 't')) {
    return {core::Time(), text, false};
  }
  auto parsed = core::Time::ParseRFC3339(text.substr(0, blank));
  if (!parsed) return {core::Time(), text, false};
  return {*parsed, text.substr(blank + 1), true};
}

levelSpan scanLevel(std::string_view text) {
  const std::string_view head = text.substr(0, kLevelScanBytes);
  if (levelSpan column = scanLlamaColumn(head); column.level != logLevel::none) return column;
  return scanTextLevel(head);
}

std::string colorByLevel(const Palette& palette, std::string_view text) {
  std::string out;
  AppendColored(out, text, palette.dimStyle.Prefix(), palette.errorStyle.Prefix());
  return out;
}

core::Result<std::string> resolveTimeFormat(const rootOptions& opts, std::string_view value) {
  std::string chosen(value);
  if (chosen.empty()) chosen = env(opts.runtime, "LOG_TIME_FORMAT");
  if (chosen.empty()) chosen = TRY(loadConfig(opts.runtime)).LogTimeFormat;
  const std::string keyword = modeKeyword(chosen);
  if (keyword.empty() || keyword == "iso") return std::string("2006-01-02 15:04:05");
  if (keyword == "full" || keyword == "rfc3339") return std::string("2006-01-02T15:04:05.000-07:00");
  if (keyword == "time" || keyword == "short") return std::string("15:04:05");
  if (keyword == "off" || keyword == "none" || keyword == "false") return std::string();
  if (!core::LayoutHasElement(chosen)) {
    return core::Fail("time format " + core::Quote(chosen) +
                      " is neither one of the keywords iso, full, time and off nor a time layout such as "
                      "15:04:05.000");
  }
  return chosen;
}

core::Result<bool> resolveColor(const rootOptions& opts, std::string_view value) {
  const std::string mode = modeKeyword(value);
  if (mode.empty() || mode == "auto") return opts.isTTY() && opts.runtime.Getenv("NO_COLOR").empty();
  if (mode == "always" || mode == "true" || mode == "force") return true;
  if (mode == "never" || mode == "false" || mode == "none") return false;
  return core::Fail("unknown --color " + core::Quote(value) + " (want auto, always, or never)");
}

logRenderer::logRenderer(std::string timeFormat, bool color, const Palette& palette)
    : timeFormat_(std::move(timeFormat)), color_(color) {
  if (color_) {
    dimPrefix_ = palette.dimStyle.Prefix();
    errorPrefix_ = palette.errorStyle.Prefix();
  }
}

void logRenderer::appendLine(std::string& out, std::string_view raw, zoneCache* cache, pieceEnd end,
                             std::string_view* style) const {
  const bool lineBreak = TrimLineEnd(raw, end);

  std::string_view text = raw;
  if (!timeFormat_.empty()) {
    const size_t blank = raw.find(' ');
    const std::string* known =
        cache != nullptr && blank != std::string_view::npos ? cache->same(raw.substr(0, blank)) : nullptr;
    if (known != nullptr) {
      if (color_) {
        Paint(out, dimPrefix_, *known);
      } else {
        out += *known;
      }
      text = raw.substr(blank + 1);
    } else if (const timestampSplit split = splitTimestamp(raw); split.found) {
      const core::Time local = cache != nullptr ? cache->local(split.time) : split.time.Local();
      std::string prefix = local.Format(timeFormat_);
      prefix += "  ";
      if (color_) {
        Paint(out, dimPrefix_, prefix);
      } else {
        out += prefix;
      }
      if (cache != nullptr) cache->keep(raw.substr(0, raw.size() - split.rest.size() - 1), prefix);
      text = split.rest;
    }
  }
  std::string safe;
  if (filter_) {
    safe = core::SafeText(text);
    text = safe;
  }
  if (color_) {
    const levelSpan span = AppendColored(out, text, dimPrefix_, errorPrefix_);
    if (style != nullptr) *style = StyleOf(span.level, dimPrefix_, errorPrefix_);
  } else {
    out.append(text);
  }
  if (lineBreak) out += '\n';
}

void logRenderer::appendPiece(std::string& out, std::string_view raw, pieceEnd end, std::string_view style) const {
  const bool lineBreak = TrimLineEnd(raw, end);
  std::string safe;
  if (filter_) {
    safe = core::SafeText(raw);
    raw = safe;
  }
  Paint(out, style, raw);
  if (lineBreak) out += '\n';
}

std::string logRenderer::line(std::string_view raw) const {
  std::string out;
  out.reserve(raw.size() + 32);
  appendLine(out, raw, nullptr, pieceEnd::lineEnd);
  return out;
}

core::Status logRenderer::render(std::ostream& out, core::Reader& in, int directFd) const {
  zoneCache cache;
  if (!timeFormat_.empty()) {
    // A layout shows no fraction when two times of one second look alike in it.
    cache.wholeSeconds = core::Time::FromUnix(1136214245).Format(timeFormat_) ==
                         core::Time::FromUnix(1136214245, 987654321).Format(timeFormat_);
  }
  std::string buffer(kReadBuffer, '\0');
  std::string carry;        // the start of a line whose line break has not arrived
  bool continuing = false;  // pieces of the current line were handed on already
  std::string_view style;   // the style of the current line's text, for its later pieces
  std::string rendered;
  if (directFd >= 0) {
    // Whatever the stream still holds goes first.
    out.flush();
    if (!out) return core::Fail(WriteFailure());
  }
  auto flush = [&]() -> core::Status {
    if (rendered.empty()) return core::Ok();
    errno = 0;
    if (directFd >= 0) {
      const std::string_view piece = rendered;
      const bool written = core::WriteGathered(directFd, std::span(&piece, 1));
      rendered.clear();
      if (!written) {
        const core::Error err = WriteFailure();
        out.setstate(std::ios::badbit);  // the stream's later output is dropped too
        return core::Fail(err);
      }
      return core::Ok();
    }
    out.write(rendered.data(), static_cast<std::streamsize>(rendered.size()));
    out.flush();
    rendered.clear();
    if (!out) return core::Fail(WriteFailure());
    return core::Ok();
  };
  // One piece of a line, its first or a later one.
  auto hand = [&](std::string_view piece, pieceEnd end) {
    if (continuing) {
      appendPiece(rendered, piece, end, style);
    } else {
      style = {};
      appendLine(rendered, piece, &cache, end, &style);
    }
  };
  for (;;) {
    auto n = in.Read(buffer.data(), buffer.size());
    if (!n) {
      // The bytes that came before the failure are the log's too: the start
      // of a line still held goes out before the error. A failed write of
      // it comes first, as it would have before the read.
      if (!carry.empty()) hand(carry, pieceEnd::lineEnd);
      TRY(flush());
      return core::Fail(std::move(n).error());
    }
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        carry.append(chunk);
        size_t used = 0;
        while (carry.size() - used > kLinePiece) {
          const std::string_view rest = std::string_view(carry).substr(used);
          const size_t cut = PieceEnd(rest, kLinePiece);
          hand(rest.substr(0, cut), pieceEnd::cut);
          continuing = true;
          used += cut;
        }
        carry.erase(0, used);
        break;
      }
      if (carry.empty()) {
        hand(chunk.substr(0, nl + 1), pieceEnd::lineEnd);
      } else {
        carry.append(chunk.substr(0, nl + 1));
        hand(carry, pieceEnd::lineEnd);
        carry.clear();
      }
      continuing = false;
      chunk.remove_prefix(nl + 1);
    }
    TRY(flush());
  }
  if (!carry.empty()) hand(carry, pieceEnd::lineEnd);
  return flush();
}

bool isBrokenPipe(const core::Error& err) { return err.Is(kBrokenPipe); }

}  // namespace cli
