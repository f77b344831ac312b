// The wait box: a small modal box "  Please Wait ..." that closes itself after a number of
// seconds on the toolkit's clock, adding a dot each second. The queue routines show it
// between their retries of the server lock and of shared files.
#pragma once

#include <cstdint>
#include <functional>

namespace norvo {

extern std::int16_t WaitTicks;    // seconds still to wait; counted down by Timer1_Timer
extern std::int16_t WaitAttempt;  // the caller's attempt number (not shown)

// Sets WaitAttempt and WaitTicks, shows the form "Plswait" modally and returns when the box
// has unloaded itself (after max(seconds, 1) ticks of one second, or at the first tick after
// an interrupt that a dosfs::StopGuard holds).
void ShowWaitBox(std::int16_t attempt, std::int16_t seconds);

// The wait box for a wait that may end early: shown as by ShowWaitBox for at most `seconds`,
// and closed as soon as `done` returns true; `done` is asked every `pollMs` milliseconds on
// the toolkit clock while the box is shown. Returns true when `done` ended the wait.
bool ShowWaitBoxUntil(std::int16_t attempt, std::int16_t seconds, int pollMs,
                      const std::function<bool()>& done);

// The box's timer, once a second while "Plswait" is loaded: counts WaitTicks down, adds a
// dot to WaitLabel and repaints, and unloads the box when WaitTicks reaches 0 or less.
void Timer1_Timer();

}  // namespace norvo
