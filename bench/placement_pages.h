#pragma once
// The pages of a long list of placements and a fake control plane that
// serves them: what the benchmarks of `placement list` share.

#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apitypes/placement.h"
#include "bench/placements.h"
#include "bench/program_support.h"
#include "tests/fakes/control_plane.h"
#include "wire/json.h"

namespace bench {

/// The pages of `items` filled placements as compact JSON, 100 a page, each
/// naming the next by its number ("p1", "p2", ...).
inline std::vector<std::string> PlacementPages(int items) {
  std::vector<std::string> pages;
  for (int first = 0; first < items; first += 100) {
    apitypes::PlacementList page;
    for (int i = first; i < std::min(first + 100, items); ++i) page.Items.push_back(MakePlacement(i));
    if (first + 100 < items) {
      page.NextCursor = "p" + std::to_string(pages.size() + 1);
      page.HasMore = true;
    }
    pages.push_back(*wire::ToJSON(page));
  }
  return pages;
}

/// The bytes of all `pages` together.
inline size_t TotalBytes(const std::vector<std::string>& pages) {
  size_t bytes = 0;
  for (const auto& p : pages) bytes += p.size();
  return bytes;
}

/// The URL of page `n` of PlacementPages below `base`, as the program asks
/// for it.
inline std::string PlacementPageURL(const std::string& base, size_t n) {
  std::string url = base + "/v1/model-placements";
  if (n > 0) url += "?cursor=p" + std::to_string(n);
  return url;
}

/// A fake control plane in a child (ServeInChild) that serves `pages` as
/// the placements and no pods; its URL, "" on failure.
inline std::string ServePlacementPages(const std::vector<std::string>& pages, pid_t* child) {
  return ServeInChild(child, [&pages](auto ready) {
    fakes::ControlPlane plane;
    plane.On("GET", "/v1/model-placements").Handle([&pages](const fakes::Request& r) {
      size_t n = 0;
      if (size_t at = r.query.find("cursor=p"); at != std::string::npos) n = std::stoul(r.query.substr(at + 8));
      fakes::Answer a;
      a.body = n < pages.size() ? pages[n] : R"({"items":[]})";
      return a;
    });
    plane.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
    ready(plane.URL());
  });
}

}  // namespace bench
