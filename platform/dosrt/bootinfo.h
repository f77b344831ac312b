// What the real-mode start stub and the 32-bit image share: the layout of the block the stub
// hands over, of the register block of a call down to real mode, and the selectors of the
// global descriptor table. Compiled both with -m16 (the stub) and -m32 (the image), whose
// type sizes and alignments are the same.
#pragma once

namespace dosrt {

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;

// Global descriptor table selectors.
inline constexpr u16 kSelFlatCode = 0x08;   // 32-bit code, base = the image's XMS block, 4 GiB
inline constexpr u16 kSelFlatData = 0x10;   // 32-bit data, same base
inline constexpr u16 kSelStubCode16 = 0x18; // 16-bit code, base = the stub's segment, 64 KiB
inline constexpr u16 kSelStubData = 0x20;   // 16-bit data, same base, 64 KiB
inline constexpr u16 kSelStubCode32 = 0x28; // 32-bit code, same base, 64 KiB

// Register block of a call down to real mode (at BootInfo::regs).
struct RmRegs {
  u32 eax, ebx, ecx, edx, esi, edi, ebp;
  u16 ds, es;
  u16 flags;      // after the call: the flags it returned (bit 0 carry, bit 6 zero)
  u16 mode;       // 0-255: INT n; kModeFarCall: far call to seg:off; kModeIdle: HLT
  u16 call_off, call_seg;
};
inline constexpr u16 kModeFarCall = 0x100;
inline constexpr u16 kModeIdle = 0x101;

inline constexpr u32 kBootMagic = 0x5452564Eu;   // "NVRT"
inline constexpr u32 kImageMagic = 0x3233564Eu;  // "NV32", first word of the image header
inline constexpr int kMaxXmsBlocks = 32;
inline constexpr u32 kTransferSize = 16384;

// The 32-bit image's header, at its link address (kImageBase): filled in by the linker.
struct ImageHeader {
  u32 magic;
  u32 entry;        // image offset of the entry point
  u32 file_end;     // image offset where the file's bytes end
  u32 image_end;    // image offset where zeroed data and the stack end
  u32 stack_top;    // initial ESP
  u32 min_heap;     // bytes of heap the image wants in its first block
  u32 ud_handler;   // image offset of its invalid-opcode handler, or 0
};
inline constexpr u32 kImageBase = 0x1000;

// Handed from the stub to the image (in the stub's data, conventional memory).
struct BootInfo {
  u32 magic;
  u32 image_linear;       // linear address of image offset 0 (= physical, XMS is locked)
  u32 stub_linear;        // stub segment * 16
  u32 block_size;         // bytes of the first XMS block from image offset 0
  u32 regs_offset;        // stub offset of the RmRegs block
  u32 call_offset;        // stub offset of the call-down entry (selector kSelStubCode32)
  u32 exit_offset;        // stub offset of the exit entry (EAX = exit code)
  u32 transfer_offset;    // stub offset of the transfer buffer (kTransferSize bytes)
  u16 stub_seg, psp_seg;
  u32 xms_entry;          // XMS driver entry, segment:offset
  volatile u32 break_count;     // Ctrl-Break / Ctrl-C seen by the INT 23h handler
  volatile u32 critical_error;  // 0, or 1 + the error code the INT 24h handler saw
  u16 video_mode;         // as found at start (restored at exit)
  u16 cursor_shape;
  u16 cursor_pos;
  u16 video_segment;      // B800h, or B000h on a monochrome adapter
  u16 xms_handles[kMaxXmsBlocks];  // every XMS block of the run, freed at exit
  u16 xms_count;
  u16 xms_free_kb;        // largest free XMS block at start, in KiB
  u32 xms_kb_total;       // KiB of XMS allocated so far
  u32 fatal_offset;       // stub offset of the fatal exception path (selector kSelStubCode32)
  u32 screen_save;        // image offset of a saved 80x25 screen (4000 bytes) to put back, or 0
  // The sampling profiler (off while prof_divisor is 0): the timer runs prof_divisor times
  // faster, each of its interrupts in protected mode stores the interrupted EIP (FFFFFFFFh
  // outside the image's code) at prof_buffer (image offset) while prof_count < prof_capacity,
  // and every prof_divisor-th goes on to the real-mode handler, so the clock stays right.
  u32 prof_buffer;
  u32 prof_capacity;
  volatile u32 prof_count;
  u32 prof_divisor;
  u32 prof_phase;
};

}  // namespace dosrt
