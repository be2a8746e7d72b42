#pragma once
// Quoting of text for messages, as Go's %q (strconv.Quote) writes it.

#include <string>
#include <string_view>

namespace core {

/// `text` in double quotes with Go's escapes: \a \b \f \n \r \t \v \\ \",
/// printable characters as they are, other code points as \xXX (below
/// U+0080), \uXXXX or \UXXXXXXXX, and bytes that are not UTF-8 as \xXX.
std::string Quote(std::string_view text);

/// `c` in single quotes as Go's %q prints a byte, and as its JSON scanner
/// names an offending one: the code point of the byte's value ('x', '\n',
/// '\x01', '\u0085', 'é' for 0xe9) with Quote's escapes, except that '"'
/// stands bare and '\'' is escaped.
std::string QuoteByte(unsigned char c);

namespace detail {
/// The plainer quoting of Go's time package, used in the texts of time and
/// duration errors: `text` in double quotes, '"' and '\' backslashed, every
/// byte below 0x20 or from 0x80 up as \xXX.
std::string TimeQuote(std::string_view text);
}  // namespace detail

}  // namespace core
