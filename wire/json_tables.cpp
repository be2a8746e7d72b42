// Per-table key lookup for the JSON reader and written keys for the writer.
//
// Key matching: the field at the hint (the one after the previous match, so
// a body written in field order matches on the first compare), then the
// exact key through a hash of the table's keys (a body that leaves out
// empty fields misses the hint at every gap), then a case-folded compare. Folding is ASCII case
// plus the two non-ASCII characters that fold onto ASCII letters (KELVIN
// SIGN onto k, LATIN SMALL LETTER LONG S onto s); field keys are ASCII.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/ascii.h"
#include "wire/json_internal.h"

namespace wire::json_detail {

namespace {

std::string Fold(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    std::string_view rest = key.substr(i);
    if (rest.starts_with("\xe2\x84\xaa")) {
      out += 'K';
      i += 2;
    } else if (rest.starts_with("\xc5\xbf")) {
      out += 'S';
      i += 1;
    } else {
      out += core::ToUpperASCII(key[i]);
    }
  }
  return out;
}

// Whether `key` folds to `folded`, without building the folded key.
bool FoldEqual(std::string_view key, std::string_view folded) {
  size_t i = 0, j = 0;
  while (i < key.size()) {
    if (j >= folded.size()) return false;
    unsigned char c = static_cast<unsigned char>(key[i]);
    char want = folded[j++];
    if (c < 0x80) {
      if (core::ToUpperASCII(static_cast<char>(c)) != want) return false;
      ++i;
    } else if (c == 0xe2 && key.substr(i, 3) == "\xe2\x84\xaa") {
      if (want != 'K') return false;
      i += 3;
    } else if (c == 0xc5 && key.substr(i, 2) == "\xc5\xbf") {
      if (want != 'S') return false;
      i += 2;
    } else {
      if (static_cast<char>(c) != want) return false;
      ++i;
    }
  }
  return j == folded.size();
}

// FNV-1a: keys are a few bytes long, so the loop is all there is.
inline size_t KeyHash(std::string_view key) {
  uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::unique_ptr<TableIndex> Build(const Table& table) {
  auto index = std::make_unique<TableIndex>();
  index->fieldCount = table.fields.size();
  auto add = [&](std::string_view key) {
    index->entries.push_back({key, Fold(key)});
    index->maxKeyLength = std::max(index->maxKeyLength, key.size());
  };
  for (const Field& f : table.fields) {
    add(f.key);
    std::string compact;
    AppendQuoted(compact, f.key);
    compact += ':';
    index->indentedKeys.push_back(compact + ' ');
    index->compactKeys.push_back(std::move(compact));
  }
  for (std::string_view key : table.hooks.extraJSONTextKeys) add(key);
  index->firstPackedKey = NumberPackedKeys(index->indentedKeys);
  size_t size = 4;
  while (size < 2 * index->entries.size()) size *= 2;
  index->slots.assign(size, 0);
  for (size_t i = 0; i < index->entries.size(); ++i) {
    // The first of equal keys keeps the slot, as the scan in key order found it.
    for (size_t s = KeyHash(index->entries[i].key) & (size - 1);; s = (s + 1) & (size - 1)) {
      if (index->slots[s] == 0) {
        index->slots[s] = static_cast<uint16_t>(i + 1);
        break;
      }
      if (index->entries[index->slots[s] - 1].key == index->entries[i].key) break;
    }
  }
  return index;
}

}  // namespace

namespace {
inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t Load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Keys are short: two loads that overlap in the middle cover a key of 4 to
// 16 bytes, where a call to memcmp would cost more than the compare.
inline bool SameKey(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8 && n <= 16) return Load8(x) == Load8(y) && Load8(x + n - 8) == Load8(y + n - 8);
  if (n >= 4 && n < 8) return Load4(x) == Load4(y) && Load4(x + n - 4) == Load4(y + n - 4);
  if (n > 16) return std::memcmp(x, y, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}
}  // namespace

int TableIndex::Find(std::string_view key, size_t hint) const {
  const size_t n = entries.size();
  if (hint < n && SameKey(entries[hint].key, key)) return static_cast<int>(hint);
  const size_t mask = slots.size() - 1;
  for (size_t s = KeyHash(key) & mask; slots[s] != 0; s = (s + 1) & mask) {
    if (SameKey(entries[slots[s] - 1].key, key)) return slots[s] - 1;
  }
  // A folded key is never longer than its key, and each folded byte stands
  // for at most three bytes of the key.
  if (key.size() > 3 * maxKeyLength) return -1;
  for (size_t i = 0; i < n; ++i) {
    const std::string& folded = entries[i].folded;
    if (key.size() >= folded.size() && key.size() <= 3 * folded.size() && FoldEqual(key, folded)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

const TableIndex& IndexOf(const Table& table) {
  // A per-thread cache in front of the shared registry keeps the lock off
  // the path of every object read.
  struct Slot {
    const Table* table;
    const TableIndex* index;
  };
  // Tables are statics a hundred-odd bytes apart, so the address is mixed
  // before it picks a slot, and a table may sit in either of two slots: the
  // few tables of one record tree seldom push each other out.
  constexpr size_t kSlots = 256;
  thread_local Slot cache[kSlots] = {};
  const size_t at = static_cast<size_t>((reinterpret_cast<uintptr_t>(&table) * 0x9e3779b97f4a7c15ULL) >> 56);
  Slot& first = cache[at];
  if (first.table == &table) return *first.index;
  Slot& second = cache[at ^ 1];
  if (second.table == &table) return *second.index;
  Slot& slot = first.table == nullptr ? first : second.table == nullptr ? second : first;

  static std::mutex mu;
  // Never destroyed: indexes are used until the process ends.
  static auto* registry = new std::unordered_map<const Table*, std::unique_ptr<TableIndex>>();
  std::lock_guard<std::mutex> lock(mu);
  auto& entry = (*registry)[&table];
  if (!entry) entry = Build(table);
  slot = Slot{&table, entry.get()};
  return *entry;
}

}  // namespace wire::json_detail
