// Inside the forms toolkit: the run-time state shared by its source files. Not for clients.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/forms/rows.h"

#include "platform/forms/backend.h"
#include "platform/forms/forms.h"

namespace forms::detail {

inline constexpr int kEventCount = kOnKeyPress + 1;

// Thrown by EndProgram, caught by RunProgram and the test session. Deliberately not a
// std::exception so that no catch-all of the client swallows it.
struct ProgramEnd {};

[[noreturn]] void Fail(const std::string& message);

std::string Upper(std::string_view s);       // ASCII upper case (names)
// List sorting ignores letter case by comparing the code page's capitals. Fetch the table
// once (dosfs::UpperTable) and pass it along; indexing it costs nothing per byte.
using FoldTable = std::array<unsigned char, 256>;
std::string UpperKey(std::string_view s, const FoldTable& fold);

struct ControlState {
  Kind kind = kLabel;
  std::string base;   // name without element index, as written in the table
  int index = -1;     // element index, -1 for a plain control
  int top = 0, left = 0, height = 1, width = 1, tab = 0;
  std::string caption, text;
  bool enabled = true, visible = true, sorted = false;
  // Sorted list: the items stand in order. Writing List(i) or inserting at an index can
  // break that; AddItem then looks for its place from the top instead of by halving.
  bool inOrder = true;
  int value = 0;
  TextRows items;                      // list rows as shown (dir list: indented names)
  std::vector<std::string> itemPaths;  // dir list: full path of each row
  int listIndex = -1, topIndex = 0;
  int cursor = 0, scroll = 0;          // text editing
  // Text box, combo box: the whole text is selected (the focus arrived by key or by code);
  // typing replaces it. Only meaningful while the control has the focus.
  bool selectAll = false;
  std::string drive, path, pattern, fileName;
  int interval = 0;
  int maxLength = 0;                   // text box: fixed-length field (Options::maxLength)
  std::int64_t due = 0;
  int dirCurrentRow = -1;              // dir list: the row of Path
};

struct FormState {
  std::string caption;
  std::vector<ControlState> controls;
  std::vector<int> order;  // control indices in focus order
  int focus = -1;
  bool shown = false;
  bool unloading = false;
  int dropped = -1;        // control whose drop-down list is open
  int dropIndex = 0, dropTop = 0;
  bool insertMode = true;
};

struct Entry {
  FormDef def;
  std::string upper;
  // UPPER base name -> control indices by element (a plain control: one index).
  std::unordered_map<std::string, std::vector<int>> byName;
  std::unordered_map<std::string, bool> isArray;
  std::vector<std::array<Handler, kEventCount>> handlers;  // per control
  Handler load, unload;
  std::shared_ptr<FormState> state;
};

struct DirtyItem {
  Entry* entry;
  int control;  // -1: the form's frame and caption; -2: the drop-down list
};

// The registered names of message boxes begin with this (msgbox.cpp).
inline constexpr std::string_view kMsgBoxNamePrefix = "forms:MsgBox#";

struct MsgBoxHooks {
  // Returns the answer without showing a box, or nothing to show a real one.
  std::function<std::optional<int>(std::string_view, int, std::string_view)> answer;
  std::function<void(std::string_view, int, std::string_view, int)> record;
};

struct Runtime {
  std::map<std::string, std::unique_ptr<Entry>> registry;  // by UPPER name
  std::vector<std::unique_ptr<Entry>> retired;               // replaced entries (kept alive)
  std::vector<Entry*> stack;                                 // shown forms, bottom to top
  std::vector<std::pair<Entry*, int>> timers;                // timer controls of loaded forms
  Screen screen;  // what the back end has been given (its dirty marks: changed cells only)
  Screen work;    // where drawing happens; copied into `screen` cell by cell afterwards
  bool needFull = true;
  bool presentAll = true;
  std::vector<DirtyItem> dirty;
  std::unique_ptr<Backend> backend;
  MsgBoxHooks msgBox;
  std::function<void(const std::string&)> showHook;  // form name, when shown
  std::function<void()> refreshHook;
  std::function<void()> beforeFail;                  // restores the terminal
  OutOfMemoryHandler outOfMemory;                    // see OnOutOfMemory
  int msgBoxDepth = 0;
  std::uint64_t msgBoxCount = 0;  // message boxes shown so far (a focus move raised one?)
};

Runtime& R();
Backend& TheBackend();

// Registry and loading.
Entry* Find(std::string_view name);    // nullptr when not registered
Entry& Get(std::string_view name);     // aborts when not registered
void LoadEntry(Entry& e);
void UnloadEntry(Entry& e);
void ShowEntry(Entry& e);
void HideEntry(Entry& e);

// Events.
void Raise(Entry& e, int control, Event ev, int& key);
inline void Raise(Entry& e, int control, Event ev) {
  int key = 0;
  Raise(e, control, ev, key);
}
void HandleInput(const InputEvent& ev);
void FireDueTimers();
std::optional<std::int64_t> NextTimerDue();
void RunOnce();

// Focus.
bool CanFocus(const ControlState& c);
// The focusable control after (dir +1) or before (dir -1) `from` in focus order, or -1.
int NextFocusable(const FormState& st, int from, int dir);
// Moves the focus. A text box or combo box that receives it has its text selected (a click
// into its text cancels that again and places the cursor).
void SetFocusTo(Entry& e, int control);
void EnsureFocus(Entry& e);

// Drawing.
void MarkDirty(Entry& e, int control);
void MarkFull();
void Compose();   // brings the screen up to date
void PresentNow();  // Compose and hand the changes to the back end
void ComposeFull();
int FormScreenTop(const FormDef& d);
// The visible rows a list control shows (height, at least 1).
int ListRows(const ControlState& c);
// The drop-down list geometry of the open combo / drive list of a form: screen rect.
struct Rect { int top, left, height, width; };
Rect DropRect(const Entry& e, const FormState& st);
Rect ControlScreenRect(const Entry& e, const ControlState& c);
Rect InnerRect(const Entry& e);

// Caption helpers.
std::string StripAccess(std::string_view caption);  // "&Send" -> "Send", "&&" -> "&"
int AccessLetter(std::string_view caption);         // upper-case letter after "&", or 0

// Lists.
void FillDriveList(ControlState& c);
void FillDirList(ControlState& c);
void FillFileList(ControlState& c);
void EnsureVisible(ControlState& c);

// The headless back end (also the default when none is installed).
class HeadlessBackend;
std::unique_ptr<Backend> MakeDefaultBackend();

}  // namespace forms::detail
