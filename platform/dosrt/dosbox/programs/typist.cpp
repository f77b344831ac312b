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
//   9, 0, 0      Ctrl-Break: the key word 0000h, as the BIOS buffers it, and at the program's
//                next INT 21h call INT 23h, as DOS raises it when it finds the break
//   10, 0, code  the next open (3Dh, 6Ch) of the file named by TYPIST's second argument meets
//                a critical error with this error code (low byte; 2: drive not ready) and
//                INT 24h flags (high byte, 0 for the usual 38h), as a failing
//                drive raises it: INT 24h, and the handler's answer is carried out (at the
//                script's start it is in force from the start, as is record 12 there)
//   12, 0, 0     from now on the file named by TYPIST's second argument is read-only, as DOS
//                treats a file with the read-only attribute: a create, a delete, a rename or
//                an open for writing fails with 5 (access denied); DOSBox itself lets
//                programs write such files
//   13, 0, rc    a click of the left mouse button on row r (high byte), column c: the program's
//                next INT 33h position calls see the button down there once, then up
//   11, 0, n     write DOSn.TXT: the Ctrl-Breaks raised and how the handler returned, and
//                the critical errors raised and the handler's last answer, and the keys
//                typed through the keyboard and lost
//   14, 0, n     the next n (at most 16) key records are typed through the keyboard, one per
//                timer tick, from the program's first open of the file named by TYPIST's
//                second argument on (at the script's start; so they are typed while the
//                program reads that file): each key goes through the keyboard controller and
//                IRQ 1 into the BIOS buffer, and a key struck while the controller still holds
//                the last one is lost, as with a keyboard that keeps none. The calls then go
//                to the BIOS while typing goes on or its buffer holds keys
// The read function (10h) waits for the next key; the status function (11h) reports it
// without taking it. When the script is used up the calls go to the BIOS.
using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;

extern "C" {
extern u32 old16, old21, old33, old08, old15;
extern char int16_entry[], int21_entry[], int33_entry[], int08_entry[], int15_entry[];
extern u16 type_keys[16], type_count, type_next, type_lost, type_typed, kbd_key;
extern u8 type_armed;
extern u16 click_x, click_y;
extern u8 click_stage;
extern u16 caller_bx, crit_ax, crit_di, fake_code, fake_bx, breaks_iret, breaks_retf;
extern u8 crit_answer;
u32 typist_install();
u32 typist_step(u32 function);
u32 typist_dos(u32 ax, u32 seg, u32 dx, u32 si);
}

