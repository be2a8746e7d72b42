// `pod metrics` and its unit and card cells; the ones the pod list and the
// status screen share are in views/cells.cpp.

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/pod/pod.h"
#include "internal/cli/views/cells.h"
#include "core/sanitize.h"

namespace cli {
// Zero prints as "-" rather than as zero cores, so an unset request or limit is not mistaken for
// one set to nothing; mibOrDash does the same for memory.
std::string coresOrDash(int64_t milliCores) { return milliCores == 0 ? "-" : cores(milliCores); }
std::string mibOrDash(int64_t mib) { return mib == 0 ? "-" : mibToGiB(mib); }
// Unlike coresOrDash, only an absent value prints "-": a measured zero still goes through cores
// and shows as a number.
std::string milliCoreCell(const std::optional<int64_t>& milliCores) {
  return milliCores ? cores(*milliCores) : "-";
}
std::string mibCell(const std::optional<int64_t>& mib) { return mib ? mibToGiB(*mib) : "-"; }
std::string rateCell(const std::optional<int64_t>& bytesPerSecond) {
  return bytesPerSecond ? byteRate(*bytesPerSecond) : "-";
}
// Gives "request / limit" with each side dashed when zero; for example, request 500 and limit 0
// give the request's cores text followed by " / -".
std::string milliCoreLimit(int64_t request, int64_t limit) {
  return coresOrDash(request) + " / " + coresOrDash(limit);
}
std::string mibLimit(int64_t request, int64_t limit) { return mibOrDash(request) + " / " + mibOrDash(limit); }

// Picks one of three texts from the card's memory. A card size of zero or less gives only the
// booked amount. A booking below the card's memory is a slice, marked shared or sole tenant. A
// booking equal to or above it is the whole card.
std::string bookedShareCell(const apitypes::PodGPU& gpu) {
  if (gpu.CardMemoryMiB <= 0) return mibToGiB(gpu.BookedMemoryMiB) + " booked";
  if (gpu.BookedMemoryMiB < gpu.CardMemoryMiB) {
    return "slice of " + mibToGiB(gpu.CardMemoryMiB) + (gpu.Shared ? ", shared" : ", sole tenant");
  }
  return "whole card (" + mibToGiB(gpu.CardMemoryMiB) + ")";
}

// On a shared card no percent is shown even when one was measured, because the figure would mostly
// be other pods' work.
std::string computeCell(const apitypes::PodGPU& gpu) {
  if (gpu.Shared) return "- (card shared)";
  if (gpu.ComputePercent) return fmt::format("{}%", *gpu.ComputePercent);
  return "-";
}

namespace {

// The text unchanged; the lambdas below use it instead of palette styling when the output is not a
// terminal.
std::string plain(std::string_view text) { return std::string(text); }

// Writes a header line, a GPU table when the pod has cards, one resource table, and a closing note
// naming every source whose state is not "ok". Each server-given string passes through SafeText
// before it is printed.
core::Status renderPodMetrics(const rootOptions& opts, std::ostream& out, const apitypes::PodMetrics& m) {
  const bool tty = opts.isTTY();
  const Palette& palette = opts.palette();
  auto heading = [&](std::string_view t) { return tty ? palette.accentBoldStyle.Render(t) : plain(t); };
  auto phase = [&](std::string_view t) { return tty ? stylePhase(palette, t) : plain(t); };
  auto note = [&](std::string_view t) { return tty ? palette.dimStyle.Render(t) : plain(t); };
  using core::SafeText;
  out << heading(SafeText(m.Pod)) << "  " << phase(SafeText(orDash(m.Phase))) << "  "
      << note(SafeText(m.Owner.Kind) + " " + SafeText(m.Owner.Name)) << "\n";
  // The age line appears only when the server gave a measurement time.
  if (m.TakenAt) out << note("measured " + ageSince(opts, m.TakenAt) + " ago") << "\n";
  out << "\n";
  if (!m.GPUs.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const apitypes::PodGPU& g : m.GPUs) rows.push_back({g.Card, gpuMemCell(g), bookedShareCell(g), computeCell(g)});
    TRY(renderTable(opts, out, {"CARD", "GPU MEMORY USED / BOOKED", "BOOKED SHARE", "CARD COMPUTE"}, rows, -1));
    out << "\n";
  }
  // The cpu, memory and network rows appear only when the server sent them. A pod with none of
  // them and no volumes therefore prints no resource table at all.
  std::vector<std::vector<std::string>> rows;
  if (m.CPU) rows.push_back({"cpu", milliCoreCell(m.CPU->UsedMilliCores), milliCoreLimit(m.CPU->RequestMilliCores, m.CPU->LimitMilliCores)});
  if (m.Memory) rows.push_back({"memory", mibCell(m.Memory->UsedMiB), mibLimit(m.Memory->RequestMiB, m.Memory->LimitMiB)});
  if (m.Network) {
    rows.push_back({fmt::format("network ({}s avg)", m.Network->WindowSeconds), "rx " + rateCell(m.Network->RxBytesPerSecond),
                    "tx " + rateCell(m.Network->TxBytesPerSecond)});
  }
  for (const apitypes::PodVolume& v : m.Volumes) {
    std::string used = "- (no volume stats)";
    if (v.UsedBytes && v.CapacityBytes) {
      // Bytes shift right by 20 into MiB before mibToGiB; for example, 5368709120 >> 20 = 5120
      // MiB. Both used and capacity must be present, else the row reads "no volume stats".
      used = mibToGiB(*v.UsedBytes >> 20) + " / " + mibToGiB(*v.CapacityBytes >> 20);
      if (v.SharedFilesystem) used += " (node fs)";
    }
    // The requested size is converted to MiB by the same factor, 1048576. A request of zero or
    // less prints "-".
    rows.push_back({"pv " + v.Claim, used, "claim " + (v.RequestedBytes > 0 ? mibToGiB(v.RequestedBytes / 1048576) : std::string("-"))});
  }
  if (!rows.empty()) TRY(renderTable(opts, out, {"RESOURCE", "USED", "REQUEST / LIMIT"}, rows, -1));
  std::vector<std::string> silent;
  for (const apitypes::MetricSource& s : m.Sources) {
    if (s.State == "ok") continue;
    std::string text = SafeText(s.Name) + ": " + SafeText(s.State);
    if (!s.Message.empty()) text += " (" + SafeText(s.Message) + ")";
    silent.push_back(std::move(text));
  }
  if (!silent.empty()) {
    std::string joined;
    // Puts "; " only between entries, so two silent sources read "a: x; b: y".
    for (size_t i = 0; i < silent.size(); ++i) joined += (i > 0 ? "; " : "") + silent[i];
    out << "\n" << note("not measured - " + joined) << "\n";
  }
  out.flush();
  return core::Ok();
}

}  // namespace

std::unique_ptr<cmdline::Command> newPodMetricsCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "metrics POD",
      .aliases = {"top"},
      .shortHelp = "What one pod uses, next to what it booked",
      .longHelp =
          "Shows what a pod actually uses against what its order reserved: GPU memory per card, host\n"
          "CPU and RAM, network rate.\n\n"
          "It gives no verdict: a few seconds of measurement is a bad judge of a lane that idles\n"
          "between batches, so the numbers stand side by side and the conclusion is yours.\n\n"
          "A value without a measurement prints as \"-\", never as 0, and the sources that stayed\n"
          "silent are named at the bottom.\n\n"
          "The compute load of a card is shown only for a card the pod has to itself: on a shared\n"
          "card the figure is mostly somebody else's work.",
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const apitypes::PodMetrics m = TRY(c.PodMetrics(cmdContext(cmd, opts), args[0]));
    // When printStructured reports true, the record has gone out in the format asked with -o, and
    // the human view below is skipped.
    if (TRY(opts.printStructured(cmd.OutOrStdout(), m))) return core::Ok();
    return renderPodMetrics(opts, cmd.OutOrStdout(), m);
  });
  return cmd;
}

}  // namespace cli
