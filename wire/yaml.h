#pragma once
// YAML of the wire records and of generic values.
//
// Writing produces what Go's gopkg.in/yaml.v3 writes with four-space
// indentation, because users' scripts compare `-o yaml` output: block style,
// record fields in table order with the same omission rules as JSON, map
// keys in yaml.v3's order, texts quoted only where they would read back as
// something else (and where yaml.v3 writes a block text whose indentation
// indicator does not read back, in sequence items and deeper mappings, the
// indicator that does). Reading goes through yaml-cpp: the first document only,
// keys matched exactly, unknown keys ignored or (strict) refused at every
// depth, and errors that name line, column and the expected type but never
// the offending value, which may be a secret.
//
// Thread-safety: every function here may run on several threads at once.

#include <string>
#include <string_view>

#include "core/error.h"
#include "wire/options.h"
#include "wire/types.h"
#include "wire/value.h"

namespace wire {

/// The YAML document of the value at `value`, described by `type`; ends with
/// a line feed.
core::Result<std::string> EncodeYAML(const TypeOps* type, const void* value);

/// The YAML document of a generic value.
core::Result<std::string> EncodeYAMLValue(const Value& value);

/// The YAML document of `value`.
template <class T>
core::Result<std::string> ToYAML(const T& value) {
  return EncodeYAML(TypeOf<T>(), &value);
}

/// Decodes the first document of `text` into the value at `out`, described
/// by `type`. The document is read into a fresh value that replaces `*out`
/// only when all of it was read, so on failure `*out` is unchanged. An empty
/// document (or one that is only null) decodes to nothing and succeeds,
/// leaving `*out` as it was.
core::Status DecodeYAML(std::string_view text, const TypeOps* type, void* out, Strictness strictness);

/// DecodeYAML for a text that must hold a document: one without any (empty,
/// or only comments) fails with "end of input: the text holds no YAML
/// document". A document that is only null still succeeds.
core::Status DecodeYAMLDocument(std::string_view text, const TypeOps* type, void* out, Strictness strictness);

/// Decodes the first document of `text` into `out` (see DecodeYAML).
template <class T>
core::Status FromYAML(std::string_view text, T& out, Strictness strictness = Strictness::Lenient) {
  return DecodeYAML(text, TypeOf<T>(), &out, strictness);
}

/// The first document of `text` as a generic value (null when empty).
core::Result<Value> ParseYAMLValue(std::string_view text);

}  // namespace wire
