/*
 * Pins the status screen renderer with golden strings and shape checks. The small formatting
 * helpers are checked case by case first, then the resources panel from resourceLines, then whole
 * frames from renderStatus. Each frame test copies fixture() or busyFixture(), changes a few
 * fields of the statusView and renders at a chosen width and height. The result is compared as
 * exact text, by line prefixes, or through expectGeometry by line count and display width only.
 * fixture sets now to kNow and fetchedAt three seconds earlier, so frames read "refreshed 3s ago"
 * unless a test moves fetchedAt.
 */
#include "internal/cli/views/status_render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/cli/frame/palette.h"
#include "internal/term/layout.h"
#include "internal/term/width.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Fixed reference time shared by the fixture and the download cases, so every age in the expected
// text is deterministic.
const core::Time kNow = core::Time::FromUnix(1'800'000'000);

// Every pod gets ready 1/1 and one card booking 24576 MiB and using 12288 MiB, which is where the
// "12.0 GiB / 24.0 GiB (50%)" text in pod and resource rows comes from.
apitypes::Pod pod(std::string name, std::string phase, bool terminating = false) {
  apitypes::Pod p;
  p.Name = std::move(name);
  p.Phase = std::move(phase);
  p.Terminating = terminating;
  p.Ready = "1/1";
  p.GPU.push_back({.Card = "gpu-a", .BookedMemoryMiB = 24576, .UsedMemoryMiB = 12288});
  return p;
}

// A serving placement with one card, two pods and full metrics.
cli::statusView fixture() {
  cli::statusView v;
  apitypes::Placement p;
  p.Name = "llama";
  p.Model = "meta/llama-3-8b";
  p.Flavor = "l40s-1";
  p.Replicas = 2;
  // With CardCount set, resourceLines draws one mem/compute pair per card; without Resources it
  // falls back to a single row summed over all cards.
  p.Resources = apitypes::PlacementResources{.CardCount = 1, .MemoryGiB = 24};
  p.Status = apitypes::PlacementStatus{.Phase = "Live", .Reservation = "room-1", .Message = "serving"};
  v.placement = p;
  v.pods = {pod("llama-7f9c-xk2p", "Running"), pod("llama-7f9c-ab12", "Pending")};
  apitypes::PodMetrics m;
  // Card memory is twice the booking, but the mem gauge is scaled against the booked 24576 MiB, so
  // 12288 used gives 50% and 16 of 32 blocks.
  m.GPUs.push_back({.Card = "gpu-a",
                    .BookedMemoryMiB = 24576,
                    .UsedMemoryMiB = 12288,
                    .CardMemoryMiB = 49152,
                    .ComputePercent = 40});
  // 1500 of 4000 millicores is 37.5%, printed rounded as 38%; the 8000 limit is printed as "8.00
  // cores".
  m.CPU = apitypes::PodCPU{.UsedMilliCores = 1500, .RequestMilliCores = 4000, .LimitMilliCores = 8000};
  // No memory limit is set, so the memory row ends in "limit -".
  m.Memory = apitypes::PodMemory{.UsedMiB = 8192, .RequestMiB = 32768};
  // 2048 B/s and 1048576 B/s render as "↓ 2 kB/s ↑ 1.0 MB/s", and the 30-second window as "(30s
  // avg)".
  m.Network = apitypes::PodNetwork{.RxBytesPerSecond = 2048, .TxBytesPerSecond = 1048576, .WindowSeconds = 30};
  // No Volumes are given, so the pv row reads "- (not measured)" over a dotted track.
  m.Sources = std::vector<apitypes::MetricSource>{{.Name = "gpu", .State = "ok"}};
  v.metrics = m;
  v.now = kNow;
  // Three seconds is well under the 20 seconds after which statusLine adds "(stale)".
  v.fetchedAt = kNow.Add(-3s);
  // follow is what puts "follow" into the ENGINE LOG heading.
  v.follow = true;
  return v;
}

// width counts both brackets, so the track is width - 2 cells, at least 1, measured in eighths.
// The fill is floored, but any positive use shows at least one eighth. With 1/1000 of 80 eighths
// (0.08) that is one eighth, "▏". With 999/1000 (79.92 → 79) that is 9 full blocks and "▉".
// Negative used or a zero total draws a dotted track, and used above total fills the track.
TEST(BarTest, Golden) {
  struct Case {
    int64_t used, total;
    int width;
    std::string want;
  } cases[] = {
      {0, 100, 12, "[░░░░░░░░░░]"},
      {1, 1000, 12, "[▏░░░░░░░░░]"},
      {999, 1000, 12, "[█████████▉]"},
      {50, 100, 12, "[█████░░░░░]"},
      {-1, 100, 12, "[··········]"},
      {5, 0, 12, "[··········]"},
      {200, 100, 3, "[█]"},
      {100, 100, 5, "[███]"},
      {1, 3, 5, "[█░░]"},        // 8 eighths of 24
      {1, 2, 4, "[█░]"},         // exactly half of 16 eighths
      {3, 16, 4, "[▍░]"},        // 3 eighths
      {1, 100, 1, "[▏]"},        // inner width at least 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::bar(c.used, c.total, c.width), c.want) << c.used << "/" << c.total << " @" << c.width;
  }
}

// Percent rounds to whole numbers, but a share strictly between 0 and total never prints 0% or
// 100%: 5/1000 is "<1%" and 995/1000 is ">99%". Over-use is not capped (150%), and negative used
// or zero total gives no text.
TEST(GaugePercentTest, Golden) {
  struct Case {
    int64_t used, total;
    std::string want;
  } cases[] = {
      {5, 1000, " (<1%)"}, {995, 1000, " (>99%)"}, {1000, 1000, " (100%)"}, {0, 10, " (0%)"},
      {150, 100, " (150%)"}, {-1, 10, ""},      {3, 0, ""},                 {1, 3, " (33%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::gaugePercent(c.used, c.total), c.want) << c.used << "/" << c.total;
}

// Load is always measured against 100. The text pairs ComputePercent with BookedComputeShare and
// reads "100% booked" when no share is set. A shared card or an empty entry sets used to -1, which
// bar draws as a dotted track.
TEST(ComputeGaugeTest, LoadAgainstBookedShare) {
  cli::gauge g = cli::computeGauge({.ComputePercent = 40});
  EXPECT_EQ(g.used, 40);
  EXPECT_EQ(g.total, 100);
  EXPECT_EQ(g.text, "40% load / 100% booked");
  g = cli::computeGauge({.BookedComputeShare = 50, .ComputePercent = 60});
  EXPECT_EQ(g.text, "60% load / 50% booked");
  g = cli::computeGauge({.Shared = true, .ComputePercent = 60});
  EXPECT_EQ(g.used, -1);
  EXPECT_EQ(g.text, "- shared card, load not attributable");
  g = cli::computeGauge({});
  EXPECT_EQ(g.used, -1);
  EXPECT_EQ(g.text, "- (not measured)");
}

// shortPodName keeps the part after the last dash behind an ellipsis. It leaves the name whole
// when there is no dash or the dash sits at either end.
TEST(SmallTextTest, Golden) {
  EXPECT_EQ(cli::shortPodName("engine-7f9c-xk2p"), "…xk2p");
  EXPECT_EQ(cli::shortPodName("engine"), "engine");
  EXPECT_EQ(cli::shortPodName("engine-"), "engine-");
  EXPECT_EQ(cli::shortPodName("-engine"), "-engine");

  // shortDuration cuts down to the largest whole unit: 90s gives 1m, 1999ms gives 1s and 150min
  // gives 2h. Negative seconds keep their sign.
  struct Case {
    core::Duration d;
    std::string want;
  } durations[] = {{0s, "0s"},   {20s, "20s"}, {59s, "59s"}, {1999ms, "1s"}, {60s, "1m"}, {61s, "1m"},
                   {90s, "1m"},  {3599s, "59m"}, {3600s, "1h"}, {150min, "2h"}, {-5s, "-5s"}};
  for (const auto& c : durations) EXPECT_EQ(cli::shortDuration(c.d), c.want) << c.d.count();

  // pad works in display columns: it fills with spaces to the width, or cuts and ends in an
  // ellipsis so the result is exactly the width. Each of the three wide characters takes 2
  // columns, so at 5 two of them plus the ellipsis fit.
  EXPECT_EQ(cli::pad("abc", 5), "abc  ");
  EXPECT_EQ(cli::pad("abcdef", 4), "abc…");
  EXPECT_EQ(cli::pad("abc", 0), "");
  EXPECT_EQ(cli::pad("日本語", 5), "日本…");
}

// Memory always has one decimal. A GPUs text replaces the bare card count, and "· N% compute"
// appears only when ComputeShare is set.
TEST(BookedPerReplicaTest, CardsMemoryAndShare) {
  EXPECT_EQ(cli::bookedPerReplica({.CardCount = 2, .MemoryGiB = 48}), "2 GPU · 48.0 GiB");
  EXPECT_EQ(cli::bookedPerReplica({.GPUs = "1/2 L40S", .CardCount = 1, .MemoryGiB = 24, .ComputeShare = 50}),
            "1/2 L40S GPU · 24.0 GiB · 50% compute");
}

// No download gives empty text. Otherwise done / total, "(P %)", rate and ETA are joined, with "-"
// for a missing done. When done and total are both present, the percent is printed even at 0. An
// entry with only UpdatedAt reads "in progress". The stalled note appears only past 120 seconds:
// 121s prints "measured 2m ago".
TEST(DownloadLineTest, Golden) {
  using D = apitypes::DownloadStatus;
  struct Case {
    std::optional<D> download;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {D{.Done = "1.2 GiB", .Total = "8 GiB", .Percent = 15, .Rate = "40 MB/s"}, "1.2 GiB / 8 GiB (15 %), 40 MB/s"},
      {D{.UpdatedAt = kNow}, "in progress"},
      {D{.Total = "8 GiB"}, "- / 8 GiB"},
      {D{.Done = "1 GiB"}, "1 GiB"},
      {D{.Percent = 40, .ETA = "2m"}, "(40 %), ETA 2m"},
      {D{.Done = "1 GiB", .Total = "8 GiB"}, "1 GiB / 8 GiB (0 %)"},
      {D{.Rate = "1 MB/s", .UpdatedAt = kNow.Add(-120s)}, "1 MB/s"},
      {D{.Rate = "1 MB/s", .UpdatedAt = kNow.Add(-121s)}, "1 MB/s (measured 2m ago - stalled?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::downloadLine(c.download, kNow), c.want) << c.want;
  // without a reference time there is no age
  EXPECT_EQ(cli::downloadLine(D{.Rate = "x", .UpdatedAt = kNow.Add(-1h)}, core::Time{}), "x");
}

// At 20 seconds the age is fresh and at 21 it is marked stale. plain drops the key hints, and a
// zero fetchedAt reads "loading". paused shows PAUSED in place of the age or loading text. The
// down and stale sources are listed after "not measured:" in source order, while the ok one is
// left out.
TEST(StatusLineTest, AgeStaleAndSilentSources) {
  cli::statusView v = fixture();
  v.fetchedAt = kNow.Add(-20s);
  EXPECT_EQ(cli::statusLine(v), "refreshed 20s ago · q quit · ⇥ pod · p pause · f follow · r refresh");
  v.fetchedAt = kNow.Add(-21s);
  v.plain = true;
  EXPECT_EQ(cli::statusLine(v), "refreshed 21s ago (stale)");
  v.fetchedAt = core::Time{};
  EXPECT_EQ(cli::statusLine(v), "loading");
  v.paused = true;
  v.metrics->Sources = std::vector<apitypes::MetricSource>{
      {.Name = "gpu", .State = "ok"}, {.Name = "dcgm", .State = "down"}, {.Name = "volume", .State = "stale"}};
  EXPECT_EQ(cli::statusLine(v), "PAUSED · not measured: dcgm,volume");
}

// Without volume stats, "no persistent volume" appears only when the second argument is true and
// the volume source is notApplicable. The first volume drives the gauge in MiB (5 GiB → 5120, 20
// GiB → 20480) and names the series "volume.<claim>". A shared filesystem adds the node-fs note
// with the requested size, and extra volumes count as "+N more". A first volume without byte
// counts gives used -1 but is still named.
TEST(VolumeRowTest, Golden) {
  apitypes::PodMetrics m;
  cli::volumeGauge g = cli::volumeRow(m, false);
  EXPECT_EQ(g.text, "- (not measured)");
  EXPECT_EQ(g.series, "");
  m.Sources = std::vector<apitypes::MetricSource>{{.Name = "volume", .State = "notApplicable"}};
  EXPECT_EQ(cli::volumeRow(m, false).text, "- (not measured)");
  EXPECT_EQ(cli::volumeRow(m, true).text, "- (no persistent volume)");

  m.Volumes.push_back({.Claim = "data", .UsedBytes = 5LL << 30, .CapacityBytes = 20LL << 30});
  g = cli::volumeRow(m, true);
  EXPECT_EQ(g.text, "5.0 GiB / 20.0 GiB (25%) · data");
  EXPECT_EQ(g.used, 5120);
  EXPECT_EQ(g.total, 20480);
  EXPECT_EQ(g.series, "volume.data");

  m.Volumes[0].SharedFilesystem = true;
  m.Volumes[0].RequestedBytes = 10LL << 30;
  m.Volumes.push_back({.Claim = "b"});
  m.Volumes.push_back({.Claim = "c"});
  EXPECT_EQ(cli::volumeRow(m, true).text, "5.0 GiB / 20.0 GiB (25%) · data · node fs, claim 10.0 GiB · +2 more");

  m.Volumes.erase(m.Volumes.begin());
  g = cli::volumeRow(m, true);
  EXPECT_EQ(g.text, "- no volume stats · b · +1 more");
  EXPECT_EQ(g.used, -1);
}

// Rows come in a fixed order: per-card mem and compute, cpu, memory, pv, network. The network row
// has no gauge, and its text starts in the same column as the others.
TEST(ResourceLinesTest, FullFormWithoutHistory) {
  cli::statusView v = fixture();
  // no history: no sparkline column, gauges of 34 columns at 100 (32 inside:
  // 50% is 16 blocks, 40% is 102.4 eighths, 12 blocks and ▊)
  EXPECT_EQ(cli::resourceLines(100, v),
            (Lines{
                "gpu0 mem  [████████████████░░░░░░░░░░░░░░░░] 12.0 GiB / 24.0 GiB (50%)",
                "  compute [████████████▊░░░░░░░░░░░░░░░░░░░] 40% load / 100% booked",
                "cpu       [████████████░░░░░░░░░░░░░░░░░░░░] 1.50 cores / 4.00 cores booked (38%) · limit 8.00 cores",
                "memory    [████████░░░░░░░░░░░░░░░░░░░░░░░░] 8.0 GiB / 32.0 GiB booked (25%) · limit -",
                "pv        [································] - (not measured)",
                "network                                      ↓ 2 kB/s ↑ 1.0 MB/s (30s avg)",
            }));
}

TEST(ResourceLinesTest, CompactNarrowAndWithHistory) {
  cli::statusView v = fixture();
  // compact folds each card's compute into its memory row as "· compute N%", so a card takes one
  // row instead of two.
  v.compact = true;
  // Resetting CPU and Network turns both rows into "not measured"; the cpu row still draws a
  // dotted gauge, while the network row never has one.
  v.metrics->Network.reset();
  v.metrics->CPU.reset();
  // 40 columns: labels up to 6 wide, so r = 34 and the gauge is 23 wide
  EXPECT_EQ(cli::resourceLines(40, v),
            (Lines{
                "gpu0      [██████████▌░░░░░░░░░░] 12.0 GiB / 24.0 GiB (50%) · compute 40%",
                "cpu       [·····················] - (not measured)",
                "memory    [█████▎░░░░░░░░░░░░░░░] 8.0 GiB / 32.0 GiB booked (25%) · limit -",
                "pv        [·····················] - (not measured)",
                "network                           - (not measured)",
            }));
  // gauges below 10 columns are left out
  EXPECT_EQ(cli::resourceLines(26, v)[0], "gpu0      12.0 GiB / 24.0 GiB (50%) · compute 40%");

  // Series are keyed "<card>.memory", "network.rx" and "cpu". Sparklines are right-aligned in
  // their column. The single-sample cpu series draws none, so that row is padding only.
  v.history = cli::seriesMap{{"gpu-a.memory", {6144, 12288}}, {"network.rx", {1, 2}}, {"cpu", {5}}};
  Lines lines = cli::resourceLines(60, v);
  // r = 54: sparklines of (54 - 10) / 3 = 14, gauges of 54 - 14 - 12 = 28;
  // the memory line is scaled against the 24 GiB booked
  EXPECT_EQ(lines[0], "gpu0      [█████████████░░░░░░░░░░░░░] " + std::string(12, ' ') +
                          "▃▅ 12.0 GiB / 24.0 GiB (50%) · compute 40%");
  EXPECT_EQ(lines[1], "cpu       [··························] " + std::string(15, ' ') + "- (not measured)");
  EXPECT_EQ(lines[4], "network   " + std::string(29, ' ') + std::string(12, ' ') + "▅█ - (not measured)");
}

// Without Resources there is no card count, so bookings are summed into one "gpu" row: 2 × 24576
// MiB is 48 GiB. While gpu-b reports no usage the used side is "-". Once it reports 0, usage sums
// to 12 GiB of 48 GiB (25%).
TEST(ResourceLinesTest, WithoutCardCountOneRowOverAllCards) {
  cli::statusView v = fixture();
  v.placement->Resources.reset();
  v.pods.clear();
  v.selected = 0;
  v.metrics->GPUs.push_back({.Card = "gpu-b", .BookedMemoryMiB = 24576});
  EXPECT_EQ(cli::resourceLines(30, v)[0], "gpu       [···········] - / 48.0 GiB booked");
  v.metrics->GPUs[1].UsedMemoryMiB = 0;
  EXPECT_EQ(cli::resourceLines(30, v)[0], "gpu       [██▊░░░░░░░░] 12.0 GiB / 48.0 GiB booked (25%)");
  v.metrics.reset();
  // With no metrics at all the row says the GPU inventory is unavailable.
  EXPECT_EQ(cli::resourceLines(26, v)[0], "gpu       - (GPU inventory unavailable)");
  // more pod cards than the placement booked: one pair of rows per card, the missing one not measured
  cli::statusView w = fixture();
  w.pods[0].GPU.push_back({.Card = "gpu-b"});
  Lines lines = cli::resourceLines(26, w);
  // Two mem/compute pairs plus cpu, memory, pv and network make 8 rows.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "gpu1 mem  - (not measured)");
  EXPECT_EQ(lines[3], "  compute - (not measured)");
}

// ---- frames -----------------------------------------------------------------

void expectGeometry(const std::string& frame, int width, int height, const std::string& what) {
  Lines lines = term::SplitLines(frame);
  ASSERT_EQ(static_cast<int>(lines.size()), height) << what;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(static_cast<int>(term::DisplayWidth(lines[i])), width) << what << " line " << i << ": " << lines[i];
  }
}

// Fills every optional part at once so layout code runs at its fullest. That covers history for
// gpu-a, graphs on, an error, a warning, a log window label, and 42 log lines, the last two with a
// carriage return and escape sequences.
cli::statusView busyFixture(int pods) {
  cli::statusView v = fixture();
  v.pods.clear();
  for (int i = 0; i < pods; ++i) v.pods.push_back(pod("llama-" + std::to_string(i), "Running"));
  // The last pod is selected; with no pods the index stays 0 rather than going negative.
  v.selected = pods > 0 ? pods - 1 : 0;
  v.graphs = true;
  v.history = cli::seriesMap{{"gpu-a.compute", {10, 50, 90}}, {"gpu-a.memory", {100, 200, 300}}};
  v.historyLabel = "15m + live";
  v.lastErr = "metrics: timeout";
  v.logSource = "live";
  v.logWindow = "last 2h of logs";
  v.placement->Status->Warnings = {"w1"};
  for (int i = 0; i < 40; ++i) v.lines.push_back("line " + std::to_string(i) + "\twith tab");
  v.lines.push_back("progress 10%\rprogress 90%");
  v.lines.push_back("\x1b[2J\x1b[31merror\x1b[0m here");
  return v;
}

// Sweeps 4 pod counts, both colour settings, widths 30 to 200 in steps of 17 and heights 12 to 60
// in steps of 4. Whatever parts drop out, each frame must keep the exact geometry.
TEST(RenderStatusTest, EveryFrameFillsTheScreen) {
  // The palette is static so the pointer stored in each view outlives every iteration.
  static const cli::Palette palette = cli::Palette::Build(false);
  for (int pods : {0, 1, 3, 25}) {
    for (bool color : {false, true}) {
      cli::statusView v = busyFixture(pods);
      v.color = color;
      v.palette = &palette;
      for (int w = 30; w <= 200; w += 17) {
        for (int h = 12; h <= 60; h += 4) {
          expectGeometry(cli::renderStatus(w, h, v), w, h,
                         "pods " + std::to_string(pods) + " color " + std::to_string(color) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
        }
      }
    }
  }
  // the edges of the sweep exactly
  cli::statusView v = busyFixture(3);
  // The corners repeat with three pods; 33 and 34 lie either side of the height at which
  // GPUBandFromHeight34 shows the GPU band.
  for (auto [w, h] : {std::pair{30, 12}, {200, 60}, {30, 60}, {200, 12}, {31, 33}, {31, 34}}) {
    expectGeometry(cli::renderStatus(w, h, v), w, h, std::to_string(w) + "x" + std::to_string(h));
  }
}

// Below 30 columns or 12 rows the frame is only the too-small notice and the status line, each
// padded or cut to the width. At height 1 only the notice remains, and at width 0 the frame is a
// lone ellipsis.
TEST(RenderStatusTest, TooSmall) {
  cli::statusView v = fixture();
  // Colour is on, yet the expected text has no escape sequences: the too-small frame is never
  // styled.
  v.color = true;
  const std::string small = "Terminal too small; resize for resources and engine log";
  EXPECT_EQ(cli::renderStatus(29, 20, v), "Terminal too small; resize f…\nrefreshed 3s ago · q quit · …");
  Lines lines = term::SplitLines(cli::renderStatus(100, 11, v));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], small + std::string(100 - small.size(), ' '));
  EXPECT_EQ(cli::renderStatus(80, 1, v), small + std::string(80 - small.size(), ' '));
  EXPECT_EQ(cli::renderStatus(0, 1, v), "…");
}

// At 60×22 everything fits with the full resources panel. Text cut at the width ends in an
// ellipsis, headings are filled with rule characters, and the frame ends with a blank row.
TEST(RenderStatusTest, LiveFrameGolden) {
  cli::statusView v = fixture();
  v.lines = {"first", "second"};
  v.logSource = "live";
  std::string frame = cli::renderStatus(60, 22, v);
  const std::string want =
      "llama  Live ────────────────────────────────────────────────\n"
      "model meta/llama-3-8b                                       \n"
      "l40s-1 · 2 replica(s) · per replica 1 GPU · 24.0 GiB        \n"
      "reservation room-1                                          \n"
      "status serving                                              \n"
      "PODS · 2 total · phase / ready / restarts / GPU used-booked \n"
      "▸ …xk2p          Running    1/1 r0 · GPU 12.0 GiB / 24.0 Gi…\n"
      "  …ab12          Pending    1/1 r0 · GPU 12.0 GiB / 24.0 Gi…\n"
      "RESOURCES · used / booked · selected pod ───────────────────\n"
      "gpu0 mem  [████████████████░░░░░░░░░░░░░░░░] 12.0 GiB / 24.…\n"
      "  compute [████████████▊░░░░░░░░░░░░░░░░░░░] 40% load / 100…\n"
      "cpu       [████████████░░░░░░░░░░░░░░░░░░░░] 1.50 cores / 4…\n"
      "memory    [████████░░░░░░░░░░░░░░░░░░░░░░░░] 8.0 GiB / 32.0…\n"
      "pv        [································] - (not measure…\n"
      "network                                      ↓ 2 kB/s ↑ 1.0…\n"
      "ENGINE LOG · follow · live ─────────────────────────────────\n"
      "first                                                       \n"
      "second                                                      \n"
      "                                                            \n"
      "                                                            \n"
      "refreshed 3s ago · q quit · ⇥ pod · p pause · f follow · r …\n"
      "                                                            ";
  EXPECT_EQ(frame, want);
}

// As rows are taken away, parts go in a fixed order. The panel turns compact at 20, the model line
// and network row go at 19, and the pv row goes at 17.
TEST(RenderStatusTest, ShortScreenDropsLinesInOrder) {
  cli::statusView v = fixture();
  // 2 pods + 6 panel lines + 13 = 21 rows for the full form
  auto lines = [&](int h) { return term::SplitLines(cli::renderStatus(80, h, v)); };
  Lines full = lines(21);
  EXPECT_TRUE(full[1].starts_with("model ")) << full[1];
  EXPECT_TRUE(full[9].starts_with("gpu0 mem  ")) << full[9];
  // 20: the compact panel (one row per card, 5 lines) fits
  Lines compact = lines(20);
  EXPECT_TRUE(compact[1].starts_with("model ")) << compact[1];
  EXPECT_TRUE(compact[9].starts_with("gpu0      ")) << compact[9];
  EXPECT_NE(compact[9].find("(50%) · comput…"), std::string::npos) << compact[9];
  // 19 and 18: no model line, no network line
  for (int h : {19, 18}) {
    Lines shorter = lines(h);
    EXPECT_TRUE(shorter[1].starts_with("l40s-1")) << shorter[1];
    EXPECT_TRUE(shorter[11].starts_with("pv")) << shorter[11];
    EXPECT_TRUE(shorter[12].starts_with("ENGINE LOG")) << shorter[12];
  }
  // 17: neither pv nor network
  Lines shortest = lines(17);
  EXPECT_TRUE(shortest[10].starts_with("memory")) << shortest[10];
  EXPECT_TRUE(shortest[11].starts_with("ENGINE LOG")) << shortest[11];
}

// The per-GPU graph band needs graphs on and at least 34 rows at this width.
TEST(RenderStatusTest, GPUBandFromHeight34) {
  cli::statusView v = busyFixture(1);
  v.lastErr.clear();
  auto hasBand = [&](int h) { return cli::renderStatus(100, h, v).find("GPU gpu-a · compute ▲") != std::string::npos; };
  EXPECT_FALSE(hasBand(33));
  EXPECT_TRUE(hasBand(34));
  v.graphs = false;
  EXPECT_FALSE(hasBand(40));
}

// 15 of 20 pod rows fit. The window starts at the selected pod but ends no later than the last
// pod, so selection 10 shows pods 5 to 19 and selection 2 starts at pod 2.
TEST(RenderStatusTest, ManyPodsShowAWindowFromTheSelectedPod) {
  cli::statusView v = busyFixture(20);
  v.selected = 10;
  Lines lines = term::SplitLines(cli::renderStatus(100, 30, v));
  ASSERT_EQ(lines.size(), 30u);
  // four header lines (model left out), then the pods heading
  EXPECT_TRUE(lines[4].starts_with("PODS · 15/20 shown · tab switches pod")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("  …5 ")) << lines[5];  // the window ends at the last pod
  EXPECT_TRUE(lines[10].starts_with("▸ …10")) << lines[10];
  v.selected = 2;
  lines = term::SplitLines(cli::renderStatus(100, 30, v));
  EXPECT_TRUE(lines[5].starts_with("▸ …2 ")) << lines[5];
  // the log keeps three rows
  size_t log = 0;
  while (log < lines.size() && !lines[log].starts_with("ENGINE LOG")) ++log;
  // The log heading at row 24 leaves rows 25 to 27 for log lines above the two bottom rows.
  EXPECT_EQ(log, 30u - 6);
}

// At 80×12 the resources panel gives way to a single pointer line so the log still gets rows. The
// bottom row joins the error and the warning count with " · ", cut at the width.
TEST(RenderStatusTest, TinyScreenPointsToMoreResources) {
  cli::statusView v = busyFixture(1);
  Lines lines = term::SplitLines(cli::renderStatus(80, 12, v));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_TRUE(lines[5].starts_with("More resources: enlarge terminal or use --watch=false")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("ENGINE LOG · follow · live")) << lines[6];
  // a log line keeps its colour, loses the screen clear
  EXPECT_TRUE(lines[9].starts_with("\x1b[31merror\x1b[0m here ")) << lines[9];
  EXPECT_TRUE(lines[11].starts_with("error: metrics: timeout · 1 warning(s) - halvon-ai placement show llama · last …"))
      << lines[11];
}

TEST(RenderStatusTest, LogLinesAndServerTextCannotBreakTheFrame) {
  cli::statusView v = busyFixture(2);
  v.pods[0].Name = "evil\x1b[2J\nname\u202e";
  v.placement->Status->Message = "two\nlines\tand\x1b]0;title\x07\u2067rtl";
  v.lines = {"a\tb", "10%\r55%", "\x1b[31mred\x1b[0m \x1b[2K\x1b[Hmoved", "bell\x07", "over\u202dride"};
  std::string frame = cli::renderStatus(100, 30, v);
  expectGeometry(frame, 100, 30, "hostile text");
  for (const char* bidi : {"\u202e", "\u2067", "\u202d"}) EXPECT_EQ(frame.find(bidi), std::string::npos) << frame;
  EXPECT_NE(frame.find("\\u2067rtl"), std::string::npos) << frame;
  EXPECT_NE(frame.find("\noverride "), std::string::npos) << frame;
  EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(frame.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(frame.find('\x07'), std::string::npos);
  EXPECT_EQ(frame.find('\t'), std::string::npos);
  EXPECT_NE(frame.find("status two\\nlines"), std::string::npos);
  EXPECT_NE(frame.find("\na       b "), std::string::npos);
  EXPECT_NE(frame.find("\n55% "), std::string::npos);
  EXPECT_NE(frame.find("\x1b[31mred\x1b[0m moved"), std::string::npos);
}

// plain ignores the height and prints every part once: all 25 pods in a long form and the whole
// panel. There is no log section or GPU band, and the status line carries no key hints. Error,
// warnings and log window follow on their own lines, each still padded to the width.
TEST(RenderStatusTest, PlainLayoutHasEverythingAndNoScreenParts) {
  cli::statusView v = busyFixture(25);
  v.plain = true;
  v.follow = false;
  v.lines.clear();
  std::string frame = cli::renderStatus(100, 5, v);
  Lines lines = term::SplitLines(frame);
  // 5 header + heading + 25 pods + heading + 6 panel + status + 3 notes
  ASSERT_EQ(lines.size(), 5u + 1 + 25 + 1 + 6 + 1 + 3);
  EXPECT_TRUE(lines[5].starts_with("PODS · 25 total")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("  llama-0 · Running · 1/1 r0 · GPU 12.0 GiB / 24.0 GiB (50%)")) << lines[6];
  EXPECT_TRUE(lines[38].starts_with("refreshed 3s ago ")) << lines[38];
  EXPECT_EQ(lines[38].find("q quit"), std::string::npos);
  EXPECT_TRUE(lines[39].starts_with("error: metrics: timeout "));
  EXPECT_TRUE(lines[40].starts_with("1 warning(s) - halvon-ai placement show llama "));
  EXPECT_TRUE(lines[41].starts_with("last 2h of logs "));
  EXPECT_EQ(frame.find("ENGINE LOG"), std::string::npos);
  EXPECT_EQ(frame.find("GPU gpu-a ·"), std::string::npos);
  for (const auto& l : lines) EXPECT_EQ(term::DisplayWidth(l), 100u) << l;
}

// An empty view falls back to placeholder header text and a waiting notice for pods, and still
// fills all 20 rows.
TEST(RenderStatusTest, LoadingFrameWithoutPlacement) {
  cli::statusView v;
  v.now = kNow;
  Lines lines = term::SplitLines(cli::renderStatus(40, 20, v));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "placement  - ───────────────────────────");
  EXPECT_EQ(lines[1], "model -                                 ");
  EXPECT_EQ(lines[2], "-                                       ");
  EXPECT_TRUE(lines[6].starts_with("no pods yet - waiting for capacity or m…")) << lines[6];
  EXPECT_TRUE(lines[12].starts_with("network ")) << lines[12];
  EXPECT_TRUE(lines[18].starts_with("loading · q quit")) << lines[18];
}

// Escape sequences appear only when color is set.
TEST(RenderStatusTest, ColourOnlyWhenAsked) {
  cli::statusView v = busyFixture(2);
  v.lines = {"plain"};
  EXPECT_EQ(cli::renderStatus(100, 40, v).find('\x1b'), std::string::npos);
  v.color = true;
  std::string frame = cli::renderStatus(100, 40, v);
  EXPECT_NE(frame.find('\x1b'), std::string::npos);
  // the too-small frame has no styles
  EXPECT_EQ(cli::renderStatus(29, 40, v).find('\x1b'), std::string::npos);
}

}  // namespace
