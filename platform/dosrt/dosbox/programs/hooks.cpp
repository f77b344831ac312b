// The installation and the report of HOOKS.EXE (handlers in hooks.S).
//   HOOKS          installs the hooks and stays resident; turns the clock's periodic
//                  interrupt on (1024 per second, IRQ 8) and the timer's channel 0 to a rate
//                  generator at the BIOS's rate
//   HOOKS REPORT   prints the resident copy's counts since the installation, one per line:
//                  "bios" (the BIOS tick count now), "int08", "int1c", "int28", "int2f",
//                  "int70", and "late max <us>" / "late mean <us>": the time from a timer
//                  interrupt's arrival to the INT 08h handler since the last report; then
//                  starts the next lateness measurement
using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;

extern "C" {
extern u32 old08, old1c, old28, old2f, old70;
extern u32 count08, count1c, count28, count2f, count70, late_sum;
extern u16 late_max;
extern char int08_entry[], int1c_entry[], int28_entry[], int2f_entry[], int70_entry[];
u32 hooks_main();
}

namespace {

u32 near(const void* p) { return reinterpret_cast<u32>(p) & 0xFFFF; }

struct Regs {
  u32 ax, bx, cx, dx;
};
bool int21(Regs& r) {
  bool carry;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx) : : "memory", "esi", "edi");
  return carry;
}
u8 peek(u16 seg, u16 off) {
  u8 v;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es"
               : "=q"(v) : "r"(static_cast<u32>(seg)), "b"(static_cast<u32>(off)) : "memory");
  return v;
}
void poke(u16 seg, u16 off, u8 v) {
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %2, %%es:(%w1)\n\tpopw %%es"
               : : "r"(static_cast<u32>(seg)), "b"(static_cast<u32>(off)), "q"(v) : "memory");
}
u32 peek32(u16 seg, const void* at) {
  const u16 off = static_cast<u16>(near(at));
  u32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | peek(seg, static_cast<u16>(off + i));
  return v;
}
void outb(u16 port, u8 v) { asm volatile("outb %b0, %w1" : : "a"(v), "Nd"(port)); }
u8 inb(u16 port) {
  u8 v;
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
u8 cmos(u8 reg) {
  outb(0x70, reg);
  return inb(0x71);
}
void set_cmos(u8 reg, u8 v) {
  outb(0x70, reg);
  outb(0x71, v);
}

void print(const char* s) {
  u32 n = 0;
  while (s[n] != 0) ++n;
  Regs r{0x4000, 1, n, near(s)};
  int21(r);
}
void print_dec(u32 v) {
  char b[12];
  int i = 12;
  do {
    b[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  Regs r{0x4000, 1, static_cast<u32>(12 - i), near(b + i)};
  int21(r);
}
void line(const char* name, u32 v) {
  print(name);
  print(" ");
  print_dec(v);
  print("\r\n");
}

u32 hook(u8 vector, const char* entry) {
  Regs g{0x3500u | vector, 0, 0, 0};
  u16 es;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g.ax), "=r"(es), "=b"(g.bx) : : "memory");
  Regs s{0x2500u | vector, 0, 0, near(entry)};
  int21(s);
  return (static_cast<u32>(es) << 16) | (g.bx & 0xFFFF);
}

// The resident copy's segment, or 0.
u16 resident() {
  u32 ax = 0xD7A0;
  u16 es = 0;
  asm volatile("pushw %%es\n\tpushl %%ebp\n\txorw %%bx, %%bx\n\tmovw %%bx, %%es\n\tint $0x2f\n\t"
               "movw %%es, %%bx\n\tpopl %%ebp\n\tpopw %%es"
               : "+a"(ax), "=b"(es) : : "memory", "ecx", "edx", "esi", "edi");
  return (ax & 0xFFFF) == 0xD7FF ? es : 0;
}

bool has_word(const char* word) {
  Regs p{0x6200, 0, 0, 0};
  int21(p);
  const u16 psp = static_cast<u16>(p.bx);
  const u8 n = peek(psp, 0x80);
  for (u16 i = 0; i < n; ++i) {
    u16 k = 0;
    while (word[k] != 0 && i + k < n && (peek(psp, static_cast<u16>(0x81 + i + k)) & 0xDF) == word[k]) ++k;
    if (word[k] == 0) return true;
  }
  return false;
}

u32 clocks_to_us(u32 clocks) { return clocks * 838 / 1000; }

}  // namespace

extern "C" u32 hooks_main() {
  if (has_word("REPORT")) {
    const u16 seg = resident();
    if (seg == 0) {
      print("HOOKS is not installed\r\n");
      return 2;
    }
    asm volatile("cli");
    const u32 bios = peek(0x40, 0x6C) | (peek(0x40, 0x6D) << 8) | (static_cast<u32>(peek(0x40, 0x6E)) << 16);
    const u32 n08 = peek32(seg, &count08), sum = peek32(seg, &late_sum);
    const u32 max = peek32(seg, &late_max) & 0xFFFF;
    // The next measurement starts now: the sum and maximum go back to 0 (count08 stays, and
    // the mean is taken over the interrupts since the last report).
    static u32 base_count = 0;
    for (int i = 0; i < 4; ++i) poke(seg, static_cast<u16>(near(&late_sum) + i), 0);
    poke(seg, static_cast<u16>(near(&late_max)), 0);
    poke(seg, static_cast<u16>(near(&late_max) + 1), 0);
    // The count of the last report is kept in the resident copy's old report base.
    const u32 last = peek32(seg, &base_count);
    for (int i = 0; i < 4; ++i) poke(seg, static_cast<u16>(near(&base_count) + i), static_cast<u8>(n08 >> (8 * i)));
    asm volatile("sti");
    line("bios", bios);
    line("int08", n08);
    line("int1c", peek32(seg, &count1c));
    line("int28", peek32(seg, &count28));
    line("int2f", peek32(seg, &count2f));
    line("int70", peek32(seg, &count70));
    line("late max", clocks_to_us(max));
    line("late mean", clocks_to_us(n08 > last ? sum / (n08 - last) : 0));
    return 1;
  }
  if (resident() != 0) {
    print("HOOKS is already installed\r\n");
    return 2;
  }
  old08 = hook(0x08, int08_entry);
  old1c = hook(0x1C, int1c_entry);
  old28 = hook(0x28, int28_entry);
  old2f = hook(0x2F, int2f_entry);
  old70 = hook(0x70, int70_entry);
  asm volatile("cli");
  // Channel 0: rate generator, divisor 65536, the BIOS's 18.2 per second.
  outb(0x43, 0x34);
  outb(0x40, 0);
  outb(0x40, 0);
  // The real-time clock: periodic interrupt at 1024 per second (rate 6), IRQ 8 unmasked, and
  // the cascade (IRQ 2) on the first PIC.
  set_cmos(0x0A, static_cast<u8>((cmos(0x0A) & 0xF0) | 0x06));
  set_cmos(0x0B, static_cast<u8>(cmos(0x0B) | 0x40));
  (void)cmos(0x0C);
  outb(0xA1, static_cast<u8>(inb(0xA1) & ~0x01));
  outb(0x21, static_cast<u8>(inb(0x21) & ~0x04));
  asm volatile("sti");
  print("HOOKS installed\r\n");
  return 0;
}
