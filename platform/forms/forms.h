// The character-mode forms toolkit: forms declared as data (a layout table and a handler
// table), registered by name, shown modally on an 80 x 25 cell screen, driven by keyboard
// and mouse through a back end (ncursesw for terminals, headless for tests).
//
// A form of the client is written like this (one .cpp per form):
//
//   namespace {
//   void SendButton_Click() { forms::Form("SendForm").Show(); norvo::JobOriginal.clear(); }
//   void ExitButton_Click() { forms::EndProgram(); }
//
//   const forms::Registrar kSrMain{{
//       .name = "SrMain", .caption = "Norvo Velk for MS-DOS V2.1-3",
//       .top = 3, .left = 6, .height = 15, .width = 67,
//       .controls = {
//           // kind           name             caption               top left h   w  tab
//           {forms::kButton, "SendButton",      "&Send A Fax",          1,  2, 3, 21, 0},
//           {forms::kButton, "ExitButton",      "E&xit",                9, 54, 3,  9, 5},
//       },
//       .handlers = {
//           {"SendButton", forms::kOnClick, SendButton_Click},
//           {"ExitButton", forms::kOnClick, ExitButton_Click},
//       },
//   }};
//   }  // namespace
//
// Geometry. The screen is 80 columns by 25 rows. Row 0 carries a one-line legend of the
// keys and is covered by no form. A form's `top` and `left` are the screen row and column of
// its frame's top-left corner (so a form at top 1 with height 24 fills rows 1 to 24); a top
// of 0 is moved down to 1. `height` and `width` include the frame. Control positions are
// relative to the inside of the frame: a control at top 0, left 0 stands on the first row
// and column inside the border. Whatever reaches past the inside of the frame is cut off.
//
// Texts are byte strings in the machine's code page (see dosfs::ToUtf8 / dosfs::FromUtf8);
// the toolkit converts only at the terminal.
//
// Events raised by code as well as by the user (as the client expects):
//   * setting `ListIndex` of a list box, file list or combo box raises Click (when the index
//     changes, and also when it is set to the index it already has);
//   * setting `Text` of a text box or combo box raises Change when the text changes;
//   * setting `Value` of a check box raises Click when the value changes;
//   * setting `Drive` of a drive list or `Path` of a directory list raises Change when it
//     changes.
// Setting ListIndex of a combo box sets its Text without raising Change; typing in a combo
// box raises Change and leaves ListIndex as it was.
//
// Keys, the same on every form (the top form gets them):
//   Tab / Shift-Tab      focus to the next / previous control in tab order that can take it
//                        (visible, enabled, not a label or timer)
//   Alt+letter           the control whose caption has that "&" letter: a button is pressed,
//                        a check box toggled; a label passes the focus to the next control
//                        in tab order that takes it. When leaving the focused control shows
//                        a message box (a LostFocus or Change handler that refuses its text),
//                        the button is not pressed (nor the box toggled): the user stays on
//                        the form. The same holds for a mouse click.
//   Esc                  closes the top form like an unload (not offered to KeyPress); a form
//                        with an escapeButton presses that button instead, one with
//                        escapeCloses = false and none ignores it
//   other character keys go to the focused control's KeyPress first (key by reference; 0
//                        swallows it), then: Enter or Space press a button; Space toggles a
//                        check box; Enter in a list box is a double-click (DblClick); Enter in
//                        a directory list opens the selected folder; Enter in a text box or
//                        file list does nothing more; printable keys edit text boxes and combo
//                        boxes, or select the next item beginning with them in lists
//   text boxes and combo boxes: when the focus arrives by Tab, Shift-Tab, an access key,
//                        SetFocus or the showing of the form, the whole text is selected
//                        (shown highlighted): a typed character replaces it, Backspace or
//                        Delete deletes it, Left/Right/Home/End cancel the selection and move
//                        the cursor as usual. Setting Text from code leaves it unselected,
//                        with the cursor at its start.
//   arrows, PgUp/PgDn, Home/End  move in lists; Left/Right/Home/End/Insert/Delete edit text;
//                        Up/Down take the previous/next item of a closed combo box or drive
//                        list, counted from the item equal to its text when there is one
//                        (also when the text was set by code); arrows move the focus between
//                        buttons and check boxes
//   F4 or Alt+Down       opens a combo box's or drive list's list at the item equal to its
//                        text (arrows, Enter picks, Esc closes it unchanged)
// A focused list whose selected row is out of view (or that has none) shows a ">" in the
// free cell left of its first row.
// Mouse: a click focuses a control and presses a button, toggles a check box, selects a list
// row, places the cursor in a text (selecting nothing) or opens a drop-down list; a double-click on a list row is a DblClick (opens a folder
// in a directory list); the wheel scrolls lists. Clicks outside the top form do nothing.
// Focus events (GotFocus / LostFocus) are raised for moves within a shown form and for the
// first focus when a form is shown, not when another form opens above it.
//
// Handlers may be re-entered only through those setters; a Change handler that sets its own
// control's Text to the same value does not raise Change again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/forms/rows.h"

