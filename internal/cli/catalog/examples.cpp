// `examples list` and `examples show`: the platform's measured placement
// configurations, with where their numbers come from, and the serving
// block that `placement create --from-example` copies.
//
// Both views are plain tab-aligned text even at a terminal: they are read
// like a data sheet and copied from, so they carry no borders or colours.

#include <algorithm>

#include <fmt/format.h>

#include "client/client.h"
#include "core/text.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/catalog/catalog.h"
#include "internal/term/tabwriter.h"
#include "core/sanitize.h"
#include "wire/yaml.h"

namespace cli {
namespace {

// The serving block alone, under the one key "serving", as `examples show`
// prints it for copying.
struct servingBlock {
  apitypes::Serving Serving;
};
WIRE_RECORD(servingBlock);
// Maps the single field to the key "serving", so the YAML produced from a servingBlock starts with
// that key and nests the serving settings beneath it.
WIRE_TABLE(servingBlock, wire::F<&servingBlock::Serving>("serving"))

// Cells padded by two blanks, no minimum width.
term::TabWriter sheetWriter(std::ostream& out) { return term::TabWriter(out, 0, 2, ' '); }

// The writer holds its rows until Flush aligns and writes them; a false result becomes the write
// error, so a failed write to the output is reported and not dropped.
core::Status flushSheet(term::TabWriter& tw) {
  if (!tw.Flush()) return core::Fail(writeError());
  return core::Ok();
}

// Time to first token arrives in milliseconds and is shown in seconds with one decimal: 2400 gives
// "2.4 s"; zero or below means no value and prints "-".
std::string ttfCell(double milliseconds) {
  if (milliseconds > 0) return fmt::format("{:.1f} s", milliseconds / 1000);
  return "-";
}

// Writes the sheet in a fixed order: name and trimmed description, model, flavor and replicas, the
// provenance block, optional notes, the measurement table, and finally the serving YAML with the
// command that copies it. The table is flushed before the YAML is written, so its buffered rows
// appear ahead of it.
core::Status printExample(std::ostream& out, const apitypes::Example& ex) {
  const apitypes::ExampleProvenance& p = ex.Provenance;
  using core::SafeText;
  out << fmt::format("{}\n  {}\n\n", SafeText(ex.Name), SafeText(core::TrimUnicodeSpace(ex.Description)));
  // A replica count of zero or below is shown as 1.
  out << fmt::format("model:     {}\nflavor:    {}\nreplicas:  {}\n\n", SafeText(ex.Model), SafeText(ex.Flavor),
                     ex.Replicas <= 0 ? 1 : ex.Replicas);
  out << fmt::format(
      "provenance: {}, {}\n  hardware:  {} x {}\n  engine:    {} {}\n  model rev: {}\n  method:    {}\n"
      "  path:      {}, {} replica(s), {}\n  source:    halvon-ai {}\n",
      SafeText(p.Kind), SafeText(p.MeasuredAt), p.Cards, SafeText(p.Hardware), SafeText(p.Engine),
      SafeText(p.EngineVersion), SafeText(orDash(p.ModelRevision)), SafeText(p.Method), SafeText(p.Path), p.Replicas,
      SafeText(p.LoadProfile), SafeText(p.Source));
  // Notes are printed only when something other than whitespace remains, so blank notes leave no
  // empty "notes:" line.
  const std::string_view notes = core::TrimUnicodeSpace(p.Notes);
  if (!notes.empty()) out << fmt::format("  notes:     {}\n", SafeText(notes));

  term::TabWriter tw = sheetWriter(out);
  // The leading newline separates the table from the provenance block, and two leading blanks on
  // each row indent it beneath that block.
  tw.Write("\n  CONTEXT\tCONCURRENCY\tDECODE TOK/S\tTTFT\n");
  for (const apitypes::ExampleMeasurement& m : p.Measurements) {
    tw.Write(fmt::format("  {}\t{}\t{:.1f}\t{}\n", m.ContextTokens, m.Concurrency, m.DecodeTokensPerSecond,
                         ttfCell(m.TTFTMilliseconds)));
  }
  TRY(flushSheet(tw));

  // A failed YAML conversion ends the command before any of the block or the copy hint is printed.
  const servingBlock block{ex.Serving};
  const std::string yaml = TRY(wire::ToYAML(block));
  out << fmt::format("\n{}\ncopy it: halvon-ai placement create NAME --from-example {}\n", yaml, SafeText(ex.Name));
  return core::Ok();
}

std::unique_ptr<cmdline::Command> newExamplesListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List the examples",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    wire::NullableList<apitypes::Example> examples = TRY(c.ListExamples(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    // The bare list, not an object with items.
    if (TRY(opts.printStructured(out, examples))) return core::Ok();
    // Without a structured format, each example becomes one sheet row, and its measurements are
    // reduced to a single decode range.
    term::TabWriter tw = sheetWriter(out);
    tw.Write("NAME\tMODEL\tFLAVOR\tPROVENANCE\tMEASURED\tDECODE TOK/S\n");
    for (const apitypes::Example& ex : examples) {
      using core::SafeCell;
      tw.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", SafeCell(ex.Name), SafeCell(ex.Model), SafeCell(ex.Flavor),
                           SafeCell(ex.Provenance.Kind), SafeCell(ex.Provenance.MeasuredAt),
                           decodeRange(ex.Provenance.Measurements)));
    }
    // The flush decides the command's result, so a failed write is reported as the write error.
    return flushSheet(tw);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newExamplesShowCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show NAME",
      .shortHelp = "Show an example: placement config and measurement",
  });
  // Exactly one argument, the example's name, which is passed unchanged to GetExample.
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::Example ex = TRY(c.GetExample(cmdContext(cmd, opts), args[0]));
    std::ostream& out = cmd.OutOrStdout();
    // A structured format prints the whole example object and replaces the sheet.
    if (TRY(opts.printStructured(out, ex))) return core::Ok();
    return printExample(out, ex);
  });
  return cmd;
}

}  // namespace

