#pragma once
// A list or map that is always written and remembers whether it was given.
//
// The wire rule for such fields: an absent value (key missing, or null) is
// written back as null in JSON and as an empty collection in YAML, a present
// empty one as [] (or {}). `Nullable<C>` is the collection itself, so code
// that only reads or fills it treats it like any vector or map; only code
// that must tell "not given" from "given empty" asks IsNull().

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wire {

template <class C>
class Nullable : public C {
 public:
  /// Absent (null).
  Nullable() = default;
  /// Present, with the entries of `c` (none makes it a present empty one).
  Nullable(C c) : C(std::move(c)), given_(true) {}
  Nullable(std::initializer_list<typename C::value_type> entries) : C(entries), given_(true) {}

  Nullable& operator=(C c) {
    C::operator=(std::move(c));
    given_ = true;
    return *this;
  }
  Nullable& operator=(std::initializer_list<typename C::value_type> entries) {
    C::operator=(entries);
    given_ = true;
    return *this;
  }

  /// True when not given: never set, absent from the answer, or null there.
  /// A collection with entries is never null.
  bool IsNull() const { return !given_ && this->empty(); }
  /// Makes it present (keeping its entries), so that an empty one writes [].
  void MarkGiven() { given_ = true; }
  /// Makes it absent again, without entries.
  void SetNull() {
    this->clear();
    given_ = false;
  }

  /// No silent change into an optional, which would always be engaged: code
  /// that cares about absence asks IsNull().
  template <class U>
  operator std::optional<U>() const& = delete;
  template <class U>
  operator std::optional<U>() & = delete;
  template <class U>
  operator std::optional<U>() && = delete;

  /// Equal when both are null, or both present with equal entries.
  friend bool operator==(const Nullable& a, const Nullable& b) {
    return a.IsNull() == b.IsNull() && static_cast<const C&>(a) == static_cast<const C&>(b);
  }
  /// Compared with a plain collection: the entries alone.
  friend bool operator==(const Nullable& a, const C& b) { return static_cast<const C&>(a) == b; }

 private:
  bool given_ = false;
};

/// An always-written list: null when absent, [] when given empty.
template <class T>
using NullableList = Nullable<std::vector<T>>;

/// An always-written map of text keys: null when absent, {} when given empty.
template <class T>
using NullableMap = Nullable<std::map<std::string, T>>;

}  // namespace wire
