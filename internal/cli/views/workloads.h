#pragma once
// The placement, capacity, room and pod command families, and the helpers
// of these families that other families share: the phase and age cells of
// list rows, the capacity cell, the room and size flags of orders, the unit
// and card cells of pod metrics, and the log flags of every log command.
//
//   root.AddCommand(newPlacementCommand(opts));
//   ...
//   roomFlags room;                       // lives as long as the command
//   room.registerFlags(*cmd, RoomSlices::Allowed);
//   ... in the run body: room.applyTo(order.Reservation, order.Sizes);
//
// The age cells read the clock of the run (rootOptions::runtime.now), so
// tests fix "now" by handing in a Runtime with a clock of their own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/catalog.h"
#include "apitypes/example.h"
#include "apitypes/placement.h"
#include "apitypes/pod.h"
#include "apitypes/room.h"
#include "client/logs.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace client {
class Client;  // client/client.h
}

namespace cli {

// ---- command families ---------------------------------------------------------

/// `placement` (placements, mplace): the tenant's model placements.
std::unique_ptr<cmdline::Command> newPlacementCommand(rootOptions& opts);
/// `reservation` (reservations, room): rooms of whole cards.
std::unique_ptr<cmdline::Command> newReservationCommand(rootOptions& opts);
/// `flavor` (flavors): the bookable capacity products.
std::unique_ptr<cmdline::Command> newFlavorCommand(rootOptions& opts);
/// `gpu-class` (gpu-classes, gpuclass): the ledger view of GPU units.
std::unique_ptr<cmdline::Command> newGPUClassCommand(rootOptions& opts);
/// `engine` (engines): the platform's engine defaults and the own-image contract.
std::unique_ptr<cmdline::Command> newEngineCommand(rootOptions& opts);
/// `examples` (example): measured placement configurations.
std::unique_ptr<cmdline::Command> newExamplesCommand(rootOptions& opts);
/// `pod` (pods): the pods of the caller's orders; list, logs and metrics.
/// Further subcommands join in newPodCommand (pod/pod.cpp), after metrics.
std::unique_ptr<cmdline::Command> newPodCommand(rootOptions& opts);

// ---- list cells (placement/placement.cpp) -------------------------------------------------

/// The status phase of `placement`, or "-" without a status or phase.
std::string phaseOf(const apitypes::Placement& placement);

/// The age of `instant` at `now`, cut toward zero: "%ds" under a minute
/// (negative for an instant in the future), "%dm" under an hour, "%dh"
/// under 48 hours, then "%dd"; "-" without an instant.
std::string ageSince(core::Time now, const std::optional<core::Time>& instant);
/// The age of `instant` up to now by the clock of the run.
std::string ageSince(const rootOptions& opts, const std::optional<core::Time>& instant);
/// The AGE cell of a list row: the age of `createdAt`, "-" without one.
std::string ageOf(const rootOptions& opts, const std::optional<core::Time>& createdAt);

/// Placement name to the names of its pods, in the order the pod list gave them.
using podMap = std::map<std::string, std::vector<std::string>>;

/// The pods of the caller's placements, or nullopt when `nonEmpty` is false
/// (no request then) or the pod list fails (quietly: the caller leaves its
/// PODS column out). Pods of other owners than placements are skipped.
std::optional<podMap> podsByOrder(const core::Context& ctx, const ::client::Client& c, bool nonEmpty);

/// The PODS cell: "-" for none, one or two names joined by ",", more as the
/// first two and " +N" for the rest (a,b +1).
std::string podColumn(const std::vector<std::string>& names);

// ---- catalog cells (catalog/flavor.cpp, catalog/examples.cpp) -------------------------------

/// "%.2f EUR/h" above 0, else "-".
std::string priceOf(double eurPerHour);
/// "?" when unknown, else "yes" or "no".
std::string availableOf(const std::optional<bool>& available);
/// The visibility, "public" when empty.
std::string visibilityOf(std::string_view visibility);
/// The GPU text, or the card count when the text is empty.
std::string gpusOf(std::string_view gpus, int32_t cardCount);
/// The FLAVOR cell of an order: the flavor; without one "CLASS xUNITS" when
/// a GPU class is set; else "-".
std::string capacityOf(std::string_view flavor, std::string_view gpuClass, int32_t units);
/// The START and END table of bookable windows, each time in the local
/// zone as RFC 3339 without fractions.
core::Status renderSlotTable(const rootOptions& opts, std::ostream& out, const apitypes::GPUSlotList& slots);
/// The decode rate over `measurements`: "%.1f" when lowest and highest are
/// equal, "%.1f-%.1f" otherwise, "-" without measurements.
std::string decodeRange(const std::vector<apitypes::ExampleMeasurement>& measurements);

// ---- rooms (reservation/reservation.cpp) -----------------------------------------------------

/// Whether an order may take a slice of a card inside a room (placements)
/// or only whole cards (training jobs).
enum class RoomSlices { Allowed, WholeCardsOnly };

/// The room and size flags of an order.
struct roomFlags {
  std::string reservation;  // --reservation: the room to run in; empty: own space
  int32_t gpuMemory = 0;    // --gpu-memory GiB; 0: not given
  int32_t gpuCompute = 0;   // --gpu-compute percent of one card; 0: not given
  std::string cpu;          // --cpu quantity; empty: not given
  std::string memory;       // --memory quantity; empty: not given

