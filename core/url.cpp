#include "core/url.h"

// Implementation notes. Parsing and escaping follow Go's net/url step by step
// (getScheme, parseAuthority, parseHost, shouldEscape, unescape), so that a
// URL that the platform's other tools accept is accepted here and writes back
// the same text.

#include "core/ascii.h"
#include "core/quote.h"

namespace core {
namespace {

// Which part of a URL a byte is escaped for.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The byte of the escape whose two hex digits start at `p`.
unsigned char EscapedByte(const char* p) {
  return static_cast<unsigned char>(HexDigitValue(p[0]) << 4 | HexDigitValue(p[1]));
}

// Go's shouldEscape (RFC 3986, with Go's choices per part).
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnumASCII(static_cast<char>(c))) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delims, ":" and "[]" of host:port and IPv6 literals, and the few
    // ASCII characters that Go leaves for the parser to refuse.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Go's unescape: checks every "%" escape first, then decodes.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHexDigitASCII(s[i + 1]) || !IsHexDigitASCII(s[i + 2])) {
        return Fail("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      // A host may escape only non-ASCII bytes, and "%25" that introduces
      // an IPv6 zone.
      const std::string_view escape = s.substr(i, 3);
      if (mode == Mode::kHost && HexDigitValue(s[i + 1]) < 8 && escape != "%25") {
        return Fail("invalid URL escape " + Quote(escape));
      }
      if (mode == Mode::kZone) {
        // Unlike Go, a zone may escape bytes from 0x80 up: the writer
        // escapes them there, and what it writes must read back.
        const unsigned char v = EscapedByte(&s[i + 1]);
        if (escape != "%25" && v != ' ' && v < 0x80 && ShouldEscape(v, Mode::kHost)) {
          return Fail("invalid URL escape " + Quote(escape));
        }
      }
      i += 3;
    } else {
      const auto c = static_cast<unsigned char>(s[i]);
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
        return Fail("invalid character " + Quote(s.substr(i, 1)) + " in host name");
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(EscapedByte(&s[i + 1]));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Go's validEncoded: whether `s` may stand as written in its part.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    if (IsAlnumASCII(ch)) continue;
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal (RFC 3986, RFC 6874): "[fe80::1]", "[fe80::1%25en0]:80".
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) return Fail("invalid port " + Quote(colonPort) + " after host");
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string a = TRY(Unescape(host.substr(0, zone), Mode::kHost));
      std::string b = TRY(Unescape(host.substr(zone, close - zone), Mode::kZone));
      std::string c = TRY(Unescape(host.substr(close), Mode::kHost));
      return a + b + c;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) return Fail("invalid port " + Quote(colonPort) + " after host");
  }
  return Unescape(host, Mode::kHost);
}

Status ParseAuthority(std::string_view authority, URL* u) {
  const size_t at = authority.rfind('@');
  u->Host = TRY(ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return Ok();
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail("net/url: invalid userinfo");
  // The escapes must be well formed even though the text is kept as written.
  const size_t colon = userinfo.find(':');
  TRY(Unescape(userinfo.substr(0, colon), Mode::kUserPassword));
  if (colon != std::string_view::npos) TRY(Unescape(userinfo.substr(colon + 1), Mode::kUserPassword));
  u->User = std::string(userinfo);
  return Ok();
}

// Go's getScheme: a letter, then letters, digits, "+", "-" or ".", then ":".
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAlphaASCII(c)) continue;
    if (IsDigitASCII(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;  // no valid scheme
  }
  return std::pair{std::string_view{}, raw};
}

Status SetPath(std::string_view p, URL* u) {
  u->Path = TRY(Unescape(p, Mode::kPath));
  u->RawPath = Escape(u->Path, Mode::kPath) == p ? "" : std::string(p);
  return Ok();
}

