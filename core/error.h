#pragma once
// Errors as values.
//
// An `Error` is a message plus an optional wrapped cause and an optional typed
// payload. Copies share one immutable node, so an error copied around keeps
// its identity: `Is` compares nodes, which is how sentinel errors work
// (`inline const Error ErrFoo{"foo"}` and `Is(err, ErrFoo)`). `As<P>` finds
// the first payload of type P anywhere in the chain of causes.
//
// Thread-safety: an Error is immutable after construction and may be shared
// freely between threads.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace core {

namespace detail {
// One address per payload type: a type tag that needs no RTTI.
template <class P>
inline constexpr char kPayloadTag = 0;
}  // namespace detail

class Error {
 public:
  /// A new error with `message` and nothing wrapped.
  explicit Error(std::string message);

  /// The full text of the error, as "%v" prints it.
  const std::string& message() const { return node_->text; }

  /// The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  /// "`context`: cause", the cause kept matchable (Go's "%s: %w").
  static Error Wrap(std::string_view context, const Error& cause);

  /// An error whose text is `text` (already holding the cause's message where
  /// the caller wants it) and whose chain continues with `cause`.
  static Error WithCause(std::string text, const Error& cause);

  /// An error that carries `payload`, found again with `As<P>`.
  template <class P>
  static Error Typed(std::string text, P payload) {
    Error e(std::move(text));
    e.node_->payload = std::make_shared<const P>(std::move(payload));
    e.node_->tag = &detail::kPayloadTag<P>;
    return e;
  }
  template <class P>
  static Error Typed(std::string text, P payload, const Error& cause) {
    Error e = Typed(std::move(text), std::move(payload));
    e.node_->cause = std::make_shared<const Error>(cause);
    return e;
  }

  /// The first payload of type P in this error or any cause, or nullptr.
  template <class P>
  const P* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->node_->tag == &detail::kPayloadTag<P>) {
        return static_cast<const P*>(e->node_->payload.get());
      }
    }
    return nullptr;
  }

  /// True when `target` (by identity) is this error or one of its causes.
  bool Is(const Error& target) const;

  /// Identity, not text: two errors made separately with one message differ.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const void> payload;
    const void* tag = nullptr;
  };
  std::shared_ptr<Node> node_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

/// `return core::Fail("message");` from a function returning Result<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

/// Success of a Status.
inline Status Ok() { return {}; }

}  // namespace core

/// Evaluates a Result or Status; on failure returns its error from the
/// enclosing function, otherwise yields the value (nothing for a Status).
#define TRY(...)                                                        \
  ({                                                                    \
    auto&& try_result_ = (__VA_ARGS__);                                 \
    if (!try_result_) return ::core::Fail(std::move(try_result_).error()); \
    std::move(try_result_).value();                                     \
  })
