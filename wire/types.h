#pragma once
// Type descriptions that drive every codec of wire/ (JSON and YAML, reading
// and writing) without templates in the codecs themselves.
//
// A record is a plain struct. Its field table is written once, in the
// record's .cpp file:
//
//   // apitypes/placement.h
//   struct EnvVar { std::string Name; std::string Value; };
//   WIRE_RECORD(EnvVar);
//
//   // apitypes/placement.cpp
//   WIRE_TABLE(EnvVar,
//       wire::F<&EnvVar::Name>("name"),
//       wire::F<&EnvVar::Value>("value"))
//
// and a codec call reaches it through `wire::TypeOf<T>()`. Member types map
// to kinds like this:
//   std::string -> String, bool -> Bool, int32_t -> Int32, int64_t -> Int64,
//   double -> Double, core::Time -> Time, a WIRE_RECORD struct -> Record,
//   std::optional<X> -> Optional (present even when X is empty),
//   wire::HeapOptional<X> -> Optional, as std::optional<X> (the value on the
//   heap, for a large sub-record that is usually absent),
//   std::vector<X> -> List, std::map<std::string, X> and
//   wire::FlatMap<std::string, X> -> Map,
//   wire::Value -> Any, wire::RawJSON -> Raw.
// An always-written list or map is a wire::NullableList<X> or
// wire::NullableMap<X> (wire/nullable.h): it is described as an optional
// collection, so that JSON writes its absence as null and a given empty one
// as [], and YAML writes its absence as an empty collection.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/time.h"
#include "wire/flat_map.h"
#include "wire/heap_optional.h"
#include "wire/nullable.h"
#include "wire/value.h"

