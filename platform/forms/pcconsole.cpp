#include "platform/forms/pcconsole.h"

#include <memory>

#include "platform/dosrt/rt.h"
#include "platform/forms/backend.h"
#include "platform/forms/internal.h"

namespace forms {

namespace {
using dosrt::RmRegs;
using dosrt::u16;
using dosrt::u32;
using dosrt::u8;

constexpr u8 kColour[kAttrCount] = {
    0x17,  // desktop: light grey on blue
    0x30,  // legend: black on cyan
    0x70,  // form: black on light grey
    0x1F,  // title: white on blue
    0x70,  // control
    0x7C,  // access letter: light red on light grey
    0x0E,  // focus: yellow on black
    0x78,  // disabled: dark grey on light grey
    0x30,  // field: black on cyan
    0x1F,  // selected: white on blue
    0x08,  // shadow: dark grey on black
};
constexpr u8 kMono[kAttrCount] = {
    0x07,  // desktop: normal
    0x70,  // legend: reverse
    0x07,  // form
    0x70,  // title: reverse
    0x07,  // control
    0x09,  // access letter: bright underline
    0x70,  // focus: reverse
    0x07,  // disabled
    0x01,  // field: underline
    0x0F,  // selected: bright
    0x07,  // shadow
};

u8 Glyph(const Cell& c) {
  switch (c.line) {
    case kLineH: return 0xC4;
    case kLineV: return 0xB3;
    case kLineTL: return 0xDA;
    case kLineTR: return 0xBF;
    case kLineBL: return 0xC0;
    case kLineBR: return 0xD9;
    case kLineArrowDown: return 0x19;
    case kLineArrowUp: return 0x18;
    case kLineBlock: return 0xB2;
    case kLineNone: break;
  }
  return c.ch;
}

void Int10(u32 ax, u32 bx = 0, u32 cx = 0, u32 dx = 0) {
  RmRegs r{};
  r.eax = ax;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  dosrt::Int(0x10, r);
}

class PcConsole final : public Backend {
 public:
  PcConsole() {
    const dosrt::BootInfo& boot = dosrt::Boot();
    mono_ = boot.video_mode == 7;
    if (boot.video_mode != 2 && boot.video_mode != 3 && boot.video_mode != 7) {
      Int10(0x0003);  // 80 x 25 colour text; the runtime puts the old mode back at the end
      mono_ = false;
    }
    video_ = static_cast<u16*>(dosrt::Linear(mono_ ? 0xB0000u : 0xB8000u));
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) saved_[i] = video_[i];
    dosrt::BootMutable().screen_save = static_cast<u32>(reinterpret_cast<std::uintptr_t>(saved_));
    RmRegs m{};
    m.eax = 0x0000;  // mouse reset: AX = FFFFh with a driver
    const auto* vec = static_cast<const u32*>(dosrt::Linear(0x33 * 4));
    if (*vec != 0) {
      dosrt::Int(0x33, m);
      mouse_ = (m.eax & 0xFFFF) == 0xFFFF;
    }
    if (mouse_) Mouse(0x0001);
  }

  ~PcConsole() override {
    if (mouse_) Mouse(0x0002);
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) video_[i] = saved_[i];
    dosrt::BootMutable().screen_save = 0;
    const dosrt::BootInfo& boot = dosrt::Boot();
    Int10(0x0100, 0, boot.cursor_shape);
    Int10(0x0200, 0, 0, boot.cursor_pos);
  }

  void Present(Screen& screen, bool all) override {
    const u8* attrs = mono_ ? kMono : kColour;
    if (mouse_) Mouse(0x0002);  // the driver's text cursor would be overwritten
    for (int r = 0; r < kScreenRows; ++r) {
      const auto ri = static_cast<std::size_t>(r);
      if (!all && !screen.dirty[ri]) continue;
      const int from = all ? 0 : screen.dirtyFrom[ri];
      const int to = all ? kScreenCols - 1 : screen.dirtyTo[ri];
      for (int c = from; c <= to; ++c) {
        const Cell& cell = screen.At(r, c);
        const u8 a = attrs[cell.attr < kAttrCount ? cell.attr : kAttrForm];
        video_[r * kScreenCols + c] = static_cast<u16>(Glyph(cell) | (a << 8));
      }
    }
    if (mouse_) Mouse(0x0001);
    if (screen.cursorRow >= 0) {
      Int10(0x0200, 0, 0, static_cast<u32>((screen.cursorRow << 8) | screen.cursorCol));
      Int10(0x0100, 0, mono_ ? 0x0B0Cu : 0x0607u);
    } else {
      Int10(0x0100, 0, 0x2000);  // hidden
    }
    screen.ClearDirty();
  }

