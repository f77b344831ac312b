// Drawing the forms into the 80 x 25 screen. A change on the top form redraws only the
// controls it touches; anything else redraws the whole screen.
#include <algorithm>

#include "platform/forms/internal.h"

namespace forms::detail {

namespace {

constexpr const char* kLegend = " Tab/Shift+Tab move  Alt+letter choose  Enter/Space press  F4 list";

// The index is not checked, so callers must rule out the negative values that stand for no control
// before they come here.
ControlState& C(FormState& st, int ci) { return st.controls[static_cast<std::size_t>(ci)]; }

// Rectangles that do not meet give a height or width of 0, never a negative one. Rows 1 to 5
// against rows 8 to 9 give top 8 and bottom 6, and the height of -2 becomes 0. Empty() and the
// drawing loops rely on this.
Rect Intersect(const Rect& a, const Rect& b) {
  int top = std::max(a.top, b.top), left = std::max(a.left, b.left);
  int bottom = std::min(a.top + a.height, b.top + b.height);
  int right = std::min(a.left + a.width, b.left + b.width);
  return Rect{top, left, std::max(0, bottom - top), std::max(0, right - left)};
}

bool Empty(const Rect& r) { return r.height <= 0 || r.width <= 0; }

// A painter clipped to a rectangle of the screen.
struct Painter {
  Screen& s;
  Rect clip;
  bool In(int row, int col) const {
    return row >= clip.top && row < clip.top + clip.height && col >= clip.left &&
           col < clip.left + clip.width;
  }
  // Clips cell by cell, so callers may pass positions outside the clip, or off the screen as long
  // as the clip is inside it, and those cells are dropped.
  void Put(int row, int col, std::uint8_t ch, Attr attr, Line line = kLineNone) {
    if (In(row, col)) s.Put(row, col, Cell{ch, attr, line});
  }
  void Fill(const Rect& r, Attr attr) {
    // Clipping the whole rectangle once lets the loops write to the screen without testing each
    // cell.
    Rect x = Intersect(r, clip);
    for (int row = x.top; row < x.top + x.height; ++row) {
      for (int col = x.left; col < x.left + x.width; ++col) s.Put(row, col, Cell{' ', attr, kLineNone});
    }
  }
  // Text from col, at most `width` cells.
  void Text(int row, int col, std::string_view text, int width, Attr attr) {
    // A text shorter than `width` leaves the remaining cells as they were, so callers that need a
    // clean row blank it first.
    for (int i = 0; i < width && i < static_cast<int>(text.size()); ++i) {
      Put(row, col + i, static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]), attr);
    }
  }
  // A caption with its access letter marked; returns the cells used.
  int Caption(int row, int col, std::string_view caption, int width, Attr attr, Attr access) {
    // `width` limits the cells drawn, not the characters read, because a marker takes no cell.
    // "&Save" draws 4 cells, with the S in `access`.
    int used = 0;
    bool marked = false;
    for (std::size_t i = 0; i < caption.size() && used < width; ++i) {
      char ch = caption[i];
      bool isAccess = false;
      // "&&" draws a single plain "&", and an "&" that ends the caption is drawn as it is. After
      // the first access letter, later markers are still dropped but their letters keep `attr`.
      if (ch == '&' && i + 1 < caption.size()) {
        ++i;
        ch = caption[i];
        isAccess = ch != '&' && !marked;
        if (isAccess) marked = true;
      }
      Put(row, col + used, static_cast<std::uint8_t>(ch), isAccess ? access : attr);
      ++used;
    }
    return used;
  }
  void Box(const Rect& r, Attr attr) {
    // A frame needs two different rows and two different columns for its corners; anything smaller
    // draws nothing. The inside is left untouched, so callers fill it themselves.
    if (r.height < 2 || r.width < 2) return;
    const int bottom = r.top + r.height - 1, right = r.left + r.width - 1;
    Put(r.top, r.left, ' ', attr, kLineTL);
    Put(r.top, right, ' ', attr, kLineTR);
    Put(bottom, r.left, ' ', attr, kLineBL);
    Put(bottom, right, ' ', attr, kLineBR);
    for (int col = r.left + 1; col < right; ++col) {
      Put(r.top, col, ' ', attr, kLineH);
      Put(bottom, col, ' ', attr, kLineH);
    }
    for (int row = r.top + 1; row < bottom; ++row) {
      Put(row, r.left, ' ', attr, kLineV);
      Put(row, right, ' ', attr, kLineV);
    }
  }
};

