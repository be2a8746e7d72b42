// The log renderer: timestamps, carriage returns, level detection, colour,
// the time format and colour flags, and whole streams.

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <streambuf>
#include <vector>

#include <gtest/gtest.h>

#include "core/io.h"
#include "internal/cli/frame/logrender.h"
#include "tests/cli/harness.h"

namespace {

using cli_test::Harness;

// Sets TZ for the life of the object and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

const cli::Palette kPalette = cli::Palette::Build(false);
const std::string kDim = kPalette.dimStyle.Prefix();
const std::string kErr = kPalette.errorStyle.Prefix();
const std::string kReset(term::kReset);

std::string Dim(std::string_view s) { return kDim + std::string(s) + kReset; }
std::string Err(std::string_view s) { return kErr + std::string(s) + kReset; }

TEST(LogLineTest, RewritesTheTimestampInLocalTime) {
  ScopedTZ tz("Europe/Berlin");  // +01:00 in January, +02:00 in July
  struct Case {
    std::string layout;
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"15:04:05", "2026-01-10T09:08:07.123456789Z I srv hello\n", "10:08:07  I srv hello\n"},
      {"2006-01-02 15:04:05", "2026-07-10T09:08:07Z ready\n", "2026-07-10 11:08:07  ready\n"},
      {"2006-01-02T15:04:05.000-07:00", "2026-01-10T09:08:07.5+00:00 x", "2026-01-10T10:08:07.500+01:00  x"},
      {"15:04:05.000", "2026-01-10T23:59:59.9999Z x\n", "00:59:59.999  x\n"},
      {"Jan _2 15:04 MST", "2026-07-10T09:08:07-05:00 late\n", "Jul 10 16:08 CEST  late\n"},
      // No time before the first blank, or no blank: the text stays whole.
      {"15:04:05", "hello world\n", "hello world\n"},
      {"15:04:05", "2026-01-10T09:08:07Z\n", "2026-01-10T09:08:07Z\n"},
      {"15:04:05", "2026-13-10T09:08:07Z bad month\n", "2026-13-10T09:08:07Z bad month\n"},
      {"15:04:05", "\n", "\n"},
      // Without a layout the timestamp is left alone.
      {"", "2026-01-10T09:08:07Z x\n", "2026-01-10T09:08:07Z x\n"},
      // A carriage return before the line break goes; one alone stays.
      {"", "progress 50%\r\n", "progress 50%\n"},
      {"", "a\rb\n", "a\rb\n"},
      {"", "no break\r", "no break"},
  };
  for (const Case& c : cases) {
    const cli::logRenderer r(c.layout, false, kPalette);
    EXPECT_EQ(r.line(c.raw), c.want) << c.layout << " | " << c.raw;
  }
}

TEST(LogLineTest, RenderAndLineAgreeAcrossDaylightSavingChanges) {
  // Render looks the zone up once per hour of log time; lines around the
  // changes of 2026 must still get the offset of their own instant.
  ScopedTZ tz("Europe/Berlin");
  const cli::logRenderer r("2006-01-02 15:04:05 -07:00", false, kPalette);
  std::string raw;
  for (const char* t : {"2026-03-29T00:59:59Z", "2026-03-29T01:00:00Z", "2026-03-29T01:30:00Z",
                        "2026-10-25T00:59:59Z", "2026-10-25T01:00:00Z", "2026-10-25T00:10:00Z"}) {
    raw += std::string(t) + " x\n";
  }
  core::StringReader in(raw);
  std::ostringstream out;
  ASSERT_TRUE(r.render(out, in));
  EXPECT_EQ(out.str(),
            "2026-03-29 01:59:59 +01:00  x\n"
            "2026-03-29 03:00:00 +02:00  x\n"
            "2026-03-29 03:30:00 +02:00  x\n"
            "2026-10-25 02:59:59 +02:00  x\n"
            "2026-10-25 02:00:00 +01:00  x\n"
            "2026-10-25 02:10:00 +02:00  x\n");
}

