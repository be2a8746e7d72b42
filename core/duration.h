#pragma once
// Durations as Go's time package reads and writes them ("1h30m", "1.5s",
// "500ms").

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

using Duration = std::chrono::nanoseconds;

/// Reads a signed sequence of decimal numbers, each with an optional fraction
/// and a unit (ns, us, µs, μs, ms, s, m, h), such as "300ms", "-1.5h" or
/// "2h45m"; a lone "0" needs no unit. Refuses what does not fit in a Duration.
Result<Duration> ParseDuration(std::string_view text);

/// `d` as Go's Duration.String writes it: "1h0m0s", "15m0s", "1.5s", "500ms",
/// "1µs", "0s", "-2h3m4s".
std::string FormatDuration(Duration d);

/// `d` rounded to the nearest multiple of `m`, halfway values away from zero,
/// saturating at the range of Duration; `d` unchanged when `m` <= 0.
Duration RoundDuration(Duration d, Duration m);

}  // namespace core
