// Batch job, usage report and history endpoints against the fake control
// plane: their queries carry only the values that are set.

#include <gtest/gtest.h>

#include "tests/client/endpoints_harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace endpoints_test;

// Writes each ID followed by a comma, then LastID and whether more pages follow, so the two-job
// page reads "a1,a2,|a2|more" and an empty final page without lastId reads "||last".
std::string Batches(const apitypes::BatchList& l) {
  std::string out;
  for (const auto& b : l.Items) out += b.ID + ",";
  return out + "|" + l.LastID + "|" + (l.HasMore ? "more" : "last");
}

// Every usage row answers the same report, so each summary is "acme" and the rows differ only in
// the target they expect.
const auto tenant = [](const apitypes::UsageReport& r) { return r.Tenant; };

// Each event becomes Kind/Name plus a semicolon; an empty or null item list gives the empty
// summary.
std::string Events(const apitypes::HistoryList& l) {
  std::string out;
  for (const auto& e : l.Items) out += e.Kind + "/" + e.Name + ";";
  return out;
}

// A text that does not parse fails the running test with the text attached and yields a default
// Time, so the row table can still be built.
core::Time At(std::string_view text) {
  auto t = core::Time::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(core::Time());
}

// Expected targets list query keys alphabetically whatever order the options are set in; a
// negative limit is left out, a space in a value goes as "+", and a slash in the batch ID is
// escaped as %2F in the path.
TEST(BatchEndpointsTest, Requests) {
  const auto list = [](client::BatchListOptions o) {
    return [o](const Client& c) { return Sum(c.ListBatches(Bg(), o), Batches); };
  };
  // Each empty bound is left out of the query; absent fields of the answer read as empty text and
  // zero, so {"jobs":1} summarises as ".. 1".
  const auto summary = [](std::string from, std::string to) {
    return [=](const Client& c) {
      return Sum(c.BatchSummary(Bg(), from, to),
                 [](const apitypes::BatchSummary& s) { return s.From + ".." + s.To + " " + std::to_string(s.Jobs); });
    };
  };
  const std::string page = R"({"items":[{"id":"a1"},{"id":"a2"}],"hasMore":true,"lastId":"a2"})";
  const Call calls[] = {
      {"ListBatches without options sends no query", list({}), "GET", "/v1/batches", "", Attempts::Read, page,
       "a1,a2,|a2|more"},
      {"ListBatches after a job with a limit", list({.Limit = 50, .After = "a1"}), "GET",
       "/v1/batches?after=a1&limit=50", "", Attempts::Read, R"({"items":[],"hasMore":false})", "||last"},
      {"ListBatches with every option",
       list({.Status = "in_progress", .From = "2025-01-01", .To = "2025-01-31", .Limit = 5, .After = "x y"}), "GET",
       "/v1/batches?after=x+y&from=2025-01-01&limit=5&status=in_progress&to=2025-01-31", "", Attempts::Read, page,
       "a1,a2,|a2|more"},
      {"ListBatches with a negative limit sends no limit", list({.Limit = -3}), "GET", "/v1/batches", "",
       Attempts::Read, page, "a1,a2,|a2|more"},
      {"GetBatch escapes the ID",
       [](const Client& c) { return Sum(c.GetBatch(Bg(), "batch/1"), [](const apitypes::Batch& b) { return b.ID; }); },
       "GET", "/v1/batches/batch%2F1", "", Attempts::Read, R"({"id":"batch/1","requestCounts":{}})", "batch/1"},
      {"BatchSummary of a from day", summary("2025-01-01", ""), "GET", "/v1/batches/summary?from=2025-01-01", "",
       Attempts::Read, R"({"from":"2025-01-01","to":"2025-01-31","jobs":3})", "2025-01-01..2025-01-31 3"},
      {"BatchSummary of a period", summary("2025-01-01", "2025-01-31"), "GET",
       "/v1/batches/summary?from=2025-01-01&to=2025-01-31", "", Attempts::Read, R"({"jobs":1})", ".. 1"},
      {"BatchSummary without a period", summary("", ""), "GET", "/v1/batches/summary", "", Attempts::Read,
       R"({"jobs":0})", ".. 0"},
  };
  RunCalls(calls);
}

