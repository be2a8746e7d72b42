#include "client/websocket_handshake.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "client/header_line.h"
#include "core/ascii.h"
#include "core/digest.h"
#include "core/scope_exit.h"

namespace client {

namespace {

constexpr std::string_view kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kMaxHandshakeHeader = 64 << 10;
constexpr size_t kMaxRefusalBody = 64 << 10;
// The bytes of a refusal read at most, framing included: a chunked body of
// tiny chunks with long extensions cannot keep the reading going.
constexpr size_t kMaxRefusalRead = 256 << 10;
// A chunk-size line longer than this is broken framing.
constexpr size_t kMaxChunkLine = 4096;
// The whole handshake, connection included, ends within this time, so that
// a server that answers nothing, or keeps a refusal's connection open
// without saying where its body ends, cannot hold the caller.
constexpr std::chrono::seconds kHandshakeTimeLimit{30};

// The http form of a ws or wss URL; only the scheme changes (a "ws://" in
// the path or query stays as it is). Other URLs are returned unchanged.
std::string HTTPFormOf(std::string_view url) {
  auto schemeIs = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && core::EqualFoldASCII(url.substr(0, scheme.size()), scheme);
  };
  if (schemeIs("wss://")) return "https://" + std::string(url.substr(6));
  if (schemeIs("ws://")) return "http://" + std::string(url.substr(5));
  return std::string(url);
}

// How a refusal's body ends (RFC 9112 section 6.3).
struct BodyFraming {
  enum Kind { kNone, kChunked, kLength, kUntilClose } kind = kUntilClose;
  size_t length = 0;
};

BodyFraming FramingOf(const HttpResponse& answer) {
  if ((answer.status >= 100 && answer.status < 200) || answer.status == 204 || answer.status == 304) {
    return {BodyFraming::kNone};
  }
  if (auto te = answer.headers.Find("Transfer-Encoding")) {
    std::string_view last = *te;
    if (size_t comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
    return {core::EqualFoldASCII(TrimOWS(last), "chunked") ? BodyFraming::kChunked : BodyFraming::kUntilClose};
  }
  if (auto cl = answer.headers.Find("Content-Length")) {
    size_t v = 0;
    bool ok = !cl->empty();
    for (char c : *cl) ok = ok && c >= '0' && c <= '9' && (v = v * 10 + (c - '0'), v <= (1u << 30));
    if (ok) return {BodyFraming::kLength, v};
  }
  return {BodyFraming::kUntilClose};
}

// The answer to the upgrade request: status and headers, and the bytes that
// followed its head.
struct UpgradeAnswer {
  HttpResponse answer;
  std::string after;
};

// Reads the answer's head, then whatever followed it in the same reads.
core::Result<UpgradeAnswer> ReadUpgradeAnswer(RawConn& raw) {
  std::string data;
  size_t headEnd = std::string::npos;
  char chunk[4096];
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHandshakeHeader) return core::Fail("websocket handshake: answer head too large");
    size_t got = TRY(raw.Read(chunk, sizeof chunk));
    if (got == 0) return core::Fail("websocket handshake: connection closed before an answer");
    data.append(chunk, got);
  }
  HttpResponse answer = TRY(ParseWsAnswerHead(std::string_view(data.data(), headEnd)));
  return UpgradeAnswer{std::move(answer), data.substr(headEnd + 4)};
}

// A refusal: its body (at most 64 KiB) for the caller's error, read as
// far as its framing says, or until the connection ends; the deadline
// ends a body whose end never comes, and what arrived is kept.
void ReadRefusalBody(RawConn& raw, UpgradeAnswer& refusal) {
  HttpResponse& answer = refusal.answer;
  std::string& after = refusal.after;
  const BodyFraming framing = FramingOf(answer);
  auto bodySoFar = [&]() -> std::pair<std::string, bool> {  // (body, complete)
    switch (framing.kind) {
      case BodyFraming::kNone:
        return {"", true};
      case BodyFraming::kChunked: {
        ChunkedBody decoded = DecodeChunked(after, kMaxRefusalBody);
        answer.truncated = decoded.truncated;
        return {std::move(decoded.body), decoded.complete};
      }
      case BodyFraming::kLength:
      case BodyFraming::kUntilClose: {
        const size_t want = framing.kind == BodyFraming::kLength ? std::min(framing.length, kMaxRefusalBody)
                                                                 : kMaxRefusalBody;
        answer.truncated = after.size() > want;
        return {after.substr(0, want), after.size() >= want};
      }
    }
    return {"", true};
  };
  auto [body, complete] = bodySoFar();
  char chunk[4096];
  while (!complete && after.size() < kMaxRefusalRead) {
    auto got = raw.Read(chunk, sizeof chunk);
    if (!got || *got == 0) break;
    after.append(chunk, *got);
    std::tie(body, complete) = bodySoFar();
  }
  answer.body = std::move(body);
}

}  // namespace

ChunkedBody DecodeChunked(std::string_view raw, size_t cap) {
  ChunkedBody out;
  size_t pos = 0;
  for (;;) {
    const size_t eol = raw.find("\r\n", pos);
    if (eol == std::string_view::npos) {
      out.complete = raw.size() - pos > kMaxChunkLine;
      return out;
    }
    std::string_view line = raw.substr(pos, eol - pos);
    line = TrimOWS(line.substr(0, line.find(';')));
    uint64_t size = 0;
    bool ok = !line.empty() && line.size() <= 15;
    for (char c : line) {
      const int digit = core::HexDigitValue(c);
      ok = ok && digit >= 0;
      size = size * 16 + static_cast<uint64_t>(digit < 0 ? 0 : digit);
    }
    if (!ok || size == 0) {  // broken framing, or the last chunk (its trailer is not waited for)
      out.complete = true;
      return out;
    }
    pos = eol + 2;
    const size_t have = static_cast<size_t>(std::min<uint64_t>(raw.size() - pos, size));
    const size_t room = cap - out.body.size();
    if (size > room) {
      out.body.append(raw.substr(pos, std::min(have, room)));
      if (have >= room) out.complete = out.truncated = true;
      return out;
    }
    out.body.append(raw.substr(pos, have));
    if (have < size) return out;
    pos += size;
    if (raw.size() - pos < 2) return out;
    if (raw.substr(pos, 2) != "\r\n") {
      out.complete = true;
      return out;
    }
    pos += 2;
  }
}

