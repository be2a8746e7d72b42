/*
 * Keeps per-key metric histories for one pod and draws text graphs from them. seriesRing::seed and
 * seriesRing::sample feed values into push, which appends to a key's list and drops the oldest
 * values beyond kSeriesCapacity. snapshot hands each frame its own copy of the map. sparkline
 * draws eighth blocks from U+2581, and brailleGraph packs two points into each braille cell.
 * gpuBand combines brailleGraph with lastPercent and lastMiB into a five-line band for the first
 * card. NaN marks an unmeasured step everywhere, and it is skipped when a scale is chosen.
 */
#include "core/numeric.h"
#include "internal/cli/views/sparkline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/cli/views/status_render.h"
#include "internal/cli/views/cells.h"

namespace cli {

namespace {

// NaN is the only "not measured" marker, so zero and negative values count as measured.
bool measured(double v) { return !std::isnan(v); }

// The newest measured value, or NaN.
double newestMeasured(const std::vector<double>& values) {
  // Walks from the back so that the newest measured value wins and trailing NaN steps are skipped.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (measured(*it)) return *it;
  }
  return NAN;
}

// Returns `floor` when nothing in [begin, end) is measured or larger than it. With a floor of 100,
// a 40% load is drawn at 40/100 of the height rather than at full height.
double largestMeasured(const double* begin, const double* end, double floor) {
  double scale = floor;
  for (const double* v = begin; v != end; ++v) {
    if (measured(*v) && *v > scale) scale = *v;
  }
  return scale;
}

// U+XXXX as UTF-8, for the block and braille ranges (three bytes).
void appendCodePoint(std::string& out, char32_t cp) {
  // Three-byte UTF-8 covers only U+0800 to U+FFFF. For example, U+2581 gives 0xE2, 0x80|0x16 =
  // 0x96 and 0x81.
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The values of `key`, none when there is no such series.
const std::vector<double>& seriesOf(const statusView& view, const std::string& key) {
  // A static empty vector keeps the returned reference valid when the key is absent.
  static const std::vector<double> kNone;
  const std::vector<double>* series = findSeries(view, key);
  return series != nullptr ? *series : kNone;
}

}  // namespace

const std::vector<double>* findSeries(const statusView& view, const std::string& key) {
  if (!view.history) return nullptr;
  auto it = view.history->find(key);
  // Points into the view's own history copy, so it stays valid only while that view and its map
  // are unchanged.
  return it == view.history->end() ? nullptr : &it->second;
}

size_t countMeasured(const std::vector<double>& values) {
  return static_cast<size_t>(std::count_if(values.begin(), values.end(), measured));
}

void seriesRing::push(std::string_view key, double value) {
  auto& list = data[std::string(key)];
  list.push_back(value);
  // Trims from the front so the newest values stay. A list that reaches 181 values loses its first
  // one.
  if (list.size() > kSeriesCapacity) list.erase(list.begin(), list.end() - kSeriesCapacity);
}

void seriesRing::seed(const apitypes::PodMetricsHistory* history) {
  if (history == nullptr) return;
  // Set as soon as the history names any series, even if every series has no values.
  if (!history->Series.empty()) seeded = true;
  for (const auto& series : history->Series) {
    // A null value becomes NaN, so the server's gaps stay in place as gaps in the graph.
    for (const auto& value : series.Values) push(series.Key, value ? *value : NAN);
  }
}

void seriesRing::sample(const apitypes::PodMetrics* metrics) {
  if (metrics == nullptr) return;
  // A missing field still pushes NaN, so the key advances one step and stays aligned in time with
  // the other keys.
  auto orNaN = [](const auto& optional) { return optional ? static_cast<double>(*optional) : NAN; };
  for (const auto& gpu : metrics->GPUs) {
    push(gpu.Card + ".memory", orNaN(gpu.UsedMemoryMiB));
    // A shared card pushes no compute value at all, so its compute key does not advance.
    if (!gpu.Shared) push(gpu.Card + ".compute", orNaN(gpu.ComputePercent));
  }
  // When the CPU, Memory or Network record is missing as a whole, nothing is pushed, unlike a
  // missing field inside a record.
  if (metrics->CPU) push("cpu", orNaN(metrics->CPU->UsedMilliCores));
  if (metrics->Memory) push("memory", orNaN(metrics->Memory->UsedMiB));
  if (metrics->Network) {
    push("network.rx", orNaN(metrics->Network->RxBytesPerSecond));
    push("network.tx", orNaN(metrics->Network->TxBytesPerSecond));
  }
  for (const auto& volume : metrics->Volumes) push("volume." + volume.Claim, orNaN(volume.UsedBytes));
}

// Returns a copy, so pushes after this call never change a frame that is already being drawn.
seriesMap seriesRing::snapshot() const { return data; }

seriesRing newSeriesRing(std::string pod) {
  seriesRing ring;
  ring.pod = std::move(pod);
  return ring;
}

std::string sparkline(const std::vector<double>& values, int width, double floor) {
  if (width <= 0) return "";
  const size_t w = static_cast<size_t>(width);
  // Two measured points are needed for a shape. Returning blanks keeps the column width the same
  // as a drawn line.
  if (countMeasured(values) < 2) return std::string(w, ' ');
  // Only the newest `kept` values are drawn, and they are right-aligned. With 5 values and width
  // 8, the line is 3 blanks followed by 5 blocks.
  const size_t kept = std::min(values.size(), w);
  const double* first = values.data() + (values.size() - kept);
  // The scale comes from the shown values only, so older peaks do not flatten the line.
  const double scale = largestMeasured(first, values.data() + values.size(), floor);
  std::string out(w - kept, ' ');
  for (const double* v = first; v != values.data() + values.size(); ++v) {
    if (!measured(*v)) {
      out += ' ';
      continue;
    }
    // Levels 0 to 7 map to U+2581 to U+2588. A value of 60 on a scale of 100 gives round(4.2) = 4,
    // which is U+2585. Negative values clamp to the lowest block.
    double level = scale > 0 ? core::Round(*v / scale * 7) : 0;
    level = std::clamp(level, 0.0, 7.0);
    appendCodePoint(out, U'\u2581' + static_cast<char32_t>(level));
  }
  return out;
}

std::vector<std::string> brailleGraph(const std::vector<double>& values, int columns, int rows,
                                      GraphDirection direction, double floor) {
  // The result always has max(rows, 0) strings, which stay empty when columns is not positive.
  std::vector<std::string> out(static_cast<size_t>(std::max(rows, 0)));
  if (columns <= 0 || rows <= 0) return out;
  const size_t points = 2 * static_cast<size_t>(columns);
  const size_t dotRows = 4 * static_cast<size_t>(rows);

  // The points, right-aligned: NaN where nothing lies.
  std::vector<double> point(points, NAN);
  const size_t n = values.size();
  // Values beyond `points` keep only the newest. Fewer values are stretched by index n*i/points,
  // so n=3 and points=6 read indices 0,0,1,1,2,2. A single value fills only the rightmost point.
  if (n >= points) {
    std::copy(values.end() - static_cast<std::ptrdiff_t>(points), values.end(), point.begin());
  } else if (n >= 2) {
    for (size_t i = 0; i < points; ++i) point[i] = values[n * i / points];
  } else if (n == 1) {
    point[points - 1] = values[0];
  }
  const double scale = largestMeasured(point.data(), point.data() + points, floor);

  std::vector<size_t> height(points, 0);
  for (size_t i = 0; i < points; ++i) {
    const double v = point[i];
    // A NaN, a non-positive value or a zero scale leaves the point at height 0, so it lights no
    // dots.
    if (!measured(v) || scale <= 0 || v <= 0) continue;
    double d = core::Round(v / scale * static_cast<double>(dotRows));
    // Any positive value lights at least one dot and never more than dotRows. With 8 dot rows and
    // a value of 30 on a scale of 100, round(2.4) = 2 dots light.
    height[i] = std::clamp<size_t>(static_cast<size_t>(std::max(d, 1.0)), 1, dotRows);
  }

  // Dot bits of a cell by dot row (top to bottom), left and right point.
  static constexpr unsigned kLeft[4] = {0x01, 0x02, 0x04, 0x40};
  // These are the standard Unicode braille dot bits: dots 1, 2, 3 and 7 on the left and dots 4, 5,
  // 6 and 8 on the right.
  static constexpr unsigned kRight[4] = {0x08, 0x10, 0x20, 0x80};
  // An upward graph lights the bottom d dot rows, and a hanging graph lights the top d rows. With
  // 8 dot rows and d = 2, upward lights rows 6 and 7, and hanging lights rows 0 and 1.
  auto lit = [&](size_t p, size_t dotRow) {
    const size_t d = height[p];
    return direction == GraphDirection::Upward ? dotRow >= dotRows - d : dotRow < d;
  };
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
    std::string& line = out[r];
    for (size_t c = 0; c < static_cast<size_t>(columns); ++c) {
      unsigned bits = 0;
      for (size_t k = 0; k < 4; ++k) {
        if (lit(2 * c, 4 * r + k)) bits |= kLeft[k];
        if (lit(2 * c + 1, 4 * r + k)) bits |= kRight[k];
      }
      if (bits == 0) {
        line += ' ';
      } else {
        // The bits never exceed 0xFF, so the result stays inside the braille block U+2800 to
        // U+28FF.
        appendCodePoint(line, U'\u2800' + bits);
      }
    }
  }
  return out;
}