namespace wire {

enum class Kind : uint8_t { String, Bool, Int32, Int64, Double, Time, Record, Optional, List, Map, Any, Raw };

struct Table;

/// How to reach into a value of one C++ type. Only the members of the
/// value's kind are set.
struct TypeOps {
  Kind kind;
  const TypeOps* elem = nullptr;          // Optional, List, Map: the element type
  const Table& (*table)() = nullptr;      // Record
  // Optional
  bool (*has)(const void* opt) = nullptr;
  const void* (*get)(const void* opt) = nullptr;
  void* (*emplace)(void* opt) = nullptr;  // make present (value-initialised), return the element
  void (*reset)(void* opt) = nullptr;
  // List
  size_t (*size)(const void* list) = nullptr;
  const void* (*at)(const void* list, size_t i) = nullptr;
  void* (*append)(void* list) = nullptr;  // add a value-initialised element, return it
  void (*clear)(void* container) = nullptr;  // List and Map
  // Map (keys in ascending byte order)
  size_t (*mapSize)(const void* map) = nullptr;
  void (*forEach)(const void* map, void* ctx, void (*fn)(void* ctx, const std::string& key, const void* value)) = nullptr;
  void* (*insert)(void* map, const std::string& key) = nullptr;  // insert or find, return the value
  // Every kind: a new value-initialised value, its deletion, and a move of
  // one value over another of the same type. Decoders fill a fresh value and
  // move it into the caller's only when the whole body was read.
  void* (*create)() = nullptr;
  void (*destroy)(void* value) = nullptr;
  void (*moveAssign)(void* to, void* from) = nullptr;
  // List and Map: room for `n` elements (a reader knows the count up front).
  void (*reserve)(void* list, size_t n) = nullptr;
  // Map: when set, a reader adds every key with `append` (any order, equal
  // keys too) instead of `insert` and calls `restore` once at the end, which
  // orders the map and keeps the last of equal keys.
  void* (*appendUnordered)(void* map, const std::string& key) = nullptr;
  void (*restore)(void* map) = nullptr;
};

enum FieldFlags : uint8_t {
  kNone = 0,
  /// Left out on writing when empty: "", 0, false, absent optional, empty
  /// list or map, null Any, empty Raw. Records and times are never empty.
  kOmitEmpty = 1,
};

struct Field {
  std::string_view key;
  void* (*access)(void* record);
  const TypeOps* type;
  uint8_t flags;
  const void* cget(const void* record) const { return access(const_cast<void*>(record)); }
};

/// Per-record deviations from the plain table rules.
struct Hooks {
  /// JSON objects of this record refuse unknown keys even in a lenient
  /// reading (the exposure block).
  bool strictJSONKeys = false;
  /// Extra keys accepted on JSON reading (matched like field keys) and never
  /// written: each is read as text and passed to `checkExtra`, whose error
  /// fails the whole body.
  std::vector<std::string_view> extraJSONTextKeys;
  core::Status (*checkExtra)(std::string_view key, std::string_view value) = nullptr;
  /// YAML keys in place of the field keys, index by index; fields listed here
  /// are always written in YAML, ignoring kOmitEmpty (DomainList).
  std::vector<std::string_view> yamlKeys;
};

struct Table {
  std::string_view name;  // the record's type name, for error messages
  std::vector<Field> fields;
  Hooks hooks;
};

/// True when a field of this value is left out under kOmitEmpty: "", 0,
/// false, an absent optional, an empty list or map, a null Any, an empty Raw.
/// Records and times are never empty.
bool IsEmptyValue(const TypeOps* type, const void* value);

// ---- TypeOf<T>: the TypeOps of a C++ type --------------------------------

namespace detail {
template <class T>
struct Lifetime {
  static void* Create() { return new T(); }
  static void Destroy(void* p) { delete static_cast<T*>(p); }
  static void MoveAssign(void* to, void* from) { *static_cast<T*>(to) = std::move(*static_cast<T*>(from)); }
};

/// A description made at its first use and kept for the whole process.
/// Descriptions are never constant data: the function pointers in constant
/// data are relocated, that is written, at every start of the position-
/// independent program (a dozen pages for all of them), while a run uses a
/// few descriptions.
inline const TypeOps* Keep(const TypeOps& ops) { return new TypeOps(ops); }
}  // namespace detail

#define WIRE_DETAIL_LIFETIME(T)                                   \
  .create = &::wire::detail::Lifetime<T>::Create,                 \
  .destroy = &::wire::detail::Lifetime<T>::Destroy,               \
  .moveAssign = &::wire::detail::Lifetime<T>::MoveAssign

template <class T, class = void>
struct TypeOfImpl;  // no description for this type

template <class T>
const TypeOps* TypeOf() {
  return TypeOfImpl<T>::Get();
}

// Scalars are described once, in types.cpp.
const TypeOps* StringOps();
const TypeOps* BoolOps();
const TypeOps* Int32Ops();
const TypeOps* Int64Ops();
const TypeOps* DoubleOps();
const TypeOps* TimeOps();
const TypeOps* AnyOps();
const TypeOps* RawOps();

template <>
struct TypeOfImpl<std::string> {
  static const TypeOps* Get() { return StringOps(); }
};
template <>
struct TypeOfImpl<bool> {
  static const TypeOps* Get() { return BoolOps(); }
};
template <>
struct TypeOfImpl<int32_t> {
  static const TypeOps* Get() { return Int32Ops(); }
};
template <>
struct TypeOfImpl<int64_t> {
  static const TypeOps* Get() { return Int64Ops(); }
};
template <>
struct TypeOfImpl<double> {
  static const TypeOps* Get() { return DoubleOps(); }
};
template <>
struct TypeOfImpl<core::Time> {
  static const TypeOps* Get() { return TimeOps(); }
};
template <>
struct TypeOfImpl<Value> {
  static const TypeOps* Get() { return AnyOps(); }
};
template <>
struct TypeOfImpl<RawJSON> {
  static const TypeOps* Get() { return RawOps(); }
};

/// Records: any type with a WIRE_RECORD declaration (found by ADL).
template <class T>
struct TypeOfImpl<T, std::void_t<decltype(WireTable(static_cast<const T*>(nullptr)))>> {
  static const Table& GetTable() { return WireTable(static_cast<const T*>(nullptr)); }
  static const TypeOps* Get() {
    static const TypeOps* const ops =
        detail::Keep({.kind = Kind::Record, .table = &GetTable, WIRE_DETAIL_LIFETIME(T)});
    return ops;
  }
};

namespace detail {
/// The description of `O`, a holder of an optional `T` with std::optional's
/// interface (std::optional itself, HeapOptional).
template <class O, class T>
const TypeOps* OptionalOps() {
  static const TypeOps* const ops = detail::Keep({
      .kind = Kind::Optional,
      .elem = TypeOf<T>(),
      .has = [](const void* p) { return static_cast<const O*>(p)->has_value(); },
      .get = [](const void* p) -> const void* { return &**static_cast<const O*>(p); },
      .emplace = [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
      .reset = [](void* p) { static_cast<O*>(p)->reset(); },
      WIRE_DETAIL_LIFETIME(O),
  });
  return ops;
}
}  // namespace detail

template <class T>
struct TypeOfImpl<std::optional<T>> {
  static const TypeOps* Get() { return detail::OptionalOps<std::optional<T>, T>(); }
};

template <class T>
struct TypeOfImpl<HeapOptional<T>> {
  static const TypeOps* Get() { return detail::OptionalOps<HeapOptional<T>, T>(); }
};

/// A nullable collection is an optional one whose element is the collection
/// itself: present when given or holding entries.
template <class C>
struct TypeOfImpl<Nullable<C>> {
  using N = Nullable<C>;
  static const TypeOps* Get() {
    static const TypeOps* const ops = detail::Keep({
        .kind = Kind::Optional,
        .elem = TypeOf<C>(),
        .has = [](const void* p) { return !static_cast<const N*>(p)->IsNull(); },
        .get = [](const void* p) -> const void* { return static_cast<const C*>(static_cast<const N*>(p)); },
        .emplace =
            [](void* p) -> void* {
              auto* n = static_cast<N*>(p);
              n->clear();
              n->MarkGiven();
              return static_cast<C*>(n);
            },
        .reset = [](void* p) { static_cast<N*>(p)->SetNull(); },
        WIRE_DETAIL_LIFETIME(N),
    });
    return ops;
  }
};

template <class T>
struct TypeOfImpl<std::vector<T>> {
  static const TypeOps* Get() {
    static const TypeOps* const ops = detail::Keep({
        .kind = Kind::List,
        .elem = TypeOf<T>(),
        .size = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); },
        .at = [](const void* p, size_t i) -> const void* { return &(*static_cast<const std::vector<T>*>(p))[i]; },
        .append = [](void* p) -> void* { return &static_cast<std::vector<T>*>(p)->emplace_back(); },
        .clear = [](void* p) { static_cast<std::vector<T>*>(p)->clear(); },
        WIRE_DETAIL_LIFETIME(std::vector<T>),
        .reserve = [](void* p, size_t n) { static_cast<std::vector<T>*>(p)->reserve(n); },
    });
    return ops;
  }
};

