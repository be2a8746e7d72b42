/*
 * Checks that workspace info and the admin key survive a JSON round trip, both fully filled and
 * with only tenant and adminIdentity set. Empty records must still write tenant and adminIdentity,
 * or all three key fields.
 */
#include <string>

#include <gtest/gtest.h>

#include "apitypes/workspace.h"
#include "record_codec.h"

namespace {

using recordtest::ExpectRoundTrip;
using recordtest::JSON;

TEST(WorkspaceRecordsJSONTest, RoundTripAndAlwaysWritten) {
  ExpectRoundTrip<apitypes::WorkspaceInfo>(
      R"({"tenant":"acme","teamAlias":"acme-team","gatewayURL":"https://acme.gw.example.com/v1",)"
      R"("managementURL":"https://acme.gw.example.com","adminIdentity":"Ready","adminUserId":"u-42"})");
  // With only tenant and adminIdentity set, the URLs and user id must stay absent after
  // re-encoding.
  ExpectRoundTrip<apitypes::WorkspaceInfo>(R"({"tenant":"acme","adminIdentity":"Pending"})");
  ExpectRoundTrip<apitypes::WorkspaceAdminKey>(
      R"({"managementURL":"https://acme.gw.example.com","userId":"u-42","apiKey":"sk-admin"})");
  EXPECT_EQ(JSON(apitypes::WorkspaceInfo{}), R"({"tenant":"","adminIdentity":""})");
  EXPECT_EQ(JSON(apitypes::WorkspaceAdminKey{}), R"({"managementURL":"","userId":"","apiKey":""})");
}

}  // namespace
