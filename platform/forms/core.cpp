// The forms toolkit's run time: registry, loading and unloading, modal loops, focus,
// properties and the events they raise.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/dosfs/codepage.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/internal.h"

namespace forms::detail {

// The one Runtime behind the toolkit, built on the first call, so code that runs before main can
// already register forms. The functions below share its registry of forms, its stack of shown
// forms, its list of running timers and its back end. A form is registered first, then loaded (its
// state is built), then shown in a modal loop, and unloading drops the state again.
Runtime& R() {
  static Runtime runtime;
  return runtime;
}

// With no back end installed, also after InstallBackend was given nullptr, the next call makes the
// default one and keeps it, so a program needs no set-up call before its first form.
Backend& TheBackend() {
  Runtime& r = R();
  if (!r.backend) r.backend = MakeDefaultBackend();
  return *r.backend;
}

// Does not return, and callers rely on that: Get dereferences its pointer right after the check.
// The hook runs before the message is printed. abort unwinds nothing, so no guard or destructor on
// the call stack runs.
void Fail(const std::string& message) {
  if (R().beforeFail) R().beforeFail();
  std::fprintf(stderr, "forms: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Capitals for form and control names: only a to z change and bytes from 80h up stay as they are.
// Texts of list items go through UpperKey and the code page's table instead.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::string UpperKey(std::string_view s, const FoldTable& fold) {
  // Letter case is ignored by comparing the code page's capitals; other bytes compare as
  // they are.
  std::string out(s);
  // The cast to unsigned char keeps bytes from 80h up from becoming negative indexes where char is
  // signed.
  for (char& ch : out) ch = static_cast<char>(fold[static_cast<unsigned char>(ch)]);
  return out;
}

// A & drops out and the character after it is kept, so "&Save" gives "Save" and "A&&B" gives
// "A&B". A & at the very end has nothing to mark and stays in the text.
std::string StripAccess(std::string_view caption) {
  std::string out;
  out.reserve(caption.size());
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) {
      ++i;
    }
    out += caption[i];
  }
  return out;
}

// Gives the capital of the letter after the first single &, or 0 when the caption has none: "Save
// && E&xit" gives 'X'. The loop stops one short of the end, so a trailing & marks nothing.
int AccessLetter(std::string_view caption) {
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (caption[i + 1] == '&') {
        // Steps over both characters of the pair; otherwise the second & would be taken for a
        // marker, and "&&x" would give 'X'.
        ++i;
        continue;
      }
      char ch = caption[i + 1];
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      return static_cast<unsigned char>(ch);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------------------

namespace {

// "Comment(3)" -> ("Comment", 3); "PhoneList" -> ("PhoneList", -1).
std::pair<std::string, int> SplitName(std::string_view name) {
  if (!name.empty() && name.back() == ')') {
    auto open = name.find('(');
    // There must be at least one character between the brackets: in "Box()" the bracket is at 3
    // and 3 + 2 is not below 5, so the text stays a plain name.
    if (open != std::string_view::npos && open + 2 < name.size()) {
      int index = 0;
      for (std::size_t i = open + 1; i + 1 < name.size(); ++i) {
        char ch = name[i];
        // One character that is no digit makes the whole text a plain name, brackets included.
        if (ch < '0' || ch > '9') return {std::string(name), -1};
        index = index * 10 + (ch - '0');
      }
      return {std::string(name.substr(0, open)), index};
    }
  }
  return {std::string(name), -1};
}

std::string ControlNames(const Entry& e) {
  std::string names;
  for (const auto& row : e.def.controls) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

// Checks a definition in full and builds its lookup tables before it can reach the registry.
// byName maps a capitalised base name to positions in def.controls: a plain control has one slot,
// an array one slot per element. With "Comment(0)" and "Comment(1)" at positions 4 and 5,
// byName["COMMENT"] is {4, 5}. Any contradiction ends the program through Fail.
std::unique_ptr<Entry> Compile(FormDef def) {
  auto e = std::make_unique<Entry>();
  e->upper = Upper(def.name);
  if (def.name.empty()) Fail("a form definition has no name");
  e->handlers.resize(def.controls.size());
  for (std::size_t i = 0; i < def.controls.size(); ++i) {
    auto [base, index] = SplitName(def.controls[i].name);
    std::string key = Upper(base);
    if (key.empty()) Fail("form \"" + def.name + "\": a control has no name");
    auto arr = e->isArray.find(key);
    // The first control with a name settles whether that name is an array; a later one of the
    // other sort is refused.
    if (arr != e->isArray.end() && arr->second != (index >= 0)) {
      Fail("form \"" + def.name + "\": control \"" + base +
           "\" is declared both as a plain control and as a control array");
    }
    e->isArray[key] = index >= 0;
    auto& slots = e->byName[key];
    std::size_t slot = index >= 0 ? static_cast<std::size_t>(index) : 0;
    // New slots start as -1, so elements may be declared in any order: "Comment(2)" coming first
    // leaves {-1, -1, i} for the others to fill.
    if (slots.size() <= slot) slots.resize(slot + 1, -1);
    if (slots[slot] != -1) {
      Fail("form \"" + def.name + "\": two controls named \"" + def.controls[i].name + "\"");
    }
    slots[slot] = static_cast<int>(i);
  }
  // An array has to run from 0 without a gap. Resolve uses a slot's value as an index without
  // looking for -1, and ElementCount takes the number of slots as the number of elements.
  for (auto& [key, slots] : e->byName) {
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k] == -1) {
        Fail("form \"" + def.name + "\": control array \"" + key + "\" has no element " +
             std::to_string(k));
      }
    }
  }
  for (auto& h : def.handlers) {
    if (!h.fn) Fail("form \"" + def.name + "\": empty handler for \"" + h.control + "\"");
    std::string key = Upper(h.control);
    // Load and Unload are kept on the entry, not on a control. The handler's control name may be
    // empty or the form's own name.
    if (h.event == kOnLoad || h.event == kOnUnload) {
      if (key != e->upper && !key.empty()) {
        Fail("form \"" + def.name + "\": Load and Unload handlers belong to the form, not \"" +
             h.control + "\"");
      }
      (h.event == kOnLoad ? e->load : e->unload) = h.fn;
      continue;
    }
    // The name is looked up whole, without SplitName, so a handler names the array "Comment" and
    // not one element "Comment(1)".
    auto it = e->byName.find(key);
    if (it == e->byName.end()) {
      Fail("form \"" + def.name + "\": handler for missing control \"" + h.control +
           "\" (controls: " + ControlNames(*e) + ")");
    }
    // One handler serves all elements of an array; Raise tells it which one by passing the
    // element's index. A second handler for the same control and event replaces the first.
    for (int ci : it->second) e->handlers[static_cast<std::size_t>(ci)][h.event] = h.fn;
  }
  // The definition is moved only now, because the loops above still read its names and handlers.
  e->def = std::move(def);
  return e;
}

