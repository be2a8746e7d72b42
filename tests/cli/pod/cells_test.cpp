// The unit and card cells of pod metrics, the pod phase and the screen
// default of the log commands.

#include <gtest/gtest.h>

#include "internal/cli/views/cells.h"
#include "internal/cli/pod/pod.h"
#include "internal/cli/frame/log_commands.h"

namespace {

// Checks the formatters that turn raw pod figures into table cells: memory in MiB shown as GiB,
// milli-cores, byte rates, GPU card memory, booked share and compute, the pod phase, and the
// default log tail worked out from the screen height. Each test feeds known values and compares
// the returned strings. The cases cover zero, a missing value (nullopt) and values large enough to
// overflow 32-bit arithmetic. A small builder fills a PodGPU record, so each card case differs
// only in the fields under test.
TEST(UnitCellsTest, MemoryCoresAndRates) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {cli::mibToGiB(1536), "1.5 GiB"},
      {cli::mibToGiB(102400), "100 GiB"},
      {cli::mibToGiB(102399), "100.0 GiB"},  // below 100 GiB: one decimal, rounded
      {cli::mibToGiB(0), "0.0 GiB"},
      {cli::mibToGiB(int64_t{3} << 40), "3221225472 GiB"},  // no overflow in 64 bits
      {cli::cores(999), "999m"},
      {cli::cores(1000), "1.00 cores"},
      {cli::cores(0), "0m"},
      {cli::cores(12345), "12.35 cores"},
      {cli::byteRate(0), "0 B/s"},
      {cli::byteRate(1023), "1023 B/s"},
      {cli::byteRate(1024), "1 kB/s"},
      {cli::byteRate(1048575), "1024 kB/s"},
      {cli::byteRate(1048576), "1.0 MB/s"},
      {cli::byteRate(1073741824), "1.0 GB/s"},
      {cli::byteRate(int64_t{5} << 40), "5120.0 GB/s"},
      {cli::coresOrDash(0), "-"},
      {cli::coresOrDash(500), "500m"},
      {cli::mibOrDash(0), "-"},
      {cli::mibOrDash(2048), "2.0 GiB"},
      {cli::milliCoreCell(std::nullopt), "-"},
      {cli::milliCoreCell(0), "0m"},  // measured 0 is shown, not dashed
      {cli::mibCell(std::nullopt), "-"},
      {cli::mibCell(512), "0.5 GiB"},
      {cli::rateCell(std::nullopt), "-"},
      {cli::rateCell(0), "0 B/s"},
      {cli::milliCoreLimit(0, 2000), "- / 2.00 cores"},
      {cli::mibLimit(1024, 0), "1.0 GiB / -"},
  };
  // The row index goes into the failure message because got and want alone can repeat across rows.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// Builds a PodGPU with a fixed card name. booked, used and card are in MiB. used and compute stay
// empty unless given, which is how the cells tell "not measured" apart from a measured zero.
apitypes::PodGPU Card(int32_t booked, std::optional<int32_t> used, int32_t card, bool shared = false,
                      std::optional<int32_t> compute = std::nullopt) {
  apitypes::PodGPU g;
  g.Card = "gpu0";
  g.BookedMemoryMiB = booked;
  g.UsedMemoryMiB = used;
  g.CardMemoryMiB = card;
  g.Shared = shared;
  g.ComputePercent = compute;
  return g;
}

