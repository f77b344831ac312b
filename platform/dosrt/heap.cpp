#include "platform/dosrt/heap.h"

namespace dosrt {

// Every block starts with this header; a free block also keeps its bin links in what would
// be its payload. `size` covers the header, is a multiple of kAlign, and carries two flags in
// its low bits: this block is in use, the block before it is in use. `prev_size` is valid
// while the block before is free.
struct Heap::Block {
  // Sizes are multiples of 16, so the low four bits are free for flags: a used block of 64 bytes
  // behind a used one holds 64 + 1 + 2 = 67.
  size_t size_flags;
  size_t prev_size;
  // The payload begins here, so the links are overwritten as soon as the block is handed out and
  // are valid only while it is free.
  alignas(16) Block* next;
  Block* prev;

  static constexpr size_t kUsed = 1, kPrevUsed = 2, kFlags = 15;
  size_t Size() const { return size_flags & ~kFlags; }
  bool Used() const { return (size_flags & kUsed) != 0; }
  bool PrevUsed() const { return (size_flags & kPrevUsed) != 0; }
  Block* Next() { return reinterpret_cast<Block*>(reinterpret_cast<char*>(this) + Size()); }
  Block* Prev() { return reinterpret_cast<Block*>(reinterpret_cast<char*>(this) - prev_size); }
  void* Payload() { return reinterpret_cast<char*>(this) + kHeader; }
  static Block* Of(void* p) { return reinterpret_cast<Block*>(static_cast<char*>(p) - kHeader); }
  static constexpr size_t kHeader = 16;
  static constexpr size_t kMin = 48;  // header and the two links, rounded up
};

namespace {
constexpr size_t RoundUp(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }
void Copy(void* to, const void* from, size_t n) {
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  while (n-- != 0) *t++ = *f++;
}
}  // namespace

int Heap::BinOf(size_t size) {
  // Exact classes of 16 bytes up to 512, then powers of two: bin 29 + the bits above 512.
  if (size <= 512) return static_cast<int>(size / 16) - 3 < 0 ? 0 : static_cast<int>(size / 16) - 3;
  const int top = 31 - __builtin_clz(static_cast<unsigned>(size - 1));  // 2^top < size <= 2^(top+1)
  const int bin = 29 + (top + 1 - 9);
  return bin < kBins - 1 ? bin : kBins - 1;
}

void Heap::Insert(Block* b) {
  const int i = BinOf(b->Size());
  b->prev = nullptr;
  b->next = bins_[i];
  if (b->next != nullptr) b->next->prev = b;
  bins_[i] = b;
  filled_ |= uint64_t{1} << i;
}

void Heap::Unlink(Block* b) {
  if (b->prev != nullptr) {
    b->prev->next = b->next;
  } else {
    const int i = BinOf(b->Size());
    bins_[i] = b->next;
    if (b->next == nullptr) filled_ &= ~(uint64_t{1} << i);
  }
  if (b->next != nullptr) b->next->prev = b->prev;
}

Heap::Block* Heap::Find(size_t size) {
  // The request's own bin holds sizes on both sides of it; every block of a bin above fits.
  const int own = BinOf(size);
  for (Block* b = bins_[own]; b != nullptr; b = b->next) {
    if (b->Size() >= size) return b;
  }
  const uint64_t above = filled_ & ~((uint64_t{2} << own) - 1);
  if (above == 0) return nullptr;
  const auto low = static_cast<unsigned>(above);
  const int i = low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<unsigned>(above >> 32));
  return bins_[i];
}

void Heap::AddArena(void* arena, size_t size) {
  if (arena_count_ == static_cast<int>(sizeof arenas_ / sizeof arenas_[0])) return;
  char* start = reinterpret_cast<char*>(RoundUp(reinterpret_cast<size_t>(arena), kAlign));
  const size_t skew = static_cast<size_t>(start - static_cast<char*>(arena));
  // Behind the alignment skew there must be room for one minimum block and the sentinel, 64 bytes
  // together.
  if (size < skew + Block::kMin + Block::kHeader) return;
  size = (size - skew) & ~(kAlign - 1);
  arenas_[arena_count_++] = Arena{start, size};
  arena_bytes_ += size;
  // One free block, then a used sentinel header that ends the arena.
  auto* b = reinterpret_cast<Block*>(start);
  const size_t body = size - Block::kHeader;
  // The first block claims a used predecessor, so Free never steps back over the arena's start.
  // The sentinel's used flag stops merging at the other end.
  b->size_flags = body | Block::kPrevUsed;
  auto* end = reinterpret_cast<Block*>(start + body);
  end->size_flags = Block::kUsed;  // size 0, previous free
  end->prev_size = body;
  Insert(b);
}

void* Heap::Carve(Block* b, size_t size) {
  const size_t have = b->Size();
  if (have - size >= Block::kMin) {
    auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + size);
    rest->size_flags = (have - size) | Block::kPrevUsed;
    rest->Next()->prev_size = have - size;
    const int bin = BinOf(have);
    if (BinOf(have - size) == bin) {
      // The rest stays in b's bin (a large block cut down a little): it takes b's place in
      // the list.
      rest->next = b->next;
      rest->prev = b->prev;
      if (rest->next != nullptr) rest->next->prev = rest;
      if (rest->prev != nullptr) {
        rest->prev->next = rest;
      } else {
        bins_[bin] = rest;
      }
    } else {
      Unlink(b);
      Insert(rest);
    }
    b->size_flags = size | (b->size_flags & Block::kPrevUsed) | Block::kUsed;
  } else {
    Unlink(b);
    b->size_flags |= Block::kUsed;
    b->Next()->size_flags |= Block::kPrevUsed;
  }
  in_use_ += b->Size();
  if (in_use_ > peak_) peak_ = in_use_;
  return b->Payload();
}