Status SetFragment(std::string_view f, URL* u) {
  u->Fragment = TRY(Unescape(f, Mode::kFragment));
  u->RawFragment = Escape(u->Fragment, Mode::kFragment) == f ? "" : std::string(f);
  return Ok();
}

// Everything of Go's parse but the fragment.
Result<URL> ParseReference(std::string_view raw) {
  for (char ch : raw) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return Fail("net/url: invalid control character in URL");
  }
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto [scheme, rest] = TRY(SplitScheme(raw));
  u.Scheme = ToLowerASCII(scheme);

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      u.Opaque = std::string(rest);
      return u;
    }
    // A colon in the first segment of a relative path would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  const bool hasAuthority = rest.starts_with("//") && (!u.Scheme.empty() || !rest.starts_with("///"));
  if (hasAuthority) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    TRY(ParseAuthority(authority, &u));
  } else if (!u.Scheme.empty() && rest.starts_with("/")) {
    u.OmitHost = true;
  }
  TRY(SetPath(rest, &u));
  return u;
}

Error ParseFailure(std::string_view text, const Error& cause) {
  return Error::WithCause("parse " + Quote(text) + ": " + cause.message(), cause);
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  const size_t hash = text.find('#');
  const std::string_view reference = text.substr(0, hash);
  auto parsed = ParseReference(reference);
  if (!parsed) return Fail(ParseFailure(reference, parsed.error()));
  if (hash == std::string_view::npos || hash + 1 == text.size()) return parsed;
  if (auto st = SetFragment(text.substr(hash + 1), &*parsed); !st) return Fail(ParseFailure(text, st.error()));
  return parsed;
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && ValidEncoded(RawPath, Mode::kPath)) {
    if (auto p = Unescape(RawPath, Mode::kPath); p && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return Escape(Path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Mode::kFragment)) {
    if (auto f = Unescape(RawFragment, Mode::kFragment); f && *f == Fragment) return RawFragment;
  }
  return Escape(Fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) out += "//";
        if (User) {
          // Written in the canonical escape of its name and password.
          const size_t colon = User->find(':');
          auto name = Unescape(std::string_view(*User).substr(0, colon), Mode::kUserPassword);
          auto password = colon == std::string::npos
                              ? Result<std::string>(std::string())
                              : Unescape(std::string_view(*User).substr(colon + 1), Mode::kUserPassword);
          if (name && password) {
            out += Escape(*name, Mode::kUserPassword);
            if (colon != std::string::npos) out += ':' + Escape(*password, Mode::kUserPassword);
          } else {
            out += *User;
          }
          out += '@';
        }
        if (!Host.empty()) out += Escape(Host, Mode::kHost);
      }
    }
    std::string path = EscapedPath();
    // A path that begins with "//" where no authority was written would read
    // back as one ("//:%FF" as the host ":%FF"). Its second slash is written
    // escaped: "/%2F" reads back as the same path, and keeps a written
    // scheme's missing host missing. Go escapes the first slash and only
    // after a scheme, which turns "http:%2F/p" into an opaque URL. Without a
    // scheme, three slashes already read as a path and stay as they are.
    const bool authorityWritten = !Host.empty() || User || (!Scheme.empty() && !OmitHost);
    if (!authorityWritten && path.starts_with("//") && (!Scheme.empty() || !path.starts_with("///"))) {
      path.replace(1, 1, "%2F");
    }
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    if (out.empty()) {
      // "this:that" as a first segment would read as a scheme (RFC 3986 4.2).
      if (std::string_view(path).substr(0, path.find('/')).find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

std::string PathEscape(std::string_view text) { return Escape(text, Mode::kPathSegment); }

std::string QueryEscape(std::string_view text) { return Escape(text, Mode::kQueryComponent); }

Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, Mode::kPathSegment); }

Result<std::string> QueryUnescape(std::string_view text) { return Unescape(text, Mode::kQueryComponent); }

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string escapedKey = QueryEscape(key);
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += escapedKey;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace core