int CaptionLength(std::string_view caption) {
  return static_cast<int>(StripAccess(caption).size());
}

// Words of a label wrapped into lines of `width`.
std::vector<std::string> Wrap(std::string_view text, int width, int rows) {
  std::vector<std::string> lines;
  // With a single row the text is returned uncut, however long it is; the caller's width limit
  // cuts it when it is drawn.
  if (rows <= 1 || static_cast<int>(text.size()) <= width) {
    lines.emplace_back(text);
    return lines;
  }
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<int>(lines.size()) < rows) {
    std::size_t w = static_cast<std::size_t>(width);
    if (text.size() - pos <= w) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    // The search starts one past the last column, so a line may fill the full width when a space
    // follows it. "Save the file" at width 8 finds the space at index 8 and gives "Save the" and
    // "file".
    std::size_t cut = text.rfind(' ', pos + w);
    // No space after `pos` means that a word is longer than the line, so it is split at the width.
    // Without this the cut could fall at or before `pos` and the text would not advance.
    if (cut == std::string_view::npos || cut <= pos) cut = pos + w;
    lines.emplace_back(text.substr(pos, cut - pos));
    // The spaces at the break are skipped so that the next line does not begin with them. Text
    // left over after `rows` lines is dropped.
    pos = cut;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  return lines;
}

// Keeps the cursor of a text inside its visible window.
void FitScroll(ControlState& c, int width) {
  // The cursor may stand at `len`, one past the last character, so the window has to leave room
  // for that extra cell.
  const int len = static_cast<int>(c.text.size());
  c.cursor = std::clamp(c.cursor, 0, len);
  if (c.cursor < c.scroll) c.scroll = c.cursor;
  // With width 10 and the cursor at 20 in a text of 20 characters, scroll becomes 11 and the
  // cursor takes the last cell of the window.
  if (c.cursor - c.scroll > width - 1) c.scroll = c.cursor - width + 1;
  // After a deletion the old scroll may lie too far right; this pulls it back so that the window
  // shows as much text as it can. A text of 12 at width 10 scrolls by 3 at most.
  c.scroll = std::clamp(c.scroll, 0, std::max(0, len - width + 1));
  // At width 0 the steps above leave scroll one past the cursor; this brings it back.
  if (c.cursor < c.scroll) c.scroll = c.cursor;
}

// The cell where a focused list shows that its selection is out of view: beside its first
// row, left of it (or else right of it), inside the form and under no other control, so the
// mark covers nothing. Height 0 when there is no such cell.
Rect ListMarkCell(const Entry& e, const FormState& st, const ControlState& list) {
  const Rect r = ControlScreenRect(e, list);
  const Rect inner = InnerRect(e);
  for (const int col : {r.left - 1, r.left + r.width}) {
    const Rect cell{r.top, col, 1, 1};
    // A list that touches the inner edge has this neighbour cell on the frame or beyond it, so the
    // other side is tried.
    if (Empty(Intersect(cell, inner))) continue;
    bool free = true;
    for (const ControlState& other : st.controls) {
      // Hidden controls and timers draw nothing, so they do not occupy the cell.
      if (&other == &list || !other.visible || other.kind == kTimer) continue;
      if (!Empty(Intersect(cell, ControlScreenRect(e, other)))) {
        free = false;
        break;
      }
    }
    if (free) return cell;
  }
  return Rect{r.top, r.left, 0, 0};
}

