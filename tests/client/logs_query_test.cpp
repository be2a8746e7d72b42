// The queries of the log streams.

#include <gtest/gtest.h>

#include "client/logs.h"

namespace {

using namespace std::chrono_literals;

// Options that say nothing add no key. In the cases, a Tail or Since of zero or below is dropped,
// and Since is written in hours, minutes and seconds, so 90s gives 1m30s and 1500us gives 1.5ms.
// SinceTime is turned to UTC first, so 17:00 at +02:00 becomes 15:00Z with its colons
// percent-encoded, and .120 loses its trailing zero.
TEST(LogQueryTest, OnlyWhatSaysSomething) {
  EXPECT_EQ(core::EncodeQuery(client::query(client::PodLogOptions{})), "");
  EXPECT_EQ(core::EncodeQuery(client::query(client::PlacementLogOptions{})), "");

  struct Case {
    client::PodLogOptions options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.Tail = -1}, ""},
      {{.Tail = 0}, ""},
      {{.Tail = 60}, "tail=60"},
      {{.Since = 0s}, ""},
      {{.Since = 90s}, "since=1m30s"},
      {{.Since = 15min}, "since=15m0s"},
      {{.Since = 2h}, "since=2h0m0s"},
      {{.Since = 1500us}, "since=1.5ms"},
      {{.Since = -5s}, ""},
      {{.SinceTime = core::Time::ParseRFC3339("2026-09-10T17:00:00+02:00").value()}, "sinceTime=2026-09-10T15%3A00%3A00Z"},
      {{.SinceTime = core::Time::ParseRFC3339("2026-09-10T15:00:00.120Z").value()},
       "sinceTime=2026-09-10T15%3A00%3A00.12Z"},
      {{.LimitBytes = 1}, "limitBytes=1"},
      {{.Container = "main model"}, "container=main+model"},
      {{.Store = true}, "source=store"},
      {{.Search = "out of memory", .Before = 2, .After = 3}, "after=3&before=2&search=out+of+memory"},
  };
  // Streaming the expected text on failure names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(core::EncodeQuery(client::query(c.options)), c.want) << c.want;
}

// Keys come out in byte order whatever the field order, and Store shows up under the key source
// with the value store, not under its own name.
TEST(LogQueryTest, EveryKeyInAscendingOrder) {
  const client::PlacementLogOptions all{
      .Pod = {.Follow = true,
              .Tail = 10,
              .Container = "main",
              .Previous = true,
              .Since = 1h,
              .SinceTime = core::Time::FromUnix(1767225600),
              .LimitBytes = 100,
              .Timestamps = true,
              .Store = true,
              .Search = "x",
              .Before = 1,
              .After = 4},
      .Replica = 2,
  };
  EXPECT_EQ(core::EncodeQuery(client::query(all)),
            "after=4&before=1&container=main&follow=true&limitBytes=100&previous=true&replica=2&search=x&"
            "since=1h0m0s&sinceTime=2026-01-01T00%3A00%3A00Z&source=store&tail=10&timestamps=true");
}

// Replica is optional, so 0 is still sent while nullopt sends nothing; unlike Tail, zero is a real
// value here.
TEST(LogQueryTest, ReplicaWheneverPresent) {
  EXPECT_EQ(core::EncodeQuery(client::query(client::PlacementLogOptions{.Replica = 0})), "replica=0");
  EXPECT_EQ(core::EncodeQuery(client::query(client::PlacementLogOptions{.Replica = std::nullopt})), "");
}

}  // namespace
