// KEYS: puts keys into the BIOS keyboard buffer (INT 16h function 05h) for the key waits of
// programs run later: "KEYS n" stuffs n Enter keys.
#include "launcher/dosbox/programs/dosrt.h"

extern "C" int program_main() {
  char args[128];
  rt::tail(args);
  const char* p = rt::skip_blanks(args);
  int n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
  for (int i = 0; i < n; ++i) {
    u32 ax = 0x0500;
    u32 cx = 0x1C0D;
    asm volatile("int $0x16" : "+a"(ax) : "c"(cx) : "memory", "cc");
  }
  return 0;
}