void DrawList(Painter& p, const Rect& r, ControlState& c, bool focused, bool enabled,
              const Rect& mark) {
  const int rows = ListRows(c);
  const int count = static_cast<int>(c.items.size());
  // The scroll bar appears only when some items do not fit, and it takes the last column away from
  // the text.
  const bool bar = count > rows;
  const int textWidth = bar ? r.width - 1 : r.width;
  // The wheel may have scrolled the selection out of view; only keep the window in range.
  c.topIndex = std::clamp(c.topIndex, 0, std::max(0, count - rows));
  for (int k = 0; k < rows; ++k) {
    const int i = c.topIndex + k;
    Attr attr = enabled ? kAttrField : kAttrDisabled;
    // The selection stays visible without the focus, in a different attribute. Rows past the last
    // item keep the plain one.
    if (i < count && i == c.listIndex) attr = focused ? kAttrFocus : kAttrSelected;
    for (int col = 0; col < textWidth; ++col) p.Put(r.top + k, r.left + col, ' ', attr);
    if (i < count) p.Text(r.top + k, r.left, c.items[static_cast<std::size_t>(i)], textWidth, attr);
  }
  if (focused && !Empty(mark) &&
      (c.listIndex < c.topIndex || c.listIndex >= c.topIndex + rows)) {
    // A focused list with no selected row in view: a mark beside its first row.
    p.Put(mark.top, mark.left, '>', kAttrFocus);
  }
  if (bar) {
    const int col = r.left + r.width - 1;
    for (int k = 0; k < rows; ++k) p.Put(r.top + k, col, ' ', kAttrForm);
    p.Put(r.top, col, '^', kAttrForm, kLineArrowUp);
    if (rows > 1) p.Put(r.top + rows - 1, col, 'v', kAttrForm, kLineArrowDown);
    // The block needs a row between the two arrows, so a list of one or two rows goes without it.
    if (rows > 2) {
      const int span = rows - 2;
      const int maxTop = std::max(1, count - rows);
      // Maps topIndex from 0..maxTop onto the rows between the arrows, and adding half of maxTop
      // rounds to the nearest. With 50 items in 10 rows, maxTop is 40 and span is 8: topIndex 0
      // gives row 1, 20 gives row 5 and 40 gives row 8, the last one above the lower arrow.
      const int at = 1 + (c.topIndex * (span - 1) + maxTop / 2) / maxTop;
      p.Put(r.top + std::clamp(at, 1, rows - 2), col, '#', kAttrForm, kLineBlock);
    }
  }
}

