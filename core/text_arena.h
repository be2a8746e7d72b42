#pragma once
// Texts that a command keeps until it prints them (the cells of a long
// table, the JSON text of every item of a list), packed one after another
// into large blocks of memory that never move:
//
//   core::TextArena arena;
//   std::string_view kept = arena.Keep(cell);      // a copy, valid as long as the arena
//   arena.Extend(piece1); arena.Extend(piece2);
//   std::string_view text = arena.Finish();         // piece1 + piece2, in one piece
//
// A hundred thousand texts of one allocation each cost a call to the
// allocator apiece and fault in fresh heap pages one by one as the list
// grows; here a block is mapped at once, from 2 MiB on with huge pages where
// the system offers them, and the blocks double up to 32 MiB.
//
// Allocation failures throw std::bad_alloc, as a std::string's would.
//
// Thread-safety: none; one owner.

#include <cstddef>
#include <string_view>
#include <vector>

namespace core {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena();

  /// A copy of `text` that lives as long as the arena. Drops a text that
  /// Extend began and Finish did not end.
  std::string_view Keep(std::string_view text) {
    Abandon();
    Extend(text);
    return Finish();
  }

  /// Appends `piece` to the text being built; the text stays in one piece
  /// (it moves to a new block when the current one is full).
  void Extend(std::string_view piece) {
    if (static_cast<size_t>(end_ - p_) < piece.size()) Room(piece.size());
    if (!piece.empty()) __builtin_memcpy(p_, piece.data(), piece.size());
    p_ += piece.size();
  }

  /// The text built by Extend since the last Finish (or Abandon); the next
  /// Extend begins a new one.
  std::string_view Finish() {
    std::string_view text(begin_, static_cast<size_t>(p_ - begin_));
    begin_ = p_;
    return text;
  }

  /// Drops the text being built.
  void Abandon() { p_ = begin_; }

  /// Bytes of the texts kept so far (the blocks' mapped size is larger).
  size_t Bytes() const { return kept_ + static_cast<size_t>(begin_ - blockStart_); }

 private:
  // Makes room for `n` more bytes of the open text, moving it to a new block.
  void Room(size_t n);
  void Release() noexcept;

  struct Block {
    char* data;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t kept_ = 0;             // bytes of the full blocks before the current one
  char* blockStart_ = nullptr;  // the current block
  char* begin_ = nullptr;       // the open text
  char* p_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace core
