// The real-mode part of NORVO.EXE's start: checks the machine, takes extended memory through
// the XMS driver, loads the 32-bit image from the program file into it, hands over to
// protected mode (start.S) and puts everything back when the image ends, normally or through
// a CPU exception. Compiled with -m16: 32-bit operations, 16-bit addresses, one segment.
#include <stddef.h>

#include "platform/dosrt/bootinfo.h"
#include "platform/dosrt/stub/checks.h"

using namespace dosrt;

extern "C" {
extern u16 rm_seg;
extern u8 gdtr[6];
extern u8 pm_idtr[6];
extern RmRegs rm_regs;
extern u32 image_entry;
extern u32 image_stack;
extern u32 boot_image_offset;
// These four describe the CPU exception that ended the run; stub_fatal prints them, so they must
// be filled in before it is entered.
extern u32 exc_number, exc_error, exc_eip, exc_cs;
extern u16 exc_entries[20];
extern u16 irq_entries[8];
extern char call_real_mode[], exit_to_real_mode[], exc_common[];
extern char int23_handler[], int24_handler[];
u32 enter_protected_mode();
u32 stub_main();
void stub_fatal();
BootInfo boot_info;
}

static_assert(offsetof(BootInfo, break_count) == 40, "start.S uses this offset");
static_assert(offsetof(BootInfo, critical_error) == 44, "start.S uses this offset");
static_assert(offsetof(BootInfo, prof_buffer) == 136 && offsetof(BootInfo, prof_phase) == 152,
              "start.S uses these offsets");
static_assert(offsetof(RmRegs, mode) == 34 && offsetof(RmRegs, call_off) == 36, "start.S");
static_assert(sizeof(ImageHeader) == 28, "image header");

namespace {

// Six slots of 8 bytes. Slot 0 is never written and stays zero, as the CPU requires of the null
// descriptor; stub_main fills the other five.
alignas(16) u8 gdt[6 * 8];
// Vectors 0-77h: the CPU exceptions, IRQ 0-7 at 08h-0Fh and IRQ 8-15 at 70h-77h, where DOS
// left the PICs; the rest are not present.
constexpr int kIdtEntries = 0x78;
alignas(16) u8 idt[kIdtEntries * 8];
alignas(16) u8 transfer[kTransferSize];
u32 xms_entry;
// Offset first, then segment, in the order get_vector stores them; set_vector takes the segment
// first, so the indices are swapped when the old handlers are put back.
u16 old23[2], old24[2];
bool vectors_set = false;
// Set only after the driver has accepted the A20 enable, so that restore_machine undoes an enable
// that really happened.
bool a20_enabled = false;
ImageHeader header;
// Bytes from the start of the first XMS block to image offset 0 (its 4 KiB alignment).
u32 block_skew = 0;

struct Regs {
  u32 ax, bx, cx, dx, si, di;
  u16 es;
};

// INT 21h with ES in and out; returns the carry flag.
bool int21(Regs& r) {
  bool carry;
  u16 es = r.es;
  // The MOV and POP after the interrupt leave the flags alone, so the carry read as the result is
  // still the one DOS returned.
  asm volatile("pushw %%es\n\tmovw %[es], %%es\n\tint $0x21\n\tmovw %%es, %[es]\n\tpopw %%es"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di), [es] "+m"(es)
               :
               : "memory");
  r.es = es;
  return carry;
}

void int10(u32& ax, u32& bx, u32& cx, u32& dx) {
  // Some BIOS versions destroy BP in video calls, and the compiler may be using it as its frame
  // pointer, so it is saved by hand. SI and DI are only declared lost.
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
               :
               : "memory", "cc", "esi", "edi");
}

u32 int2f(u32 ax, u32& bx, u16& es) {
  // The ES that the call returns has to leave through CX, because the stub's own ES is popped
  // before the compiler's code continues.
  asm volatile("pushw %%es\n\tint $0x2f\n\tmovw %%es, %%cx\n\tpopw %%es"
               : "+a"(ax), "+b"(bx), "=c"(es)
               :
               : "memory", "cc", "edx", "esi", "edi");
  return ax;
}

