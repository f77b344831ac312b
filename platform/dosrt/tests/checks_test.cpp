#include "platform/dosrt/stub/checks.h"

#include <gtest/gtest.h>

namespace {

using dosrt::CheckMachine;
using dosrt::Refusal;

// Every kind of machine the start stub can meet, in the order it checks them: virtual 8086
// mode is refused first (whatever XMS there is: a memory manager's XMS is no use to a program
// that switches to protected mode itself), then a missing driver, then too little memory.
TEST(StartChecks, RefusesEachWrongMachineWithItsOwnReason) {
  const unsigned need = dosrt::NeedKb(700 * 1024, 1024 * 1024);
  EXPECT_EQ(need, 1728u);
  struct Case {
    unsigned msw;
    bool xms;
    unsigned largest;
    Refusal want;
  } cases[] = {
      {0x0000, true, 15000, Refusal::None},          // plain DOS with HIMEM.SYS
      {0x0010, true, need, Refusal::None},           // exactly enough; other MSW bits are not PE
      {0x0001, true, 15000, Refusal::V86Mode},       // EMM386 / QEMM / Windows
      {0x0001, false, 0, Refusal::V86Mode},
      {0x0000, false, 0, Refusal::NoXmsDriver},      // xms=false
      {0x0000, true, need - 1, Refusal::TooLittleXms},  // small memsize
      {0x0000, true, 0, Refusal::TooLittleXms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckMachine(c.msw, c.xms, c.largest, need), c.want) << c.msw << " " << c.xms << " " << c.largest;
  }
}

}  // namespace