TEST(LogLineTest, RenderReusesAPrefixOnlyForTheSameSecond) {
  // Render formats the prefix once per second of log time when the layout
  // shows no fraction; each line must still read as `line` makes it.
  ScopedTZ tz("Europe/Berlin");
  const std::vector<std::string> stamps = {
      "2026-01-10T09:08:07.100Z", "2026-01-10T09:08:07.9Z",    "2026-01-10T09:08:07Z",
      "2026-01-10T09:08:07,5Z",   "2026-01-10T09:08:07.5+01:00", "2026-01-10T09:08:07.5z",
      "2026-01-10T09:08:07.Z",    "2026-01-10T09:08:07.5Zx",   "2026-01-10T09:08:08.000000000001Z",
      "2026-01-10T09:08:08.1Z",
  };
  for (const char* layout : {"2006-01-02 15:04:05", "15:04:05.000", "2006-01-02T15:04:05.000-07:00 MST"}) {
    SCOPED_TRACE(layout);
    const cli::logRenderer r(layout, false, kPalette);
    std::string raw, want;
    for (const auto& t : stamps) {
      raw += t + " x\n";
      want += r.line(t + " x\n");
    }
    core::StringReader in(raw);
    std::ostringstream out;
    ASSERT_TRUE(r.render(out, in));
    EXPECT_EQ(out.str(), want);
  }
}

TEST(LogLineTest, RenderTakesAChangeInsideAnHour) {
  // Lord Howe Island moves by half an hour at 15:30 UTC.
  ScopedTZ tz("Australia/Lord_Howe");
  const cli::logRenderer r("2006-01-02 15:04:05 -07:00", false, kPalette);
  core::StringReader in("2026-10-03T15:29:59Z x\n2026-10-03T15:30:00Z x\n2026-10-03T15:10:00Z x\n");
  std::ostringstream out;
  ASSERT_TRUE(r.render(out, in));
  EXPECT_EQ(out.str(),
            "2026-10-04 01:59:59 +10:30  x\n"
            "2026-10-04 02:30:00 +11:00  x\n"
            "2026-10-04 01:40:00 +10:30  x\n");
}

TEST(SplitTimestampTest, FirstWordMustBeAnRFC3339Time) {
  const cli::timestampSplit found = cli::splitTimestamp("2026-01-10T09:08:07.1+02:00 rest of it");
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.time.UTC().FormatRFC3339Nano(), "2026-01-10T07:08:07.1Z");
  EXPECT_EQ(found.rest, "rest of it");
  const cli::timestampSplit lower = cli::splitTimestamp("2026-01-10t09:08:07z x");
  ASSERT_TRUE(lower.found);
  EXPECT_EQ(lower.time.FormatRFC3339Nano(), "2026-01-10T09:08:07Z");
  for (std::string_view text : {"", "plain", "2026-01-10 09:08:07 x", "2026-01-10T09:08:07 x",
                                "2026-01-10T09:08:07Zx y", "12.345 W warn"}) {
    const cli::timestampSplit none = cli::splitTimestamp(text);
    EXPECT_FALSE(none.found) << text;
    EXPECT_EQ(none.rest, text);
  }
}

TEST(ScanLevelTest, ColumnLetterThenEarliestWord) {
  struct Case {
    std::string text;
    cli::logLevel level;
    size_t start, end;
  };
  using L = cli::logLevel;
  const std::vector<Case> cases = {
      {"12.345 W srv busy", L::warn, 7, 8},
      {"0.00:01   E failed", L::error, 10, 11},
      {"12.345 I ERROR in text", L::info, 7, 8},  // the column decides first
      {"12.345 V x", L::debug, 7, 8},
      {"12.345 D x", L::debug, 7, 8},
      {"12.345 X ERROR", L::error, 9, 14},  // no such letter: the word table
      {"12.345 WARN x", L::warn, 7, 11},    // no single letter: the word table
      {"abc W x", L::none, 0, 0},           // not a time column; W alone is no word of the table
      {"something ERROR happened", L::error, 10, 15},
      {"error: lower case", L::error, 0, 5},
      {"[Warning] disk", L::warn, 1, 8},
      {"TERRORIST INFORMATION", L::none, 0, 0},
      {"ERRORS and WARNINGS", L::none, 0, 0},
      {"info then error", L::info, 0, 4},
      {"err_code=5 ERR", L::error, 11, 14},  // the underscore binds: err_code is one word
      {R"({"level":"debug","msg":"x"})", L::debug, 10, 15},
      {R"({"msg":"error here","level":"debug"})", L::error, 8, 13},
      {"CRITICAL fatal", L::error, 0, 8},
      {"trace", L::debug, 0, 5},
      {"", L::none, 0, 0},
  };
  for (const Case& c : cases) {
    const cli::levelSpan got = cli::scanLevel(c.text);
    EXPECT_EQ(got.level, c.level) << c.text;
    if (c.level != L::none) {
      EXPECT_EQ(got.start, c.start) << c.text;
      EXPECT_EQ(got.end, c.end) << c.text;
    }
  }
}