// A call of the XMS driver: AX = function; BX, DX in and out; SI = offset of a move block.
u16 xms(u16 function, u16& bx, u16& dx, u16 si = 0) {
  u32 ax = function, b = bx, d = dx;
  // A far call through the 16:16 pointer in xms_entry, which must have been fetched first. Most
  // functions return AX = 1 for success, but 0800h returns a size in KiB. BX and DX are
  // overwritten with what the driver left there, so callers reload them before the next call.
  asm volatile("lcallw *%[entry]"
               : "+a"(ax), "+b"(b), "+d"(d)
               : [entry] "m"(xms_entry), "S"(static_cast<u32>(si))
               : "memory", "cc", "ecx");
  bx = static_cast<u16>(b);
  dx = static_cast<u16>(d);
  return static_cast<u16>(ax);
}

// The offset within the stub's single segment, as DOS and the XMS driver expect it beside DS.
// Adding boot_info.stub_linear gives the linear address.
u32 near(const void* p) { return reinterpret_cast<u32>(p) & 0xFFFF; }

void write(const char* s, u32 n) {
  Regs r{0x4000, 1, n, near(s), 0, 0, 0};
  int21(r);
}
void print(const char* s) {
  u32 n = 0;
  while (s[n] != 0) ++n;
  write(s, n);
}
void print_dec(u32 v) {
  char b[12];
  int i = 12;
  // Digits are produced from the lowest up, so the buffer fills from its end. The loop body runs
  // once even for 0, which prints "0"; a 32-bit value has at most 10 digits and fits the 12 bytes.
  do {
    b[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  write(b + i, static_cast<u32>(12 - i));
}
void print_hex(u32 v, int digits) {
  char b[8];
  // Prints exactly the given number of digits, at most the 8 that the buffer holds. Higher digits
  // are dropped: 12345h with 4 digits gives 2345.
  for (int i = digits - 1; i >= 0; --i) {
    const u32 d = v & 15;
    b[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    v >>= 4;
  }
  write(b, static_cast<u32>(digits));
}

u8 peek(u16 seg, u16 off) {
  u8 v;
  // The program prefix's environment block lies outside the stub's segment, so the byte is read
  // through ES, which is restored at once.
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es"
               : "=q"(v)
               : "r"(static_cast<u32>(seg)), "b"(static_cast<u32>(off))
               : "memory");
  return v;
}

// The CPU wants base and limit scattered over the 8 bytes. For base 00111000h, limit FFFFFh and
// flags 0Ch, bytes 2-4 are 00 10 11, byte 6 is CFh (flags above limit bits 16-19) and byte 7 is
// 00.
void put_descriptor(u8* d, u32 base, u32 limit, u8 access, u8 flags) {
  d[0] = static_cast<u8>(limit);
  d[1] = static_cast<u8>(limit >> 8);
  d[2] = static_cast<u8>(base);
  d[3] = static_cast<u8>(base >> 8);
  d[4] = static_cast<u8>(base >> 16);
  d[5] = access;
  d[6] = static_cast<u8>((flags << 4) | ((limit >> 16) & 0x0F));
  d[7] = static_cast<u8>(base >> 24);
}

void put_gate(u8* g, u16 selector, u32 offset) {
  g[0] = static_cast<u8>(offset);
  g[1] = static_cast<u8>(offset >> 8);
  g[2] = static_cast<u8>(selector);
  g[3] = static_cast<u8>(selector >> 8);
  g[4] = 0;
  g[5] = 0x8E;  // present, ring 0, 32-bit interrupt gate
  g[6] = static_cast<u8>(offset >> 16);
  g[7] = static_cast<u8>(offset >> 24);
}

void put_pseudo(u8* p, u32 limit, u32 base) {
  p[0] = static_cast<u8>(limit);
  p[1] = static_cast<u8>(limit >> 8);
  p[2] = static_cast<u8>(base);
  p[3] = static_cast<u8>(base >> 8);
  p[4] = static_cast<u8>(base >> 16);
  p[5] = static_cast<u8>(base >> 24);
}

void set_vector(u8 n, u16 seg, u16 off) {
  Regs r{0x2500u | n, 0, 0, off, 0, 0, 0};
  // DS:DX is the handler: DS is the stub's own segment for our handlers; for the old ones
  // DS is switched for the call.
  asm volatile("pushw %%ds\n\tmovw %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds"
               : "+a"(r.ax)
               : [seg] "r"(static_cast<u32>(seg)), "d"(r.dx)
               : "memory", "cc");
}

void get_vector(u8 n, u16 out[2]) {
  Regs r{0x3500u | n, 0, 0, 0, 0, 0, 0};
  int21(r);
  out[0] = static_cast<u16>(r.bx);
  out[1] = r.es;
}

// The driver reads this block as 16 bytes without gaps. Unpacked, source_offset would move from
// byte 6 to byte 8 and every later field would be misread.
struct XmsMove {
  u32 length;
  u16 source_handle;
  u32 source_offset;  // seg:off when the handle is 0
  u16 dest_handle;
  u32 dest_offset;
} __attribute__((packed));
XmsMove move_block;

// The length must be even, a rule of the XMS move function; callers round it up. An offset counts
// from the start of the block, not from image offset 0, so image addresses need block_skew added.
bool xms_move(u32 length, u16 sh, u32 so, u16 dh, u32 dof) {
  move_block = XmsMove{length, sh, so, dh, dof};
  u16 bx = 0, dx = 0;
  return xms(0x0B00, bx, dx, static_cast<u16>(near(&move_block))) == 1;
}

// Puts back what the run changed, in the reverse order of taking it. Safe to call once from
// either the normal end or the fatal path.
void restore_machine(bool screen_from_image) {
  // StopProfiler already clears the divisor on a normal exit, so this branch serves a run that was
  // cut short while sampling.
  if (boot_info.prof_divisor != 0) {
    // The profiler's fast timer back to the BIOS's rate (divisor 65536, square wave).
    asm volatile("cli\n\tmovb $0x36, %%al\n\toutb %%al, $0x43\n\txorb %%al, %%al\n\t"
                 "outb %%al, $0x40\n\toutb %%al, $0x40\n\tsti" ::: "eax", "memory");
    boot_info.prof_divisor = 0;
  }
  u32 ax = 0x0F00, bx = 0, cx = 0, dx = 0;
  int10(ax, bx, cx, dx);
  // Bit 7 of the mode number is only the BIOS's "do not clear" mark and is masked off. Setting a
  // mode clears the screen and resets the cursor, so the saved text and the cursor are written
  // after it.
  if ((ax & 0x7F) != boot_info.video_mode || screen_from_image) {
    ax = boot_info.video_mode;
    int10(ax, bx, cx, dx);
  }
  // Has to run before the blocks are freed below, as the saved screen lives in the first one. 4000
  // bytes are 80 x 25 cells of character and attribute. Handle 0 makes the destination a seg:off
  // pair, for example B800:0000.
  if (screen_from_image && boot_info.screen_save != 0 && boot_info.xms_count > 0) {
    const u32 video = static_cast<u32>(boot_info.video_segment) << 16;
    xms_move(4000, boot_info.xms_handles[0], block_skew + boot_info.screen_save, 0, video);
  }
  ax = 0x0100;
  bx = 0;
  cx = boot_info.cursor_shape;
  int10(ax, bx, cx, dx);
  ax = 0x0200;
  bx = 0;
  dx = boot_info.cursor_pos;
  int10(ax, bx, cx, dx);
  if (vectors_set) {
    set_vector(0x23, old23[1], old23[0]);
    set_vector(0x24, old24[1], old24[0]);
    vectors_set = false;
  }
  // Each block is unlocked before it is freed, since the driver refuses to free a locked one. The
  // results are ignored: AllocateXms also lists a block whose lock failed, and for that one the
  // unlock just fails. DX is reloaded because the first call may change it.
  for (int i = boot_info.xms_count - 1; i >= 0; --i) {
    u16 bx2 = 0, dx2 = boot_info.xms_handles[i];
    xms(0x0D00, bx2, dx2);
    dx2 = boot_info.xms_handles[i];
    xms(0x0A00, bx2, dx2);
  }
  boot_info.xms_count = 0;
  if (a20_enabled) {
    u16 bx2 = 0, dx2 = 0;
    xms(0x0600, bx2, dx2);
    a20_enabled = false;
  }
}

const char* const kCannot = kCannotStart;

// The machine as CheckStart sees it.
struct RealMachine {
  unsigned Msw() {
    u16 msw;
    // SMSW is not privileged, so it also works in virtual 8086 mode, where it shows the protection
    // bit set.
    asm volatile("smsw %0" : "=r"(msw));
    return msw;
  }
  bool XmsDriver() {
    u32 bx = 0;
    u16 es = 0;
    return (int2f(0x4300, bx, es) & 0xFF) == 0x80;
  }
  void Print(const char* s) { print(s); }
};

u32 refuse(const char* why) {
  print(kCannot);
  print(why);
  print("\r\n");
  return 1;
}

// Indexed by vector number, so the order is fixed and the count must match exc_entries and the
// gate loop in stub_main.
const char* const kExceptionNames[20] = {
    "divide error", "debug", "NMI", "breakpoint", "overflow", "bound range", "invalid opcode",
    "no coprocessor", "double fault", "coprocessor segment", "invalid TSS", "segment not present",
    "stack fault", "general protection", "page fault", "reserved", "coprocessor error",
    "alignment check", "machine check", "SIMD"};

}  // namespace

extern "C" u32 stub_main() {
  // The same segment is the stub's own and the program prefix's, so prefix fields such as the
  // environment segment at 2Ch are read with it.
  const u16 seg = rm_seg;
  boot_info.magic = kBootMagic;
  boot_info.stub_seg = seg;
  boot_info.psp_seg = seg;
  boot_info.stub_linear = static_cast<u32>(seg) << 4;

  RealMachine machine;
  if (CheckStart(machine) != Refusal::None) return 1;

  u32 bx = 0;
  u16 es = 0;
  int2f(0x4310, bx, es);
  xms_entry = (static_cast<u32>(es) << 16) | (bx & 0xFFFF);
  boot_info.xms_entry = xms_entry;

  // The program file: its full path follows the environment's strings.
  const u16 env = static_cast<u16>(peek(seg, 0x2C) | (peek(seg, 0x2D) << 8));
  static char path[128];
  {
    u16 i = 0;
    while (!(peek(env, i) == 0 && peek(env, static_cast<u16>(i + 1)) == 0) && i < 0x7FF0) ++i;
    // The scan stops at the first of the two zeros that end the strings; 4 skips both and the
    // 16-bit count behind them. With "A=1", i stops at 3 and the path begins at 7.
    i = static_cast<u16>(i + 4);
    u16 n = 0;
    while (n < sizeof(path) - 1 && (path[n] = static_cast<char>(peek(env, i))) != 0) {
      ++n;
      ++i;
    }
    path[n] = 0;
  }
  Regs r{0x3D00, 0, 0, near(path), 0, 0, 0};
  if (int21(r)) {
    print(kCannot);
    print("its program file cannot be read: ");
    print(path);
    print("\r\n");
    return 1;
  }
  const u16 file = static_cast<u16>(r.ax);
  // Gives 0 on a DOS error and fewer bytes than asked for at the end of the file, so callers
  // compare the result with the exact size they need.
  auto read = [&](void* to, u32 n) -> u32 {
    Regs q{0x3F00, file, n, near(to), 0, 0, 0};
    if (int21(q)) return 0;
    return q.ax;
  };
  auto seek = [&](u32 pos) {
    Regs q{0x4200, file, pos >> 16, pos & 0xFFFF, 0, 0, 0};
    int21(q);
  };
  auto close = [&] {
    Regs q{0x3E00, file, 0, 0, 0, 0, 0};
    int21(q);
  };
  u8 mz[32];
  u32 image_at = 0;
  if (read(mz, 32) == 32) {
    const u32 pages = mz[4] | (mz[5] << 8);
    const u32 last = mz[2] | (mz[3] << 8);
    // The MZ header gives the size of the real-mode program in 512-byte pages, the last one
    // perhaps partly used; the image follows directly. 40 pages with 100 bytes in the last give 39
    // * 512 + 100 = 20068. If the header cannot be read, image_at stays 0 and the check below
    // refuses.
    image_at = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
    seek(image_at);
  }
  if (image_at == 0 || read(&header, sizeof header) != sizeof header || header.magic != kImageMagic) {
    close();
    return refuse("its program file is damaged (no 32-bit part).");
  }

  // One block for the image, its stack and the first part of the heap, 4 KiB aligned.
  const u32 need_kb = NeedKb(header.image_end, header.min_heap);
  u16 b16 = 0, d16 = 0;
  const u16 largest = xms(0x0800, b16, d16);
  boot_info.xms_free_kb = largest;
  if (CheckMachine(0, true, largest, need_kb) == Refusal::TooLittleXms) {  // mode, driver: above
    close();
    print(kCannot);
    print("it needs ");
    print_dec(need_kb);
    print(" KB of extended memory (XMS) in one block, and only ");
    print_dec(largest);
    print(" KB are free.\r\n");
    return 1;
  }
  // Cannot be cut short: need_kb is no larger than largest here, and that is a 16-bit value.
  d16 = static_cast<u16>(need_kb);
  if (xms(0x0900, b16, d16) != 1) {
    close();
    return refuse("the XMS driver refused to allocate its memory.");
  }
  const u16 handle = d16;
  // Recorded before the lock is tried, so that restore_machine frees the block if a later step
  // fails.
  boot_info.xms_handles[0] = handle;
  boot_info.xms_count = 1;
  boot_info.xms_kb_total = need_kb;
  d16 = handle;
  if (xms(0x0C00, b16, d16) != 1) {
    close();
    restore_machine(false);
    return refuse("the XMS driver refused to lock its memory.");
  }
  const u32 physical = (static_cast<u32>(d16) << 16) | b16;
  // Rounds up to a 4 KiB boundary: a block at 110400h gives base 111000h and a skew of C00h. The
  // 4096 bytes added in NeedKb pay for this loss.
  const u32 base = (physical + 4095) & ~4095u;
  block_skew = base - physical;
  boot_info.image_linear = base;
  boot_info.block_size = need_kb * 1024 - block_skew;
  if (xms(0x0500, b16, d16) != 1) {
    close();
    restore_machine(false);
    return refuse("the A20 line cannot be enabled.");
  }
  a20_enabled = true;

  // The image's bytes, through the transfer buffer into the block.
  seek(image_at);
  const u32 total = header.file_end - kImageBase;
  for (u32 done = 0; done < total;) {
    u32 chunk = total - done;
    if (chunk > kTransferSize) chunk = kTransferSize;
    const u32 got = read(transfer, chunk);
    // A short read counts as a failure, as total comes from the header. An odd last chunk is
    // rounded up for the driver: 1001 bytes move as 1002, the extra byte being whatever the buffer
    // holds.
    if (got != chunk ||
        !xms_move((chunk + 1) & ~1u, 0, (static_cast<u32>(seg) << 16) | near(transfer), handle,
                  block_skew + kImageBase + done)) {
      close();
      restore_machine(false);
      return refuse("its program file cannot be read to the end.");
    }
    done += chunk;
  }
  close();

  // The screen as it is.
  u32 ax = 0x0F00, vbx = 0, cx = 0, dx = 0;
  int10(ax, vbx, cx, dx);
  boot_info.video_mode = static_cast<u16>(ax & 0x7F);
  // Mode 7 is monochrome text, with its memory at B000h; the colour text modes use B800h.
  boot_info.video_segment = boot_info.video_mode == 7 ? 0xB000 : 0xB800;
  ax = 0x0300;
  vbx = 0;
  int10(ax, vbx, cx, dx);
  boot_info.cursor_shape = static_cast<u16>(cx);
  boot_info.cursor_pos = static_cast<u16>(dx);

  // Both old vectors are read before either is replaced; otherwise the stub's own handlers could
  // be saved as the old ones and outlive the program.
  get_vector(0x23, old23);
  get_vector(0x24, old24);
  set_vector(0x23, seg, static_cast<u16>(near(int23_handler)));
  set_vector(0x24, seg, static_cast<u16>(near(int24_handler)));
  vectors_set = true;

  const u32 stub_linear = boot_info.stub_linear;
  // The image's code and data segments start at its base and span 4 GiB (limit FFFFFh in 4 KiB
  // units), which lets its addresses wrap round to memory below the base. The three stub segments
  // cover the stub's 64 KiB: 16-bit code, data, and the same bytes again as 32-bit code.
  put_descriptor(gdt + 0x08, base, 0xFFFFF, 0x9A, 0xC);
  put_descriptor(gdt + 0x10, base, 0xFFFFF, 0x92, 0xC);
  put_descriptor(gdt + 0x18, stub_linear, 0xFFFF, 0x9A, 0x0);
  put_descriptor(gdt + 0x20, stub_linear, 0xFFFF, 0x92, 0x0);
  put_descriptor(gdt + 0x28, stub_linear, 0xFFFF, 0x9A, 0x4);
  put_pseudo(gdtr, sizeof gdt - 1, stub_linear + near(gdt));
  // Vectors 8-15 belong to both CPU exceptions and IRQ 0-7, so these entries receive either kind.
  for (int i = 0; i < 20; ++i) put_gate(idt + i * 8, kSelStubCode32, exc_entries[i]);
  for (int i = 0; i < 8; ++i) put_gate(idt + (0x70 + i) * 8, kSelStubCode32, irq_entries[i]);
  // Must follow the loop, whose gate for vector 6 it replaces. The handler is an image offset,
  // hence the flat code selector.
  if (header.ud_handler != 0) put_gate(idt + 6 * 8, kSelFlatCode, header.ud_handler);
  put_pseudo(pm_idtr, sizeof idt - 1, stub_linear + near(idt));

  // All offsets within the stub's segment. The image adds stub_linear to reach the registers and
  // the transfer buffer, and pairs the call, exit and fatal offsets with kSelStubCode32.
  boot_info.regs_offset = near(&rm_regs);
  boot_info.call_offset = near(call_real_mode);
  boot_info.exit_offset = near(exit_to_real_mode);
  boot_info.fatal_offset = near(exc_common);
  boot_info.transfer_offset = near(transfer);
  image_entry = header.entry;
  image_stack = header.stack_top;
  // The image reaches the boot block at its linear address less its own base (wrapping).
  boot_image_offset = stub_linear + near(&boot_info) - base;

  const u32 code = enter_protected_mode();
  restore_machine(false);
  // A DOS exit code is one byte, so 256 from the image would end as 0.
  return code & 0xFF;
}

extern "C" void stub_fatal() {
  // Comes before the printing, because setting the video mode would wipe the message.
  restore_machine(true);
  print("\r\nNORVO stopped: CPU exception ");
  print_dec(exc_number);
  const char* name = exc_number < 20 ? kExceptionNames[exc_number] : "unknown";
  print(" (");
  print(name);
  print(") at ");
  print_hex(exc_cs & 0xFFFF, 4);
  print(":");
  print_hex(exc_eip, 8);
  print(", error code ");
  print_hex(exc_error, 4);
  print(".\r\nThe screen, the interrupt vectors and the extended memory have been restored.\r\n");
  // Ends the program with exit code 255; the loop after it is there only in case DOS returns.
  Regs r{0x4CFF, 0, 0, 0, 0, 0, 0};
  int21(r);
  for (;;) {
  }
}
