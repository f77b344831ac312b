// FILL: a command that takes every free byte it can get and overwrites it, then lists the
// ranges it held ("FILL first-last", segments in hexadecimal, last inclusive). It first
// prints its command tail ("FILL tail [...]").
#include "launcher/dosbox/programs/dosrt.h"

namespace {

void fill(u16 from, u16 to) {
  for (u16 seg = from; seg != to; ++seg) {
    for (u16 off = 0; off < 16; ++off) rt::poke(seg, off, 0xF6);
  }
  rt::print("FILL ");
  rt::print_hex(from, 4);
  rt::print("-");
  rt::print_hex(static_cast<u16>(to - 1), 4);
  rt::print("\r\n");
}

}  // namespace

extern "C" int program_main() {
  char args[128];
  rt::tail(args);
  rt::print("FILL tail [");
  rt::print(args);
  rt::print("]\r\n");
  const u16 psp = rt::prefix();
  // The program's own block first (DOS gave it the largest free block).
  fill(rt::first_free_paragraph(), static_cast<u16>(psp + rt::peek16(static_cast<u16>(psp - 1), 3)));
  for (int i = 0; i < 16; ++i) {
    rt::Regs r{0x4800, 0xFFFF, 0, 0, 0, 0, 0};
    rt::int21(r);  // fails and tells the largest size
    if (r.bx == 0) break;
    const u32 want = r.bx;
    r = {0x4800, want, 0, 0, 0, 0, 0};
    if (rt::int21(r)) break;
    const u16 seg = static_cast<u16>(r.ax);
    fill(seg, static_cast<u16>(seg + want));
  }
  return 0;
}
