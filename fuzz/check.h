#pragma once
// A failed property of a fuzz target: prints what broke and aborts, which
// libFuzzer records as a crash (with the input saved) and which fails the
// seed run of the tests.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "wire/value.h"

namespace fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n--- first:\n%.*s\n--- second:\n%.*s\n---\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(first.size()), first.data(),
               static_cast<int>(second.size()), second.data());
  std::abort();
}

/// Aborts unless `first` == `second`, showing both.
inline void Same(std::string_view what, std::string_view first, std::string_view second) {
  if (first != second) Fail(what, first, second);
}

inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail, {});
}

/// Value equality that takes NaN as equal to itself (YAML's .nan reads as
/// one; Value's own == follows double's ==).
inline bool SameValue(const wire::Value& a, const wire::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case wire::Value::Type::Number:
      return a.asNumber() == b.asNumber() || (std::isnan(a.asNumber()) && std::isnan(b.asNumber()));
    case wire::Value::Type::Array: {
      if (a.asArray().size() != b.asArray().size()) return false;
      for (size_t i = 0; i < a.asArray().size(); i++) {
        if (!SameValue(a.asArray()[i], b.asArray()[i])) return false;
      }
      return true;
    }
    case wire::Value::Type::Object: {
      if (a.asObject().size() != b.asObject().size()) return false;
      for (auto i = a.asObject().begin(), j = b.asObject().begin(); i != a.asObject().end(); ++i, ++j) {
        if (i->first != j->first || !SameValue(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace fuzz
