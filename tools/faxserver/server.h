// The fax server's side of the client's file protocol, shared by the simulator and the
// gateway to HylaFAX. One pass over a user directory takes the stations' exclusion on the
// queue's companion file, writes a busy letter into the lock file, reads the queue and the
// job files its waiting entries name, lets a back end decide what becomes of each job, adds
// the back end's status lines before the job file's Ctrl-Z line, turns settled entries into
// history entries and writes "D" back into the lock file. What a back end has to wait for
// (another program) it does with the exclusion released and "D" in the lock file; the pass
// then takes the exclusion again, reads the queue and the job file again and applies the
// outcome. A job file that is there but cannot be read now waits for a later pass.
//
// What a pass trusts of the user's directory: nothing. Only job files inside the directory
// whose names are the client's own (FDn.TX) are read or changed; every byte of a line the
// pass does not add is kept (also lines far longer than a text reader returns); the queue is
// held as its bytes alone, so a hostile queue costs about its own size in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/queue/formats.h"

namespace faxserver {

// Seconds since 1-Jan-1900 00:00 local time.
using Seconds = std::int64_t;

Seconds SecondsOf(const norvo::JobTime& t, int second = 0);
// The clock of the file services (which tests can fix), in seconds.
Seconds NowSeconds();
// "dd-mmm-yyyy hh:mm" of the file services' clock.
std::string NowText();

// A scheduled time as the client writes it: "dd-mmm-yyyy h:mm", "dd-mmm-yyyy hh:mm:ss" or
// the time alone ("9:30", "17:00:00", taken as a time of `today`); the hour has one or two
// digits and may be 24 with nothing after it (midnight at the end of that day). Empty when
// the text is none of these.
std::optional<Seconds> ParseScheduleTime(std::string_view text, const norvo::JobTime& today);

// The minutes of a "#INTERVAL" value "d hh:mm:ss" (minutes need not have two digits);
// 0 when it does not read as such.
long IntervalMinutes(const std::string& value);

// One job file as read: its bytes and the fields the client reads back.
struct Job {
  std::string path;  // as the queue entry names it
  std::string bytes;
  norvo::JobFields fields;

  // The value of the last line that begins with `key` + " " (blanks stripped at both
  // ends), or empty when no line does.
  std::string Last(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Lines beginning with `key` + " " that stand after the last line beginning with
  // `after` + " " (all of them when there is no such line).
  int CountAfter(std::string_view key, std::string_view after) const;
  // The value of the last line beginning with `key` + " " that stands after the last line
  // beginning with `after` + " " (empty when there is none).
  std::string LastAfter(std::string_view key, std::string_view after) const;
};

struct Decision;
// What a back end decides once the work it did outside the stations' exclusion has ended:
// called with the exclusion taken again, with the job file as it is now (null when it is
// gone or cannot be read).
using Then = std::function<Decision(const Job* now)>;

// What a back end decides for one entry.
struct Decision {
  enum Kind {
    kLeave,    // nothing now (not due, or the back end cannot tell yet)
    kAppend,   // add `lines` to the job file; the entry stays waiting
    kSettle,   // add `lines` and turn the entry into the history entry "H" + letter
    kOutside,  // add `lines` (when any), then do `outside` with the exclusion released
  };
  Kind kind = kLeave;
  std::vector<std::string> lines;
  char letter = 0;
  std::string log;  // one line for the log (empty: nothing to say)
  // Counted in the pass report as:
  enum Count { kNone, kSent, kRetried, kFailed, kDeleted, kNotDue, kSkipped } count = kNone;
  // kOutside: work that waits on something else (another program), so that no station and no
  // other directory waits for it. The pass releases the exclusion (the lock file says "D"),
  // calls `outside`, takes the exclusion again, reads the queue and the job file again, and
  // applies what the returned Then decides to the entry, if the queue still has it waiting.
  std::function<Then()> outside;
};

// What one pass did, for tests and the log.
struct PassReport {
  int sent = 0, retried = 0, failed = 0, deleted = 0, unusable = 0, notDue = 0, skipped = 0;
  bool queueChanged = false;
  bool queueWriteFailed = false;
  // The whole queue was gone through (the exclusion taken, the queue read, and taken again
  // after work outside it).
  bool complete = false;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called at the start of each directory's pass, with the exclusion held.
  virtual void BeginDirectory(const std::string& /*userDir*/) {}
  // Called at the end of each pass that BeginDirectory began, with what it did.
  virtual void EndDirectory(const std::string& /*userDir*/, const PassReport& /*report*/) {}
  // A waiting entry whose job file is readable, has a fax number and is not finished.
  virtual Decision Waiting(const Job& job) = 0;
  // A withdrawn entry ("QD"); `job` is null when its job file does not exist.
  virtual Decision Withdrawn(const Job* job) = 0;
};

struct PassOptions {
  std::string userDir;    // prefix of the shared files, ends in "\" or "/"
  char busyLetter = 'B';  // written into the lock file while working
};

using Log = std::function<void(const std::string&)>;

// One pass over the queue of one user directory.
PassReport RunPass(const PassOptions& options, Backend& backend, const Log& log);

// True when a client has visited the queue since the last call (the work file begins with
// "work"); sets it to "idle".
bool TakeWorkSignal(const std::string& userDir);

// Whether `jobPath` names a job file the server may touch: a file named as the client
// names its job files (FDn.TX), directly inside `userDir`.
bool IsOwnJobFile(const std::string& userDir, const std::string& jobPath);

// The status lines of a sent fax, as the simulator and the gateway write them.
std::vector<std::string> SentLines(const Job& job, const std::string& stamp,
                                   const std::string& csi, const std::string& connect,
                                   int pages);

// The line ends of the text channels: LF, CR LF or a bare CR end a line; reading stops at
// the first Ctrl-Z. Calls `line(text, offset)` for each line; returns the offset where the
// reading stopped (the Ctrl-Z's, or the size).
std::size_t ForEachLine(std::string_view bytes,
                        const std::function<void(std::string_view, std::size_t)>& line);

}  // namespace faxserver
