/*
 * Tests host normalisation, the checks Validate makes on a domain binding, and how Domain and
 * DomainList encode in JSON and YAML. NormalizeDomainHost trims white space, lowers case and drops
 * one trailing dot. Validate judges the normalised host but quotes the host as given in its
 * errors. It checks the host before the products, and within the products it stops at the first
 * problem in order. DomainList writes its items as [] even when empty, and its YAML keys are lower
 * case.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apitypes/domain.h"
#include "record_codec.h"

namespace {

using apitypes::Domain;
using apitypes::NormalizeDomainHost;

// Each input is compared with its normalised form.
TEST(NormalizeDomainHostTest, TrimsLowersAndDropsOneDot) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"ai.example.com", "ai.example.com"},
      {" AI.Example.COM. ", "ai.example.com"},
      {"\tai.example.com\r\n", "ai.example.com"},
      {"\u2003ai.example.com\u00a0", "ai.example.com"},
      {"ai.example.com..", "ai.example.com."},  // only one dot goes
      {".", ""},
      {"", ""},
      {"AI.EXÄMPLE.COM", "ai.exämple.com"},      // letters outside ASCII too
      {"ai.\xff.com", "ai.\xef\xbf\xbd.com"},     // a byte that is not UTF-8
      {"ai.example.com .", "ai.example.com "},  // the dot goes after trimming
  };
  // The input is streamed on failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(NormalizeDomainHost(c.in), c.want) << c.in;
}

// The argument already carries its quotes; this only wraps it in the shared message.
std::string NotDNS(const std::string& quoted) {
  return "host " + quoted + " is not a DNS name (lowercase labels, at least two)";
}

TEST(DomainValidateTest, HostAndProducts) {
  // 253 and 254 characters of labels.
  std::string host253;
  // 125 copies of "a." make 250 characters, plus "com" gives 253.
  for (int i = 0; i < 125; ++i) host253 += "a.";
  host253 += "com";
  std::string host254;
  // 126 copies of "a." make 252 characters, plus "co" gives 254, one over.
  for (int i = 0; i < 126; ++i) host254 += "a.";
  host254 += "co";

  struct Case {
    std::string host;
    std::vector<std::string> products;
    std::string wantError;  // empty: valid
  };
  const Case cases[] = {
      {"ai.example.com", {}, ""},
      {"ai.example.com", {"inference", "portal", "chat", "code"}, ""},
      {" AI.Example.COM. ", {"chat"}, ""},
      {"ai.example.com.", {}, ""},
      {"ai.example.com..", {}, NotDNS(R"("ai.example.com..")")},  // one dot goes, the other stays
      {"a.b.co", {}, ""},
      {"1.2.3.com", {}, ""},
      {"x-1.my-zone.example.net", {}, ""},
      {host253, {}, ""},
      {host253 + ".", {}, ""},  // 254 as given, 253 normalised
      {host254, {}, NotDNS("\"" + host254 + "\"")},
      {"", {}, NotDNS(R"("")")},
      {"localhost", {}, NotDNS(R"("localhost")")},
      {"ai.example.c", {}, NotDNS(R"("ai.example.c")")},     // last label of one character
      {"ai.example.1com", {}, NotDNS(R"("ai.example.1com")")},  // last label begins with a digit
      {"ai.example.co-", {}, NotDNS(R"("ai.example.co-")")},
      {"ai.-example.com", {}, NotDNS(R"("ai.-example.com")")},
      {"ai.example-.com", {}, NotDNS(R"("ai.example-.com")")},
      {"ai..example.com", {}, NotDNS(R"("ai..example.com")")},
      {".ai.example.com", {}, NotDNS(R"(".ai.example.com")")},
      {"ai_1.example.com", {}, NotDNS(R"("ai_1.example.com")")},
      {"ai.exämple.com", {}, NotDNS(R"("ai.exämple.com")")},
      {"ai.example.com\nx", {}, NotDNS(R"("ai.example.com\nx")")},
      {"ai.exa mple.com", {}, NotDNS(R"("ai.exa mple.com")")},
      {"https://ai.example.com", {}, NotDNS(R"("https://ai.example.com")")},
      {"example.com", {}, R"(host "example.com": bind a subdomain (ai.example.com), not the zone itself)"},
      {" Example.COM. ", {}, R"(host " Example.COM. ": bind a subdomain (ai.example.com), not the zone itself)"},
      {"ai.example.com", {"web"}, R"(product "web": one of inference, portal, chat, code)"},
      {"ai.example.com", {"Chat"}, R"(product "Chat": one of inference, portal, chat, code)"},
      {"ai.example.com", {""}, R"(product "": one of inference, portal, chat, code)"},
      {"ai.example.com", {"chat", "portal", "chat"}, R"(product "chat" twice)"},
      {"ai.example.com", {"chat", "web", "chat"}, R"(product "web": one of inference, portal, chat, code)"},
      // The host is checked before the products.
      {"example.com", {"chat", "chat"}, R"(host "example.com": bind a subdomain (ai.example.com), not the zone itself)"},
  };
  for (const Case& c : cases) {
    Domain d{.Host = c.host, .Products = c.products};
    auto got = apitypes::Validate(d);
    if (c.wantError.empty()) {
      // Gtest streams the message only when the expectation fails, so error() is only read for a
      // failed result.
      EXPECT_TRUE(got.has_value()) << c.host << ": " << got.error().message();
    } else {
      // ASSERT stops the case before error() is read on a success.
      ASSERT_FALSE(got.has_value()) << c.host;
      EXPECT_EQ(got.error().message(), c.wantError) << c.host;
    }
  }
}

// Target, Records and Verified hold values that would fail any host check, yet Validate passes.
TEST(DomainValidateTest, LooksOnlyAtHostAndProducts) {
  Domain d{.Host = "ai.example.com", .Target = "not a host!", .Records = {"??"}, .Verified = true};
  EXPECT_TRUE(apitypes::Validate(d).has_value());
  EXPECT_EQ(d.Host, "ai.example.com");
}

// A verified binding with two products, its CNAME records and the hosts it serves.
constexpr const char* kBound =
    R"({"host":"ai.example.com","products":["inference","chat"],"target":"acme.edge.example.net",)"
    R"("records":["CNAME ai.example.com acme.edge.example.net","CNAME chat.ai.example.com acme.edge.example.net"],)"
    R"("verified":true,"verifiedAt":"2026-03-01T10:05:00Z","checkedAt":"2026-03-02T00:00:00.75Z",)"
    R"("hosts":["ai.example.com","chat.ai.example.com"],"note":"TLS certificate issued"})";

TEST(DomainJSONTest, RoundTrip) {
  recordtest::ExpectRoundTrip<Domain>(kBound);
  recordtest::ExpectRoundTrip<Domain>(
      R"({"host":"ai.example.com","target":"acme.edge.example.net","verified":false,)"
      R"("problem":"CNAME ai.example.com points to \u003cnothing\u003e"})");
  recordtest::ExpectRoundTrip<apitypes::DomainList>(std::string(R"({"items":[)") + kBound + "]}");
  recordtest::ExpectRoundTrip<apitypes::DomainList>(
      R"({"items":[{"host":"a.b.co","verified":false}],"nextCursor":"c1","hasMore":true})");
  // A default Domain writes only host and verified.
  EXPECT_EQ(recordtest::JSON(Domain{}), R"({"host":"","verified":false})");
  // A default DomainList writes items as [], unlike the lists that write null.
  EXPECT_EQ(recordtest::JSON(apitypes::DomainList{}), R"({"items":[]})");
}

// The YAML keys are the lower-cased field names, and all three list keys are written even when
// empty or false.
TEST(DomainListYAMLTest, LowerCaseKeysAlwaysWritten) {
  apitypes::DomainList list;
  list.Items.push_back(Domain{.Host = "ai.example.com", .Products = {"chat"}, .Verified = true});
  const std::string yaml = recordtest::YAML(list);
  EXPECT_EQ(yaml,
            "items:\n"
            "    - host: ai.example.com\n"
            "      products:\n"
            "        - chat\n"
            "      verified: true\n"
            "nextcursor: \"\"\n"
            "hasmore: false\n");
  // Reading the YAML back and writing JSON leaves out the empty cursor and the false hasMore.
  EXPECT_EQ(recordtest::JSON(recordtest::FromYAML<apitypes::DomainList>(yaml)),
            R"({"items":[{"host":"ai.example.com","products":["chat"],"verified":true}]})");
  EXPECT_EQ(recordtest::YAML(apitypes::DomainList{}), "items: []\nnextcursor: \"\"\nhasmore: false\n");

  apitypes::DomainList more{.NextCursor = "c2", .HasMore = true};
  EXPECT_EQ(recordtest::YAML(more), "items: []\nnextcursor: c2\nhasmore: true\n");
  const apitypes::DomainList back = recordtest::FromYAML<apitypes::DomainList>("items: []\nnextcursor: c2\nhasmore: true\n");
  EXPECT_EQ(back.NextCursor, "c2");
  EXPECT_TRUE(back.HasMore);
  // The JSON keys are not the YAML ones.
  apitypes::DomainList camel;
  // Strict reading refuses the camelCase JSON key in YAML.
  EXPECT_FALSE(wire::FromYAML("nextCursor: c2\n", camel, wire::Strictness::Strict).has_value());
}

}  // namespace
