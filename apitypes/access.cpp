// The allowlist record and the normal form of its entries.
//
// Addresses and prefixes are read by hand, with the rules of Go's
// net/netip (the platform's server side reads them the same way): IPv4 as
// exactly four decimal octets without leading zeros, IPv6 with at most one
// "::", groups of one to four hex digits, an embedded IPv4 tail and a zone
// after "%" (allowed on a bare address only); a prefix length is decimal
// without sign or leading zeros.

#include "apitypes/access.h"


#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "core/ascii.h"
#include "core/quote.h"
#include "core/text.h"

namespace apitypes {

WIRE_TABLE(WorkspaceAccess,
           wire::F<&WorkspaceAccess::SourceRanges>("sourceRanges"),
           wire::F<&WorkspaceAccess::Revision>("revision", wire::kOmitEmpty),
           wire::F<&WorkspaceAccess::PublicPaths>("publicPaths", wire::kOmitEmpty),
           wire::F<&WorkspaceAccess::Caller>("caller", wire::kOmitEmpty),
           wire::F<&WorkspaceAccess::CallerAllowed>("callerAllowed"))

namespace {

constexpr size_t kMaxSourceRanges = 64;

struct Addr {
  std::array<uint8_t, 16> bytes{};  // an IPv4 address uses the first four
  bool v4 = false;
  int BitLen() const { return v4 ? 32 : 128; }
  bool operator==(const Addr&) const = default;
};

struct Prefix {
  Addr addr;
  int bits = 0;
};

// Four dotted decimal octets into `out`.
bool ParseIPv4Fields(std::string_view s, uint8_t* out) {
  int value = 0;
  int pos = 0;
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (core::IsDigitASCII(c)) {
      if (digits == 1 && value == 0) return false;  // leading zero
      value = value * 10 + (c - '0');
      ++digits;
      if (value > 255) return false;
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') return false;
      if (pos == 3) return false;
      out[pos++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  if (pos < 3) return false;
  out[3] = static_cast<uint8_t>(value);
  return true;
}

// An IPv6 address, with an optional zone after the first "%".
bool ParseIPv6(std::string_view s, Addr* out, bool* hasZone) {
  *hasZone = false;
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    if (pct + 1 == s.size()) return false;  // an empty zone
    *hasZone = true;
    s = s.substr(0, pct);
  }
  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // byte position of "::"
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      *out = Addr{ip, false};
      return true;
    }
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      const int h = core::HexDigitValue(s[off]);
      if (h < 0) break;
      if (off > 3) return false;  // more than four digits
      acc = (acc << 4) | static_cast<uint32_t>(h);
    }
    if (off == 0) return false;
    if (off < s.size() && s[off] == '.') {
      // An IPv4 tail, read again from the start of this group.
      if (ellipsis < 0 && i != 12) return false;
      if (i + 4 > 16) return false;
      if (!ParseIPv4Fields(s, &ip[i])) return false;
      s = {};
      i += 4;
      break;
    }
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;  // a second "::"
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    const int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  *out = Addr{ip, false};
  return true;
}

// An address; the first ".", ":" or "%" decides its family.
bool ParseAddr(std::string_view s, Addr* out, bool* hasZone) {
  *hasZone = false;
  for (char c : s) {
    if (c == '.') {
      Addr a;
      a.v4 = true;
      if (!ParseIPv4Fields(s, a.bytes.data())) return false;
      *out = a;
      return true;
    }
    if (c == ':') return ParseIPv6(s, out, hasZone);
    if (c == '%') return false;
  }
  return false;
}

// "address/length", split at the last "/"; no zone.
bool ParseCIDR(std::string_view s, Prefix* out) {
  const size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return false;
  bool hasZone = false;
  if (!ParseAddr(s.substr(0, slash), &out->addr, &hasZone) || hasZone) return false;
  const std::string_view bits = s.substr(slash + 1);
  if (bits.empty() || bits.size() > 3) return false;
  if (bits.size() > 1 && bits[0] == '0') return false;
  int n = 0;
  for (char c : bits) {
    if (!core::IsDigitASCII(c)) return false;
    n = n * 10 + (c - '0');
  }
  if (n > out->addr.BitLen()) return false;
  out->bits = n;
  return true;
}

bool IsIPv4Mapped(const Addr& a) {
  if (a.v4) return false;
  for (int i = 0; i < 10; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

// `a` with every bit from position `bits` on cleared.
Addr Masked(Addr a, int bits) {
  const int len = a.BitLen() / 8;
  for (int i = 0; i < len; ++i) {
    const int keep = bits - i * 8;  // bits of this byte that stay
    if (keep >= 8) continue;
    a.bytes[i] = keep <= 0 ? 0 : static_cast<uint8_t>(a.bytes[i] & (0xff << (8 - keep)));
  }
  return a;
}

// One prefix contains the other (prefixes of different families never do).
bool Overlaps(const Prefix& p, const Prefix& o) {
  if (p.addr.v4 != o.addr.v4) return false;
  const int bits = std::min(p.bits, o.bits);
  return Masked(p.addr, bits) == Masked(o.addr, bits);
}

void AppendHex(std::string& out, uint16_t v) {
  constexpr char kHex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int d = (v >> shift) & 0xf;
    if (d != 0 || started || shift == 0) {
      out += kHex[d];
      started = true;
    }
  }
}

std::string FormatAddr(const Addr& a) {
  if (a.v4) {
    return std::to_string(a.bytes[0]) + "." + std::to_string(a.bytes[1]) + "." + std::to_string(a.bytes[2]) + "." +
           std::to_string(a.bytes[3]);
  }
  std::array<uint16_t, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equal runs)
  // becomes "::".
  int zeroStart = -1;
  int zeroLen = 1;
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > zeroLen) {
      zeroStart = i;
      zeroLen = j - i;
    }
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == zeroStart) {
      out += "::";
      i += zeroLen - 1;
      continue;
    }
    if (i > 0 && !out.ends_with(':')) out += ':';
    AppendHex(out, groups[i]);
  }
  return out;
}

