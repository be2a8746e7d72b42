/*
 * Turns a failed control-plane answer into the typed Error and finds it again inside a core::Error
 * chain. errorFromResponse builds the record from status, headers and body. ToError wraps it with
 * a terminal-safe text, and AsError, StatusCode and IsNotFound read it back.
 */
#include "client/error.h"

#include "client/http.h"
#include "core/text.h"
#include "core/sanitize.h"
#include "wire/json.h"

namespace client {

std::string Error::Text() const {
  if (Message.empty()) return "HTTP " + std::to_string(StatusCode);
  return Message + " (HTTP " + std::to_string(StatusCode) + ")";
}

core::Error ToError(Error err) {
  // The message is the server's text and ends up on a terminal: no escape
  // sequence or line break of it may reach one. The record keeps it as sent.
  std::string text = core::SafeText(err.Text());
  return core::Error::Typed(std::move(text), std::move(err));
}

const Error* AsError(const core::Error& err) { return err.As<Error>(); }

int StatusCode(const core::Error& err) {
  const Error* api = AsError(err);
  // A chain without an API error, such as a transport failure, gives 0, so IsNotFound is false for
  // it.
  return api != nullptr ? api->StatusCode : 0;
}

bool IsNotFound(const core::Error& err) { return StatusCode(err) == 404; }

Error errorFromResponse(int status, const HttpHeaders& headers, std::string_view body) {
  Error e;
  e.StatusCode = status;
  std::string headerID = headers.Get("X-Request-Id");
  apitypes::APIError record;
  // A body that is not JSON, or JSON without an error text, falls back to the raw body: a proxy's
  // HTML 502 page becomes the message, trimmed of white space.
  if (!wire::FromJSON(body, record) || record.Error.empty()) {
    e.Message = std::string(core::TrimUnicodeSpace(body));
    e.RequestID = std::move(headerID);
    return e;
  }
  e.Message = std::move(record.Error);
  e.Code = std::move(record.Code);
  e.RequestID = record.RequestID.empty() ? std::move(headerID) : std::move(record.RequestID);
  e.Details = std::move(record.Details);
  e.NoCapacity = std::move(record.NoCapacity);
  return e;
}

Error unexpectedRedirect(int status, const HttpHeaders& headers, std::string_view body) {
  Error e = errorFromResponse(status, headers, body);
  if (e.Message.empty()) e.Message = "unexpected redirect";
  return e;
}

}  // namespace client
