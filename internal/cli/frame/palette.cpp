/*
 * Maps six colour roles to a light and a dark hex value, turns the chosen side into the palette's
 * colours and styles, and colours phase names by which of three fixed sets they fall in. Build
 * picks every colour first and derives each style from those picked colours, so a style never
 * mixes the two backgrounds. stylePhase tries the good, failed and busy sets in that order; text
 * in none of them comes back as an unstyled copy.
 */
#include "internal/cli/frame/palette.h"

#include <array>

namespace cli {
namespace {

struct ColorPair {
  std::string_view light;
  std::string_view dark;
  // The parameter shadows the member, so the member needs this->; a bare dark here would be the
  // bool.
  term::Color pick(bool dark) const { return term::Color::Hex(dark ? this->dark : light); }
};

constexpr ColorPair kAccent{"#014C6A", "#6FA8D0"};
constexpr ColorPair kMuted{"#444444", "#CADFEB"};
constexpr ColorPair kSubtle{"#D6EEFC", "#0A3B52"};
constexpr ColorPair kWarn{"#7A6801", "#EBC803"};
constexpr ColorPair kOk{"#1E7A4A", "#31BC71"};
constexpr ColorPair kError{"#B1073A", "#E35580"};

term::Style Foreground(term::Color color) {
  term::Style s;
  s.foreground = color;
  return s;
}

constexpr std::array<std::string_view, 3> kGoodPhases{"Live", "Ready", "Succeeded"};
constexpr std::array<std::string_view, 4> kFailedPhases{"Failed", "Displaced", "BlockedOnEntitlement",
                                                        "BlockedOnMaterializer"};
constexpr std::array<std::string_view, 7> kBusyPhases{"Pending",    "Running",        "CanaryGate",      "Converting",
                                                      "Validating", "AwaitingDeploy", "AwaitingCapacity"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view text) {
  for (std::string_view item : list) {
    if (item == text) return true;
  }
  return false;
}

}  // namespace

Palette Palette::Build(bool dark) {
  Palette p;
  p.accentColor = kAccent.pick(dark);
  p.mutedColor = kMuted.pick(dark);
  p.subtleColor = kSubtle.pick(dark);
  p.warnColor = kWarn.pick(dark);
  p.okColor = kOk.pick(dark);
  p.errorColor = kError.pick(dark);

  p.mutedStyle = Foreground(p.mutedColor);
  p.subtleStyle = Foreground(p.subtleColor);
  p.okStyle = Foreground(p.okColor);
  p.errorStyle = Foreground(p.errorColor);
  p.accentStyle = Foreground(p.accentColor);
  // Bold is set after the assignment, because assigning Foreground's result afterwards would clear
  // it; highlightStyle and dimStyle keep the same order.
  p.accentBoldStyle = Foreground(p.accentColor);
  p.accentBoldStyle.bold = true;
  p.highlightStyle = Foreground(p.warnColor);
  p.highlightStyle.bold = true;
  p.boxStyle.border = true;
  p.boxStyle.borderForeground = p.subtleColor;
  p.boxStyle.paddingLeft = 2;
  p.boxStyle.paddingRight = 2;
  p.dimStyle = Foreground(p.mutedColor);
  p.dimStyle.faint = true;
  return p;
}

// Example: "Running" is only in the busy set and gets accentStyle; "running" matches no set and
// comes back unchanged.
std::string stylePhase(const Palette& palette, std::string_view phase) {
  if (Contains(kGoodPhases, phase)) return palette.okStyle.Render(phase);
  if (Contains(kFailedPhases, phase)) return palette.errorStyle.Render(phase);
  if (Contains(kBusyPhases, phase)) return palette.accentStyle.Render(phase);
  return std::string(phase);
}

}  // namespace cli
