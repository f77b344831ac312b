// The launcher's machine interface in real mode: INT 21h, INT 16h and segment registers.
// Built with g++ -m16 into a tiny-model program (CS = DS = ES = SS).
#include "launcher/launcher.h"
#include "launcher/machine.h"

// Carries out the launcher's machine calls as software interrupts. Calls that need only the
// launcher's own segments go through int21, those with a far DS:DX through int21_far, and those
// that use ES or return a value in BX have their own assembly. image_prepare_release must run
// while the whole image is intact; image_reload later restores the released part and checks it
// against the sum taken then. Whatever runs in between has to carry the resident mark.
extern "C" norvoswp::u32 dos_exec_raw(norvoswp::u32 program, norvoswp::u32 parameter_block);
extern "C" char norvoswp_fail_critical_error[];  // start.S
extern "C" char norvoswp_ignore_break[];

namespace norvoswp {

namespace {

// The calls below fill this by position, so the order of the members is part of every call: the
// second value is BX, the fourth DX.
struct Registers {
  u32 ax, bx, cx, dx, si, di;
};

// INT 21h with the launcher's own DS and ES.
NORVOSWP_RESIDENT DosReply int21(Registers r) {
  u8 carry;
  // All six registers are in-out operands, since DOS may change them. The "memory" clobber makes
  // the compiler store buffers before the interrupt and read them again afterwards.
  asm volatile("int $0x21\n\tsetc %0"
               : "=m"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               :
               : "memory", "cc");
  return {static_cast<u16>(r.ax), static_cast<u16>(r.dx), carry != 0};
}

// Gives the offset within the launcher's single segment. It suits the launcher's own objects only;
// other memory needs a FarPointer.
NORVOSWP_RESIDENT u32 near(const void* p) { return reinterpret_cast<u32>(p) & 0xFFFF; }

NORVOSWP_RESIDENT u16 data_segment() {
  u16 ds;
  asm volatile("mov %%ds, %0" : "=r"(ds));
  return ds;
}

// INT 21h with DS:DX = segment:offset (reads and writes of far memory).
NORVOSWP_RESIDENT DosReply int21_far(u16 function, u16 handle, u16 count, FarPointer at) {
  u8 carry;
  u32 ax = function;
  u32 dx = at.offset;
  u32 segment = at.segment;
  // DS is restored before the carry is stored, so that the compiler's operand address is valid
  // again. Neither the pop nor the segment move changes the flags, so the carry from DOS survives
  // until setc.
  asm volatile("pushw %%ds\n\tmov %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %[c]"
               : [c] "=m"(carry), "+a"(ax), "+d"(dx)
               : [seg] "D"(segment), "b"(u32{handle}), "c"(u32{count})
               : "memory", "cc");
  return {static_cast<u16>(ax), static_cast<u16>(dx), carry != 0};
}

// Packed, because DOS reads these seven words as 14 bytes without gaps, each offset before its
// segment.
struct [[gnu::packed]] ExecBlock {
  u16 environment;
  u16 tail_offset, tail_segment;
  u16 fcb1_offset, fcb1_segment;
  u16 fcb2_offset, fcb2_segment;
};
ExecBlock exec_block;

}  // namespace

DosReply dos_get_drive() { return int21({0x1900, 0, 0, 0, 0, 0}); }
NORVOSWP_RESIDENT DosReply dos_select_drive(u8 drive) { return int21({0x0E00, 0, 0, drive, 0, 0}); }
DosReply dos_get_directory(u8 drive, char* buffer64) { return int21({0x4700, 0, 0, drive, near(buffer64), 0}); }
NORVOSWP_RESIDENT DosReply dos_change_directory(const char* path) { return int21({0x3B00, 0, 0, near(path), 0, 0}); }
DosReply dos_create_file(const char* path, u16 attributes) {
  return int21({0x3C00, 0, attributes, near(path), 0, 0});
}
NORVOSWP_RESIDENT DosReply dos_open_file(const char* path, u8 mode) { return int21({0x3D00u | mode, 0, 0, near(path), 0, 0}); }
NORVOSWP_RESIDENT DosReply dos_close_file(u16 handle) { return int21({0x3E00, handle, 0, 0, 0, 0}); }
NORVOSWP_RESIDENT DosReply dos_seek(u16 handle, u8 method, u32 offset) {
  // CX takes the high word and DX the low word: offset 00012345h becomes CX = 1 and DX = 2345h.
  return int21({0x4200u | method, handle, offset >> 16, offset & 0xFFFF, 0, 0});
}
NORVOSWP_RESIDENT DosReply dos_read_far(u16 handle, FarPointer to, u16 count) { return int21_far(0x3F00, handle, count, to); }
DosReply dos_write_far(u16 handle, FarPointer from, u16 count) { return int21_far(0x4000, handle, count, from); }
NORVOSWP_RESIDENT DosReply dos_write(u16 handle, const void* data, u16 count) {
  return int21({0x4000, handle, count, near(data), 0, 0});
}

NORVOSWP_RESIDENT DosReply dos_execute(const char* program, const u8* tail) {
  const u16 ds = data_segment();
  exec_block = {0, static_cast<u16>(near(tail)), ds, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const u32 r = dos_exec_raw(near(program), near(&exec_block));
  // Bit 31 marks a failure and the low word is then the DOS error: 80000002h becomes error 2.
  if ((r & 0x80000000u) != 0) return {static_cast<u16>(r), 0, true};
  return {0, 0, false};
}

NORVOSWP_RESIDENT DosReply dos_resize_block(u16 segment, u16 paragraphs) {
  u8 carry;
  u32 ax = 0x4A00;
  u32 bx = paragraphs;
  u32 es = segment;
  asm volatile("pushw %%es\n\tmov %w[seg], %%es\n\tint $0x21\n\tpopw %%es\n\tsetc %[c]"
               : [c] "=m"(carry), "+a"(ax), "+b"(bx)
               : [seg] "r"(es)
               : "memory", "cc");
  // BX is handed back as dx. When a block cannot grow, DOS leaves the largest possible size there.
  return {static_cast<u16>(ax), static_cast<u16>(bx), carry != 0};
}

DosReply dos_commit_file(u16 handle) { return int21({0x6800, handle, 0, 0, 0, 0}); }
DosReply dos_true_name(const char* path, char* buffer128) {
  return int21({0x6000, 0, 0, 0, near(path), near(buffer128)});
}
DosReply dos_device_info(u16 handle) { return int21({0x4400, handle, 0, 0, 0, 0}); }

DosReply dos_get_vector(u8 number) {
  u32 ax = 0x3500u | number;
  u32 bx = 0;
  u32 es;
  // ES has to reach DX before the pop brings back the launcher's own ES, which compiled code
  // relies on.
  asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %%dx\n\tpopw %%es"
               : "+a"(ax), "+b"(bx), "=d"(es)
               :
               : "memory", "cc");
  return {static_cast<u16>(bx), static_cast<u16>(es), false};
}

NORVOSWP_RESIDENT DosReply dos_set_vector(u8 number, FarPointer handler) {
  // Function 25h takes the handler in DS:DX, hence the far variant; BX and CX play no part.
  return int21_far(static_cast<u16>(0x2500u | number), 0, 0, handler);
}

FarPointer critical_error_handler() {
  return {data_segment(), static_cast<u16>(near(norvoswp_fail_critical_error))};
}
FarPointer break_handler() {
  return {data_segment(), static_cast<u16>(near(norvoswp_ignore_break))};
}

NORVOSWP_RESIDENT void dos_exit(u8 code) {
  asm volatile("int $0x21" : : "a"(u32{0x4C00u | code}) : "memory");
  __builtin_unreachable();
}

// The image as the linker script lays it out: the resident part from offset 100h of the
// prefix segment up to __resident_end, the rest up to __image_end.
extern "C" char __resident_end[];
// Only the addresses of these linker symbols mean anything; they are never read as variables.
extern "C" char __image_end[];

namespace {

u8 exe_header[16];
// Written by image_prepare_release and compared by image_reload. It is data, so it stays in memory
// while the part it describes is gone.
u32 image_sum;

// A rotating sum over the part behind the resident part (whole 32-bit words: the linker
// script aligns both ends to paragraphs).
NORVOSWP_RESIDENT u32 transient_sum() {
  u32 sum = 0;
  const u32* p = reinterpret_cast<const u32*>(near(__resident_end));
  const u32* end = reinterpret_cast<const u32*>(near(__image_end));
  // The rotation makes the order of words count: 1, 2 sums to 0 and 2, 1 to 5, where a plain XOR
  // gives 3 for both. The test for equality needs a length that is a multiple of four.
  for (; p != end; ++p) sum = ((sum << 1) | (sum >> 31)) ^ *p;
  return sum;
}

}  // namespace

NORVOSWP_RESIDENT u16 image_prepare_release() {
  image_sum = transient_sum();
  // Offsets count from the prefix, so its 256 bytes are included. Adding 15 rounds up: 1234h needs
  // 124h paragraphs.
  return static_cast<u16>((near(__resident_end) + 15) >> 4);
}

// DOS keeps the program file's full path behind the environment's closing NUL and a word
// count; the image stands in the file behind its MZ header.
NORVOSWP_RESIDENT bool image_reload() {
  const u16 prefix = dos_prefix_segment();
  u16 environment = 0;
  far_read({prefix, 0x2C}, &environment, 2);
  u16 at = 0;
  u8 pair[2] = {1, 1};
  for (;;) {
    // Ends the search in a block without a double NUL and keeps at + 4 below 8000h.
    if (at >= 0x7FFC) return false;
    far_read({environment, at}, pair, 2);
    // The first NUL ends the last text and the second the list, so the path starts four bytes on.
    // With "A=1" alone, at stops at 3 and the path begins at 7.
    if (pair[0] == 0 && pair[1] == 0) break;
    ++at;
  }
  // The path lies in the environment's segment, so DS has to point there during the open.
  const DosReply opened = int21_far(0x3D00, 0, 0, {environment, static_cast<u16>(at + 4)});
  if (opened.failed) return false;
  const u16 handle = opened.ax;
  bool ok = false;
  const u16 count = static_cast<u16>(near(__image_end) - near(__resident_end));
  const DosReply got = int21({0x3F00, handle, sizeof(exe_header), near(exe_header), 0, 0});
  if (!got.failed && got.ax == sizeof(exe_header) && exe_header[0] == 'M' && exe_header[1] == 'Z') {
    // Bytes 8 and 9 hold the header size in paragraphs, low byte first. The image starts at offset
    // 100h in memory but directly behind the header in the file: 20h paragraphs and a resident end
    // of 2100h give file offset 2200h.
    const u32 offset = static_cast<u32>(exe_header[8] | (exe_header[9] << 8)) * 16u +
                       (near(__resident_end) - 0x100);
    if (!dos_seek(handle, 0, offset).failed) {
      // Reads straight over the released range, so that memory must belong to the launcher again
      // by now.
      const DosReply read = int21({0x3F00, handle, count, near(__resident_end), 0, 0});
      ok = !read.failed && read.ax == count && transient_sum() == image_sum;
    }
  }
  dos_close_file(handle);
  return ok;
}

// Without the resident mark, so it can be called only once the released part is back in memory.
DosReply dos_child_return_code() { return int21({0x4D00, 0, 0, 0, 0, 0}); }

NORVOSWP_RESIDENT u16 dos_prefix_segment() {
  Registers r{0x6200, 0, 0, 0, 0, 0};
  u8 carry;
  asm volatile("int $0x21\n\tsetc %0" : "=m"(carry), "+a"(r.ax), "+b"(r.bx) : : "memory", "cc");
  return static_cast<u16>(r.bx);
}

FarPointer dos_list_of_lists() {
  u32 ax = 0x5200;
  u32 bx = 0;
  u32 es;
  asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %%dx\n\tpopw %%es"
               : "+a"(ax), "+b"(bx), "=d"(es)
               :
               : "memory", "cc");
  // Segment first here, whereas dos_get_vector returns the offset first.
  return {static_cast<u16>(es), static_cast<u16>(bx)};
}