// Drawing also corrects state: it may change a list's topIndex, or the cursor and scroll of a
// text. That is why the form state is not const here. What reaches the screen is limited by the
// painter's clip.
void DrawControl(Painter& p, const Entry& e, FormState& st, int ci) {
  ControlState& c = C(st, ci);
  if (!c.visible || c.kind == kTimer) return;
  const Rect r = ControlScreenRect(e, c);
  const bool focused = st.focus == ci && st.shown;
  const bool enabled = c.enabled;
  switch (c.kind) {
    case kLabel: {
      auto lines = Wrap(c.caption, c.width, c.height);
      for (std::size_t k = 0; k < lines.size() && static_cast<int>(k) < c.height; ++k) {
        p.Caption(r.top + static_cast<int>(k), r.left, lines[k], c.width, kAttrControl,
                  kAttrAccess);
      }
      break;
    }
    case kButton: {
      const Attr attr = !enabled ? kAttrDisabled : focused ? kAttrFocus : kAttrControl;
      // A focused or disabled button has one attribute throughout, so its access letter stands out
      // only in the normal state.
      const Attr access = !enabled ? kAttrDisabled : focused ? kAttrFocus : kAttrAccess;
      const int len = CaptionLength(c.caption);
      // A frame needs three rows to leave one for the caption; lower buttons use brackets on their
      // first row.
      if (c.height >= 3) {
        p.Box(r, attr);
        const int inside = c.width - 2;
        p.Fill(Rect{r.top + 1, r.left + 1, c.height - 2, inside}, attr);
        // Centres the caption: width 12 leaves 10 cells inside, so a caption of 4 starts 3 cells
        // in. One that is too long starts at the left edge and is cut at `inside`.
        const int col = r.left + 1 + std::max(0, (inside - len) / 2);
        p.Caption(r.top + c.height / 2, col, c.caption, inside, attr, access);
      } else {
        p.Fill(Rect{r.top, r.left, 1, c.width}, attr);
        p.Put(r.top, r.left, '[', attr);
        p.Put(r.top, r.left + c.width - 1, ']', attr);
        const int inside = c.width - 2;
        const int col = r.left + 1 + std::max(0, (inside - len) / 2);
        p.Caption(r.top, col, c.caption, inside, attr, access);
      }
      break;
    }
    case kCheckBox: {
      const Attr attr = !enabled ? kAttrDisabled : focused ? kAttrFocus : kAttrControl;
      const Attr access = !enabled ? kAttrDisabled : focused ? kAttrFocus : kAttrAccess;
      p.Text(r.top, r.left, c.value ? "[X] " : "[ ] ", c.width, attr);
      // The box and its space take 4 cells, and the caption gets whatever is left, possibly none.
      p.Caption(r.top, r.left + 4, c.caption, std::max(0, c.width - 4), attr, access);
      break;
    }
    case kTextBox:
    case kComboBox:
    case kDriveList: {
      const bool arrow = c.kind != kTextBox;
      // The arrow takes the last cell. PlaceCursor() computes the same width for a combo box, and
      // the two must agree or the cursor would stand on the wrong character.
      const int width = arrow ? std::max(1, c.width - 1) : c.width;
      const Attr attr = enabled ? kAttrField : kAttrDisabled;
      const std::string& text = c.kind == kDriveList ? c.drive : c.text;
      if (c.kind != kDriveList) FitScroll(c, width);
      const int from = c.kind == kDriveList ? 0 : c.scroll;
      // A selected text is shown highlighted, like the focused item of a list.
      const bool selected = focused && c.selectAll && c.kind != kDriveList;
      // Each cell is written, with blanks after the end of the text, so no fill is needed first.
      for (int col = 0; col < width; ++col) {
        const int i = from + col;
        const bool inText = i < static_cast<int>(text.size());
        const std::uint8_t ch =
            inText ? static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]) : ' ';
        // A focused drive list is highlighted over its full width, a selected text only as far as
        // its characters go.
        const bool highlight = (focused && c.kind == kDriveList) || (selected && inText);
        p.Put(r.top, r.left + col, ch, highlight ? kAttrFocus : attr);
      }
      if (arrow) p.Put(r.top, r.left + c.width - 1, 'v', kAttrControl, kLineArrowDown);
      break;
    }
    case kListBox:
    case kFileList:
    case kDirList:
      DrawList(p, r, c, focused, enabled, focused ? ListMarkCell(e, st, c) : Rect{0, 0, 0, 0});
      break;
    case kTimer:
      break;
  }
}

void DrawDropDown(Painter& p, const Entry& e, FormState& st) {
  // A negative `dropped` means that no list is open. DropRect() uses it as an index, so this test
  // has to come first.
  if (st.dropped < 0) return;
  ControlState& c = C(st, st.dropped);
  const Rect r = DropRect(e, st);
  p.Fill(r, kAttrField);
  p.Box(r, kAttrField);
  const int rows = r.height - 2;
  for (int k = 0; k < rows; ++k) {
    const int i = st.dropTop + k;
    if (i >= static_cast<int>(c.items.size())) break;
    const Attr attr = i == st.dropIndex ? kAttrFocus : kAttrField;
    for (int col = 1; col < r.width - 1; ++col) p.Put(r.top + 1 + k, r.left + col, ' ', attr);
    p.Text(r.top + 1 + k, r.left + 1, c.items[static_cast<std::size_t>(i)], r.width - 2, attr);
  }
}

Rect FormRect(const Entry& e) {
  return Rect{FormScreenTop(e.def), e.def.left, e.def.height, e.def.width};
}

