// The toolkit for programs that run without a terminal (norvoctl): no screen, no input, the
// steady clock, and message boxes handed to the program instead of being shown.
//
// Routines written for the forms keep working unchanged: a modal box with a timer (the wait
// box) waits for its timer on the clock, a message box returns the answer the program's
// handler gives, and a modal form that would wait for input ends the program
// (EndProgram), since nobody can answer it.
//
//   forms::BatchSession batch({.wait = true,
//                              .onMessage = [](std::string_view text, int, std::string_view) {
//                                std::fprintf(stderr, "%s\n", std::string(text).c_str());
//                                return forms::kOK;
//                              }});
//   forms::RunProgram([] { ... });
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/forms/backend.h"

namespace forms {

struct BatchOptions {
  // true: waits on a timer take their time (the steady clock). false: the clock jumps to the
  // timer at once, so a box that waits its seconds between retries closes immediately and
  // the retries run back to back. Short pauses (Delay) are taken in both cases.
  bool wait = true;
  // The clock runs this many times faster than real time (a test's station program, whose
  // ten-second waits then take ten milliseconds). 1 for a program run by a user.
  int speed = 1;
  // Every message box: text, style and title; returns the button chosen (kOK or kCancel).
  // Without a handler every box answers OK.
  std::function<int(std::string_view text, int style, std::string_view title)> onMessage;
  // Called with the form's registered name each time a form is shown modally.
  std::function<void(std::string_view form)> onShow;
};

class BatchBackend;

// Installs the batch back end and the handlers for its lifetime; the destructor puts the
// previous back end back. One at a time, not together with a test Session.
class BatchSession {
 public:
  explicit BatchSession(BatchOptions options);
  ~BatchSession();
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  // Changes BatchOptions::wait for the waits still to come (a program that learns it from
  // its command line once the run has begun).
  void SetWait(bool wait);

 private:
  std::unique_ptr<Backend> previous_;
  BatchBackend* backend_ = nullptr;
};

}  // namespace forms
