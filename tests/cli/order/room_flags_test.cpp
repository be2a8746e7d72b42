// The flags of a room (reservation, sizes) that order commands share.

#include <gtest/gtest.h>

#include "internal/cli/order/room_flags.h"

namespace {

TEST(RoomFlagsTest, SlicesDecideTheComputeFlagAndTheHelp) {
  // Allowed registers gpu-compute and WholeCardsOnly leaves it out. The vectors below also fix the
  // order in which the flags are registered.
  cli::roomFlags sliced, whole;
  cmdline::Command create("create", "");
  cmdline::Command submit("submit", "");
  sliced.registerFlags(create, cli::RoomSlices::Allowed);
  whole.registerFlags(submit, cli::RoomSlices::WholeCardsOnly);

  std::vector<std::string> names;
  for (const auto& f : create.Flags().All()) names.push_back(f->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"reservation", "gpu-memory", "gpu-compute", "cpu", "memory"}));
  names.clear();
  for (const auto& f : submit.Flags().All()) names.push_back(f->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"reservation", "gpu-memory", "cpu", "memory"}));

  // The gpu-memory help changes with the mode: whole cards for submit, while create mentions a
  // slice on one card.
  EXPECT_EQ(submit.Flags().Lookup("gpu-memory")->Usage(),
            "GPU memory in GiB inside the room - whole cards (a multiple of the card)");
  EXPECT_NE(create.Flags().Lookup("gpu-memory")->Usage().find("a slice on one card"), std::string::npos);
}

TEST(RoomFlagsTest, SizesOnlyWhenAnySizeIsGiven) {
  cli::roomFlags flags;
  cmdline::Command cmd("create", "");
  flags.registerFlags(cmd, cli::RoomSlices::Allowed);
  // A GPU memory of zero counts as no size given, so sizes() stays empty even though the flag was
  // set.
  ASSERT_TRUE(cmd.Flags().Lookup("gpu-memory")->Set("0"));
  EXPECT_FALSE(flags.sizes().has_value());

  // One given size yields a whole RoomSizes, whose other fields keep their zero or empty values.
  ASSERT_TRUE(cmd.Flags().Lookup("cpu")->Set("4"));
  const std::optional<apitypes::RoomSizes> sizes = flags.sizes();
  ASSERT_TRUE(sizes.has_value());
  EXPECT_EQ(sizes->CPU, "4");
  EXPECT_EQ(sizes->GPUMemoryGiB, 0);
  EXPECT_EQ(sizes->GPUComputeShare, 0);
  EXPECT_EQ(sizes->Memory, "");
}

TEST(RoomFlagsTest, ApplyReplacesTheOrdersRoomOnlyWhenAFlagIsGiven) {
  const apitypes::RoomSizes fromSpec{.GPUMemoryGiB = 20, .GPUComputeShare = 30, .CPU = "2", .Memory = "8Gi"};

  // No room flag: the order keeps what the -f file said.
  cli::roomFlags none;
  std::string reservation = "lab";
  std::optional<apitypes::RoomSizes> sizes = fromSpec;
  // With no room flag set, applyTo leaves both the reservation and the sizes of the spec
  // untouched.
  none.applyTo(reservation, sizes);
  EXPECT_EQ(reservation, "lab");
  ASSERT_TRUE(sizes.has_value());
  EXPECT_EQ(sizes->GPUMemoryGiB, 20);

  // --cpu alone still replaces the room: own space, only the CPU size.
  cli::roomFlags cpuOnly;
  cpuOnly.cpu = "4";
  // Any size flag replaces the whole room. The reservation is cleared and the sizes come only from
  // the flags, so GPU memory drops from 20 to 0.
  cpuOnly.applyTo(reservation, sizes);
  EXPECT_EQ(reservation, "");
  ASSERT_TRUE(sizes.has_value());
  EXPECT_EQ(sizes->CPU, "4");
  EXPECT_EQ(sizes->GPUMemoryGiB, 0);

  // --reservation alone: the room, and no sizes.
  cli::roomFlags roomOnly;
  roomOnly.reservation = "lab2";
  sizes = fromSpec;
  // A reservation flag alone sets the reservation and clears the sizes the spec had.
  roomOnly.applyTo(reservation, sizes);
  EXPECT_EQ(reservation, "lab2");
  EXPECT_FALSE(sizes.has_value());
}

}  // namespace
