// The PC console back end: the forms toolkit on the PC's own screen, keyboard and mouse, for
// NORVO.EXE (the 32-bit DOS image; see platform/dosrt).
//
//   int dosrt::Main() {
//     forms::PcConsoleSession console;   // takes over the screen
//     return forms::RunProgram([] { /* start-up */ });
//   }                                    // the screen as it was is put back
//
// - The 80 x 25 text screen is written straight into video memory (B800h, or B000h on a
//   monochrome adapter, with the monochrome attributes there); the cursor goes through INT 10h.
// - Keys come from the BIOS (INT 16h, enhanced functions), so arrows, F1-F10, Alt+letters and
//   Shift-Tab arrive; keys typed before the program started are used, not flushed.
// - The mouse through INT 33h when a driver is present (left button, double click).
// - The toolkit clock is the BIOS tick count (about 55 ms). Idle waits give the processor
//   back: INT 2Fh 1680h and INT 28h for multitaskers and resident programs, then HLT in real
//   mode with interrupts on until the next interrupt.
// - The screen, the cursor and (by the runtime) the video mode as they were are put back at
//   the end, also after a CPU exception.
#pragma once

#include <cstdint>

namespace forms {

class PcConsoleSession {
 public:
  PcConsoleSession();
  ~PcConsoleSession();
  PcConsoleSession(const PcConsoleSession&) = delete;
  PcConsoleSession& operator=(const PcConsoleSession&) = delete;
};

// Translates a BIOS INT 16h enhanced key word (AH scan code, AL character) into the toolkit's
// key code and Alt flag; false for a key the toolkit has no use for (Ctrl-Break's 0000h).
bool TranslateBiosKey(std::uint16_t word, int& key, bool& alt);

}  // namespace forms
