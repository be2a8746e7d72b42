#pragma once
// The Go name of a described type, as the decoders' errors give it; not for
// use outside wire/.

#include <string>
#include <string_view>

#include "wire/types.h"

namespace wire::detail {

/// The Go name of the type `t` describes ("string", "[]int64",
/// "map[string]float64", a record's table name), with `timeName` for Time
/// and `rawName` for Raw: the two that encoding/json and yaml.v3 name
/// differently in their errors.
std::string GoTypeName(const TypeOps* t, std::string_view timeName, std::string_view rawName);

}  // namespace wire::detail
