/*
 * Renders a placement's live status screen, or its one-shot plain snapshot, from a statusView as
 * joined lines. renderStatus assembles the header, the pod list, the resource panel, the engine
 * log, the status line and the notes. The resource panel is the optional gpuBand followed by
 * resourceLines, which draws gauges and sparklines for the resourceRow values built by gpuRows and
 * resourceRows. On short screens, renderStatus switches the copy of the view to compact, drops
 * lines and shows only a window of the pod list. The log takes whatever rows are left. Names and
 * messages from the placement, pods and metrics go through screenText, while log lines go only
 * through term::FrameText.
 */
#include "core/numeric.h"
#include "internal/cli/views/status_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/cli/frame/constants.h"
#include "internal/cli/frame/palette.h"
#include "internal/cli/views/sparkline.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/cells.h"
#include "internal/term/layout.h"
#include "core/sanitize.h"
#include "internal/term/width.h"

namespace cli {

namespace {

constexpr std::string_view kNotMeasured = "- (not measured)";
constexpr std::string_view kKeyHelp = "q quit · ⇥ pod · p pause · f follow · r refresh";
constexpr std::string_view kTooSmall = "Terminal too small; resize for resources and engine log";
constexpr std::string_view kMoreResources = "More resources: enlarge terminal or use --watch=false";
constexpr std::string_view kNoPods = "no pods yet - waiting for capacity or materialization";

// Clamps negative counts to zero, so the size_t cast cannot wrap into a huge repeat.
std::string repeat(std::string_view unit, int64_t n) { return term::Repeat(unit, static_cast<size_t>(std::max<int64_t>(n, 0))); }

int widthOf(std::string_view text) { return static_cast<int>(term::DisplayWidth(text)); }

// `text` left-aligned in a field of `width` columns; longer text is not cut.
std::string field(std::string_view text, int width) { return term::PadRight(text, static_cast<size_t>(width)); }

// A section heading: the text cut to the width, one blank and a rule to the
// end of the line.
std::string heading(const statusView& view, std::string_view text, int width) {
  std::string head = term::Truncate(text, static_cast<size_t>(std::max(width, 0)), "…");
  // The rule fills what remains after the heading and one blank. At width 40, a 25-column heading
  // is followed by a blank and 14 rule characters, and no rule is drawn when nothing remains.
  const int rule = width - widthOf(head) - 1;
  const Palette& p = paletteOf(view);
  std::string out = view.color ? p.accentBoldStyle.Render(head) : head;
  if (rule > 0) {
    std::string line(" ");
    line += repeat("─", rule);
    out += view.color ? p.subtleStyle.Render(line) : line;
  }
  return out;
}

const apitypes::Pod* selectedPod(const statusView& view) {
  // Returns null for an index outside the pod list, which covers the empty list where selected is
  // 0.
  if (view.selected < 0 || static_cast<size_t>(view.selected) >= view.pods.size()) return nullptr;
  return &view.pods[static_cast<size_t>(view.selected)];
}

// The series a row draws; a row without a key draws none.
const std::vector<double>* rowSeries(const statusView& view, const std::string& key) {
  return key.empty() ? nullptr : findSeries(view, key);
}

// Any state other than exactly "ok" counts as silent, including an empty state.
bool sourceIsSilent(const apitypes::MetricSource& s) { return s.State != "ok"; }

// "name: state message" of every metric source that is not "ok".
std::vector<std::string> sourceNotes(const statusView& view) {
  std::vector<std::string> notes;
  if (!view.metrics) return notes;
  for (const auto& s : view.metrics->Sources) {
    if (sourceIsSilent(s)) notes.push_back(screenText(s.Name + ": " + s.State + " " + s.Message));
  }
  return notes;
}

std::vector<resourceRow> gpuRows(const statusView& view, const apitypes::PodMetrics& m) {
  std::vector<resourceRow> rows;
  size_t cards = 0;
  // The card count is the larger of the placement's CardCount (with negative values treated as 0)
  // and the size of the selected pod's GPU list.
  if (view.placement && view.placement->Resources) {
    cards = static_cast<size_t>(std::max(view.placement->Resources->CardCount, 0));
  }
  if (const apitypes::Pod* pod = selectedPod(view)) cards = std::max(cards, pod->GPU.size());

  // When no card is known, a single "gpu" row sums the booked memory of all measured cards. Used
  // is -1 unless every card reports its usage, and also when the list is empty. A total below 1
  // shows the inventory as unavailable.
  if (cards == 0) {
    int64_t total = 0, used = 0;
    bool allMeasured = !m.GPUs.empty();
    for (const auto& g : m.GPUs) {
      total += g.BookedMemoryMiB;
      if (g.UsedMemoryMiB) {
        used += *g.UsedMemoryMiB;
      } else {
        allMeasured = false;
      }
    }
    if (!allMeasured) used = -1;
    resourceRow row{.label = "gpu", .used = used, .total = total};
    row.text = total < 1 ? "- (GPU inventory unavailable)"
                         : fmt::format("{} / {} booked{}", used < 0 ? "-" : mibToGiB(used), mibToGiB(total),
                                       gaugePercent(used, total));
    rows.push_back(std::move(row));
    return rows;
  }

  for (size_t i = 0; i < cards; ++i) {
    const std::string name = fmt::format("gpu{}", i);
    // A slot defaults to "not measured" with "gpuN" keys. When metrics exist for it, the keys
    // switch to the card's own name, which matches the keys seriesRing::sample pushes.
    resourceRow memory{.label = name + " mem", .text = std::string(kNotMeasured), .series = name + ".memory"};
    resourceRow compute{.label = "  compute",
                        .text = std::string(kNotMeasured),
                        .series = name + ".compute",
                        .ceiling = 100};
    // Metric cards are matched to slots by position, so a slot beyond the metrics list keeps the
    // defaults.
    const apitypes::PodGPU* g = i < m.GPUs.size() ? &m.GPUs[i] : nullptr;
    if (g != nullptr) {
      memory.used = g->UsedMemoryMiB ? *g->UsedMemoryMiB : -1;
      memory.total = g->BookedMemoryMiB;
      memory.text = gpuMemCell(*g);
      memory.ceiling = g->BookedMemoryMiB;
      gauge c = computeGauge(*g);
      compute.used = c.used;
      compute.total = c.total;
      compute.text = std::move(c.text);
      memory.series = g->Card + ".memory";
      compute.series = g->Card + ".compute";
    }
    // Compact mode folds compute into the memory row, so each card takes one line. A shared card
    // shows "- (card shared)" and an unmeasured one shows "-".
    if (view.compact) {
      memory.label = name;
      if (g != nullptr) {
        memory.text += " · compute ";
        memory.text += g->Shared ? "- (card shared)"
                       : g->ComputePercent ? fmt::format("{}%", *g->ComputePercent)
                                           : "-";
      }
      rows.push_back(std::move(memory));
      continue;
    }
    rows.push_back(std::move(memory));
    rows.push_back(std::move(compute));
  }
  return rows;
}

template <class Quantity>
std::string bookedText(int64_t used, int64_t request, int64_t limit, Quantity show) {
  // A used value of -1 and a request or limit of 0 each show "-". The percentage is taken against
  // the request, so 1500 used of a 2000 request gives " (75%)".
  return (used < 0 ? std::string("-") : show(used)) + " / " + (request == 0 ? std::string("-") : show(request)) +
         " booked" + gaugePercent(used, request) + " · limit " + (limit == 0 ? std::string("-") : show(limit));
}

std::vector<resourceRow> resourceRows(const statusView& view, const apitypes::PodMetrics& m) {
  std::vector<resourceRow> rows = gpuRows(view, m);

  resourceRow cpu{.label = "cpu", .text = std::string(kNotMeasured), .series = "cpu"};
  if (m.CPU) {
    cpu.used = m.CPU->UsedMilliCores ? *m.CPU->UsedMilliCores : -1;
    cpu.total = m.CPU->RequestMilliCores;
    // The sparkline scale floor is the request, so the line is drawn against the booking.
    cpu.ceiling = static_cast<double>(cpu.total);
    cpu.text = bookedText(cpu.used, m.CPU->RequestMilliCores, m.CPU->LimitMilliCores,
                          [](int64_t v) { return cores(v); });
  }
  rows.push_back(std::move(cpu));

  resourceRow memory{.label = "memory", .text = std::string(kNotMeasured), .series = "memory"};
  if (m.Memory) {
    memory.used = m.Memory->UsedMiB ? *m.Memory->UsedMiB : -1;
    memory.total = m.Memory->RequestMiB;
    memory.ceiling = static_cast<double>(memory.total);
    memory.text =
        bookedText(memory.used, m.Memory->RequestMiB, m.Memory->LimitMiB, [](int64_t v) { return mibToGiB(v); });
  }
  rows.push_back(std::move(memory));

  volumeGauge v = volumeRow(m, view.metrics.has_value());
  rows.push_back(resourceRow{.label = "pv",
                             .text = std::move(v.text),
                             .used = v.used,
                             .total = v.total,
                             .series = std::move(v.series),
                             .ceiling = static_cast<double>(v.total) * kMiB});
  return rows;
}

// The header: the heading and the model, capacity, reservation and status
// lines.
std::vector<std::string> headerLines(const statusView& view, int width) {
  const Palette& p = paletteOf(view);
  const apitypes::Placement* pl = view.placement ? &*view.placement : nullptr;
  std::string name = pl ? screenText(pl->Name) : "placement";
  std::string phase = pl ? screenText(phaseOf(*pl)) : "-";
  if (view.color) phase = stylePhase(p, phase);

  std::vector<std::string> out;
  out.push_back(heading(view, name + "  " + phase, width));
  out.push_back("model " + (pl ? orDash(screenText(pl->Model)) : "-"));
  if (pl) {
    std::string capacity =
        fmt::format("{} · {} replica(s)", orDash(screenText(pl->Flavor)), std::max(pl->Replicas, 1));
    if (pl->Resources) capacity += " · per replica " + bookedPerReplica(*pl->Resources);
    out.push_back(std::move(capacity));
  } else {
    out.push_back("-");
  }
  const apitypes::PlacementStatus* st = pl && pl->Status ? &*pl->Status : nullptr;
  out.push_back("reservation " + (st ? orDash(screenText(st->Reservation)) : "-"));
  std::string status = "status " + (st ? orDash(screenText(st->Message)) : "-");
  if (st) {
    // downloadLine returns an empty string without a download, and then nothing is appended.
    if (std::string dl = downloadLine(st->Download, view.now); !dl.empty()) status += " · download " + dl;
  }
  out.push_back(std::move(status));
  return out;
}

std::vector<std::string> podLines(const statusView& view) {
  std::vector<std::string> out;
  if (view.pods.empty()) {
    out.emplace_back(kNoPods);
    return out;
  }
  const Palette& p = paletteOf(view);
  for (size_t i = 0; i < view.pods.size(); ++i) {
    const apitypes::Pod& pod = view.pods[i];
    const bool chosen = static_cast<int>(i) == view.selected;
    const std::string marker = chosen ? "▸ " : "  ";
    const std::string phase = screenText(podPhase(pod));
    const std::string ready = orDash(screenText(pod.Ready));
    std::string line;
    if (view.plain) {
      line = fmt::format("{}{} · {} · {} r{} · GPU {}", marker, screenText(pod.Name), phase, ready, pod.Restarts,
                         podGPUSummary(pod.GPU));
    } else {
      // The interactive layout shortens the name to its last dash suffix in a 14-column field and
      // puts the phase in a 10-column field, so the columns line up. The plain layout keeps the
      // full name with separators.
      line = fmt::format("{}{} {} {} r{} · GPU {}", marker,
                         field(term::Truncate(shortPodName(screenText(pod.Name)), 14, "…"), 14), field(phase, 10),
                         ready, pod.Restarts, podGPUSummary(pod.GPU));
    }
    // The selected pod is highlighted only when colour is on, and otherwise only its marker shows.
    out.push_back(chosen && view.color ? p.highlightStyle.Render(line) : line);
  }
  return out;
}

std::vector<std::string> notes(const statusView& view) {
  std::vector<std::string> out;
  if (!view.lastErr.empty()) out.push_back("error: " + screenText(view.lastErr));
  for (auto& n : sourceNotes(view)) out.push_back(std::move(n));
  if (view.placement && view.placement->Status && !view.placement->Status->Warnings.empty()) {
    // Only the warning count is shown, together with the command that lists the warnings.
    out.push_back(fmt::format("{} warning(s) - halvon-ai placement show {}", view.placement->Status->Warnings.size(),
                              screenText(view.placement->Name)));
  }
  if (!view.logWindow.empty()) out.push_back(screenText(view.logWindow));
  return out;
}

// The resource panel, with the GPU band first when the frame has room for it.
std::vector<std::string> panel(int width, int height, const statusView& view) {
  std::vector<std::string> out;
  // The GPU band is drawn only on an interactive, non-compact screen with graphs on, at least 34
  // rows and at least 30 columns.
  if (!view.plain && view.graphs && !view.compact && height >= 34 && width >= 30) out = gpuBand(width, view);
  for (auto& l : resourceLines(width, view)) out.push_back(std::move(l));
  return out;
}

std::string finish(const statusView& view, std::vector<std::string> lines, int width) {
  // Every line is cut or padded to exactly `width` before tinting, so styling never changes the
  // column count.
  for (auto& l : lines) l = pad(l, width);
  if (view.color) {
    const Palette& p = paletteOf(view);
    for (auto& l : lines) l = term::Tint(p.mutedStyle, l);
  }
  return term::JoinLines(lines);
}

}  // namespace

const Palette& paletteOf(const statusView& view) {
  // Built once on first use and shared by every view whose palette pointer is null.
  static const Palette kDark = Palette::Build(true);
  return view.palette ? *view.palette : kDark;
}

// SafeText leaves no control but tab, which FrameText then expands.
std::string screenText(std::string_view text) { return term::FrameText(core::SafeText(text)); }

std::string pad(std::string_view text, int width) {
  // A non-positive width gives an empty string rather than a negative field.
  if (width <= 0) return "";
  return term::PadRight(term::Truncate(text, static_cast<size_t>(width), "…"), static_cast<size_t>(width));
}

std::string shortPodName(std::string_view name) {
  size_t dash = name.rfind('-');
  // A name with no dash, or with a dash at either end, is returned whole. "llm-7f9c" becomes
  // "…7f9c".
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::string(name);
  return "…" + std::string(name.substr(dash + 1));
}

std::string shortDuration(core::Duration d) {
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // Whole units are cut, not rounded: 59s stays "59s", 90s becomes "1m", 3599s becomes "59m" and
  // 7300s becomes "2h".
  if (s < 60) return fmt::format("{}s", s);
  if (s >= 3600) return fmt::format("{}h", s / 3600);
  return fmt::format("{}m", s / 60);
}

std::string gaugePercent(int64_t used, int64_t total) {
  // Returns an empty string for unknown usage or no total, so callers can append it without
  // checking.
  if (used < 0 || total <= 0) return "";
  const double x = static_cast<double>(used) / static_cast<double>(total) * 100;
  // Keeps small and nearly full usage from printing as 0% or 100%. 1 of 200 gives " (<1%)" and 995
  // of 1000 gives " (>99%)", while values over 100 print as they are.
  if (x > 0 && x < 1) return " (<1%)";
  if (x > 99 && x < 100) return " (>99%)";
  return fmt::format(" ({:.0f}%)", x);
}

std::string bar(int64_t used, int64_t total, int width) {
  // The bar has at least one inner cell, and each cell holds eight eighths.
  const int64_t inner = std::max(width - 2, 1);
  if (used < 0 || total <= 0) {
    std::string dots("[");
    dots += repeat("·", inner);
    return dots + "]";
  }
  int64_t eighths;
  // Usage at or over the total draws a full bar and never extends past the brackets.
  if (used >= total) {
    eighths = inner * 8;
  } else {
    eighths = static_cast<int64_t>(core::Round(static_cast<double>(used) / static_cast<double>(total) * static_cast<double>(inner * 8)));
    // Non-zero usage never looks empty, and usage below the total never looks full. With width 12,
    // 1 used of 1000 gives round(0.08) = 0, which is raised to 1, so the bar shows "▏" and 9 "░".
    if (used > 0) eighths = std::clamp<int64_t>(eighths, 1, inner * 8 - 1);
  }
  static constexpr std::string_view kPartial[8] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  const int64_t full = eighths / 8, rest = eighths % 8;
  std::string out("[");
  out += repeat("█", full);
  out += kPartial[rest];
  // The full, partial and light cells always add up to exactly `inner` cells.
  out += repeat("░", inner - full - (rest > 0 ? 1 : 0));
  out += "]";
  return out;
}

gauge computeGauge(const apitypes::PodGPU& gpu) {
  // A used value of -1 with a total of 0 makes bar draw the dotted unknown gauge.
  if (gpu.Shared) return {-1, 0, "- shared card, load not attributable"};
  if (!gpu.ComputePercent) return {-1, 0, std::string(kNotMeasured)};
  // A booked share of 0 or less is treated as the whole card, 100%.
  const int64_t booked = gpu.BookedComputeShare > 0 ? gpu.BookedComputeShare : 100;
  return {*gpu.ComputePercent, booked, fmt::format("{}% load / {}% booked", *gpu.ComputePercent, booked)};
}

volumeGauge volumeRow(const apitypes::PodMetrics& m, bool present) {
  volumeGauge out;
  // "No persistent volume" appears only when metrics are present and the volume source reports
  // notApplicable. The series key stays empty, so the row draws no sparkline.
  if (m.Volumes.empty()) {
    bool notApplicable = false;
    if (present) {
      for (const auto& s : m.Sources) {
        if (s.Name == "volume" && s.State == "notApplicable") notApplicable = true;
      }
    }
    out.text = notApplicable ? "- (no persistent volume)" : std::string(kNotMeasured);
    return out;
  }
  // Only the first volume is drawn, and any others are counted as "+N more".
  const apitypes::PodVolume& v = m.Volumes.front();
  const std::string claim = screenText(v.Claim);
  const std::string more = m.Volumes.size() > 1 ? fmt::format(" · +{} more", m.Volumes.size() - 1) : "";
  out.series = "volume." + v.Claim;
  if (v.UsedBytes && v.CapacityBytes) {
    // Integer division cuts bytes down to whole MiB.
    out.used = *v.UsedBytes / kMiB;
    out.total = *v.CapacityBytes / kMiB;
    out.text = fmt::format("{} / {}{} · {}", mibToGiB(out.used), mibToGiB(out.total),
                           gaugePercent(out.used, out.total), claim);
    if (v.SharedFilesystem) {
      out.text += " · node fs";
      // On a shared filesystem the capacity is the node's filesystem, so the claim's requested
      // size is added when one is known.
      if (v.RequestedBytes > 0) out.text += ", claim " + mibToGiB(v.RequestedBytes / kMiB);
    }
    out.text += more;
  } else {
    out.text = "- no volume stats · " + claim + more;
  }
  return out;
}

std::string bookedPerReplica(const apitypes::PlacementResources& r) {
  std::string cards = r.GPUs.empty() ? std::to_string(r.CardCount) : screenText(r.GPUs);
  // MemoryGiB times 1024 gives MiB for mibToGiB.
  std::string out = fmt::format("{} GPU · {}", cards, mibToGiB(static_cast<int64_t>(r.MemoryGiB) * 1024));
  if (r.ComputeShare > 0) out += fmt::format(" · {}% compute", r.ComputeShare);
  return out;
}

std::string downloadLine(const std::optional<apitypes::DownloadStatus>& download, core::Time now) {
  if (!download) return "";
  const apitypes::DownloadStatus& d = *download;
  std::string progress = d.Done;
  if (!d.Total.empty()) progress = orDash(d.Done) + " / " + d.Total;
  // The percentage is added when it is positive or when both Done and Total are known. Done "2
  // GiB", Total "8 GiB" and Percent 25 give "2 GiB / 8 GiB (25 %)".
  if (d.Percent > 0 || (!d.Done.empty() && !d.Total.empty())) {
    std::string pct = fmt::format("({} %)", d.Percent);
    progress = progress.empty() ? pct : progress + " " + pct;
  }
  std::vector<std::string> parts;
  if (!progress.empty()) parts.push_back(progress);
  if (!d.Rate.empty()) parts.push_back(d.Rate);
  if (!d.ETA.empty()) parts.push_back("ETA " + d.ETA);
  if (parts.empty()) parts.emplace_back("in progress");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  // The stalled note needs both an update time and a non-zero now, and it appears only after two
  // minutes without an update.
  if (d.UpdatedAt && !now.IsZero()) {
    core::Duration age = now.Sub(*d.UpdatedAt);
    if (age > std::chrono::minutes(2)) out += " (measured " + shortDuration(age) + " ago - stalled?)";
  }
  return screenText(out);
}

std::string silentSources(const apitypes::PodMetrics& m) {
  std::string out;
  for (const auto& s : m.Sources) {
    if (!sourceIsSilent(s)) continue;
    // Names are joined with bare commas, with no spaces.
    if (!out.empty()) out += ',';
    out += screenText(s.Name);
  }
  return out;
}

std::string statusLine(const statusView& view) {
  std::vector<std::string> parts;
  // Paused overrides both the loading state and the age. A fetch older than 20 seconds is marked
  // stale.
  if (view.paused) {
    parts.emplace_back("PAUSED");
  } else if (view.fetchedAt.IsZero()) {
    parts.emplace_back("loading");
  } else {
    core::Duration age = view.now.Sub(view.fetchedAt);
    std::string s = "refreshed " + shortDuration(age) + " ago";
    if (age > std::chrono::seconds(20)) s += " (stale)";
    parts.push_back(std::move(s));
  }
  if (view.metrics) {
    if (std::string silent = silentSources(*view.metrics); !silent.empty()) parts.push_back("not measured: " + silent);
  }
  if (!view.plain) parts.emplace_back(kKeyHelp);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " · ";
    out += parts[i];
  }
  return out;
}

