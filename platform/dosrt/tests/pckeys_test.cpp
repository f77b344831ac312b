// The PC console's reading of BIOS key words (INT 16h enhanced functions).
#include <gtest/gtest.h>

#include "platform/forms/backend.h"
#include "platform/forms/pcconsole.h"

namespace {

TEST(PcKeys, BiosWordsBecomeTheToolkitsKeys) {
  struct Case {
    std::uint16_t word;
    int key;
    bool alt;
  } cases[] = {
      {0x1E61, 'a', false},            // a
      {0x1C0D, forms::kKeyEnter, false},
      {0x011B, forms::kKeyEsc, false},
      {0x0F09, forms::kKeyTab, false},
      {0x0F00, forms::kKeyBackTab, false},   // Shift-Tab
      {0x48E0, forms::kKeyUp, false},        // grey arrow (E0h)
      {0x4800, forms::kKeyUp, false},        // keypad arrow
      {0x50E0, forms::kKeyDown, false},
      {0x53E0, forms::kKeyDelete, false},
      {0x3E00, forms::kKeyF4, false},
      {0x4400, forms::kKeyF10, false},
      {0x1800, 'o', true},                   // Alt+O
      {0x2C00, 'z', true},                   // Alt+Z
      {0x1E00, 'a', true},                   // Alt+A
      {0xA000, forms::kKeyDown, true},       // Alt+Down opens a combo box's list
      {0x7800, '1', true},                   // Alt+1
      {0x8100, '0', true},                   // Alt+0
      {0x00E0, 0xE0, false},                 // the character E0h typed with Alt+224
      {0x0084, 0x84, false},                 // a code-page letter
  };
  for (const Case& c : cases) {
    int key = -1;
    bool alt = !c.alt;
    ASSERT_TRUE(forms::TranslateBiosKey(c.word, key, alt)) << std::hex << c.word;
    EXPECT_EQ(key, c.key) << std::hex << c.word;
    EXPECT_EQ(alt, c.alt) << std::hex << c.word;
  }
  int key = 0;
  bool alt = false;
  EXPECT_FALSE(forms::TranslateBiosKey(0x0000, key, alt));  // Ctrl-Break's empty word
  EXPECT_FALSE(forms::TranslateBiosKey(0x8500, key, alt));  // F11: nothing in the toolkit
}

}  // namespace
