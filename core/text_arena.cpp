/*
 * Hands out text storage from large anonymous mmap blocks. Block sizes double from 64 KiB up to 32
 * MiB, and a request that does not fit is rounded up to a multiple of 2 MiB. When a block runs
 * out, Room maps a new one and moves the text still being written (from begin_ to p_) into it.
 * Earlier blocks stay mapped until Release.
 */
#include "core/text_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace core {
namespace {

constexpr size_t kFirstBlock = size_t{64} << 10;
constexpr size_t kLargestBlock = size_t{32} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

char* MapBlock(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A failed mapping throws, as operator new does.
  if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // A hint: where huge pages are off, or given only on request, the block
  // still works with small ones.
  if (size >= kHugePage) (void)madvise(p, size, MADV_HUGEPAGE);
#endif
  return static_cast<char*>(p);
}

}  // namespace

TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      kept_(std::exchange(other.kept_, 0)),
      blockStart_(std::exchange(other.blockStart_, nullptr)),
      begin_(std::exchange(other.begin_, nullptr)),
      p_(std::exchange(other.p_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {
  // The moved vector is cleared for certain, so the source's destructor unmaps none of the blocks
  // now owned here.
  other.blocks_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    // This arena's own blocks are unmapped before the other arena's blocks are taken over.
    Release();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    kept_ = std::exchange(other.kept_, 0);
    blockStart_ = std::exchange(other.blockStart_, nullptr);
    begin_ = std::exchange(other.begin_, nullptr);
    p_ = std::exchange(other.p_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
  }
  return *this;
}

TextArena::~TextArena() { Release(); }

void TextArena::Release() noexcept {
  for (const Block& b : blocks_) munmap(b.data, b.size);
  blocks_.clear();
}

void TextArena::Room(size_t n) {
  // The text between begin_ and p_ is still open and has to move as a whole into the new block.
  const size_t open = static_cast<size_t>(p_ - begin_);
  const size_t need = open + n;
  size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  // For example, if the last block was 1 MiB and 5 MiB is needed, doubling gives only 2 MiB, so
  // the size is rounded up to 6 MiB.
  if (size < need) size = (need + kHugePage - 1) / kHugePage * kHugePage;
  // The vector's room first: a failure then leaves the arena as it was.
  blocks_.reserve(blocks_.size() + 1);
  char* data = MapBlock(size);
  blocks_.push_back({data, size});
  if (open > 0) std::memcpy(data, begin_, open);
  // The finished texts in front of begin_ in the old block are added to kept_, since the new block
  // starts with the open text only.
  kept_ += static_cast<size_t>(begin_ - blockStart_);
  blockStart_ = data;
  begin_ = data;
  p_ = data + open;
  end_ = data + size;
}

}  // namespace core