void DrawFrame(Painter& p, const Entry& e, const FormState& st) {
  const Rect fr = FormRect(e);
  p.Box(fr, kAttrForm);
  // Two cells for the blanks around the title and two for the corners are reserved, so the corners
  // survive. At width 20 a title of 30 is cut to 16 and its blanks stand at offsets 1 and 18.
  if (!st.caption.empty() && fr.width > 4) {
    const int room = fr.width - 4;
    const int len = std::min(room, static_cast<int>(st.caption.size()));
    const int col = fr.left + (fr.width - (len + 2)) / 2;
    p.Put(fr.top, col, ' ', kAttrTitle);
    p.Text(fr.top, col + 1, st.caption, len, kAttrTitle);
    p.Put(fr.top, col + 1 + len, ' ', kAttrTitle);
  }
}

void DrawShadow(Screen& s, const Rect& fr) {
  auto shade = [&](int row, int col) {
    // Row 0 belongs to the key legend and is not shaded.
    if (row < 1 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
    // Only the attribute changes, so the characters beneath still show through the shadow.
    Cell cell = s.At(row, col);
    cell.attr = kAttrShadow;
    s.Put(row, col, cell);
  };
  // The shadow is two columns wide and one row high, shifted down and to the right. It lies
  // outside the form's rectangle, so it has to be drawn without the form's painter.
  for (int row = fr.top + 1; row <= fr.top + fr.height; ++row) {
    shade(row, fr.left + fr.width);
    shade(row, fr.left + fr.width + 1);
  }
  for (int col = fr.left + 2; col < fr.left + fr.width + 2; ++col) shade(fr.top + fr.height, col);
}

void DrawForm(Screen& s, const Entry& e, FormState& st) {
  const Rect fr = FormRect(e);
  Painter whole{s, Intersect(fr, Rect{1, 0, kScreenRows - 1, kScreenCols})};
  whole.Fill(fr, kAttrForm);
  DrawFrame(whole, e, st);
  DrawShadow(s, fr);
  // Clipping to the inner rectangle keeps controls that are too large or misplaced from
  // overwriting the frame.
  Painter inside{s, Intersect(InnerRect(e), whole.clip)};
  for (std::size_t i = 0; i < st.controls.size(); ++i) DrawControl(inside, e, st, static_cast<int>(i));
  // An open list may reach past the form, so it gets the whole screen except row 0, and it is
  // drawn last to lie on top of the controls.
  Painter over{s, Rect{1, 0, kScreenRows - 1, kScreenCols}};
  DrawDropDown(over, e, st);
}

// Copies a rectangle of the drawing buffer into the presented screen; only cells that
// differ are marked for the back end.
void Sync(const Rect& rect) {
  // Drawing happens in r.work and is copied here once finished, so a cell that is cleared and then
  // redrawn the same does not count as changed.
  Runtime& r = R();
  const Rect x = Intersect(rect, Rect{0, 0, kScreenRows, kScreenCols});
  for (int row = x.top; row < x.top + x.height; ++row) {
    for (int col = x.left; col < x.left + x.width; ++col) r.screen.Put(row, col, r.work.At(row, col));
  }
}

void PlaceCursor(Screen& s) {
  // The pair -1, -1 means that no cursor is shown; it stays so unless a visible text or combo box
  // has the focus and no list is open.
  int row = -1, col = -1;
  auto& stack = R().stack;
  if (!stack.empty()) {
    Entry& e = *stack.back();
    if (e.state && e.state->focus >= 0 && e.state->dropped < 0) {
      ControlState& c = C(*e.state, e.state->focus);
      if ((c.kind == kTextBox || c.kind == kComboBox) && c.visible) {
        const Rect r = ControlScreenRect(e, c);
        const int width = c.kind == kComboBox ? std::max(1, c.width - 1) : c.width;
        // The control may not have been drawn since its cursor moved, so the scroll is fitted
        // again before the column is computed from it.
        FitScroll(c, width);
        row = r.top;
        col = r.left + c.cursor - c.scroll;
        Rect inner = InnerRect(e);
        // A control may reach past the form's inner area, where its cells are clipped; a cursor
        // there is hidden too.
        if (row < inner.top || row >= inner.top + inner.height || col < inner.left ||
            col >= inner.left + inner.width) {
          row = col = -1;
        }
      }
    }
  }
  if (row != s.cursorRow || col != s.cursorCol) {
    s.cursorRow = row;
    s.cursorCol = col;
    s.cursorMoved = true;
  }
}

}  // namespace