NORVOSWP_RESIDENT void far_read(FarPointer from, void* to, u16 count) {
  u32 si = from.offset;
  u32 di = near(to);
  u32 cx = count;
  u32 segment = from.segment;
  // Only the source segment changes; ES still points at the launcher, where DI receives the bytes.
  // A count of 0 copies nothing.
  asm volatile("pushw %%ds\n\tmov %w[seg], %%ds\n\trep movsb\n\tpopw %%ds"
               : "+S"(si), "+D"(di), "+c"(cx)
               : [seg] "r"(segment)
               : "memory");
}

NORVOSWP_RESIDENT void far_write(FarPointer to, const void* from, u16 count) {
  u32 si = near(from);
  u32 di = to.offset;
  u32 cx = count;
  u32 segment = to.segment;
  asm volatile("pushw %%es\n\tmov %w[seg], %%es\n\trep movsb\n\tpopw %%es"
               : "+S"(si), "+D"(di), "+c"(cx)
               : [seg] "r"(segment)
               : "memory");
}

NORVOSWP_RESIDENT u16 bios_read_key() {
  u32 ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
  return static_cast<u16>(ax);
}

u16 bios_shift_state() {
  u32 ax = 0x0200;
  asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
  // Function 2 returns the shift flags in AL, so AH is masked off.
  return static_cast<u16>(ax & 0xFF);
}

}  // namespace norvoswp

// The compiler may call these for copies and clears of whole objects.
extern "C" {
// Resident, because resident code may copy objects while the rest of the image is gone. It copies
// upwards and expects ranges that do not overlap.
NORVOSWP_RESIDENT void* memcpy(void* to, const void* from, __SIZE_TYPE__ n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (n-- != 0) *d++ = *s++;
  return to;
}
NORVOSWP_RESIDENT void* memset(void* to, int value, __SIZE_TYPE__ n) {
  auto* d = static_cast<unsigned char*>(to);
  while (n-- != 0) *d++ = static_cast<unsigned char>(value);
  return to;
}
int program_main() {
  norvoswp::launcher_main();
  return 0;
}
}
