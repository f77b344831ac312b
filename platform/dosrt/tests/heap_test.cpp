/*
 * Runs the heap on ordinary host memory. A long random mix of allocations, frees and reallocations
 * checks contents, alignment and structure, while two small tests pin down exhaustion, merging and
 * growth in place. The random test supplies extra arenas through a static callback that finds its
 * storage through Arenas::current, so that pointer is set before the heap can grow.
 */
#include "platform/dosrt/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Arenas {
  // Growing the outer vector moves the inner ones but not their buffers, so arenas already handed
  // to the heap stay where they are.
  std::vector<std::vector<unsigned char>> blocks;
  static Arenas* current;
  int grown = 0;
  static bool Grow(size_t min_bytes, void*& arena, size_t& size) {
    if (current->grown >= 40) return false;
    ++current->grown;
    current->blocks.emplace_back(std::max<size_t>(min_bytes, 64 * 1024) + 3);
    arena = current->blocks.back().data() + 3;  // deliberately misaligned
    size = current->blocks.back().size() - 3;
    return true;
  }
};
Arenas* Arenas::current = nullptr;

TEST(DosHeap, RandomWorkloadKeepsContentsAndStructure) {
  Arenas arenas;
  Arenas::current = &arenas;
  dosrt::Heap heap;
  std::vector<unsigned char> first(256 * 1024);
  heap.AddArena(first.data() + 5, first.size() - 5);
  heap.SetGrow(Arenas::Grow);
  struct Live {
    unsigned char* p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Live> live;
  // The fixed seed makes a failure repeatable at the same step.
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    const int what = static_cast<int>(rng() % 10);
    if (what < 4 || live.empty()) {
      // The size can be 0, and even then the heap must return a pointer that is not null.
      const size_t n = rng() % 3 == 0 ? rng() % 9000 : rng() % 200;
      auto* p = static_cast<unsigned char*>(heap.Alloc(n));
      ASSERT_NE(p, nullptr) << "step " << step;
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % dosrt::Heap::kAlign, 0u);
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    } else if (what < 8) {
      const size_t i = rng() % live.size();
      for (size_t k = 0; k < live[i].n; ++k) ASSERT_EQ(live[i].p[k], live[i].fill);
      heap.Free(live[i].p);
      // The last entry fills the gap, so removal needs no shifting; order does not matter here.
      live[i] = live.back();
      live.pop_back();
    } else {
      const size_t i = rng() % live.size();
      const size_t n = rng() % 12000;
      auto* p = static_cast<unsigned char*>(heap.Realloc(live[i].p, n));
      ASSERT_NE(p, nullptr);
      for (size_t k = 0; k < std::min(n, live[i].n); ++k) ASSERT_EQ(p[k], live[i].fill);
      // Fills the grown part too, so that later checks can compare all n bytes.
      std::memset(p, live[i].fill, n);
      live[i].p = p;
      live[i].n = n;
    }
    if (step % 500 == 0) {
      ASSERT_TRUE(heap.Validate()) << "step " << step;
    }
  }
  for (auto& l : live) heap.Free(l.p);
  EXPECT_TRUE(heap.Validate());
  EXPECT_EQ(heap.BytesInUse(), 0u);
  // Everything merged back: one block per arena can hold nearly the whole arena again.
  void* big = heap.Alloc(200 * 1024);
  EXPECT_NE(big, nullptr);
  EXPECT_LE(heap.PeakInUse(), heap.ArenaBytes());
}

TEST(DosHeap, ExhaustionReturnsNullAndOverflowIsRefused) {
  dosrt::Heap heap;
  std::vector<unsigned char> arena(4096);
  heap.AddArena(arena.data(), arena.size());
  EXPECT_EQ(heap.Alloc(8192), nullptr);
  // So close to the largest size_t that rounding up or adding a header could wrap to a small
  // number.
  EXPECT_EQ(heap.Alloc(static_cast<size_t>(-8)), nullptr);
  // The product wraps to 0 where size_t has 32 bits and is 2^62 where it has 64; both must give
  // null.
  EXPECT_EQ(heap.Calloc(static_cast<size_t>(1) << 31, static_cast<size_t>(1) << 31), nullptr);
  void* a = heap.Alloc(1000);
  void* b = heap.Alloc(1000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  heap.Free(a);
  heap.Free(b);
  EXPECT_TRUE(heap.Validate());
  // 3900 of the 4096 bytes can only be found if no split from the two blocks of 1000 remains.
  EXPECT_NE(heap.Alloc(3900), nullptr);  // the two frees merged with the rest
}

TEST(DosHeap, ReallocGrowsInPlaceIntoAFreeNeighbour) {
  dosrt::Heap heap;
  std::vector<unsigned char> arena(65536);
  heap.AddArena(arena.data(), arena.size());
  auto* a = static_cast<char*>(heap.Alloc(100));
  std::memcpy(a, "norvo", 6);
  auto* b = static_cast<char*>(heap.Realloc(a, 5000));
  // Nothing was allocated after the first block, so the space behind it is free and the pointer
  // must not change.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(b, "norvo");
  EXPECT_TRUE(heap.Validate());
  auto* zeroed = static_cast<unsigned char*>(heap.Calloc(10, 10));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(zeroed[i], 0);
}

}  // namespace