std::string ErrorNameForm(std::string_view name) {
  std::string names;
  for (const auto& [key, entry] : R().registry) {
    // Registry keys are capitals, so the prefix is compared in capitals. Forms whose names start
    // with it are left out of the list shown in the message.
    if (key.rfind("FORMS:", 0) == 0) continue;
    if (!names.empty()) names += ", ";
    names += entry->def.name;
  }
  return "no form named \"" + std::string(name) + "\" is registered (forms: " + names + ")";
}

}  // namespace

// Finds a form whatever the case of the ASCII letters in its name; nullptr when it is not
// registered. Entries sit behind a unique_ptr, so the address stays the same while the registry
// grows.
Entry* Find(std::string_view name) {
  auto& reg = R().registry;
  auto it = reg.find(Upper(name));
  return it == reg.end() ? nullptr : it->second.get();
}

Entry& Get(std::string_view name) {
  Entry* e = Find(name);
  if (!e) Fail(ErrorNameForm(name));
  return *e;
}

}  // namespace forms::detail

namespace forms {

using namespace detail;

// Registering a name again replaces the form. The old one is unloaded while it is still in the
// registry, so its Unload handler can still reach it by name.
void Register(FormDef def) {
  auto entry = Compile(std::move(def));
  Runtime& r = R();
  auto it = r.registry.find(entry->upper);
  if (it != r.registry.end()) {
    if (it->second->state) UnloadEntry(*it->second);
    // The old entry is kept instead of destroyed, since a modal loop or an event handler further
    // up the call stack may still hold a reference to it.
    r.retired.push_back(std::move(it->second));
    it->second = std::move(entry);
  } else {
    std::string key = entry->upper;
    r.registry.emplace(std::move(key), std::move(entry));
  }
}

// An unknown name is ignored. As in Register, the entry is unloaded first and then kept for
// callers that still refer to it.
void Unregister(std::string_view name) {
  Runtime& r = R();
  auto it = r.registry.find(Upper(name));
  if (it == r.registry.end()) return;
  if (it->second->state) UnloadEntry(*it->second);
  r.retired.push_back(std::move(it->second));
  r.registry.erase(it);
}

bool IsRegistered(std::string_view name) { return Find(name) != nullptr; }

FormDef Definition(std::string_view name) { return Get(name).def; }

}  // namespace forms