// Finds the lowest and highest decode rate in one pass, and equal ends collapse to one number. For
// example, rates 41.0, 38.5 and 41.0 give "38.5-41.0", while a single measurement of 40 gives
// "40.0".
std::string decodeRange(const std::vector<apitypes::ExampleMeasurement>& measurements) {
  if (measurements.empty()) return "-";
  auto [low, high] = std::minmax_element(
      measurements.begin(), measurements.end(),
      [](const auto& a, const auto& b) { return a.DecodeTokensPerSecond < b.DecodeTokensPerSecond; });
  if (low->DecodeTokensPerSecond == high->DecodeTokensPerSecond) {
    return fmt::format("{:.1f}", low->DecodeTokensPerSecond);
  }
  return fmt::format("{:.1f}-{:.1f}", low->DecodeTokensPerSecond, high->DecodeTokensPerSecond);
}

std::unique_ptr<cmdline::Command> newExamplesCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "examples",
      .aliases = {"example"},
      .shortHelp = "Measured placement configurations to start from",
      .longHelp =
          "Examples are the platform's measured placement configurations: image, engine arguments and\n"
          "flavor, together with where their numbers come from (date, hardware, engine version, decode\n"
          "rate and time to first token per context length).\n"
          "\n"
          "  halvon-ai examples list\n"
          "  halvon-ai examples show qwen3-32b-h100\n"
          "  halvon-ai placement create my-qwen --from-example qwen3-32b-h100\n"
          "\n"
          "\"measured\" means exactly this configuration was measured; \"transferred\" means it was\n"
          "measured on a neighbouring one, and the notes say which. Your own benchmark on the placement\n"
          "decides - an example is a start.",
  });
  // The group only dispatches; list and show each create their own client when they run.
  cmd->AddCommand(newExamplesListCommand(opts));
  cmd->AddCommand(newExamplesShowCommand(opts));
  return cmd;
}

}  // namespace cli
