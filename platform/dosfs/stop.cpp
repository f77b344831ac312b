// Requests to stop held while work winds itself up (StopGuard, dosfs.h): POSIX signals on
// Linux; NORVO.EXE has none.
#include "platform/dosfs/dosfs.h"

#ifdef NORVO_DOS_IMAGE

namespace dosfs {

StopGuard::StopGuard() = default;
StopGuard::~StopGuard() = default;
bool StopRequested() { return false; }

}  // namespace dosfs

#else

#include <signal.h>

#include <csignal>

namespace dosfs {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

int depth = 0;                        // guards alive
volatile std::sig_atomic_t held = 0;  // the first signal that arrived under them
struct sigaction previous[kCount];    // the program's own handling, put back at the end
bool installed[kCount] = {};

int IndexOf(int sig) {
  for (int i = 0; i < kCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

void Hold(int sig) {
  if (held == 0) held = sig;
  // A second request of the same kind is no longer held (sigaction may be called here).
  const int i = IndexOf(sig);
  if (i >= 0) sigaction(sig, &previous[i], nullptr);
}

}  // namespace

StopGuard::StopGuard() {
  if (depth++ > 0) return;
  held = 0;
  for (int i = 0; i < kCount; ++i) {
    installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    if ((previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction hold {};
    hold.sa_handler = Hold;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;  // file transfers go on; the work looks at StopRequested
    installed[i] = sigaction(kSignals[i], &hold, nullptr) == 0;
  }
}

StopGuard::~StopGuard() {
  if (--depth > 0) return;
  for (int i = 0; i < kCount; ++i) {
    if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
  const int sig = held;
  held = 0;
  if (sig != 0) std::raise(sig);
}

bool StopRequested() { return held != 0; }

}  // namespace dosfs

#endif
