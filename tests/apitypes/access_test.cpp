/*
 * Tests apitypes::NormalizeSourceRange and NormalizeSourceRanges, which turn a typed source range
 * into canonical prefix text or an error message, and also tests the WorkspaceAccess record codec.
 * Table cases run through Check, and the expected messages are built by three helpers, so each
 * message's wording lives in one place. The tables cover the canonical form (host bits cleared,
 * IPv6 compressed, IPv4-mapped folded to IPv4), rejection of open-to-all and non-public ranges,
 * and malformed syntax. They also cover list de-duplication with a 64-entry limit, and keeping an
 * absent list apart from an empty one on the wire.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apitypes/access.h"
#include "record_codec.h"

namespace {

using apitypes::NormalizeSourceRange;
using apitypes::NormalizeSourceRanges;

// `quoted` must already carry its quotes, as built by the callers, so the quoting rules are
// checked through the expected text.
std::string NotCIDR(const std::string& quoted) {
  return quoted + " is not a CIDR (203.0.113.0/24) or an address";
}
std::string Everyone(const std::string& quoted) {
  return quoted + " opens to everyone - send an empty list instead";
}
// `range` is the table entry named in the message, which is the first one the input overlaps.
std::string NotPublic(const std::string& quoted, const std::string& range) {
  return quoted + " is not a public range (" + range +
         ") - it never reaches the platform; enter the public egress address of your office or VPN";
}

struct RangeCase {
  std::string input;
  std::string want;       // canonical prefix, when valid
  std::string wantError;  // empty: valid
};

// The success branch streams got.error() only when the assertion fails. ASSERT ends the case
// before the value or error of the wrong alternative is read.
void Check(const RangeCase& c) {
  auto got = NormalizeSourceRange(c.input);
  if (c.wantError.empty()) {
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.input;
  } else {
    ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.wantError) << c.input;
  }
}

TEST(NormalizeSourceRangeTest, AddressesAndPrefixes) {
  const RangeCase cases[] = {
      {"203.0.113.7", "203.0.113.7/32", ""},
      {"203.0.113.0/24", "203.0.113.0/24", ""},
      {"203.0.113.77/24", "203.0.113.0/24", ""},
      {"203.0.113.7/32", "203.0.113.7/32", ""},
      {"198.51.100.200/25", "198.51.100.128/25", ""},
      {"  203.0.113.0/24\t\n", "203.0.113.0/24", ""},
      {"\u00a0203.0.113.7\u3000", "203.0.113.7/32", ""},  // Unicode white space
      {"2001:db8::1", "2001:db8::1/128", ""},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1/128", ""},
      {"2001:0db8:0000::0001", "2001:db8::1/128", ""},  // leading zeros of hex groups are fine
      {"2001:db8::/32", "2001:db8::/32", ""},
      {"2001:db8:ab:cd::1/48", "2001:db8:ab::/48", ""},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1/128", ""},  // first of two equal zero runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1/128", ""},        // the longer run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1/128", ""},  // one zero group stays
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6/128", ""},
      {"2001:db8::1:0", "2001:db8::1:0/128", ""},
      {"2001:db8:1::", "2001:db8:1::/128", ""},
      {"2001:db8::1%eth0", "2001:db8::1/128", ""},  // zone dropped
      {"2001:db8:3:4:5:6:1.2.3.4", "2001:db8:3:4:5:6:102:304/128", ""},
      {"2001:db8::ffff:1.2.3.4", "2001:db8::ffff:102:304/128", ""},
      {"2000::/3", "2000::/3", ""},
      {"8.0.0.0/7", "8.0.0.0/7", ""},
      // Right beside the non-public ranges.
      {"9.255.255.255", "9.255.255.255/32", ""},
      {"11.0.0.0/8", "11.0.0.0/8", ""},
      {"100.63.255.255", "100.63.255.255/32", ""},
      {"100.128.0.0/9", "100.128.0.0/9", ""},
      {"172.15.255.255", "172.15.255.255/32", ""},
      {"172.32.0.0/11", "172.32.0.0/11", ""},
      {"223.255.255.255", "223.255.255.255/32", ""},
      {"fbff:ffff::1", "fbff:ffff::1/128", ""},
      {"fe7f::1", "fe7f::1/128", ""},
      {"fec0::1", "fec0::1/128", ""},
      {"100::1", "100::1/128", ""},
  };
  for (const RangeCase& c : cases) Check(c);
}

// A mapped form of /96 or longer folds to IPv4, with 96 taken off the length: /120 gives /24, and
// /96 gives /0, which counts as open to everyone. "::ffff:cb00:7107" gives 0xcb = 203, 0x00 = 0,
// 0x71 = 113 and 0x07 = 7, which is 203.0.113.7.
TEST(NormalizeSourceRangeTest, IPv4MappedForms) {
  const RangeCase cases[] = {
      {"::ffff:203.0.113.7", "203.0.113.7/32", ""},
      {"::FFFF:cb00:7107", "203.0.113.7/32", ""},
      {"0:0:0:0:0:ffff:203.0.113.7", "203.0.113.7/32", ""},
      {"::ffff:203.0.113.7%eth0", "203.0.113.7/32", ""},
      {"::ffff:203.0.113.9/120", "203.0.113.0/24", ""},
      {"::ffff:203.0.113.7/128", "203.0.113.7/32", ""},
      {"::ffff:10.1.2.3", "", NotPublic(R"("::ffff:10.1.2.3")", "10.0.0.0/8")},
      {"::ffff:0:0/96", "", Everyone(R"("::ffff:0:0/96")")},
      {"::ffff:203.0.113.7/96", "", Everyone(R"("::ffff:203.0.113.7/96")")},
      // Shorter than /96 it stays IPv6, and all of it lies in ::/8.
      {"::ffff:0:0/80", "", NotPublic(R"("::ffff:0:0/80")", "::/8")},
      {"::ffff:203.0.113.7/95", "", NotPublic(R"("::ffff:203.0.113.7/95")", "::/8")},
      // An IPv4 address in the old compatible form is plain IPv6.
      {"::203.0.113.7", "", NotPublic(R"("::203.0.113.7")", "::/8")},
  };
  for (const RangeCase& c : cases) Check(c);
}

TEST(NormalizeSourceRangeTest, OpenAndNonPublic) {
  const RangeCase cases[] = {
      {"0.0.0.0/0", "", Everyone(R"("0.0.0.0/0")")},
      {"::/0", "", Everyone(R"("::/0")")},
      {"203.0.113.7/0", "", Everyone(R"("203.0.113.7/0")")},
      {" 0.0.0.0/0 ", "", Everyone(R"("0.0.0.0/0")")},  // the trimmed text is quoted
      // The first overlapping entry of the table is named.
      {"0.0.0.0/4", "", NotPublic(R"("0.0.0.0/4")", "0.0.0.0/8")},
      {"8.8.8.8/1", "", NotPublic(R"("8.8.8.8/1")", "0.0.0.0/8")},
      {"128.0.0.0/1", "", NotPublic(R"("128.0.0.0/1")", "169.254.0.0/16")},
      {"0.1.2.3", "", NotPublic(R"("0.1.2.3")", "0.0.0.0/8")},
      {"10.20.30.40", "", NotPublic(R"("10.20.30.40")", "10.0.0.0/8")},
      {"10.0.0.0/7", "", NotPublic(R"("10.0.0.0/7")", "10.0.0.0/8")},
      {"100.64.0.1", "", NotPublic(R"("100.64.0.1")", "100.64.0.0/10")},
      {"100.127.255.255", "", NotPublic(R"("100.127.255.255")", "100.64.0.0/10")},
      {"127.0.0.1", "", NotPublic(R"("127.0.0.1")", "127.0.0.0/8")},
      {"169.254.169.254", "", NotPublic(R"("169.254.169.254")", "169.254.0.0/16")},
      {"172.16.0.1", "", NotPublic(R"("172.16.0.1")", "172.16.0.0/12")},
      {"172.31.255.255", "", NotPublic(R"("172.31.255.255")", "172.16.0.0/12")},
      {"192.168.1.0/24", "", NotPublic(R"("192.168.1.0/24")", "192.168.0.0/16")},
      {"192.0.0.0/8", "", NotPublic(R"("192.0.0.0/8")", "192.168.0.0/16")},
      {"224.0.0.1", "", NotPublic(R"("224.0.0.1")", "224.0.0.0/3")},
      {"255.255.255.255", "", NotPublic(R"("255.255.255.255")", "224.0.0.0/3")},
      {"::", "", NotPublic(R"("::")", "::/8")},
      {"::1", "", NotPublic(R"("::1")", "::/8")},
      {"::/7", "", NotPublic(R"("::/7")", "::/8")},
      {"fd12:3456::1", "", NotPublic(R"("fd12:3456::1")", "fc00::/7")},
      {"fc00::/6", "", NotPublic(R"("fc00::/6")", "fc00::/7")},
      {"8000::/1", "", NotPublic(R"("8000::/1")", "fc00::/7")},
      {"fe80::1%eth0", "", NotPublic(R"("fe80::1%eth0")", "fe80::/10")},
      {"febf::1", "", NotPublic(R"("febf::1")", "fe80::/10")},
      {"ff02::1", "", NotPublic(R"("ff02::1")", "ff00::/8")},
  };
  for (const RangeCase& c : cases) Check(c);
}

// Each input must fail with the same NotCIDR message, with the raw input wrapped in plain double
// quotes. The cases cover malformed octets, lengths and groups, zones in the wrong place,
// brackets, ports and non-ASCII digits.
TEST(NormalizeSourceRangeTest, NeitherCIDRNorAddress) {
  const char* inputs[] = {
      "",
      "example.com",
      "203.0.113",
      "203.0.113.7.1",
      "203.0.113.07",   // leading zero in an octet
      "00.0.113.7",
      "203.0.113.256",
      "203.0.113.-1",
      "203..113.7",
      ".203.0.113",
      "203.0.113.",
      "203.0.113.7:80",
      "203.0.113.7%eth0",  // zones are IPv6 only
      "%eth0",
      "203.0.113.0/",
      "203.0.113.0/33",
      "203.0.113.0/024",  // leading zero in the length
      "203.0.113.0/00",
      "203.0.113.0/+24",
      "203.0.113.0/-1",
      "203.0.113.0/ 24",
      "203.0.113.0/24/8",
      "203.0.113.0 /24",
      "2001:db8::/129",
      "2001:db8::1000/1280",
      "2001:db8::1%eth0/64",  // no zone in a prefix
      "2001:db8::1%",         // empty zone
      "2001:db8::1::2",
      "2001:db8:1:2:3:4:5:6:7",
      "2001:db8:1:2:3:4:5::6",  // "::" that stands for no group
      "2001:db8:1:2:3:4:5:6::",
      "12345::1",
      ":1::2",
      "1::2:",
      "2001:db8",
      "2001:db8:g::1",
      "[2001:db8::1]",
      "::ffff:203.0.113",
      "::ffff:203.0.113.07",
      "2001:db8:3:4:5:1.2.3.4",    // IPv4 tail in the wrong place
      "2001:db8:3:4:5:6:7:1.2.3.4",  // no room for it
      "\xef\xbc\x91.2.3.4",        // a fullwidth digit
  };
  // None of them holds a character that quoting escapes.
  for (const char* in : inputs) {
    auto got = NormalizeSourceRange(in);
    ASSERT_FALSE(got.has_value()) << in << " gave " << *got;
    EXPECT_EQ(got.error().message(), NotCIDR(std::string("\"") + in + "\"")) << in;
  }
}

// Leading blanks are trimmed before quoting, so "   " quotes as "". The trailing \x01 is not white
// space, so it stays and is escaped in the message. An embedded double quote gets a backslash.
TEST(NormalizeSourceRangeTest, BlankAndControlTextQuoted) {
  Check({"   ", "", NotCIDR(R"("")")});
  Check({" 10.0.0.1\x01", "", NotCIDR(R"("10.0.0.1\x01")")});
  Check({"bogus\"", "", NotCIDR(R"("bogus\"")")});
}

// Entries are de-duplicated by canonical prefix, keeping the first in input order. Different
// prefixes that overlap are both kept.
TEST(NormalizeSourceRangesTest, KeepsFirstOfEachPrefix) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {"203.0.113.7"}, {"203.0.113.7/32"}},
      {"same prefix with host bits", {"203.0.113.0/24", "198.51.100.1", "203.0.113.77/24"},
       {"203.0.113.0/24", "198.51.100.1/32"}},
      {"mapped and plain are one", {"::ffff:203.0.113.7", " 203.0.113.7/32 "}, {"203.0.113.7/32"}},
      {"overlapping prefixes both stay", {"203.0.113.0/25", "203.0.113.0/24"}, {"203.0.113.0/25", "203.0.113.0/24"}},
      {"IPv6 spellings", {"2001:DB8::1", "2001:db8:0:0:0:0:0:1"}, {"2001:db8::1/128"}},
  };
  for (const Case& c : cases) {
    auto got = NormalizeSourceRanges(c.input);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// `n` distinct public /32 addresses.
std::vector<std::string> Distinct(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  return out;
}

// The 64-entry limit applies after de-duplication. Every entry is checked before the count, so a
// bad 71st entry is reported instead of the limit. Only the first bad entry is reported.
TEST(NormalizeSourceRangesTest, FirstErrorAndCountLimit) {
  const std::string limit = "at most 64 source ranges - merge neighbouring ones into a wider prefix";
  std::vector<std::string> withDuplicate = Distinct(64);
  withDuplicate.push_back(withDuplicate.front() + "/32");
  std::vector<std::string> badLast = Distinct(70);
  badLast.push_back("192.168.0.1");

  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::string wantError;  // empty: valid
  };
  const Case cases[] = {
      {"64 distinct", Distinct(64), ""},
      {"65 distinct", Distinct(65), limit},
      {"65 with one duplicate", withDuplicate, ""},
      {"a bad entry before the count", badLast, NotPublic(R"("192.168.0.1")", "192.168.0.0/16")},
      {"first error unchanged", {"203.0.113.0/24", "10.0.0.1", "bogus"}, NotPublic(R"("10.0.0.1")", "10.0.0.0/8")},
      {"not a CIDR", {"203.0.113.0/24", " bogus "}, NotCIDR(R"("bogus")")},
  };
  for (const Case& c : cases) {
    auto got = NormalizeSourceRanges(c.input);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      // Every success case in this table is built to hold exactly 64 distinct prefixes.
      EXPECT_EQ(got->size(), 64u) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.wantError) << c.name;
    }
  }
}

// A null sourceRanges and an empty one are separate states. The null case only round-trips through
// JSON, since YAML writes an absent list as an empty one. callerAllowed is always written, even
// when false.
TEST(WorkspaceAccessCodecTest, AbsentAndEmptyListsStayApart) {
  using apitypes::WorkspaceAccess;
  recordtest::ExpectRoundTrip<WorkspaceAccess>(
      R"({"sourceRanges":["203.0.113.0/24","2001:db8::/32"],"revision":"r7","publicPaths":["/healthz"],)"
      R"("caller":"203.0.113.9","callerAllowed":true})");
  recordtest::ExpectRoundTrip<WorkspaceAccess>(R"({"sourceRanges":[],"callerAllowed":false})");
  recordtest::ExpectJSONRoundTrip<WorkspaceAccess>(R"({"sourceRanges":null,"callerAllowed":false})");

  EXPECT_FALSE(recordtest::FromJSON<WorkspaceAccess>(R"({"sourceRanges":[]})").SourceRanges.IsNull());
  EXPECT_TRUE(recordtest::FromJSON<WorkspaceAccess>(R"({"revision":"r1"})").SourceRanges.IsNull());
  EXPECT_FALSE(recordtest::FromYAML<WorkspaceAccess>("sourceRanges: []\n").SourceRanges.IsNull());
  EXPECT_TRUE(recordtest::FromYAML<WorkspaceAccess>("revision: r1\n").SourceRanges.IsNull());
  // YAML writes an absent list as an empty one.
  EXPECT_EQ(recordtest::YAML(WorkspaceAccess{}), "sourceRanges: []\ncallerAllowed: false\n");

  // The normal form of an empty allowlist clears it on the wire.
  auto cleared = apitypes::NormalizeSourceRanges({});
  ASSERT_TRUE(cleared.has_value());
  WorkspaceAccess body{.SourceRanges = *cleared, .Revision = "r7"};
  // An empty normalized list is not null, so it goes out as [] instead of being left out.
  EXPECT_EQ(recordtest::JSON(body), R"({"sourceRanges":[],"revision":"r7","callerAllowed":false})");
}

}  // namespace