void* Heap::Alloc(size_t n) {
  if (n > (static_cast<size_t>(-1) >> 2)) return nullptr;
  size_t size = RoundUp(n + Block::kHeader, kAlign);
  if (size < Block::kMin) size = Block::kMin;
  if (size <= 512) {
    // A small size has a bin of its own: any block there is exactly this size.
    const int own = static_cast<int>(size / 16) - 3;
    if (Block* b = bins_[own]; b != nullptr) {
      bins_[own] = b->next;
      if (b->next != nullptr) {
        b->next->prev = nullptr;
      } else {
        filled_ &= ~(uint64_t{1} << own);
      }
      b->size_flags |= Block::kUsed;
      b->Next()->size_flags |= Block::kPrevUsed;
      in_use_ += size;
      if (in_use_ > peak_) peak_ = in_use_;
      return b->Payload();
    }
  }
  Block* b = Find(size);
  if (b == nullptr && grow_ != nullptr) {
    void* arena = nullptr;
    size_t got = 0;
    if (grow_(size + 2 * Block::kHeader + kAlign, arena, got)) {
      AddArena(arena, got);
      b = Find(size);
    }
  }
  return b == nullptr ? nullptr : Carve(b, size);
}

void Heap::Free(void* p) {
  if (p == nullptr) return;
  Block* b = Block::Of(p);
  in_use_ -= b->Size();
  b->size_flags &= ~Block::kUsed;
  Block* next = b->Next();
  if (!next->Used()) {
    // Unlinking comes first, while the neighbour's header still gives its own size. One step each
    // way is enough, since two free blocks never lie side by side.
    Unlink(next);
    b->size_flags += next->Size();
  }
  if (!b->PrevUsed()) {
    Block* prev = b->Prev();
    Unlink(prev);
    prev->size_flags += b->Size();
    b = prev;
  }
  next = b->Next();
  // The block behind needs the merged size to find the start of this one when it is freed itself.
  next->prev_size = b->Size();
  next->size_flags &= ~Block::kPrevUsed;
  Insert(b);
}

void* Heap::Realloc(void* p, size_t n) {
  if (p == nullptr) return Alloc(n);
  if (n == 0) {
    Free(p);
    return nullptr;
  }
  Block* b = Block::Of(p);
  size_t size = RoundUp(n + Block::kHeader, kAlign);
  if (size < Block::kMin) size = Block::kMin;
  // A smaller request keeps the whole block. 100 bytes take a block of 128, so growing to 112 also
  // stays in place.
  if (b->Size() >= size) return p;
  Block* next = b->Next();
  if (!next->Used() && b->Size() + next->Size() >= size) {
    // Take the free neighbour, then give back what is not needed.
    Unlink(next);
    in_use_ += next->Size();
    b->size_flags += next->Size();
    b->Next()->size_flags |= Block::kPrevUsed;
    const size_t have = b->Size();
    if (have - size >= Block::kMin) {
      auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + size);
      // The rest is dressed up as a used block so that Free can bin it and take it off in_use_.
      // With b 64, neighbour 256 and size 128, in_use_ rises by 256 and falls by 192, a net 64.
      rest->size_flags = (have - size) | Block::kPrevUsed | Block::kUsed;
      b->size_flags = size | (b->size_flags & Block::kFlags);
      in_use_ += 0;
      Free(rest->Payload());
    }
    if (in_use_ > peak_) peak_ = in_use_;
    return p;
  }
  void* q = Alloc(n);
  // The old block is untouched when no memory is found, so p stays valid for the caller.
  if (q == nullptr) return nullptr;
  Copy(q, p, b->Size() - Block::kHeader);
  Free(p);
  return q;
}

void* Heap::Calloc(size_t count, size_t size) {
  // Without this a product such as 0x10000 * 0x10000 would wrap to 0 in 32 bits and yield a tiny
  // block.
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  const size_t n = count * size;
  void* p = Alloc(n);
  if (p != nullptr) {
    auto* c = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) c[i] = 0;
  }
  return p;
}

bool Heap::Validate() const {
  size_t used = 0, free_bytes = 0;
  for (int a = 0; a < arena_count_; ++a) {
    auto* b = reinterpret_cast<Block*>(arenas_[a].start);
    const char* end = arenas_[a].start + arenas_[a].size - Block::kHeader;
    bool prev_used = true;
    while (reinterpret_cast<char*>(b) < end) {
      if (b->Size() < Block::kMin || b->Size() % kAlign != 0) return false;
      if (b->PrevUsed() != prev_used) return false;
      if (!b->Used()) {
        if (!prev_used) return false;  // two free neighbours were not merged
        if (b->Next()->prev_size != b->Size()) return false;
        free_bytes += b->Size();
      } else {
        used += b->Size();
      }
      prev_used = b->Used();
      b = b->Next();
    }
    if (reinterpret_cast<const char*>(b) != end || !b->Used() || b->PrevUsed() != prev_used) return false;
  }
  size_t binned = 0;
  for (int i = 0; i < kBins; ++i) {
    if (((filled_ >> i) & 1) != (bins_[i] != nullptr ? 1u : 0u)) return false;
    for (Block* b = bins_[i]; b != nullptr; b = b->next) {
      if (b->Used() || BinOf(b->Size()) != i) return false;
      if (b->next != nullptr && b->next->prev != b) return false;
      binned += b->Size();
    }
  }
  return used == in_use_ && binned == free_bytes;
}

}  // namespace dosrt