namespace detail {
/// The description of `M`, a map from strings to `T` with std::map's
/// interface (std::map itself, FlatMap).
template <class M, class T>
TypeOps MapDescription() {
  return {
      .kind = Kind::Map,
      .elem = TypeOf<T>(),
      .clear = [](void* p) { static_cast<M*>(p)->clear(); },
      .mapSize = [](const void* p) { return static_cast<const M*>(p)->size(); },
      .forEach =
          [](const void* p, void* ctx, void (*fn)(void*, const std::string&, const void*)) {
            for (const auto& [k, v] : *static_cast<const M*>(p)) fn(ctx, k, &v);
          },
      .insert = [](void* p, const std::string& k) -> void* { return &(*static_cast<M*>(p))[k]; },
      WIRE_DETAIL_LIFETIME(M),
  };
}
}  // namespace detail

template <class T>
struct TypeOfImpl<std::map<std::string, T>> {
  static const TypeOps* Get() {
    static const TypeOps* const ops = detail::Keep(detail::MapDescription<std::map<std::string, T>, T>());
    return ops;
  }
};

/// A flat map is also read by appending its keys as they come and putting
/// them in order once at the end.
template <class T>
struct TypeOfImpl<FlatMap<std::string, T>> {
  using M = FlatMap<std::string, T>;
  static const TypeOps* Get() {
    static const TypeOps* const ops = [] {
      TypeOps d = detail::MapDescription<M, T>();
      d.reserve = [](void* p, size_t n) { static_cast<M*>(p)->reserve(static_cast<M*>(p)->size() + n); };
      d.appendUnordered = [](void* p, const std::string& k) -> void* {
        return &static_cast<M*>(p)->AppendUnordered(k);
      };
      d.restore = [](void* p) { static_cast<M*>(p)->Restore(); };
      return detail::Keep(d);
    }();
    return ops;
  }
};

// ---- Field tables -----------------------------------------------------------

namespace detail {
template <auto Member>
struct MemberTraits;
template <class R, class M, M R::*Ptr>
struct MemberTraits<Ptr> {
  using Record = R;
  using Type = M;
  static void* Access(void* record) { return &(static_cast<R*>(record)->*Ptr); }
};
}  // namespace detail

/// One field of a table: `F<&Record::Member>("key", kOmitEmpty)`.
template <auto Member>
Field F(std::string_view key, uint8_t flags = kNone) {
  using T = detail::MemberTraits<Member>;
  return Field{key, &T::Access, TypeOf<typename T::Type>(), flags};
}

}  // namespace wire

/// Declares the field table of record `T`; put it right after the struct, in
/// the struct's namespace.
#define WIRE_RECORD(T) const ::wire::Table& WireTable(const T*)

/// Defines the field table of record `T` from a list of wire::F fields; in
/// the record's .cpp file, in the struct's namespace.
#define WIRE_TABLE(T, ...)                                            \
  const ::wire::Table& WireTable(const T*) {                          \
    static const ::wire::Table table{#T, {__VA_ARGS__}, {}};          \
    return table;                                                     \
  }

/// Like WIRE_TABLE, with hooks: WIRE_TABLE_HOOKS(T, hooks, fields...).
#define WIRE_TABLE_HOOKS(T, HOOKS, ...)                               \
  const ::wire::Table& WireTable(const T*) {                          \
    static const ::wire::Table table{#T, {__VA_ARGS__}, HOOKS};       \
    return table;                                                     \
  }
