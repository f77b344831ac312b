// The headless back end (virtual clock, scripted input) and the test session built on it.
#include <deque>

#include "platform/forms/internal.h"
#include "platform/forms/testing.h"

namespace forms::detail {

// Plays a scripted session against the forms toolkit without a terminal. Session methods such as
// Keys, Click and Wait only append steps to the back end's queue; nothing happens until a form's
// event loop, entered through Show or Run, pulls them out with NextEvent. The script therefore has
// to be queued before the call that shows the form, or by a Do step or show hook while it runs.
// Time is a plain counter moved by waits, timer deadlines and Delay. Session also hooks the
// toolkit's process-wide state for message boxes, form showing and repaints, and its destructor
// undoes this.
class HeadlessBackend : public Backend {
 public:
  // One entry of the script. A wait uses ms, started and until; an event uses ev; a kDo step uses
  // fn.
  struct Step {
    enum Kind { kEvent, kWait, kDo } kind = kEvent;
    InputEvent ev{};
    std::int64_t ms = 0;
    bool started = false;
    // Clock time at which a wait ends, fixed when the step first reaches the front of the queue,
    // not when it is queued.
    std::int64_t until = 0;
    std::function<void()> fn;
  };

  // A timer that keeps firing with nothing else to do is given this many ticks before the
  // fallback Esc comes; consecutive fallback Esc keys before the test is stopped.
  static constexpr int kMaxTimerJumps = 1000;
  static constexpr int kMaxFallbacks = 500;

  explicit HeadlessBackend(std::int64_t start) : now_(start) {}

  // Draws nothing and only counts the cells a terminal would have been sent. A full repaint adds
  // 25 x 80 = 2000; otherwise each dirty row adds its inclusive span, so columns 10 to 14 add 5.
  // The dirty marks are cleared as after a real repaint, or the next call would count them again.
  void Present(Screen& s, bool all) override {
    for (int row = 0; row < kScreenRows; ++row) {
      const auto r = static_cast<std::size_t>(row);
      if (all) {
        presented_ += kScreenCols;
      } else if (s.dirty[r]) {
        presented_ += s.dirtyTo[r] - s.dirtyFrom[r] + 1;
      }
    }
    s.ClearDirty();
  }

  InputEvent NextEvent(std::optional<std::int64_t> deadline) override {
    for (;;) {
      if (script_.empty()) {
        // With the script empty, time jumps straight to the next timer deadline so that timers can
        // still end a form. The jumps are counted because a repeating timer would otherwise keep
        // the loop going forever. Esc keys do not reset the count, so once it is used up each
        // further call yields Esc.
        if (deadline && timerJumps_ < kMaxTimerJumps) {
          ++timerJumps_;
          now_ = std::max(now_, *deadline);
          return InputEvent{};
        }
        // 500 Esc keys in a row are delivered; the 501st request fails the test instead of looping
        // without end.
        if (++fallbacks_ > kMaxFallbacks) {
          Fail("the test script ran dry and " + std::to_string(kMaxFallbacks) +
               " Esc keys did not close the forms (a form that keeps reopening?)");
        }
        InputEvent esc;
        esc.type = InputEvent::kKey;
        esc.key = kKeyEsc;
        return esc;
      }
      Step& s = script_.front();
      switch (s.kind) {
        case Step::kEvent: {
          // Copied before the pop, since s refers to the element being removed.
          InputEvent ev = s.ev;
          script_.pop_front();
          Consumed();
          return ev;
        }
        case Step::kWait:
          // A wait can stay at the front over several calls, so its end is computed once;
          // recomputing it would push the end back at every timer tick.
          if (!s.started) {
            s.started = true;
            s.until = now_ + s.ms;
          }
          // A timer due during the wait, or exactly at its end, goes first and leaves the step
          // queued. With a wait of 1000 begun at 0 and deadlines 400, 800 and 1200, calls return
          // at 400 and 800; the next sets the clock to 1000 and goes on to the following step.
          if (deadline && *deadline <= s.until) {
            now_ = std::max(now_, *deadline);
            return InputEvent{};
          }
          // The maximum keeps the clock from running backwards when a Delay has already carried it
          // past the end of the wait.
          now_ = std::max(now_, s.until);
          script_.pop_front();
          Consumed();
          continue;
        case Step::kDo: {
          // The function is taken out and its step removed before it runs, because it may show a
          // form whose nested loop calls NextEvent again, and that loop must find the next step,
          // not this one.
          auto fn = std::move(s.fn);
          script_.pop_front();
          Consumed();
          fn();
          return InputEvent{};
        }
      }
    }
  }

