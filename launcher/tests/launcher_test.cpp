// The main flow: switches, normalisation, first word, modes, matching, and whole runs of the
// launcher on the simulated machine.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/tests/machine_fixture.h"

namespace norvoswp::test {
namespace {

// Kept as a constant of its own and joined with +, because a hex escape takes in every hex digit
// that follows it: inside one literal, "\x7FA" would be a single escape that does not fit a char,
// not the quote mark and an A.
const std::string Q = "\x7F";  // the quote mark of normalised texts

// Rows hold the raw tail, the text that must be left, and the mode. Traced for "W-DP": W is
// copied, "-D" is dropped and sets mode 1, P is copied, so "WP" remains. Letters count in either
// case, as "-s" and "-S" show.
TEST(ScanSwitches, RemovesSwitchesAndKeepsTheLastMode) {
  struct Row {
    std::string tail;
    std::string argument;
    u16 mode;
  };
  const Row rows[] = {
      {"", "", 0},
      {"   WP", "WP", 0},
      {"W-DP", "WP", 1},            // a switch inside a word
      {"WP -d X", "WP X", 1},       // blanks after a switch are skipped
      {"-S -M WP", "WP", 4},        // the last switch wins
      {"-s", "", 3},
      {"-x WP -", "WP ", 0},        // an unknown letter changes nothing; "-" at the end stops
      {"WP -\xFF", "WP ", 0x8000},
      {"-\xFE?", "?", 0x4000},
      {"A B\rC -D", "A B", 0},      // the carriage return ends the tail
      {"- WP", "WP", 0},            // "-" and a blank: the blank is the (unknown) switch letter
  };
  for (const Row& r : rows) {
    char argument[kArgumentCapacity];
    // The odd preset proves that the scan stores a mode itself: the rows without a known switch
    // expect 0 and would fail if the variable were left as it came in.
    u16 mode = 0xAAAA;
    scan_switches(r.tail.data(), static_cast<u16>(r.tail.size()), argument, mode);
    EXPECT_EQ(argument, r.argument) << r.tail;
    EXPECT_EQ(mode, r.mode) << r.tail;
  }
  // Never more than 127 bytes of argument text.
  const std::string tail(200, 'A');
  char argument[kArgumentCapacity];
  u16 mode = 0;
  // The 200 letters are cut, not refused, and the text must still be terminated, since the length
  // is taken by reading up to the NUL.
  scan_switches(tail.data(), static_cast<u16>(tail.size()), argument, mode);
  EXPECT_EQ(std::string(argument).size(), 127u);
}

// Outside quotes, letters are raised, runs of blanks shrink to one, blanks at both ends go, and
// ";" ends the text. Inside quotes everything is kept, and either quote character comes out as the
// one mark Q.
TEST(NormalizeText, BlanksCaseQuotesAndComments) {
  struct Row {
    std::string in;
    std::string out;
  };
  // The literal with \x85 is split in two because the c after it is also a hex digit and would
  // join the escape. In "a ! b!  c" the blank before the first "!" stays while those after each
  // "!" go, giving "A !B!C".
  const Row rows[] = {
      {"", ""},
      {"  wp   x  ", "WP X"},
      {"a\tb\x85" "c", "A B C"},                                 // control bytes and bytes over 7Fh are blanks
      {"wp;rest of it", "WP"},
      {"a ! b!  c", "A !B!C"},                                  // blanks after "!" are dropped
      {"x 'Mixed  Case;!'y", "X " + Q + "Mixed  Case;!" + Q + "Y"},
      {"\"it\"\"s\"", Q + "it\"s" + Q},                          // a doubled quote is one quote
      {"'a\"b'", Q + "a\"b" + Q},                                // another quote character is text
      {"'open end", Q + "open end"},
      {Q + "q q" + Q + " z", Q + "q q" + Q + " Z"},              // normalising again changes nothing
  };
  for (const Row& r : rows) {
    char out[kArgumentCapacity];
    // The return value is the length of the result without its terminator, so a wrong count fails
    // even when the text is right.
    EXPECT_EQ(normalize_text(out, r.in.c_str()), r.out.size()) << r.in;
    EXPECT_EQ(out, r.out) << r.in;
    std::string same = r.in;  // in place
    // Source and target are the same buffer here, which works only while the write position never
    // passes the read position. The string object keeps its old size, so the result is read again
    // through c_str() up to the new terminator.
    normalize_text(same.data(), same.data());
    EXPECT_EQ(std::string(same.c_str()), r.out) << r.in;
  }
}

TEST(NextWord, DelimitersQuotesAndDrivePrefixes) {
  struct Row {
    std::string text;
    std::string word;
    std::string rest;
  };
  // A colon belongs to the word only after a single leading letter, as in a drive prefix: "C:NAME"
  // stays whole, while "CD:X" and "1:X" split at it, and in "C:D:E" only the second colon splits.
  // A quoted word ends at its closing mark and consumes no delimiter, so the blank stays at the
  // front of " REST".
  const Row rows[] = {
      {"WP /X", "WP", "/X"},
      {"WP/X", "WP", "X"},  // the delimiter is consumed
      {"WP", "WP", ""},
      {"A+B", "A", "B"},
      {"C:NAME REST", "C:NAME", "REST"},
      {"CD:X", "CD", "X"},
      {"1:X", "1", "X"},
      {"C:D:E", "C:D", "E"},
      {Q + "MY APP" + Q + " REST", "MY APP", " REST"},
      {Q + "OPEN", "OPEN", ""},
  };
  for (const Row& r : rows) {
    char word[kTextCapacity];
    // Starts as true so that the check below proves the flag is cleared for words that fit.
    bool too_long = true;
    const char* rest = next_word(r.text.c_str(), word, sizeof(word), too_long);
    EXPECT_EQ(word, r.word) << r.text;
    EXPECT_EQ(rest, r.rest) << r.text;
    EXPECT_FALSE(too_long);
  }
  char word[kTextCapacity];
  bool too_long = false;
  // A word of 90 letters is cut to what the buffer holds with its terminator, 79 characters, and
  // the flag is the only sign that something was lost.
  next_word(std::string(90, 'A').c_str(), word, sizeof(word), too_long);
  EXPECT_TRUE(too_long);
  EXPECT_EQ(std::string(word).size(), 79u);
}

// Adds whole launcher runs to the simulated machine of the base fixture. The layout a test starts
// with is the one original_chain() lists; tests that plant other blocks must check the chain by
// other means or keep the same header positions.
class LauncherTest : public MachineTest {
 protected:
  // Clears only the console, so each call can be compared with its own output. The list of
  // executed commands, the keys and the faults carry over between calls, which is why tests that
  // loop over rows reset them. An exception from launcher_main() passes through to the test.
  void run(const std::string& tail, const std::vector<std::string>& environment) {
    set_launcher(tail, environment);
    machine_.console.clear();
    launcher_main();
  }
  // Header segments in chain order. Each follows from the one before as header + 1 + size in
  // paragraphs: the launcher's data at 2234h with 100h paragraphs puts the next header at 2334h.
  std::vector<u16> original_chain() const {
    return {kDos, kWpEnvHeader, kWpHeader, kLauncherEnvHeader, kLauncherHeader, kTopHeader};
  }
  // Needs all three checks: the contents can be right while the size in the header is still the
  // cut one, and both can be right while a neighbour's header has been lost. A result of -1 from
  // wp_damage() means that no byte differs.
  bool wp_untouched() {
    return wp_damage() == -1 && machine_.peek16(kWpHeader, 3) == kWpSize && machine_.chain() == original_chain();
  }
  // Names no NORVOSWP, so runs with it use the default swap file, \SWAPFILE.TMP.
  const std::vector<std::string> env_{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL"};
};

TEST_F(LauncherTest, ModesAndTargetName) {
  struct Row {
    std::string text;
    bool listing;
    bool size_mode;
    std::string target;
    std::string rest;
  };
  // The "?" is looked for at the end first and the "." after it. "WP.?" therefore loses both and
  // sets both modes, while "WP?." shows a "." at the first look, loses only that, and keeps "WP?"
  // as its name. A text with no name left falls back to WP.
  const Row rows[] = {
      {"", false, false, "WP", ""},
      {"?", true, false, "WP", ""},
      {"WP.?", true, true, "WP", ""},
      {"WP?.", false, true, "WP?", ""},  // the "?" is not last when it is looked at
      {"  .", false, true, "WP", ""},
      {"APP ?", true, false, "APP", ""},
      {"wp", false, false, "WP", ""},
      {"WP /X", false, false, "WP", "/X"},
      {"WP/X", false, false, "WP", "X"},
      {"wp  hello   'Mixed  Case';gone", false, false, "WP", "HELLO " + Q + "Mixed  Case" + Q},
      {"'my app' x", false, false, "MY APP", " X"},
  };
  for (const Row& r : rows) {
    // Value-initialised for each row, so a mode set by one row cannot leak into the next.
    Arguments args{};
    copy_text(args.text, r.text.c_str(), sizeof(args.text));
    ASSERT_TRUE(parse_modes(args)) << r.text;
    EXPECT_EQ(args.listing, r.listing) << r.text;
    EXPECT_EQ(args.size_mode, r.size_mode) << r.text;
    EXPECT_EQ(args.target, r.target) << r.text;
    EXPECT_EQ(args.rest, r.rest) << r.text;
  }
  Arguments args{};
  copy_text(args.text, std::string(85, 'N').c_str(), sizeof(args.text));
  // An overlong name is refused, not cut, because a shortened name could match a block the user
  // did not mean. The message comes from parse_modes() itself, which is why this test needs the
  // machine.
  EXPECT_FALSE(parse_modes(args));
  EXPECT_EQ(machine_.console, "\r\nthe application name is longer than 79 characters: nothing was run\r\n");
}

TEST_F(LauncherTest, BlockMatching) {
  struct Row {
    std::string target;
    bool size_mode;
    u16 owner_offset;  // 1: the block's own data segment
    u16 size;
    const char* name;
    bool match;
  };
  // A block is a program's own when its owner field equals its header segment + 1, here 3001h. The
  // size limit is 12500 paragraphs, which is 200,000 bytes, and is inclusive. In size mode the
  // name is no fallback: the row with 12499 is called WP and still does not match.
  const Row rows[] = {
      {"WP", false, 1, 0x100, "WP", true},
      {"WP", false, 1, 0x100, "WPX", false},
      {"W", false, 1, 0x100, "WP", false},
      {"LONGNAME", false, 1, 0x100, "LONGNAME", true},
      {"LONGNAMEX", false, 1, 0x100, "LONGNAME", false},  // over 8 characters never matches
      {"WP", false, 2, 0x100, "WP", false},               // an environment or other owned block
      {"WP", true, 1, 12500, "OTHER", true},              // size mode ignores the name
      {"WP", true, 1, 12499, "WP", false},
      {"WP", true, 2, 0xF000, "WP", false},
  };
  for (const Row& r : rows) {
    // The block is not linked into the chain, which is enough here because block_matches() is
    // handed the segment and the header directly. Each row overwrites the one before.
    machine_.put_block(0x3000, 'M', static_cast<u16>(0x3000 + r.owner_offset), r.size, r.name);
    Arguments args{};
    copy_text(args.target, r.target.c_str(), sizeof(args.target));
    args.size_mode = r.size_mode;
    EXPECT_EQ(block_matches(args, 0x3000, read_header(0x3000)), r.match) << r.target << " " << r.name;
  }
}

TEST_F(LauncherTest, SwapsTheApplicationOutAndBack) {
  run_filler();
  run("", env_);
  // An entry is the interpreter's path, a bar, and the command tail exactly as passed, including
  // its leading and trailing blanks.
  ASSERT_EQ(machine_.executed, (std::vector<std::string>{"C:\\COMMAND.COM| /C FILL "}));
  EXPECT_TRUE(got_released_part());
  EXPECT_TRUE(wp_untouched());
  // The file outlives the run and holds the whole block: 2000h paragraphs of 16 bytes are 131,072
  // bytes.
  EXPECT_EQ(std::filesystem::file_size(root_ / "SWAPFILE.TMP"), u32{kWpSize} * 16);
  EXPECT_EQ(machine_.console, "");  // nothing outside listing mode
  EXPECT_EQ(machine_.open_handles(), 0);
}

TEST_F(LauncherTest, ListingModeShowsEveryBlockAndWaitsForKeys) {
  run_filler();
  run("?", env_);
  const std::string press = "press any key to continue ...";
  // The order of the lines is part of the check: WP's own line comes before its swap, and the
  // launcher's blocks are listed only after the command has ended and WP is back. Had the walk
  // lost its place during the swap, the last three lines would be missing or wrong.
  const std::string expected =
      "0101 -->  0008 (00FFh,     4080)  ** DOS **\r\n"
      "0201 -->  0212 (0010h,      256)  WP\r\n"
      "0212 -->  0212 (2000h,   131072)  WP\r\n"
      "norvocmd =FILL\r\n"
      "norvoswp \r\n"
      "using swapfile \\SWAPFILE.TMP\r\n"
      "\r\ninvoking program:  /C FILL \r\n" + press +
      "\r\nprogram completed\r\n" + press +
      "2213 -->  2234 (0020h,      512)  NORVOSWP\r\n"
      "2234 -->  2234 (0100h,     4096)  NORVOSWP\r\n"
      "2335 -->  0000 (7CCBh,   511152)  -- free --\r\n";
  EXPECT_EQ(machine_.console, expected);
  // A key wait is recorded as the console length at that moment, so each must equal the offset
  // just behind its prompt. This proves that the prompt is on the screen before the launcher
  // waits.
  const size_t first = expected.find(press) + press.size();
  const size_t second = expected.find(press, first) + press.size();
  EXPECT_EQ(machine_.key_waits, (std::vector<size_t>{first, second}));
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, SizeModeTakesEveryLargeProgramBlockInTurn) {
  // Two program blocks of 12,500 paragraphs and one just under, in place of the free top.
  u16 h = machine_.put_block(kTopHeader, 'M', kTopHeader + 1, 12500, "BIG1");
  const u16 big2 = h;
  h = machine_.put_block(h, 'M', static_cast<u16>(h + 1), 12500, "BIG2");
  const u16 small = h;
  h = machine_.put_block(h, 'M', static_cast<u16>(h + 1), 12499, "SMALL");
  // Ends the new chain with a free block. Without a 'Z' block the walk would run on into whatever
  // lies behind, and SMALL would have no successor.
  machine_.put_block(h, 'Z', 0, 0x100);
  // 200,000 bytes are exactly 12500 paragraphs. The two blocks get different seeds, so contents
  // put back into the wrong block would show.
  machine_.fill(kTopHeader + 1, 200000, 1);
  machine_.fill(static_cast<u16>(big2 + 1), 200000, 2);
  run_filler();
  run("WP .", env_);
  EXPECT_EQ(machine_.executed.size(), 2u);
  EXPECT_EQ(machine_.check_fill(kTopHeader + 1, 200000, 1), -1);
  EXPECT_EQ(machine_.check_fill(static_cast<u16>(big2 + 1), 200000, 2), -1);
  EXPECT_EQ(machine_.peek16(small, 3), 12499);
  // The walk had to carry on from BIG1's restored header to reach BIG2, and the chain must still
  // lead to the same last block afterwards.
  EXPECT_EQ(machine_.chain().back(), h);
  EXPECT_EQ(wp_damage(), -1);  // 131,072 bytes: not large enough
}

TEST_F(LauncherTest, EnvironmentChoosesCommandAndSwapFile) {
  struct Row {
    std::vector<std::string> environment;
    std::string swap_file;  // host path below the C: folder, empty: none written
    std::string executed;   // the interpreter's tail, empty: nothing run
    std::string console;
  };
  const std::string long_text(80, 'X');
  // NORVOCMD is matched as a prefix, with the "=" taken off if it comes next, so "NORVOCMDFILL=X"
  // yields "FILL=X"; NORVOSWP must be followed by "=" at once. The 75 letters pass NORVOCMD's own
  // limit but fail the tail's: " /C " adds four and the closing blank one, making 80. The COMSPEC
  // row has 3 + 58 = 61 characters.
  const Row rows[] = {
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWP=C:\\TMP\\X.SWP"}, "TMP/X.SWP", " /C FILL ", ""},
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWPX=C:\\TMP\\Y.SWP"}, "SWAPFILE.TMP", " /C FILL ", ""},
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMDFILL=X"}, "SWAPFILE.TMP", " /C FILL=X ", ""},
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWP=SWAP.TMP"}, "WORK/SWAP.TMP", " /C FILL ", ""},
      {{"COMSPEC=C:\\COMMAND.COM"}, "", "", "\r\nNORVOCMD is not set: there is no command to run\r\n"},
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=" + long_text}, "", "",
       "\r\nNORVOCMD is longer than 79 characters: nothing was run\r\n"},
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWP=" + long_text}, "", "",
       "\r\nNORVOSWP is longer than 79 characters: nothing was run\r\n"},
      {{"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=" + std::string(75, 'C')}, "", "",
       "\r\nthe command line is longer than 79 characters: nothing was run\r\n"},
      {{"COMSPEC=C:\\" + std::string(58, 'P'), "NORVOCMD=FILL"}, "", "",
       "\r\nCOMSPEC is longer than 60 characters: the command was not run\r\n"},
  };
  std::filesystem::create_directories(root_ / "TMP");
  std::filesystem::create_directories(root_ / "WORK");
  for (const Row& r : rows) {
    // Files left by an earlier row would make the existence checks below pass or fail for the
    // wrong reason.
    for (const char* f : {"TMP/X.SWP", "TMP/Y.SWP", "SWAPFILE.TMP", "WORK/SWAP.TMP"}) std::filesystem::remove(root_ / f);
    machine_.executed.clear();
    run_filler();
    // A bare file name must land in the current directory, which the row with SWAP.TMP shows by
    // expecting WORK/SWAP.TMP.
    machine_.change_directory("\\WORK");
    run("", r.environment);
    // The last environment string is the one that differs between most rows, so it serves to name
    // the row in a failure.
    const std::string context = r.environment.back();
    EXPECT_EQ(machine_.console, r.console) << context;
    if (r.executed.empty()) {
      EXPECT_TRUE(machine_.executed.empty()) << context;
      EXPECT_FALSE(std::filesystem::exists(root_ / "SWAPFILE.TMP")) << context;  // refused first
    } else {
      EXPECT_EQ(machine_.executed, (std::vector<std::string>{"C:\\COMMAND.COM|" + r.executed})) << context;
    }
    if (!r.swap_file.empty()) {
      EXPECT_TRUE(std::filesystem::exists(root_ / r.swap_file)) << context;
    }
    EXPECT_TRUE(wp_untouched()) << context;
  }
}

TEST_F(LauncherTest, SwapFileInAMissingDirectoryLeavesTheApplicationAlone) {
  run_filler();
  run("", {"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWP=C:\\NODIR\\X.SWP"});
  // The file is created before the application is cut, so a failure here needs no repair and no
  // second message.
  EXPECT_EQ(machine_.console, "\r\n%SYS-CREATE_FILE:  Path not found (C:\\NODIR\\X.SWP)\r\n");
  EXPECT_TRUE(machine_.executed.empty());
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, DriveAndDirectoryAreBackBeforeTheReadBack) {
  const auto d_root = root_ / "DRIVE_D";
  std::filesystem::create_directories(d_root / "SUB");
  std::filesystem::create_directories(root_ / "WORK");
  std::filesystem::create_directories(root_ / "OTHER");
  machine_.add_drive('D', d_root);
  ASSERT_FALSE(machine_.change_directory("\\WORK").failed);
  run_filler();
  // Copied before the handler is replaced: calling machine_.on_execute from inside the new handler
  // would call that handler again without end.
  auto fill = machine_.on_execute;
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string& p, const std::string& t) {
    // The directory is changed on C: first and only then the drive, because a path without a drive
    // letter applies to the current drive. Drives count from 0 for A:, so 3 is D: and the 2
    // expected below is C:.
    m.change_directory("\\OTHER");
    m.select_drive(3);
    m.change_directory("\\SUB");
    return fill(m, p, t);
  };
  run("", {"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=CHG", "NORVOSWP=SWAP.TMP"});
  EXPECT_EQ(machine_.console, "");
  EXPECT_EQ(machine_.current_drive(), 2);
  EXPECT_EQ(machine_.current_directory('C'), "WORK");
  EXPECT_TRUE(got_released_part());
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, NoMatchingBlockRunsAndPrintsNothing) {
  run_filler();
  run("NOSUCH rest", env_);
  EXPECT_EQ(machine_.console, "");
  EXPECT_TRUE(machine_.executed.empty());
  EXPECT_TRUE(machine_.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "SWAPFILE.TMP"));
}

