#include "platform/dosrt/stub/checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dosmachine/dosmachine.h"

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

// The stub's own start checks (CheckStart, as stub_main runs them) on the simulated DOS
// machine: the machine's SMSW, INT 2Fh and INT 21h output.
struct SimulatedStart {
  dosmachine::Machine& dos;
  unsigned Msw() { return dos.msw; }
  bool XmsDriver() { return (dos.multiplex(0x4300).ax & 0xFF) == 0x80; }
  void Print(const char* s) { dos.write_data(1, s, static_cast<uint16_t>(std::strlen(s))); }
};

// Virtual 8086 mode is refused with its message before anything is asked or changed: no XMS
// call, no vector, no file, not a byte of memory; a missing driver likewise after asking it.
TEST(StartChecks, OnTheSimulatedMachineRefusalsSayWhyAndChangeNothing) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "dosrt_checks";
  std::filesystem::create_directories(root);
  const std::string v86 =
      "NORVO cannot start: the processor runs in virtual 8086 mode.\r\n"
      "A memory manager (EMM386, QEMM), a multitasker or Windows has taken it over.\r\n"
      "NORVO needs plain DOS with an XMS driver (HIMEM.SYS) and no memory manager or multitasker.\r\n";
  const std::string no_xms =
      "NORVO cannot start: no XMS driver is loaded.\r\n"
      "NORVO needs extended memory through an XMS driver (DEVICE=HIMEM.SYS in CONFIG.SYS).\r\n";
  struct Case {
    uint16_t msw;
    bool xms;
    Refusal want;
    std::string message;
    std::vector<uint16_t> multiplex;
  } cases[] = {
      {0x0001, true, Refusal::V86Mode, v86, {}},    // EMM386 with its XMS
      {0x0011, false, Refusal::V86Mode, v86, {}},   // a multitasker without one
      {0x0000, false, Refusal::NoXmsDriver, no_xms, {0x4300}},
      {0x0010, true, Refusal::None, "", {0x4300}},  // plain DOS with HIMEM.SYS: on to the next step
  };
  for (const Case& c : cases) {
    dosmachine::Machine dos(root);
    dos.msw = c.msw;
    dos.xms_driver = c.xms;
    dos.fill(0x1000, 0x1000, 7);
    std::vector<uint8_t> before(dos.at(0, 0), dos.at(0, 0) + dosmachine::Machine::kMemorySize);
    SimulatedStart machine{dos};
    EXPECT_EQ(dosrt::CheckStart(machine), c.want) << c.msw;
    EXPECT_EQ(dos.console, c.message) << c.msw;
    EXPECT_EQ(dos.multiplex_calls, c.multiplex) << c.msw;
    EXPECT_TRUE(dos.calls.empty()) << c.msw;  // nothing but the message went to DOS
    EXPECT_EQ(dos.open_handles(), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), dos.at(0, 0))) << c.msw;
  }
}

}  // namespace