TEST(ScanLevelTest, OnlyTheFirst200Bytes) {
  const std::string pad(195, 'x');
  EXPECT_EQ(cli::scanLevel(pad + " ERROR").level, cli::logLevel::none);   // ends at byte 201
  EXPECT_EQ(cli::scanLevel(pad + " ERR").level, cli::logLevel::error);    // ends at byte 199
  EXPECT_EQ(cli::scanLevel(pad + " WARN").level, cli::logLevel::warn);    // ends at byte 200
  EXPECT_EQ(cli::scanLevel(std::string(300, 'x') + " ERROR").level, cli::logLevel::none);
}

TEST(LogLineTest, ColourByLevelOnlyWhenAsked) {
  const cli::logRenderer plain("15:04:05", false, kPalette);
  const cli::logRenderer colored("15:04:05", true, kPalette);
  const cli::logRenderer noTime("", true, kPalette);
  ScopedTZ tz("UTC");
  EXPECT_EQ(plain.line("2026-01-10T09:08:07Z ERROR boom\n"), "09:08:07  ERROR boom\n");
  EXPECT_EQ(colored.line("2026-01-10T09:08:07Z ERROR boom\n"), Dim("09:08:07  ") + Err("ERROR boom") + "\n");
  EXPECT_EQ(noTime.line("12.345 W srv busy\n"), "12.345 " + Err("W") + " srv busy\n");
  EXPECT_EQ(noTime.line("debug: cache hit\n"), Dim("debug: cache hit") + "\n");
  EXPECT_EQ(noTime.line("INFO ready\n"), "INFO ready\n");
  EXPECT_EQ(noTime.line("TERRORIST INFORMATION\n"), "TERRORIST INFORMATION\n");
  EXPECT_EQ(noTime.line(std::string(250, 'x') + " ERROR\n"), std::string(250, 'x') + " ERROR\n");
  EXPECT_EQ(noTime.line(R"({"level":"debug"})"), Dim(R"({"level":"debug"})"));
  EXPECT_EQ(cli::colorByLevel(kPalette, "a fatal one"), Err("a fatal one"));
}

TEST(LogRenderTest, StreamsWholeLinesWhateverThePieces) {
  ScopedTZ tz("UTC");
  const cli::logRenderer r("15:04:05", false, kPalette);
  const std::string longLine(200000, 'y');  // longer than the read buffer
  const std::string raw = "2026-01-10T09:08:07Z one\r\n\n" + longLine + "\n2026-01-10T09:08:08Z last";
  const std::string want = "09:08:07  one\n\n" + longLine + "\n09:08:08  last";
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{65536}}) {
    core::StringReader in(raw, piece);
    std::ostringstream out;
    ASSERT_TRUE(r.render(out, in)) << piece;
    EXPECT_EQ(out.str(), want) << piece;
  }
}

// A stream of `size` bytes: `head`, then `fill` over and over, then `tail`.
class RepeatReader final : public core::Reader {
 public:
  RepeatReader(std::string head, std::string fill, size_t size, std::string tail)
      : head_(std::move(head)), fill_(std::move(fill)), size_(size), tail_(std::move(tail)) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    size_t n = 0;
    while (n < size && at_ < size_ + tail_.size()) {
      if (at_ < head_.size()) {
        buffer[n] = head_[at_];
      } else if (at_ < size_) {
        buffer[n] = fill_[(at_ - head_.size()) % fill_.size()];
      } else {
        buffer[n] = tail_[at_ - size_];
      }
      ++n;
      ++at_;
    }
    return n;
  }

 private:
  std::string head_, fill_;
  size_t size_;
  std::string tail_;
  size_t at_ = 0;
};

// Counts what is written and keeps the largest single write, and the text
// when asked.
class MeasuringBuf final : public std::streambuf {
 public:
  explicit MeasuringBuf(bool keep) : keep_(keep) {}
  size_t largest = 0, total = 0;
  std::string text;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    largest = std::max(largest, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    if (keep_) text.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return c;
  }

 private:
  bool keep_;
};

