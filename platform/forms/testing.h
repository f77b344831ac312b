// The headless test harness: the forms toolkit without a terminal, on a virtual clock, with
// scripted keys and mouse, the screen as text, and scripted message box answers.
//
//   forms::testing::Session s;                 // one per test; resets the toolkit
//   s.Keys("Tab Tab").Type("hello").Keys("M-o");
//   s.OnShow("PBDetailForm", [&] { EXPECT_EQ(forms::Ctl("PBDetailForm", "NameText").Text(), ""); });
//   s.Answer(forms::kCancel);                  // the next message box answers Cancel
//   s.Show("SendForm");                        // runs it modally with the script
//   EXPECT_EQ(s.MessageBoxes().at(0).text, "Phone Book Not Found");
//
// The script is one queue of steps consumed by whatever modal loop runs (nested forms
// included). When it runs dry, the virtual clock jumps to the next due timer of a loaded
// form, if any (so the wait box's 10 seconds pass at once; up to 1000 timer events in a row),
// otherwise Esc is delivered, which closes the top form like an unload. Thus no modal loop
// can hang a test. After 500 fallback Esc keys in a row (a form that keeps reopening itself)
// the test aborts with a message. While a wait box is up, scripted keys reach it (and do
// nothing there): put a Wait() before keys meant for the form below, or let the script run
// dry.
//
// Key names (Keys), separated by blanks, as tmux's send-keys spells them:
//   Enter Tab BTab (Shift-Tab) Escape (or Esc) Space BSpace Up Down Left Right Home End
//   PPage / PgUp NPage / PgDn IC (Insert) DC (Delete) F1 ... F10, M-x (Alt+x, also M-Down),
//   and any single character as itself.
// Type() sends every byte of its text as a typed character (code-page bytes as they are).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forms/backend.h"
#include "platform/forms/forms.h"

namespace forms::testing {

struct MsgBoxRecord {
  std::string text;
  int style = 0;
  std::string title;
  int answer = 0;  // the button the box returned
};

class Session {
 public:
  // Installs the headless back end with the virtual clock at `startMs`, unloads every form,
  // and clears the message box record. The destructor unloads every form and puts the
  // previous back end back. One Session at a time.
  explicit Session(std::int64_t startMs = 0);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- the script (steps are consumed in order by the running modal loops) -------------
  Session& Keys(std::string_view names);          // named keys, see above
  Session& Type(std::string_view text);           // literal characters
  Session& Key(int code, bool alt = false);       // one key: a character code or KeyCode
  Session& Click(int row, int col);               // left press at a screen cell
  Session& DoubleClick(int row, int col);
  Session& Wheel(int row, int col, int notches);  // > 0 scrolls down, < 0 up
  Session& Wait(std::int64_t ms);                 // virtual time passes; due timers fire
  Session& Do(std::function<void()> step);        // runs code at this point of the script
  Session& Resize();                              // a resize event (full redraw)
  // Runs `hook` once, the next time form `form` is shown modally, after its first focus is
  // set and before it handles the next scripted step.
  Session& OnShow(std::string_view form, std::function<void()> hook);
  // Steps still waiting.
  std::size_t PendingSteps() const;

  // --- message boxes ---------------------------------------------------------------------
  // Queues the answer of the next message box (default, when the queue is empty: OK).
  Session& Answer(int button);
  // Lets message boxes take their answer from the script's keys instead (a real box on the
  // screen, Enter / Esc / Tab / access keys): for tests of the box itself.
  Session& InteractiveMessageBoxes(bool on = true);
  const std::vector<MsgBoxRecord>& MessageBoxes() const;
  void ClearMessageBoxes();

  // --- running ------------------------------------------------------------------------------
  // Shows form `name` modally and runs the script until it returns. Returns false when the
  // program ended through EndProgram instead.
  bool Show(std::string_view name);
  // Runs `body` as the program would (EndProgram ends it); returns false when it ended
  // through EndProgram.
  bool Run(const std::function<void()>& body);
  bool ProgramEnded() const;

  // --- the screen and the clock ----------------------------------------------------------
  // The screen as 25 lines of 80 characters joined by '\n' (code-page bytes; frames drawn
  // with + - | and the combo's mark as 'v').
  std::string ScreenText() const;
  std::string Row(int row) const;   // one line of 80 characters
  bool ScreenContains(std::string_view text) const;
  Cell CellAt(int row, int col) const;
  int CursorRow() const;            // -1 when no cursor is shown
  int CursorCol() const;
  // Every screen the toolkit presented on a Refresh (form or control) since the session
  // began or since the last call, as ScreenText strings.
  std::vector<std::string> TakeRefreshFrames();
  std::int64_t NowMs() const;
  // The number of cells the back end was asked to present since the last call (for tests of
  // how much a change redraws).
  std::int64_t TakePresentedCells();
  // How often the bell sounded (a key was refused) since the session began.
  int Beeps() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Backend> previous_;
};

// Registers a fixture form for the life of the object, restoring the definition it replaced
// (or removing it) afterwards.
class ScopedForm {
 public:
  explicit ScopedForm(FormDef def);
  ~ScopedForm();
  ScopedForm(const ScopedForm&) = delete;
  ScopedForm& operator=(const ScopedForm&) = delete;

 private:
  std::string name_;
  bool hadPrevious_ = false;
  FormDef previous_;
};

}  // namespace forms::testing
