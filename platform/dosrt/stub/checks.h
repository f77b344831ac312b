// The start stub's decision whether this machine can run the image, apart from the calls that
// find the facts, so that the host tests can try every kind of machine (DOSBox shows only real
// mode with or without XMS).
#pragma once

namespace dosrt {

enum class Refusal { None, V86Mode, NoXmsDriver, TooLittleXms };

// `msw`: the machine status word (SMSW); bit 0 set means protected mode, which for a DOS
// program is virtual 8086 mode under a memory manager or multitasker. `largest_kb`: the XMS
// driver's largest free block; `need_kb`: what the image needs in one block.
constexpr Refusal CheckMachine(unsigned msw, bool xms_driver, unsigned largest_kb, unsigned need_kb) {
  if ((msw & 1u) != 0) return Refusal::V86Mode;
  if (!xms_driver) return Refusal::NoXmsDriver;
  if (largest_kb < need_kb) return Refusal::TooLittleXms;
  return Refusal::None;
}

// KiB of XMS the image needs in its first block: the image with its zeroed data and stack, the
// first part of the heap, and 4 KiB to align the block's start.
constexpr unsigned NeedKb(unsigned image_end, unsigned min_heap) {
  return (image_end + min_heap + 4096u + 1023u) / 1024u;
}

}  // namespace dosrt