  InputEvent NextEvent(std::optional<std::int64_t> deadlineMs) override {
    for (;;) {
      RmRegs r{};
      r.eax = 0x1100;  // keystroke waiting? (ZF clear when there is one)
      dosrt::Int(0x16, r);
      if ((r.flags & 0x40) == 0) {
        RmRegs k{};
        k.eax = 0x1000;
        dosrt::Int(0x16, k);
        InputEvent e;
        if (TranslateBiosKey(static_cast<u16>(k.eax), e.key, e.alt)) {
          e.type = InputEvent::kKey;
          return e;
        }
        continue;
      }
      if (mouse_) {
        InputEvent e;
        if (PollMouse(e)) return e;
      }
      if (deadlineMs && NowMs() >= *deadlineMs) return InputEvent{};
      Idle();
    }
  }

  std::int64_t NowMs() override {
    const u32 ticks = *static_cast<const volatile u32*>(dosrt::Linear(0x46C));
    if (ticks < last_ticks_) base_ticks_ += 0x1800B0;  // past midnight
    last_ticks_ = ticks;
    const std::int64_t total = base_ticks_ + ticks;
    return total * 549254 / 10000;
  }

  void Delay(std::int64_t ms) override {
    const std::int64_t until = NowMs() + ms;
    while (NowMs() < until) Idle();
  }

  // The BIOS's bell: teletype output of BEL sounds it and writes nothing.
  void Beep() override { Int10(0x0E07); }

 private:
  bool mono_ = false;
  bool mouse_ = false;
  u16* video_ = nullptr;
  u16 saved_[kScreenRows * kScreenCols] = {};
  u32 last_ticks_ = 0;
  std::int64_t base_ticks_ = 0;
  bool was_down_ = false;
  std::int64_t last_click_ms_ = -1000;
  int last_row_ = -1, last_col_ = -1;

  RmRegs Mouse(u32 ax) {
    RmRegs r{};
    r.eax = ax;
    dosrt::Int(0x33, r);
    return r;
  }

  bool PollMouse(InputEvent& e) {
    const RmRegs r = Mouse(0x0003);
    const bool down = (r.ebx & 1) != 0;
    const int col = static_cast<int>((r.ecx & 0xFFFF) / 8), row = static_cast<int>((r.edx & 0xFFFF) / 8);
    const bool pressed = down && !was_down_;
    was_down_ = down;
    if (!pressed) return false;
    const std::int64_t now = NowMs();
    e.row = row;
    e.col = col;
    if (now - last_click_ms_ <= 500 && row == last_row_ && col == last_col_) {
      e.type = InputEvent::kDoubleClick;
      last_click_ms_ = -1000;
    } else {
      e.type = InputEvent::kMouseDown;
      last_click_ms_ = now;
    }
    last_row_ = row;
    last_col_ = col;
    return true;
  }

  static void Idle() {
    RmRegs r{};
    r.eax = 0x1680;  // release the time slice (Windows, OS/2, DESQview and the like)
    dosrt::Int(0x2F, r);
    RmRegs d{};
    dosrt::Int(0x28, d);  // DOS idle: resident programs may work now
    dosrt::Halt();
  }
};

}  // namespace

namespace detail {
// With no console installed (before the session or after it): nothing is drawn, the clock
// still runs, and a modal loop ends at once.
std::unique_ptr<Backend> MakeDefaultBackend() {
  class Quiet final : public Backend {
   public:
    void Present(Screen& screen, bool) override { screen.ClearDirty(); }
    InputEvent NextEvent(std::optional<std::int64_t>) override {
      InputEvent e;
      e.type = InputEvent::kQuit;
      return e;
    }
    std::int64_t NowMs() override {
      return static_cast<std::int64_t>(*static_cast<const volatile u32*>(dosrt::Linear(0x46C))) * 549254 / 10000;
    }
    void Delay(std::int64_t) override {}
  };
  return std::make_unique<Quiet>();
}
}  // namespace detail

PcConsoleSession::PcConsoleSession() { InstallBackend(std::make_unique<PcConsole>()); }
PcConsoleSession::~PcConsoleSession() { InstallBackend(nullptr); }

}  // namespace forms