namespace forms {

// ---------------------------------------------------------------------------------------
// Layout tables
// ---------------------------------------------------------------------------------------

enum Kind {
  kButton,    // command button: Caption, Enabled, Visible; Click
  kLabel,     // label: Caption, Visible; Click. Its access key focuses the next control.
  kTextBox,   // text box: Text, Enabled, Visible; Change, KeyPress, GotFocus, LostFocus
  kComboBox,  // edit line with a drop-down list: Text, ListIndex, List; Change, Click, ...
  kCheckBox,  // check box: Caption, Value (0/1), Enabled; Click (Space toggles)
  kListBox,   // list box: List(i), ListIndex, ListCount; Click, DblClick, KeyPress
  kDriveList, // drive list: Drive; Change
  kDirList,   // directory list: Path; Change, KeyPress (Enter opens the selected folder)
  kFileList,  // file list: Path, Pattern, FileName; Click, DblClick, KeyPress
  kTimer,     // timer: Interval (ms), Enabled; Timer. Not drawn, takes no focus.
};

// What a layout row may set beyond position and caption. Written with designated
// initializers: {.hidden = true}, {.sorted = true}, {.interval = 1000}, {.pattern = "*.PBK"}.
struct Options {
  bool hidden = false;    // Visible starts 0
  bool disabled = false;  // Enabled starts 0 (a timer that does not run yet)
  bool sorted = false;    // list box / combo box: AddItem inserts in sorted place
  int interval = 0;       // timer: milliseconds between Timer events
  std::string pattern{};  // file list: the pattern of names shown ("*.*" when empty)
  // Text box: a field of at most this many characters, for a text that its file keeps at
  // that length (the program may also keep it filled with blanks on the right). End goes to
  // the end of the text before any blanks; typing uses up the blanks; once the text without
  // its trailing blanks has this many characters, a further character (or one typed past
  // the field's end, a blank too) is refused with a beep, so nothing typed is ever cut away
  // later.
  int maxLength = 0;
};

// One row of a form's layout table. `name` is the control's name; an element of a control
// array is written as "Name(i)" (elements from 0, one row per element: "Comment(0)").
// `caption` is the caption of buttons, labels and check boxes and the initial text of text
// boxes and combo boxes (ignored for lists and timers). `tab` is the focus order (lower
// first; labels take part in the order only to place their access key).
struct ControlRow {
  Kind kind = kLabel;
  std::string name{};
  std::string caption{};
  int top = 0, left = 0, height = 1, width = 1;
  int tab = 0;
  Options opt{};
};

// ---------------------------------------------------------------------------------------
// Handler tables
// ---------------------------------------------------------------------------------------

enum Event {
  kOnLoad,       // form loaded (bind it to the form's own name)
  kOnUnload,     // form about to be unloaded (bind it to the form's own name)
  kOnClick,
  kOnDblClick,
  kOnChange,
  kOnGotFocus,
  kOnLostFocus,
  kOnTimer,
  kOnKeyPress,   // key code by reference; setting it to 0 swallows the key
};

// A handler of one event. Accepted signatures (free functions or lambdas):
//   void()                      any event of a plain control or of the form
//   void(int index)             any event but KeyPress, of an element of a control array
//   void(int& key)              KeyPress of a plain control
//   void(int index, int& key)   KeyPress of an element of a control array
// Key codes are the character codes (13 Enter, 8 Backspace, 27 Esc, 32 and above printable,
// code-page bytes 128 to 255 for typed non-ASCII letters).
class Handler {
 public:
  Handler() = default;
  template <class F>
    requires(std::is_invocable_v<F&> || std::is_invocable_v<F&, int> ||
             std::is_invocable_v<F&, int&> || std::is_invocable_v<F&, int, int&>)
  Handler(F f) {  // NOLINT(google-explicit-constructor): handler tables read better
    if constexpr (std::is_invocable_v<F&>) {
      fn_ = [f = std::move(f)](int, int&) mutable { f(); };
    } else if constexpr (std::is_invocable_v<F&, int, int&>) {
      fn_ = [f = std::move(f)](int index, int& key) mutable { f(index, key); };
    } else if constexpr (std::is_invocable_v<F&, int>) {  // takes the element index
      fn_ = [f = std::move(f)](int index, int&) mutable { f(index); };
    } else {  // void(int& key)
      fn_ = [f = std::move(f)](int, int& key) mutable { f(key); };
    }
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  void operator()(int index, int& key) const { fn_(index, key); }

 private:
  std::function<void(int, int&)> fn_;
};

// One row of a form's handler table: the control's name (the array's name, without an
// element index, for a control array; the form's own name for kOnLoad and kOnUnload), the
// event and the handler.
struct HandlerRow {
  std::string control{};
  Event event = kOnClick;
  Handler fn{};
};

// A form as data.
struct FormDef {
  std::string name{};
  std::string caption{};
  int top = 1, left = 0, height = 24, width = 80;
  std::vector<ControlRow> controls{};
  std::vector<HandlerRow> handlers{};
  // Whether Esc closes the form (like an unload). A box that closes itself (the wait box)
  // sets it false.
  bool escapeCloses = true;
  // When set, Esc presses this button instead (raises its Click), as on forms that stay
  // loaded and are closed only by their own OK or Cancel. The key legend then names the
  // button ("Esc Cancel"); with escapeCloses false and no button it leaves Esc out.
  std::string escapeButton{};
};

// ---------------------------------------------------------------------------------------
// Registry of form definitions (process-wide, names compared ignoring letter case)
// ---------------------------------------------------------------------------------------

// Adds a definition, replacing one of the same name. Checks the table and aborts with a
// clear message on a programming error (two controls of one name, a handler for a control
// that does not exist, an element row mixed with a plain row of the same name).
void Register(FormDef def);
// Removes a definition (unloading the form first if it is loaded). No effect if absent.
void Unregister(std::string_view name);
bool IsRegistered(std::string_view name);
// A copy of a registered definition (aborts if there is none).
FormDef Definition(std::string_view name);

// Static registration in a form's .cpp: `const forms::Registrar kMyForm{{ ...FormDef... }};`
struct Registrar {
  explicit Registrar(FormDef def) { Register(std::move(def)); }
};

// ---------------------------------------------------------------------------------------
// Forms and controls at run time
// ---------------------------------------------------------------------------------------

class ControlRef;

// A form by name. Making the handle does nothing; each operation finds the form anew, so a
// handle stays valid across unload and reload. Operations that touch the form's contents
// load it first (its Load runs) without showing it, as the client expects.
class FormRef {
 public:
  explicit FormRef(std::string_view name);

