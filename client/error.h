#pragma once
// The typed API error: what a failed call of the control plane said, carried
// inside a core::Error so that it survives any number of wrappings.
//
//   auto placement = c.GetPlacement(ctx, name);
//   if (!placement && client::IsNotFound(placement.error())) ...
//   if (const client::Error* api = client::AsError(err)) print(api->RequestID);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/error.h"
#include "core/error.h"

namespace client {

class HttpHeaders;

/// An answer of status 400 or above (and an unfollowed redirect).
struct Error {
  int StatusCode = 0;
  std::string Message;    // the server's message, or the trimmed body text
  std::string Code;       // machine-readable; may be empty
  std::string RequestID;  // from the body, else from the X-Request-Id header
  std::vector<apitypes::ErrorDetail> Details;
  std::optional<apitypes::NoCapacity> NoCapacity;

  /// "`Message` (HTTP `StatusCode`)", or "HTTP `StatusCode`" without a message.
  std::string Text() const;
};

/// `err` as a core::Error whose text is `err.Text()` with control characters
/// shown as visible escapes (core::SafeText); AsError finds it again.
core::Error ToError(Error err);

/// The API error anywhere in the chain of `err`, or nullptr. The pointer
/// lives as long as `err` (or a copy of it).
const Error* AsError(const core::Error& err);

/// The status of the API error in `err`, 0 when there is none.
int StatusCode(const core::Error& err);

/// StatusCode(err) == 404.
bool IsNotFound(const core::Error& err);

/// The API error of an answer with `status`, its `headers` and the `body`
/// read (already cut to the caller's cap): the error record when the body is
/// one with a non-empty "error", else the trimmed body as message and the
/// X-Request-Id header as request ID.
Error errorFromResponse(int status, const HttpHeaders& headers, std::string_view body);

/// The API error of a 3xx answer that the transport did not follow (no
/// Location, 304, or a stream, which follows none): errorFromResponse, with
/// "unexpected redirect" as message when the body gives none. Such an
/// answer is never a success: a refused redirect must not pass for one.
Error unexpectedRedirect(int status, const HttpHeaders& headers, std::string_view body);

}  // namespace client
