// KEYS: puts keys into the BIOS keyboard buffer (INT 16h function 05h) for the key waits of
// programs run later: "KEYS n" stuffs n Enter keys; "KEYS R X" stuffs the keys R and X (the
// character with scan code 0); both may be mixed, in order.
#include "launcher/dosbox/programs/dosrt.h"

namespace {

void stuff(u32 key) {
  u32 ax = 0x0500;
  asm volatile("int $0x16" : "+a"(ax) : "c"(key) : "memory", "cc");
}

}  // namespace

extern "C" int program_main() {
  char args[128];
  rt::tail(args);
  for (const char* p = rt::skip_blanks(args); *p != 0; p = rt::skip_blanks(p)) {
    if (*p >= '0' && *p <= '9') {
      int n = 0;
      while (*p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
      for (int i = 0; i < n; ++i) stuff(0x1C0D);
    } else {
      stuff(static_cast<u8>(*p++));
    }
  }
  return 0;
}