TEST_F(LauncherTest, BlocksThatMustNotBeCutAreLeftWithAMessage) {
  struct Row {
    const char* target;
    u16 header;
    char type;
    u16 size;
  };
  // A header of 0 marks the row that plants nothing and aims at the launcher's own block. TINY has
  // 5 paragraphs because a cut keeps four and needs one for the header of the released part,
  // leaving 5 - 4 - 1 = 0.
  const Row rows[] = {
      {"NORVOSWP", 0, 0, 0},                  // the launcher's own block
      {"LAST", kTopHeader, 'Z', 0x100},       // the last block of the chain
      {"TINY", kTopHeader, 'M', 5},           // nothing left to free
  };
  for (const Row& r : rows) {
    if (r.header != 0) {
      const u16 next = machine_.put_block(r.header, r.type, static_cast<u16>(r.header + 1), r.size, r.target);
      // A block of type 'M' promises a successor, so it needs one. The 'Z' row must not have any,
      // since being last is what it tests.
      if (r.type == 'M') machine_.put_block(next, 'Z', 0, 0x100);
    }
    machine_.executed.clear();
    run_filler();
    run(r.target, env_);
    // The message names the data segment, one above the header, as the listing does.
    const u16 data = r.header == 0 ? kLauncher : static_cast<u16>(r.header + 1);
    char expected[100];
    std::snprintf(expected, sizeof(expected),
                  "\r\nmemory block %04X cannot be swapped: the command was not run for it\r\n", data);
    EXPECT_EQ(machine_.console, expected) << r.target;
    EXPECT_TRUE(machine_.executed.empty()) << r.target;
  }
}