  std::int64_t NowMs() override { return now_; }
  // Advances the clock without consuming steps; the time counts towards a wait already started,
  // whose end is fixed.
  void Delay(std::int64_t ms) override { now_ += ms; }
  void Beep() override { ++beeps_; }
  int Beeps() const { return beeps_; }

  void Push(Step step) { script_.push_back(std::move(step)); }
  void PushEvent(const InputEvent& ev) {
    Step step;
    step.ev = ev;
    Push(std::move(step));
  }
  std::size_t Pending() const { return script_.size(); }
  std::int64_t TakePresented() {
    auto n = presented_;
    presented_ = 0;
    return n;
  }

 private:
  // Progress in the script restarts both limits, so they apply only to unbroken runs without a
  // step.
  void Consumed() {
    fallbacks_ = 0;
    timerJumps_ = 0;
  }
  std::int64_t now_;
  std::deque<Step> script_;
  int fallbacks_ = 0;
  int timerJumps_ = 0;
  std::int64_t presented_ = 0;
  int beeps_ = 0;
};

std::unique_ptr<Backend> MakeDefaultBackend() { return std::make_unique<HeadlessBackend>(0); }

}  // namespace forms::detail

namespace forms::testing {

using detail::HeadlessBackend;

struct Session::Impl {
  // Not owned: the pointer is taken before the back end is handed to InstallBackend, and is valid
  // while that back end stays installed.
  HeadlessBackend* backend = nullptr;
  std::deque<int> answers;
  bool interactive = false;
  std::vector<MsgBoxRecord> boxes;
  std::vector<std::pair<std::string, std::function<void()>>> showHooks;
  std::vector<std::string> frames;
  bool ended = false;
};

namespace {

// Maps line-drawing cells to ASCII so that tests can compare plain text; all four corners become a
// plus sign.
char GlyphChar(const Cell& c) {
  switch (c.line) {
    case kLineH: return '-';
    case kLineV: return '|';
    case kLineTL:
    case kLineTR:
    case kLineBL:
    case kLineBR: return '+';
    case kLineArrowDown: return 'v';
    case kLineArrowUp: return '^';
    case kLineBlock: return '#';
    case kLineNone: break;
  }
  return static_cast<char>(c.ch);
}

std::string RowText(const Screen& s, int row) {
  std::string line(kScreenCols, ' ');
  for (int col = 0; col < kScreenCols; ++col) {
    line[static_cast<std::size_t>(col)] = GlyphChar(s.At(row, col));
  }
  return line;
}

// Rows are joined by newlines with none at the end: 25 x 80 + 24 = 2024 characters, trailing
// blanks included.
std::string WholeText(const Screen& s) {
  std::string text;
  text.reserve(kScreenRows * (kScreenCols + 1));
  for (int row = 0; row < kScreenRows; ++row) {
    if (row) text += '\n';
    text += RowText(s, row);
  }
  return text;
}

InputEvent KeyEvent(int code, bool alt) {
  InputEvent ev;
  ev.type = InputEvent::kKey;
  ev.key = code;
  ev.alt = alt;
  return ev;
}

int NamedKey(std::string_view name) {
  struct Named {
    std::string_view name;
    int code;
  };
  static constexpr Named kNames[] = {
      {"Enter", kKeyEnter}, {"Tab", kKeyTab},       {"BTab", kKeyBackTab},
      {"Escape", kKeyEsc},  {"Esc", kKeyEsc},       {"Space", ' '},
      {"BSpace", kKeyBackspace}, {"Up", kKeyUp},    {"Down", kKeyDown},
      {"Left", kKeyLeft},   {"Right", kKeyRight},   {"Home", kKeyHome},
      {"End", kKeyEnd},     {"PPage", kKeyPgUp},    {"PgUp", kKeyPgUp},
      {"NPage", kKeyPgDn},  {"PgDn", kKeyPgDn},     {"IC", kKeyInsert},
      {"DC", kKeyDelete},   {"F1", kKeyF1},         {"F2", kKeyF2},
      {"F3", kKeyF3},       {"F4", kKeyF4},         {"F5", kKeyF5},
      {"F6", kKeyF6},       {"F7", kKeyF7},         {"F8", kKeyF8},
      {"F9", kKeyF9},       {"F10", kKeyF10},
  };
  for (const auto& n : kNames) {
    if (n.name == name) return n.code;
  }
  // The cast through unsigned char keeps code-page bytes at 128 to 255 instead of negative codes.
  if (name.size() == 1) return static_cast<unsigned char>(name[0]);
  detail::Fail("unknown key name \"" + std::string(name) + "\" in a test script");
}

}  // namespace

Session::Session(std::int64_t startMs) : impl_(std::make_unique<Impl>()) {
  auto backend = std::make_unique<HeadlessBackend>(startMs);
  impl_->backend = backend.get();
  previous_ = InstallBackend(std::move(backend));
  UnloadAll();
  auto& r = detail::R();
  Impl* impl = impl_.get();
  // An empty result leaves the box unanswered here. Otherwise queued answers are used oldest
  // first, and kOK stands in when none are left, even for a box with Cancel.
  r.msgBox.answer = [impl](std::string_view, int, std::string_view) -> std::optional<int> {
    if (impl->interactive) return std::nullopt;
    if (impl->answers.empty()) return kOK;
    int a = impl->answers.front();
    impl->answers.pop_front();
    return a;
  };
  r.msgBox.record = [impl](std::string_view text, int style, std::string_view title, int answer) {
    impl->boxes.push_back({std::string(text), style, std::string(title), answer});
  };
  r.showHook = [impl](const std::string& name) {
    const auto key = detail::Upper(name);
    for (auto it = impl->showHooks.begin(); it != impl->showHooks.end(); ++it) {
      if (it->first == key) {
        // Each hook runs once, for one showing. It is moved out and erased first, because it may
        // call OnShow or show the same form again, which would change the vector under the
        // iterator.
        auto fn = std::move(it->second);
        impl->showHooks.erase(it);
        fn();
        return;
      }
    }
  };
  r.refreshHook = [impl] { impl->frames.push_back(WholeText(detail::R().screen)); };
}

Session::~Session() {
  // Forms go first, while the headless back end is still installed. The hooks hold a raw pointer
  // to impl_, so they are cleared before it is destroyed.
  UnloadAll();
  auto& r = detail::R();
  r.msgBox = {};
  r.showHook = nullptr;
  r.refreshHook = nullptr;
  r.outOfMemory = nullptr;
  InstallBackend(std::move(previous_));
}

Session& Session::Key(int code, bool alt) {
  impl_->backend->PushEvent(KeyEvent(code, alt));
  return *this;
}

Session& Session::Keys(std::string_view names) {
  std::size_t pos = 0;
  while (pos < names.size()) {
    while (pos < names.size() && names[pos] == ' ') ++pos;
    if (pos >= names.size()) break;
    std::size_t end = names.find(' ', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view token = names.substr(pos, end - pos);
    pos = end;
    bool alt = false;
    // "M-x" means Alt with x. The length test leaves a bare "M-" to NamedKey, which rejects it as
    // unknown.
    if (token.size() > 2 && token.substr(0, 2) == "M-") {
      alt = true;
      token.remove_prefix(2);
    }
    Key(NamedKey(token), alt);
  }
  return *this;
}

Session& Session::Type(std::string_view text) {
  for (char ch : text) Key(static_cast<unsigned char>(ch));
  return *this;
}

namespace {
InputEvent Mouse(InputEvent::Type type, int row, int col) {
  InputEvent ev;
  ev.type = type;
  ev.row = row;
  ev.col = col;
  return ev;
}
}  // namespace

Session& Session::Click(int row, int col) {
  impl_->backend->PushEvent(Mouse(InputEvent::kMouseDown, row, col));
  return *this;
}

Session& Session::DoubleClick(int row, int col) {
  // Queues the ordinary press first, so the form sees a mouse-down and then the double-click.
  Click(row, col);
  impl_->backend->PushEvent(Mouse(InputEvent::kDoubleClick, row, col));
  return *this;
}

Session& Session::Wheel(int row, int col, int notches) {
  const auto type = notches > 0 ? InputEvent::kWheelDown : InputEvent::kWheelUp;
  // Positive notches scroll down, negative up: -3 queues three kWheelUp events, and 0 queues none.
  for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
    impl_->backend->PushEvent(Mouse(type, row, col));
  }
  return *this;
}

Session& Session::Wait(std::int64_t ms) {
  HeadlessBackend::Step step;
  step.kind = HeadlessBackend::Step::kWait;
  step.ms = ms;
  impl_->backend->Push(std::move(step));
  return *this;
}

Session& Session::Do(std::function<void()> fn) {
  HeadlessBackend::Step step;
  step.kind = HeadlessBackend::Step::kDo;
  step.fn = std::move(fn);
  impl_->backend->Push(std::move(step));
  return *this;
}

Session& Session::Resize() {
  InputEvent ev;
  ev.type = InputEvent::kResize;
  impl_->backend->PushEvent(ev);
  return *this;
}

Session& Session::OnShow(std::string_view form, std::function<void()> hook) {
  impl_->showHooks.emplace_back(detail::Upper(form), std::move(hook));
  return *this;
}

std::size_t Session::PendingSteps() const { return impl_->backend->Pending(); }

Session& Session::Answer(int button) {
  impl_->answers.push_back(button);
  return *this;
}

Session& Session::InteractiveMessageBoxes(bool on) {
  impl_->interactive = on;
  return *this;
}

const std::vector<MsgBoxRecord>& Session::MessageBoxes() const { return impl_->boxes; }
void Session::ClearMessageBoxes() { impl_->boxes.clear(); }

bool Session::Show(std::string_view name) {
  return Run([&] { Form(name).Show(); });
}

// Only the unwinding from EndProgram is caught, giving false; other exceptions reach the test. The
// ended flag then stays set for the rest of the session.
bool Session::Run(const std::function<void()>& body) {
  try {
    body();
  } catch (const detail::ProgramEnd&) {
    impl_->ended = true;
    return false;
  }
  return true;
}

bool Session::ProgramEnded() const { return impl_->ended; }

std::string Session::ScreenText() const { return WholeText(CurrentScreen()); }

std::string Session::Row(int row) const { return RowText(CurrentScreen(), row); }

// Text that runs over a row boundary matches only if it contains the newline and the blanks that
// pad the row.
bool Session::ScreenContains(std::string_view text) const {
  return ScreenText().find(text) != std::string::npos;
}

Cell Session::CellAt(int row, int col) const { return CurrentScreen().At(row, col); }

int Session::CursorRow() const { return CurrentScreen().cursorRow; }
int Session::CursorCol() const { return CurrentScreen().cursorCol; }

std::vector<std::string> Session::TakeRefreshFrames() {
  auto frames = std::move(impl_->frames);
  impl_->frames.clear();
  return frames;
}

std::int64_t Session::NowMs() const { return impl_->backend->NowMs(); }

std::int64_t Session::TakePresentedCells() { return impl_->backend->TakePresented(); }

// The name is copied before def is moved from, and an existing definition is saved before Register
// replaces it. Scopes for the same name must end in reverse order to restore the right one.
ScopedForm::ScopedForm(FormDef def) : name_(def.name) {
  if (IsRegistered(name_)) {
    previous_ = Definition(name_);
    hadPrevious_ = true;
  }
  Register(std::move(def));
}

ScopedForm::~ScopedForm() {
  if (hadPrevious_) {
    Register(std::move(previous_));
  } else {
    Unregister(name_);
  }
}

int Session::Beeps() const { return impl_->backend->Beeps(); }

}  // namespace forms::testing
