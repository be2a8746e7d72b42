// Descriptions of the scalar member types. Scalars need only their kind and
// their lifetime: the codecs know the C++ type behind each scalar kind.

#include "wire/types.h"

namespace wire {

namespace {
template <class T>
const TypeOps* Scalar(Kind kind) {
  static const TypeOps ops{.kind = kind, WIRE_DETAIL_LIFETIME(T)};
  return &ops;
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

}  // namespace wire
