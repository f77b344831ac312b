// The ncursesw back end: the forms toolkit on a real terminal.
//
// The program's main:
//
//   int main(int argc, char** argv) {
//     forms::TerminalSession terminal;   // takes over the terminal
//     return forms::RunProgram([&] { /* start-up: shows the first form modally */ });
//   }                                    // the terminal is restored here
//
// The 80 x 25 screen stands centred in a larger terminal; a terminal smaller than 80 x 25
// shows a short message (wrapped at its width) asking for a larger window until it is
// resized, and keys and clicks are dropped meanwhile, since they would act on forms nobody
// sees (timers go on). The bell sounds when a key is refused. Characters reach the
// terminal as UTF-8 through the code page conversion (dosfs::ToUtf8), typed characters come
// back as code-page bytes (dosfs::FromUtf8). Colours are used when the terminal has them,
// bold / reverse / dim otherwise (also when the environment sets NO_COLOR). Alt+letter arrives
// as Esc followed by the letter; Esc alone closes the top form after a short pause.
#pragma once

namespace forms {

class TerminalSession {
 public:
  // Starts ncurses on the controlling terminal and installs the back end. The terminal is
  // also restored when the process ends through std::terminate, exit or a fatal signal.
  TerminalSession();
  ~TerminalSession();  // restores the terminal and removes the back end
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
};

// Restores the terminal if a session has taken it over (safe to call more than once, for
// example before printing a fatal error).
void RestoreTerminal();

}  // namespace forms