std::string WithoutStyles(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      i = s.find('m', i);
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(LogRenderTest, ALineWithoutALineBreakIsHandedOnInBoundedPieces) {
  ScopedTZ tz("UTC");
  constexpr size_t kBound = 256 << 10;  // two pieces and the styles around them
  struct Case {
    std::string name;
    std::string timeFormat;
    bool color, filter;
    std::string head, fill;
    size_t size;
    std::string tail;
    std::string want;  // without styles; empty: the input itself
    size_t errorPieces = 0;  // at least this many pieces in the error style
  };
  const std::string stamp = "2026-01-10T09:08:07.123Z ";
  const std::vector<Case> cases = {
      {"64 MiB of one line", "", false, false, "", "abcdefg", 64u << 20, "", ""},
      {"an error line in colour", "15:04:05", true, false, stamp + "ERROR ", "e", 300000, "\nnext\n",
       "09:08:07  ERROR " + std::string(300000 - stamp.size() - 6, 'e') + "\nnext\n", 4},
      // Two-byte letters and carriage returns: no cut splits one, and the
      // one before the line feed still goes.
      {"UTF-8 at a terminal", "", false, true, "", "\xc3\xa9", 300000, "\r\nnext\n", ""},
      {"carriage returns", "", false, false, "", "abc\r", 300000, "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::logRenderer r(c.timeFormat, c.color, kPalette);
    r.filterForTerminal(c.filter);
    RepeatReader in(c.head, c.fill, c.size, c.tail);
    const bool keep = c.size < (1u << 20);
    MeasuringBuf buf(keep);
    std::ostream out(&buf);
    ASSERT_TRUE(r.render(out, in));
    EXPECT_LE(buf.largest, kBound);
    if (c.want.empty()) {
      EXPECT_EQ(buf.total, c.size + c.tail.size() - (c.tail.starts_with("\r\n") ? 1 : 0));
    }
    if (!keep) continue;
    std::string whole;
    if (c.want.empty()) {
      RepeatReader again(c.head, c.fill, c.size, c.tail);
      std::vector<char> chunk(1 << 16);
      for (auto n = again.Read(chunk.data(), chunk.size()); n && *n > 0; n = again.Read(chunk.data(), chunk.size())) {
        whole.append(chunk.data(), *n);
      }
      whole.replace(whole.size() - c.tail.size(), c.tail.size(), c.tail.starts_with("\r\n") ? c.tail.substr(1) : c.tail);
    }
    EXPECT_EQ(WithoutStyles(buf.text), c.want.empty() ? whole : c.want);
    size_t styled = 0;
    for (size_t at = buf.text.find(kErr); at != std::string::npos; at = buf.text.find(kErr, at + 1)) ++styled;
    EXPECT_GE(styled, c.errorPieces) << "every piece of the line in its colour";
  }
}

TEST(LogRenderTest, OnlyTheCarriageReturnAtALinesEndGoesWhereALongLineIsCut) {
  // A line past 64 KiB is handed on in pieces; a run of carriage returns
  // around the first cut loses only its last one, and only when it ends the
  // line (before its line break or at the end of the stream).
  const cli::logRenderer r("", false, kPalette);
  for (size_t at : {size_t{65533}, size_t{65534}, size_t{65535}, size_t{65536}}) {
    for (size_t returns : {size_t{1}, size_t{2}, size_t{3}}) {
      for (bool lineBreak : {true, false}) {
        for (size_t piece : {size_t{0}, size_t{25}, size_t{4096}}) {
          SCOPED_TRACE(::testing::Message() << "at " << at << ", " << returns << " CR, line break " << lineBreak
                                            << ", pieces of " << piece);
          const std::string head(at, 'a');
          const std::string tail = lineBreak ? "\nnext\n" : "";
          core::StringReader in(head + std::string(returns, '\r') + tail, piece);
          std::ostringstream out;
          ASSERT_TRUE(r.render(out, in));
          const std::string got = out.str();
          EXPECT_TRUE(got == head + std::string(returns - 1, '\r') + tail)
              << "CRs out: " << std::count(got.begin(), got.end(), '\r');
        }
      }
    }
  }
}

// A reader that hands out `pieces`, one a read, and then fails.
class FailingReader final : public core::Reader {
 public:
  explicit FailingReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    if (next_ == pieces_.size()) return core::Fail("connection reset");
    const std::string& p = pieces_[next_++];
    EXPECT_LE(p.size(), size);
    std::memcpy(buffer, p.data(), p.size());
    return p.size();
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

TEST(LogRenderTest, AReadFailureComesAfterWhatArrivedBeforeIt) {
  ScopedTZ tz("UTC");
  const std::string longLine(100000, 'x');  // past the size of a piece: part of it is out, the rest held
  struct Case {
    std::string name;
    std::string layout;
    std::vector<std::string> pieces;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"in the first read", "", {}, ""},
      {"right after a line break", "", {"first part\n"}, "first part\n"},
      {"in the middle of a line", "", {"first part\nsecond "}, "first part\nsecond "},
      {"in the middle of a line of a later read", "", {"abc\n", "defgh"}, "abc\ndefgh"},
      {"a line whose start went out in pieces", "", {longLine.substr(0, 70000), longLine.substr(70000)}, longLine},
      {"a held line is shown as any line", "15:04:05",
       {"2026-01-10T09:08:07Z one\n2026-01-10T09:08:08Z tw", "o\r"}, "09:08:07  one\n09:08:08  two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::logRenderer r(c.layout, false, kPalette);
    FailingReader in(c.pieces);
    std::ostringstream out;
    auto st = r.render(out, in);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "connection reset");
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(LogRenderTest, WriteFailuresEndTheRender) {
  const cli::logRenderer r("", false, kPalette);
  core::StringReader more("a\nb\n");
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  auto written = r.render(broken, more);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message().rfind("write error", 0), 0u) << written.error().message();
  EXPECT_FALSE(cli::isBrokenPipe(written.error()));

  // The held start of a line that cannot be written: the write error wins,
  // as it came first.
  FailingReader half({"half"});
  std::ostringstream full;
  full.setstate(std::ios::badbit);
  auto both = r.render(full, half);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message().rfind("write error", 0), 0u) << both.error().message();
}

// Hands out `pieces` one a read; before each read (where a followed log
// would wait) it notes what the output has received so far.
class ProbeReader final : public core::Reader {
 public:
  ProbeReader(std::vector<std::string> pieces, std::function<std::string()> received)
      : pieces_(std::move(pieces)), received_(std::move(received)) {}
  std::vector<std::string> seen;  // the output before each read
  core::Result<size_t> Read(char* buffer, size_t size) override {
    seen.push_back(received_());
    if (next_ == pieces_.size()) return size_t{0};
    const std::string& p = pieces_[next_++];
    EXPECT_LE(p.size(), size);
    std::memcpy(buffer, p.data(), p.size());
    return p.size();
  }

 private:
  std::vector<std::string> pieces_;
  std::function<std::string()> received_;
  size_t next_ = 0;
};

// What a pipe's read end holds now, without waiting.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A stream buffer that keeps what it is given until it is flushed, and then
// writes it to a descriptor.
class FdBuf final : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    held_.append(s, static_cast<size_t>(n));
    return n;
  }
  int sync() override {
    const bool ok = write(fd_, held_.data(), held_.size()) == static_cast<ssize_t>(held_.size());
    held_.clear();
    return ok ? 0 : -1;
  }

 private:
  int fd_;
  std::string held_;
};

