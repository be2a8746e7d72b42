// The log queries and the open stream record.

#include "client/logs.h"

#include <string>

namespace client {
namespace {

void putSwitch(core::QueryValues& values, const char* key, bool on) {
  if (on) values[key] = {"true"};
}
void putPositive(core::QueryValues& values, const char* key, int64_t n) {
  if (n > 0) values[key] = {std::to_string(n)};
}
void putText(core::QueryValues& values, const char* key, const std::string& text) {
  if (!text.empty()) values[key] = {text};
}

// The fields both queries share, by name, so that the two records can never
// disagree about a key.
template <class Options>
core::QueryValues commonQuery(const Options& o) {
  core::QueryValues values;
  putSwitch(values, "follow", o.Follow);
  putPositive(values, "tail", o.Tail);
  putText(values, "container", o.Container);
  putSwitch(values, "previous", o.Previous);
  if (o.Since > core::Duration::zero()) values["since"] = {core::FormatDuration(o.Since)};
  if (o.SinceTime) values["sinceTime"] = {o.SinceTime->UTC().FormatRFC3339Nano()};
  putPositive(values, "limitBytes", o.LimitBytes);
  putSwitch(values, "timestamps", o.Timestamps);
  if (o.Store) values["source"] = {"store"};
  putText(values, "search", o.Search);
  putPositive(values, "before", o.Before);
  putPositive(values, "after", o.After);
  return values;
}

}  // namespace

core::QueryValues query(const PodLogOptions& options) { return commonQuery(options); }

core::QueryValues query(const PlacementLogOptions& options) {
  core::QueryValues values = commonQuery(options);
  if (options.Replica) values["replica"] = {std::to_string(*options.Replica)};
  return values;
}

core::Result<size_t> LogStream::Read(char* buffer, size_t size) {
  if (!body_) return size_t{0};
  return body_->Read(buffer, size);
}

void LogStream::Close() {
  if (body_) {
    body_->Close();
    body_.reset();
  }
}

}  // namespace client