std::vector<std::string> resourceLines(int width, const statusView& view) {
  static const apitypes::PodMetrics kNone;
  // Missing metrics use a static empty record, so every row falls back to its "not measured" text.
  const apitypes::PodMetrics& m = view.metrics ? *view.metrics : kNone;
  const std::vector<resourceRow> rows = resourceRows(view, m);
  const Palette& p = paletteOf(view);

  int labelWidth = 0;
  for (const auto& row : rows) labelWidth = std::max(labelWidth, widthOf(row.label));
  // Sparklines need history and at least 20 columns beyond 10, and are (rest-10)/3 wide, clamped
  // to 8..16. Gauges are at most 34 wide and disappear below 10. At width 80 with a 9-column
  // label, rest is 71, the sparkline is 16 wide and the gauge is min(43, 34) = 34.
  const int rest = width - labelWidth;
  int spark = 0;
  if (view.history && rest - 10 >= 20) spark = std::clamp((rest - 10) / 3, 8, 16);
  const int gaugeWidth = spark == 0 ? std::min(rest - 11, 34) : std::min(rest - spark - 12, 34);
  const bool gauges = gaugeWidth >= 10;

  auto dim = [&](std::string text) { return view.color ? p.dimStyle.Render(text) : text; };
  std::vector<std::string> out;
  for (const auto& row : rows) {
    // The label field is always 10 columns, whatever labelWidth is.
    std::string line = field(row.label, 10);
    if (gauges) {
      std::string g = bar(row.used, row.total, gaugeWidth);
      line += (view.color ? p.accentBoldStyle.Render(g) : g) + " ";
    }
    if (spark > 0) {
      const std::vector<double>* series = rowSeries(view, row.series);
      // A row without a series gets blanks of the same width, so the text column stays aligned.
      line += (series ? dim(sparkline(*series, spark, row.ceiling)) : std::string(static_cast<size_t>(spark), ' ')) +
              " ";
    }
    line += row.text;
    out.push_back(std::move(line));
  }

  std::string network = field("network", 10);
  // The network row has no gauge, so blanks of the gauge's width hold its place.
  if (gauges) network += std::string(static_cast<size_t>(gaugeWidth) + 1, ' ');
  if (spark > 0) {
    const std::vector<double>* rx = rowSeries(view, "network.rx");
    // Only receive traffic is drawn, with a floor of 0, so the line scales to its own peak.
    network += rx && countMeasured(*rx) > 1 ? dim(sparkline(*rx, spark, 0)) + " "
                                            : std::string(static_cast<size_t>(spark) + 1, ' ');
  }
  if (m.Network) {
    auto rate = [](const std::optional<int64_t>& v) { return v ? byteRate(*v) : std::string("-"); };
    network += fmt::format("↓ {} ↑ {} ({}s avg)", rate(m.Network->RxBytesPerSecond), rate(m.Network->TxBytesPerSecond),
                           m.Network->WindowSeconds);
  } else {
    network += kNotMeasured;
  }
  out.push_back(std::move(network));
  return out;
}

