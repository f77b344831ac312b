// The fax server simulator: the peer that the tests and the demo run beside the client. It
// speaks the queue protocol from the server's side, through the DOS file services layer:
// it takes the stations' exclusion for its rewrites, marks the lock file with a busy letter
// while it works, reads the queue, handles the waiting jobs that are due, appends its status
// lines to their job files and turns finished entries into history entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/queue/formats.h"
#include "tools/faxserver/server.h"

namespace faxsim {

enum class Outcome { kSuccess, kBusy, kNoAnswer, kFailure };

// A rule for the outcome of a call: the first rule whose pattern matches the fax number
// ("*" any run of characters, "?" one character) decides; `delayMs` is how long the call
// takes (the lock shows the busy letter meanwhile). Without a matching rule a call succeeds.
struct Rule {
  std::string pattern;
  Outcome outcome = Outcome::kSuccess;
  int delayMs = 0;
};

// Parses "PATTERN=OUTCOME[@MS]", OUTCOME one of success, busy, noanswer, failure.
std::optional<Rule> ParseRule(const std::string& text);

struct Options {
  std::string userDir;  // prefix of the shared files, ends in "\" or "/"
  std::vector<Rule> rules;
  char busyLetter = 'B';  // written into the lock file while working
  int pollMs = 200;       // how often the watcher looks at the work file
  int rescanMs = 5000;    // the watcher's pass without a signal (due retries, #AFTER)
  bool stampLog = false;  // begin each log line with the steady clock in nanoseconds
};

using faxserver::PassReport;

class Simulator {
 public:
  // `log` receives one plain line per action (defaults to standard output).
  explicit Simulator(Options options, std::function<void(const std::string&)> log = {});

  // One pass over the queue: handles every waiting job that is due, now.
  PassReport RunOnce();

  // True when a client has visited the queue since the last pass (the work file begins
  // with "work"); the pass resets it to "idle".
  bool Signalled();

  // Watches until `stop` returns true: a pass whenever the work file signals a visit, and
  // every rescanMs otherwise. `ready` (if given) is called once, after the first pass: from
  // then on a visit is seen through the work file.
  void Watch(const std::function<bool()>& stop, const std::function<void()>& ready = {});

 private:
  void Log(const std::string& line) const;

  Options options_;
  std::function<void(const std::string&)> log_;
};

using faxserver::IntervalMinutes;

}  // namespace faxsim
