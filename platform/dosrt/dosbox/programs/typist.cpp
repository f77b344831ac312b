// The script logic of TYPIST.EXE. The script file is a list of 4-byte records:
//   1, 0, word   a key, as INT 16h gives it (scan code high, character low)
//   2, 0, n      write the text screen (80 x 25) to SCRn.TXT, lines ended by CR LF
//   3, 0, ticks  let this many BIOS ticks pass with no key before the next record
// The read function (10h) waits for the next key; the status function (11h) reports it
// without taking it. When the script is used up the calls go to the BIOS.
using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;

extern "C" {
extern u32 old16;
extern char int16_entry[];
u32 typist_install();
u32 typist_step(u32 function);
}

namespace {

constexpr u16 kMax = 4096;
u8 script[kMax * 4];
u16 count = 0;
u16 pos = 0;
u32 wait_until = 0;
bool waiting = false;
char line[82 * 25];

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
u32 ticks() {
  return peek(0x40, 0x6C) | (peek(0x40, 0x6D) << 8) | (static_cast<u32>(peek(0x40, 0x6E)) << 16);
}
void print(const char* s) {
  u32 n = 0;
  while (s[n] != 0) ++n;
  Regs r{0x4000, 1, n, near(s)};
  int21(r);
}

void dump(u16 n) {
  char name[] = "SCR000.TXT";
  name[3] = static_cast<char>('0' + n / 100 % 10);
  name[4] = static_cast<char>('0' + n / 10 % 10);
  name[5] = static_cast<char>('0' + n % 10);
  const u16 seg = (peek(0x40, 0x49) == 7) ? 0xB000 : 0xB800;
  u16 k = 0;
  for (u16 row = 0; row < 25; ++row) {
    for (u16 col = 0; col < 80; ++col) line[k++] = static_cast<char>(peek(seg, static_cast<u16>((row * 80 + col) * 2)));
    line[k++] = '\r';
    line[k++] = '\n';
  }
  Regs c{0x3C00, 0, 0, near(name)};
  if (int21(c)) return;
  const u32 h = c.ax & 0xFFFF;
  Regs w{0x4000, h, k, near(line)};
  int21(w);
  Regs cl{0x3E00, h, 0, 0};
  int21(cl);
}

}  // namespace

extern "C" u32 typist_step(u32 function) {
  const bool take = function == 0x10;
  for (;;) {
    if (pos >= count) return 0x20000;
    const u8* rec = script + pos * 4;
    const u16 value = static_cast<u16>(rec[2] | (rec[3] << 8));
    if (rec[0] == 2) {
      dump(value);
      ++pos;
      continue;
    }
    if (rec[0] == 3) {
      if (!waiting) {
        waiting = true;
        wait_until = ticks() + value;
      }
      if (ticks() < wait_until) {
        if (!take) return 0;
        asm volatile("sti\n\thlt");
        continue;
      }
      waiting = false;
      ++pos;
      continue;
    }
    if (take) ++pos;
    return 0x10000 | value;
  }
}

extern "C" u32 typist_install() {
  // The script's name is the command tail.
  char name[80];
  const u16 psp = [] {
    Regs r{0x6200, 0, 0, 0};
    int21(r);
    return static_cast<u16>(r.bx);
  }();
  u16 n = peek(psp, 0x80), i = 0, k = 0;
  while (i < n && peek(psp, static_cast<u16>(0x81 + i)) == ' ') ++i;
  while (i < n && k < 79) {
    const char ch = static_cast<char>(peek(psp, static_cast<u16>(0x81 + i++)));
    if (ch == ' ' || ch == '\r') break;
    name[k++] = ch;
  }
  name[k] = 0;
  Regs o{0x3D00, 0, 0, near(name)};
  if (int21(o)) {
    print("TYPIST: cannot open the script\r\n");
    return 1;
  }
  Regs rd{0x3F00, o.ax & 0xFFFF, sizeof script, near(script)};
  int21(rd);
  count = static_cast<u16>((rd.ax & 0xFFFF) / 4);
  Regs cl{0x3E00, o.ax & 0xFFFF, 0, 0};
  int21(cl);
  Regs g{0x3516, 0, 0, 0};
  u16 es;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g.ax), "=r"(es), "=b"(g.bx) : : "memory");
  old16 = (static_cast<u32>(es) << 16) | (g.bx & 0xFFFF);
  Regs s{0x2516, 0, 0, near(int16_entry)};
  int21(s);
  return 0;
}
