/*
 * Checks the terminal metric charts through their public functions. A per-pod ring of named series
 * is filled by push, seed or sample and copied with snapshot. Those series are then drawn as block
 * sparklines, braille graphs and "last value" labels. gpuBand combines them into a five-line
 * header-and-graph block for one card. Golden strings pin the exact glyphs, so any change to
 * scaling or alignment shows up here.
 */
#include "internal/cli/views/sparkline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using cli::GraphDirection;
using Lines = std::vector<std::string>;
using Values = std::vector<double>;

// NaN marks an unmeasured sample, and every renderer below shows it as a gap rather than a zero.
const double kNaN = NAN;

TEST(SeriesRingTest, KeepsTheNewestValues) {
  cli::seriesRing ring = cli::newSeriesRing("engine-0");
  // 200 pushes overflow the ring. The test expects the oldest to be dropped, so the survivors are
  // 20 through 199, which is 180 values and equal to kSeriesCapacity.
  for (int i = 0; i < 200; ++i) ring.push("cpu", i);
  const Values& cpu = ring.data["cpu"];
  ASSERT_EQ(cpu.size(), cli::kSeriesCapacity);
  EXPECT_EQ(cpu.front(), 20);
  EXPECT_EQ(cpu.back(), 199);
  EXPECT_EQ(ring.pod, "engine-0");
}

// Seeding from a null or series-less history must leave seeded false. Null points in a real
// history must become NaN entries, keeping their positions.
TEST(SeriesRingTest, SeedKeepsNullsAsGaps) {
  cli::seriesRing ring = cli::newSeriesRing("p");
  ring.seed(nullptr);
  EXPECT_FALSE(ring.seeded);
  apitypes::PodMetricsHistory empty;
  ring.seed(&empty);
  EXPECT_FALSE(ring.seeded);

  apitypes::PodMetricsHistory history;
  // This series has no measured value at all, yet it is still stored with its full length.
  history.Series.push_back({.Key = "gpu-a.memory", .Values = {std::nullopt, std::nullopt}});
  history.Series.push_back({.Key = "cpu", .Values = {1.5, std::nullopt, 3}});
  ring.seed(&history);
  EXPECT_TRUE(ring.seeded);
  ASSERT_EQ(ring.data["gpu-a.memory"].size(), 2u);
  EXPECT_TRUE(std::isnan(ring.data["gpu-a.memory"][0]));
  const Values& cpu = ring.data["cpu"];
  ASSERT_EQ(cpu.size(), 3u);
  EXPECT_EQ(cpu[0], 1.5);
  EXPECT_TRUE(std::isnan(cpu[1]));
  EXPECT_EQ(cpu[2], 3);
}

// sample turns one metrics record into one push per measured quantity. Where the record has the
// field but no value, it pushes NaN. Where the record lacks the item entirely, it pushes nothing.
TEST(SeriesRingTest, SampleRecordsWhatWasMeasured) {
  apitypes::PodMetrics m;
  m.GPUs.push_back({.Card = "gpu-a", .UsedMemoryMiB = 100, .ComputePercent = 40});
  m.GPUs.push_back({.Card = "gpu-b", .Shared = true, .ComputePercent = 70});  // no compute for a shared card
  m.CPU = apitypes::PodCPU{.UsedMilliCores = 250};
  m.Network = apitypes::PodNetwork{.RxBytesPerSecond = 1024};
  m.Volumes.push_back({.Claim = "data", .UsedBytes = 4096});
  cli::seriesRing ring = cli::newSeriesRing("p");
  // A null record must not create any keys.
  ring.sample(nullptr);
  EXPECT_TRUE(ring.data.empty());
  ring.sample(&m);

  EXPECT_EQ(ring.data["gpu-a.memory"], Values{100});
  EXPECT_EQ(ring.data["gpu-a.compute"], Values{40});
  // The shared card still gets a memory slot, filled with NaN, but no compute series.
  EXPECT_TRUE(std::isnan(ring.data["gpu-b.memory"][0]));
  EXPECT_FALSE(ring.data.contains("gpu-b.compute"));
  EXPECT_EQ(ring.data["cpu"], Values{250});
  EXPECT_FALSE(ring.data.contains("memory"));  // no memory record: nothing pushed
  EXPECT_EQ(ring.data["network.rx"], Values{1024});
  EXPECT_TRUE(std::isnan(ring.data["network.tx"][0]));
  EXPECT_EQ(ring.data["volume.data"], Values{4096});

  // snapshot must return an independent copy, so the later push to "cpu" leaves the copy at one
  // value.
  cli::seriesMap copy = ring.snapshot();
  ring.push("cpu", 1);
  EXPECT_EQ(copy["cpu"].size(), 1u);
}

