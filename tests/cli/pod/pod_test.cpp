// `pod list`, `pod metrics` and `pod logs` against the fake control plane.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/api_harness.h"
#include "tests/support/signals.h"
#include "tests/support/wait.h"

namespace {

using PodListTest = test_support::InProcessApiTest;
using PodMetricsTest = test_support::InProcessApiTest;
using PodLogsTest = test_support::InProcessApiTest;

// Runs the pod list, metrics and logs commands against an in-process fake control plane. Each test
// scripts replies by method and path, then checks the rendered output, standard error and the
// request target the fake recorded last. The list test covers the table, JSON output, an empty
// list and a placement filter. The metrics test covers the plain report, including a source that
// gave no measurement. The logs tests cover the source header and timestamps, and a signal that
// arrives while a pager reads a stalled stream.
TEST_F(PodListTest, TableAndMessagesOnStandardError) {
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[
    {"name":"chat-0","owner":{"kind":"placement","name":"chat"},"role":"engine","phase":"Running","ready":"1/1",
     "restarts":2,"createdAt":"2025-12-31T22:00:00Z","gpu":[{"card":"g0","bookedMemoryMiB":24576,"usedMemoryMiB":12288}]},
    {"name":"ft-w0","owner":{"kind":"training","name":"ft"},"phase":"Running","terminating":true,"message":"evicted"}
  ]})");
  auto r = Run({"pod", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // GPU MEM follows gpuMemCell: 12288 of 24576 MiB is 50%. The terminating pod shows Terminating
  // over Running. Its missing role is blank, its ready, GPU and age are dashes, and its restarts
  // are 0.
  EXPECT_EQ(r.out,
            "NAME    ORDER  ROLE    PHASE        READY  RESTARTS  GPU MEM                    AGE\n"
            "chat-0  chat   engine  Running      1/1    2         12.0 GiB / 24.0 GiB (50%)  2h\n"
            "ft-w0   ft             Terminating  -      0         -                          -\n");
  // A pod's message goes to standard error as "name: message" and not into the table.
  EXPECT_EQ(r.err, "ft-w0: evicted\n");

  // "ls" is accepted for "list", and JSON output writes no messages on standard error.
  auto json = Run({"pod", "ls", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"items\""), std::string::npos);
  EXPECT_EQ(json.err, "");

  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  auto empty = Run({"pod", "list", "--placement", "chat"});
  EXPECT_EQ(empty.out, "NAME  ORDER  ROLE  PHASE  READY  RESTARTS  GPU MEM  AGE\n");
  // The filter goes into the query beside a page limit of 100; an empty list still prints the
  // header row.
  EXPECT_EQ(cp.Last().target, "/v1/pods?limit=100&placement=chat");
}

TEST_F(PodMetricsTest, PlainView) {
  cp.On("GET", "/v1/pods/chat-0/metrics").Reply(200, R"({"pod":"chat-0","owner":{"kind":"placement","name":"chat"},
    "phase":"Running","takenAt":"2025-12-31T23:59:30Z",
    "gpus":[{"card":"g0","bookedMemoryMiB":24576,"usedMemoryMiB":12288,"cardMemoryMiB":81920,"shared":true,"computePercent":40}],
    "cpu":{"usedMilliCores":1500,"requestMilliCores":1000,"limitMilliCores":0},
    "network":{"rxBytesPerSecond":2048,"windowSeconds":30},
    "sources":[{"name":"dcgm","state":"ok"},{"name":"kubelet","state":"timeout","message":"no answer"}]})");
  auto r = Run({"pod", "top", "chat-0"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The card cell reads as a shared slice of 81920 MiB = 80.0 GiB, with compute dashed. A limit of
  // 0 shows as "-", and 2048 B/s shows as 2 kB/s. A source whose state is not ok is listed as not
  // measured, with its state and message.
  EXPECT_EQ(r.out,
            "chat-0  Running  placement chat\n"
            "measured 30s ago\n"
            "\n"
            "CARD  GPU MEMORY USED / BOOKED   BOOKED SHARE               CARD COMPUTE\n"
            "g0    12.0 GiB / 24.0 GiB (50%)  slice of 80.0 GiB, shared  - (card shared)\n"
            "\n"
            "RESOURCE           USED        REQUEST / LIMIT\n"
            "cpu                1.50 cores  1.00 cores / -\n"
            "network (30s avg)  rx 2 kB/s   tx -\n"
            "\n"
            "not measured - kubelet: timeout (no answer)\n");
  auto missing = Run({"pod", "metrics"});
  // Without a pod name the command fails with code 1.
  EXPECT_EQ(missing.code, 1);
}

TEST_F(PodLogsTest, StreamsThroughTheRenderer) {
  cp.On("GET", "/v1/pods/chat-0/logs")
      .Reply(200, "2026-01-10T09:08:07Z ready\n", {{"Content-Type", "text/plain"}, {"X-Halvon-Log-Source", "chat-0/main"}});
  // TZ is fixed so that the full time format prints the same on every machine.
  h.env["TZ"] = "UTC";
  auto r = Run({"pod", "logs", "chat-0", "--time-format", "full"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Asking for a time format makes the client request timestamps from the server.
  EXPECT_EQ(cp.Last().target, "/v1/pods/chat-0/logs?timestamps=true");
  // The source header from the response goes to standard error, leaving standard output for log
  // lines.
  EXPECT_EQ(r.err, "==> chat-0/main\n");
  EXPECT_NE(r.out.find("  ready\n"), std::string::npos) << r.out;
}

// Paged at a terminal, a log whose stream stalls: a signal that ends the
// program, held while the pager runs, reaches the pager and ends the read
// under way at once (without it the read would wait for the stream, here
// until the failsafe lets it go); the command then ends by the signal.
TEST_F(PodLogsTest, ASignalWhilePagedEndsTheReadUnderWay) {
  const test_support::DefaultSignals defaults({SIGTERM});
  cli_test::TempDir dir;
  // The stub pager reads one line, creates the ready file, then discards the rest; the file's
  // existence therefore means the pager holds the first line.
  dir.Write("pager-stub", "#!/bin/sh\nread line\n: > " + dir.Path("ready") + "\nexec cat >/dev/null\n", true);
  // The stream sends one line and then nothing more until the failsafe calls Release.
  cp.On("GET", "/v1/pods/chat-0/logs").Stream(200, {{.bytes = "first line\n"}}, true, {{"Content-Type", "text/plain"}});
  h.tty = true;
  h.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  h.env["PAGER"] = "pager-stub";
  std::atomic<bool> done{false}, failsafe{false};
  std::thread signaller([&] {
    // SIGTERM is sent only once the pager holds the first line. If done never comes, the failsafe
    // releases the stream so the test can end, and its flag then fails the check below.
    if (test_support::WaitUntil([&] { return std::filesystem::exists(dir.Path("ready")); })) kill(getpid(), SIGTERM);
    if (!test_support::WaitUntil([&] { return done.load(); })) {
      failsafe = true;
      cp.Release();
    }
  });
  auto r = Run({"pod", "logs", "chat-0", "--tail=-1", "--time-format=off", "--color=never"});
  done = true;
  signaller.join();
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
  EXPECT_FALSE(failsafe.load()) << "the read under way ended with the signal";
}

}  // namespace