// Commas in GroupBy and GPUGroupBy go as %2C, and Usage with four plain strings must send the same
// target as UsageWithOptions given those four fields; empty strings send no query at all.
TEST(UsageEndpointsTest, Requests) {
  const std::string report = R"({"tenant":"acme","totals":{}})";
  const Call calls[] = {
      {"UsageWithOptions without options", [=](const Client& c) { return Sum(c.UsageWithOptions(Bg(), {}), tenant); },
       "GET", "/v1/usage", "", Attempts::Read, report, "acme"},
      {"UsageWithOptions escapes the axes",
       [=](const Client& c) {
         return Sum(c.UsageWithOptions(Bg(), {.From = "2025-01-01", .GroupBy = "model,day"}), tenant);
       },
       "GET", "/v1/usage?from=2025-01-01&groupBy=model%2Cday", "", Attempts::Read, report, "acme"},
      {"UsageWithOptions with every option",
       [=](const Client& c) {
         return Sum(c.UsageWithOptions(Bg(), {.From = "2025-01-01",
                                              .To = "2025-01-31",
                                              .GroupBy = "model",
                                              .Tenant = "acme",
                                              .GPUGroupBy = "day,product"}),
                    tenant);
       },
       "GET", "/v1/usage?from=2025-01-01&gpuGroupBy=day%2Cproduct&groupBy=model&tenant=acme&to=2025-01-31", "",
       Attempts::Read, report, "acme"},
      {"Usage asks what UsageWithOptions asks of the same four values",
       [=](const Client& c) { return Sum(c.Usage(Bg(), "2025-01-01", "2025-01-31", "model", "acme"), tenant); }, "GET",
       "/v1/usage?from=2025-01-01&groupBy=model&tenant=acme&to=2025-01-31", "", Attempts::Read, report, "acme"},
      {"Usage with nothing set", [=](const Client& c) { return Sum(c.Usage(Bg(), "", "", "", ""), tenant); }, "GET",
       "/v1/usage", "", Attempts::Read, report, "acme"},
  };
  RunCalls(calls);
}

// Since is sent in UTC with its fraction cut: 10:00:00.75 at +01:00 becomes 09:00:00Z, its colons
// escaped as %3A; a zero limit is omitted like every unset field, and "ft 1" goes as ft+1.
TEST(HistoryEndpointsTest, Requests) {
  // Captures the query by value, so each returned runner keeps its own copy after the builder
  // returns.
  const auto history = [](client::HistoryQuery q) {
    return [q](const Client& c) { return Sum(c.History(Bg(), q), Events); };
  };
  // One event whose kind and name make the summary "TrainingRun/ft-1;"; the summary reads no other
  // field.
  const std::string events =
      R"({"items":[{"at":"2025-03-01T09:00:00Z","actorKind":"user","verb":"update","kind":"TrainingRun","name":"ft-1"}],"since":"2025-02-01T00:00:00Z"})";
  const Call calls[] = {
      {"History without a query", history({}), "GET", "/v1/history", "", Attempts::Read, events, "TrainingRun/ft-1;"},
      {"History of a kind with a limit", history({.Kind = "TrainingRun", .Limit = 20}), "GET",
       "/v1/history?kind=TrainingRun&limit=20", "", Attempts::Read, events, "TrainingRun/ft-1;"},
      {"History sends since in UTC without a fraction",
       history({.Object = "ft 1", .Since = At("2025-03-01T10:00:00.75+01:00")}), "GET",
       "/v1/history?object=ft+1&since=2025-03-01T09%3A00%3A00Z", "", Attempts::Read, R"({"items":[]})", ""},
      {"History with a zero limit leaves it to the server", history({.Kind = "Adapter", .Limit = 0}), "GET",
       "/v1/history?kind=Adapter", "", Attempts::Read, R"({"items":null})", ""},
  };
  RunCalls(calls);
}

}  // namespace
