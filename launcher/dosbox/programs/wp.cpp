// WP: a stand-in for the large resident application. It sizes its memory block, fills
// everything behind its own image with a pattern, runs the launcher and then checks that its
// block, its header and the memory chain are as they were.
//
//   WP size-hex C|D|P [launcher arguments]
//     C  runs "COMSPEC /C NORVOSWP arguments" (first-fit allocation, as usual)
//     D  runs NORVOSWP.EXE directly with last-fit allocation, so that the free block behind
//        WP is still free while the launcher's command runs
//     P  runs "COMSPEC /C arguments": the command beside WP, without the launcher
//   A size written -hex keeps all the memory DOS gave WP but that many paragraphs, which stay
//   free for what WP starts.
//   A "T" right after the letter (CT, DT) skips the pattern and the checks, for timings.
#include "launcher/dosbox/programs/dosrt.h"

namespace {

char args[128];
char comspec[80];
u8 exec_tail[130];
struct [[gnu::packed]] ExecBlock {
  u16 environment, tail_offset, tail_segment, f1o, f1s, f2o, f2s;
} block;
constexpr u8 kSeed = 0x5A;

bool find_comspec() {
  const u16 env = rt::peek16(rt::prefix(), 0x2C);
  u16 at = 0;
  while (rt::peek(env, at) != 0) {
    const char* name = "COMSPEC=";
    u16 i = 0;
    while (name[i] != 0 && rt::peek(env, static_cast<u16>(at + i)) == static_cast<u8>(name[i])) ++i;
    if (name[i] == 0) {
      u16 n = 0;
      while (n < 79 && rt::peek(env, static_cast<u16>(at + i + n)) != 0) {
        comspec[n] = static_cast<char>(rt::peek(env, static_cast<u16>(at + i + n)));
        ++n;
      }
      comspec[n] = 0;
      return true;
    }
    while (rt::peek(env, at) != 0) ++at;
    ++at;
  }
  return false;
}

void strategy(u16 s) {
  rt::Regs r{0x5801, s, 0, 0, 0, 0, 0};
  rt::int21(r);
}

}  // namespace

extern "C" int program_main() {
  rt::tail(args);
  u32 size = 0;
  const char* p = rt::skip_blanks(args);
  const bool all_but = *p == '-';
  if (all_but) ++p;
  p = rt::hex(p, size);
  p = rt::skip_blanks(p);
  const bool direct = *p == 'D';
  const bool plain = *p == 'P';
  if (*p != 0) ++p;
  const bool timing = *p == 'T';
  if (timing) ++p;
  const char* rest = rt::skip_blanks(p);

  const u16 psp = rt::prefix();
  if (all_but) {
    const u32 given = rt::peek16(static_cast<u16>(psp - 1), 3);
    size = given > size ? given - size : 0;
  }
  rt::Regs r{0x4A00, size, 0, 0, 0, 0, psp};
  if (rt::int21(r)) {
    rt::print("WP cannot resize its block\r\n");
    return 1;
  }
  const u16 start = rt::first_free_paragraph();
  const u16 end = static_cast<u16>(timing ? start : psp + size);
  for (u16 seg = start; seg < end; ++seg) {
    for (u16 off = 0; off < 16; ++off) rt::poke(seg, off, rt::pattern(seg, off, kSeed));
  }
  rt::print("WP block ");
  rt::print_hex(psp, 4);
  rt::print(" size ");
  rt::print_hex(size, 4);
  rt::print("\r\n");
  rt::Regs largest{0x4800, 0xFFFF, 0, 0, 0, 0, 0};
  rt::int21(largest);
  rt::print("WP leaves ");
  rt::print_dec(static_cast<u32>(largest.bx & 0xFFFF) * 16);
  rt::print(" bytes free in one block\r\n");

  // The command to run.
  const char* program;
  u16 n = 0;
  auto put = [&](const char* s) {
    while (*s != 0 && n < 126) exec_tail[1 + n++] = static_cast<u8>(*s++);
  };
  if (direct) {
    program = "NORVOSWP.EXE";
    put(" ");
    put(rest);
    strategy(2);  // last fit
  } else {
    if (!find_comspec()) {
      rt::print("WP finds no COMSPEC\r\n");
      return 1;
    }
    program = comspec;
    put(plain ? " /C " : " /C NORVOSWP ");
    put(rest);
  }
  exec_tail[0] = static_cast<u8>(n);
  exec_tail[1 + n] = 0x0D;
  block = {0, static_cast<u16>(rt::near(exec_tail)), psp, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  u32 t0, t1;
  u16 c0, c1;
  rt::timer(t0, c0);
  const u32 result = dos_exec_raw(rt::near(program), rt::near(&block));
  rt::timer(t1, c1);
  if (direct) strategy(0);
  if ((result & 0x80000000u) != 0) {
    rt::print("WP could not start the launcher, error ");
    rt::print_dec(result & 0xFFFF);
    rt::print("\r\n");
  }
  rt::print("WP timer ");
  rt::print_dec(t0);
  rt::print(" ");
  rt::print_dec(c0);
  rt::print(" ");
  rt::print_dec(t1);
  rt::print(" ");
  rt::print_dec(c1);
  rt::print("\r\n");

  if (timing) return 0;

  // The block's contents.
  bool intact = true;
  for (u16 seg = start; seg < end && intact; ++seg) {
    for (u16 off = 0; off < 16; ++off) {
      if (rt::peek(seg, off) != rt::pattern(seg, off, kSeed)) {
        rt::print("WP memory changed at ");
        rt::print_hex(seg, 4);
        rt::print(":");
        rt::print_hex(off, 4);
        rt::print("\r\n");
        intact = false;
        break;
      }
    }
  }
  if (intact) rt::print("WP memory intact\r\n");

  // Its header and the chain.
  const u16 h = static_cast<u16>(psp - 1);
  if (rt::peek(h, 0) == 'M' && rt::peek16(h, 1) == psp && rt::peek16(h, 3) == size) {
    rt::print("WP header intact\r\n");
  } else {
    rt::print("WP header changed\r\n");
  }
  r = {0x5200, 0, 0, 0, 0, 0, 0};
  rt::int21(r);
  u16 mcb = rt::peek16(r.es, static_cast<u16>(r.bx - 2));
  for (int count = 1; count < 2000; ++count) {
    const u8 type = rt::peek(mcb, 0);
    if (type == 'Z') {
      rt::print("WP chain valid, ");
      rt::print_dec(static_cast<u32>(count));
      rt::print(" blocks\r\n");
      return 0;
    }
    const u16 next = static_cast<u16>(mcb + rt::peek16(mcb, 3) + 1);
    if (type != 'M' || next <= mcb) break;
    mcb = next;
  }
  rt::print("WP chain damaged at ");
  rt::print_hex(mcb, 4);
  rt::print("\r\n");
  return 0;
}
