#include "client/segment.h"

#include "core/quote.h"
#include "core/url.h"

namespace client {

core::Result<std::string> pathSegment(std::string_view kind, std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return core::Fail("invalid " + std::string(kind) + " " + core::Quote(name));
  }
  return core::PathEscape(name);
}

}  // namespace client
