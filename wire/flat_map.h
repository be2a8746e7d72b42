#pragma once
// A map kept as one sorted vector of pairs: one allocation of exactly its
// entries instead of a tree node each (a placement's three labels took 336
// bytes of nodes and 48 in the record; here 208 and 24).
//
// `FlatMap<K, V>` has the parts of std::map's interface the records use
// (find, contains, count, operator[], insert_or_assign, emplace, erase,
// iteration in ascending key order, comparison, construction from a list
// of pairs or a range), so code reading or filling a field treats both
// alike, and the codecs describe it as a map (wire/types.h). Entries are
// std::pair<K, V>, not std::pair<const K, V>: code must not change a key
// through an iterator.
//
// An insert in order (each key after the last, as a server and this
// program's writer send them) appends; one out of order moves the later
// entries. A reader that may meet keys in any order appends them all and
// puts the map in order once at the end (AppendUnordered, Restore), so that
// a large object of reversed keys costs one sort, not a move per key.

#include <algorithm>
#include <compare>
#include <initializer_list>
#include <utility>
#include <vector>

namespace wire {

template <class K, class V>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using size_type = size_t;

  FlatMap() = default;
  /// Like std::map: of equal keys the first one stays.
  FlatMap(std::initializer_list<value_type> entries) : FlatMap(entries.begin(), entries.end()) {}
  template <class It>
  FlatMap(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  void clear() { v_.clear(); }
  void reserve(size_t n) { v_.reserve(n); }

  iterator find(const K& key) { return findIn(v_, key); }
  const_iterator find(const K& key) const { return findIn(v_, key); }
  bool contains(const K& key) const { return find(key) != end(); }
  size_t count(const K& key) const { return contains(key) ? 1 : 0; }

  /// The value of `key`, added value-initialised when missing.
  V& operator[](const K& key) { return place(key).first->second; }

  /// Adds `key` with `value` unless the map holds it; true when added.
  template <class KK, class VV>
  std::pair<iterator, bool> emplace(KK&& key, VV&& value) {
    auto [it, added] = place(key);
    if (added) it->second = std::forward<VV>(value);
    return {it, added};
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
  template <class VV>
  std::pair<iterator, bool> insert_or_assign(const K& key, VV&& value) {
    auto [it, added] = place(key);
    it->second = std::forward<VV>(value);
    return {it, added};
  }
  size_t erase(const K& key) {
    auto it = find(key);
    if (it == v_.end()) return 0;
    v_.erase(it);
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) = default;
  friend auto operator<=>(const FlatMap& a, const FlatMap& b) = default;

  /// For readers: a value-initialised entry for `key` at the end, whatever
  /// the order or the keys already held. Restore must follow before any
  /// other use.
  V& AppendUnordered(const K& key) { return v_.emplace_back(key, V{}).second; }
  /// Puts the entries in key order; of equal keys the last appended stays
  /// (a later duplicate replaces an earlier one, as in a JSON object).
  void Restore() {
    auto byKey = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    bool strictlyAscending = true;
    for (size_t i = 1; i < v_.size() && strictlyAscending; ++i) strictlyAscending = v_[i - 1].first < v_[i].first;
    if (strictlyAscending) return;
    std::stable_sort(v_.begin(), v_.end(), byKey);
    // Keep the last of each run of equal keys.
    size_t out = 0;
    for (size_t i = 0; i < v_.size(); ++i) {
      if (i + 1 < v_.size() && !(v_[i].first < v_[i + 1].first)) continue;
      if (out != i) v_[out] = std::move(v_[i]);
      ++out;
    }
    v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(out), v_.end());
  }

 private:
  std::vector<value_type> v_;

  // The first entry whose key is not below `key`; a key after the last one
  // (the usual case when filling in order) is found without a search.
  template <class Vec>
  static auto lowerIn(Vec& v, const K& key) {
    if (v.empty() || v.back().first < key) return v.end();
    return std::lower_bound(v.begin(), v.end(), key, [](const value_type& e, const K& k) { return e.first < k; });
  }
  template <class Vec>
  static auto findIn(Vec& v, const K& key) {
    auto it = lowerIn(v, key);
    return it != v.end() && it->first == key ? it : v.end();
  }
  std::pair<iterator, bool> place(const K& key) {
    auto it = lowerIn(v_, key);
    if (it != v_.end() && it->first == key) return {it, false};
    return {v_.emplace(it, key, V{}), true};
  }
};

}  // namespace wire
