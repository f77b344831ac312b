// The tmux harness for end-to-end tests of the real programs: a program runs in a detached
// tmux session on a private server socket (tmux -L <unique>), so tests can run in parallel;
// the test sends keys and reads the pane as text.
//
//   // test-libs: norvo_e2e
//   #include "tests/e2e/tmux.h"
//   #include "tests/support/require.h"
//   NORVO_REQUIRE_PROGRAM("tmux");    // skips loudly, or fails under CI=true
//   e2e::TmuxSession t({.program = e2e::ProgramPath("norvo"), .args = {"STATUS"},
//                       .env = {{"NORVOUSR", dir + "/"}}, .cwd = dir});
//   ASSERT_TRUE(t.WaitFor("Norvo Status"));
//   t.Send("M-q");                    // Alt+Q, as tmux names it
//   t.Type("literal text");
//   EXPECT_TRUE(t.WaitFor("Queued"));
//   std::string screen = t.Capture();
//
// The session is killed (and its server ends) when the object is destroyed.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct TmuxOptions {
  std::string program{};                                  // path of the program to run
  std::vector<std::string> args{};                        // its arguments
  std::vector<std::pair<std::string, std::string>> env{}; // variables set for it
  std::string cwd{};                                      // its working directory ("" = current)
  int cols = 80;
  int rows = 25;
};

// The path of a program built into the same folder as the running test (build/bin/<name>),
// found through /proc/self/exe.
std::string ProgramPath(const std::string& name);

class TmuxSession {
 public:
  explicit TmuxSession(const TmuxOptions& options);
  ~TmuxSession();  // kills the session and its server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }
  const std::string& Socket() const { return socket_; }

  // Keys by tmux name, separated by blanks ("Tab", "BTab", "Enter", "Escape", "M-o",
  // "Down", "F4", "Space", "BSpace", "C-c" ...).
  void Send(const std::string& keyNames);
  // Literal text, byte for byte (UTF-8 for characters outside ASCII). Nothing in it is read
  // by tmux: a leading "-" or a trailing ";" is typed like any other character.
  void Type(const std::string& text);
  // A mouse event at a pane cell (0-based row and column): a press and release of the left
  // button, or two of them for a double click, or a wheel notch (`wheelDown`).
  void Click(int row, int col);
  void DoubleClick(int row, int col);
  void Wheel(int row, int col, bool wheelDown);

  // The pane as text, one line per row ('\n' between rows), wrapped lines joined.
  std::string Capture() const;
  // As Capture, with the attributes and colours of the cells as terminal escape sequences
  // (capture-pane -e): for checking what is highlighted.
  std::string CaptureStyled() const;
  // As Capture, with the pane's history before it: what a program printed just before it
  // ended can have scrolled there (tmux's "Pane is dead" line scrolls the pane).
  std::string CaptureWithHistory() const;
  // Polls the pane and its history until they contain `text` (true) or `timeout` passes
  // (false).
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // Polls until the visible pane no longer contains `text`.
  bool WaitGone(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // True while the program is still running in the pane.
  bool Running() const;
  // Waits until the program has ended (true) or `timeout` passes (false).
  bool WaitExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // The program's exit status once it has ended (-1 while it runs). The harness prints it
  // into the pane after the program as "[program exit N]".
  int ExitStatus() const;
  // Resizes the window (the program sees SIGWINCH).
  void Resize(int cols, int rows);

 private:
  std::string Tmux(const std::vector<std::string>& args) const;
  std::string socket_;
  std::string session_;
  bool started_ = false;
};

// Fills the open Recipient Details form as a user does, Enter moving from field to field
// (the additional information is left empty), and confirms it with Enter.
void TypeRecipient(TmuxSession& t, const std::string& nickname, const std::string& name,
                   const std::string& company, const std::string& fax);

}  // namespace e2e