  const std::string& Name() const { return name_; }  // the registered spelling

  bool IsLoaded() const;
  bool IsShown() const;
  void Load() const;            // loads it if not loaded (Load runs), does not show it
  // Shows the form modally: a nested event loop that returns when the form has been
  // hidden or unloaded (by a handler, by Esc, or by EndProgram unwinding past it). Loads it
  // first if needed. A form that is already shown is not shown a second time (returns at
  // once).
  void Show() const;
  void Hide() const;            // stays loaded, keeps its contents; a later Show runs no Load
  void Unload() const;          // Unload event, then the contents are gone; no effect if not loaded
  void Refresh() const;         // repaints the screen now
  std::string Caption() const;
  void SetCaption(std::string_view text) const;

  bool HasControl(std::string_view name) const;              // plain control or array
  ControlRef Control(std::string_view name) const;           // "PhoneList" or "Comment(3)"
  ControlRef Control(std::string_view name, int index) const;  // element of a control array
  // The number of elements of a control array (0 when there is no such array).
  int ElementCount(std::string_view name) const;

 private:
  std::string name_;
};

// The form of that name (aborts with the name in the message when none is registered).
FormRef Form(std::string_view name);
// The control `control` of form `form`: Ctl("SendForm", "PHONELIST").
ControlRef Ctl(std::string_view form, std::string_view control);
ControlRef Ctl(std::string_view form, std::string_view control, int index);
// The form on top of the screen (the innermost modal form); aborts when no form is shown.
FormRef ActiveForm();
// Unloads every loaded form without running their Unload handlers (used by test sessions
// between tests; the program does not need it).
void UnloadAll();

// A control of a form. Like FormRef it finds the form anew on every call, loading it when
// it is not loaded. Using a property that the control's kind does not have aborts with the
// form, control and property named.
class ControlRef {
 public:
  ControlRef(std::string form, std::string control, int index);

