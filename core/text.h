#pragma once
// Trimming and splitting text, each function named by the bytes it takes
// away. Unicode space, as Go's unicode.IsSpace sees it, is for the outside
// text the program trims or splits: lines of env files, values read from
// standard input, answers of outside services. ASCII space, the six bytes
// " \t\n\v\f\r" of C's isspace, is for the program's own texts and its
// settings: help texts, mode keywords, version strings.

#include <cstddef>
#include <string_view>
#include <vector>

namespace core {

/// The byte length of the Unicode white space that `text` begins with: 1 for
/// an ASCII blank, tab, line feed, vertical tab, form feed or carriage
/// return, 2 or 3 for the UTF-8 form of U+0085, U+00A0, U+1680, U+2000 to
/// U+200A, U+2028, U+2029, U+202F, U+205F or U+3000; 0 for anything else,
/// bytes that are not UTF-8 included.
size_t UnicodeSpacePrefix(std::string_view text);

/// `text` without the Unicode white space (as above) at both ends.
std::string_view TrimUnicodeSpace(std::string_view text);

/// The pieces of `text` between runs of Unicode white space, none empty.
std::vector<std::string_view> SplitAtUnicodeSpace(std::string_view text);

/// `text` without the ASCII white space (" \t\n\v\f\r") at both ends.
std::string_view TrimASCIISpace(std::string_view text);

/// `text` without the ASCII white space (as above) at its end.
std::string_view TrimRightASCIISpace(std::string_view text);

/// The pieces of `text` between runs of ASCII white space (as above), none
/// empty.
std::vector<std::string_view> SplitAtASCIISpace(std::string_view text);

/// `text` without the line feeds and carriage returns at its end.
std::string_view TrimRightLineBreaks(std::string_view text);

/// `text` without the slashes at both ends: a path or key prefix as its
/// segments alone ("/a/b/" -> "a/b").
std::string_view TrimSlashes(std::string_view text);

}  // namespace core
