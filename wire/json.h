#pragma once
// JSON reading and writing of wire records, driven by their field tables
// (wire/types.h), and of generic values (wire/value.h).
//
// Reading follows the rules the platform's own server applies: keys match
// field keys exactly or else without regard to ASCII case (an exact match is
// preferred), unknown keys are ignored unless the reading is strict, the last
// of duplicate keys wins, JSON null leaves a field as it is (an optional
// becomes absent, a list or map empty), and a body that does not fit fails as
// a whole: the caller's value is only replaced when every byte was read.
//
// Writing puts record members in field order, leaves out empty kOmitEmpty
// fields, writes map and generic-object keys in ascending byte order, escapes
// <, > and & and writes invalid UTF-8 as \ufffd. Indent::TwoSpaces gives the
// layout of an indentation by two blanks with empty objects and arrays kept
// as {} and []; wire/json_packed.h keeps that layout in about half the size.
//
// For a parsed document whose values are needed as their exact text (request
// ids echoed back) see wire/json_document.h.
//
// Thread-safety: every function here may be called from several threads at
// once.

#include <string>
#include <functional>
#include <string_view>

#include "core/error.h"
#include "wire/options.h"
#include "wire/types.h"
#include "wire/value.h"

namespace wire {

/// Writes the value `value` of type `type` as JSON. Fails on a number that is
/// not finite ("json: unsupported value: NaN") and on a Raw field whose text
/// is not one JSON value.
core::Result<std::string> EncodeJSON(const TypeOps* type, const void* value, Indent indent);

/// Where EncodeJSONTo puts its text, piece by piece; false stops it.
using JSONSink = std::function<bool(std::string_view piece)>;

/// EncodeJSON handing the text to `sink` in pieces of about 64 KiB as it is
/// written, so that a large value's text is never held whole. On a failure
/// the pieces before it were handed on already; a false from the sink fails
/// with "json: the output failed" (the sink keeps its own error).
core::Status EncodeJSONTo(const TypeOps* type, const void* value, Indent indent, const JSONSink& sink);

/// Reads `json` into the value `out` of type `type`. On failure `out` is left
/// untouched. Syntax errors read like "unexpected end of JSON input", type
/// errors like "json: cannot unmarshal string into field Placement.replicas
/// of type int32", unknown keys of a strict reading like `json: unknown field
/// "x"`.
core::Status DecodeJSON(std::string_view json, const TypeOps* type, void* out, Strictness strictness);

/// Frees the token storage the calling thread keeps between readings (up to
/// about 10 MiB, the size of the largest body it read). A caller that has
/// read its last large body and goes on to hold a large result calls it
/// first; the next reading allocates anew.
void ReleaseReadingMemory();

/// `value` as JSON (a record, list, map, optional or scalar of a wire type).
template <class T>
core::Result<std::string> ToJSON(const T& value, Indent indent = Indent::None) {
  return EncodeJSON(TypeOf<T>(), &value, indent);
}

/// Reads `json` into `out`; `out` is untouched on failure. A document that
/// is only null leaves a record as it was (and empties a list, map or
/// optional value), as a null member does.
template <class T>
core::Status FromJSON(std::string_view json, T& out, Strictness strictness = Strictness::Lenient) {
  return DecodeJSON(json, TypeOf<T>(), &out, strictness);
}

/// Any JSON text as a generic value: numbers as doubles (a number beyond the
/// range of a double fails), texts with invalid UTF-8 and lone surrogate
/// escapes read as U+FFFD.
core::Result<Value> ParseValue(std::string_view json);

/// `value` as JSON with object members in ascending byte order of their
/// keys. A number that is not finite (never the result of a reading) is
/// written as null.
std::string EncodeValue(const Value& value, Indent indent = Indent::None);

}  // namespace wire