TEST_F(LauncherTest, FailedSwapOutSkipsTheBlockAndTheWalkGoesOn) {
  run_filler();
  // 1,000 bytes cannot hold the 131,072 of WP, so the write stops part way. The application must
  // still be whole, because it is cut only once the file is complete.
  machine_.disk_free = 1000;
  run("?", env_);
  EXPECT_TRUE(machine_.executed.empty());
  EXPECT_TRUE(wp_untouched());
  EXPECT_NE(machine_.console.find("2335 -->  0000 (7CCBh,   511152)  -- free --\r\n"), std::string::npos);
  // The announcement may appear only when a command really follows.
  EXPECT_EQ(machine_.console.find("invoking"), std::string::npos);
}

// A swap-out that failed (the disk full) lets the swap file go; the next launch, with room,
// holds it again against writers while its command runs.
TEST_F(LauncherTest, AFailedSwapOutLetsTheSwapFileGoAndARetryHoldsItAgain) {
  machine_.disk_free = 100000;
  run("", env_);
  EXPECT_TRUE(machine_.executed.empty());
  EXPECT_EQ(machine_.open_handles(), 0);
  machine_.disk_free.reset();
  machine_.console.clear();
  int handles = -1;
  bool writer_refused = false;
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
    handles = m.open_handles();
    m.process = 40;  // another station opens the file to write
    writer_refused = m.open_file("C:\\SWAPFILE.TMP", 0x42).failed;
    m.process = 2;
    return 0;
  };
  run("", env_);
  EXPECT_EQ(machine_.executed.size(), 1u);
  EXPECT_EQ(handles, 1);
  EXPECT_TRUE(writer_refused);
  EXPECT_EQ(machine_.open_handles(), 0);
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, InterpreterThatCannotStartStillRestoresEverything) {
  run("", {"NORVOCMD=FILL"});  // no COMSPEC
  EXPECT_EQ(machine_.console, "");
  // The attempt is still made and recorded, with nothing in front of the bar. WP has already been
  // swapped out by then, so this run also covers the restore after a failed start.
  EXPECT_EQ(machine_.executed, (std::vector<std::string>{"| /C FILL "}));
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, ReadBackFailureIsToldPlainly) {
  // The default swap file, and one whose path takes up the whole 79 characters of NORVOSWP;
  // the file cut short by the command (no DOS error), or a read that raises a critical error
  // (a drive that is not ready), which the launcher's handler fails.
  const std::string folder(69, 'L');
  std::filesystem::create_directories(root_ / folder);
  struct Row {
    std::string dos_path;
    std::filesystem::path host_path;
    bool critical;
  };
  const Row rows[] = {{"\\SWAPFILE.TMP", root_ / "SWAPFILE.TMP", false},
                      {"\\SWAPFILE.TMP", root_ / "SWAPFILE.TMP", true},
                      {"C:\\" + folder + "\\X.SWP", root_ / folder / "X.SWP", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dos_path + (r.critical ? " critical" : ""));
    machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
      if (r.critical) {
        // The first number is the DOS function that is to fail, here 3Fh, read; 83 is the error
        // code that appears again in the expected report.
        m.faults.push_back({0x3F, 0, 83, dosmachine::FaultKind::critical});
      } else {
        // With 100 bytes left, the read ends early without any DOS error, so only a comparison of
        // the byte counts can notice it. That is why this case expects no %SYS line.
        std::filesystem::resize_file(r.host_path, 100);
      }
      // WP starts at segment 0212h and its released part five paragraphs later, at 0217h; the
      // command may write there.
      m.fill(kWp + 5, 1000, 0x77);
      return 0;
    };
    std::vector<std::string> environment = env_;
    if (r.dos_path[0] != '\\') environment.push_back("NORVOSWP=" + r.dos_path);
    // Keys are BIOS words with the scan code in the high byte and the character in the low byte:
    // 01h and 1Bh.
    machine_.keys = {0x011B};  // Esc: give up
    run("", environment);
    // The message gives the path with its drive, so the default \SWAPFILE.TMP appears as
    // C:\SWAPFILE.TMP, whereas a path that already has a drive is unchanged.
    const std::string full = r.dos_path[0] == '\\' ? "C:" + r.dos_path : r.dos_path;
    const std::string report = r.critical ? "\r\n%SYS-READ_FILE:  Error code 83 (5)\r\n" : "";
    EXPECT_EQ(machine_.console, report + "\r\nthe swap file " + full +
                                    " could not be read back: press R to retry, any other key to give up\r\n"
                                    "\r\nthe application's memory was NOT restored: " + full + " could not be read back\r\n");
    EXPECT_EQ(machine_.chain(), original_chain());  // the header is back even so
    EXPECT_EQ(machine_.open_handles(), 0);
  }
}

