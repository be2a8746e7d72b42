/*
 * Tests how list options become a query and how one page of a list is fetched. query turns
 * ListOptions into query values, and withQuery appends them to a path that may already carry its
 * own query. The putText, putPositive and putSwitch builders either replace a key or leave it
 * alone. The Client page methods then run against the fake control plane through Make, which gives
 * two retries with no sleep, and PageOf, which writes page bodies.
 */
#include "client/page.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/client/page_bodies.h"
#include "tests/fakes/control_plane.h"

namespace {

core::Context Bg() { return core::Context::Background(); }

using page_bodies::Make;
using page_bodies::Names;
using page_bodies::PageOf;

// Limit and Cursor, when set, replace any filter with the same key; a Limit of zero or below is
// dropped and empty filter texts are removed. Keys are sorted in byte order, so B comes before z,
// while the values of one key keep their list order.
TEST(QueryTest, PageQueries) {
  struct Case {
    std::string name;
    client::ListOptions options;
    std::string want;  // the path after withQuery("/v1/keys", ...)
  };
  const Case cases[] = {
      {"zero value", {}, "/v1/keys"},
      {"negative limit", {.Limit = -5}, "/v1/keys"},
      {"limit and cursor", {.Limit = 50, .Cursor = "c1"}, "/v1/keys?cursor=c1&limit=50"},
      {"limit beats a filter of that name", {.Limit = 5, .Filters = {{"limit", {"7"}}}}, "/v1/keys?limit=5"},
      {"cursor beats a filter of that name", {.Cursor = "c", .Filters = {{"cursor", {"x", "y"}}}}, "/v1/keys?cursor=c"},
      {"filter without limit stays", {.Filters = {{"limit", {"7"}}}}, "/v1/keys?limit=7"},
      {"empty texts are dropped", {.Filters = {{"a", {""}}, {"b", {"", "1", ""}}}}, "/v1/keys?b=1"},
      {"values in list order", {.Filters = {{"p", {"z", "a"}}}}, "/v1/keys?p=z&p=a"},
      {"keys in byte order, escaped", {.Filters = {{"z", {"a b&c"}}, {"B", {"é/"}}}},
       "/v1/keys?B=%C3%A9%2F&z=a+b%26c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::withQuery("/v1/keys", client::query(c.options)), c.want) << c.name;
  }
}

// query drops the limit filter and the empty e value from its output, yet the caller's map must
// stay as it was, so it cannot edit Filters in place.
TEST(QueryTest, FiltersOfTheCallerStayUnchanged) {
  client::ListOptions options{.Limit = 1, .Cursor = "c", .Filters = {{"limit", {"9"}}, {"e", {""}}}};
  const auto before = options.Filters;
  (void)client::query(options);
  EXPECT_EQ(options.Filters, before);
}

// When the path already has a query, the new one is joined with & instead of ?, and a key with no
// values adds nothing.
TEST(QueryTest, WithQuery) {
  EXPECT_EQ(client::withQuery("/v1/models?scope=own", {{"limit", {"20"}}}), "/v1/models?scope=own&limit=20");
  EXPECT_EQ(client::withQuery("/v1/models?scope=own", {}), "/v1/models?scope=own");
  EXPECT_EQ(client::withQuery("/v1/x", {{"k", {}}}), "/v1/x");
}

// Each builder replaces every earlier value of its key with one value, or leaves the key alone
// when the value says nothing: empty text, zero or a negative number, or a false switch. 1<<40
// prints as 1099511627776, so the number is not cut to 32 bits.
TEST(QueryTest, BuildersSetOneValueOrNothing) {
  using Put = std::function<void(core::QueryValues&)>;
  struct Case {
    std::string name;
    Put put;
    std::string want;  // the query after the put, on top of "k=old&k=older&z=1"
  };
  const Case cases[] = {
      {"text", [](auto& v) { client::putText(v, "k", "a b"); }, "k=a+b&z=1"},
      {"empty text", [](auto& v) { client::putText(v, "k", ""); }, "k=old&k=older&z=1"},
      {"new key", [](auto& v) { client::putText(v, "a", "x"); }, "a=x&k=old&k=older&z=1"},
      {"positive", [](auto& v) { client::putPositive(v, "k", 7); }, "k=7&z=1"},
      {"large", [](auto& v) { client::putPositive(v, "k", int64_t{1} << 40); }, "k=1099511627776&z=1"},
      {"zero", [](auto& v) { client::putPositive(v, "k", 0); }, "k=old&k=older&z=1"},
      {"negative", [](auto& v) { client::putPositive(v, "k", -3); }, "k=old&k=older&z=1"},
      {"switch on", [](auto& v) { client::putSwitch(v, "k", true); }, "k=true&z=1"},
      {"switch off", [](auto& v) { client::putSwitch(v, "k", false); }, "k=old&k=older&z=1"},
  };
  for (const Case& c : cases) {
    // Starting from two old values of k shows that a put replaces the whole list rather than
    // adding to it.
    core::QueryValues values{{"k", {"old", "older"}}, {"z", {"1"}}};
    c.put(values);
    EXPECT_EQ(core::EncodeQuery(values), c.want) << c.name;
  }
}

TEST(OnePageTest, EveryMethodAsksItsPath) {
  using Call = std::function<core::Status(const client::Client&, const client::ListOptions&)>;
  // wrap turns each member function pointer into one callable type, keeping only success or
  // failure, so all eleven methods fit in a single table.
  auto wrap = [](auto method) -> Call {
    return [method](const client::Client& c, const client::ListOptions& o) -> core::Status {
      auto page = (c.*method)(Bg(), o);
      if (!page) return core::Fail(page.error());
      return core::Ok();
    };
  };
  struct Case {
    std::string path;
    Call call;
  };
  const Case cases[] = {
      {"/v1/model-placements", wrap(&client::Client::ListPlacementsPage)},
      {"/v1/training-jobs", wrap(&client::Client::ListTrainingJobsPage)},
      {"/v1/adapters", wrap(&client::Client::ListAdaptersPage)},
      {"/v1/agents", wrap(&client::Client::ListAgentsPage)},
      {"/v1/keys", wrap(&client::Client::ListKeysPage)},
      {"/v1/control-tokens", wrap(&client::Client::ListControlTokensPage)},
      {"/v1/credentials", wrap(&client::Client::ListCredentialsPage)},
      {"/v1/model-stores", wrap(&client::Client::ListModelStoresPage)},
      {"/v1/models?scope=own", wrap(&client::Client::ListOwnModelsPage)},
      {"/v1/reservations", wrap(&client::Client::ListReservationsPage)},
      {"/v1/secrets", wrap(&client::Client::ListSecretsPage)},
  };
  fakes::ControlPlane cp;
  cp.On("GET", "/v1*").Reply(200, R"({"items":[]})");
  auto c = Make(cp);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    ASSERT_TRUE(tc.call(c, {.Limit = 20}));
    // ListOwnModelsPage already carries scope=own, so limit is joined with & there and with ?
    // everywhere else.
    EXPECT_EQ(cp.Last().target, tc.path + (tc.path.find('?') == std::string::npos ? "?" : "&") + "limit=20");
    EXPECT_EQ(cp.Last().method, "GET");
  }
}

// A missing or null items field and an empty body all give an empty list; a missing cursor gives
// empty text and a missing hasMore gives false, and no field is filled in from another.
TEST(OnePageTest, PageRecordAsItCame) {
  struct Case {
    std::string body;
    std::vector<std::string> wantNames;
    std::string wantCursor;
    bool wantMore;
  };
  const Case cases[] = {
      {PageOf({"a", "b"}, "c2", true), {"a", "b"}, "c2", true},
      {PageOf({"a"}, "c2", false), {"a"}, "c2", false},
      {R"({"nextCursor":"c"})", {}, "c", false},
      {R"({"items":null,"hasMore":true})", {}, "", true},
      {"", {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fakes::ControlPlane cp;
    cp.On("GET", "/v1/model-placements").Reply(200, c.body);
    auto page = Make(cp).ListPlacementsPage(Bg(), {});
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(Names(page->Items), c.wantNames);
    EXPECT_EQ(page->NextCursor, c.wantCursor);
    EXPECT_EQ(page->HasMore, c.wantMore);
  }
}

TEST(OnePageTest, ErrorsComeBackUnchanged) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/keys").Reply(403, R"({"error":"forbidden","code":"Forbidden"})");
  auto page = Make(cp).ListKeysPage(Bg(), {});
  ASSERT_FALSE(page.has_value());
  // The message is the body's error text followed by the status, and StatusCode still finds 403,
  // so the page method passes the error through without wrapping it.
  EXPECT_EQ(page.error().message(), "forbidden (HTTP 403)");
  EXPECT_EQ(client::StatusCode(page.error()), 403);
}

}  // namespace
