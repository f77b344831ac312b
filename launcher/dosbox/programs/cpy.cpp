// CPY: copies a file through memory in chunks of 65,520 bytes ("CPY FROM TO"), the way a DOS
// program moves data; a yardstick for the launcher's swap file transfer.
#include "launcher/dosbox/programs/dosrt.h"

namespace {

bool call(rt::Regs& r) { return !rt::int21(r); }

// DOS function 3Fh or 40h with DS:DX = segment:0000.
bool transfer(u16 function, u16 handle, u16 segment, u16 count, u16& moved) {
  u32 ax = function;
  u32 seg = segment;
  u8 carry;
  asm volatile("pushw %%ds\n\tmov %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds\n\tsetc %[c]"
               : [c] "=m"(carry), "+a"(ax)
               : [seg] "D"(seg), "b"(u32{handle}), "c"(u32{count}), "d"(u32{0})
               : "memory", "cc");
  moved = static_cast<u16>(ax);
  return carry == 0;
}

}  // namespace

extern "C" int program_main() {
  char args[128];
  rt::tail(args);
  char* from = const_cast<char*>(rt::skip_blanks(args));
  char* p = from;
  while (*p != 0 && *p != ' ') ++p;
  if (*p == 0) {
    rt::print("usage: CPY FROM TO\r\n");
    return 1;
  }
  *p++ = 0;
  char* to = const_cast<char*>(rt::skip_blanks(p));
  rt::Regs r{0x3D00, 0, 0, rt::near(from), 0, 0, 0};
  if (!call(r)) return 1;
  const u16 in = static_cast<u16>(r.ax);
  r = {0x3C00, 0, 0, rt::near(to), 0, 0, 0};
  if (!call(r)) return 1;
  const u16 out = static_cast<u16>(r.ax);
  const u16 buffer = rt::first_free_paragraph();
  for (;;) {
    u16 got = 0;
    if (!transfer(0x3F00, in, buffer, 0xFFF0, got) || got == 0) break;
    u16 put = 0;
    if (!transfer(0x4000, out, buffer, got, put) || put != got) break;
  }
  r = {0x3E00, in, 0, 0, 0, 0, 0};
  rt::int21(r);
  r = {0x3E00, out, 0, 0, 0, 0, 0};
  rt::int21(r);
  return 0;
}
