// Keys and mouse: the same rules on every form.
#include <algorithm>

#include "platform/dosfs/codepage.h"
#include "platform/forms/internal.h"

namespace forms::detail {

namespace {

ControlState& C(FormState& st, int ci) { return st.controls[static_cast<std::size_t>(ci)]; }

bool Alive(Entry& e, const std::shared_ptr<FormState>& st) { return e.state == st; }

bool IsListLike(Kind k) { return k == kListBox || k == kFileList || k == kDirList; }

bool HasDropDown(Kind k) { return k == kComboBox || k == kDriveList; }

ControlRef RefOf(Entry& e, const ControlState& c) {
  return ControlRef(e.def.name, c.base, c.index);
}

// Selects a row of a list the way a user does: through ListIndex (Click is raised).
void SelectRow(Entry& e, ControlState& c, int row) {
  const int count = static_cast<int>(c.items.size());
  if (count == 0) return;
  row = std::clamp(row, 0, count - 1);
  RefOf(e, c).SetListIndex(row);
}

void OpenDirRow(Entry& e, ControlState& c) {
  if (c.listIndex < 0) return;
  std::string path = c.itemPaths[static_cast<std::size_t>(c.listIndex)];
  RefOf(e, c).SetPath(path);
}

// A letter in a list: the next item (after the selected one, wrapping) that begins with it.
void TypeAhead(Entry& e, ControlState& c, int key) {
  const int count = static_cast<int>(c.items.size());
  if (count == 0) return;
  const unsigned char want = dosfs::UpperCp(static_cast<unsigned char>(key));
  for (int step = 1; step <= count; ++step) {
    int i = (std::max(c.listIndex, -1) + step) % count;
    if (c.listIndex < 0) i = step - 1;
    std::string_view item = c.items[static_cast<std::size_t>(i)];
    if (c.kind == kDirList) {
      auto first = item.find_first_not_of(' ');
      item = first == std::string_view::npos ? std::string_view{} : item.substr(first);
    }
    if (!item.empty() && dosfs::UpperCp(static_cast<unsigned char>(item[0])) == want) {
      SelectRow(e, c, i);
      return;
    }
  }
}

bool Printable(int key) { return key >= 32 && key <= 255 && key != 127; }

// The length of a text without its trailing blanks.
int TextLength(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : static_cast<int>(last) + 1;
}

// A field of `limit` characters: the edited text may hold at most `limit` characters before
// its trailing blanks; blanks past the limit are the padding that typing used up. False when
// the edit would put more text in than the field holds, or put the character typed at
// `typedAt` (from 0) past the field's end, a blank included (nothing is changed then).
bool FitField(std::string& text, int limit, int typedAt) {
  if (limit <= 0) return true;
  if (typedAt >= limit || TextLength(text) > limit) return false;
  if (static_cast<int>(text.size()) > limit) text.resize(static_cast<std::size_t>(limit));
  return true;
}

// The item of a combo box or drive list that the arrows and the drop-down start from: the
// selected one, unless the text says otherwise (it was typed, or set by code), then the item
// equal to the text, if any.
int CurrentItem(const ControlState& c) {
  const std::string& text = c.kind == kDriveList ? c.drive : c.text;
  const int count = static_cast<int>(c.items.size());
  if (c.listIndex >= 0 && c.listIndex < count &&
      c.items[static_cast<std::size_t>(c.listIndex)] == text) {
    return c.listIndex;
  }
  for (int i = 0; i < count; ++i) {
    if (c.items[static_cast<std::size_t>(i)] == text) return i;
  }
  return c.listIndex;
}

// Keys on a text whose whole text is selected. A typed character replaces it, Backspace and
// Delete delete it; the keys that move the cursor cancel the selection and then move as
// usual. Returns false for keys that leave the selection alone (Insert, keys that do nothing).
bool EditSelection(ControlState& c, int key, std::string& text, int& cur) {
  switch (key) {
    case kKeyLeft:
    case kKeyRight:
    case kKeyHome:
    case kKeyEnd:
      c.selectAll = false;
      return false;  // the move itself follows
    case kKeyDelete:
    case kKeyBackspace:
      text.clear();
      cur = 0;
      break;
    default:
      if (!Printable(key)) return false;
      text.assign(1, static_cast<char>(key));
      cur = 1;
      break;
  }
  c.selectAll = false;
  return true;
}

void EditText(Entry& e, int ci, int key) {
  auto st = e.state;
  ControlState& c = C(*st, ci);
  std::string text = c.text;
  int cur = std::clamp(c.cursor, 0, static_cast<int>(text.size()));
  const bool wasSelected = c.selectAll;
  if (wasSelected && EditSelection(c, key, text, cur)) {
    // An edit like any other: Change follows (also when the typed character equals the
    // text it replaced, as when overtyping a letter with itself).
    c.text = std::move(text);
    c.cursor = cur;
    MarkDirty(e, ci);
    Raise(e, ci, kOnChange);
    return;
  }
  bool changed = false;
  switch (key) {
    case kKeyLeft:
      cur = std::max(0, cur - 1);
      break;
    case kKeyRight:
      cur = std::min(static_cast<int>(text.size()), cur + 1);
      break;
    case kKeyHome:
      cur = 0;
      break;
    case kKeyEnd:
      // A fixed-length field: the end of the text, not of its padding.
      cur = c.maxLength > 0 ? TextLength(text) : static_cast<int>(text.size());
      break;
    case kKeyInsert:
      st->insertMode = !st->insertMode;
      break;
    case kKeyDelete:
      if (cur < static_cast<int>(text.size())) {
        text.erase(static_cast<std::size_t>(cur), 1);
        changed = true;
      }
      break;
    case kKeyBackspace:
      if (cur > 0) {
        text.erase(static_cast<std::size_t>(cur - 1), 1);
        --cur;
        changed = true;
      }
      break;
    default:
      if (Printable(key)) {
        const char ch = static_cast<char>(key);
        std::string edited = text;
        if (st->insertMode || cur >= static_cast<int>(edited.size())) {
          edited.insert(static_cast<std::size_t>(cur), 1, ch);
        } else {
          edited[static_cast<std::size_t>(cur)] = ch;
        }
        if (!FitField(edited, c.maxLength, cur)) {
          TheBackend().Beep();  // the field is full: the character is refused
          break;
        }
        text = std::move(edited);
        ++cur;
        changed = true;
      }
      break;
  }
  if (changed) {
    c.text = std::move(text);
    c.cursor = cur;
    MarkDirty(e, ci);
    Raise(e, ci, kOnChange);
  } else if (cur != c.cursor || wasSelected != c.selectAll) {
    c.cursor = cur;
    MarkDirty(e, ci);
  }
}

void OpenDropDown(Entry& e, int ci) {
  auto st = e.state;
  ControlState& c = C(*st, ci);
  if (!HasDropDown(c.kind) || c.items.empty()) return;
  st->dropped = ci;
  st->dropIndex = std::max(0, CurrentItem(c));
  const int rows = std::min(8, static_cast<int>(c.items.size()));
  st->dropTop = std::max(0, st->dropIndex - rows + 1);
  MarkFull();
}

void CloseDropDown(Entry& e) {
  auto st = e.state;
  if (st->dropped < 0) return;
  st->dropped = -1;
  MarkFull();
}

int DropRows(const ControlState& c) { return std::min(8, static_cast<int>(c.items.size())); }

void DropMove(Entry& e, int to) {
  auto st = e.state;
  ControlState& c = C(*st, st->dropped);
  const int count = static_cast<int>(c.items.size());
  st->dropIndex = std::clamp(to, 0, count - 1);
  const int rows = DropRows(c);
  if (st->dropIndex < st->dropTop) st->dropTop = st->dropIndex;
  if (st->dropIndex >= st->dropTop + rows) st->dropTop = st->dropIndex - rows + 1;
  MarkDirty(e, -2);
}

void DropPick(Entry& e) {
  auto st = e.state;
  const int ci = st->dropped;
  const int pick = st->dropIndex;
  CloseDropDown(e);
  RefOf(e, C(*st, ci)).SetListIndex(pick);
}

// A drop-down list whose control can no longer be used (a handler, such as a timer's, hid,
// disabled or emptied it while the list was open) closes; one whose items shrank keeps its
// highlight on an item that still exists.
void CheckDropDown(Entry& e) {
  auto st = e.state;
  if (st->dropped < 0) return;
  const ControlState& c = C(*st, st->dropped);
  if (!CanFocus(c) || st->focus != st->dropped || c.items.empty()) {
    CloseDropDown(e);
    return;
  }
  const int count = static_cast<int>(c.items.size());
  st->dropIndex = std::clamp(st->dropIndex, 0, count - 1);
  st->dropTop = std::clamp(st->dropTop, 0, std::max(0, count - DropRows(c)));
}

void DropKey(Entry& e, int key, bool alt) {
  auto st = e.state;
  const int rows = DropRows(C(*st, st->dropped));
  switch (key) {
    case kKeyUp:
      if (alt) {
        DropPick(e);
      } else {
        DropMove(e, st->dropIndex - 1);
      }
      break;
    case kKeyDown: DropMove(e, st->dropIndex + 1); break;
    case kKeyPgUp: DropMove(e, st->dropIndex - rows); break;
    case kKeyPgDn: DropMove(e, st->dropIndex + rows); break;
    case kKeyHome: DropMove(e, 0); break;
    case kKeyEnd: DropMove(e, static_cast<int>(C(*st, st->dropped).items.size()) - 1); break;
    case kKeyEnter:
    case kKeyF4:
      DropPick(e);
      break;
    case kKeyEsc: CloseDropDown(e); break;
    case kKeyTab:
    case kKeyBackTab:
      CloseDropDown(e);
      break;
    default:
      break;
  }
}

void MoveFocus(Entry& e, int dir) {
  auto st = e.state;
  int next = NextFocusable(*st, st->focus, dir);
  if (next >= 0) SetFocusTo(e, next);
}

void Press(Entry& e, int ci) {
  auto st = e.state;
  ControlState& c = C(*st, ci);
  if (c.kind == kButton) {
    Raise(e, ci, kOnClick);
  } else if (c.kind == kCheckBox) {
    RefOf(e, c).SetValue(c.value ? 0 : 1);
  }
}

// Moves the focus to a control that is then pressed or clicked: false when it did not
// arrive there, or when leaving the old control showed a message box (a handler refused
// what was typed), so the user stays on the form and nothing is pressed.
bool FocusForPress(Entry& e, const std::shared_ptr<FormState>& st, int ci) {
  const std::uint64_t boxes = R().msgBoxCount;
  SetFocusTo(e, ci);
  return Alive(e, st) && st->focus == ci && R().msgBoxCount == boxes;
}

// Alt+letter: the control whose caption has that access letter.
void AccessKey(Entry& e, int key) {
  auto st = e.state;
  int letter = key;
  if (letter >= 'a' && letter <= 'z') letter = letter - 'a' + 'A';
  for (std::size_t pos = 0; pos < st->order.size(); ++pos) {
    const int ci = st->order[pos];
    ControlState& c = C(*st, ci);
    if (!c.visible) continue;
    if (c.kind != kButton && c.kind != kLabel && c.kind != kCheckBox) continue;
    if (AccessLetter(c.caption) != letter) continue;
    if (c.kind == kLabel) {
      // Passes the focus to the next control in focus order that takes it.
      for (std::size_t k = pos + 1; k < st->order.size(); ++k) {
        if (CanFocus(C(*st, st->order[k]))) {
          SetFocusTo(e, st->order[k]);
          return;
        }
      }
      return;
    }
    if (!c.enabled) continue;
    if (FocusForPress(e, st, ci)) Press(e, ci);
    return;
  }
}

void ListKey(Entry& e, ControlState& c, int key) {
  const int rows = ListRows(c);
  const int count = static_cast<int>(c.items.size());
  if (count == 0) return;
  const int at = c.listIndex;
  switch (key) {
    case kKeyUp: SelectRow(e, c, at < 0 ? 0 : at - 1); break;
    case kKeyDown: SelectRow(e, c, at + 1); break;
    case kKeyPgUp: SelectRow(e, c, at < 0 ? 0 : at - rows); break;
    case kKeyPgDn: SelectRow(e, c, at + rows); break;
    case kKeyHome: SelectRow(e, c, 0); break;
    case kKeyEnd: SelectRow(e, c, count - 1); break;
    default: break;
  }
}

void SpecialKey(Entry& e, int ci, int key) {
  auto st = e.state;
  ControlState& c = C(*st, ci);
  switch (c.kind) {
    case kTextBox:
      EditText(e, ci, key);
      break;
    case kComboBox:
      if (key == kKeyUp || key == kKeyDown) {
        const int count = static_cast<int>(c.items.size());
        if (count == 0) break;
        const int at = CurrentItem(c);
        int to = at < 0 ? 0 : at + (key == kKeyUp ? -1 : 1);
        to = std::clamp(to, 0, count - 1);
        RefOf(e, c).SetListIndex(to);
      } else if (key == kKeyF4) {
        OpenDropDown(e, ci);
      } else {
        EditText(e, ci, key);
      }
      break;
    case kDriveList:
      if (key == kKeyUp || key == kKeyDown) {
        const int count = static_cast<int>(c.items.size());
        if (count == 0) break;
        int to = std::clamp(CurrentItem(c) + (key == kKeyUp ? -1 : 1), 0, count - 1);
        RefOf(e, c).SetListIndex(to);
      } else if (key == kKeyF4) {
        OpenDropDown(e, ci);
      }
      break;
    case kListBox:
    case kFileList:
    case kDirList:
      ListKey(e, c, key);
      break;
    case kButton:
    case kCheckBox:
      if (key == kKeyUp || key == kKeyLeft) MoveFocus(e, -1);
      if (key == kKeyDown || key == kKeyRight) MoveFocus(e, +1);
      break;
    default:
      break;
  }
}

void CharKey(Entry& e, int ci, int key) {
  auto st = e.state;
  ControlState& c = C(*st, ci);
  switch (c.kind) {
    case kButton:
      if (key == kKeyEnter || key == ' ') Press(e, ci);
      break;
    case kCheckBox:
      if (key == ' ') Press(e, ci);
      break;
    case kTextBox:
    case kComboBox:
      if (key != kKeyEnter) EditText(e, ci, key);
      break;
    case kListBox:
      if (key == kKeyEnter) {
        Raise(e, ci, kOnDblClick);
      } else if (key > ' ' && key != 127) {
        TypeAhead(e, c, key);
      }
      break;
    case kFileList:
      if (key > ' ' && key != 127) TypeAhead(e, c, key);
      break;
    case kDirList:
      if (key == kKeyEnter) {
        OpenDirRow(e, c);
      } else if (key > ' ' && key != 127) {
        TypeAhead(e, c, key);
      }
      break;
    case kDriveList:
      if (key > ' ' && key != 127) {
        const unsigned char want = dosfs::UpperCp(static_cast<unsigned char>(key));
        for (std::size_t i = 0; i < c.items.size(); ++i) {
          if (!c.items[i].empty() && static_cast<unsigned char>(c.items[i][0]) == want) {
            RefOf(e, c).SetListIndex(static_cast<int>(i));
            break;
          }
        }
      }
      break;
    default:
      break;
  }
}

void HandleKey(Entry& e, int key, bool alt) {
  auto st = e.state;
  if (!st) return;
  CheckDropDown(e);
  if (st->dropped >= 0) {
    DropKey(e, key, alt);
    if (key == kKeyTab || key == kKeyBackTab) MoveFocus(e, key == kKeyTab ? 1 : -1);
    return;
  }
  const int ci = st->focus;
  if (alt) {
    if (key == kKeyDown) {
      if (ci >= 0) OpenDropDown(e, ci);
    } else if (key > ' ' && key < 127) {
      AccessKey(e, key);
    }
    return;
  }
  if (key == kKeyTab || key == kKeyBackTab) {
    MoveFocus(e, key == kKeyTab ? 1 : -1);
    return;
  }
  if (key >= 256) {
    if (ci >= 0) SpecialKey(e, ci, key);
    return;
  }
  if (key == kKeyEsc) {
    // The toolkit's own key: it closes the top form and is not offered to KeyPress, so no
    // handler can keep a form from closing. A form that is closed only by its own button has
    // that button pressed.
    if (!e.def.escapeButton.empty()) {
      const auto ids = e.byName.find(Upper(e.def.escapeButton));
      if (ids != e.byName.end() && !ids->second.empty()) {
        const int bi = ids->second.front();
        const ControlState& b = C(*st, bi);
        if (b.kind == kButton && b.visible && b.enabled && FocusForPress(e, st, bi)) {
          Press(e, bi);
        }
      }
    } else if (e.def.escapeCloses) {
      UnloadEntry(e);
    }
    return;
  }
  int k = key;
  if (ci >= 0) {
    Raise(e, ci, kOnKeyPress, k);
    if (!Alive(e, st)) return;
  }
  if (k == 0) return;
  if (ci < 0) return;
  ControlState& c = C(*st, ci);
  if (!CanFocus(c)) return;  // the handler disabled or hid it
  CharKey(e, ci, k);
}

bool Inside(const Rect& r, int row, int col) {
  return row >= r.top && row < r.top + r.height && col >= r.left && col < r.left + r.width;
}

Rect Clip(Rect a, const Rect& b) {
  int top = std::max(a.top, b.top), left = std::max(a.left, b.left);
  int bottom = std::min(a.top + a.height, b.top + b.height);
  int right = std::min(a.left + a.width, b.left + b.width);
  return Rect{top, left, std::max(0, bottom - top), std::max(0, right - left)};
}

void HandleMouse(Entry& e, const InputEvent& ev) {
  auto st = e.state;
  if (!st) return;
  const bool wheel = ev.type == InputEvent::kWheelUp || ev.type == InputEvent::kWheelDown;
  const bool dbl = ev.type == InputEvent::kDoubleClick;
  CheckDropDown(e);
  if (st->dropped >= 0) {
    Rect dr = DropRect(e, *st);
    ControlState& c = C(*st, st->dropped);
    if (Inside(dr, ev.row, ev.col)) {
      if (wheel) {
        const int rows = DropRows(c);
        const int count = static_cast<int>(c.items.size());
        st->dropTop = std::clamp(st->dropTop + (ev.type == InputEvent::kWheelDown ? 3 : -3), 0,
                                 std::max(0, count - rows));
        MarkDirty(e, -2);
        return;
      }
      const int row = st->dropTop + (ev.row - dr.top - 1);
      if (row >= 0 && row < static_cast<int>(c.items.size()) && ev.row > dr.top &&
          ev.row < dr.top + dr.height - 1) {
        st->dropIndex = row;
        DropPick(e);
      }
      return;
    }
    CloseDropDown(e);
    return;
  }
  const Rect inner = InnerRect(e);
  if (!Inside(inner, ev.row, ev.col)) return;
  int hit = -1;
  for (int i = static_cast<int>(st->controls.size()) - 1; i >= 0; --i) {
    const ControlState& c = C(*st, i);
    if (!c.visible || c.kind == kTimer) continue;
    if (Inside(Clip(ControlScreenRect(e, c), inner), ev.row, ev.col)) {
      hit = i;
      break;
    }
  }
  if (hit < 0) return;
  ControlState& c = C(*st, hit);
  const Rect r = ControlScreenRect(e, c);
  if (wheel) {
    if (IsListLike(c.kind)) {
      const int count = static_cast<int>(c.items.size());
      c.topIndex = std::clamp(c.topIndex + (ev.type == InputEvent::kWheelDown ? 3 : -3), 0,
                              std::max(0, count - ListRows(c)));
      MarkDirty(e, hit);
    }
    return;
  }
  if (c.kind == kLabel) {
    Raise(e, hit, kOnClick);
    return;
  }
  if (!c.enabled) return;
  if (!FocusForPress(e, st, hit)) return;
  switch (c.kind) {
    case kButton:
    case kCheckBox:
      Press(e, hit);
      break;
    case kTextBox:
      c.selectAll = false;  // a click into the text places the cursor and selects nothing
      c.cursor = std::clamp(c.scroll + (ev.col - r.left), 0, static_cast<int>(c.text.size()));
      MarkDirty(e, hit);
      break;
    case kComboBox:
      if (ev.col == r.left + r.width - 1) {
        OpenDropDown(e, hit);
      } else {
        c.selectAll = false;
        c.cursor = std::clamp(c.scroll + (ev.col - r.left), 0, static_cast<int>(c.text.size()));
        MarkDirty(e, hit);
      }
      break;
    case kDriveList:
      OpenDropDown(e, hit);
      break;
    case kListBox:
    case kFileList:
    case kDirList: {
      const int count = static_cast<int>(c.items.size());
      const bool bar = count > ListRows(c);
      if (bar && ev.col == r.left + r.width - 1) {
        // The scroll bar: top half scrolls up a page, bottom half down.
        const int rows = ListRows(c);
        c.topIndex = std::clamp(c.topIndex + (ev.row - r.top < rows / 2 ? -rows : rows), 0,
                                std::max(0, count - rows));
        MarkDirty(e, hit);
        break;
      }
      const int row = c.topIndex + (ev.row - r.top);
      if (row >= count) break;
      if (row != c.listIndex || !dbl) SelectRow(e, c, row);
      if (!Alive(e, st)) return;
      if (dbl) {
        if (c.kind == kDirList) {
          OpenDirRow(e, c);
        } else {
          Raise(e, hit, kOnDblClick);
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

void HandleInput(const InputEvent& ev) {
  Runtime& r = R();
  switch (ev.type) {
    case InputEvent::kResize:
      MarkFull();
      r.presentAll = true;
      return;
    case InputEvent::kTimeout:
      return;
    case InputEvent::kQuit:
      EndProgram();
    default:
      break;
  }
  if (r.stack.empty()) return;
  Entry& top = *r.stack.back();
  if (ev.type == InputEvent::kKey) {
    HandleKey(top, ev.key, ev.alt);
  } else {
    HandleMouse(top, ev);
  }
}

}  // namespace forms::detail
