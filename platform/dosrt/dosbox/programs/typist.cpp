// The script logic of TYPIST.EXE. The script file is a list of 4-byte records:
//   1, 0, word   a key, as INT 16h gives it (scan code high, character low)
//   2, 0, n      write the text screen (80 x 25) to SCRn.TXT, lines ended by CR LF
//   3, 0, ticks  let this many BIOS ticks pass with no key before the next record
//   4, 0, n      write MEMn.TXT: the conventional memory held by the running program (the
//                blocks of the current prefix), the free XMS and the memory chain
//   5, 0, 0      start the stopwatch (BIOS ticks, keys taken)
//   6, 0, n      write TIMEn.TXT: ticks and keys since the stopwatch started
//   7, 0, n      write TIMEn.TXT: the BIOS tick count now
//   8, 0, 0      the calls go to the BIOS while its keyboard buffer holds keys (type-ahead)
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
char chain_text[1800];  // the memory report's list of blocks (at most 36 of 48 characters)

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

void put_dec(char*& p, u32 v) {
  char b[12];
  int i = 0;
  do {
    b[i++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (i > 0) *p++ = b[--i];
}
void put_text(char*& p, const char* s) {
  while (*s != 0) *p++ = *s++;
}
void write_file(const char* prefix, u16 n, const char* data, u32 size) {
  char name[16];
  char* q = name;
  put_text(q, prefix);
  *q++ = static_cast<char>('0' + n / 10 % 10);
  *q++ = static_cast<char>('0' + n % 10);
  put_text(q, ".TXT");
  *q = 0;
  Regs c{0x3C00, 0, 0, near(name)};
  if (int21(c)) return;
  const u32 h = c.ax & 0xFFFF;
  Regs w{0x4000, h, size, near(data)};
  int21(w);
  Regs cl{0x3E00, h, 0, 0};
  int21(cl);
}

void memory_report(u16 n) {
  Regs p{0x6200, 0, 0, 0};
  int21(p);
  const u16 owner = static_cast<u16>(p.bx);
  u16 es;
  u32 bx;
  asm volatile("pushw %%es\n\tmovb $0x52, %%ah\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
               : "=r"(es), "=b"(bx) : : "eax", "memory");
  u16 seg = static_cast<u16>(peek(es, static_cast<u16>(bx - 2)) | (peek(es, static_cast<u16>(bx - 1)) << 8));
  u32 held = 0, blocks = 0;
  char* chain = chain_text;  // the whole chain, for the report's second part
  for (int guard = 0; guard < 36; ++guard) {
    const u8 type = peek(seg, 0);
    const u16 who = static_cast<u16>(peek(seg, 1) | (peek(seg, 2) << 8));
    const u16 size = static_cast<u16>(peek(seg, 3) | (peek(seg, 4) << 8));
    put_text(chain, "block ");
    put_dec(chain, seg);
    put_text(chain, " owner ");
    put_dec(chain, who);
    put_text(chain, " paragraphs ");
    put_dec(chain, size);
    put_text(chain, "\r\n");
    if (who == owner) {
      held += (static_cast<u32>(size) + 1) * 16;
      ++blocks;
    }
    if (type != 'M') break;
    seg = static_cast<u16>(seg + size + 1);
  }
  u32 xax = 0x4310, xbx = 0;
  u16 xes = 0;
  asm volatile("pushw %%es\n\tint $0x2f\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(xax), "=r"(xes), "+b"(xbx) : : "memory", "ecx", "edx");
  u32 entry = (static_cast<u32>(xes) << 16) | (xbx & 0xFFFF);
  u32 fax = 0x0800, fdx = 0, fbx = 0;
  asm volatile("lcallw *%[e]" : "+a"(fax), "+d"(fdx), "+b"(fbx) : [e] "m"(entry) : "memory", "ecx");
  char* q = line;
  put_text(q, "held ");
  put_dec(q, held);
  put_text(q, " bytes in ");
  put_dec(q, blocks);
  put_text(q, " blocks\r\nxms free ");
  put_dec(q, fdx & 0xFFFF);
  put_text(q, " KB, largest ");
  put_dec(q, fax & 0xFFFF);
  put_text(q, " KB\r\n");
  for (const char* from = chain_text; from < chain;) *q++ = *from++;
  write_file("MEM", n, line, static_cast<u32>(q - line));
}

u32 watch_ticks = 0;
u32 keys_taken = 0, watch_keys = 0;

void time_report(u16 n, bool since) {
  char* q = line;
  if (since) {
    put_text(q, "ticks ");
    put_dec(q, ticks() - watch_ticks);
    put_text(q, " keys ");
    put_dec(q, keys_taken - watch_keys);
  } else {
    put_text(q, "now ");
    put_dec(q, ticks());
  }
  put_text(q, "\r\n");
  write_file("TIME", n, line, static_cast<u32>(q - line));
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
    if (rec[0] == 8) {
      const u8 head = peek(0x40, 0x1A), tail = peek(0x40, 0x1C);
      if (head != tail) return 0x20000;
      ++pos;
      continue;
    }
    if (rec[0] == 4 || rec[0] == 5 || rec[0] == 6 || rec[0] == 7) {
      if (rec[0] == 4) memory_report(value);
      if (rec[0] == 5) {
        watch_ticks = ticks();
        watch_keys = keys_taken;
      }
      if (rec[0] == 6) time_report(value, true);
      if (rec[0] == 7) time_report(value, false);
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
    if (take) {
      ++pos;
      ++keys_taken;
    }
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