  /// Binds --reservation, --gpu-memory, (--gpu-compute only with slices),
  /// --cpu and --memory on `cmd`'s own flags. This record must outlive `cmd`.
  void registerFlags(cmdline::Command& cmd, RoomSlices slices);

  /// The sizes the flags ask for; nullopt when none of them was given.
  std::optional<apitypes::RoomSizes> sizes() const;

  /// Puts the room and sizes of the flags into an order when any room flag
  /// was given (replacing what a spec file or example had there, empty
  /// values included); leaves the order's own values otherwise.
  void applyTo(std::string& orderReservation, std::optional<apitypes::RoomSizes>& orderSizes) const;
  void applyTo(std::string& orderReservation, wire::HeapOptional<apitypes::RoomSizes>& orderSizes) const;
};

/// The booked window of --from and --until, both RFC 3339 with a zone.
core::Result<apitypes::Schedule> parseWindow(std::string_view from, std::string_view until);

/// The text block of one room: name, flavor and, with a status, phase,
/// price, cards, budget and payloads.
void printRoom(std::ostream& out, std::string_view name, std::string_view flavor,
               const std::optional<apitypes::ReservationStatus>& status);

// ---- pod cells (pod/metrics.cpp, pod/pod.cpp) -----------------------------------------
// Quantities as the views show them. Arithmetic is done in 64 bits, so large
// MiB and byte figures never overflow.

/// MiB as GiB: "%.1f GiB" below 100 GiB, else "%.0f GiB" (1536 gives 1.5 GiB).
std::string mibToGiB(int64_t mib);
/// Millicores: "%.2f cores" from 1000 on, else "%dm" (999m, 1.00 cores).
std::string cores(int64_t milliCores);
/// Bytes per second on steps of 1024: "%d B/s", "%.0f kB/s", "%.1f MB/s", "%.1f GB/s".
std::string byteRate(int64_t bytesPerSecond);
/// `cores`, or "-" for 0 (a request or limit not set).
std::string coresOrDash(int64_t milliCores);
/// `mibToGiB`, or "-" for 0.
std::string mibOrDash(int64_t mib);
/// `cores` of a measured value, "-" when not measured.
std::string milliCoreCell(const std::optional<int64_t>& milliCores);
/// `mibToGiB` of a measured value, "-" when not measured.
std::string mibCell(const std::optional<int64_t>& mib);
/// `byteRate` of a measured value, "-" when not measured.
std::string rateCell(const std::optional<int64_t>& bytesPerSecond);
/// "REQUEST / LIMIT" of millicores, each "-" when 0.
std::string milliCoreLimit(int64_t request, int64_t limit);
/// "REQUEST / LIMIT" of MiB, each "-" when 0.
std::string mibLimit(int64_t request, int64_t limit);

/// "USED / BOOKED (P%)" of one card ("- / BOOKED" when not measured; no
/// percentage when nothing is booked).
std::string gpuMemCell(const apitypes::PodGPU& gpu);
/// What the pod holds of the card: "24.0 GiB booked" without the card's
/// size, "slice of 80.0 GiB, shared" or "..., sole tenant", "whole card (80.0 GiB)".
std::string bookedShareCell(const apitypes::PodGPU& gpu);
/// The card's compute load: "- (card shared)" on a shared card (the figure
/// would be mostly somebody else's work), "P%" when measured, else "-".
std::string computeCell(const apitypes::PodGPU& gpu);
/// GPU memory of all cards of a pod: used (of the cards that report it) /
/// booked (of all) with the percentage; "- / BOOKED" when no card reports;
/// "-" without cards.
std::string podGPUSummary(const std::vector<apitypes::PodGPU>& gpus);

/// The phase shown for a pod: "Terminating" whenever it is terminating,
/// else its phase, "-" when empty.
std::string podPhase(const apitypes::Pod& pod);

// ---- log flags (logs/log_commands.cpp) ----------------------------------------------------

/// The log flags shared by pod, placement and training logs, and the routine
/// that streams one log with them.
///
///   logFlags flags;                         // lives as long as the command
///   flags.registerFlags(*cmd);
///   ... in the run body:
///   return flags.stream(cmd, opts, [&](const client::PodLogOptions& o) {
///     return c.StreamPodLogs(cmdContext(cmd, opts), name, o);
///   });
struct logFlags {
  bool follow = false;        // -f/--follow
  int64_t tail = 0;           // --tail; -1 or 0: the whole window
  std::string container;      // --container
  bool previous = false;      // --previous
  core::Duration since{};     // --since
  std::string sinceTime;      // --since-time, parsed when the stream opens
  int64_t limitBytes = 0;     // --limit-bytes
  std::string timeFormat;     // --time-format
  std::string color = "auto"; // --color
  std::string pager = "auto"; // --pager
  bool screenDefault = false; // the screen default replaced `tail` (not a flag)

