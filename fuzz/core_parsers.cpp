// The core parsers of outside text: URLs and their escapes, durations,
// RFC 3339 times, and Go's quoting of any text for messages. Each reading
// that succeeds must write back as text that reads as the same thing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/duration.h"
#include "core/quote.h"
#include "core/time.h"
#include "core/url.h"
#include "fuzz/check.h"

namespace {

// Reads any text as a URL; one that parses must write back as text that parses again and writes
// out the same, so the check compares two written forms, not the input, whose spelling may differ.
void URL(std::string_view text) {
  auto url = core::ParseURL(text);
  if (!url) return;
  (void)url->EscapedPath();
  (void)url->EscapedFragment();
  const std::string written = url->String();
  auto again = core::ParseURL(written);
  fuzz::Check(again.has_value(), "a written URL does not parse", written);
  fuzz::Same("URL round trip", written, again->String());
}

void Escapes(std::string_view text) {
  // Escaping and then unescaping must give back exactly the input bytes, whatever they are.
  auto path = core::PathUnescape(core::PathEscape(text));
  fuzz::Check(path && *path == text, "path escape round trip", core::PathEscape(text));
  auto query = core::QueryUnescape(core::QueryEscape(text));
  fuzz::Check(query && *query == text, "query escape round trip", core::QueryEscape(text));
  (void)core::PathUnescape(text);
  (void)core::QueryUnescape(text);
  // One query key holding the input twice over, once as its key and once as a value, next to an
  // empty value, so encoding meets a key with several values.
  core::QueryValues values{{std::string(text), {std::string(text), ""}}};
  (void)core::EncodeQuery(values);
}

void Duration(std::string_view text) {
  auto d = core::ParseDuration(text);
  if (!d) return;
  const std::string written = core::FormatDuration(*d);
  auto again = core::ParseDuration(written);
  // The durations are compared, not the texts, because the written form need not spell the value
  // as the input did.
  fuzz::Check(again && *again == *d, "duration round trip", written);
  (void)core::RoundDuration(*d, std::chrono::milliseconds(1));
}

void Time(std::string_view text) {
  auto t = core::Time::ParseRFC3339(text);
  if (!t) return;
  // The nano layout writes the fractional seconds, so the second parse has what it needs to be
  // identical to the first.
  const std::string written = t->FormatRFC3339Nano();
  auto again = core::Time::ParseRFC3339(written);
  fuzz::Check(again && again->Identical(*t), "RFC 3339 round trip", written);
  (void)t->Format("2006-01-02 15:04:05.000 MST Z07:00 Jan Mon");
  (void)t->Local();
}

void Quote(std::string_view text) {
  // Go's time package leaves DEL as it is; %q escapes it.
  const std::string quoted = core::Quote(text), timeQuoted = core::detail::TimeQuote(text);
  // Both quotings must be wrapped in double quotes and hold no byte below 0x20; DEL passes only in
  // the time package's quoting.
  for (const std::string* q : {&quoted, &timeQuoted}) {
    fuzz::Check(q->size() >= 2 && q->front() == '"' && q->back() == '"', "quoted text lacks its quotes", *q);
    for (unsigned char c : *q) {
      fuzz::Check(c >= 0x20 && (c != 0x7F || q == &timeQuoted), "a control byte survived quoting", *q);
    }
  }
}

}  // namespace

// Each input goes through all five targets in turn; a target that rejects the text returns early,
// and the function always returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  URL(text);
  Escapes(text);
  Duration(text);
  Time(text);
  Quote(text);
  return 0;
}
