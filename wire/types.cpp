// Descriptions of the scalar member types. Scalars need only their kind and
// their lifetime: the codecs know the C++ type behind each scalar kind.

#include "wire/types.h"

#include "wire/type_name.h"

namespace wire {

namespace {
// One description per scalar C++ type, made on the first call and kept for the whole process; only
// the kind and the lifetime functions are set, since the codecs know the type behind each scalar
// kind.
template <class T>
const TypeOps* Scalar(Kind kind) {
  static const TypeOps* const ops = detail::Keep({.kind = kind, WIRE_DETAIL_LIFETIME(T)});
  return ops;
}
}  // namespace

const TypeOps* StringOps() { return Scalar<std::string>(Kind::String); }
const TypeOps* BoolOps() { return Scalar<bool>(Kind::Bool); }
const TypeOps* Int32Ops() { return Scalar<int32_t>(Kind::Int32); }
const TypeOps* Int64Ops() { return Scalar<int64_t>(Kind::Int64); }
const TypeOps* DoubleOps() { return Scalar<double>(Kind::Double); }
const TypeOps* TimeOps() { return Scalar<core::Time>(Kind::Time); }
const TypeOps* AnyOps() { return Scalar<Value>(Kind::Any); }
const TypeOps* RawOps() { return Scalar<RawJSON>(Kind::Raw); }

// A field marked kOmitEmpty is left out when this is true. An optional counts only by its
// presence, so a present optional holding "" or 0 is still written; for Double, -0.0 == 0 holds,
// so negative zero is empty too.
bool IsEmptyValue(const TypeOps* t, const void* v) {
  switch (t->kind) {
    case Kind::String: return static_cast<const std::string*>(v)->empty();
    case Kind::Bool: return !*static_cast<const bool*>(v);
    case Kind::Int32: return *static_cast<const int32_t*>(v) == 0;
    case Kind::Int64: return *static_cast<const int64_t*>(v) == 0;
    case Kind::Double: return *static_cast<const double*>(v) == 0;
    case Kind::Time:
    case Kind::Record: return false;
    case Kind::Optional: return !t->has(v);
    case Kind::List: return t->size(v) == 0;
    case Kind::Map: return t->mapSize(v) == 0;
    case Kind::Any: return static_cast<const Value*>(v)->isNull();
    case Kind::Raw: return static_cast<const RawJSON*>(v)->text.empty();
  }
  return false;
}

namespace detail {

// Recurses through the element types. An optional adds nothing to the name, so a list of optional
// int64 gives "[]int64", and a map of lists of doubles gives "map[string][]float64".
std::string GoTypeName(const TypeOps* t, std::string_view timeName, std::string_view rawName) {
  switch (t->kind) {
    case Kind::String: return "string";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Double: return "float64";
    case Kind::Time: return std::string(timeName);
    case Kind::Record: return std::string(t->table().name);
    case Kind::Optional: return GoTypeName(t->elem, timeName, rawName);
    case Kind::List: return "[]" + GoTypeName(t->elem, timeName, rawName);
    case Kind::Map: return "map[string]" + GoTypeName(t->elem, timeName, rawName);
    case Kind::Any: return "interface {}";
    case Kind::Raw: return std::string(rawName);
  }
  // Reached only for a kind value outside the enumerators.
  return "value";
}

}  // namespace detail

}  // namespace wire