TEST_F(LauncherTest, AFailedReadBackCanBeRetriedThroughTheFullPath) {
  // NORVOSWP names a file relative to D:'s current directory, which the command changes; the
  // first read-back fails (the drive was not ready), the user presses R, and the retry opens
  // the file by the full path taken before the swap-out.
  const auto d_root = root_ / "DRIVE_D";
  std::filesystem::create_directories(d_root / "ONE");
  std::filesystem::create_directories(d_root / "TWO");
  machine_.add_drive('D', d_root);
  machine_.select_drive(3);
  ASSERT_FALSE(machine_.change_directory("\\ONE").failed);
  machine_.select_drive(2);
  run_filler();
  auto fill = machine_.on_execute;
  // D: is made current only to change its directory, and C: is selected again. The launcher thus
  // finds its own drive as it left it, and only the meaning of "D:SWAP.TMP" has moved, from ONE to
  // TWO.
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string& p, const std::string& t) {
    m.select_drive(3);
    m.change_directory("\\TWO");
    m.select_drive(2);
    m.faults.push_back({0x3F, 1, 83, dosmachine::FaultKind::critical});
    return fill(m, p, t);
  };
  // The lower-case letter counts as well; the upper-case 1352h is used in the test of the lost
  // image.
  machine_.keys = {0x1372};  // r
  run("", {"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWP=D:SWAP.TMP"});
  EXPECT_EQ(machine_.console,
            "\r\n%SYS-READ_FILE:  Error code 83 (5)\r\n"
            "\r\nthe swap file D:\\ONE\\SWAP.TMP could not be read back: press R to retry, any other key to give up\r\n");
  EXPECT_TRUE(got_released_part());
  EXPECT_TRUE(wp_untouched());
  // The launcher does not put back the directory of a drive that was not current, so the retry
  // cannot rely on it.
  EXPECT_EQ(machine_.current_directory('D'), "TWO");
  EXPECT_FALSE(std::filesystem::exists(d_root / "TWO" / "SWAP.TMP"));
  EXPECT_EQ(machine_.open_handles(), 0);

  // Without a failure the held handle is read: D:'s directory plays no part.
  machine_.console.clear();
  // The first run left D: in TWO. The swap file must be created in ONE again, or the change made
  // by the command would make no difference.
  ASSERT_FALSE(machine_.select_drive(3).failed);
  ASSERT_FALSE(machine_.change_directory("\\ONE").failed);
  machine_.select_drive(2);
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string& p, const std::string& t) {
    m.select_drive(3);
    m.change_directory("\\TWO");
    m.select_drive(2);
    return fill(m, p, t);
  };
  run("", {"COMSPEC=C:\\COMMAND.COM", "NORVOCMD=FILL", "NORVOSWP=D:SWAP.TMP"});
  EXPECT_EQ(machine_.console, "");
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, CtrlCAndCriticalErrorsWhileTheApplicationIsCutDoNotEndTheLauncher) {
  struct Row {
    const char* what;
    dosmachine::Fault fault;
    bool restored;
  };
  // Ctrl-C is to be ignored, so the memory comes back. A critical error in the seek makes the
  // read-back fail, and with Esc as the answer the memory stays unrestored.
  const Row rows[] = {
      {"Ctrl-C in the read-back", {0x3F, 0, 0, dosmachine::FaultKind::ctrl_break}, true},
      {"Ctrl-C in the seek", {0x42, 1, 0, dosmachine::FaultKind::ctrl_break}, true},
      {"critical error in the seek", {0x42, 0, 83, dosmachine::FaultKind::critical}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    u16 critical_segment = 0;
    u16 break_segment = 0;
    machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
      // Interrupt vectors lie at segment 0, four bytes each, with the offset first and the segment
      // two bytes on: 24h * 4 + 2 = 92h. Vector 24h is the critical error handler and 23h the
      // Ctrl-C handler. They are read inside the command, because the launcher has put the old
      // ones back by the time run() returns.
      critical_segment = m.peek16(0, 0x24 * 4 + 2);
      break_segment = m.peek16(0, 0x23 * 4 + 2);
      m.faults.push_back(r.fault);
      return 0;
    };
    machine_.keys = {0x011B};
    EXPECT_NO_THROW(run("", env_));
    EXPECT_EQ(critical_segment, kLauncher);  // the command starts with the launcher's handlers
    EXPECT_EQ(break_segment, kLauncher);
    EXPECT_EQ(wp_damage() == -1, r.restored);
    EXPECT_EQ(machine_.console.find("NOT restored") == std::string::npos, r.restored);
    EXPECT_EQ(machine_.peek16(0, 0x24 * 4 + 2), 0xF000);  // DOS's own handlers again
    EXPECT_EQ(machine_.peek16(0, 0x23 * 4 + 2), 0xF000);
    // Writes WP's pattern afresh, so that damage left by one row is not counted against the next.
    machine_.fill(kWp, u32{kWpSize} * 16, kSeed);
  }
}