TEST(LogRenderTest, WhatArrivedIsOutBeforeTheNextRead) {
  ScopedTZ tz("UTC");
  const cli::logRenderer r("15:04:05", false, kPalette);
  const std::vector<std::string> pieces = {"2026-01-10T09:08:07Z one\n", "two\nthr", "ee\n", "last"};
  // The output before each read: the whole lines of the pieces read so far.
  const std::vector<std::string> want = {"", "09:08:07  one\n", "09:08:07  one\ntwo\n",
                                         "09:08:07  one\ntwo\nthree\n", "09:08:07  one\ntwo\nthree\n"};
  {
    SCOPED_TRACE("through the stream");
    std::ostringstream out;
    ProbeReader in(pieces, [&] { return out.str(); });
    ASSERT_TRUE(r.render(out, in));
    EXPECT_EQ(in.seen, want);
    EXPECT_EQ(out.str(), want.back() + "last");
  }
  {
    SCOPED_TRACE("straight to the descriptor, after what the stream held");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    FdBuf held(fds[1]);
    std::ostream out(&held);
    out << "before\n";  // still in the stream when the render starts
    std::string got;
    ProbeReader in(pieces, [&] { return got += Drain(fds[0]); });
    ASSERT_TRUE(r.render(out, in, fds[1]));
    std::vector<std::string> wantDirect;
    for (const std::string& w : want) wantDirect.push_back("before\n" + w);
    EXPECT_EQ(in.seen, wantDirect);
    EXPECT_EQ(got + Drain(fds[0]), wantDirect.back() + "last");
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(LogRenderTest, AFailedDirectWriteEndsTheRenderAndTheStream) {
  const cli::logRenderer r("", false, kPalette);
  const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);  // every write fails with EBADF
  ASSERT_GE(readOnly, 0);
  core::StringReader in("a\nb\n");
  std::ostringstream out;
  auto st = r.render(out, in, readOnly);
  close(readOnly);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("write error", 0), 0u) << st.error().message();
  EXPECT_FALSE(cli::isBrokenPipe(st.error()));
  EXPECT_FALSE(out) << "later output to the stream is dropped too";
  EXPECT_EQ(out.str(), "");
}

