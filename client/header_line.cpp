/*
 * Splits HTTP/1.1 header lines into trimmed name and value views that point into the caller's
 * line, so that line must outlive the result.
 */
#include "client/header_line.h"

namespace client {

std::string_view TrimOWS(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<HeaderField> ParseHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the first colon splits, so "Host: a:8080" gives the value "a:8080".
  return HeaderField{TrimOWS(line.substr(0, colon)), TrimOWS(line.substr(colon + 1))};
}

}  // namespace client