TEST_F(LauncherTest, SwapFilesThatCannotBeUsedAreRefused) {
  const std::string not_run = ": the command was not run\r\n";
  const u16 other_launcher = kTopHeader + 1;
  struct Row {
    const char* what;
    std::string swap;  // NORVOSWP, empty: the default
    std::function<void()> setup;
    std::string console;
  };
  // Device names are recognised in any folder, in either case, and with any extension, since DOS
  // opens the device for all of these. The checks on the file afterwards matter as much as the
  // messages: a refusal that had already truncated it would destroy another program's memory.
  const Row rows[] = {
      {"NUL", "C:\\NUL", nullptr, "\r\nthe swap file C:\\NUL is a device, not a file" + not_run},
      {"CON with an extension in a folder", "C:\\TMP\\con.swp", nullptr,
       "\r\nthe swap file C:\\TMP\\con.swp is a device, not a file" + not_run},
      {"PRN", "PRN", nullptr, "\r\nthe swap file PRN is a device, not a file" + not_run},
      {"AUX", "\\TMP\\AUX.TMP", nullptr, "\r\nthe swap file \\TMP\\AUX.TMP is a device, not a file" + not_run},
      {"COM2", "COM2.X", nullptr, "\r\nthe swap file COM2.X is a device, not a file" + not_run},
      {"LPT1", "C:LPT1", nullptr, "\r\nthe swap file C:LPT1 is a device, not a file" + not_run},
      {"no such drive", "Q:\\X.SWP", nullptr,
       "\r\nthe swap file path Q:\\X.SWP cannot be resolved (DOS error 15)" + not_run},
      {"held by an outer launcher (a nested launch)", "",
       [&] {
         // A launcher whose command started this one, holding the default swap file.
         machine_.put_block(kTopHeader, 'M', other_launcher, 0x40, "NORVOSWP");
         // The planted launcher block takes one paragraph for its header and 40h for its data, so
         // the next header is 41h further on, and its size is reduced to keep the end of memory at
         // 9FFFh.
         machine_.put_block(kTopHeader + 0x41, 'Z', 0, static_cast<u16>(0x9FFF - kTopHeader - 0x41));
         const std::string record = std::string("NORVOSWP HOLDS  ") + "C:\\SWAPFILE.TMP";
         // The record is a 16-byte mark followed at once by the path. The message must find it in
         // the block and name that block's data segment, 2335h.
         for (size_t i = 0; i < record.size(); ++i) *machine_.at(other_launcher, static_cast<u16>(0x120 + i)) = static_cast<u8>(record[i]);
       },
       "\r\nthe swap file C:\\SWAPFILE.TMP is held by the launcher in memory block 2335" + not_run},
      {"held by another station", "",
       [&] {
         // An open belongs to the process that is current, so the file has to be opened under
         // another id than the launcher's. Mode 22h is read and write access, denying writes to
         // others.
         machine_.process = 7;
         ASSERT_FALSE(machine_.open_file("C:\\SWAPFILE.TMP", 0x22).failed);  // deny write
         machine_.process = 1;
       },
       "\r\n%SYS-CREATE_FILE:  Error code 32 (C:\\SWAPFILE.TMP)\r\n"
       "\r\nthe swap file C:\\SWAPFILE.TMP is in use elsewhere" + not_run},
      {"disk full", "", [&] { machine_.disk_free = 100000; },
       "\r\nthe swap file C:\\SWAPFILE.TMP could not be written whole (the disk is full)" + not_run},
      {"an error that CREATE_FILE does not list", "",
       [&] { machine_.faults.push_back({0x3C, 0, 2}); },
       "\r\n%SYS-CREATE_FILE:  Error code 2 (C:\\SWAPFILE.TMP)\r\n"},
  };
  std::filesystem::create_directories(root_ / "TMP");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    {
      // The inner scope closes the stream, so the 25 bytes are on disk before the launcher looks
      // at the file.
      std::ofstream keep(root_ / "SWAPFILE.TMP", std::ios::binary | std::ios::trunc);
      keep << "another launcher's memory";
    }
    // Undoes the nested-launch row, which put a second launcher in place of the free top of
    // memory.
    machine_.put_block(kTopHeader, 'Z', 0, static_cast<u16>(0x9FFF - kTopHeader), "");
    machine_.disk_free.reset();
    machine_.executed.clear();
    run_filler();
    if (r.setup) r.setup();
    std::vector<std::string> environment = env_;
    if (!r.swap.empty()) environment.push_back("NORVOSWP=" + r.swap);
    EXPECT_NO_THROW(run("", environment));
    EXPECT_EQ(machine_.console, r.console);
    EXPECT_TRUE(machine_.executed.empty());
    EXPECT_EQ(wp_damage(), -1);
    EXPECT_EQ(machine_.peek16(kWpHeader, 3), kWpSize);
    EXPECT_EQ(machine_.peek16(0, 0x24 * 4 + 2), 0xF000);
    // A zero first byte means that no hold is announced. A record left behind would make a later
    // launcher refuse a file that nobody holds.
    EXPECT_EQ(machine_.peek(kLauncher, kHeldRecordOffset), 0);
    const std::uintmax_t size = std::filesystem::file_size(root_ / "SWAPFILE.TMP");
    // The row whose create call fails is left out of both checks, so nothing is claimed about the
    // file's size there.
    if (std::string(r.what) == "disk full") {
      EXPECT_EQ(size, 100000u);  // what was written stays
    } else if (std::string(r.what).rfind("an error", 0) != 0) {
      EXPECT_EQ(size, 25u);  // nobody else's swap file is touched
    }
    machine_.process = 7;
    // The station's handle would keep the file locked for the rows that follow. Handles 0 to 4 are
    // the standard ones of DOS, so the search starts at 5; closing one that is not open does no
    // harm here.
    for (u16 h = 5; h < 20; ++h) machine_.close_file(h);
    machine_.process = 1;
  }
}

