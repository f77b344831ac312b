// The support library: formatter, error reports, wrapped DOS calls, console writer,
// environment lookup and key wait.
#include <string>
#include <vector>

#include "launcher/tests/machine_fixture.h"

namespace norvoswp::test {
namespace {

// Formats one number through format_text and returns the result as a string. The buffer holds 64
// bytes, so every expected text used with it must stay shorter than that.
std::string fmt16(const char* format, unsigned value) {
  char out[64];
  format_text(out, sizeof(out), format, value);
  return out;
}

// Each row passes one 16-bit value. A signed conversion reads it as two's complement: 65535 -
// 65536 gives -1, 0xFFFE gives -2, and 0x10000 - 0xFF5B gives -A5. The sign counts towards the
// width, so "%-6d0" leaves five places for digits.
TEST(FormatText, NumbersFollowWidthPaddingAndSign) {
  struct Row {
    const char* format;
    unsigned value;
    const char* expected;
  };
  const Row rows[] = {
      {"%4x0", 0xA5, "00A5"},          // zero padding asked for by the "0" behind the letter
      {"%4x", 0xA5, "  A5"},           // blank padding
      {"%2x", 0x1234, "1234"},         // longer than the width: written whole
      {"%x", 0xBEEF, "BEEF"},          // upper-case digits
      {"%d", 65535, "65535"},          // unsigned without "-"
      {"%-d", 65535, "-1"},            // signed with "-"
      {"%-6d0", 0xFFFE, "-00002"},     // sign before the zeros
      {"%-x", 0xFF5B, "-A5"},          // "-" makes hexadecimal signed too
      {"%-4x0", 0x005B, "005B"},       // a value that is not negative keeps no sign
      {"%5d0", 42, "00042"},
      {"%5d", 42, "   42"},
      {"[%3c]", 'x', "[xxx]"},         // a character width times
      {"%C", 'q', "Q"},
      {"a%%b%d", 7, "a%b7"},
      {"<%q>%d", 5, "<>5"},            // an unknown letter writes nothing (and takes no argument)
      {"%d0x", 3, "3x"},               // the "0" after the letter is consumed even without a width
  };
  for (const Row& r : rows) EXPECT_EQ(fmt16(r.format, r.value), r.expected) << r.format;
}

TEST(FormatText, LongNumbersTextsAndTabs) {
  char out[64];
  // The arguments are cast to u32 because a variadic call carries no type information and the "l"
  // forms take 32 bits. 32768 would turn negative if it were cut to a signed 16-bit value. Unlike
  // "%d", "%ld" is signed without a "-", so 0xFFFFFFFF comes out as -1.
  format_text(out, sizeof(out), "%8ld|%ld|%lx|%8ld", u32{32768}, u32{0xFFFFFFFF}, u32{0x12345678},
              u32{1048560});
  EXPECT_STREQ(out, "   32768|-1|12345678| 1048560");
  // Texts are padded on the right, where numbers are padded on the left, and a width shorter than
  // the text does not cut it.
  format_text(out, sizeof(out), "%s|%5s|%2s|%S", "ab", "ab", "abcd", "mixed Case");
  EXPECT_STREQ(out, "ab|ab   |ab|MIXED CASE");
  // "%6t" fills with blanks up to column 6: "ab" takes two columns, four blanks follow, and "c"
  // lands behind them.
  format_text(out, sizeof(out), "ab%6tc%3t%d", 1u);
  EXPECT_STREQ(out, "ab    c1");  // a column already passed adds nothing
}

TEST(FormatText, NeverWritesPastItsBuffer) {
  char out[8] = "xxxxxxx";
  // The capacity passed is 5 although the array has 8 bytes, so four characters and the terminator
  // fit. The result counts the characters stored, not the 13 that the complete text would need.
  EXPECT_EQ(format_text(out, 5, "%s%d", "abcdefgh", 12345u), 4);
  EXPECT_STREQ(out, "abcd");
}

class SupportTest : public MachineTest {};

// The high byte of a code selects the group and the low byte the error number: 0x3C03 is group 3C
// (CREATE_FILE) with error 3 (Path not found). The parameter in parentheses comes from one of the
// two sources, as a text or as a number.
TEST_F(SupportTest, ReportTexts) {
  struct Row {
    u16 facility;
    u16 code;
    // Either a text with 0xFFFF as its number, or a null text with the number to print. When both
    // are absent, as in the 0x3F53 row, the second source supplies the parameter.
    ReportSource first;
    ReportSource second;
    const char* expected;  // empty: nothing printed
  };
  const std::string long_path = "C:\\" + std::string(90, 'D') + "\\SWAP.TMP";
  const Row rows[] = {
      {0, 0x3C03, {"C:\\NODIR\\X.SWP", 0xFFFF}, kNoSource, "%SYS-CREATE_FILE:  Path not found (C:\\NODIR\\X.SWP)"},
      {0, 0x3C05, {"A.TMP", 0xFFFF}, kNoSource, "%SYS-CREATE_FILE:  File or directory access denied (A.TMP)"},
      {0, 0x3D02, {"X", 0xFFFF}, kNoSource, "%SYS-OPEN_FILE:  File not found (X)"},
      {0, 0x3D0C, {"X", 0xFFFF}, kNoSource, "%SYS-OPEN_FILE:  System generated invalid access code (X)"},
      {0, 0x3E06, kNoSource, {nullptr, 5}, "%SYS-CLOSE_FILE:  Invalid handle or file not open (5)"},
      {0, 0x3F01, kNoSource, {nullptr, 7}, "%SYS-READ_FILE:  End of file (7)"},
      {0, 0x4005, kNoSource, {nullptr, 12}, "%SYS-WRITE_FILE:  File or directory access denied (12)"},
      {0, 0x4201, kNoSource, {nullptr, 5}, "%SYS-MOVE_I/O_POINTER:  System generated invalid function (5)"},
      {0, 0x470F, {"", 0xFFFF}, kNoSource, "%SYS-CURRENT_DIRECTORY:  Invalid drive ()"},
      {0, 0x3B03, {"\\OLD", 0xFFFF}, kNoSource, "%SYS-CHANGE_DIRECTORY:  Path not found (\\OLD)"},
      {0, 0x3E14, {nullptr, 300}, kNoSource, "%SYS-CLOSE_FILE:  Subscript out of range (300)"},
      {0, 0x3D15, {"X", 0xFFFF}, kNoSource, "%SYS-OPEN_FILE:  Internal stack overflow, aborting"},
      // A number that the group does not list keeps the group's usual parameter.
      {0, 0x3D12, {"X", 0xFFFF}, kNoSource, "%SYS-OPEN_FILE:  Error code 18 (X)"},
      {0, 0x3C02, {"C:\\SWAPFILE.TMP", 0xFFFF}, kNoSource, "%SYS-CREATE_FILE:  Error code 2 (C:\\SWAPFILE.TMP)"},
      {0, 0x3F53, {nullptr, 0xFFFF}, {nullptr, 7}, "%SYS-READ_FILE:  Error code 83 (7)"},
      {0, 0x4212, kNoSource, {nullptr, 5}, "%SYS-MOVE_I/O_POINTER:  Error code 18 (5)"},
      {0, 0x4706, {"BUF", 0xFFFF}, kNoSource, "%SYS-CURRENT_DIRECTORY:  Error code 6 (BUF)"},
      {0, 0x4406, kNoSource, {nullptr, 5}, "%SYS-I/O_CONTROL:  Error code 6 (5)"},  // a group without a table
      {0, 0x1905, kNoSource, kNoSource, "%SYS-FATAL:  Generic error"},            // no such group
      {12, 0x3B03, {"P", 0xFFFF}, kNoSource, "%CMD-CHANGE_DIRECTORY:  Path not found (P)"},
      {18, 0x9901, kNoSource, kNoSource, "%QEM-QEM_PARSER:  Error code 1"},
      {0, 0x4808, kNoSource, kNoSource, ""},  // ALLOCATE_MEMORY is muted
  };
  for (const Row& r : rows) {
    machine_.console.clear();
    report_system_error(r.facility, r.code, r.first, r.second);
    // A report is framed by a line end on both sides. A muted one must leave the console
    // completely empty, without even those line ends.
    const std::string expected = *r.expected == '\0' ? "" : std::string("\r\n") + r.expected + "\r\n";
    EXPECT_EQ(machine_.console, expected) << std::hex << r.code;
  }

  machine_.console.clear();
  report_system_error(0, 0x3C03, {long_path.c_str(), 0xFFFF}, kNoSource);
  // Drops the two-byte line end at the front and the one at the back, leaving only the report.
  const std::string text = machine_.console.substr(2, machine_.console.size() - 4);
  EXPECT_EQ(text.size(), 93u);
  // A report longer than 93 characters is cut and ends in "...". The text up to and including
  // "C:\" takes 38 characters and the dots take 3, so 52 of the path's 90 letters remain and the
  // closing parenthesis is lost.
  EXPECT_EQ(text, std::string("%SYS-CREATE_FILE:  Path not found (C:\\") +
                      std::string(93 - 38 - 3, 'D') + "...");
}

TEST_F(SupportTest, EveryFacilityAndGroupHasItsName) {
  // The position in this list is the facility number, so the order matters: "SYS" is 0, "CMD" is
  // 12 and "QEM" is 18.
  const char* const facilities[] = {"SYS", "GIO", "RTL", "QEMALLOC", "QEMHASH", "MML", "LNM",
                                    "RUNDOWN", "MLD", "RTS", "SRT", "DBM", "CMD", "HLP", "EMM",
                                    "SEC", "SUPPORT", "SPL", "QEM"};
  char text[kReportCapacity];
  for (u16 i = 0; i < 19; ++i) {
    ASSERT_TRUE(build_system_error(text, i, 0x3B03, kNoSource, kNoSource));
    // With no source given, the text ends right after the message, without parentheses.
    EXPECT_EQ(std::string(text), std::string("%") + facilities[i] + "-CHANGE_DIRECTORY:  Path not found") << i;
  }
  struct Row {
    u8 number;
    const char* name;
  };
  const Row groups[] = {
      {0x36, "DISK_FREE_SPACE"}, {0x39, "MAKE_DIRECTORY"}, {0x3A, "REMOVE_DIRECTORY"},
      {0x3B, "CHANGE_DIRECTORY"}, {0x3C, "CREATE_FILE"}, {0x3D, "OPEN_FILE"}, {0x3E, "CLOSE_FILE"},
      {0x3F, "READ_FILE"}, {0x40, "WRITE_FILE"}, {0x41, "DELETE_FILE"}, {0x42, "MOVE_I/O_POINTER"},
      {0x43, "CHANGE_PROTECTION"}, {0x44, "I/O_CONTROL"}, {0x47, "CURRENT_DIRECTORY"},
      {0x48, "ALLOCATE_MEMORY"}, {0x49, "FREE_MEMORY"}, {0x4A, "MODIFY_MEMORY"},
      {0x4B, "EXECUTE_PROGRAM"}, {0x4E, "FIND_FIRST"}, {0x4F, "FIND_NEXT"}, {0x56, "RENAME_FILE"},
      {0x57, "FILE_STATS"}, {0x5C, "RECORD_LOCKING"}, {0x80, "OPEN_FILE"}, {0x81, "CLOSE_FILE"},
      {0x82, "RESET_CHANNEL"}, {0x83, "READ_FILE"}, {0x84, "WRITE_FILE"}, {0x85, "LOAD_FILE"},
      {0x86, "ASSIGN"}, {0x87, "XCALL"}, {0x88, "MATH"}, {0x89, "LOGICAL"}, {0x8A, "SCRIO"},
      {0x8B, "CRITICAL_ERROR"}, {0x8C, "MML_MANAGER"}, {0x8D, "LNM_MANAGER"}, {0x8E, "SYS_MANAGER"},
      {0x8F, "RTS_MANAGER"}, {0x90, "SORT"}, {0x91, "DB_MANAGER"}, {0x92, "PARSER"}, {0x93, "HELP"},
      {0x94, "RECORD_LOCKING"}, {0x95, "EMM_MANAGER"}, {0x96, "SECURITY_MANAGER"},
      {0x97, "SPOOLER"}, {0x98, "LIST"}, {0x99, "QEM_PARSER"},
      {0x00, "FATAL"}, {0x45, "FATAL"}, {0xFF, "FATAL"},  // no row: the fallback
  };
  for (const Row& g : groups) {
    // Error number 0x77 is the same for all groups, and only the name in front of the message is
    // compared, so the wording for that number plays no part.
    const bool printed = build_system_error(text, 0, static_cast<u16>(g.number << 8 | 0x77), kNoSource, kNoSource);
    const std::string prefix = std::string("%SYS-") + g.name;
    EXPECT_EQ(printed, g.number != 0x48) << g.name;  // only ALLOCATE_MEMORY is muted
    // One character more than the prefix is compared. For a printed report it must be the colon,
    // which rules out a longer name that merely starts the same way. For the muted group nothing
    // may follow, so the text has to stop after the name.
    EXPECT_EQ(std::string(text).substr(0, prefix.size() + 1), prefix + (printed ? ":" : "")) << g.name;
  }
}

TEST_F(SupportTest, FailedCallsReportAndKeepTheLastError) {
  // Nothing has opened handle 5 on this fresh machine, so the close fails with error 6. The
  // function is kept with its number in the high byte, hence 0x3E00.
  EXPECT_EQ(sys_close_file(5), -1);
  EXPECT_EQ(machine_.console, "\r\n%SYS-CLOSE_FILE:  Invalid handle or file not open (5)\r\n");
  EXPECT_EQ(last_error.function, 0x3E00);
  EXPECT_EQ(last_error.code, 6);

  machine_.console.clear();
  EXPECT_EQ(sys_open_file("\\NONE.DAT", 0), -1);
  EXPECT_EQ(machine_.console, "\r\n%SYS-OPEN_FILE:  File not found (\\NONE.DAT)\r\n");

  // A call that succeeds clears the error code.
  const i16 handle = sys_create_file("\\DATA.BIN");
  // Stops the test here on failure, because the handle is cast to u16 below and -1 would turn into
  // 65535.
  ASSERT_GE(handle, 0);
  EXPECT_EQ(last_error.code, 0);
  EXPECT_EQ(sys_write_at(static_cast<u16>(handle), 0, {kWp, 0}, 32), 32);

  // A seek that fails in a read reports the seek, with the handle.
  machine_.console.clear();
  // Makes function 42h fail with error 6 although the handle is open, so the read gives up at its
  // positioning step.
  machine_.faults.push_back({0x42, 0, 6});
  EXPECT_EQ(sys_read_at(static_cast<u16>(handle), 0, {kWp, 0}, 32), -1);
  EXPECT_EQ(machine_.console, "\r\n%SYS-MOVE_I/O_POINTER:  Invalid handle or file not open (" +
                                  std::to_string(handle) + ")\r\n");
  EXPECT_EQ(last_error.function, 0x4200);
  // The handle survived the failed read and can still be closed normally.
  EXPECT_EQ(sys_close_file(static_cast<u16>(handle)), 0);
}

TEST_F(SupportTest, ConsoleWriteMakesOneWritePerItem) {
  // A counted item writes exactly its count, so 3 takes "xyz" out of "xyzzy", while a text item
  // runs to its terminator. The list stops at kEnd, so the item behind it must not appear.
  const ConsoleItem items[] = {{kText, 0, "ab"},       {kNewLine, 0, nullptr}, {kReturn, 0, nullptr},
                               {kCounted, 3, "xyzzy"}, {kText, 0, "c"},        {kEnd, 0, nullptr},
                               {kText, 0, "never"}};
  console_write(items);
  EXPECT_EQ(machine_.console_writes, (std::vector<std::string>{"ab", "\r\n", "\r", "xyz", "c"}));
}

TEST_F(SupportTest, EnvironmentLookup) {
  // NORVOCMDX stands before NORVOCMD on purpose: a lookup compares only the beginning of an entry.
  // A caller who wants one exact variable has to include the "=" in the name.
  set_launcher("", {"NORVOCMDX=1", "NORVOCMD=FILL", "COMSPEC=C:\\COMMAND.COM", "LONG=" + std::string(100, 'L')});
  struct Row {
    const char* name;
    i16 result;
    const char* text;
  };
  const Row rows[] = {
      {"NORVOCMD", 0, "X=1"},  // the first entry that begins with the name wins
      {"COMSPEC=", 0, "C:\\COMMAND.COM"},
      {"COMSPEC", 0, "=C:\\COMMAND.COM"},
      {"comspec=", -1, "unchanged"},  // names are compared exactly
      {"NORVOSWP", -1, "unchanged"},
      {"LONG=", -2, ""},  // does not fit in 80 bytes
  };
  for (const Row& r : rows) {
    // Refilled for every row, so that the row shows what happens to the buffer: a name that is not
    // found leaves it untouched, while a value that is too long empties it.
    char text[kTextCapacity] = "unchanged";
    EXPECT_EQ(find_environment_text(r.name, text, sizeof(text)), r.result) << r.name;
    EXPECT_STREQ(text, r.text) << r.name;
  }
  // set_launcher clears the environment block first, so no entry of the previous list remains to
  // be found.
  set_launcher("", {});
  char text[kTextCapacity] = "unchanged";
  EXPECT_EQ(find_environment_text("COMSPEC=", text, sizeof(text)), -1);
}

TEST_F(SupportTest, WaitForKeySkipsEmptyReads) {
  // The two zero reads are skipped and the third value is returned. That takes three waits and
  // leaves the fourth key queued for the next caller.
  machine_.keys = {0, 0, 0x1C0D, 0x011B};
  EXPECT_EQ(wait_for_key(), 0x1C0D);
  EXPECT_EQ(machine_.key_waits.size(), 3u);
  EXPECT_EQ(machine_.keys.size(), 1u);
}

}  // namespace
}  // namespace norvoswp::test
