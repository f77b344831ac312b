// A simulated DOS machine laid out like a station running a resident application:
//   0100  DOS's own block
//   0200  WP's environment, then WP's main block (named "WP") of kWpSize paragraphs
//   then  the launcher's environment and its main block (named "NORVOSWP")
//   then  the free rest of conventional memory ("Z")
// Drive C: is a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/support.h"
#include "platform/dosmachine/dosmachine.h"

namespace norvoswp::test {

class MachineTest : public ::testing::Test {
 protected:
  static constexpr u16 kDos = 0x0100;
  static constexpr u16 kWpEnvHeader = 0x0200;
  static constexpr u16 kWpHeader = 0x0211;
  static constexpr u16 kWp = kWpHeader + 1;
  static constexpr u16 kWpSize = 0x2000;
  static constexpr u16 kLauncherEnvHeader = kWpHeader + kWpSize + 1;
  static constexpr u16 kLauncherHeader = kLauncherEnvHeader + 0x21;
  static constexpr u16 kLauncher = kLauncherHeader + 1;
  static constexpr u16 kTopHeader = kLauncherHeader + 0x101;
  static constexpr u8 kSeed = 0x3C;

  // A fresh, empty folder for this test's drive C:.
  static std::filesystem::path fresh_folder() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("norvoswp-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
  }

  MachineTest() : root_(fresh_folder()), machine_(root_) {
    dosmachine::set_current(&machine_);
    run_mode = 0;
    last_error = {0, 0};
    machine_.set_first_block(kDos);
    machine_.put_block(kDos, 'M', 8, kWpEnvHeader - kDos - 1, "SC");
    machine_.put_block(kWpEnvHeader, 'M', kWp, 0x10);
    machine_.put_block(kWpHeader, 'M', kWp, kWpSize, "WP");
    machine_.put_block(kLauncherEnvHeader, 'M', kLauncher, 0x20);
    machine_.put_block(kLauncherHeader, 'M', kLauncher, 0x100, "NORVOSWP");
    machine_.put_block(kTopHeader, 'Z', 0, static_cast<u16>(0x9FFF - kTopHeader), "");
    machine_.fill(kWp, u32{kWpSize} * 16, kSeed);
    set_launcher("", {"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL"});
  }
  ~MachineTest() override {
    dosmachine::set_current(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void set_launcher(const std::string& tail, const std::vector<std::string>& environment) {
    for (u16 i = 0; i < 0x200; ++i) *machine_.at(static_cast<u16>(kLauncherEnvHeader + 1), i) = 0;
    machine_.set_program(kLauncher, tail, static_cast<u16>(kLauncherEnvHeader + 1), environment);
  }

  // A command that takes every free block (largest first), overwrites them and gives them
  // back; it records the blocks it had.
  void run_filler() {
    machine_.on_execute = [this](dosmachine::Machine& m, const std::string&, const std::string&) {
      std::vector<u16> taken;
      for (;;) {
        u16 size = 0;
        const u16 seg = m.allocate_largest(0x7777, &size);
        if (seg == 0) break;
        taken.push_back(seg);
        got_.push_back({seg, size});
        for (u32 i = 0; i < u32{size} * 16; ++i) {
          *m.at(static_cast<u16>(seg + i / 16), static_cast<u16>(i % 16)) = 0xEE;
        }
      }
      for (u16 seg : taken) m.free_block(seg);
      return 0;
    };
  }

  // Whether the command had the whole released part of WP's block.
  bool got_released_part() const {
    for (const auto& [seg, size] : got_) {
      if (seg <= kWp + kKeepParagraphs + 1 && u32{seg} + size >= u32{kWp} + kWpSize) return true;
    }
    return false;
  }

  long wp_damage() { return machine_.check_fill(kWp, u32{kWpSize} * 16, kSeed); }

  std::filesystem::path root_;
  dosmachine::Machine machine_;
  std::vector<std::pair<u16, u16>> got_;  // data segment and paragraphs of each block
};

}  // namespace norvoswp::test