namespace forms::detail {

// ---------------------------------------------------------------------------------------
// Loading, showing, hiding, unloading
// ---------------------------------------------------------------------------------------

namespace {

// A second call for the same form does nothing, which matters because both HideEntry and the guard
// in RunShown come here. The whole screen is redrawn, as what lay under the form shows again.
void RemoveFromStack(Entry& e) {
  auto& stack = R().stack;
  auto it = std::find(stack.begin(), stack.end(), &e);
  if (it != stack.end()) {
    stack.erase(it);
    MarkFull();
  }
}

// Has to run before the form's state is dropped: NextTimerDue and FireDueTimers read entry->state
// for each listed timer without checking it.
void RemoveTimers(Entry& e) {
  auto& timers = R().timers;
  std::erase_if(timers, [&](const auto& t) { return t.first == &e; });
}

}  // namespace

// Builds a fresh state from the definition and does nothing when the form is loaded already. The
// Load handler runs last and may unload the form again, so callers look at e.state afterwards
// instead of assuming it is there.
void LoadEntry(Entry& e) {
  if (e.state) return;
  auto st = std::make_shared<FormState>();
  st->caption = e.def.caption;
  st->controls.resize(e.def.controls.size());
  const std::int64_t now = TheBackend().NowMs();
  for (std::size_t i = 0; i < e.def.controls.size(); ++i) {
    const ControlRow& row = e.def.controls[i];
    ControlState& c = st->controls[i];
    auto [base, index] = SplitName(row.name);
    c.kind = row.kind;
    c.base = base;
    c.index = index;
    c.top = row.top;
    c.left = row.left;
    // A size of zero or less in the definition becomes one cell.
    c.height = std::max(1, row.height);
    c.width = std::max(1, row.width);
    c.tab = row.tab;
    c.visible = !row.opt.hidden;
    c.enabled = !row.opt.disabled;
    c.sorted = row.opt.sorted;
    c.maxLength = row.opt.maxLength;
    switch (row.kind) {
      case kButton:
      case kLabel:
      case kCheckBox:
        c.caption = row.caption;
        break;
      case kTextBox:
      case kComboBox:
        c.text = row.caption;
        c.cursor = static_cast<int>(c.text.size());
        break;
      case kTimer:
        c.interval = row.opt.interval;
        // The first tick comes one interval after loading, not after showing. With an interval of
        // 0 the timer is skipped by the timer functions until SetInterval gives it a positive one.
        c.due = now + c.interval;
        break;
      case kFileList:
        c.pattern = row.opt.pattern.empty() ? "*.*" : row.opt.pattern;
        break;
      default:
        break;
    }
  }
  // The focus order leaves timers out but keeps labels; CanFocus passes over those later.
  for (std::size_t i = 0; i < st->controls.size(); ++i) {
    const ControlState& c = st->controls[i];
    if (c.kind != kTimer) st->order.push_back(static_cast<int>(i));
  }
  // A stable sort, so controls with the same tab number keep the order of their declaration.
  std::stable_sort(st->order.begin(), st->order.end(), [&](int a, int b) {
    return st->controls[static_cast<std::size_t>(a)].tab <
           st->controls[static_cast<std::size_t>(b)].tab;
  });
  // The state is attached before the Load handler runs. The handler reaches its controls through
  // Resolve, which calls LoadEntry; without a state there, that would start loading all over
  // again.
  e.state = st;
  // Lists that read the disk start at the current drive and directory.
  for (auto& c : st->controls) {
    if (c.kind == kDriveList) FillDriveList(c);
    if (c.kind == kDirList) FillDirList(c);
    if (c.kind == kFileList) FillFileList(c);
  }
  // Timers join the shared list only once the state is attached, because the timer functions read
  // it through the entry.
  for (std::size_t i = 0; i < st->controls.size(); ++i) {
    if (st->controls[i].kind == kTimer) R().timers.emplace_back(&e, static_cast<int>(i));
  }
  // The index -1 says that no array element is meant, and key is only a placeholder here.
  if (e.load) {
    int key = 0;
    e.load(-1, key);
  }
}

// The Unload handler runs while the form is still loaded, so it can read the controls. The
// unloading flag turns an Unload from inside that handler into a no-op, and the local pointer
// keeps the state alive to the end of the function.
void UnloadEntry(Entry& e) {
  auto st = e.state;
  if (!st || st->unloading) return;
  st->unloading = true;
  if (e.unload) {
    int key = 0;
    e.unload(-1, key);
  }
  if (e.state != st) return;  // reloaded meanwhile: leave the new one alone
  // Clearing shown ends the form's modal loop, which holds its own pointer to this state.
  st->shown = false;
  RemoveFromStack(e);
  RemoveTimers(e);
  e.state.reset();
  MarkFull();
}

// Takes the form off the screen but keeps its state, so texts and selections are there at the next
// Show. A form not yet loaded is loaded by this call, and its Load handler runs.
void HideEntry(Entry& e) {
  if (!e.state) LoadEntry(e);
  // Checked after loading, since the Load handler may have unloaded the form.
  if (!e.state || !e.state->shown) return;
  e.state->shown = false;
  e.state->dropped = -1;
  RemoveFromStack(e);
}

namespace {

// A form's contents dropped at once, without its Unload handler (see OnOutOfMemory).
void DiscardEntry(Entry& e) {
  if (!e.state) return;
  e.state->shown = false;
  RemoveFromStack(e);
  RemoveTimers(e);
  e.state.reset();
  MarkFull();
}

bool IsMessageBox(const Entry& e) { return e.def.name.rfind(kMsgBoxNamePrefix, 0) == 0; }

void RunShown(Entry& e);

}  // namespace

// Shows a form modally and returns once it is hidden or unloaded. With an out-of-memory handler
// installed, a bad_alloc that reaches this form's loop costs only this form; forms further down
// the stack keep running. Message boxes are not guarded here, so their bad_alloc passes on to the
// ShowEntry of the form underneath.
void ShowEntry(Entry& e) {
  Runtime& r = R();
  if (!r.outOfMemory || IsMessageBox(e)) {
    RunShown(e);
    return;
  }
  try {
    RunShown(e);
    return;
  } catch (const std::bad_alloc&) {
    // Handled below, outside the catch: the exception object is given back first, too.
  }
  // Both texts are copied first, because DiscardEntry drops the state that holds the caption.
  const std::string name = e.def.name;
  const std::string caption = e.state ? e.state->caption : e.def.caption;
  // The form's contents go before the handler is called, so the handler has that memory to work
  // with.
  DiscardEntry(e);
  const OutOfMemoryHandler handler = r.outOfMemory;  // (it may install another)
  handler(name, caption);
}

namespace {

void RunShown(Entry& e) {
  LoadEntry(e);
  auto st = e.state;
  // A form already on the screen is not shown a second time; the call returns at once and the
  // running loop goes on.
  if (!st || st->shown) return;
  Runtime& r = R();
  // Set before EnsureFocus, because the focus functions raise GotFocus only on a shown form.
  st->shown = true;
  r.stack.push_back(&e);
  MarkFull();
  // Leaves the form off the screen however the loop ends (EndProgram unwinds through here).
  struct Guard {
    Entry& e;
    std::shared_ptr<FormState> st;
    ~Guard() {
      if (st->shown) {
        st->shown = false;
        st->dropped = -1;
      }
      RemoveFromStack(e);
    }
  } guard{e, st};
  EnsureFocus(e);
  // A GotFocus handler run by EnsureFocus may already have hidden or unloaded the form; then the
  // hook is not called and the loop below does not start.
  if (r.showHook && e.state == st && st->shown) r.showHook(e.def.name);
  while (e.state == st && st->shown) RunOnce();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------

void Raise(Entry& e, int control, Event ev, int& key) {
  // Runs a control's handler for an event, if it has one. key is passed by reference, so what the
  // handler writes to it reaches the caller.
  if (control < 0 || !e.state) return;
  const Handler& h = e.handlers[static_cast<std::size_t>(control)][ev];
  if (!h) return;
  auto keep = e.state;  // the form may unload itself inside
  // The handler gets the element number of an array control, or -1 for a plain one.
  h(keep->controls[static_cast<std::size_t>(control)].index, key);
}

// The earliest time at which an active timer is due, or no value when none is active; the back end
// then waits for input without a deadline. Timers of loaded forms count even while the form is
// hidden.
std::optional<std::int64_t> NextTimerDue() {
  std::optional<std::int64_t> due;
  for (const auto& [entry, ci] : R().timers) {
    const ControlState& c = entry->state->controls[static_cast<std::size_t>(ci)];
    if (!c.enabled || c.interval <= 0) continue;
    if (!due || c.due < *due) due = c.due;
  }
  return due;
}

// Works in two passes. Handlers may load or unload forms and so change the shared timer list,
// which must not happen while it is being walked; the due timers are therefore noted first and
// raised afterwards.
void FireDueTimers() {
  Runtime& r = R();
  if (r.timers.empty()) return;
  const std::int64_t now = TheBackend().NowMs();
  struct Due {
    Entry* e;
    std::weak_ptr<FormState> st;
    int ci;
  };
  std::vector<Due> due;
  for (const auto& [entry, ci] : r.timers) {
    const ControlState& c = entry->state->controls[static_cast<std::size_t>(ci)];
    if (c.enabled && c.interval > 0 && c.due <= now) due.push_back({entry, entry->state, ci});
  }
  for (auto& d : due) {
    auto st = d.st.lock();
    // The weak pointer shows whether the form was unloaded, or unloaded and loaded again, by the
    // handler of an earlier timer in this round.
    if (!st || d.e->state != st) continue;
    ControlState& c = st->controls[static_cast<std::size_t>(d.ci)];
    // An earlier handler may also have stopped this timer or moved its due time, so the conditions
    // are tested again.
    if (!c.enabled || c.interval <= 0 || c.due > now) continue;
    // The next tick is set before the handler runs, so a SetInterval or SetEnabled inside it has
    // the last word. Missed ticks are dropped: with an interval of 100 and due at 1000, a call at
    // 1050 sets 1100, while a call at 1350 finds 1100 already past and sets 1450.
    c.due += c.interval;
    if (c.due <= now) c.due = now + c.interval;
    Raise(*d.e, d.ci, kOnTimer);
  }
}

// One round of a modal loop. Changes are drawn before the wait, so the user sees the result of the
// last round, and the wait ends at the next timer at the latest. Due timers run before the input
// is handled, so that event meets whatever state their handlers left.
void RunOnce() {
  PresentNow();
  Backend& b = TheBackend();
  InputEvent ev = b.NextEvent(NextTimerDue());
  FireDueTimers();
  HandleInput(ev);
}

// ---------------------------------------------------------------------------------------
// Focus
// ---------------------------------------------------------------------------------------

bool CanFocus(const ControlState& c) {
  return c.visible && c.enabled && c.kind != kLabel && c.kind != kTimer;
}

namespace {

bool IsEdit(const ControlState& c) { return c.kind == kTextBox || c.kind == kComboBox; }

// The focus arrives in a text box or combo box: the cursor goes to the end of the text, and
// the text is selected.
void ArriveInText(ControlState& c) {
  c.cursor = static_cast<int>(c.text.size());
  c.selectAll = !c.text.empty();
}

}  // namespace

// Moves the focus to a control, or to none with -1. Whether the control can take it is left to the
// caller to check. Moving to the control that has it already does nothing and raises no event.
void SetFocusTo(Entry& e, int control) {
  auto st = e.state;
  if (!st) return;
  if (control == st->focus) return;
  const int old = st->focus;
  // An open drop-down list closes when the focus moves. The whole screen is redrawn because the
  // list may have covered other controls.
  if (st->dropped >= 0) {
    st->dropped = -1;
    MarkFull();
  }
  // The new focus is stored before any event is raised, so both handlers see it in place.
  st->focus = control;
  if (old >= 0) {
    st->controls[static_cast<std::size_t>(old)].selectAll = false;
    MarkDirty(e, old);
  }
  if (control >= 0) {
    ControlState& c = st->controls[static_cast<std::size_t>(control)];
    if (IsEdit(c)) ArriveInText(c);
    MarkDirty(e, control);
  }
  // On a form not yet shown the focus is only remembered; EnsureFocus raises GotFocus when the
  // form appears.
  if (!st->shown) return;
  if (old >= 0) Raise(e, old, kOnLostFocus);
  // The LostFocus handler may have unloaded the form or moved the focus elsewhere; then this
  // GotFocus would be wrong and is left out.
  if (e.state == st && st->focus == control && control >= 0) Raise(e, control, kOnGotFocus);
}

// Called when a form is about to run its loop. A focus already placed is kept if its control can
// still take it; otherwise the first control in focus order that can gets it.
void EnsureFocus(Entry& e) {
  auto st = e.state;
  if (!st) return;
  if (st->focus >= 0 && CanFocus(st->controls[static_cast<std::size_t>(st->focus)])) {
    // The focus was placed before the form was shown (or kept while it was hidden): it
    // arrives now, as if by code.
    ControlState& c = st->controls[static_cast<std::size_t>(st->focus)];
    if (IsEdit(c)) {
      ArriveInText(c);
      MarkDirty(e, st->focus);
    }
    if (st->shown) Raise(e, st->focus, kOnGotFocus);
    return;
  }
  // Clearing the focus first keeps SetFocusTo from raising LostFocus for a control that could not
  // hold it. If no control qualifies, it stays -1.
  st->focus = -1;
  for (int ci : st->order) {
    if (CanFocus(st->controls[static_cast<std::size_t>(ci)])) {
      SetFocusTo(e, ci);
      return;
    }
  }
}

// The focusable control after (dir +1) or before (dir -1) `from` in focus order.
int NextFocusable(const FormState& st, int from, int dir) {
  const int n = static_cast<int>(st.order.size());
  if (n == 0) return -1;
  int pos = -1;
  for (int i = 0; i < n; ++i) {
    if (st.order[static_cast<std::size_t>(i)] == from) pos = i;
  }
  // A control outside the order, such as -1 for no focus, starts just beyond one end: forward the
  // first place tried is 0, backward it is n - 1.
  if (pos < 0) pos = dir > 0 ? -1 : n;
  // The last of the n steps comes back to the starting control, so that one is returned when no
  // other can take the focus.
  for (int step = 1; step <= n; ++step) {
    // The remainder of a negative number is negative in C++, hence the added n: with n = 4, pos =
    // 0 and dir = -1 the first step gives -1, then 3.
    int i = ((pos + dir * step) % n + n) % n;
    int ci = st.order[static_cast<std::size_t>(i)];
    if (CanFocus(st.controls[static_cast<std::size_t>(ci)])) return ci;
  }
  return -1;
}

namespace {

// After a control lost the ability to take the focus: move the focus on.
void FocusAway(Entry& e, int control) {
  // Only the control that holds the focus matters here; disabling or hiding another one leaves the
  // focus alone.
  auto st = e.state;
  if (!st || st->focus != control) return;
  int next = NextFocusable(*st, control, +1);
  if (next == control) next = -1;
  if (next >= 0) {
    SetFocusTo(e, next);
  } else {
    // With nowhere to go the focus is simply cleared, and no LostFocus is raised.
    st->focus = -1;
    MarkDirty(e, control);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------

int ListRows(const ControlState& c) { return std::max(1, c.height); }

// Scrolls only as far as needed to bring the selected item into view. With 5 rows, topIndex 0 and
// item 7 selected, topIndex becomes 3 and rows 3 to 7 show. Combo boxes and drive lists count as
// one row.
void EnsureVisible(ControlState& c) {
  const int rows = (c.kind == kComboBox || c.kind == kDriveList) ? 1 : ListRows(c);
  const int count = static_cast<int>(c.items.size());
  if (c.listIndex >= 0) {
    if (c.listIndex < c.topIndex) c.topIndex = c.listIndex;
    if (c.listIndex >= c.topIndex + rows) c.topIndex = c.listIndex - rows + 1;
  }
  // Keeps the list from starting too far down after it got shorter: 12 items in 5 rows allow a
  // topIndex of 7 at most, and a list that fits starts at 0.
  c.topIndex = std::clamp(c.topIndex, 0, std::max(0, count - rows));
}

namespace {

bool IsList(Kind k) {
  return k == kListBox || k == kComboBox || k == kFileList || k == kDirList || k == kDriveList;
}

// True when the item's key is less than `key` (an UpperKey), compared without copying.
bool KeyLess(std::string_view item, std::string_view key, const FoldTable& fold) {
  const std::size_t n = std::min(item.size(), key.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Only the item is folded; key holds capitals already.
    const unsigned char a = fold[static_cast<unsigned char>(item[i])];
    const unsigned char b = static_cast<unsigned char>(key[i]);
    if (a != b) return a < b;
  }
  return item.size() < key.size();
}

// First index whose key is >= key (binary search over the list as it stands).
std::size_t SortedPosition(const TextRows& items, const std::string& key, const FoldTable& fold) {
  // Relies on the items being in order. Equal items count as not less, so the result lies before
  // them: for ANN, BOB, BOB and the key BOB it is 1.
  std::size_t lo = 0, hi = items.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (KeyLess(items[mid], key, fold)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// First index whose key is >= key, looking from the top: right also when the items no
// longer stand in order.
std::size_t FirstNotLess(const TextRows& items, const std::string& key, const FoldTable& fold) {
  std::size_t i = 0;
  while (i < items.size() && KeyLess(items[i], key, fold)) ++i;
  return i;
}

// The order of a sorted list: <0, 0 or >0 as a's capitals come before, equal or after b's.
int FoldCompare(std::string_view a, std::string_view b, const FoldTable& fold) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold[static_cast<unsigned char>(a[i])];
    const unsigned char y = fold[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the start of the other, the shorter comes first.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Where a sorted list puts a new item: in front of the first item >= it.
std::size_t InsertPosition(const ControlState& c, std::string_view text, const FoldTable& fold) {
  const std::string key = UpperKey(text, fold);
  // A binary search could miss the place once the items are out of order, so inOrder decides
  // between it and the scan from the top.
  return c.inOrder ? SortedPosition(c.items, key, fold) : FirstNotLess(c.items, key, fold);
}

// After item i of a sorted list was written or inserted: whether the list is still in order
// around it.
void CheckOrderAt(ControlState& c, std::size_t i, const FoldTable& fold) {
  // Only a list that was in order needs the check, and then only the two neighbours of item i can
  // disagree with it. The flag is only cleared here; Clear sets it again.
  if (!c.sorted || !c.inOrder) return;
  // The items' keys (UpperKey of each) compared without copying.
  if (i > 0 && FoldCompare(c.items[i - 1], c.items[i], fold) > 0) c.inOrder = false;
  if (i + 1 < c.items.size() && FoldCompare(c.items[i + 1], c.items[i], fold) < 0) c.inOrder = false;
}

}  // namespace

}  // namespace forms::detail

// ---------------------------------------------------------------------------------------
// FormRef
// ---------------------------------------------------------------------------------------

namespace forms {

// Keeps the name in its registered spelling, not a pointer to the entry. Each use looks the form
// up anew, so a reference also works after the form was registered again. An unknown name fails
// here.
FormRef::FormRef(std::string_view name) : name_(Get(name).def.name) {}

FormRef Form(std::string_view name) { return FormRef(name); }

bool FormRef::IsLoaded() const { return Get(name_).state != nullptr; }
bool FormRef::IsShown() const {
  auto& e = Get(name_);
  return e.state && e.state->shown;
}
void FormRef::Load() const { LoadEntry(Get(name_)); }
void FormRef::Show() const { ShowEntry(Get(name_)); }
void FormRef::Hide() const { HideEntry(Get(name_)); }
void FormRef::Unload() const { UnloadEntry(Get(name_)); }
// Draws pending changes at once instead of waiting for the next round of the modal loop, for code
// that works for a while without returning to it.
void FormRef::Refresh() const {
  LoadEntry(Get(name_));
  PresentNow();
  if (R().refreshHook) R().refreshHook();
}
std::string FormRef::Caption() const {
  auto& e = Get(name_);
  LoadEntry(e);
  // The Load handler may have unloaded the form again; then the caption of the definition is
  // given.
  return e.state ? e.state->caption : e.def.caption;
}
void FormRef::SetCaption(std::string_view text) const {
  auto& e = Get(name_);
  LoadEntry(e);
  if (!e.state || e.state->caption == text) return;
  e.state->caption = std::string(text);
  // The index -1 stands for the form itself and not one of its controls.
  MarkDirty(e, -1);
}
// Answers false for a missing control, where Control would end the program. The bare name of an
// array gives true; with an index the name must be an array that has that element.
bool FormRef::HasControl(std::string_view name) const {
  auto& e = Get(name_);
  auto [base, index] = SplitName(name);
  auto it = e.byName.find(Upper(base));
  if (it == e.byName.end()) return false;
  if (index < 0) return true;
  return e.isArray.at(it->first) && index < static_cast<int>(it->second.size());
}
ControlRef FormRef::Control(std::string_view name) const {
  auto [base, index] = SplitName(name);
  return ControlRef(name_, base, index);
}
ControlRef FormRef::Control(std::string_view name, int index) const {
  return ControlRef(name_, std::string(name), index);
}
// Gives 0 for an unknown name and for a plain control. Compile allows no gaps, so the number of
// slots is the number of elements.
int FormRef::ElementCount(std::string_view name) const {
  auto& e = Get(name_);
  auto key = Upper(name);
  auto it = e.byName.find(key);
  if (it == e.byName.end() || !e.isArray.at(key)) return 0;
  return static_cast<int>(it->second.size());
}

ControlRef Ctl(std::string_view form, std::string_view control) {
  return Form(form).Control(control);
}
ControlRef Ctl(std::string_view form, std::string_view control, int index) {
  return Form(form).Control(control, index);
}

FormRef ActiveForm() {
  auto& stack = R().stack;
  if (stack.empty()) Fail("ActiveForm: no form is shown");
  return FormRef(stack.back()->def.name);
}

// Drops every form's state without running Unload handlers. The stack, the timers and the dirty
// marks go with them, since they refer to forms that are no longer loaded. Modal loops still
// running end because their state is no longer the entry's.
void UnloadAll() {
  Runtime& r = R();
  for (auto& [key, e] : r.registry) e->state.reset();
  r.stack.clear();
  r.timers.clear();
  r.dirty.clear();
  r.needFull = true;
  r.presentAll = true;
}

// ---------------------------------------------------------------------------------------
// ControlRef
// ---------------------------------------------------------------------------------------

namespace {

// A resolved control. The shared pointer keeps the form's state alive while the Target exists, so
// a reference from c() outlasts a handler that unloads the form.
struct Target {
  Entry* e;
  std::shared_ptr<FormState> st;
  int ci;
  ControlState& c() const { return st->controls[static_cast<std::size_t>(ci)]; }
};

const char* KindName(Kind k) {
  switch (k) {
    case kButton: return "command button";
    case kLabel: return "label";
    case kTextBox: return "text box";
    case kComboBox: return "combo box";
    case kCheckBox: return "check box";
    case kListBox: return "list box";
    case kDriveList: return "drive list";
    case kDirList: return "directory list";
    case kFileList: return "file list";
    case kTimer: return "timer";
  }
  return "control";
}

}  // namespace

ControlRef::ControlRef(std::string form, std::string control, int index)
    : form_(std::move(form)), control_(std::move(control)), index_(index) {
  // Check the name at once, so a misspelt name fails where it is written.
  Entry& e = Get(form_);
  // Takes over the registered spelling of the form's name. The checks below make sure that an
  // array is named with an element that exists and a plain control without an index.
  form_ = e.def.name;
  auto key = Upper(control_);
  auto it = e.byName.find(key);
  if (it == e.byName.end()) {
    Fail("form \"" + e.def.name + "\" has no control \"" + control_ +
         "\" (controls: " + ControlNames(e) + ")");
  }
  bool array = e.isArray.at(key);
  if (array && index_ < 0) {
    Fail("form \"" + e.def.name + "\": \"" + control_ +
         "\" is a control array; name one element, as \"" + control_ + "(0)\"");
  }
  if (!array && index_ >= 0) {
    Fail("form \"" + e.def.name + "\": \"" + control_ + "\" is not a control array");
  }
  if (array && index_ >= static_cast<int>(it->second.size())) {
    Fail("form \"" + e.def.name + "\": control array \"" + control_ + "\" has no element " +
         std::to_string(index_));
  }
}

namespace {

// The way from a reference to the live control, used by nearly every property. It loads the form
// when needed, so even reading a property can run the Load handler.
Target Resolve(const ControlRef& ref) {
  Entry& e = Get(ref.FormName());
  LoadEntry(e);
  if (!e.state) Fail("form \"" + e.def.name + "\" unloaded itself while loading");
  const auto& slots = e.byName.at(Upper(ref.Name()));
  // A plain control has index -1 and sits in slot 0; an array element sits in the slot of its
  // number.
  int ci = slots[static_cast<std::size_t>(std::max(0, ref.Index()))];
  return Target{&e, e.state, ci};
}

std::string What(const Target& t) {
  std::string name = t.c().base;
  if (t.c().index >= 0) name += "(" + std::to_string(t.c().index) + ")";
  return "form \"" + t.e->def.name + "\", " + KindName(t.c().kind) + " \"" + name + "\"";
}

// Asking a control for a property its kind does not have is a programming error and ends the
// program.
void Require(const Target& t, bool ok, const char* property) {
  if (!ok) Fail(What(t) + " has no property " + property);
}

void CheckItem(const Target& t, int i, const char* op) {
  if (i < 0 || i >= static_cast<int>(t.c().items.size())) {
    Fail(What(t) + ": " + op + " with index " + std::to_string(i) + " outside the list of " +
         std::to_string(t.c().items.size()) + " items");
  }
}

// Sets the text of a text box or combo box; raises Change when it changed.
void SetTextRaw(const Target& t, std::string text, bool raiseChange) {
  ControlState& c = t.c();
  // Setting the same text again leaves cursor and selection alone and raises no Change, so a
  // Change handler that writes back an unchanged text does not call itself without end.
  if (c.text == text) return;
  c.text = std::move(text);
  // A text set by code shows from its start (a long text, such as a blank-filled address
  // line, would otherwise show only its tail) and is not selected.
  c.cursor = 0;
  c.scroll = 0;
  c.selectAll = false;
  MarkDirty(*t.e, t.ci);
  // Raised last, when text, cursor and selection agree, because the handler may read or set them.
  if (raiseChange) Raise(*t.e, t.ci, kOnChange);
}

}  // namespace

Kind ControlRef::GetKind() const { return Resolve(*this).c().kind; }

std::string ControlRef::Caption() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kButton || t.c().kind == kLabel || t.c().kind == kCheckBox,
          "Caption");
  return t.c().caption;
}

void ControlRef::SetCaption(std::string_view text) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kButton || t.c().kind == kLabel || t.c().kind == kCheckBox,
          "Caption");
  if (t.c().caption == text) return;
  t.c().caption = std::string(text);
  MarkDirty(*t.e, t.ci);
}

// For the list kinds this is the selected item, or an empty string without a selection. A
// directory list gives the item's path, not the text it shows.
std::string ControlRef::Text() const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  switch (c.kind) {
    case kTextBox:
    case kComboBox:
      return c.text;
    case kDirList:
      return c.listIndex >= 0 ? c.itemPaths[static_cast<std::size_t>(c.listIndex)] : "";
    case kListBox:
    case kFileList:
    case kDriveList:
      return c.listIndex >= 0 ? std::string(c.items[static_cast<std::size_t>(c.listIndex)]) : "";
    default:
      Require(t, false, "Text");
  }
  return {};
}

void ControlRef::SetText(std::string_view text) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kTextBox || t.c().kind == kComboBox, "Text");
  SetTextRaw(t, std::string(text), true);
}

bool ControlRef::Enabled() const { return Resolve(*this).c().enabled; }

void ControlRef::SetEnabled(bool on) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  if (c.enabled == on) return;
  c.enabled = on;
  if (c.kind == kTimer) {
    // Switching a timer on starts a full interval from now, however long it was off.
    if (on) c.due = TheBackend().NowMs() + c.interval;
    return;
  }
  MarkDirty(*t.e, t.ci);
  // Runs after enabled was cleared, so the search for the next control passes over this one.
  if (!on) FocusAway(*t.e, t.ci);
}

bool ControlRef::Visible() const { return Resolve(*this).c().visible; }

void ControlRef::SetVisible(bool on) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  if (c.visible == on) return;
  c.visible = on;
  MarkDirty(*t.e, t.ci);
  if (!on) FocusAway(*t.e, t.ci);
}

