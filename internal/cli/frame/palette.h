#pragma once
// The colours and text styles every view of the program shares. Each colour
// has a value for light and one for dark terminal backgrounds; which one a
// run uses is decided once (rootOptions::palette).

#include <string>
#include <string_view>

#include "internal/term/style.h"

namespace cli {

struct Palette {
  // The six colours.
  term::Color accentColor;
  term::Color mutedColor;
  term::Color subtleColor;
  term::Color warnColor;
  term::Color okColor;
  term::Color errorColor;

  // The nine styles built from them.
  term::Style mutedStyle;       // body cells of tables, base text of the status screen
  term::Style subtleStyle;      // rules of the status screen
  term::Style okStyle;          // good phases
  term::Style errorStyle;       // failed phases, error log lines, login failures
  term::Style accentStyle;      // phases in progress
  term::Style accentBoldStyle;  // table headers, headings, the device-login code
  term::Style highlightStyle;   // the selected pod line of the status screen
  term::Style boxStyle;         // the box around a device-login code or a new key
  term::Style dimStyle;         // table borders, log timestamps, debug lines, hints

  /// The palette for a dark background (`dark`) or a light one.
  static Palette Build(bool dark);
};

/// `phase` in the style of its kind (good, failed, in progress); any other
/// text, the empty one included, unchanged. The match is exact.
std::string stylePhase(const Palette& palette, std::string_view phase);

}  // namespace cli