namespace {

constexpr u16 kMax = 4096;
u8 script[kMax * 4];
u16 count = 0;
u16 pos = 0;
u32 wait_until = 0;
bool waiting = false;
char line[82 * 25];
char chain_text[1800];
char target[16];           // the file name for the critical error, upper case
bool break_pending = false;
u16 crit_code = 0;         // the error code of the next critical error, 0 for none
u8 crit_flags = 0x38;      // its AH: disk, read; Fail, Retry and Ignore allowed
u16 crit_raised = 0;
bool read_only = false;
u16 refusals = 0;  // the memory report's list of blocks (at most 36 of 48 characters)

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

void dos_report(u16 n) {
  char* q = line;
  put_text(q, "breaks ");
  put_dec(q, static_cast<u32>(breaks_iret) + breaks_retf);
  put_text(q, " iret ");
  put_dec(q, breaks_iret);
  put_text(q, " retf ");
  put_dec(q, breaks_retf);
  put_text(q, "\r\ncritical ");
  put_dec(q, crit_raised);
  put_text(q, " answer ");
  put_dec(q, crit_answer);
  put_text(q, "\r\nrefused ");
  put_dec(q, refusals);
  put_text(q, "\r\ntyped ");
  put_dec(q, type_typed);
  put_text(q, " lost ");
  put_dec(q, type_lost);
  put_text(q, "\r\n");
  write_file("DOS", n, line, static_cast<u32>(q - line));
}

// A record 10's value: the error code in the low byte, and in the high byte the INT 24h
// flags (AH) where they are not the usual 38h (for example 30h: no Fail allowed).
void set_critical(u16 value) {
  crit_code = value & 0xFF;
  crit_flags = (value >> 8) != 0 ? static_cast<u8>(value >> 8) : u8{0x38};
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether the path at seg:off names the target file (in any folder, any case).
bool is_target(u16 seg, u16 off) {
  if (target[0] == 0) return false;
  u16 start = off, i = off;
  for (; peek(seg, i) != 0 && i - off < 128; ++i) {
    const char c = static_cast<char>(peek(seg, i));
    if (c == '\\' || c == '/' || c == ':') start = static_cast<u16>(i + 1);
  }
  u16 k = 0;
  for (u16 j = start; j < i; ++j, ++k) {
    if (target[k] == 0 || upper(static_cast<char>(peek(seg, j))) != target[k]) return false;
  }
  return target[k] == 0;
}

}  // namespace

// Called at every INT 21h call of the program: 0 passes it on, 1 raises INT 23h first, 2
// raises INT 24h (crit_ax, crit_di) instead, 3 answers the extended error (59h) of the call
// that failed (fake_code), 4 fails the call with fake_code.
extern "C" u32 typist_dos(u32 ax, u32 seg, u32 dx, u32 si) {
  const u8 function = static_cast<u8>(ax >> 8);
  if (break_pending) {
    break_pending = false;
    return 1;
  }
  if (function == 0x59 && fake_code != 0) return 3;
  fake_code = 0;
  if (read_only) {
    const u8 al = static_cast<u8>(ax);
    const bool writes = function == 0x3C || function == 0x41 || function == 0x56 || function == 0x5B ||
                        (function == 0x3D && (al & 3) != 0) || (function == 0x6C && (caller_bx & 3) != 0);
    if (writes && is_target(static_cast<u16>(seg), static_cast<u16>(function == 0x6C ? si : dx))) {
      ++refusals;
      fake_code = 5;       // access denied
      fake_bx = 0x0303;    // class authorization (3), action user (3)
      return 4;
    }
  }
  if (type_count != 0 && !type_armed && (function == 0x3D || function == 0x6C) &&
      is_target(static_cast<u16>(seg), static_cast<u16>(function == 0x3D ? dx : si))) {
    type_armed = 1;
  }
  if (crit_code != 0 && (function == 0x3D || function == 0x6C)) {
    const u16 seg16 = static_cast<u16>(seg), off = static_cast<u16>(function == 0x3D ? dx : si);
    if (is_target(seg16, off)) {
      u8 drive = 0;
      if (peek(seg16, static_cast<u16>(off + 1)) == ':') {
        drive = static_cast<u8>(upper(static_cast<char>(peek(seg16, off))) - 'A');
      } else {
        Regs d{0x1900, 0, 0, 0};
        int21(d);  // TYPIST's own call: passed straight on
        drive = static_cast<u8>(d.ax);
      }
      crit_ax = static_cast<u16>((crit_flags << 8) | drive);
      crit_di = crit_code;
      crit_code = 0;
      ++crit_raised;
      fake_code = 83;      // fail on INT 24h
      fake_bx = 0x0D04;    // class unknown (13), action abort (4)
      return 2;
    }
  }
  return 0;
}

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
      if (type_next < type_count || kbd_key != 0) {  // typing goes on
        if (!take) return 0;
        asm volatile("sti\n\thlt");
        continue;
      }
      ++pos;
      continue;
    }
    if (rec[0] == 10 || rec[0] == 11 || rec[0] == 12) {
      if (rec[0] == 10) set_critical(value);
      if (rec[0] == 12) read_only = true;
      if (rec[0] == 11) dos_report(value);
      ++pos;
      continue;
    }
    if (rec[0] == 13) {
      click_y = static_cast<u16>((value >> 8) * 8);
      click_x = static_cast<u16>((value & 0xFF) * 8);
      click_stage = 1;
      ++pos;
      if (!take) return 0;  // no key now: the program looks at the mouse
      continue;
    }
    if (rec[0] == 9) {
      if (take) {
        ++pos;
        break_pending = true;
      }
      return 0x10000;  // the key word 0000h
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
  // The file for the critical errors, if any.
  while (i < n && peek(psp, static_cast<u16>(0x81 + i)) == ' ') ++i;
  for (k = 0; i < n && k < sizeof target - 1; ++k) {
    const char ch = static_cast<char>(peek(psp, static_cast<u16>(0x81 + i++)));
    if (ch == ' ' || ch == '\r') break;
    target[k] = upper(ch);
  }
  target[k] = 0;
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
  for (; pos < count && (script[pos * 4] == 10 || script[pos * 4] == 12 || script[pos * 4] == 14); ++pos) {
    const u16 value = static_cast<u16>(script[pos * 4 + 2] | (script[pos * 4 + 3] << 8));
    if (script[pos * 4] == 14) {
      for (u16 j = 0; j < value && j < 16 && pos + 1 < count && script[(pos + 1) * 4] == 1; ++j) {
        ++pos;
        type_keys[type_count++] = static_cast<u16>(script[pos * 4 + 2] | (script[pos * 4 + 3] << 8));
      }
    } else if (script[pos * 4] == 12) {
      read_only = true;
    } else {
      set_critical(value);
    }
  }
  Regs g{0x3516, 0, 0, 0};
  u16 es;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g.ax), "=r"(es), "=b"(g.bx) : : "memory");
  old16 = (static_cast<u32>(es) << 16) | (g.bx & 0xFFFF);
  Regs s{0x2516, 0, 0, near(int16_entry)};
  int21(s);
  Regs g21{0x3521, 0, 0, 0};
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g21.ax), "=r"(es), "=b"(g21.bx) : : "memory");
  old21 = (static_cast<u32>(es) << 16) | (g21.bx & 0xFFFF);
  Regs s21{0x2521, 0, 0, near(int21_entry)};
  int21(s21);
  if (type_count != 0) {
    Regs g08{0x3508, 0, 0, 0};
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g08.ax), "=r"(es), "=b"(g08.bx) : : "memory");
    old08 = (static_cast<u32>(es) << 16) | (g08.bx & 0xFFFF);
    Regs g15{0x3515, 0, 0, 0};
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g15.ax), "=r"(es), "=b"(g15.bx) : : "memory");
    old15 = (static_cast<u32>(es) << 16) | (g15.bx & 0xFFFF);
    Regs s15{0x2515, 0, 0, near(int15_entry)};
    int21(s15);
    Regs s08{0x2508, 0, 0, near(int08_entry)};
    int21(s08);
  }
  Regs g33{0x3533, 0, 0, 0};
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "+a"(g33.ax), "=r"(es), "=b"(g33.bx) : : "memory");
  old33 = (static_cast<u32>(es) << 16) | (g33.bx & 0xFFFF);
  if (old33 != 0) {  // only over a mouse driver
    Regs s33{0x2533, 0, 0, near(int33_entry)};
    int21(s33);
  }
  return 0;
}
