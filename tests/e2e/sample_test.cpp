// The sample form of every control on a real terminal (ncursesw in tmux): keys, access keys,
// the combo's list, the mouse, a message box, resizing, and the program's end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/tmux.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;

class SampleOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("tmux");
    char tmpl[] = "/tmp/norvo-e2e-sample-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/LETTER.TXT") << "x";
    std::ofstream(dir_ + "/NOTES.TXT") << "x";
    std::ofstream(dir_ + "/OTHER.DAT") << "x";
    fs::create_directory(dir_ + "/ARCHIVE");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string dir_;
};

// The pane row that holds `text`, or -1.
int RowOf(const std::string& screen, const std::string& text) {
  std::istringstream in(screen);
  std::string line;
  for (int row = 0; std::getline(in, line); ++row) {
    if (line.find(text) != std::string::npos) return row;
  }
  return -1;
}

TEST_F(SampleOnTerminal, KeysMouseMessageBoxAndResize) {
  e2e::TmuxSession t({.program = e2e::ProgramPath("forms_sample"),
                      .env = {{"NORVOCP", "437"}, {"LANG", "C.UTF-8"}},
                      .cwd = dir_});
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Sample Of Every Control")) << t.Capture();
  // The legend stands on the top row; the form's frame below it.
  std::string screen = t.Capture();
  EXPECT_EQ(RowOf(screen, "Tab/Shift+Tab"), 0) << screen;
  EXPECT_EQ(RowOf(screen, "Sample Of Every Control"), 1) << screen;
  // The file list shows the *.TXT files of the current directory only.
  EXPECT_NE(screen.find("LETTER.TXT"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("OTHER.DAT"), std::string::npos) << screen;

  // The focus starts in the first text box (labels take none). A letter outside ASCII goes
  // through the code page both ways.
  t.Type("Adaë");
  ASSERT_TRUE(t.WaitFor("Name:    Adaë ")) << t.Capture();
  t.Send("M-u");  // access key of the check box: toggles it
  ASSERT_TRUE(t.WaitFor("Urgent: 1")) << t.Capture();
  EXPECT_NE(t.Capture().find("[X] Urgent"), std::string::npos);

  // Alt+C (a label's access key) focuses the combo box; F4 opens its list.
  t.Send("M-c");
  t.Send("F4");
  ASSERT_TRUE(t.WaitFor("Berlin")) << t.Capture();
  t.Send("Down Enter");
  ASSERT_TRUE(t.WaitFor("City: London")) << t.Capture();

  // Mouse: the list rows start at screen row 7, column 2 (form at row 1, list at 5 inside).
  t.Click(8, 4);
  ASSERT_TRUE(t.WaitFor("Picked: Alice")) << t.Capture();
  t.DoubleClick(9, 4);
  ASSERT_TRUE(t.WaitFor("Opened: bob")) << t.Capture();

  // A larger terminal shows the screen centred; a smaller one a message instead.
  t.Resize(100, 31);
  ASSERT_TRUE(t.WaitFor("Sample Of Every Control"));
  for (int i = 0; i < 50 && RowOf(t.Capture(), "Tab/Shift+Tab") != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  screen = t.Capture();
  EXPECT_EQ(RowOf(screen, "Tab/Shift+Tab"), 3) << screen;
  std::istringstream rows(screen);
  std::string line;
  for (int i = 0; i <= 3; ++i) std::getline(rows, line);
  EXPECT_EQ(line.find("Tab/Shift+Tab"), 11u) << line;  // 10 columns of margin, then " Tab"
  t.Resize(60, 20);
  ASSERT_TRUE(t.WaitFor("at least 80 x 25")) << t.Capture();
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("Sample Of Every Control")) << t.Capture();
  EXPECT_EQ(RowOf(t.Capture(), "Tab/Shift+Tab"), 0);

  // A message box: OK is the default, Tab moves to Cancel, Enter presses it.
  t.Send("M-s");
  ASSERT_TRUE(t.WaitFor("Hello Adaë")) << t.Capture();
  t.Send("Tab Enter");
  ASSERT_TRUE(t.WaitFor("Answer: 2")) << t.Capture();
  ASSERT_TRUE(t.WaitGone("Hello Adaë")) << t.Capture();

  // The form's one-second timer runs on the real clock here.
  ASSERT_TRUE(t.WaitFor("Ticks: 1")) << t.Capture();
  // A mouse click on OK (rows 19 to 21, columns 3 to 12) ends the program.
  t.Click(20, 7);
  ASSERT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_TRUE(t.WaitFor(
      "sample ended: ok=1 name=[Adaë] city=[London] person=[bob] urgent=1 answer=2 ticks=yes"))
      << t.Capture();
}

// The pane line that holds `text`, with its escape sequences ("" when none holds it).
std::string StyledLineWith(const e2e::TmuxSession& t, const std::string& text) {
  std::istringstream in(t.CaptureStyled());
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

// Polls until the styled line holding `text` differs from `before`; returns the new line.
std::string WaitRestyled(const e2e::TmuxSession& t, const std::string& text,
                         const std::string& before) {
  std::string now;
  for (int i = 0; i < 250; ++i) {
    now = StyledLineWith(t, text);
    if (!now.empty() && now != before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return now;
}

TEST_F(SampleOnTerminal, TypedTextIsLiteralAndAFocusedTextIsSelected) {
  e2e::TmuxSession t({.program = e2e::ProgramPath("forms_sample"),
                      .env = {{"NORVOCP", "437"}, {"LANG", "C.UTF-8"}},
                      .cwd = dir_});
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Sample Of Every Control")) << t.Capture();
  // Texts that tmux would read as an option or a command separator reach the program.
  t.Type("-5% off;");
  ASSERT_TRUE(t.WaitFor("Name:    -5% off; ")) << t.Capture();

  // Tab into the combo box: its text "Nowhere" is selected, drawn otherwise than when End
  // has cancelled the selection; then typing appends.
  const std::string unfocused = StyledLineWith(t, "Nowhere");
  ASSERT_FALSE(unfocused.empty()) << t.Capture();
  t.Send("Tab");
  const std::string selected = WaitRestyled(t, "Nowhere", unfocused);
  EXPECT_NE(selected, unfocused);
  t.Send("End");
  const std::string cancelled = WaitRestyled(t, "Nowhere", selected);
  EXPECT_NE(cancelled, selected);
  EXPECT_EQ(cancelled, unfocused);  // a focused edit line without selection looks as before
  t.Type("X");
  ASSERT_TRUE(t.WaitFor("NowhereX")) << t.Capture();

  // Back into the name: its text is selected again, and typing replaces it.
  t.Send("BTab");
  t.Type("Bo");
  ASSERT_TRUE(t.WaitFor("Name:    Bo ")) << t.Capture();
  EXPECT_TRUE(t.WaitGone("-5%")) << t.Capture();
  t.Send("M-o");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_TRUE(t.WaitFor("sample ended: ok=1 name=[Bo] city=[NowhereX]")) << t.Capture();
}

TEST_F(SampleOnTerminal, EscClosesTheFormAndRestoresTheTerminal) {
  e2e::TmuxSession t({.program = e2e::ProgramPath("forms_sample"), .cwd = dir_});
  ASSERT_TRUE(t.WaitFor("Sample Of Every Control")) << t.Capture();
  t.Send("Escape");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_TRUE(t.WaitFor("sample ended: ok=0")) << t.Capture();
  EXPECT_EQ(t.Capture().find("Sample Of Every Control"), std::string::npos);
}

}  // namespace
