#pragma once
// An optional value kept on the heap: one pointer in the record, the value
// allocated only while present.
//
// A record that holds a large sub-record it usually lacks pays the whole
// sub-record inline with std::optional (a placement's idle rule, its
// schedule, a status's download progress, ...). `HeapOptional<T>` has the
// parts of std::optional's interface the records use (has_value, operator
// bool, *, ->, value_or, emplace, reset, comparisons, assignment from
// T, std::nullopt or std::optional<T>) so that code reading or filling a
// field treats both alike, and the codecs describe it as an optional
// (wire/types.h). Copies are deep; a moved-from one is absent.

#include <compare>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace wire {

template <class T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() noexcept = default;
  HeapOptional(std::nullopt_t) noexcept {}
  HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  HeapOptional(HeapOptional&& o) noexcept = default;
  HeapOptional(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
  HeapOptional(std::optional<T>&& o) : p_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, HeapOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
  HeapOptional(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}

  HeapOptional& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) assign(o.p_.get());
    return *this;
  }
  HeapOptional& operator=(HeapOptional&& o) noexcept = default;
  HeapOptional& operator=(const std::optional<T>& o) {
    assign(o ? &*o : nullptr);
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& o) {
    if (o) {
      set(std::move(*o));
    } else {
      p_.reset();
    }
    return *this;
  }
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && std::is_assignable_v<T&, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, HeapOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
  HeapOptional& operator=(U&& v) {
    set(std::forward<U>(v));
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T&& operator*() && { return std::move(*p_); }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }
  void swap(HeapOptional& o) noexcept { p_.swap(o.p_); }

  /// A copy as a std::optional, for code that keeps one.
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  // Compared as std::optional compares: absent equals absent, present ones
  // by their values.
  friend bool operator==(const HeapOptional& a, const HeapOptional& b) { return equal(a, b); }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const HeapOptional& a, const std::optional<T>& b) { return equal(a, b); }
  template <class U>
    requires(!std::is_same_v<U, HeapOptional> && !std::is_same_v<U, std::nullopt_t> &&
             !std::is_same_v<U, std::optional<T>>)
  friend bool operator==(const HeapOptional& a, const U& v) {
    return a.has_value() && *a == v;
  }

 private:
  // The value `v`, assigned to the one held or allocated anew.
  template <class V>
  void set(V&& v) {
    if (p_) {
      *p_ = std::forward<V>(v);
    } else {
      p_ = std::make_unique<T>(std::forward<V>(v));
    }
  }
  // A copy of `*v`, or absent for null.
  void assign(const T* v) {
    if (v == nullptr) {
      p_.reset();
    } else {
      set(*v);
    }
  }
  template <class O>
  static bool equal(const HeapOptional& a, const O& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
  }

  std::unique_ptr<T> p_;
};

}  // namespace wire