std::string renderStatus(int width, int height, statusView view) {
  const int w = std::max(width, 1);
  const std::string podsHeadingAll = fmt::format("PODS · {} total · phase / ready / restarts / GPU used-booked",
                                                 view.pods.size());
  const std::string resourcesHeading = "RESOURCES · used / booked · selected pod";

  // The plain snapshot prints every section in full, with no height limits.
  if (view.plain) {
    std::vector<std::string> lines = headerLines(view, w);
    lines.push_back(heading(view, podsHeadingAll, w));
    for (auto& l : podLines(view)) lines.push_back(std::move(l));
    lines.push_back(heading(view, resourcesHeading, w));
    for (auto& l : resourceLines(w, view)) lines.push_back(std::move(l));
    lines.push_back(statusLine(view));
    for (auto& n : notes(view)) lines.push_back(std::move(n));
    return finish(view, std::move(lines), w);
  }

  // Below 12 rows or 30 columns, only the hint and, given two rows, the status line are shown.
  if (height < 12 || w < 30) {
    std::vector<std::string> lines{pad(kTooSmall, w)};
    if (height >= 2) lines.push_back(pad(statusLine(view), w));
    return term::JoinLines(lines);
  }

  std::vector<std::string> header = headerLines(view, w);
  std::vector<std::string> pods = podLines(view);
  const int n = static_cast<int>(pods.size());
  std::vector<std::string> resources = panel(w, height, view);
  // When the pods plus the resources plus 13 rows do not fit, the view first goes compact, which
  // also removes the GPU band. If that still does not fit, the model line and one or two trailing
  // resource lines are dropped.
  int bound = n + static_cast<int>(resources.size()) + 13;
  if (height < bound) {
    view.compact = true;
    resources = panel(w, height, view);
    bound = n + static_cast<int>(resources.size()) + 13;
  }
  if (height < bound) {
    header.erase(header.begin() + 1);  // the model line
    // Two lines are dropped when the shortfall is larger. A bound of 33 at height 30 gives 30 <
    // 31, so two are dropped.
    const size_t drop = height < bound - 2 ? 2 : 1;
    resources.resize(resources.size() > drop ? resources.size() - drop : 0);
  }

  const int q = static_cast<int>(resources.size());
  // At least one pod is always shown, whatever the height.
  const int k = std::max(height - static_cast<int>(header.size()) - q - 8, 1);
  std::vector<std::string> lines = header;
  if (n > k) {
    // The window starts at the selected pod but ends at the last pod. With 10 pods, 4 rows and pod
    // 8 selected, pods 6 to 9 are shown.
    const int first = std::min(std::max(view.selected, 0), n - k);
    lines.push_back(heading(view, fmt::format("PODS · {}/{} shown · tab switches pod", k, n), w));
    lines.insert(lines.end(), pods.begin() + first, pods.begin() + first + k);
  } else {
    lines.push_back(heading(view, podsHeadingAll, w));
    lines.insert(lines.end(), pods.begin(), pods.end());
  }
  lines.push_back(heading(view, resourcesHeading, w));
  lines.insert(lines.end(), resources.begin(), resources.end());

  // When fewer than 3 log rows would remain, the lines are cut to height-7 and the hint is added.
  // The log then gets exactly 3 rows.
  if (height - static_cast<int>(lines.size()) - 3 < 3) {
    lines.resize(static_cast<size_t>(std::max(height - 7, 0)));
    lines.emplace_back(kMoreResources);
  }

  const int logRows = height - static_cast<int>(lines.size()) - 3;
  std::string logHeading = "ENGINE LOG";
  if (view.follow) logHeading += " · follow";
  if (!view.logSource.empty()) logHeading += " · " + screenText(view.logSource);
  lines.push_back(heading(view, logHeading, w));
  // Shows the newest log lines and fills the remaining rows with blanks. When logRows is not
  // negative, the frame comes out at exactly `height` lines.
  const size_t shown = std::min(view.lines.size(), static_cast<size_t>(std::max(logRows, 0)));
  for (size_t i = view.lines.size() - shown; i < view.lines.size(); ++i) {
    lines.push_back(term::FrameText(view.lines[i]));
  }
  for (size_t i = shown; i < static_cast<size_t>(std::max(logRows, 0)); ++i) lines.emplace_back();

  lines.push_back(statusLine(view));
  std::string joined;
  // All notes share one bottom line, joined with " · ".
  for (const auto& note : notes(view)) {
    if (!joined.empty()) joined += " · ";
    joined += note;
  }
  lines.push_back(std::move(joined));
  return finish(view, std::move(lines), w);
}

}  // namespace cli