TEST(ResolveTimeFormatTest, KeywordsLayoutsAndRefusals) {
  Harness h;
  auto opts = h.Options();
  struct Case {
    std::string value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "2006-01-02 15:04:05"},
      {"iso", "2006-01-02 15:04:05"},
      {"  ISO ", "2006-01-02 15:04:05"},
      {"full", "2006-01-02T15:04:05.000-07:00"},
      {"RFC3339", "2006-01-02T15:04:05.000-07:00"},
      {"time", "15:04:05"},
      {"short", "15:04:05"},
      {"off", ""},
      {"None", ""},
      {"false", ""},
      // Layouts are taken as given; any element of the notation will do,
      // whatever the clock says now.
      {"15:04", "15:04"},
      {"Mon", "Mon"},
      {" 15:04:05.000 ", " 15:04:05.000 "},
      {"at 3PM", "at 3PM"},
  };
  for (const Case& c : cases) {
    auto got = cli::resolveTimeFormat(*opts, c.value);
    ASSERT_TRUE(got) << c.value << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.value;
  }
  auto refused = cli::resolveTimeFormat(*opts, "hello");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "time format \"hello\" is neither one of the keywords iso, full, time and off nor a time layout such "
            "as 15:04:05.000");
}

TEST(ResolveTimeFormatTest, FlagThenEnvironmentThenConfigFile) {
  Harness h;
  h.env["XDG_CONFIG_HOME"] = h.home.path();
  std::filesystem::create_directories(h.home.path() + "/halvon-ai");
  {
    std::ofstream f(h.home.path() + "/halvon-ai/config.yaml");
    f << "logTimeFormat: time\n";
  }
  auto opts = h.Options();
  EXPECT_EQ(cli::resolveTimeFormat(*opts, "").value(), "15:04:05");
  EXPECT_EQ(cli::resolveTimeFormat(*opts, "off").value(), "");

  h.env["HALVON_LOG_TIME_FORMAT"] = "full";
  opts = h.Options();
  EXPECT_EQ(cli::resolveTimeFormat(*opts, "").value(), "2006-01-02T15:04:05.000-07:00");
  h.env["HALVON_AI_LOG_TIME_FORMAT"] = "off";
  opts = h.Options();
  EXPECT_EQ(cli::resolveTimeFormat(*opts, "").value(), "");

  {
    std::ofstream f(h.home.path() + "/halvon-ai/config.yaml");
    f << "logTimeFormat: [unclosed\n";
  }
  h.env.erase("HALVON_LOG_TIME_FORMAT");
  h.env.erase("HALVON_AI_LOG_TIME_FORMAT");
  opts = h.Options();
  EXPECT_FALSE(cli::resolveTimeFormat(*opts, ""));
  EXPECT_TRUE(cli::resolveTimeFormat(*opts, "iso"));  // the file is read only when needed
}

TEST(ResolveColorTest, ModesTerminalAndNoColor) {
  struct Case {
    std::string value;
    bool tty;
    std::string noColor;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", true, "", true},          {"auto", true, "", true},      {" AUTO ", false, "", false},
      {"auto", true, "1", false},    {"always", false, "1", true},
      {"true", false, "", true},     {"force", false, "", true},    {"never", true, "", false},
      {"false", true, "", false},    {"none", true, "", false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.tty = c.tty;
    if (!c.noColor.empty()) h.env["NO_COLOR"] = c.noColor;
    auto opts = h.Options();
    auto got = cli::resolveColor(*opts, c.value);
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, c.want) << c.value << " tty=" << c.tty << " NO_COLOR=" << c.noColor;
  }
  Harness h;
  auto opts = h.Options();
  auto refused = cli::resolveColor(*opts, "Sometimes");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown --color \"Sometimes\" (want auto, always, or never)");
}

}  // namespace
