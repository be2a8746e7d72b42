#pragma once
// Inside the library and its tests only: the wait schedule of the request
// pipeline and the seam through which tests call it and replace its waits.

#include <functional>
#include <string_view>

#include "client/client.h"
#include "client/http.h"
#include "core/time.h"

namespace client {

/// The wait before attempt n + 1: 500 ms × 2^(n−1), at most 8 s.
core::Duration retryDelay(int attempt);

struct PipelineAccess {
  static core::Status Do(const Client& c, const core::Context& ctx, std::string_view method, std::string_view path,
                         Client::RequestRecord request, Client::ResultRecord result) {
    return c.Do(ctx, method, path, request, result);
  }
  /// Replaces core::SleepFor for the waits between attempts.
  static void SetSleep(Client& c, std::function<core::Status(const core::Context&, core::Clock::duration)> sleep) {
    c.sleep_ = std::move(sleep);
  }
};

}  // namespace client