int ControlRef::Value() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kCheckBox, "Value");
  return t.c().value;
}

void ControlRef::SetValue(int value) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kCheckBox, "Value");
  // Any value but 0 checks the box.
  int v = value != 0 ? 1 : 0;
  if (t.c().value == v) return;
  t.c().value = v;
  MarkDirty(*t.e, t.ci);
  // Setting the value from code raises Click just as the user's click would, but only when the
  // value really changed.
  Raise(*t.e, t.ci, kOnClick);
}

int ControlRef::ListIndex() const {
  auto t = Resolve(*this);
  Require(t, IsList(t.c().kind), "ListIndex");
  return t.c().listIndex;
}

// Selects an item, or none with -1; other indexes outside the list end the program. Click is
// raised even when the same item is selected again.
void ControlRef::SetListIndex(int i) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, IsList(c.kind), "ListIndex");
  if (i != -1) CheckItem(t, i, "ListIndex");
  // A drive list changes through SetDrive, which first asks whether the drive can be used and
  // raises Change instead of Click. If the drive is refused, the old selection stays; -1 does
  // nothing.
  if (c.kind == kDriveList) {
    if (i >= 0) SetDrive(c.items[static_cast<std::size_t>(i)]);
    return;
  }
  c.listIndex = i;
  EnsureVisible(c);
  MarkDirty(*t.e, t.ci);
  // The edit line takes over the item's text without a Change event, so only Click follows.
  // Clearing the selection leaves the text as it is.
  if (c.kind == kComboBox && i >= 0) {
    SetTextRaw(t, std::string(c.items[static_cast<std::size_t>(i)]), false);
  }
  if (c.kind == kFileList) {
    c.fileName = i >= 0 ? std::string(c.items[static_cast<std::size_t>(i)]) : std::string();
  }
  Raise(*t.e, t.ci, kOnClick);
}

