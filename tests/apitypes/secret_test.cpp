/*
 * Checks the secret rules and the wire shape of workspace secrets. A name must be 1 to 40
 * lowercase letters, digits or '-', with '-' at neither end. Data needs at least one entry, keys
 * that are upper-case environment variable names outside the reserved platform prefix, and at most
 * 65536 bytes of keys plus values. A bad key is reported before the size.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "apitypes/secret.h"
#include "record_codec.h"

namespace {

using apitypes::ValidateSecretData;
using apitypes::ValidateSecretName;

TEST(ValidateSecretNameTest, Names) {
  // Each name error message is the quoted name followed by this suffix.
  const std::string rule = ": lowercase letters, digits and '-', 1-40 characters, no leading or trailing '-'";
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {"0", true},
      {"ab", true},
      {"my-gate", true},
      {"a--b", true},
      {"9-lives", true},
      {std::string(40, 'a'), true},
      {"a" + std::string(38, '-') + "b", true},
      {std::string(41, 'a'), false},
      {"", false},
      {"-a", false},
      {"a-", false},
      {"-", false},
      {"Gate", false},
      {"my_gate", false},
      {"my.gate", false},
      {"gate\n", false},  // no match before a trailing line break
      {" gate", false},
      {"gäte", false},
  };
  for (const Case& c : cases) {
    auto got = ValidateSecretName(c.name);
    EXPECT_EQ(got.has_value(), c.valid) << c.name;
  }
  auto got = ValidateSecretName("-a");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), R"(secret name "-a")" + rule);
  got = ValidateSecretName("gate\n");
  ASSERT_FALSE(got.has_value());
  // The message escapes the line break, so it shows as backslash-n and not as a real break.
  EXPECT_EQ(got.error().message(), R"(secret name "gate\n")" + rule);
}

// The size counts keys and values in bytes. "K" plus 65535 values is exactly 65536. "AB" and "CD"
// plus 32766 each is 2 + 32766 + 2 + 32766 = 65536, but with 32767 it reaches 65537. Only the
// prefix ending in '_' is reserved, so the bare word and a longer word starting with the same
// letters pass.
TEST(ValidateSecretDataTest, KeysAndSize) {
  using Data = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Data data;
    std::string wantError;  // empty: valid
  };
  const Case cases[] = {
      {"one entry", {{"API_TOKEN", "x"}}, ""},
      {"empty value", {{"EMPTY", ""}}, ""},
      {"underscore first", {{"_PRIVATE", "1"}, {"A1", "2"}}, ""},
      {"HALVON without underscore", {{"HALVON", "1"}}, ""},
      {"HALVONX", {{"HALVONX_Y", "1"}}, ""},
      {"no entries", {}, "data: at least one KEY=VALUE is required"},
      {"lower case", {{"api_token", "x"}}, R"(data: key "api_token" is not an environment variable name ([A-Z_][A-Z0-9_]*))"},
      {"digit first", {{"1KEY", "x"}}, R"(data: key "1KEY" is not an environment variable name ([A-Z_][A-Z0-9_]*))"},
      {"hyphen", {{"MY-KEY", "x"}}, R"(data: key "MY-KEY" is not an environment variable name ([A-Z_][A-Z0-9_]*))"},
      {"empty key", {{"", "x"}}, R"(data: key "" is not an environment variable name ([A-Z_][A-Z0-9_]*))"},
      {"trailing line break", {{"KEY\n", "x"}}, R"(data: key "KEY\n" is not an environment variable name ([A-Z_][A-Z0-9_]*))"},
      {"reserved", {{"HALVON_X", "1"}}, R"(data: key "HALVON_X" - HALVON_* is reserved for the platform)"},
      {"reserved prefix alone", {{"HALVON_", "1"}}, R"(data: key "HALVON_" - HALVON_* is reserved for the platform)"},
      {"exactly the limit", {{"K", std::string(65535, 'v')}}, ""},
      {"keys count too", {{"AB", std::string(32766, 'v')}, {"CD", std::string(32766, 'v')}}, ""},
      {"one byte over", {{"K", std::string(65536, 'v')}}, "data: 65537 bytes, at most 65536 per secret"},
      {"over in sum", {{"AB", std::string(32767, 'v')}, {"CD", std::string(32766, 'v')}},
       "data: 65537 bytes, at most 65536 per secret"},
      {"bytes, not characters", {{"K", std::string(32768, 'v') + std::string(16384, 'x') + "\xc3\xa4" + std::string(16382, 'y')}},
       "data: 65537 bytes, at most 65536 per secret"},
      // A bad key is reported, not the size.
      {"bad key beats size", {{"bad", std::string(70000, 'v')}},
       R"(data: key "bad" is not an environment variable name ([A-Z_][A-Z0-9_]*))"},
  };
  for (const Case& c : cases) {
    auto got = ValidateSecretData(c.data);
    if (c.wantError.empty()) {
      // gtest streams the message only when the expectation fails, so error() is read only when
      // got holds an error.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.wantError) << c.name;
    }
  }
}

// A listed secret carries keys, owner, times and users but no values. The second body is the
// create form with its data map.
TEST(WorkspaceSecretJSONTest, RoundTrip) {
  using apitypes::WorkspaceSecret;
  recordtest::ExpectRoundTrip<WorkspaceSecret>(
      R"({"name":"hf-token","kind":"env","keys":["HF_TOKEN","HF_USER"],"owner":"ana@example.com",)"
      R"("createdAt":"2026-01-10T09:00:00Z","updatedAt":"2026-02-11T10:30:00+01:00","usedBy":["qwen-7b","lora-run-3"]})");
  // The body of create: values sent, map keys in byte order.
  recordtest::ExpectRoundTrip<WorkspaceSecret>(
      R"({"name":"gate","data":{"EXPOSE_PASSWORD":"p\u003c\u0026\u003e","Z_LAST":""}})");
  recordtest::ExpectRoundTrip<apitypes::WorkspaceSecretList>(
      R"({"items":[{"name":"gate","keys":["EXPOSE_PASSWORD"]}],"hasMore":true})");
  // An empty secret writes only its name.
  EXPECT_EQ(recordtest::JSON(WorkspaceSecret{}), R"({"name":""})");
}

}  // namespace
