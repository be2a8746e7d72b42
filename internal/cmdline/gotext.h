#pragma once
// Text conversions of the parser that users know from Go programs: a byte
// quoted as Go's %q does (whole texts go through core::Quote), integer and
// boolean parsing with strconv's rules and error texts, and the one-record
// CSV that list flags use. Internal to cmdline.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace cmdline::gotext {

/// `c` in single quotes as Go's %q prints a byte ('x', '\n', 'é' for 0xe9).
std::string QuoteByte(unsigned char c);

/// strconv.ParseInt(text, 0, bits): an optional sign, then decimal, or a
/// 0x, 0o, 0b or bare 0 (octal) prefix; underscores between digits.
/// Errors read `strconv.ParseInt: parsing "x": invalid syntax` or
/// `... value out of range`.
core::Result<int64_t> ParseInt(std::string_view text, int bits);

/// strconv.ParseBool: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
core::Result<bool> ParseBool(std::string_view text);

/// The first record of `text` read as CSV (encoding/csv with its defaults);
/// the empty text gives no fields.
core::Result<std::vector<std::string>> ReadCSVRecord(std::string_view text);

/// `fields` written as one CSV record, without the final line break; fields
/// are quoted only when they need it.
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace cmdline::gotext