std::string FormatPrefix(const Prefix& p) { return FormatAddr(p.addr) + "/" + std::to_string(p.bits); }

Prefix MustParseCIDR(std::string_view s) {
  Prefix p;
  ParseCIDR(s, &p);
  return p;
}

// The ranges that never reach the platform from outside. The order decides
// which one an error names when several overlap.
const std::array<Prefix, 12>& NonPublicPrefixes() {
  static const std::array<Prefix, 12> table = {
      MustParseCIDR("0.0.0.0/8"),      MustParseCIDR("10.0.0.0/8"),     MustParseCIDR("100.64.0.0/10"),
      MustParseCIDR("127.0.0.0/8"),    MustParseCIDR("169.254.0.0/16"), MustParseCIDR("172.16.0.0/12"),
      MustParseCIDR("192.168.0.0/16"), MustParseCIDR("224.0.0.0/3"),    MustParseCIDR("::/8"),
      MustParseCIDR("fc00::/7"),       MustParseCIDR("fe80::/10"),      MustParseCIDR("ff00::/8"),
  };
  return table;
}

}  // namespace

core::Result<std::string> NormalizeSourceRange(std::string_view text) {
  const std::string_view s = core::TrimUnicodeSpace(text);
  Prefix p;
  bool ok = false;
  if (s.find('/') == std::string_view::npos) {
    bool hasZone = false;  // dropped
    ok = ParseAddr(s, &p.addr, &hasZone);
    p.bits = p.addr.BitLen();
  } else {
    ok = ParseCIDR(s, &p);
  }
  if (!ok) return core::Fail(core::Quote(s) + " is not a CIDR (203.0.113.0/24) or an address");

  if (IsIPv4Mapped(p.addr) && p.bits >= 96) {
    Addr v4;
    v4.v4 = true;
    for (int i = 0; i < 4; ++i) v4.bytes[i] = p.addr.bytes[12 + i];
    p.addr = v4;
    p.bits -= 96;
  }
  p.addr = Masked(p.addr, p.bits);

  if (p.bits == 0) return core::Fail(core::Quote(s) + " opens to everyone - send an empty list instead");
  for (const Prefix& np : NonPublicPrefixes()) {
    if (Overlaps(p, np)) {
      return core::Fail(core::Quote(s) + " is not a public range (" + FormatPrefix(np) +
                        ") - it never reaches the platform; enter the public egress address of your office or VPN");
    }
  }
  return FormatPrefix(p);
}

core::Result<std::vector<std::string>> NormalizeSourceRanges(const std::vector<std::string>& ranges) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& r : ranges) {
    std::string normal = TRY(NormalizeSourceRange(r));
    if (seen.insert(normal).second) out.push_back(std::move(normal));
  }
  if (out.size() > kMaxSourceRanges) {
    return core::Fail("at most " + std::to_string(kMaxSourceRanges) +
                      " source ranges - merge neighbouring ones into a wider prefix");
  }
  return out;
}

}  // namespace apitypes
