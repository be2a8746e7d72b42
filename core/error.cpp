/*
 * Builds each error on a fresh node: Wrap joins the texts as "context: cause" and passes that to
 * WithCause, which stores a shared copy of the cause so the chain keeps its identity; Is walks
 * that chain comparing nodes.
 */
#include "core/error.h"

namespace core {

Error::Error(std::string message) : node_(std::make_shared<Node>()) { node_->text = std::move(message); }

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  Error e(std::move(text));
  e.node_->cause = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace core
