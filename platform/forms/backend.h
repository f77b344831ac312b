// The narrow seam between the forms toolkit and what shows its screen: cells go out, input
// events come in. Two back ends implement it: the ncursesw terminal (terminal.h) and the
// headless one of the test harness (testing.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace forms {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// How a cell is drawn. Back ends map these to colours, or to bold / reverse / dim on a
// monochrome terminal.
enum Attr : std::uint8_t {
  kAttrDesktop,       // the background behind the forms
  kAttrLegend,        // row 0: the key legend
  kAttrForm,          // a form's inside and frame
  kAttrTitle,         // a form's caption in its frame
  kAttrControl,       // a control's normal text (label, check box, button)
  kAttrAccess,        // the access-key letter of a caption
  kAttrFocus,         // the focused button / check box / selected item of a focused list
  kAttrDisabled,      // a disabled control
  kAttrField,         // the inside of a text box / combo edit line / list
  kAttrSelected,      // the selected item of a list without the focus
  kAttrShadow,        // the shadow under a form
  kAttrCount,
};

// Line-drawing glyphs; a cell with a non-zero `line` shows that glyph instead of `ch`.
enum Line : std::uint8_t {
  kLineNone,
  kLineH,          // horizontal
  kLineV,          // vertical
  kLineTL, kLineTR, kLineBL, kLineBR,  // corners
  kLineArrowDown,  // the drop-down mark of a combo box
  kLineArrowUp,    // scroll marks of lists
  kLineBlock,      // scroll position of lists
};

struct Cell {
  std::uint8_t ch = ' ';  // code-page byte
  Attr attr = kAttrDesktop;
  Line line = kLineNone;
  bool operator==(const Cell&) const = default;
};

// The 80 x 25 screen, with the cells changed since the back end last presented it: for
// each row a dirty flag and the range of columns [dirtyFrom, dirtyTo] that changed.
struct Screen {
  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells{};
  std::array<bool, kScreenRows> dirty{};
  std::array<int, kScreenRows> dirtyFrom{};
  std::array<int, kScreenRows> dirtyTo{};
  // The text cursor (shown in a focused text box), or row -1 for none.
  int cursorRow = -1, cursorCol = -1;
  bool cursorMoved = false;

  void Put(int row, int col, Cell c) {
    if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
    const auto r = static_cast<std::size_t>(row);
    Cell& at = cells[r][static_cast<std::size_t>(col)];
    if (at == c) return;
    at = c;
    if (!dirty[r]) {
      dirty[r] = true;
      dirtyFrom[r] = dirtyTo[r] = col;
    } else if (col < dirtyFrom[r]) {
      dirtyFrom[r] = col;
    } else if (col > dirtyTo[r]) {
      dirtyTo[r] = col;
    }
  }
  const Cell& At(int row, int col) const {
    return cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  }
  void ClearDirty() { dirty.fill(false); cursorMoved = false; }
};

// Key codes of input events: character codes 1 to 255 as typed (code-page bytes), and
// these for the keys without a character.
enum KeyCode : int {
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyUp = 0x100,
  kKeyDown,
  kKeyLeft,
  kKeyRight,
  kKeyHome,
  kKeyEnd,
  kKeyPgUp,
  kKeyPgDn,
  kKeyInsert,
  kKeyDelete,
  kKeyBackTab,  // Shift-Tab
  kKeyF1, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10,
};

struct InputEvent {
  enum Type : std::uint8_t {
    kKey,         // key (+ alt)
    kMouseDown,   // a press of the left button at row, col
    kDoubleClick, // a double click of the left button
    kWheelUp,
    kWheelDown,
    kResize,      // the terminal changed its size: redraw everything
    kTimeout,     // the deadline passed without input
    kQuit,        // input ended (terminal closed, or a test script's last resort)
  };
  Type type = kTimeout;
  int key = 0;      // kKey: character code or KeyCode
  bool alt = false; // kKey: Alt held (Esc and the key together)
  int row = 0, col = 0;  // mouse events: screen cell
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the screen: at least the rows marked dirty (then clears their marks), or all of
  // it when `all` is set.
  virtual void Present(Screen& screen, bool all) = 0;
  // The next input event, waiting until the toolkit clock reaches `deadlineMs` at the
  // latest (no deadline: wait for input). Returns kTimeout when the deadline passed.
  virtual InputEvent NextEvent(std::optional<std::int64_t> deadlineMs) = 0;
  // The toolkit's clock in milliseconds.
  virtual std::int64_t NowMs() = 0;
  // Lets `ms` milliseconds pass on the toolkit clock without input.
  virtual void Delay(std::int64_t ms) = 0;
  // Sounds the bell (a key was refused).
  virtual void Beep() {}
};

// Installs a back end for the process (the toolkit owns it). Replaces the previous one,
// which is returned so that a caller can put it back. nullptr installs none: then drawing
// does nothing, the clock is the steady clock, and a modal loop ends at once.
std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend);
Backend* CurrentBackend();

// Redraws the whole screen from the forms (after a resize or a switch of back end).
void RedrawAll();
// The screen as the toolkit last composed it.
const Screen& CurrentScreen();

}  // namespace forms
