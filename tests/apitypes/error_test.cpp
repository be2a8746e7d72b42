// The error body of the control plane through JSON.

#include <string>

#include <gtest/gtest.h>

#include "apitypes/error.h"
#include "wire/json.h"

namespace {

using apitypes::APIError;

// Every field of the body is read, then written again and compared byte for byte with the input.
TEST(APIErrorJSONTest, DecodesEveryPartOfANoCapacityAnswer) {
  constexpr std::string_view body =
      R"({"error":"no capacity for flavor h100-80g","code":"no_capacity","requestId":"req-1",)"
      R"("details":[{"field":"flavor","reason":"exhausted","message":"all cards booked"},{"field":"replicas"}],)"
      R"("noCapacity":{"flavor":"h100-80g","replicas":2,"reason":"booked","nextStart":"2026-03-01T10:00:00+01:00",)"
      R"("slotsPath":"/v1/compute/flavors/h100-80g/slots"}})";
  APIError e;
  ASSERT_TRUE(wire::FromJSON(body, e).has_value());
  EXPECT_EQ(e.Error, "no capacity for flavor h100-80g");
  EXPECT_EQ(e.Code, "no_capacity");
  EXPECT_EQ(e.RequestID, "req-1");
  ASSERT_EQ(e.Details.size(), 2u);
  EXPECT_EQ(e.Details[0].Field, "flavor");
  EXPECT_EQ(e.Details[0].Reason, "exhausted");
  EXPECT_EQ(e.Details[0].Message, "all cards booked");
  EXPECT_EQ(e.Details[1].Field, "replicas");
  ASSERT_TRUE(e.NoCapacity.has_value());
  EXPECT_EQ(e.NoCapacity->Flavor, "h100-80g");
  EXPECT_EQ(e.NoCapacity->Replicas, 2);
  ASSERT_TRUE(e.NoCapacity->NextStart.has_value());
  // NextStart keeps the +01:00 offset it was given, so converting to UTC moves 10:00 to 09:00.
  EXPECT_EQ(e.NoCapacity->NextStart->UTC().FormatRFC3339(), "2026-03-01T09:00:00Z");
  EXPECT_EQ(e.NoCapacity->SlotsPath, "/v1/compute/flavors/h100-80g/slots");

  auto again = wire::ToJSON(e);
  ASSERT_TRUE(again.has_value());
  // Equality with the input shows that the field order and the offset form of nextStart survive
  // writing.
  EXPECT_EQ(*again, body);
}

TEST(APIErrorJSONTest, ShapesOfTheBody) {
  struct Case {
    const char* body;
    bool ok;
    std::string message;
    std::string reencoded;  // empty: not checked
  };
  const Case cases[] = {
      {R"({"error":"placement not found"})", true, "placement not found", R"({"error":"placement not found"})"},
      {R"({"Error":"x","REQUESTID":"r"})", true, "x", R"({"error":"x","requestId":"r"})"},
      {R"({"message":"not ours"})", true, "", R"({"error":""})"},  // an empty error: the caller uses the text
      {R"({"error":"x","noCapacity":{"flavor":"a100"}})", true, "x",
       R"({"error":"x","noCapacity":{"flavor":"a100","replicas":0}})"},
      {R"({"error":"x","noCapacity":{"flavor":"a","replicas":2147483648}})", false, "", ""},
      {"<html>bad gateway</html>", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    APIError e;
    core::Status st = wire::FromJSON(c.body, e);
    ASSERT_EQ(st.has_value(), c.ok) << c.body;
    // After a failed read the record is not checked.
    if (!c.ok) continue;
    EXPECT_EQ(e.Error, c.message) << c.body;
    if (!c.reencoded.empty()) {
      EXPECT_EQ(wire::ToJSON(e).value_or(""), c.reencoded) << c.body;
    }
  }
}

}  // namespace
