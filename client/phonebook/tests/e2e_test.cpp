// test-libs: norvo_e2e
// The phone book editor as a user meets it: `norvo PHONEBOOK` in a UTF-8 terminal (tmux),
// adding, editing and deleting an entry, with the file's bytes checked after each step.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/tmux.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;

class PhoneBookEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("tmux");
    std::string tmpl = (fs::temp_directory_path() / "norvo-pb-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  std::string Book() const {
    std::ifstream in(dir + "/KEYBOOK.PBK", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void WriteBook(const std::string& bytes) const {
    std::ofstream(dir + "/KEYBOOK.PBK", std::ios::binary) << bytes;
  }
  e2e::TmuxOptions Options() const {
    return {.program = e2e::ProgramPath("norvo"),
            .args = {"PHONEBOOK"},
            .env = {{"NORVOUSR", dir + "/"}, {"NORVOCP", "850"}, {"LANG", "C.UTF-8"},
                    {"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}},
            .cwd = dir};
  }

  std::string dir;
};

TEST_F(PhoneBookEditor, AddEditDeleteAnEntryWithNonAsciiLetters) {
  const std::string zed = "Zed ^ Zed Zorn ^ Z Ltd ^ 999 ^ \r\n";
  WriteBook(zed);
  e2e::TmuxSession t(Options());
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Norvo Phone Book Maintenance")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Zed ^ Zed Zorn")) << t.Capture();

  // Add: Enter walks the fields and stops on OK; a second Enter presses it.
  t.Send("M-a");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  t.Type("Müller");
  t.Send("Enter");
  t.Type("Hans Müller");
  t.Send("Enter");
  t.Type("Øster AG");
  t.Send("Enter Enter");
  t.Type("0711 555");
  t.Send("Enter");
  t.Send("Enter");
  ASSERT_TRUE(t.WaitGone("Norvo Recipient Details")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Müller ^ Hans Müller ^ Øster AG")) << t.Capture();
  // Code page 850: ü is 0x81, Ø is 0x9D.
  const std::string added = "M\x81ller ^ Hans M\x81ller ^ \x9D" "ster AG ^ 0711 555 ^ \r\n";
  EXPECT_EQ(Book(), added + zed);

  // Edit the selected (first) entry, and change its fax number.
  t.Send("M-e");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  t.Send("Enter Enter Enter Enter End");
  t.Type("9");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Recipient Details")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Øster AG ^ 0711 5559")) << t.Capture();
  EXPECT_EQ(Book(), "M\x81ller ^ Hans M\x81ller ^ \x9D" "ster AG ^ 0711 5559 ^ \r\n" + zed);

  // Delete it: Edit, then Delete.
  t.Send("M-e");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  t.Send("M-d");
  ASSERT_TRUE(t.WaitGone("Norvo Recipient Details")) << t.Capture();
  ASSERT_TRUE(t.WaitGone("Müller")) << t.Capture();
  EXPECT_EQ(Book(), zed);

  t.Send("M-o");
  EXPECT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(Book(), zed);
}

// A book written with carriage returns alone as line ends (as some DOS editors leave them),
// its last record without a line end: every record is listed, and an Add writes them all
// back with CR LF.
TEST_F(PhoneBookEditor, BookWithCarriageReturnLineEndsKeepsItsRecords) {
  WriteBook("Zed ^ Zed Zorn ^ Z Ltd ^ 999 ^ \radam ^ Adam Ant ^  ^ 111 ^ ");
  e2e::TmuxSession t(Options());
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Zed ^ Zed Zorn")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("adam ^ Adam Ant")) << t.Capture();
  t.Send("M-a");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  t.Type("Bob");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Recipient Details")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Bob ^  ^")) << t.Capture();
  EXPECT_EQ(Book(), "adam ^ Adam Ant ^  ^ 111 ^ \r\nBob ^  ^  ^  ^ \r\n"
                    "Zed ^ Zed Zorn ^ Z Ltd ^ 999 ^ \r\n");
  t.Send("M-o");
  EXPECT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_EQ(t.ExitStatus(), 0);
}

}  // namespace