// Values are right-aligned within width, and only the newest width values are kept. With floor 6
// the scale top is raised, so 3 reaches ▅ instead of █. Fewer than two measured values draws blank
// padding.
TEST(SparklineTest, Golden) {
  struct Case {
    Values values;
    int width;
    double floor;
    std::string want;
  } cases[] = {
      {{1, kNaN, 3}, 5, 0, "  ▃ █"},
      {{1, kNaN, 3}, 5, 6, "  ▂ ▅"},
      {{5}, 4, 0, "    "},                // a single measured value
      {{kNaN, 2, kNaN}, 3, 0, "   "},      // still only one
      {{}, 3, 0, "   "},                  // a missing series
      {{0, 0}, 2, 0, "▁▁"},                // scale 0: the lowest level
      {{1, 2, 3, 4, 5, 6, 7, 8}, 4, 0, "▅▆▇█"},  // only the newest fit
      {{2, 4}, 0, 0, ""},
      {{-5, 10}, 2, 0, "▁█"},
  };
  // The streamed string names the failing case.
  for (const auto& c : cases) EXPECT_EQ(cli::sparkline(c.values, c.width, c.floor), c.want) << c.want;
}

// Each braille cell spans two points across and four dot rows down. Rows stack cells vertically,
// and floor sets the value that fills the full height.
TEST(BrailleGraphTest, Golden) {
  struct Case {
    Values values;
    int columns, rows;
    GraphDirection direction;
    double floor;
    Lines want;
  } cases[] = {
      {{0, 4, 8, 4}, 2, 1, GraphDirection::Upward, 8, {"\u28a0\u28e7"}},
      // hanging: the same heights light the top dots (0x08|0x10, then 0x47 | 0x18)
      {{0, 4, 8, 4}, 2, 1, GraphDirection::Hanging, 8, {"\u2818\u285f"}},
      // a single value is not stretched: it lies at the right end
      {{8}, 2, 1, GraphDirection::Upward, 8, {" \u28b8"}},
      // two values stretched over four points
      {{0, 8}, 2, 1, GraphDirection::Upward, 8, {" \u28ff"}},
      // a tiny value still lights one dot; NaN is a gap
      {{0.01, kNaN}, 1, 1, GraphDirection::Upward, 100, {"\u2840"}},
      // two rows: eight dot rows; a full column lights both cells
      {{8, 8}, 1, 2, GraphDirection::Upward, 8, {"\u28ff", "\u28ff"}},
      {{2, 2}, 1, 2, GraphDirection::Upward, 8, {" ", "\u28e4"}},
      {{2, 2}, 1, 2, GraphDirection::Hanging, 8, {"\u281b", " "}},
      {{}, 3, 1, GraphDirection::Upward, 8, {"   "}},
      {{1, 2}, 0, 2, GraphDirection::Upward, 8, {"", ""}},
      {{1, 2}, 2, 0, GraphDirection::Upward, 8, {}},
  };
  // Zero columns yields empty lines, one per row. Zero rows yields no lines at all.
  for (const auto& c : cases) {
    EXPECT_EQ(cli::brailleGraph(c.values, c.columns, c.rows, c.direction, c.floor), c.want)
        << c.values.size() << " values, " << c.columns << "x" << c.rows;
  }
}

TEST(BrailleGraphTest, StretchedValuesFillTheWidth) {
  // 90 equal values stretched over 100 cells, which is 200 points, must leave no unlit cell.
  Values values(90, 50);
  Lines graph = cli::brailleGraph(values, 100, 1, GraphDirection::Upward, 100);
  ASSERT_EQ(graph.size(), 1u);
  // every cell lit: the graph reaches the left edge and has no holes
  EXPECT_EQ(graph[0].find(' '), std::string::npos);
  EXPECT_EQ(graph[0].size(), 300u);  // 100 braille cells of three bytes
}