int ControlRef::ListCount() const {
  auto t = Resolve(*this);
  Require(t, IsList(t.c().kind), "ListCount");
  return static_cast<int>(t.c().items.size());
}

std::string ControlRef::List(int i) const {
  auto t = Resolve(*this);
  const ControlState& c = t.c();
  Require(t, IsList(c.kind), "List");
  // Reading outside the list gives an empty string, while SetList and RemoveItem end the program
  // for such an index.
  if (i < 0 || i >= static_cast<int>(c.items.size())) return {};
  if (c.kind == kDirList) return c.itemPaths[static_cast<std::size_t>(i)];
  return std::string(c.items[static_cast<std::size_t>(i)]);
}

void ControlRef::SetList(int i, std::string_view text) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kListBox || t.c().kind == kComboBox, "List");
  CheckItem(t, i, "List");
  t.c().items.Set(static_cast<std::size_t>(i), text);
  // The new text stays in its place even in a sorted list; if that breaks the order, later
  // additions search from the top.
  if (t.c().sorted) CheckOrderAt(t.c(), static_cast<std::size_t>(i), dosfs::UpperTable());
  MarkDirty(*t.e, t.ci);
}

void ControlRef::AddItem(std::string_view text) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kListBox || c.kind == kComboBox, "AddItem");
  std::size_t pos = c.items.size();
  if (c.sorted) pos = InsertPosition(c, text, dosfs::UpperTable());
  c.items.Insert(pos, text);
  // The selection stays with its item: with item 2 selected, an insertion at 2 makes it 3.
  if (c.listIndex >= static_cast<int>(pos)) ++c.listIndex;
  MarkDirty(*t.e, t.ci);
}