  const std::string& FormName() const { return form_; }
  const std::string& Name() const { return control_; }
  int Index() const { return index_; }  // element index, -1 for a plain control
  Kind GetKind() const;

  // Caption of buttons, labels, check boxes.
  std::string Caption() const;
  void SetCaption(std::string_view text) const;

  // Text of text boxes and combo boxes; of a list box, file list, directory or drive
  // list: the selected item ("" when none).
  std::string Text() const;
  void SetText(std::string_view text) const;

  // Enabled and Visible. The client writes the flags -1 (true) and 0 (false); any
  // non-zero int counts as true.
  bool Enabled() const;
  void SetEnabled(bool on) const;
  void SetEnabled(int flag) const { SetEnabled(flag != 0); }
  std::int16_t EnabledFlag() const { return Enabled() ? -1 : 0; }
  bool Visible() const;
  void SetVisible(bool on) const;
  void SetVisible(int flag) const { SetVisible(flag != 0); }
  std::int16_t VisibleFlag() const { return Visible() ? -1 : 0; }

  // Check box value, 0 clear or 1 checked (any other value counts as 1).
  int Value() const;
  void SetValue(int value) const;

  // Lists (list box, combo box list, file list, directory list, drive list).
  int ListIndex() const;            // -1 when no item is selected
  void SetListIndex(int i) const;   // raises Click; combo box: Text = List(i) too; -1 clears
  int ListCount() const;
  std::string List(int i) const;    // "" for an index outside the list (such as -1)
  void SetList(int i, std::string_view text) const;  // aborts when i is outside the list
  // Appends, or on a sorted list inserts in front of the first item that is greater than
  // or equal to it ignoring letter case (found by binary search while the items stand in
  // order; after SetList or AddItem at an index put one out of order, from the top).
  void AddItem(std::string_view text) const;
  void AddItem(std::string_view text, int index) const;  // inserts at `index`
  // Adds many items at once (as AddItem one by one would, sorted or not) in
  // O((n + m) log(n + m)); use it when a list is filled from a file. An empty list takes the
  // rows of a TextRows without copying their bytes: those given over (an rvalue) become its
  // own, those given by reference are shared with it (see rows.h); a sorted list only puts
  // them in order.
  void AddItems(const std::vector<std::string>& texts) const;
  void AddItems(const TextRows& texts) const;
  void AddItems(TextRows&& texts) const;
  // The items as the list holds them, without a copy: valid until the list is next changed.
  const TextRows& Items() const;
  void RemoveItem(int i) const;     // aborts when i is outside the list
  void Clear() const;
  int TopIndex() const;             // the first item shown