std::string WsAcceptKey(std::string_view key) {
  std::string text(key);
  text += kAcceptGUID;
  return core::Base64Std(core::Sha1(text));
}

core::Result<std::string> WsUpgradeRequest(const core::URL& parsed, const HttpHeaders& headers, std::string_view key) {
  std::string target = parsed.EscapedPath();
  // Not `target = "/"`: inlined here, g++ 12 warns of an overflow that
  // cannot happen (-Wstringop-overflow).
  if (target.empty()) target.push_back('/');
  if (!parsed.RawQuery.empty()) target += "?" + parsed.RawQuery;

  std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n", target, parsed.Host);
  static constexpr std::string_view kFixed[] = {"Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key",
                                                "Host"};
  for (const auto& [name, value] : headers.entries()) {
    bool fixed = false;
    for (auto f : kFixed) fixed = fixed || core::EqualFoldASCII(f, name);
    if (fixed) continue;
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return core::Fail(fmt::format("websocket: invalid header field {:?}", name));
    }
    request += fmt::format("{}: {}\r\n", name, value);
  }
  request += fmt::format(
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {}\r\n\r\n", key);
  return request;
}

core::Result<HttpResponse> ParseWsAnswerHead(std::string_view head) {
  HttpResponse answer;
  size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) {
    return core::Fail("websocket handshake: malformed status line");
  }
  answer.status = 0;
  for (char c : statusLine.substr(9, 3)) {
    if (c < '0' || c > '9') return core::Fail("websocket handshake: malformed status line");
    answer.status = answer.status * 10 + (c - '0');
  }
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
    if (auto field = ParseHeaderLine(line)) answer.headers.Add(std::string(field->name), std::string(field->value));
  }
  return answer;
}

core::Status CheckWsAnswer(const HttpResponse& answer, std::string_view key) {
  if (answer.status != 101) return core::Fail(fmt::format("websocket handshake: HTTP {}", answer.status));
  auto accept = answer.headers.Find("Sec-WebSocket-Accept");
  if (!accept || *accept != WsAcceptKey(key)) return core::Fail("websocket handshake: bad Sec-WebSocket-Accept");
  return core::Ok();
}

core::Result<std::unique_ptr<WsConn>> WsDial(const core::Context& ctx, const RawDialer& dial, std::string_view url,
                                             const HttpHeaders& headers, std::optional<HttpResponse>* response) {
  std::string httpURL = HTTPFormOf(url);
  core::URL parsed = TRY(core::ParseURL(httpURL));
  if (parsed.Scheme != "http" && parsed.Scheme != "https") {
    return core::Fail(fmt::format("websocket: unsupported scheme {:?}", parsed.Scheme));
  }
  std::string key = core::Base64Std(TRY(core::RandomBytes(16)));
  std::string request = TRY(WsUpgradeRequest(parsed, headers, key));

  // The handshake's own deadline ends the dial, the answer's head and a
  // refusal's body; the caller's context ends them as well.
  auto [dialCtx, stopDial] = core::WithTimeout(ctx, kHandshakeTimeLimit);
  core::ScopeExit stopOnReturn([stopDial = stopDial] { stopDial(); });
  std::unique_ptr<RawConn> raw = TRY(dial(dialCtx, httpURL));
  std::shared_ptr<RawConn> guard(raw.get(), [](RawConn*) {});
  auto watch = dialCtx.OnCancel([guard] { (void)guard->Close(); });
  auto ended = [&]() -> std::optional<core::Error> {
    if (auto e = ctx.Err()) return core::Error::Wrap(fmt::format("GET {}", httpURL), *e);
    if (auto e = dialCtx.Err()) return core::Error::Wrap("websocket handshake", *e);
    return std::nullopt;
  };
  auto failed = [&](core::Error err) -> core::Result<std::unique_ptr<WsConn>> {
    watch.Reset();
    (void)raw->Close();
    if (auto e = ended()) return core::Fail(*e);
    return core::Fail(std::move(err));
  };
  if (auto st = raw->Write(request); !st) return failed(st.error());

  auto upgrade = ReadUpgradeAnswer(*raw);
  if (!upgrade) return failed(upgrade.error());
  HttpResponse& answer = upgrade->answer;
  core::Status accepted = CheckWsAnswer(answer, key);
  if (answer.status != 101) {
    ReadRefusalBody(*raw, *upgrade);
    watch.Reset();
    (void)raw->Close();
    if (response) *response = answer;
    // The caller's cancellation wins; a deadline (the caller's or the
    // handshake's) only cut the body short: the refusal stands.
    if (auto e = ctx.Err(); e && !core::Is(*e, core::ErrDeadlineExceeded)) {
      return core::Fail(core::Error::Wrap(fmt::format("GET {}", httpURL), *e));
    }
    return core::Fail(std::move(accepted).error());
  }
  if (response) *response = answer;
  if (!accepted) return failed(std::move(accepted).error());
  watch.Reset();
  if (auto e = ended()) return failed(*e);
  return std::make_unique<WsConn>(std::move(raw), std::move(upgrade->after));
}

}  // namespace client