std::string lastPercent(const std::vector<double>& values) {
  double v = newestMeasured(values);
  if (!measured(v)) return "-";
  return fmt::format("{:.0f}%", v);
}

std::string lastMiB(const std::vector<double>& values) {
  double v = newestMeasured(values);
  if (!measured(v)) return "-";
  // The value is cut toward zero to whole MiB before mibToGiB formats it.
  return mibToGiB(static_cast<int64_t>(core::Trunc(v)));
}

std::vector<std::string> gpuBand(int width, const statusView& view) {
  const std::string label = view.historyLabel.empty() ? "history" : view.historyLabel;
  // Every branch returns exactly five lines, padded with empty strings, so the band keeps the same
  // height. Only the first card is drawn.
  if (!view.metrics || view.metrics->GPUs.empty()) return {"GPU · no card measured", "", "", "", ""};
  const apitypes::PodGPU& g = view.metrics->GPUs.front();
  const std::vector<double>& compute = seriesOf(view, g.Card + ".compute");
  const std::vector<double>& memory = seriesOf(view, g.Card + ".memory");
  const std::string card = screenText(g.Card);
  // The booked memory is the floor of the memory scale, so usage is drawn against the booking
  // unless it exceeds it.
  const double booked = static_cast<double>(g.BookedMemoryMiB);
  std::vector<std::string> out;
  // The compute graph grows upward on a fixed scale of 100 percent, and the memory graph hangs
  // beneath it. Together with the header they make five lines.
  if (countMeasured(compute) > 1) {
    out.push_back(fmt::format("GPU {} · compute ▲ {} · memory ▼ {} · {}", card, lastPercent(compute),
                              lastMiB(memory), label));
    for (auto& l : brailleGraph(compute, width, 2, GraphDirection::Upward, 100)) out.push_back(std::move(l));
    for (auto& l : brailleGraph(memory, width, 2, GraphDirection::Hanging, booked)) out.push_back(std::move(l));
    return out;
  }
  // Without a compute history, the memory graph takes all four rows and grows upward.
  if (countMeasured(memory) > 1) {
    out.push_back(fmt::format("GPU {} · memory ▲ {} ({}) · {}", card, lastMiB(memory),
                              g.Shared ? "shared card, compute not attributable" : "compute not measured", label));
    for (auto& l : brailleGraph(memory, width, 4, GraphDirection::Upward, booked)) out.push_back(std::move(l));
    return out;
  }
  return {fmt::format("GPU {} · no history yet ({})", card, label), "", "", "", ""};
}

}  // namespace cli