  // Drive list: "C:" style drive (setting it raises Change). Directory list and file list:
  // the directory shown, "C:\BOOKS" style (directory list: setting it raises Change).
  // File list: the pattern and the selected file's name (without path).
  std::string Drive() const;
  void SetDrive(std::string_view drive) const;
  std::string Path() const;
  void SetPath(std::string_view path) const;
  // As SetDrive / SetPath, but returning the DOS error number instead of ignoring a drive or
  // directory that cannot be used (71 drive not ready, 76 path not found, ...); 0 on
  // success. On failure nothing changes and no Change is raised. SetDrive / SetPath ignore
  // such a failure the same way.
  int TrySetDrive(std::string_view drive) const;
  int TrySetPath(std::string_view path) const;
  std::string Pattern() const;
  void SetPattern(std::string_view pattern) const;
  std::string FileName() const;
  void SetFileName(std::string_view name) const;
  // Reads the drives, directories or files of a drive, directory or file list again.
  void RefreshList() const;

  // Timer interval in milliseconds (Enabled starts or stops a timer).
  int Interval() const;
  void SetInterval(int ms) const;

  void SetFocus() const;            // gives it the focus (if it can take it)
  bool HasFocus() const;
  void Refresh() const;             // repaints the screen now

 private:
  std::string form_;
  std::string control_;
  int index_;
};

// ---------------------------------------------------------------------------------------
// Message boxes, the program, the clock
// ---------------------------------------------------------------------------------------

inline constexpr int kOK = 1;
inline constexpr int kCancel = 2;

// Message box styles the client uses.
inline constexpr int kMsgOk = 0;               // OK
inline constexpr int kMsgOkCancel = 1;         // OK and Cancel
inline constexpr int kMsgWarning = 48;         // OK with a warning symbol
inline constexpr int kMsgQuestionCancel = 289; // OK and Cancel, question symbol, Cancel default

// Shows a modal message box and returns the button chosen: kOK (1) or kCancel (2). Esc
// chooses Cancel where there is one, OK otherwise. An empty title shows a frame without a
// title. Styles other than the four above show OK only (plus Cancel when bit 0 is set).
int MsgBox(std::string_view text, int style = 0, std::string_view title = {});

// Memory that runs out while a form is shown (std::bad_alloc from its Load, from one of its
// handlers, or from the toolkit working for it) closes that form: the innermost one shown, the
// one whose Show was running. Its contents are dropped without its Unload handler (its code
// did not finish), its Show returns as after a close, and then `handler` runs with the form's
// name and caption (the client shows its message there). A message box is no such form: a
// failure inside one goes on to the form that showed it. A failure inside the handler goes on
// to the next form out. Without a handler (the default, and after a test session) the
// exception passes through Show as any other does.
using OutOfMemoryHandler = std::function<void(std::string_view name, std::string_view caption)>;
void OnOutOfMemory(OutOfMemoryHandler handler);

// Ends the program at once: unwinds every modal loop back to RunProgram (which returns 0),
// leaving the forms as they are (no Unload handlers run). Must be called from inside
// RunProgram (or a test session); does not return.
[[noreturn]] void EndProgram();

// Runs `body` (the program's start-up, which shows its first form modally) and returns 0,
// also when `body` ends through EndProgram. Other exceptions pass through.
int RunProgram(const std::function<void()>& body);

// The toolkit's clock, in milliseconds (virtual in test sessions, steady time otherwise).
// Every wait of the client goes through it.
std::int64_t NowMs();
// Waits `ms` milliseconds on the toolkit's clock without handling input (a test session
// advances its virtual clock instantly).
void Delay(std::int64_t ms);

}  // namespace forms
