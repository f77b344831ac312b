// Memory chain: listing lines, swap file transfer, cutting and restoring a block, starting
// the command interpreter.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/chain.h"
#include "launcher/tests/machine_fixture.h"

namespace norvoswp::test {
namespace {

class ChainTest : public MachineTest {
 protected:
  std::vector<u32> transfers(u8 function) const {
    std::vector<u32> out;
    for (const auto& c : machine_.calls) {
      if (c.function == function && !c.failed) out.push_back(c.value);
    }
    return out;
  }
  bool closed() const {
    for (const auto& c : machine_.calls) {
      if (c.function == 0x3E) return true;
    }
    return false;
  }
  std::string file(const char* name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(ChainTest, ListingLines) {
  struct Row {
    u16 owner;
    u16 size;
    const char* name;
    const char* expected;
  };
  machine_.put_block(0x4FFF, 'M', 0x5000, 1, "ABCDEFGH");  // the main block of the owner 5000
  const Row rows[] = {
      {0, 0x0004, "WP", "5101 -->  0000 (0004h,       64)  -- free --\r\n"},
      {8, 0x0800, "", "5101 -->  0008 (0800h,    32768)  ** DOS **\r\n"},
      {0x5101, 0x8000, "WP", "5101 -->  5101 (8000h,   524288)  WP\r\n"},
      {0x5101, 0xFFFF, "LONGNAME", "5101 -->  5101 (FFFFh,  1048560)  LONGNAME\r\n"},
      {0x5000, 0x0010, "", "5101 -->  5000 (0010h,      256)  ABCDEFGH\r\n"},  // named after its owner
      {0x5101, 0x0000, "", "5101 -->  5101 (0000h,        0)  \r\n"},
  };
  for (const Row& r : rows) {
    machine_.put_block(0x5100, 'M', r.owner, r.size, r.name);
    char line[kTextCapacity];
    format_block_line(line, sizeof(line), 0x5100, read_header(0x5100));
    EXPECT_STREQ(line, r.expected);
  }
}

TEST_F(ChainTest, HeadersRoundTripAndTheChainStartsAtTheListOfLists) {
  EXPECT_EQ(first_block(), kDos);
  BlockHeader h = read_header(kWpHeader);
  EXPECT_EQ(h.type, 'M');
  EXPECT_EQ(h.owner, kWp);
  EXPECT_EQ(h.size, kWpSize);
  EXPECT_EQ(next_block(kWpHeader, h), kLauncherEnvHeader);
  h.reserved[1] = 0x42;
  write_header(0x6000, h);
  const BlockHeader back = read_header(0x6000);
  EXPECT_EQ(std::string(back.name, 8), std::string("WP\0\0\0\0\0\0", 8));
  EXPECT_EQ(back.reserved[1], 0x42);
  EXPECT_EQ(machine_.peek16(0x6000, 3), kWpSize);
}

TEST_F(ChainTest, SwapTransfersChunksOfWholeParagraphs) {
  struct Row {
    u32 size;
    std::vector<u32> writes;
  };
  const Row rows[] = {{65520, {65520}}, {65536, {65520, 16}}, {131072, {65520, 65520, 32}}, {0, {}}};
  for (const Row& r : rows) {
    const i16 handle = hold_swap_file("C:\\SWAP.TMP");
    ASSERT_GE(handle, 0);
    machine_.calls.clear();
    ASSERT_EQ(swap_block(static_cast<u16>(handle), kWp, r.size, Direction::out), 0) << r.size;
    EXPECT_EQ(transfers(0x40), r.writes) << r.size;
    ASSERT_EQ(sys_close_file(static_cast<u16>(handle)), 0);
    const std::string data = file("SWAP.TMP");
    ASSERT_EQ(data.size(), r.size);
    for (u32 i = 0; i < r.size; i += 4093) {
      ASSERT_EQ(static_cast<u8>(data[i]), machine_.peek(static_cast<u16>(kWp + i / 16), static_cast<u16>(i % 16)));
    }
  }
  // Each chunk is placed explicitly in the file before it is read, through the same handle.
  const i16 handle = hold_swap_file("C:\\SWAP.TMP");
  ASSERT_GE(handle, 0);
  ASSERT_EQ(swap_block(static_cast<u16>(handle), kWp, 65536, Direction::out), 0);
  machine_.fill(kWp, 65536, 0x99);
  machine_.calls.clear();
  ASSERT_EQ(swap_block(static_cast<u16>(handle), kWp, 65536, Direction::in), 0);
  EXPECT_EQ(transfers(0x42), (std::vector<u32>{0, 65520}));
  EXPECT_EQ(machine_.check_fill(kWp, 65536, kSeed), -1);
  EXPECT_EQ(sys_close_file(static_cast<u16>(handle)), 0);
  EXPECT_EQ(machine_.open_handles(), 0);
}

TEST_F(ChainTest, SwapFailures) {
  // The file cannot be created: reported, nothing to close.
  EXPECT_EQ(hold_swap_file("C:\\NODIR\\X.SWP"), -1);
  EXPECT_EQ(machine_.console, "\r\n%SYS-CREATE_FILE:  Path not found (C:\\NODIR\\X.SWP)\r\n");
  EXPECT_FALSE(closed());

  // The disk fills up: a short write, then one that moves nothing, without a DOS error; the
  // part written stays.
  machine_.console.clear();
  machine_.disk_free = 70000;
  i16 handle = hold_swap_file("C:\\SWAP.TMP");
  ASSERT_GE(handle, 0);
  machine_.calls.clear();
  EXPECT_EQ(swap_block(static_cast<u16>(handle), kWp, 131072, Direction::out), kShortTransfer);
  EXPECT_EQ(machine_.console, "");
  // Requested counts: 65520 written, 65520 asked (4480 written), the remaining 61072 (0 written).
  EXPECT_EQ(transfers(0x40), (std::vector<u32>{65520, 65520, 61072}));
  sys_close_file(static_cast<u16>(handle));
  EXPECT_EQ(file("SWAP.TMP").size(), 70000u);
  machine_.disk_free.reset();

  // A swap file shorter than the block: the bytes read arrive in place, the rest is left.
  machine_.fill(kWp, 4096, 0x11);
  handle = hold_swap_file("C:\\SHORT.TMP");
  ASSERT_EQ(swap_block(static_cast<u16>(handle), kWp, 1000, Direction::out), 0);
  machine_.fill(kWp, 4096, 0x22);
  EXPECT_EQ(swap_block(static_cast<u16>(handle), kWp, 4096, Direction::in), kShortTransfer);
  sys_close_file(static_cast<u16>(handle));
  machine_.fill(0x7000, 4096, 0x11);
  machine_.fill(0x7100, 4096, 0x22);
  for (u16 i = 0; i < 4096; i += 97) {
    const u16 source = i < 1000 ? 0x7000 : 0x7100;
    ASSERT_EQ(machine_.peek(static_cast<u16>(kWp + i / 16), i % 16),
              machine_.peek(static_cast<u16>(source + i / 16), i % 16)) << i;
  }

  // A failing write reports WRITE_FILE with the handle.
  machine_.console.clear();
  handle = hold_swap_file("C:\\SWAP.TMP");
  machine_.faults.push_back({0x40, 0, 5});
  EXPECT_EQ(swap_block(static_cast<u16>(handle), kWp, 4096, Direction::out), -1);
  EXPECT_EQ(machine_.console, "\r\n%SYS-WRITE_FILE:  File or directory access denied (" + std::to_string(handle) + ")\r\n");
  sys_close_file(static_cast<u16>(handle));
  EXPECT_EQ(machine_.open_handles(), 0);
}

TEST_F(ChainTest, TheSwapFileIsHeldDenyWriteAndNotInherited) {
  const i16 handle = hold_swap_file("C:\\SWAP.TMP");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(machine_.handle_mode(static_cast<u16>(handle)), 0xA2);  // no inherit, deny write, read/write
  EXPECT_EQ(machine_.open_handles(), 1);                              // the create's handle is closed

  // Another station: it may read the file, but neither create it anew nor open it to write.
  machine_.process = 9;
  const dosmachine::Reply reader = machine_.open_file("C:\\SWAP.TMP", 0x40);  // deny none, read
  EXPECT_FALSE(reader.failed);
  machine_.close_file(reader.ax);
  const dosmachine::Reply writer = machine_.open_file("C:\\SWAP.TMP", 0x41);
  EXPECT_TRUE(writer.failed);
  EXPECT_EQ(writer.ax, dosmachine::kSharingViolation);
  EXPECT_THROW(machine_.create_file("C:\\SWAP.TMP"), dosmachine::ProgramAborted);  // SHARE's critical error
  machine_.process = 1;

  // With the launcher's handlers in place that critical error fails the call instead: a
  // second launcher is refused without touching the file.
  guard_install();
  machine_.process = 9;
  const dosmachine::Reply second = machine_.create_file("C:\\SWAP.TMP");
  EXPECT_TRUE(second.failed);
  machine_.process = 1;
  guard_remove();

  // The command started meanwhile cannot reach the handle.
  std::string seen;
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
    seen = m.close_file(static_cast<u16>(handle)).failed ? "refused" : "closed";
    return 0;
  };
  Resume none{};
  run_with_interpreter(" /C X", none);
  EXPECT_EQ(seen, "refused");
  EXPECT_EQ(sys_close_file(static_cast<u16>(handle)), 0);

  // A device is not a swap file: the handle is closed again and nothing is reported, so the
  // caller can say it plainly.
  for (const char* device : {"C:\\NUL", "C:\\DEV\\con.tmp", "PRN.X", "C:\\AUX", "COM1", "LPT2.SWP"}) {
    std::filesystem::create_directories(root_ / "DEV");
    machine_.console.clear();
    EXPECT_EQ(hold_swap_file(device), -2) << device;
    EXPECT_EQ(machine_.console, "") << device;
    EXPECT_EQ(machine_.open_handles(), 0) << device;
  }
}

TEST_F(ChainTest, TheHeldRecordIsFoundByAnotherLauncher) {
  // This launcher's record is found by others, never by itself.
  mark_held("C:\\SWAPFILE.TMP");
  EXPECT_EQ(find_holder("C:\\SWAPFILE.TMP"), 0);
  const u16 other = kWp;  // pretend WP is another launcher
  for (u16 i = 0; i < kHeldRecordSize; ++i) {
    *machine_.at(other, static_cast<u16>(kHeldRecordOffset + i)) = machine_.peek(kLauncher, static_cast<u16>(kHeldRecordOffset + i));
  }
  EXPECT_EQ(find_holder("C:\\SWAPFILE.TMP"), other);
  EXPECT_EQ(find_holder("C:\\OTHER.TMP"), 0);
  // A block that is not a program's main block (an environment) does not count.
  machine_.poke16(kWpHeader, 1, 0x0999);
  EXPECT_EQ(find_holder("C:\\SWAPFILE.TMP"), 0);
  machine_.poke16(kWpHeader, 1, kWp);
  // Once released, the record names nothing.
  for (u16 i = 0; i < 16; ++i) *machine_.at(other, static_cast<u16>(kHeldRecordOffset + i)) = 0;
  EXPECT_EQ(find_holder("C:\\SWAPFILE.TMP"), 0);
  clear_held();
  EXPECT_EQ(machine_.peek(kLauncher, kHeldRecordOffset), 0);
}

TEST_F(ChainTest, HandlersAreInstalledAndPutBack) {
  const u16 break_offset = machine_.peek16(0, 0x23 * 4);
  const u16 critical_offset = machine_.peek16(0, 0x24 * 4);
  guard_install();
  EXPECT_EQ(machine_.peek16(0, 0x24 * 4 + 2), kLauncher);
  EXPECT_EQ(machine_.peek16(0, 0x23 * 4 + 2), kLauncher);
  // A critical error fails the call; Ctrl-C is ignored.
  machine_.faults.push_back({0x3D, 0, 83, dosmachine::FaultKind::critical});
  EXPECT_EQ(sys_open_file("\\X", 0), -1);
  EXPECT_EQ(machine_.console, "\r\n%SYS-OPEN_FILE:  Error code 83 (\\X)\r\n");
  machine_.faults.push_back({0x3C, 0, 0, dosmachine::FaultKind::ctrl_break});
  const i16 handle = sys_create_file("\\X");
  EXPECT_GE(handle, 0);
  sys_close_file(static_cast<u16>(handle));
  guard_remove();
  EXPECT_EQ(machine_.peek16(0, 0x23 * 4), break_offset);
  EXPECT_EQ(machine_.peek16(0, 0x24 * 4), critical_offset);
  EXPECT_EQ(machine_.peek16(0, 0x24 * 4 + 2), 0xF000);
  machine_.faults.push_back({0x3D, 0, 83, dosmachine::FaultKind::critical});
  EXPECT_THROW(sys_open_file("\\X", 0), dosmachine::ProgramAborted);
}

TEST_F(ChainTest, ReleaseAndRestoreKeepTheChainWhole) {
  ASSERT_EQ(release_block_tail(kWp, kKeepParagraphs), 0);
  BlockHeader kept = read_header(kWpHeader);
  BlockHeader rest = read_header(kWpHeader + 5);
  EXPECT_EQ(kept.size, 4);
  EXPECT_EQ(kept.owner, kWp);
  EXPECT_EQ(rest.type, 'M');
  EXPECT_EQ(rest.owner, 0);
  EXPECT_EQ(rest.size, kWpSize - 5);
  EXPECT_EQ(std::string(rest.name, 2), "WP");
  EXPECT_EQ(next_block(kWpHeader + 5, rest), kLauncherEnvHeader);

  BlockHeader saved{};
  saved.type = 'M';
  saved.owner = kWp;
  saved.size = kWpSize;
  std::memcpy(saved.name, "WP", 2);
  u16 left = 0xFFFF;
  EXPECT_EQ(restore_block(kWpHeader, saved, left), RestoreResult::restored);
  EXPECT_EQ(left, 0);
  const std::vector<u16> chain = machine_.chain();
  EXPECT_EQ(chain, (std::vector<u16>{kDos, kWpEnvHeader, kWpHeader, kLauncherEnvHeader, kLauncherHeader, kTopHeader}));
}

TEST_F(ChainTest, BlocksThatCannotBeCutStayAsTheyAre) {
  struct Row {
    char type;
    u16 size;
    i16 result;
  };
  const Row rows[] = {{'M', 5, -1}, {'M', 6, 0}, {'Z', 0x100, -1}, {'M', 0, -1}};
  for (const Row& r : rows) {
    machine_.put_block(0x6000, r.type, 0x6001, r.size, "X");
    machine_.put_block(0x6005, 'M', 0x1234, 1, "OTHER");
    EXPECT_EQ(release_block_tail(0x6001, kKeepParagraphs), r.result) << r.type << r.size;
    if (r.result != 0) {
      EXPECT_EQ(read_header(0x6000).size, r.size);
      EXPECT_EQ(read_header(0x6005).owner, 0x1234);
    }
  }
}

// DOS merges the released part with a free block behind the application's block; the
// command then overwrites the header that stood at the block's end. The restore must leave a
// chain that goes on from the block's end.
TEST_F(ChainTest, RestoreMendsAReleasedPartMergedWithTheFreeBlockBehindIt) {
  machine_.put_block(kLauncherEnvHeader, 'M', 0, 0x20);  // free block right behind WP
  machine_.put_block(kTopHeader, 'Z', 0x1234, static_cast<u16>(0x9FFF - kTopHeader));
  const BlockHeader saved = read_header(kWpHeader);
  ASSERT_EQ(release_block_tail(kWp, kKeepParagraphs), 0);
  u16 size = 0;
  const u16 seg = machine_.allocate_largest(0x7777, &size);
  ASSERT_EQ(seg, kWpHeader + 6);
  ASSERT_EQ(size, kWpSize - 5 + 0x21);  // merged
  for (u32 i = 0; i < u32{size} * 16; ++i) *machine_.at(static_cast<u16>(seg + i / 16), i % 16) = 0xEE;
  machine_.free_block(seg);

  u16 left = 0xFFFF;
  EXPECT_EQ(restore_block(kWpHeader, saved, left), RestoreResult::mended);
  EXPECT_EQ(left, 0);
  const BlockHeader mend = read_header(kLauncherEnvHeader);
  EXPECT_EQ(mend.type, 'M');
  EXPECT_EQ(mend.owner, 0);
  EXPECT_EQ(mend.size, 0x20);
  EXPECT_EQ(machine_.chain(), (std::vector<u16>{kDos, kWpEnvHeader, kWpHeader, kLauncherEnvHeader, kLauncherHeader, kTopHeader}));

  // A region whose chain cannot be followed is said to be damaged.
  ASSERT_EQ(release_block_tail(kWp, kKeepParagraphs), 0);
  *machine_.at(kWpHeader + 5, 0) = 'X';
  EXPECT_EQ(restore_block(kWpHeader, saved, left), RestoreResult::damaged);

  // A block that the command left allocated inside the region is pointed out.
  ASSERT_EQ(release_block_tail(kWp, kKeepParagraphs), 0);
  const u16 tsr = machine_.allocate_largest(0x4444);
  ASSERT_EQ(tsr, kWpHeader + 6);
  EXPECT_EQ(restore_block(kWpHeader, saved, left), RestoreResult::mended);
  EXPECT_EQ(left, tsr);
}

// A "Z" block inside the released region ends the chain there, though the chain went on
// behind the region before the cut: such a region is damaged, never restored.
TEST_F(ChainTest, RestoreCallsALastBlockInsideTheRegionDamaged) {
  const BlockHeader saved = read_header(kWpHeader);
  const u16 region = kWpHeader + 5;
  const u16 rest = static_cast<u16>(kWpSize - 5);  // the released part, header not counted
  struct Row {
    const char* what;
    u16 size;  // of the "Z" block at the start of the region
  };
  const Row rows[] = {{"ending inside the region", 0x10},
                      {"ending where the region ends", rest}};
  for (const Row& r : rows) {
    ASSERT_EQ(release_block_tail(kWp, kKeepParagraphs), 0) << r.what;
    machine_.put_block(region, 'Z', 0, r.size);
    if (r.size < rest) {  // a well-formed free block behind it, up to the region's end
      machine_.put_block(static_cast<u16>(region + r.size + 1), 'M', 0,
                         static_cast<u16>(rest - r.size - 1));
    }
    u16 left = 0xFFFF;
    EXPECT_EQ(restore_block(kWpHeader, saved, left), RestoreResult::damaged) << r.what;
  }
}

TEST_F(ChainTest, InterpreterGetsTheTailInDosForm) {
  Resume none{};
  std::string program, tail;
  machine_.on_execute = [&](dosmachine::Machine&, const std::string& p, const std::string& t) {
    program = p;
    tail = t;
    return 7;
  };
  EXPECT_EQ(run_with_interpreter(" /C FILL X", none), 7);
  EXPECT_EQ(program, "C:\\COMMAND.COM");
  EXPECT_EQ(tail, " /C FILL X");

  // The tail limit of 79 characters.
  machine_.executed.clear();
  EXPECT_EQ(run_with_interpreter((" /C " + std::string(75, 'A')).c_str(), none), 7);
  EXPECT_EQ(run_with_interpreter((" /C " + std::string(76, 'A')).c_str(), none), -1);
  EXPECT_EQ(machine_.executed.size(), 1u);

  // No interpreter: the start fails, silently.
  set_launcher("", {"NORVOCMD=FILL"});
  machine_.console.clear();
  EXPECT_EQ(run_with_interpreter(" /C FILL", none), -1);
  EXPECT_EQ(machine_.console, "");

  // An interpreter path over 60 characters is refused, with a message.
  set_launcher("", {"COMSPEC=C:\\" + std::string(58, 'P')});
  machine_.executed.clear();
  EXPECT_EQ(run_with_interpreter(" /C FILL", none), -1);
  EXPECT_TRUE(machine_.executed.empty());
  EXPECT_EQ(machine_.console, "\r\nCOMSPEC is longer than 60 characters: the command was not run\r\n");
}

}  // namespace
}  // namespace norvoswp::test