void ControlRef::AddItem(std::string_view text, int index) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kListBox || c.kind == kComboBox, "AddItem");
  // An index equal to the number of items is allowed and appends.
  if (index < 0 || index > static_cast<int>(c.items.size())) {
    Fail(What(t) + ": AddItem at index " + std::to_string(index) + " outside the list of " +
         std::to_string(c.items.size()) + " items");
  }
  c.items.Insert(static_cast<std::size_t>(index), text);
  if (c.listIndex >= index) ++c.listIndex;
  // The caller chose the place, so a sorted list may now be out of order; AddItem without an index
  // finds the right place itself and needs no check.
  if (c.sorted) CheckOrderAt(c, static_cast<std::size_t>(index), dosfs::UpperTable());
  MarkDirty(*t.e, t.ci);
}

namespace {

// Adds `texts` to a list as AddItem one by one would; `owned` (when not null) is the same
// rows, given over to the list, which may then take them without a copy.
void AddMany(const Target& t, const TextRows& texts, TextRows* owned) {
  ControlState& c = t.c();
  if (texts.empty()) return;
  // An unsorted list takes the rows at its end, so the selection keeps its index. An empty list
  // takes over or shares the rows as a whole instead of adding them singly.
  if (!c.sorted) {
    if (!c.items.empty()) {
      c.items.Append(texts);
    } else if (owned != nullptr) {
      c.items = std::move(*owned);
    } else {
      c.items = texts;  // the same bytes, shared
    }
    MarkDirty(*t.e, t.ci);
    return;
  }
  const FoldTable& fold = dosfs::UpperTable();
  if (!c.inOrder) {  // the merge below needs the list in order: one by one instead
    for (std::string_view text : texts) {
      const std::size_t pos = InsertPosition(c, text, fold);
      c.items.Insert(pos, text);
      if (c.listIndex >= static_cast<int>(pos)) ++c.listIndex;
    }
    MarkDirty(*t.e, t.ci);
    return;
  }
  // One by one, each new item would go in front of every item equal to it; so among equal
  // items the later ones come first, and new ones come before those already there. The new
  // items are sorted on their first eight capitals (compared as one number), the rest only
  // where those are equal.
  struct Keyed {
    std::uint64_t prefix;  // the first 8 capitals, big-endian, 0-filled
    std::uint32_t seq;
  };
  std::vector<Keyed> fresh;
  fresh.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view r = texts[i];
    std::uint64_t prefix = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      // Builds a number that compares like the capitals themselves: "Ab" becomes 41h, 42h and six
      // zero bytes. Most significant byte first is what makes the smaller number the earlier text.
      prefix = (prefix << 8) | (k < r.size() ? fold[static_cast<unsigned char>(r[k])] : 0u);
    }
    fresh.push_back({prefix, static_cast<std::uint32_t>(i)});
  }
  std::sort(fresh.begin(), fresh.end(), [&](const Keyed& x, const Keyed& y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    const std::string_view a = texts[x.seq], b = texts[y.seq];
    // Equal prefixes mean the first 8 capitals agree, or as many as the shorter text has, so the
    // comparison goes on from there. Stopping at the shorter length keeps the zero filling from
    // counting as text.
    const std::size_t skip = std::min<std::size_t>({8, a.size(), b.size()});
    const int order = FoldCompare(a.substr(skip), b.substr(skip), fold);
    if (order != 0) return order < 0;
    // Equal texts go with the later one first, as single insertions would leave them: adding "bob"
    // and then "Bob" gives "Bob", "bob". No two entries compare equal this way, so the sort need
    // not be stable.
    return x.seq > y.seq;
  });
  if (c.items.empty()) {
    // The rows (given over, or sharing the bytes of those given) become the list's as they
    // are, only put in order.
    std::vector<std::uint32_t> order;
    order.reserve(fresh.size());
    for (const Keyed& k : fresh) order.push_back(k.seq);
    // Swapping with an empty vector gives the memory back before the rows are put in order; clear
    // would keep it allocated.
    std::vector<Keyed>().swap(fresh);
    // texts and *owned are the same object when rows were given over, so texts must not be read
    // after this move.
    TextRows rows = owned != nullptr ? std::move(*owned) : texts;
    rows.Reorder(order);
    c.items = std::move(rows);
    c.listIndex = -1;
    MarkDirty(*t.e, t.ci);
    return;
  }
  TextRows merged;
  merged.Reserve(c.items.size() + fresh.size(), c.items.TextBytes() + texts.TextBytes());
  std::size_t a = 0, b = 0;
  int newSelected = -1;
  // Merges two ordered runs, the new rows and the items already there, in one pass.
  while (a < fresh.size() || b < c.items.size()) {
    // The <= puts a new row in front of an existing item equal to it, as AddItem does.
    const bool takeFresh =
        b >= c.items.size() ||
        (a < fresh.size() && FoldCompare(texts[fresh[a].seq], c.items[b], fold) <= 0);
    if (takeFresh) {
      merged.push_back(texts[fresh[a++].seq]);
    } else {
      // The selection follows its item: with ANN, CID and CID selected, adding BOB copies ANN,
      // BOB, CID and notes 2 as the new index.
      if (static_cast<int>(b) == c.listIndex) newSelected = static_cast<int>(merged.size());
      merged.push_back(c.items[b++]);
    }
  }
  std::vector<Keyed>().swap(fresh);
  // Has to wait for the end of the merge, which reads texts, the same object as *owned.
  if (owned != nullptr) owned->clear();
  c.items = std::move(merged);
  c.listIndex = newSelected;
  MarkDirty(*t.e, t.ci);
}

}  // namespace

