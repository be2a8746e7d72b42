#pragma once
// A table runner for endpoint methods: each row names a call, the request it
// must send (method, raw target, body), how the pipeline treats it (read,
// create or once) and what it makes of a successful answer.
//
// Every row runs against a fresh fake that answers 503 first and then 200:
// a read or a create must try twice (a create with the same Idempotency-Key
// both times) and succeed; a once call must stop after one attempt and hand
// back the 503 unchanged, and is run a second time against a plain 200 to
// check its result.

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/error.h"
#include "wire/json.h"

// The endpoint test files take all of this namespace in.
namespace endpoints_test {

using client::Client;
using namespace std::chrono_literals;

/// A one-record answer; `name` reads "ans" from it.
inline constexpr const char* kAnswer = R"({"name":"ans"})";
/// A list answer of the records "a" and "b"; Names reads "a,b" from it.
inline constexpr const char* kTwo = R"({"items":[{"name":"a"},{"name":"b"}]})";

/// The Name field of a record.
inline constexpr auto name = [](const auto& record) { return record.Name; };

enum class Attempts { Read, Create, Once };

/// A call's decoded result in a short text form, or its error.
using Summary = core::Result<std::string>;

struct Call {
  std::string name;
  std::function<Summary(const client::Client&)> run;
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string body;    // the JSON body wanted (compared as JSON); "" for none
  Attempts attempts = Attempts::Read;
  std::string answer;  // the body of the successful answer
  std::string want;    // the summary of the decoded answer
};

/// Runs every row of `calls`; failures name the row.
void RunCalls(std::span<const Call> calls);

/// Runs `gets` on a client of a fake without routes, which answers 404 to
/// everything: each result must be a not-found error.
void ExpectNotFound(const std::function<std::vector<Summary>(const Client&)>& gets);

/// A client on `url` with one retry and automatic keys whose waits between
/// attempts are skipped.
client::Client MakeClient(const std::string& url);

/// The background context.
core::Context Bg();

/// `result` projected by `project`, or its error.
template <class T, class F>
Summary Sum(const core::Result<T>& result, F project) {
  if (!result) return core::Fail(result.error());
  return std::string(project(*result));
}

/// "ok", or the error of `status`.
inline Summary Sum(const core::Status& status) {
  if (!status) return core::Fail(status.error());
  return std::string("ok");
}

/// "ok", or the error of `result`, whatever it holds.
template <class T>
Summary Outcome(const core::Result<T>& result) {
  if (!result) return core::Fail(result.error());
  return std::string("ok");
}
inline Summary Outcome(const core::Status& status) { return Sum(status); }

/// `record` as the pipeline encodes a request body.
template <class T>
std::string Encoded(const T& record) {
  auto json = wire::ToJSON(record);
  return json ? *json : "<encoding failed: " + json.error().message() + ">";
}

/// The Name fields of `items`, joined by commas.
template <class T>
std::string Names(const std::vector<T>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item.Name;
  return out;
}

}  // namespace endpoints_test
