// The batch back end: the toolkit without a terminal for command-line programs.
#include "platform/forms/batch.h"

#include <chrono>
#include <thread>

#include "platform/forms/internal.h"

namespace forms {

// Lets the toolkit's modal loops run with a clock in place of a terminal: presenting just clears
// the dirty marks, and a request for input is answered with a timeout if there is a timer deadline
// and with a quit if there is none. BatchSession installs this back end and routes message boxes
// and modal shows to the program's handlers. Its destructor unloads the forms before it hands the
// previous back end back.
class BatchBackend : public Backend {
 public:
  BatchBackend(bool wait, int speed)
      : wait_(wait), speed_(speed < 1 ? 1 : speed), start_(std::chrono::steady_clock::now()) {}

  void Present(Screen& screen, bool) override { screen.ClearDirty(); }

  InputEvent NextEvent(std::optional<std::int64_t> deadlineMs) override {
    InputEvent e;
    if (!deadlineMs) {  // waiting for input that never comes
      e.type = InputEvent::kQuit;
      return e;
    }
    const std::int64_t left = *deadlineMs - NowMs();
    if (left > 0) {
      if (wait_) {
        Sleep(left);
      } else {
        // Moves the clock instead of waiting: with 3000 ms left, NowMs() is 3000 higher from here
        // on, so the timer is due at once.
        skipped_ += left;
      }
    }
    e.type = InputEvent::kTimeout;
    return e;
  }

  std::int64_t NowMs() override {
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start_);
    return real.count() * speed_ / 1000 + skipped_;
  }

  void Delay(std::int64_t ms) override {
    if (ms > 0) Sleep(ms);
  }

  void SetWait(bool wait) { wait_ = wait; }

 private:
  // Lets `ms` milliseconds of the toolkit's clock pass in real time.
  void Sleep(std::int64_t ms) const {
    // The extra microsecond makes up for the truncating division: 1 ms at speed 3 gives 333, which
    // NowMs() would still count as 0 ms; 334 counts as 1.
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / speed_ + 1));
  }

  bool wait_;
  std::int64_t speed_;
  std::chrono::steady_clock::time_point start_;
  std::int64_t skipped_ = 0;  // timer waits passed over without sleeping
};

BatchSession::BatchSession(BatchOptions options) {
  auto backend = std::make_unique<BatchBackend>(options.wait, options.speed);
  backend_ = backend.get();
  previous_ = InstallBackend(std::move(backend));
  auto& r = detail::R();
  auto onMessage = std::move(options.onMessage);
  r.msgBox.answer = [onMessage](std::string_view text, int style,
                                std::string_view title) -> std::optional<int> {
    return onMessage ? onMessage(text, style, title) : kOK;
  };
  r.msgBox.record = nullptr;
  auto onShow = std::move(options.onShow);
  r.showHook = [onShow](const std::string& name) {
    if (onShow) onShow(name);
  };
}

BatchSession::~BatchSession() {
  UnloadAll();
  auto& r = detail::R();
  r.msgBox = {};
  r.showHook = nullptr;
  InstallBackend(std::move(previous_));
}

void BatchSession::SetWait(bool wait) { backend_->SetWait(wait); }

}  // namespace forms
