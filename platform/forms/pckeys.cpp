// The BIOS's enhanced key words as the toolkit's key codes (for the PC console back end; no
// machine access, so the host tests check it too).
#include "platform/forms/backend.h"
#include "platform/forms/pcconsole.h"

namespace forms {

bool TranslateBiosKey(std::uint16_t word, int& key, bool& alt) {
  const int ch = word & 0xFF, scan = word >> 8;
  alt = false;
  if (word == 0) return false;  // Ctrl-Break
  if (ch != 0 && !(ch == 0xE0 && scan != 0)) {
    key = ch;
    return true;
  }
  switch (scan) {
    case 0x48: key = kKeyUp; return true;
    case 0x50: key = kKeyDown; return true;
    case 0x4B: key = kKeyLeft; return true;
    case 0x4D: key = kKeyRight; return true;
    case 0x47: key = kKeyHome; return true;
    case 0x4F: key = kKeyEnd; return true;
    case 0x49: key = kKeyPgUp; return true;
    case 0x51: key = kKeyPgDn; return true;
    case 0x52: key = kKeyInsert; return true;
    case 0x53: key = kKeyDelete; return true;
    case 0x0F: key = kKeyBackTab; return true;
    default: break;
  }
  // Alt with an arrow (opens a combo box's list with Alt+Down).
  alt = true;
  switch (scan) {
    case 0x98: key = kKeyUp; return true;
    case 0xA0: key = kKeyDown; return true;
    case 0x9B: key = kKeyLeft; return true;
    case 0x9D: key = kKeyRight; return true;
    default: break;
  }
  alt = false;
  if (scan >= 0x3B && scan <= 0x44) {
    key = kKeyF1 + (scan - 0x3B);
    return true;
  }
  // Alt+letter: the scan code of the letter's key.
  static const char kRows[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";
  if (scan >= 0x10 && scan <= 0x32 && kRows[scan - 0x10] != 0) {
    key = kRows[scan - 0x10] - 'A' + 'a';
    alt = true;
    return true;
  }
  if (scan >= 0x78 && scan <= 0x81) {  // Alt+1 .. Alt+0
    key = scan == 0x81 ? '0' : '1' + (scan - 0x78);
    alt = true;
    return true;
  }
  return false;
}

}  // namespace forms
