// TICKS: prints "T ticks counter", the BIOS tick count and the timer's count-down, for timings
// of other programs in the same run.
#include "launcher/dosbox/programs/dosrt.h"

extern "C" int program_main() {
  u32 ticks;
  u16 counter;
  rt::timer(ticks, counter);
  rt::print("T ");
  rt::print_dec(ticks);
  rt::print(" ");
  rt::print_dec(counter);
  rt::print("\r\n");
  return 0;
}
