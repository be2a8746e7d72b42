#pragma once
// One header line of an HTTP/1.1 answer, as both readers of answers take it
// apart: the transport's header callback (client/http_hop.cpp) and the
// websocket handshake (client/websocket_handshake.cpp).

#include <optional>
#include <string_view>

namespace client {

/// `text` without HTTP's optional white space (spaces and tabs) at either
/// end, nor a CR or LF among the white space at its end.
std::string_view TrimOWS(std::string_view text);

/// A header field as the line "name: value" names it.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};

/// The field of `line` (split at its first colon, both sides through
/// TrimOWS); nullopt for a line without a colon, which names no field.
std::optional<HeaderField> ParseHeaderLine(std::string_view line);

}  // namespace client
