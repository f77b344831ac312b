// HELD: a command that walks the memory chain and reports the memory held by the program
// whose main block is named NORVOSWP (the launcher that runs it): one line per block it owns
// ("HELD segment paragraphs") and the total ("HELD total bytes in count blocks"). It also
// shows the Ctrl-C and critical-error vectors that DOS keeps in each prefix from its own up
// the chain of parents, with the first bytes of the code they point to
// ("HELD vectors prefix 23 seg:off bytes 24 seg:off bytes").
#include "launcher/dosbox/programs/dosrt.h"

namespace {

bool named_launcher(u16 header) {
  const char* name = "NORVOSWP";
  for (u16 i = 0; i < 8; ++i) {
    if (rt::peek(header, static_cast<u16>(8 + i)) != static_cast<u8>(name[i])) return false;
  }
  return true;
}

// Calls `visit(header)` for each block of the chain; false when the chain is damaged.
template <typename Visit>
bool walk(Visit visit) {
  rt::Regs r{0x5200, 0, 0, 0, 0, 0, 0};
  rt::int21(r);
  u16 mcb = rt::peek16(r.es, static_cast<u16>(r.bx - 2));
  for (int count = 0; count < 2000; ++count) {
    const u8 type = rt::peek(mcb, 0);
    if (type != 'M' && type != 'Z') return false;
    visit(mcb);
    if (type == 'Z') return true;
    mcb = static_cast<u16>(mcb + rt::peek16(mcb, 3) + 1);
  }
  return false;
}

}  // namespace

extern "C" int program_main() {
  u16 launcher = 0;
  if (!walk([&](u16 h) {
        if (rt::peek16(h, 1) == h + 1 && named_launcher(h)) launcher = static_cast<u16>(h + 1);
      })) {
    rt::print("HELD chain damaged\r\n");
    return 1;
  }
  if (launcher == 0) {
    rt::print("HELD no launcher\r\n");
    return 1;
  }
  u32 bytes = 0;
  u32 blocks = 0;
  walk([&](u16 h) {
    if (rt::peek16(h, 1) != launcher) return;
    rt::print("HELD ");
    rt::print_hex(static_cast<u16>(h + 1), 4);
    rt::print(" ");
    rt::print_hex(rt::peek16(h, 3), 4);
    rt::print("\r\n");
    bytes += static_cast<u32>(rt::peek16(h, 3)) * 16u;
    ++blocks;
  });
  // DOS saves the INT 23h and 24h vectors of the parent in a program's prefix (offsets 0Eh
  // and 12h) when it starts the program; the parent's prefix is at offset 16h.
  u16 psp = rt::prefix();
  for (int level = 0; level < 6; ++level) {
    rt::print("HELD vectors ");
    rt::print_hex(psp, 4);
    for (u16 v = 0; v < 2; ++v) {
      const u16 off = rt::peek16(psp, static_cast<u16>(0x0E + 4 * v));
      const u16 seg = rt::peek16(psp, static_cast<u16>(0x10 + 4 * v));
      rt::print(v == 0 ? " 23 " : " 24 ");
      rt::print_hex(seg, 4);
      rt::print(":");
      rt::print_hex(off, 4);
      rt::print(" ");
      for (u16 i = 0; i < 3; ++i) rt::print_hex(rt::peek(seg, static_cast<u16>(off + i)), 2);
    }
    rt::print("\r\n");
    const u16 parent = rt::peek16(psp, 0x16);
    if (parent == psp || parent == 0) break;
    psp = parent;
  }
  rt::print("HELD total ");
  rt::print_dec(bytes);
  rt::print(" bytes in ");
  rt::print_dec(blocks);
  rt::print(" blocks\r\n");
  return 0;
}