// Row 0 is kept for the legend, so a form defined at row 0 starts at row 1.
int FormScreenTop(const FormDef& d) { return std::max(1, d.top); }

Rect InnerRect(const Entry& e) {
  return Rect{FormScreenTop(e.def) + 1, e.def.left + 1, std::max(0, e.def.height - 2),
              std::max(0, e.def.width - 2)};
}

// Control positions count from 0 at the first cell inside the frame. The result is not clipped and
// may reach outside the form.
Rect ControlScreenRect(const Entry& e, const ControlState& c) {
  const Rect in = InnerRect(e);
  return Rect{in.top + c.top, in.left + c.left, c.height, c.width};
}

// Needs an open list, since st.dropped is used as an index. The size includes the frame around at
// most 8 items.
Rect DropRect(const Entry& e, const FormState& st) {
  const ControlState& c = st.controls[static_cast<std::size_t>(st.dropped)];
  const Rect r = ControlScreenRect(e, c);
  const int rows = std::min(8, static_cast<int>(c.items.size()));
  const int height = rows + 2;
  int width = c.width;
  for (const auto& item : c.items) width = std::max(width, static_cast<int>(item.size()) + 2);
  width = std::min(width, kScreenCols);
  // Moves the list left when it would pass the right edge; at the full screen width it starts at
  // column 0.
  int left = std::min(r.left, kScreenCols - width);
  int top = r.top + 1;
  // Without room below, the list goes above its control. At row 20 with 10 items the height is 10,
  // and 21 + 10 exceeds 25, so it takes rows 10 to 19, but it never starts above row 1.
  if (top + height > kScreenRows) top = std::max(1, r.top - height);
  return Rect{top, left, height, width};
}

void MarkFull() { R().needFull = true; }

// Records work for the next Compose() and draws nothing itself. `control` is an index, or -1 for
// the title row, or -2 for the open drop-down list.
void MarkDirty(Entry& e, int control) {
  Runtime& r = R();
  // A pending full redraw covers this change already, and a form that is not shown has nothing to
  // update.
  if (r.needFull || !e.state || !e.state->shown) return;
  if (r.stack.empty() || r.stack.back() != &e) {
    r.needFull = true;  // a change under another form
    return;
  }
  // Several changes to one control before the next Compose() cost a single redraw.
  for (const auto& d : r.dirty) {
    if (d.entry == &e && d.control == control) return;
  }
  r.dirty.push_back({&e, control});
}

// The key legend of row 0, with what Esc does on the top form: closes it, presses its Esc
// button (named by its caption), or nothing (then Esc is not listed).
std::string Legend() {
  std::string legend = kLegend;
  const auto& stack = R().stack;
  if (stack.empty()) return legend + "  Esc close";
  const Entry& top = *stack.back();
  if (!top.def.escapeButton.empty()) {
    std::string caption = top.def.escapeButton;
    // If no such control is found, the name from the definition is shown in place of its caption.
    const auto ids = top.byName.find(Upper(top.def.escapeButton));
    if (top.state && ids != top.byName.end() && !ids->second.empty()) {
      caption = StripAccess(C(*top.state, ids->second.front()).caption);
    }
    return legend + "  Esc " + caption;
  }
  return top.def.escapeCloses ? legend + "  Esc close" : legend;
}

// Repaints from back to front: legend, desktop, then the forms from the bottom of the stack up, so
// that each form and its shadow cover the ones below. Any pending partial work is dropped, being
// included in this.
void ComposeFull() {
  Runtime& r = R();
  Screen& s = r.work;
  Painter all{s, Rect{0, 0, kScreenRows, kScreenCols}};
  for (int col = 0; col < kScreenCols; ++col) all.Put(0, col, ' ', kAttrLegend);
  all.Text(0, 0, Legend(), kScreenCols, kAttrLegend);
  all.Fill(Rect{1, 0, kScreenRows - 1, kScreenCols}, kAttrDesktop);
  for (Entry* e : r.stack) {
    if (e->state) DrawForm(s, *e, *e->state);
  }
  r.needFull = false;
  r.dirty.clear();
  Sync(Rect{0, 0, kScreenRows, kScreenCols});
  PlaceCursor(r.screen);
}