TEST_F(LauncherTest, WhileTheCommandRunsTheSwapFileIsHeldAndNamed) {
  std::string record;
  int handles = -1;
  bool other_station_refused = false;
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
    // Read while the command runs, because the record is wiped before run() returns.
    for (u16 i = 0; i < 32; ++i) record += static_cast<char>(m.peek(kLauncher, static_cast<u16>(kHeldRecordOffset + i)));
    handles = m.open_handles();
    m.process = 40;  // another station opens the file to write
    // Mode 42h asks to write and denies nothing to others, so a refusal can only come from the
    // launcher's own hold on the file.
    other_station_refused = m.open_file("C:\\SWAPFILE.TMP", 0x42).failed;
    m.process = 2;
    return 0;
  };
  run("", env_);
  // The length is given because the text contains its terminator: 16 bytes of mark, 15 of path and
  // the NUL make 32. Without it the string would end before the NUL.
  EXPECT_EQ(record, std::string("NORVOSWP HOLDS  C:\\SWAPFILE.TMP\0", 32));
  EXPECT_EQ(handles, 1);
  EXPECT_TRUE(other_station_refused);
  EXPECT_EQ(machine_.peek(kLauncher, kHeldRecordOffset), 0);  // released afterwards
  EXPECT_EQ(machine_.open_handles(), 0);
  EXPECT_TRUE(wp_untouched());
  EXPECT_EQ(machine_.console, "");
}