  /// Defines the log flags on `cmd`'s own flags. This record must outlive `cmd`.
  void registerFlags(cmdline::Command& cmd);

  /// At a terminal, and when none of --tail, --since, --since-time and
  /// --limit-bytes was given on the command line: `tail` becomes
  /// screenTail(rows) and `screenDefault` is set.
  void applyScreenDefault(const cmdline::Command& cmd, bool isTerminal, int rows);

  /// The stream query, the time layout and the colour switch of the flags.
  struct resolved {
    ::client::PodLogOptions options;
    std::string layout;
    bool color = false;
  };
  /// Refuses --since with --since-time, bad time formats, colour modes and
  /// instants; asks for timestamps only when they will be shown.
  core::Result<resolved> options(const rootOptions& opts) const;

  /// Opens a stream for a query; the caller's own endpoint call.
  using openFunc = std::function<core::Result<::client::LogStream>(const ::client::PodLogOptions&)>;

  /// Streams one log: screen default, options, `open`, the source and window
  /// lines on standard error, then the rendered log through the pager (at a
  /// terminal, not following, no screen default) or straight to standard
  /// output. A reader of standard output that went away (`| head`) ends the
  /// command quietly.
  core::Status stream(cmdline::Command& cmd, const rootOptions& opts, const openFunc& open);
};

/// The screen default's line count: twice the rows, at least 40; 100 when
/// the rows are unknown (0 or less).
int64_t screenTail(int rows);

/// The client's stream of one named object's log (a pod's, a training job's).
using namedLogStream = core::Result<::client::LogStream> (::client::Client::*)(const core::Context&, std::string_view,
                                                                               const ::client::PodLogOptions&) const;

/// A log command of exactly one NAME with the log flags, whose run streams
/// `open` for that name under the command's context.
std::unique_ptr<cmdline::Command> newNamedLogCommand(rootOptions& opts, cmdline::CommandInfo info,
                                                     namedLogStream open);

}  // namespace cli
