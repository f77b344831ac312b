// The wait box "Plswait": shown modally by ShowWaitBox, closed by its own one-second timer.
#include "client/shell/waitbox.h"

#include <cstdint>

#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

std::int16_t WaitTicks = 0;
std::int16_t WaitAttempt = 0;

void ShowWaitBox(std::int16_t attempt, std::int16_t seconds) {
  WaitAttempt = attempt;
  WaitTicks = seconds;
  forms::Form("Plswait").Show();
}

namespace {
// The condition of the wait shown by ShowWaitBoxUntil, and whether it ended the wait.
const std::function<bool()>* pollDone = nullptr;
bool pollEnded = false;

void PollTimer_Timer() {
  if (pollDone == nullptr || !(*pollDone)()) return;
  pollEnded = true;
  forms::Form("Plswait").Unload();
}
}  // namespace

bool ShowWaitBoxUntil(std::int16_t attempt, std::int16_t seconds, int pollMs,
                      const std::function<bool()>& done) {
  WaitAttempt = attempt;
  WaitTicks = seconds;
  pollDone = &done;
  pollEnded = false;
  const forms::FormRef box = forms::Form("Plswait");
  box.Load();
  const forms::ControlRef poll = forms::Ctl("Plswait", "PollTimer");
  poll.SetInterval(pollMs < 1 ? 1 : pollMs);
  poll.SetEnabled(true);
  box.Show();
  pollDone = nullptr;
  return pollEnded;
}

void Timer1_Timer() {
  // The count stops at its lowest value rather than wrapping round to a wait of hours.
  if (WaitTicks > INT16_MIN) --WaitTicks;
  auto label = forms::Ctl("Plswait", "WaitLabel");
  label.SetCaption(label.Caption() + ".");
  label.Refresh();
  // An interrupt held while a job is made (dosfs::StopGuard) ends the wait at once.
  if (WaitTicks <= 0 || dosfs::StopRequested()) forms::Form("Plswait").Unload();
}

namespace {

const forms::Registrar kPlswait{{
    .name = "Plswait",
    .caption = "Norvo Velk Access",
    .top = 10, .left = 26, .height = 4, .width = 32,
    .controls = {
        // kind          name         caption                top left  h   w  tab
        {forms::kLabel, "WaitLabel", "  Please Wait ...",    0,   0,  4, 32, 0},
        {forms::kTimer, "Timer1",    "",                     1,   7,  3,  9, 1, {.interval = 1000}},
        // Runs only for ShowWaitBoxUntil: asks whether the wait is over.
        {forms::kTimer, "PollTimer", "",                     1,   7,  3,  9, 2, {.disabled = true, .interval = 50}},
    },
    .handlers = {
        {"Timer1",    forms::kOnTimer, Timer1_Timer},
        {"PollTimer", forms::kOnTimer, PollTimer_Timer},
    },
    // The box closes itself when its time is up.
    .escapeCloses = false,
}};

}  // namespace
}  // namespace norvo
