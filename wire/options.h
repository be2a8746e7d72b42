#pragma once

// Options shared by the JSON and YAML codecs.

namespace wire {

// Whether a reader refuses keys that do not name a field of the target.
enum class Strictness { Lenient, Strict };

// JSON output layout. TwoSpacesPacked is TwoSpaces with the leading blanks
// of every line after the first given by one byte right after the line
// break that counts them (kPackedBlanksFollow: the blanks follow as they
// are), and the key of a record's field by a number: a text to keep and
// lay out later (UnpackJSON in wire/json.h), half the size. A line's own
// text never begins with a blank, and a line break inside a string is
// escaped, so every line break of the text is followed by its count.
enum class Indent { None, TwoSpaces, TwoSpacesPacked };
inline constexpr unsigned char kPackedBlanksFollow = 255;

}  // namespace wire