TEST(LastValueTest, NewestMeasured) {
  // The newest measured value wins over trailing NaN. 12.6 rounds to 13%, and a series without any
  // measured value gives "-".
  EXPECT_EQ(cli::lastPercent({12.6, kNaN}), "13%");
  EXPECT_EQ(cli::lastPercent({kNaN, kNaN}), "-");
  EXPECT_EQ(cli::lastPercent({}), "-");
  // The value is in MiB and shown as GiB with one decimal: 1536.9 / 1024 ≈ 1.50 gives "1.5 GiB".
  EXPECT_EQ(cli::lastMiB({1536.9}), "1.5 GiB");
  EXPECT_EQ(cli::lastMiB({2048, kNaN}), "2.0 GiB");
  EXPECT_EQ(cli::lastMiB({kNaN}), "-");
}

// Builds a view whose metrics hold just the given card, alongside the given history map.
cli::statusView bandView(apitypes::PodGPU gpu, cli::seriesMap history) {
  cli::statusView v;
  v.metrics = apitypes::PodMetrics{};
  v.metrics->GPUs.push_back(std::move(gpu));
  v.history = std::move(history);
  return v;
}

// gpuBand always returns five lines: a header plus four graph rows. Compute grows upward in the
// top two rows, and memory hangs in the bottom two.
TEST(GPUBandTest, HeaderAndGraphsByWhatWasMeasured) {
  cli::statusView none;
  // A view with no metrics yields the header alone, followed by four blank rows.
  EXPECT_EQ(cli::gpuBand(10, none), (Lines{"GPU · no card measured", "", "", "", ""}));

  apitypes::PodGPU card{.Card = "gpu-a", .BookedMemoryMiB = 1024};
  cli::statusView both = bandView(card, {{"gpu-a.compute", {50, 100}}, {"gpu-a.memory", {512, 1024}}});
  both.historyLabel = "last 15m";
  // Width 2 cells gives four points, so each two-value series is stretched. Memory is scaled
  // against the 1024 MiB booked on the card.
  Lines band = cli::gpuBand(2, both);
  ASSERT_EQ(band.size(), 5u);
  EXPECT_EQ(band[0], "GPU gpu-a · compute ▲ 100% · memory ▼ 1.0 GiB · last 15m");
  // compute, stretched to 50 50 100 100 over eight dot rows, grows upward
  EXPECT_EQ(band[1], " \u28ff");
  EXPECT_EQ(band[2], "\u28ff\u28ff");
  // memory, 512 512 1024 1024 against 1024 booked, hangs from the middle
  EXPECT_EQ(band[3], "\u28ff\u28ff");
  EXPECT_EQ(band[4], " \u28ff");

  // With only memory present, memory takes the upward position. The header then says why compute
  // is absent, with the reason depending on Shared.
  apitypes::PodGPU shared = card;
  shared.Shared = true;
  Lines memoryOnly = cli::gpuBand(1, bandView(shared, {{"gpu-a.memory", {1024, 1024}}}));
  EXPECT_EQ(memoryOnly[0], "GPU gpu-a · memory ▲ 1.0 GiB (shared card, compute not attributable) · history");
  EXPECT_EQ(memoryOnly.size(), 5u);
  EXPECT_EQ(memoryOnly[1], "\u28ff");

  // An unset historyLabel shows as "history" in the header.
  Lines unshared = cli::gpuBand(1, bandView(card, {{"gpu-a.memory", {1024, 1024}}}));
  EXPECT_EQ(unshared[0], "GPU gpu-a · memory ▲ 1.0 GiB (compute not measured) · history");

  // Each series has at most one measured value, which is too few to draw. The band falls back to
  // the "no history yet" header carrying the label.
  cli::statusView young = bandView(card, {{"gpu-a.compute", {5}}, {"gpu-a.memory", {kNaN, 3}}});
  young.historyLabel = "live";
  EXPECT_EQ(cli::gpuBand(10, young), (Lines{"GPU gpu-a · no history yet (live)", "", "", "", ""}));
  // no history at all
  cli::statusView bare = bandView(card, {});
  // An absent history map is treated the same as a too-short one.
  bare.history.reset();
  EXPECT_EQ(cli::gpuBand(10, bare)[0], "GPU gpu-a · no history yet (history)");
}

}  // namespace