TEST_F(LauncherTest, FreeBlockBehindTheApplicationIsMendedAfterTheCommand) {
  // Owner 0 makes the block right behind WP free. When the command asks for memory, DOS joins it
  // to the released part and its header at 2212h is overwritten, so the launcher has to write it
  // again.
  machine_.put_block(kLauncherEnvHeader, 'M', 0, 0x20);
  // Any owner other than 0 takes the top of memory out of the search, leaving the released part as
  // the largest free block.
  machine_.put_block(kTopHeader, 'Z', 0x1234, static_cast<u16>(0x9FFF - kTopHeader));
  run_filler();
  run("", env_);
  EXPECT_TRUE(got_released_part());
  ASSERT_FALSE(got_.empty());
  // Unjoined, the released part would end exactly at the header at 2212h, so only a strictly
  // greater end proves the join. The sum is made in 32 bits so that it cannot wrap.
  EXPECT_GT(u32{got_[0].first} + got_[0].second, u32{kLauncherEnvHeader});  // it ran past WP's end
  EXPECT_EQ(machine_.console, "");
  EXPECT_TRUE(wp_untouched());
}

TEST_F(LauncherTest, MemoryLeftAllocatedByTheCommandIsPointedOut) {
  machine_.on_execute = [](dosmachine::Machine& m, const std::string&, const std::string&) {
    m.allocate_largest(0x4444);  // stays resident
    return 0;
  };
  // The largest free block is the top of memory: make the released part the largest.
  machine_.put_block(kTopHeader, 'Z', 0x1234, static_cast<u16>(0x9FFF - kTopHeader));
  run("", env_);
  // 0217h is the start of the released part. The application's contents take precedence over the
  // block the command left there, hence a warning and not a refusal.
  EXPECT_EQ(machine_.console, "\r\nmemory block 0217, left allocated by the command, is overwritten\r\n");
  EXPECT_EQ(wp_damage(), -1);
}

TEST_F(LauncherTest, OnlyTheResidentPartIsHeldWhileTheCommandRuns) {
  u16 held = 0;
  u16 behind_owner = 0xFFFF;
  char behind_type = 0;
  machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
    held = m.peek16(kLauncherHeader, 3);
    // The next header is at header + 1 + size, which is the data segment plus the size. In a
    // header, the type is at offset 0, the owner at 1 and the size at 3.
    const u16 behind = static_cast<u16>(kLauncher + held);
    behind_owner = m.peek16(behind, 1);
    behind_type = static_cast<char>(m.peek(behind, 0));
    // Allocates until nothing is left, so the memory the launcher gave up is really used and its
    // program text there has to be read in again. The loop below frees it all, recognising its
    // blocks by the owner 7777h.
    for (u16 seg; (seg = m.allocate_largest(0x7777)) != 0;) m.fill(seg, 16, 0);  // takes it all
    for (u16 h : m.chain()) {
      if (m.peek16(h, 1) == 0x7777) m.free_block(static_cast<u16>(h + 1));
    }
    return 0;
  };
  run("", env_);
  EXPECT_EQ(held, machine_.image_resident_paragraphs);
  EXPECT_EQ(behind_owner, 0);    // the rest of its block was free...
  EXPECT_EQ(behind_type, 'Z');   // ...and merged with the free top of memory
  // Read back once, after the command.
  EXPECT_EQ(machine_.image_reloads, 1);
  EXPECT_EQ(machine_.peek16(kLauncherHeader, 3), 0x100);  // its whole block again
  EXPECT_TRUE(wp_untouched());
  EXPECT_EQ(machine_.console, "");
}