void ControlRef::AddItems(const std::vector<std::string>& texts) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kListBox || t.c().kind == kComboBox, "AddItems");
  TextRows rows(texts);
  AddMany(t, rows, &rows);
}

// The caller keeps its rows; an empty list may share their bytes instead of copying them.
void ControlRef::AddItems(const TextRows& texts) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kListBox || t.c().kind == kComboBox, "AddItems");
  AddMany(t, texts, nullptr);
}

// The rows are given over, and the caller should not count on what is left in them: some paths
// take or empty them, others only read them.
void ControlRef::AddItems(TextRows&& texts) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kListBox || t.c().kind == kComboBox, "AddItems");
  AddMany(t, texts, &texts);
}

// The reference points into the form's state: it shows later changes to the list and must not be
// used once the form is unloaded. For a directory list it holds the shown texts, not the paths
// that List gives.
const TextRows& ControlRef::Items() const {
  auto t = Resolve(*this);
  Require(t, IsList(t.c().kind), "List");
  return t.c().items;
}

void ControlRef::RemoveItem(int i) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kListBox || c.kind == kComboBox, "RemoveItem");
  CheckItem(t, i, "RemoveItem");
  c.items.Erase(static_cast<std::size_t>(i));
  // Removing the selected item leaves no selection and raises no Click; an item further down moves
  // up by one with its selection.
  if (c.listIndex == i) {
    c.listIndex = -1;
  } else if (c.listIndex > i) {
    --c.listIndex;
  }
  // A list that got shorter may have to scroll back so that its rows stay filled.
  EnsureVisible(c);
  MarkDirty(*t.e, t.ci);
}

