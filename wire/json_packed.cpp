// The packed layout of indented JSON (wire/json_packed.h): the numbers of
// the field keys, and the unpacking. The writing is the JSON writer's
// (json_writer.cpp), which lays the packed text out as it walks a record.

#include "wire/json_packed.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wire/json_internal.h"

namespace wire {

namespace json_detail {

namespace {

// The numbered keys, in chunks made as they fill (a command that packs
// nothing makes none). Numbers are handed out under `numbering`; a reader
// takes no lock: the count is published after the keys it covers were
// written, so whoever sees a number below it sees its key, on any thread.
constexpr size_t kKeyChunk = 1024;
std::mutex numbering;
std::atomic<std::string_view*> keyChunks[kPackedKeys / kKeyChunk];
std::atomic<size_t> numberedKeys{0};

}  // namespace

int32_t NumberPackedKeys(const std::vector<std::string>& keys) {
  std::lock_guard lock(numbering);
  const size_t first = numberedKeys.load(std::memory_order_relaxed);
  if (first + keys.size() > kPackedKeys) return -1;
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t n = first + i;
    std::atomic<std::string_view*>& chunk = keyChunks[n / kKeyChunk];
    std::string_view* entries = chunk.load(std::memory_order_relaxed);
    if (entries == nullptr) {
      entries = new std::string_view[kKeyChunk];  // kept for the process
      chunk.store(entries, std::memory_order_relaxed);
    }
    entries[n % kKeyChunk] = keys[i];
  }
  numberedKeys.store(first + keys.size(), std::memory_order_release);
  return static_cast<int32_t>(first);
}

namespace {

// The key of number `n`. A text can only name a number that was handed out
// before it was written; should this thread still see an older count, the
// lock makes the numbering's writes visible.
std::string_view PackedKey(size_t n) {
  if (n >= numberedKeys.load(std::memory_order_acquire)) {
    std::lock_guard lock(numbering);
    if (n >= numberedKeys.load(std::memory_order_relaxed)) return {};
  }
  return keyChunks[n / kKeyChunk].load(std::memory_order_relaxed)[n % kKeyChunk];
}

// After the line break before `p` in a packed text: its blanks and `extra`
// more, and the key its first bytes stand for. Stores 16 blanks at once
// only while at least 16 bytes of the packed text are left: what the rest
// stands for is at least as long.
inline void UnpackLineStart(char*& d, const char*& p, const char* end, size_t extra) {
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const auto count = static_cast<unsigned char>(*p++);
  const size_t n = (count == kPackedBlanksFollow ? 0 : count) + extra;
  if (n <= sizeof kBlanks && end - p >= 16) {
    std::memcpy(d, kBlanks, sizeof kBlanks);
  } else {
    std::memset(d, ' ', n);
  }
  d += n;
  if (end - p >= 3 && *p == kPackedKey) {
    const std::string_view key =
        PackedKey(static_cast<unsigned char>(p[1]) | static_cast<size_t>(static_cast<unsigned char>(p[2])) << 8);
    std::memcpy(d, key.data(), key.size());
    d += key.size();
    p += 3;
  }
}

}  // namespace

}  // namespace json_detail

core::Status EncodePackedJSON(const TypeOps* type, const void* value, const JSONSink& sink, PackedLayout& layout) {
  return json_detail::EncodeTo(type, value, json_detail::Layout::Packed, sink, &layout);
}

char* UnpackJSON(char* d, std::string_view packed, size_t extra) {
  const char* p = packed.data();
  const char* end = p + packed.size();
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, newline));
    if (mask == 0) {
      p += 16;
      d += 16;
      continue;
    }
    const size_t line = static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask))) + 1;
    p += line;
    d += line;
    json_detail::UnpackLineStart(d, p, end, extra);
  }
#endif
  for (const char* nl; (nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr;) {
    std::memcpy(d, p, static_cast<size_t>(nl + 1 - p));
    d += nl + 1 - p;
    p = nl + 1;
    json_detail::UnpackLineStart(d, p, end, extra);
  }
  std::memcpy(d, p, static_cast<size_t>(end - p));
  return d + (end - p);
}

}  // namespace wire
