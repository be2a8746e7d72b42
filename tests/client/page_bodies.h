#pragma once
// The client and the page bodies that the tests of one page (page_test.cpp)
// and of the walk over pages (paging_test.cpp) share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apitypes/placement.h"
#include "client/client.h"
#include "client/pipeline_access.h"
#include "tests/fakes/control_plane.h"

namespace page_bodies {

// A client of `cp` with two retries that do not wait.
inline client::Client Make(const fakes::ControlPlane& cp) {
  auto c = client::New(cp.URL(), "t", {client::WithRetries(2)});
  EXPECT_TRUE(c.has_value());
  client::PipelineAccess::SetSleep(*c, [](const core::Context&, core::Clock::duration) { return core::Ok(); });
  return *c;
}

// A page body of placements named by `names`.
inline std::string PageOf(const std::vector<std::string>& names, std::string next = "", bool more = false) {
  std::string items;
  for (const auto& n : names) items += (items.empty() ? "" : ",") + std::string(R"({"name":")") + n + R"("})";
  std::string body = R"({"items":[)" + items + "]";
  if (!next.empty()) body += R"(,"nextCursor":")" + next + R"(")";
  if (more) body += R"(,"hasMore":true)";
  return body + "}";
}

inline std::vector<std::string> Names(const std::vector<apitypes::Placement>& items) {
  std::vector<std::string> out;
  for (const auto& p : items) out.push_back(p.Name);
  return out;
}

}  // namespace page_bodies
