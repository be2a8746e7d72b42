/*
 * Tests loading libcurl at run time. OpenCurl on a given library file gives either a function
 * table or an error that names the file and the Debian package. LoadCurl hands out one table that
 * the whole process shares. ScopedCurlLoader swaps the loader for one scope, so
 * HttpTransport::Exchange fails before any request while loading fails, and works again once the
 * scope ends.
 */
#include "client/libcurl.h"

#include <gtest/gtest.h>

#include "client/http.h"
#include "tests/fakes/control_plane.h"

namespace {

TEST(LibcurlTest, LoadFailuresNameTheLibraryAndPackage) {
  struct Case {
    const char* library;
    std::string wantDetail;  // what follows the common prefix
  };
  // The first case fails at opening, so the detail is the system loader's own text; the second
  // opens libc, which has none of the curl names, so the detail lists the missing ones in order.
  const Case cases[] = {
      {"libhalvon-no-such-curl.so.4", "libhalvon-no-such-curl.so.4: cannot open shared object file"},
      // A library that opens but is not libcurl: every missing name is listed.
      {"libc.so.6", "the library lacks curl_global_init, curl_version_info, curl_free, curl_easy_strerror"},
  };
  for (const auto& c : cases) {
    auto api = client::OpenCurl(c.library);
    ASSERT_FALSE(api.has_value()) << c.library;
    const std::string prefix =
        std::string("cannot load ") + c.library + " (Debian package libcurl4), which network commands need: ";
    // Only the start is compared, since the message may go on past the detail.
    EXPECT_TRUE(api.error().message().starts_with(prefix + c.wantDetail)) << api.error().message();
  }
}

TEST(LibcurlTest, ProcessTableIsCompleteAndShared) {
  auto a = client::LoadCurl();
  ASSERT_TRUE(a.has_value()) << a.error().message();
  auto b = client::LoadCurl();
  ASSERT_TRUE(b.has_value());
  // Equal pointers show that the second LoadCurl returned the same table and did not load again.
  EXPECT_EQ(*a, *b);
// The macro expands once per name in HALVON_CURL_FUNCTIONS, so a function added to that list is
// checked here with no change to this test.
#define HALVON_CURL_CHECK(name) EXPECT_NE((*a)->name, nullptr) << #name;
  HALVON_CURL_FUNCTIONS(HALVON_CURL_CHECK)
#undef HALVON_CURL_CHECK
  EXPECT_GE((*a)->version_info(CURLVERSION_NOW)->version_num, client::kMinimumCurlVersion);
}

TEST(LibcurlTest, ExchangeFailsCleanlyWithoutTheLibraryAndWorksAfter) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/x").Reply(200, "{}");
  client::HttpTransport t;
  client::HttpRequest r;
  r.method = "GET";
  r.url = cp.URL() + "/v1/x";
  {
    client::ScopedCurlLoader missing([] { return client::OpenCurl("libhalvon-no-such-curl.so.4"); });
    int headerCalls = 0;
    auto res = t.Exchange(core::Context::Background(), r, {}, [&](const client::HttpResponse&) { ++headerCalls; });
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().message().starts_with("cannot load libhalvon-no-such-curl.so.4 (Debian package libcurl4)"))
        << res.error().message();
    // No header callback and no request at the fake show that the failure came before any transfer
    // started.
    EXPECT_EQ(headerCalls, 0);
    EXPECT_EQ(cp.Requests().size(), 0u);
  }
  auto res = t.Exchange(core::Context::Background(), r, {});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 200);
}

}  // namespace