void ControlRef::Clear() const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kListBox || c.kind == kComboBox, "Clear");
  c.items.clear();
  c.listIndex = -1;
  c.topIndex = 0;
  // An empty list is in order, so later additions can use the binary search again.
  c.inOrder = true;
  MarkDirty(*t.e, t.ci);
}

int ControlRef::TopIndex() const {
  auto t = Resolve(*this);
  Require(t, IsList(t.c().kind), "TopIndex");
  return t.c().topIndex;
}

std::string ControlRef::Drive() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kDriveList, "Drive");
  return t.c().drive;
}

// Returns 0 or a DOS error code, and on an error the old drive stays. Only the first letter
// counts, so "c:\data" selects "C:". Change is raised only when the drive differs from the current
// one.
int ControlRef::TrySetDrive(std::string_view drive) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kDriveList, "Drive");
  if (drive.empty()) return dosfs::kErrPathNotFound;
  char letter = static_cast<char>(Upper(drive.substr(0, 1))[0]);
  int err = dosfs::DriveStatus(letter);
  if (err != 0) return err;
  std::string text = std::string(1, letter) + ":";
  if (c.drive == text) return 0;
  c.drive = text;
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    if (c.items[i] == text) c.listIndex = static_cast<int>(i);
  }
  MarkDirty(*t.e, t.ci);
  Raise(*t.e, t.ci, kOnChange);
  return 0;
}

void ControlRef::SetDrive(std::string_view drive) const { (void)TrySetDrive(drive); }

std::string ControlRef::Path() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kDirList || t.c().kind == kFileList, "Path");
  return t.c().path;
}

// The path is made complete and its directory looked up before anything changes, so a bad path
// returns its error and leaves the list as it was.
int ControlRef::TrySetPath(std::string_view path) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kDirList || c.kind == kFileList, "Path");
  std::string full;
  int err = dosfs::FullPath(path, full);
  if (err != 0) return err;
  if (!dosfs::DirectoryExists(full)) return dosfs::kErrPathNotFound;
  // A file list is read again even for the same path and raises no event. A directory list skips a
  // path it already has and raises Change for a new one.
  if (c.kind == kFileList) {
    c.path = full;
    FillFileList(c);
    MarkDirty(*t.e, t.ci);
    return 0;
  }
  if (c.path == full) return 0;
  c.path = full;
  FillDirList(c);
  MarkDirty(*t.e, t.ci);
  Raise(*t.e, t.ci, kOnChange);
  return 0;
}

void ControlRef::SetPath(std::string_view path) const { (void)TrySetPath(path); }

std::string ControlRef::Pattern() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kFileList, "Pattern");
  return t.c().pattern;
}

void ControlRef::SetPattern(std::string_view pattern) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kFileList, "Pattern");
  t.c().pattern = pattern.empty() ? "*.*" : std::string(pattern);
  FillFileList(t.c());
  MarkDirty(*t.e, t.ci);
}

std::string ControlRef::FileName() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kFileList, "FileName");
  return t.c().fileName;
}

void ControlRef::SetFileName(std::string_view name) const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kFileList, "FileName");
  // The name is kept even when no item matches, then without a selection. With a match the list's
  // own spelling replaces it. No Click is raised.
  c.fileName = std::string(name);
  c.listIndex = -1;
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    if (dosfs::EqualNoCase(c.items[i], name)) {
      c.listIndex = static_cast<int>(i);
      c.fileName = c.items[i];
    }
  }
  EnsureVisible(c);
  MarkDirty(*t.e, t.ci);
}

void ControlRef::RefreshList() const {
  auto t = Resolve(*this);
  ControlState& c = t.c();
  Require(t, c.kind == kDriveList || c.kind == kDirList || c.kind == kFileList, "RefreshList");
  if (c.kind == kDriveList) FillDriveList(c);
  if (c.kind == kDirList) FillDirList(c);
  if (c.kind == kFileList) FillFileList(c);
  MarkDirty(*t.e, t.ci);
}

int ControlRef::Interval() const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kTimer, "Interval");
  return t.c().interval;
}

// Counts the new interval from now, even when it is the same as before. A value of 0 or less stops
// the timer, since the timer functions skip it.
void ControlRef::SetInterval(int ms) const {
  auto t = Resolve(*this);
  Require(t, t.c().kind == kTimer, "Interval");
  t.c().interval = ms;
  t.c().due = TheBackend().NowMs() + ms;
}

// Ignored for a control that cannot take the focus now, such as a hidden or disabled one.
void ControlRef::SetFocus() const {
  auto t = Resolve(*this);
  if (!CanFocus(t.c())) return;
  SetFocusTo(*t.e, t.ci);
}

bool ControlRef::HasFocus() const {
  auto t = Resolve(*this);
  return t.st->focus == t.ci;
}

void ControlRef::Refresh() const {
  // Called for its checks and for loading the form; what is then drawn is whatever is pending on
  // the screen, not this control alone.
  Resolve(*this);
  PresentNow();
  if (R().refreshHook) R().refreshHook();
}

// ---------------------------------------------------------------------------------------
// The program and the clock
// ---------------------------------------------------------------------------------------

void OnOutOfMemory(OutOfMemoryHandler handler) { R().outOfMemory = std::move(handler); }

// Ends the program by an exception, so the guards in RunShown take the forms off the screen on the
// way out. It must be called inside RunProgram, which catches it.
void EndProgram() { throw ProgramEnd{}; }

// Returns 0 both when the body comes to its end and when it calls EndProgram; other exceptions
// pass through to the caller.
int RunProgram(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd&) {
  }
  return 0;
}

std::int64_t NowMs() { return TheBackend().NowMs(); }

// Zero or a negative time returns at once. Timers are not fired from here; those that fall due
// wait for the next round of a modal loop.
void Delay(std::int64_t ms) {
  if (ms > 0) TheBackend().Delay(ms);
}

std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend) {
  Runtime& r = R();
  auto previous = std::move(r.backend);
  r.backend = std::move(backend);
  // A new back end has shown nothing yet, so the next drawing composes the screen anew and
  // presents all of it, not just the changed rows.
  r.needFull = true;
  r.presentAll = true;
  return previous;
}

// Goes through TheBackend, so asking for the back end makes the default one when none is
// installed.
Backend* CurrentBackend() { return &TheBackend(); }

}  // namespace forms
