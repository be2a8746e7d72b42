#pragma once
// Indented JSON kept small: the text a long list keeps of each item until it
// prints them all, at about half the size of the indented text it stands
// for.
//
// The packed layout is the indented layout (two blanks a level, as
// EncodeJSON with Indent::TwoSpaces writes it) with two changes:
// - every line break is followed by one byte that counts the blanks that
//   begin the next line; the count 255 (kPackedBlanksFollow) says that the
//   blanks follow as they are, for lines 127 levels deep and more;
// - the key of a record's field with its colon and blank (`"name": `) at
//   the start of a line is the byte 0x01 and the key's number, two bytes,
//   low byte first; the numbers are handed out per process, so a packed
//   text is unpacked by the process that wrote it. A map's keys and those
//   of generic objects stay as they are.
// A line's own text never begins with a blank or with 0x01, and a line break
// inside a string is escaped, so each line break of the text starts a line.
//
// Thread-safety: both functions may be called from several threads at once,
// and a text may be unpacked on any thread.

#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "wire/json.h"
#include "wire/types.h"

namespace wire {

inline constexpr unsigned char kPackedBlanksFollow = 255;

/// What the indented text that a packed one stands for has more: `growth`
/// bytes in all, and `lineBreaks` line breaks.
struct PackedLayout {
  std::ptrdiff_t growth = 0;
  size_t lineBreaks = 0;

  /// The size of what UnpackJSON writes for the packed text of `size` bytes
  /// with `extra` more blanks a line.
  size_t unpackedSize(size_t size, size_t extra = 0) const {
    return static_cast<size_t>(static_cast<std::ptrdiff_t>(size) + growth) + extra * lineBreaks;
  }
};

/// The packed text of the value `value` of type `type`, handed to `sink` in
/// pieces as EncodeJSONTo does (the same failures); `layout` gets what its
/// unpacking adds.
core::Status EncodePackedJSON(const TypeOps* type, const void* value, const JSONSink& sink, PackedLayout& layout);

/// Writes the indented text that `packed` stands for at `d`, with `extra`
/// more blanks after each line break, and returns its end; `d` has room
/// for PackedLayout::unpackedSize of the text.
char* UnpackJSON(char* d, std::string_view packed, size_t extra = 0);

}  // namespace wire
