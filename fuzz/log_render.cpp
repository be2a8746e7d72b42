// The log renderer over any log text: the first byte picks the time layout,
// colour and the size of the pieces the stream arrives in, the rest is the
// log. Rendering the stream is the same as rendering its lines one by one
// (the renderer looks the local zone up once per hour of log time and
// formats a prefix once per second, a line alone does both itself; a line
// past 64 KiB comes in pieces, each in its colour), however the stream is cut; without a layout
// and colour a line comes out as it went in, less a carriage return before
// its line break; colour only adds the palette's sequences; the level found
// lies within the text's first 200 bytes.

#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "core/io.h"
#include "fuzz/check.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/frame/palette.h"
#include "internal/term/style.h"

namespace {

const cli::Palette& TestPalette() {
  static const cli::Palette palette = [] {
    // A zone with summer time, so that hours with a change of offset occur.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return cli::Palette::Build(true);
  }();
  return palette;
}

std::string WithoutSequences(std::string text, const cli::Palette& palette) {
  for (const std::string& s : {palette.dimStyle.Prefix(), palette.errorStyle.Prefix(), std::string(term::kReset)}) {
    for (size_t at; !s.empty() && (at = text.find(s)) != std::string::npos;) text.erase(at, s.size());
  }
  return text;
}

std::string LineByLine(const cli::logRenderer& r, std::string_view text) {
  std::string out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += r.line(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string Plain(std::string_view raw) {
  const bool lineBreak = !raw.empty() && raw.back() == '\n';
  if (lineBreak) raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return std::string(raw) + (lineBreak ? "\n" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const cli::Palette& palette = TestPalette();
  static constexpr std::string_view kLayouts[] = {
      "", "2006-01-02 15:04:05", "2006-01-02T15:04:05.000-07:00", "15:04:05", "Jan _2 15:04:05.000000 MST",
  };
  const std::string_view layout = kLayouts[data[0] % std::size(kLayouts)];
  const bool color = (data[0] / std::size(kLayouts)) % 2 == 1;
  const size_t piece = data[0] / (2 * std::size(kLayouts));  // 0: all at once
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const cli::logRenderer r{std::string(layout), color, palette};
  core::StringReader in{std::string(text), piece};
  std::ostringstream out;
  const core::Status st = r.render(out, in);
  fuzz::Check(st.has_value(), "rendering a stream failed");
  const std::string lines = LineByLine(r, text);
  // A line longer than 64 KiB goes out in pieces, each in the line's colour:
  // the same text, with more sequences.
  bool longLine = false;
  for (size_t start = 0; start < text.size() && !longLine;) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    longLine = end - start > (64u << 10);
    start = end;
  }
  if (longLine && color) {
    fuzz::Same("the stream rendered differs from its lines rendered one by one", WithoutSequences(out.str(), palette),
               WithoutSequences(lines, palette));
  } else {
    fuzz::Same("the stream rendered differs from its lines rendered one by one", out.str(), lines);
  }

  const cli::logRenderer plain{std::string(layout), false, palette};
  if (color) fuzz::Same("colour changed more than the sequences", WithoutSequences(lines, palette),
                        WithoutSequences(LineByLine(plain, text), palette));
  if (layout.empty() && !color) {
    const size_t nl = text.find('\n');
    const std::string_view first = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    fuzz::Same("a line without layout and colour changed", r.line(first), Plain(first));
  }

  const cli::levelSpan span = cli::scanLevel(text);
  fuzz::Check(span.start <= span.end && span.end <= std::min<size_t>(text.size(), 200), "a level span out of range");
  fuzz::Check((span.level == cli::logLevel::none) == (span.end == span.start), "a level without its span");
  if (const cli::timestampSplit split = cli::splitTimestamp(text); split.found) {
    fuzz::Check(split.rest.size() < text.size() && text.ends_with(split.rest) &&
                    text[text.size() - split.rest.size() - 1] == ' ',
                "the rest after a timestamp is not what follows its blank");
  } else {
    fuzz::Check(split.rest == text, "no timestamp found, yet the text was cut");
  }
  return 0;
}
