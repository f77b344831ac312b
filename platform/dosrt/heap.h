// The image's heap: boundary-tag blocks over one or more arenas (XMS blocks), free blocks in
// size-class bins, neighbours merged on free. Freestanding (no library calls), so the same
// code runs in the DOS image and in host tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace dosrt {

class Heap {
 public:
  // Asks for a new arena of at least `min_bytes`; false when there is none.
  using GrowFn = bool (*)(size_t min_bytes, void*& arena, size_t& size);

  void SetGrow(GrowFn grow) { grow_ = grow; }
  // Adds `size` bytes at `arena` (any alignment) to the heap.
  void AddArena(void* arena, size_t size);

  void* Alloc(size_t n);          // 16-byte aligned, nullptr when memory is exhausted
  void Free(void* p);             // nullptr is ignored
  void* Realloc(void* p, size_t n);
  void* Calloc(size_t count, size_t size);

  size_t BytesInUse() const { return in_use_; }     // blocks handed out, headers included
  size_t ArenaBytes() const { return arena_bytes_; }
  size_t PeakInUse() const { return peak_; }
  // Walks every arena and bin; false on any inconsistency (for tests and a debug check).
  bool Validate() const;

  static constexpr size_t kAlign = 16;

 private:
  struct Block;
  static constexpr int kBins = 40;
  Block* bins_[kBins] = {};
  uint64_t filled_ = 0;  // bit i: bins_[i] holds a block
  struct Arena {
    char* start;
    size_t size;
  };
  Arena arenas_[64] = {};
  int arena_count_ = 0;
  GrowFn grow_ = nullptr;
  size_t in_use_ = 0, arena_bytes_ = 0, peak_ = 0;

  static int BinOf(size_t size);
  void Insert(Block* b);
  void Unlink(Block* b);
  Block* Find(size_t size);
  void* Carve(Block* b, size_t size);
};

}  // namespace dosrt