TEST_F(LauncherTest, LostImagePutsTheApplicationBackAndEnds) {
  const std::string lost =
      "\r\nthe launcher could not read itself back from its program file and ends here\r\n";
  struct Row {
    const char* what;
    bool reload_fails;
    bool stay_behind_launcher;  // the command leaves a block where the launcher's rest was
    bool read_fails;            // the first read-back fails
    u16 key;                    // the answer to the retry question
    std::string tail_text;
  };
  const std::string retry =
      "\r\nthe application's memory could not be read back: press R to retry, any other key to give up\r\n";
  // Either cause alone loses the image: the program file cannot be read, or its old place is
  // taken. WP's memory is a separate matter, so each outcome of its read-back appears, and the
  // retry question names no file, unlike the one in the normal path.
  const Row rows[] = {
      {"program file unreadable", true, false, false, 0, "the application's memory was restored\r\n"},
      {"memory taken", false, true, false, 0, "the application's memory was restored\r\n"},
      {"read-back fails", true, false, true, 0x011B, retry + "the application's memory was NOT restored\r\n"},
      {"read-back retried", true, false, true, 0x1352, retry + "the application's memory was restored\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // An ended launcher does not tidy its own block, so each row sets up the three blocks and WP's
    // contents again.
    machine_.put_block(kWpHeader, 'M', kWp, kWpSize, "WP");
    machine_.put_block(kLauncherHeader, 'M', kLauncher, 0x100, "NORVOSWP");
    machine_.put_block(kTopHeader, 'Z', 0, static_cast<u16>(0x9FFF - kTopHeader), "");
    machine_.fill(kWp, u32{kWpSize} * 16, kSeed);
    machine_.image_reload_fails = r.reload_fails;
    machine_.executed.clear();
    machine_.on_execute = [&](dosmachine::Machine& m, const std::string&, const std::string&) {
      m.fill(kWp + 5, 1000, 0x77);
      m.select_drive(3);
      if (r.stay_behind_launcher) m.allocate_largest(0x4444);  // the launcher's rest and the top
      // The fault is added while the command runs, so that it strikes the read-back and not
      // something before the swap-out.
      if (r.read_fails) m.faults.push_back({0x3F, 0, 83, dosmachine::FaultKind::critical});
      return 0;
    };
    machine_.keys = {r.key};
    bool ended = false;
    try {
      // The simulated end of the program arrives as an exception. If run() came back normally, the
      // flag would stay false and the row would fail.
      run("", env_);
    } catch (const dosmachine::ProgramEnded& e) {
      ended = e.code == 0;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(machine_.console, lost + r.tail_text);
    EXPECT_EQ(machine_.peek16(kWpHeader, 3), kWpSize);
    EXPECT_EQ(machine_.current_drive(), 2);
    // The search is case-sensitive: "could not" in the retry question does not count, only the
    // capital NOT of the final message.
    EXPECT_EQ(wp_damage() == -1, r.tail_text.find("NOT") == std::string::npos);
    EXPECT_EQ(machine_.open_handles(), 0);
    EXPECT_EQ(machine_.peek16(0, 0x24 * 4 + 2), 0xF000);
    EXPECT_EQ(machine_.peek(kLauncher, kHeldRecordOffset), 0);
  }
}

TEST_F(LauncherTest, AfterALostImageTheWalkEndsAndLaterMatchesAreSkipped) {
  // Size mode with two large program blocks: the image is lost during the first command, so
  // the launcher ends after putting the first block back; the second is never swapped.
  u16 h = machine_.put_block(kTopHeader, 'M', kTopHeader + 1, 12500, "BIG1");
  const u16 big2 = h;
  h = machine_.put_block(h, 'M', static_cast<u16>(h + 1), 12500, "BIG2");
  machine_.put_block(h, 'Z', 0, 0x100);
  machine_.fill(kTopHeader + 1, 200000, 1);
  machine_.fill(static_cast<u16>(big2 + 1), 200000, 2);
  machine_.image_reload_fails = true;
  run_filler();
  bool ended = false;
  try {
    run("WP .", env_);
  } catch (const dosmachine::ProgramEnded& e) {
    ended = e.code == 0;
  }
  EXPECT_TRUE(ended);
  // BIG2 matches too, but without its full image the launcher can no longer swap anything, so the
  // single entry is BIG1's command.
  EXPECT_EQ(machine_.executed.size(), 1u);
  EXPECT_EQ(machine_.check_fill(kTopHeader + 1, 200000, 1), -1);
  EXPECT_EQ(machine_.check_fill(static_cast<u16>(big2 + 1), 200000, 2), -1);
  // BIG1 is whole again in its header as well as its contents before the program ends.
  EXPECT_EQ(machine_.peek16(kTopHeader, 3), 12500);
}

TEST_F(LauncherTest, DamagedOrShortChains) {
  // 'X' is neither 'M' nor 'Z', so the size field behind it cannot be relied on to find a next
  // block. DOS's block in front is still listed.
  machine_.put_block(kWpEnvHeader, 'X', kWp, 0x10);
  run_filler();
  run("?", env_);
  EXPECT_EQ(machine_.console,
            "0101 -->  0008 (00FFh,     4080)  ** DOS **\r\n"
            "\r\nmemory chain damaged at 0200: the walk stops here\r\n");
  EXPECT_TRUE(machine_.executed.empty());

  // A chain whose first block is the last one lists exactly one block.
  machine_.set_first_block(kTopHeader);
  run("?", env_);
  EXPECT_EQ(machine_.console, "2335 -->  0000 (7CCBh,   511152)  -- free --\r\n");

  // A chain that wraps around the top of memory stops instead of walking forever.
  machine_.put_block(kTopHeader, 'M', 0, 0xF000);
  // 2334h + 1 + F000h is 11335h, which 16 bits cut to 1335h, below the block itself. The block is
  // listed first, and the message then names its own header, since its size is what leads nowhere.
  run("?", env_);
  EXPECT_EQ(machine_.console, "2335 -->  0000 (F000h,   983040)  -- free --\r\n"
                              "\r\nmemory chain damaged at 2334: the walk stops here\r\n");
}

}  // namespace
}  // namespace norvoswp::test
