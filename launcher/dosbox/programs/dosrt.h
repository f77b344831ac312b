// A few real-mode helpers for the programs that the DOSBox tests run (built with the same
// toolchain and start code as the launcher).
#pragma once

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;

extern "C" u32 dos_exec_raw(u32 program, u32 parameter_block);
extern char __stack_top[];

namespace rt {

struct Regs {
  u32 ax, bx, cx, dx, si, di;
  u16 es;
};

// INT 21h; ES is passed in and read back, and set back to DS afterwards. Memory operands are
// only touched while the stack pointer is where the compiler left it.
inline bool int21(Regs& r) {
  bool carry;
  u16 es = r.es;
  asm volatile("movw %[es], %%es\n\tint $0x21\n\tmovw %%es, %[es]\n\tpushw %%ds\n\tpopw %%es"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di), [es] "+m"(es)
               :
               : "memory");
  r.es = es;
  return carry;
}

inline u32 near(const void* p) { return reinterpret_cast<u32>(p) & 0xFFFF; }

inline u8 peek(u16 seg, u16 off) {
  u8 v;
  u32 s = seg;
  u32 o = off;
  asm volatile("pushw %%es\n\tmov %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es" : "=q"(v) : "r"(s), "b"(o) : "memory");
  return v;
}

inline void poke(u16 seg, u16 off, u8 v) {
  u32 s = seg;
  u32 o = off;
  asm volatile("pushw %%es\n\tmov %w0, %%es\n\tmovb %2, %%es:(%w1)\n\tpopw %%es" : : "r"(s), "b"(o), "q"(v) : "memory");
}

inline u16 peek16(u16 seg, u16 off) {
  return static_cast<u16>(peek(seg, off) | (peek(seg, static_cast<u16>(off + 1)) << 8));
}

inline u16 prefix() {
  Regs r{0x6200, 0, 0, 0, 0, 0, 0};
  int21(r);
  return static_cast<u16>(r.bx);
}

inline void write(const char* s, u16 n) {
  Regs r{0x4000, 1, n, near(s), 0, 0, 0};
  int21(r);
}

inline void print(const char* s) {
  u16 n = 0;
  while (s[n] != 0) ++n;
  write(s, n);
}

inline void print_hex(u32 v, int digits) {
  char b[9];
  for (int i = digits - 1; i >= 0; --i) {
    const u32 d = v & 15;
    b[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    v >>= 4;
  }
  write(b, static_cast<u16>(digits));
}

inline void print_dec(u32 v) {
  char b[12];
  int n = 0;
  do {
    b[11 - n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  write(b + 12 - n, static_cast<u16>(n));
}

// The command tail (NUL-terminated, carriage return removed) into `out` (128 bytes).
inline void tail(char* out) {
  const u16 p = prefix();
  const u8 n = peek(p, 0x80);
  u16 i = 0;
  for (; i < n && i < 127; ++i) {
    const char c = static_cast<char>(peek(p, static_cast<u16>(0x81 + i)));
    if (c == 0x0D) break;
    out[i] = c;
  }
  out[i] = 0;
}

inline const char* skip_blanks(const char* s) {
  while (*s == ' ') ++s;
  return s;
}

// Reads a hexadecimal number; returns where it stopped.
inline const char* hex(const char* s, u32& v) {
  v = 0;
  for (;; ++s) {
    const char c = *s;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<u32>(c - '0');
    else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<u32>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<u32>(c - 'a' + 10);
    else return s;
  }
}

// The first paragraph after the program's image and stack.
inline u16 first_free_paragraph() {
  return static_cast<u16>(prefix() + ((near(__stack_top) + 15) >> 4));
}

// The pattern byte that a test program stores at seg:off.
inline u8 pattern(u16 seg, u16 off, u8 seed) {
  return static_cast<u8>(seed + (seg & 0xFF) * 3 + (seg >> 8) + off * 7);
}

// The BIOS tick count and the timer's count-down within the tick, for timings.
inline void timer(u32& ticks, u16& counter) {
  asm volatile("cli");
  ticks = static_cast<u32>(peek16(0x40, 0x6C)) | (static_cast<u32>(peek16(0x40, 0x6E)) << 16);
  u32 lo, hi;
  asm volatile("movb $0, %%al\n\toutb %%al, $0x43\n\tinb $0x40, %%al\n\tmovzbl %%al, %0\n\tinb $0x40, %%al\n\tmovzbl %%al, %1"
               : "=r"(lo), "=r"(hi) : : "eax");
  asm volatile("sti");
  counter = static_cast<u16>(lo | (hi << 8));
}

}  // namespace rt