void Compose() {
  Runtime& r = R();
  if (r.needFull) {
    ComposeFull();
    return;
  }
  if (r.dirty.empty()) {
    PlaceCursor(r.screen);
    return;
  }
  // The list is moved out first because ComposeFull() clears r.dirty, which must not happen to the
  // list this loop is walking.
  auto items = std::move(r.dirty);
  r.dirty.clear();
  for (const DirtyItem& d : items) {
    Entry& e = *d.entry;
    // The stack may have changed since the item was marked. Partial drawing is right only for the
    // top form, so everything is redrawn and the remaining items are covered by that.
    if (r.stack.empty() || r.stack.back() != &e || !e.state) {
      ComposeFull();
      return;
    }
    FormState& st = *e.state;
    if (d.control == -1) {
      const Rect fr = FormRect(e);
      // DrawFrame() draws the whole frame, but this clip lets only its top row through, so the
      // controls below stay as they are.
      Painter top{r.work, Intersect(Rect{fr.top, fr.left, 1, fr.width},
                                    Rect{1, 0, kScreenRows - 1, kScreenCols})};
      top.Fill(Rect{fr.top, fr.left, 1, fr.width}, kAttrForm);
      DrawFrame(top, e, st);
      Sync(top.clip);
      continue;
    }
    if (d.control == -2) {
      if (st.dropped >= 0) {
        Painter over{r.work, Rect{1, 0, kScreenRows - 1, kScreenCols}};
        DrawDropDown(over, e, st);
        Sync(DropRect(e, st));
      }
      continue;
    }
    // The control's cells, and whatever else stands in them, drawn again in order. A list's
    // cells include the ones beside it where its mark may stand.
    const ControlState& dc = C(st, d.control);
    Rect own = ControlScreenRect(e, dc);
    if (dc.kind == kListBox || dc.kind == kFileList || dc.kind == kDirList) {
      own.left -= 1;
      own.width += 2;
    }
    // Staying inside the frame means that neither the border nor the shadow needs repair
    // afterwards.
    const Rect cr = Intersect(own, InnerRect(e));
    if (Empty(cr)) continue;
    Painter p{r.work, cr};
    // Clearing first removes what the control showed before; if it is now hidden, the form's
    // background remains.
    p.Fill(cr, kAttrForm);
    for (std::size_t i = 0; i < st.controls.size(); ++i) {
      const ControlState& c = st.controls[i];
      if (!c.visible || c.kind == kTimer) continue;
      // Controls that overlap the area are drawn again in their usual order, clipped to it, so the
      // same one ends up on top as in a full redraw.
      if (Empty(Intersect(ControlScreenRect(e, c), cr))) continue;
      DrawControl(p, e, st, static_cast<int>(i));
    }
    // An open list lies above the controls, so the part of it inside the area has to be put back
    // last.
    if (st.dropped >= 0 && !Empty(Intersect(DropRect(e, st), cr))) {
      Painter over{r.work, cr};
      DrawDropDown(over, e, st);
    }
    Sync(cr);
  }
  PlaceCursor(r.screen);
}

void PresentNow() {
  Runtime& r = R();
  Compose();
  // The flag is taken and cleared before the call, so it applies to one presentation only.
  bool all = r.presentAll;
  r.presentAll = false;
  TheBackend().Present(r.screen, all);
}

}  // namespace forms::detail

namespace forms {

// Both flags are needed: the first rebuilds the cells, the second tells the back end to present
// all of them, even those that did not change.
void RedrawAll() {
  detail::MarkFull();
  detail::R().presentAll = true;
  detail::PresentNow();
}

// Applies pending changes without presenting them. The reference is to the live screen, so later
// drawing shows through it.
const Screen& CurrentScreen() {
  detail::Compose();
  return detail::R().screen;
}

}  // namespace forms