TEST(CardCellsTest, MemoryShareAndCompute) {
  // 12288 of 24576 MiB booked is 50%, and 12288/1024 = 12.0 GiB; the card size 81920 plays no part
  // in this cell.
  EXPECT_EQ(cli::gpuMemCell(Card(24576, 12288, 81920)), "12.0 GiB / 24.0 GiB (50%)");
  EXPECT_EQ(cli::gpuMemCell(Card(24576, std::nullopt, 81920)), "- / 24.0 GiB");
  EXPECT_EQ(cli::gpuMemCell(Card(0, 100, 81920)), "0.1 GiB / 0.0 GiB");  // nothing booked: no percentage
  // 2*100/3 = 66.67 truncates to 66, while 2 and 3 MiB each round to 0.0 GiB.
  EXPECT_EQ(cli::gpuMemCell(Card(3, 2, 81920)), "0.0 GiB / 0.0 GiB (66%)");  // integer division
  // used * 100 would overflow 32 bits.
  EXPECT_EQ(cli::gpuMemCell(Card(2147483647, 2147483647, 0)), "2097152 GiB / 2097152 GiB (100%)");

  // A card size of zero or below shows only the booked amount; with a known size, a booking equal
  // to the card reads as the whole card, and a smaller one as a slice marked shared or sole
  // tenant.
  EXPECT_EQ(cli::bookedShareCell(Card(24576, 0, 0)), "24.0 GiB booked");
  EXPECT_EQ(cli::bookedShareCell(Card(24576, 0, -1)), "24.0 GiB booked");
  EXPECT_EQ(cli::bookedShareCell(Card(24576, 0, 81920, true)), "slice of 80.0 GiB, shared");
  EXPECT_EQ(cli::bookedShareCell(Card(24576, 0, 81920, false)), "slice of 80.0 GiB, sole tenant");
  EXPECT_EQ(cli::bookedShareCell(Card(81920, 0, 81920, true)), "whole card (80.0 GiB)");

  // On a shared card the compute percent is dashed with a note; an absent value is a bare dash,
  // but a measured 0 is shown.
  EXPECT_EQ(cli::computeCell(Card(1, 0, 2, true, 87)), "- (card shared)");
  EXPECT_EQ(cli::computeCell(Card(1, 0, 2, false, 87)), "87%");
  EXPECT_EQ(cli::computeCell(Card(1, 0, 2, false, 0)), "0%");
  EXPECT_EQ(cli::computeCell(Card(1, 0, 2, false)), "-");
}

TEST(CardCellsTest, PodSummary) {
  EXPECT_EQ(cli::podGPUSummary({}), "-");
  // Two cards that report no usage give a dash on the used side, and 24576+24576 = 49152 MiB =
  // 48.0 GiB booked; adding one reporting card in the next case gives 12288/49152 = 25%.
  EXPECT_EQ(cli::podGPUSummary({Card(24576, std::nullopt, 0), Card(24576, std::nullopt, 0)}), "- / 48.0 GiB");
  // The used sum counts the cards that report; the booked sum counts all.
  EXPECT_EQ(cli::podGPUSummary({Card(24576, 12288, 0), Card(24576, std::nullopt, 0)}), "12.0 GiB / 48.0 GiB (25%)");
  EXPECT_EQ(cli::podGPUSummary({Card(0, 512, 0)}), "0.5 GiB / 0.0 GiB");
  // Sums past 32 bits.
  EXPECT_EQ(cli::podGPUSummary({Card(2147483647, 2147483647, 0), Card(2147483647, 2147483647, 0)}),
            "4194304 GiB / 4194304 GiB (100%)");
}

// An empty Phase shows as a dash, and the Terminating flag overrides whatever phase is set.
TEST(PodPhaseTest, TerminatingWins) {
  apitypes::Pod pod;
  EXPECT_EQ(cli::podPhase(pod), "-");
  pod.Phase = "Running";
  EXPECT_EQ(cli::podPhase(pod), "Running");
  pod.Terminating = true;
  EXPECT_EQ(cli::podPhase(pod), "Terminating");
}

// Twice the rows with a floor of 40: 21 rows give 42, 20 give 40. A zero or negative height falls
// back to 100.
TEST(ScreenTailTest, TwoScreensAtLeastForty) {
  EXPECT_EQ(cli::screenTail(10), 40);
  EXPECT_EQ(cli::screenTail(20), 40);
  EXPECT_EQ(cli::screenTail(21), 42);
  EXPECT_EQ(cli::screenTail(30), 60);
  EXPECT_EQ(cli::screenTail(0), 100);
  EXPECT_EQ(cli::screenTail(-3), 100);
}

}  // namespace
