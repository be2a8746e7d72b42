#pragma once
// URLs as Go's net/url parses and writes them, and the escapes of path
// segments, query components and forms.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

/// A parsed URL: [scheme:][//[userinfo@]host][/]path[?query][#fragment], or
/// scheme:opaque[?query][#fragment] when no "/" follows the scheme's colon.
struct URL {
  std::string Scheme;  // lower-cased
  std::string Opaque;  // the text after "scheme:" when it does not begin with "/"
  std::optional<std::string> User;  // the userinfo before "@" as written ("name:secret"); nullopt without "@"
  std::string Host;         // host or host:port, "[v6]:port" for IPv6
  std::string Path;         // decoded path ("/a b")
  std::string RawPath;      // the path as written, kept only when it differs from the default escape of Path
  bool OmitHost = false;    // "scheme:/path": an empty host with no "//"
  bool ForceQuery = false;  // a "?" with an empty query
  std::string RawQuery;     // the query as written, without "?"
  std::string Fragment;     // decoded fragment
  std::string RawFragment;  // the fragment as written, kept like RawPath

  /// The URL as text, the way Go's URL.String writes it.
  std::string String() const;
  /// The path escaped: RawPath when it is a valid escape of Path, else Path
  /// with the path escape.
  std::string EscapedPath() const;
  /// The fragment escaped, chosen like EscapedPath.
  std::string EscapedFragment() const;
};

/// Parses an absolute URL or a relative reference like Go's url.Parse.
/// "localhost:8080" has the scheme "localhost" and no host. Errors read
/// `parse "text": reason`.
Result<URL> ParseURL(std::string_view text);

/// `text` escaped as one path segment (Go's url.PathEscape): letters, digits,
/// "-" "." "_" "~" "$" "&" "+" ":" "=" "@" stay, every other byte becomes
/// %XX ("a/b c" becomes "a%2Fb%20c").
std::string PathEscape(std::string_view text);
/// `text` escaped for a query key or value (Go's url.QueryEscape): a blank
/// becomes "+", every byte but letters, digits and "-" "_" "." "~" becomes %XX.
std::string QueryEscape(std::string_view text);
/// Reverses PathEscape; refuses malformed "%" escapes.
Result<std::string> PathUnescape(std::string_view text);
/// Reverses QueryEscape ("+" becomes a blank); refuses malformed "%" escapes.
Result<std::string> QueryUnescape(std::string_view text);

/// Query parameters: each key with its values in order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

/// "k1=v1&k1=v2&k2=v3" as Go's url.Values.Encode writes it: keys in byte
/// order, one pair per value, both query-escaped; "" for no values. Also the
/// body of a form.
std::string EncodeQuery(const QueryValues& values);

}  // namespace core
