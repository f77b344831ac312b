// The ncursesw back end. ncurses draws (and sends only the cells that changed); input is read
// from the terminal directly and decoded here, so that Alt+letter (Esc and the letter), the
// function keys of every common terminal and the mouse (SGR and X10 reports) all arrive the
// same way.
#include "platform/forms/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dosfs/codepage.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/decoder.h"
#include "platform/forms/internal.h"

namespace forms {

namespace {

// True while curses owns the terminal. RestoreTerminal swaps it to false, so of the several ways
// out only the first does the work.
std::atomic<bool> gActive{false};
// Carries the resize signal into NextEvent's poll: OnWinch writes to end 1, NextEvent reads end 0.
// Once made, the pipe is kept for later sessions.
int gWakePipe[2] = {-1, -1};
std::terminate_handler gPreviousTerminate = nullptr;
SCREEN* gScreen = nullptr;

// Mode 1000 reports button presses and releases, 1006 selects the SGR form of the reports. They
// are switched off in reverse order.
constexpr const char* kMouseOn = "\033[?1000h\033[?1006h";
constexpr const char* kMouseOff = "\033[?1006l\033[?1000l";

// Continues after a partial write and gives up on an error, so a terminal that is gone can't hold
// up the exit.
void WriteAll(const char* s) {
  std::size_t len = std::strlen(s);
  while (len > 0) {
    ssize_t n = ::write(STDOUT_FILENO, s, len);
    if (n <= 0) return;
    s += n;
    len -= static_cast<std::size_t>(n);
  }
}

// Only writes a byte; the real work waits for NextEvent, outside the signal handler. A full pipe
// may refuse the byte without harm, since what it already holds wakes the poll.
void OnWinch(int) {
  if (gWakePipe[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(gWakePipe[1], &b, 1);
    (void)ignored;
  }
}

// Restores the default action and raises the signal again, so that the parent process sees the
// true cause of death.
void OnFatal(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The terminal comes first so that the message of the previous handler lands on a normal screen.
// The abort covers a previous handler that returns.
void OnTerminate() {
  RestoreTerminal();
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

// A steady clock: setting the system time disturbs neither deadlines nor double clicks.
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TerminalBackend : public Backend {
 public:
  // Needs the locale set and curses started: the code set decides the glyphs, and has_colors asks
  // the terminal.
  TerminalBackend() {
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    BuildGlyphs();
    BuildAttrs();
  }

  // LINES and COLS belong to curses and change when NextEvent calls resizeterm.
  static bool TooSmall() { return LINES < kScreenRows || COLS < kScreenCols; }

  void Present(Screen& s, bool all) override {
    if (TooSmall()) {
      ShowTooSmall();
      s.ClearDirty();
      return;
    }
    // With the message still on the terminal, repainting the dirty cells alone would leave pieces
    // of it around them, so everything is erased and drawn.
    if (tooSmallShown_ || all) {
      tooSmallShown_ = false;
      all = true;
      erase();
    }
    // Centres the forms' screen: a 100 x 30 terminal gives row offset 2 and column offset 10.
    // EmitMouse subtracts the same offsets.
    offRow_ = (LINES - kScreenRows) / 2;
    offCol_ = (COLS - kScreenCols) / 2;
    for (int row = 0; row < kScreenRows; ++row) {
      const auto r = static_cast<std::size_t>(row);
      int from = 0, to = kScreenCols - 1;
      if (!all) {
        if (!s.dirty[r]) continue;
        from = s.dirtyFrom[r];
        to = s.dirtyTo[r];
      }
      for (int col = from; col <= to; ++col) PutCell(row, col, s.At(row, col));
    }
    if (s.cursorRow >= 0) {
      curs_set(1);
      move(offRow_ + s.cursorRow, offCol_ + s.cursorCol);
    } else {
      curs_set(0);
      // Where the terminal cannot hide its cursor, it at least rests in the bottom right corner.
      move(offRow_ + kScreenRows - 1, offCol_ + kScreenCols - 1);
    }
    refresh();
    s.ClearDirty();
  }

  // Serves queued events first, then waits for a resize, input or the deadline. Past the deadline
  // it returns a default event; closed or failing input gives kQuit. One read may decode to
  // several events, which is why there is a queue.
  InputEvent NextEvent(std::optional<std::int64_t> deadline) override {
    for (;;) {
      if (!pending_.empty()) {
        InputEvent ev = pending_.front();
        pending_.pop_front();
        // While the "too small" message hides the forms, keys and clicks would act on a
        // screen nobody sees: they are dropped. Only a resize ends the message.
        if (TooSmall() && ev.type != InputEvent::kResize && ev.type != InputEvent::kQuit) {
          continue;
        }
        return ev;
      }
      int timeout = -1;
      // A deadline already past gives 0, so the poll still looks for input once without waiting.
      // -1 waits without limit.
      if (deadline) timeout = static_cast<int>(std::max<std::int64_t>(0, *deadline - NowMs()));
      // An Esc with nothing after it yet: wait a moment for the rest of a key sequence.
      if (decoder_.HasPartial()) {
        // With a deadline 500 ms away and an Esc pending, the poll waits 60 ms.
        timeout = timeout < 0 ? kEscWaitMs : std::min(timeout, kEscWaitMs);
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0) {
        // A resize signal can interrupt the poll; the next round then finds its byte in the pipe.
        if (errno == EINTR) continue;
        InputEvent quit;
        quit.type = InputEvent::kQuit;
        return quit;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) {
        char drain[64];
        // Empties the pipe, so a burst of resize signals becomes one event. The loop ends only
        // because the pipe is non-blocking.
        while (::read(gWakePipe[0], drain, sizeof drain) > 0) {
        }
        winsize ws{};
        // The size is asked of the terminal itself; a report of zero rows or columns leaves curses
        // at its old size.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
          resizeterm(ws.ws_row, ws.ws_col);
        }
        // Makes ShowTooSmall draw again even if the size turns out unchanged.
        tooSmallShown_ = false;
        InputEvent ev;
        ev.type = InputEvent::kResize;
        return ev;
      }
      // Hang-up and error also lead to the read, whose failure then ends in kQuit; ignoring them
      // would make poll return at once forever.
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char bytes[256];
        ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
          if (got < 0 && errno == EINTR) continue;
          InputEvent quit;
          quit.type = InputEvent::kQuit;
          return quit;
        }
        decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
        Drain();
        continue;
      }
      // Nothing arrived in time.
      if (decoder_.HasPartial()) {
        // The sequence did not go on, so the decoder must settle what it holds, such as a lone
        // Esc. A key gained this way is delivered before the deadline is looked at.
        decoder_.Flush();
        Drain();
        if (!pending_.empty()) continue;
      }
      if (deadline && NowMs() >= *deadline) return InputEvent{};
    }
  }

  std::int64_t NowMs() override { return SteadyMs(); }

  // Reads no input: keys typed meanwhile wait in the terminal's own buffer for the next NextEvent.
  void Delay(std::int64_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  void Beep() override { beep(); }

 private:
  static constexpr int kEscWaitMs = 60;
  static constexpr int kDoubleClickMs = 400;

  // Works out once, for each code page byte, the character to show. Control codes become blanks
  // and ASCII stays itself; the upper half goes through UTF-8, or shows "?" where the locale is
  // not UTF-8.
  void BuildGlyphs() {
    for (int b = 0; b < 256; ++b) {
      std::string utf8 = dosfs::ToUtf8(std::string(1, static_cast<char>(b)));
      wchar_t wc = L'?';
      if (b < 32 || b == 127) {
        wc = L' ';
      } else if (b < 128) {
        wc = static_cast<wchar_t>(b);
      } else if (utf8_) {
        // A fresh state per byte keeps a failed conversion from spoiling the next one.
        std::mbstate_t state{};
        wchar_t out = 0;
        std::size_t len = std::mbrtowc(&out, utf8.data(), utf8.size(), &state);
        // -1 means an invalid and -2 an incomplete sequence; both leave the "?".
        if (len != static_cast<std::size_t>(-1) && len != static_cast<std::size_t>(-2)) wc = out;
      }
      glyph_[static_cast<std::size_t>(b)] = wc;
    }
  }

  void BuildAttrs() {
    colour_ = has_colors() && !dosfs::LookupEnv("NO_COLOR");
    if (colour_) {
      start_color();
      struct Pair {
        short fg, bg;
        attr_t extra;
      };
      const Pair pairs[kAttrCount] = {
          {COLOR_WHITE, COLOR_BLUE, A_NORMAL},   // desktop
          {COLOR_BLACK, COLOR_CYAN, A_NORMAL},   // legend
          {COLOR_BLACK, COLOR_WHITE, A_NORMAL},  // form
          {COLOR_WHITE, COLOR_BLUE, A_BOLD},     // title
          {COLOR_BLACK, COLOR_WHITE, A_NORMAL},  // control
          {COLOR_RED, COLOR_WHITE, A_BOLD},      // access letter
          {COLOR_YELLOW, COLOR_BLACK, A_BOLD},   // focus
          {COLOR_BLACK, COLOR_WHITE, A_DIM},     // disabled
          {COLOR_BLACK, COLOR_CYAN, A_NORMAL},   // field
          {COLOR_WHITE, COLOR_BLUE, A_NORMAL},   // selected
          {COLOR_WHITE, COLOR_BLACK, A_DIM},     // shadow
      };
      for (int i = 0; i < kAttrCount; ++i) {
        // Curses reserves pair 0 for the terminal's default colours, so attribute i uses pair i +
        // 1.
        init_pair(static_cast<short>(i + 1), pairs[i].fg, pairs[i].bg);
        attrs_[static_cast<std::size_t>(i)] = pairs[i].extra;
        pair_[static_cast<std::size_t>(i)] = static_cast<short>(i + 1);
      }
      if (COLORS < 16) attrs_[kAttrDisabled] = A_BOLD;  // bright black: grey on most terminals
      init_pair(static_cast<short>(kAttrDisabled + 1), COLOR_BLACK, COLOR_WHITE);
    } else {
      // The order must follow the attribute numbers, as in the colour table. Pair 0 leaves the
      // colours alone, so only these attributes tell the parts apart.
      const attr_t mono[kAttrCount] = {
          A_NORMAL,              // desktop
          A_REVERSE,             // legend
          A_NORMAL,              // form
          A_REVERSE | A_BOLD,    // title
          A_NORMAL,              // control
          A_BOLD | A_UNDERLINE,  // access letter
          A_REVERSE | A_BOLD,    // focus
          A_DIM,                 // disabled
          A_UNDERLINE,           // field
          A_BOLD | A_UNDERLINE,  // selected
          A_DIM,                 // shadow
      };
      for (int i = 0; i < kAttrCount; ++i) {
        attrs_[static_cast<std::size_t>(i)] = mono[i];
        pair_[static_cast<std::size_t>(i)] = 0;
      }
    }
  }

  void PutCell(int row, int col, const Cell& c) {
    // An attribute out of range is drawn as form background rather than indexing past the tables.
    const auto a = static_cast<std::size_t>(c.attr < kAttrCount ? c.attr : kAttrForm);
    const attr_t attr = attrs_[a];
    const short pair = pair_[a];
    wchar_t wc[2] = {glyph_[c.ch], 0};
    if (c.line != kLineNone) {
      // Without UTF-8 the lines come from the terminal's alternate character set. Those are chtype
      // values, so they go out through mvaddch, with the colour pair packed in, and not through
      // the wide call below.
      if (!utf8_) {
        chtype acs = ' ';
        switch (c.line) {
          case kLineH: acs = ACS_HLINE; break;
          case kLineV: acs = ACS_VLINE; break;
          case kLineTL: acs = ACS_ULCORNER; break;
          case kLineTR: acs = ACS_URCORNER; break;
          case kLineBL: acs = ACS_LLCORNER; break;
          case kLineBR: acs = ACS_LRCORNER; break;
          case kLineArrowDown: acs = ACS_DARROW; break;
          case kLineArrowUp: acs = ACS_UARROW; break;
          case kLineBlock: acs = ACS_BLOCK; break;
          case kLineNone: break;
        }
        mvaddch(offRow_ + row, offCol_ + col, acs | attr | static_cast<chtype>(COLOR_PAIR(pair)));
        return;
      }
      switch (c.line) {
        case kLineH: wc[0] = L'\x2500'; break;
        case kLineV: wc[0] = L'\x2502'; break;
        case kLineTL: wc[0] = L'\x250C'; break;
        case kLineTR: wc[0] = L'\x2510'; break;
        case kLineBL: wc[0] = L'\x2514'; break;
        case kLineBR: wc[0] = L'\x2518'; break;
        case kLineArrowDown: wc[0] = L'\x25BC'; break;
        case kLineArrowUp: wc[0] = L'\x25B2'; break;
        case kLineBlock: wc[0] = L'\x2588'; break;
        case kLineNone: break;
      }
    }
    cchar_t cc;
    setcchar(&cc, wc, attr, pair, nullptr);
    mvadd_wch(offRow_ + row, offCol_ + col, &cc);
  }

  void ShowTooSmall() {
    // Nothing to do while the message for this very size is already up.
    if (tooSmallShown_ && shownLines_ == LINES && shownCols_ == COLS) return;
    tooSmallShown_ = true;
    shownLines_ = LINES;
    shownCols_ = COLS;
    erase();
    curs_set(0);
    const std::string msg = "Norvo needs a terminal of at least 80 x 25; this one is " +
                            std::to_string(COLS) + " x " + std::to_string(LINES) +
                            ". Please make the window larger.";
    // Wrapped at blanks into lines of the terminal's width, centred.
    std::vector<std::string> lines;
    // At least 1, or the loop would never advance.
    const std::size_t width = static_cast<std::size_t>(std::max(1, COLS));
    std::size_t at = 0;
    while (at < msg.size()) {
      std::size_t len = std::min(width, msg.size() - at);
      if (at + len < msg.size()) {
        // The search includes the character just after the piece, so a word ending exactly at the
        // edge stays whole: at width 7, "one two three" gives "one two". A word longer than the
        // width is cut.
        const std::size_t blank = msg.rfind(' ', at + len);
        if (blank != std::string::npos && blank > at) len = blank - at;
      }
      lines.push_back(msg.substr(at, len));
      at += len;
      while (at < msg.size() && msg[at] == ' ') ++at;
    }
    const int count = static_cast<int>(lines.size());
    // If the lines outnumber the rows, they start at the top and the loop drops the rest.
    const int top = std::max(0, (LINES - count) / 2);
    for (int i = 0; i < count && top + i < LINES; ++i) {
      const std::string& line = lines[static_cast<std::size_t>(i)];
      mvaddnstr(top + i, std::max(0, (COLS - static_cast<int>(line.size())) / 2), line.c_str(),
                COLS);
    }
    refresh();
  }

  void Emit(InputEvent ev) { pending_.push_back(ev); }

  // Moves what the decoder found into the event queue.
  void Drain() {
    for (const detail::DecodedInput& d : decoder_.Take()) {
      if (d.mouse) {
        EmitMouse(d.button, d.x, d.y, d.press);
      } else {
        EmitKey(d.key, d.alt);
      }
    }
  }

  void EmitKey(int key, bool alt = false) {
    InputEvent ev;
    ev.type = InputEvent::kKey;
    ev.key = key;
    ev.alt = alt;
    Emit(ev);
  }

  // Turns a report into a click or wheel event in screen coordinates. With offsets 2 and 10,
  // terminal cell x = 11, y = 3 is row 0, column 0. Reports from the margin around the forms are
  // dropped.
  void EmitMouse(int button, int x, int y, bool press) {
    // x, y: 1-based terminal cell.
    const int row = y - 1 - offRow_, col = x - 1 - offCol_;
    if (TooSmall()) return;
    if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
    InputEvent ev;
    ev.row = row;
    ev.col = col;
    // Bit 64 marks the wheel, and the low bit its direction: 64 is up, 65 is down.
    if (button & 64) {
      ev.type = (button & 1) ? InputEvent::kWheelDown : InputEvent::kWheelUp;
      Emit(ev);
      return;
    }
    // Bit 32 marks movement, and the low two bits are 0 for the left button.
    if (!press || (button & 32) || (button & 3) != 0) return;  // left presses only
    const std::int64_t now = NowMs();
    const bool dbl = now - lastPressMs_ <= kDoubleClickMs && row == lastRow_ && col == lastCol_;
    ev.type = dbl ? InputEvent::kDoubleClick : InputEvent::kMouseDown;
    // Forgetting the time after a double click makes a third quick press a single click again.
    lastPressMs_ = dbl ? 0 : now;
    lastRow_ = row;
    lastCol_ = col;
    Emit(ev);
  }

  bool utf8_ = true;
  bool colour_ = false;
  std::array<wchar_t, 256> glyph_{};
  std::array<attr_t, kAttrCount> attrs_{};
  std::array<short, kAttrCount> pair_{};
  int offRow_ = 0, offCol_ = 0;
  bool tooSmallShown_ = false;
  int shownLines_ = 0, shownCols_ = 0;
  detail::InputDecoder decoder_;
  std::deque<InputEvent> pending_;
  std::int64_t lastPressMs_ = 0;
  int lastRow_ = -1, lastCol_ = -1;
};

}  // namespace

TerminalSession::TerminalSession() {
  if (gActive) throw std::logic_error("forms: the terminal is already in use");
  // Has to come before newterm: ncursesw takes its character handling from the locale in force.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // Unlike initscr, newterm returns null for an unusable terminal instead of ending the process.
  gScreen = newterm(nullptr, stdout, stdin);
  if (!gScreen) throw std::runtime_error("forms: cannot use this terminal (is TERM set?)");
  set_term(gScreen);
  // Ctrl+C and its like arrive as bytes for the decoder rather than as signals.
  raw();
  noecho();
  // Enter arrives as CR, not translated to a newline.
  nonl();
  // The decoder interprets the key sequences, so curses' own keypad handling stays off.
  keypad(stdscr, FALSE);
  typeahead(-1);  // always finish a repaint, even with keys waiting
  curs_set(0);
  if (gWakePipe[0] < 0 && ::pipe(gWakePipe) == 0) {
    for (int fd : gWakePipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Set before the mouse is switched on and the handlers go in, so that from here on
  // RestoreTerminal really undoes the setup.
  gActive = true;
  WriteAll(kMouseOn);
  std::signal(SIGWINCH, OnWinch);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    std::signal(sig, OnFatal);
  }
  gPreviousTerminate = std::set_terminate(OnTerminate);
  // Handlers given to atexit can't be withdrawn, so later sessions must not add another.
  static bool atExit = false;
  if (!atExit) {
    atExit = true;
    std::atexit(RestoreTerminal);
  }
  detail::R().beforeFail = RestoreTerminal;
  // Only now, since the back end's constructor reads the locale and the colours set up above.
  InstallBackend(std::make_unique<TerminalBackend>());
  RedrawAll();
}

// The back end goes before delscreen, because it draws through that screen. If the terminal was
// restored earlier, the first call does nothing.
TerminalSession::~TerminalSession() {
  RestoreTerminal();
  InstallBackend(nullptr);
  detail::R().beforeFail = nullptr;
  if (gScreen) {
    delscreen(gScreen);
    gScreen = nullptr;
  }
}

void RestoreTerminal() {
  // Lets only the first caller through, be it the destructor, a signal, terminate or exit. The
  // fatal signal handlers stay installed and then merely pass the signal on.
  if (!gActive.exchange(false)) return;
  WriteAll(kMouseOff);
  curs_set(1);
  endwin();
  std::signal(SIGWINCH, SIG_DFL);
}

}  // namespace forms
