/*
 * Plays the telephone side of the queue protocol from a list of rules, so that no call is ever
 * made. A pass builds its back end on the simulator's own rules and hands it to the shared pass;
 * the back end only returns decisions, and the files are changed by that pass. Nothing about a job
 * is remembered here between passes: whether a retry is due, and how many are left, is read from
 * the job file each time. The watching loop adds only the choice of when to run the next pass.
 */
#include "tools/faxsim/faxsim.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "client/shell/text.h"
#include "tools/faxserver/server.h"
#include "platform/dosfs/dosfs.h"

namespace faxsim {

namespace {

using faxserver::Decision;
using faxserver::Job;

void Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kSuccess:
      return "success";
    case Outcome::kBusy:
      return "busy";
    case Outcome::kNoAnswer:
      return "noanswer";
    case Outcome::kFailure:
      return "failure";
  }
  return "?";
}

// A cover page counts one and the copy file one per begun 3000 bytes: 4000 bytes give 6999 / 3000
// = 2 pages, 3 with the cover. An empty copy file still counts one, a file that does not open adds
// none, and the total is at least 1.
int Pages(const Job& job) {
  int pages = job.Last("#CP") == "Y" ? 1 : 0;
  if (!job.fields.copy.empty()) {
    dosfs::File f;
    if (f.OpenBinary(job.fields.copy, dosfs::Access::Read) == 0) {
      const std::int64_t size = f.Size();
      pages += size <= 0 ? 1 : static_cast<int>((size + 2999) / 3000);
    }
  }
  return pages == 0 ? 1 : pages;
}

// The simulator's outcome rules as the server's back end.
class RuleBackend : public faxserver::Backend {
 public:
  explicit RuleBackend(const std::vector<Rule>& rules) : rules_(rules) {}

  Decision Withdrawn(const Job* job) override {
    Decision d;
    d.kind = Decision::kSettle;
    d.letter = 'D';
    d.count = Decision::kDeleted;
    d.log = "deleted before sending";
    // The entry settles as deleted even without a job file; there is then just nothing to add
    // lines to.
    if (job) d.lines = {"#STATUS Deleted", "#COMPLETE " + faxserver::NowText()};
    return d;
  }

  Decision Waiting(const Job& job) override {
    Decision d;
    const norvo::JobFields& fields = job.fields;
    const faxserver::Seconds now = faxserver::NowSeconds();
    const dosfs::DateTime t = dosfs::Now();
    const norvo::JobTime today{t.year, t.month, t.day, t.hour, t.minute};
    // A time equal to the clock is due, and text that is no time does not hold the job back.
    // Returning here leaves `kind` at kLeave, so neither the job file nor the entry changes.
    if (const auto after = faxserver::ParseScheduleTime(fields.after, today);
        after && *after > now) {
      d.count = Decision::kNotDue;
      return d;
    }
    if (job.Has("#PROCESS")) {
      const auto last = faxserver::ParseScheduleTime(fields.process, today);
      // A call at 10:00 with an interval of 5 minutes is due again at 10:05. An unreadable
      // #PROCESS counts as second 0, which leaves the job due at once.
      const faxserver::Seconds next =
          (last ? *last : 0) + faxserver::Seconds{IntervalMinutes(fields.interval)} * 60;
      if (next > now) {
        d.count = Decision::kNotDue;
        return d;
      }
    }
    const Rule* rule = RuleFor(fields.fax);
    const Outcome outcome = rule ? rule->outcome : Outcome::kSuccess;
    Sleep(rule ? rule->delayMs : 0);
    // Taken after the delay, so the status lines carry the time the call ended.
    const std::string stamp = faxserver::NowText();
    d.kind = Decision::kSettle;
    switch (outcome) {
      case Outcome::kSuccess:
        d.lines = faxserver::SentLines(job, stamp, norvo::Trim(fields.fax), "9600", Pages(job));
        d.letter = 'S';
        d.count = Decision::kSent;
        d.log = "sent to " + fields.fax;
        break;
      case Outcome::kBusy:
      case Outcome::kNoAnswer: {
        const char* status = outcome == Outcome::kBusy ? "Busy" : "No Answer";
        d.lines = {"#PROCESS " + stamp, std::string("#STATUS ") + status};
        // With 1 left, the job gets "#ATTEMPT" with 0 and stays waiting; the next unanswered call
        // finds 0 and settles the entry as "HE".
        const int left = norvo::LeadingNumber16(fields.attempt);
        if (left > 0) {
          d.lines.push_back("#ATTEMPT " + norvo::NumberText(left - 1));
          d.kind = Decision::kAppend;
          d.count = Decision::kRetried;
          d.log = std::string(status) + ", " + std::to_string(left) + " retries left (rule " +
                  OutcomeName(outcome) + ")";
        } else {
          d.lines.push_back("#COMPLETE " + stamp);
          d.letter = 'E';
          d.count = Decision::kFailed;
          d.log = std::string(status) + ", no retries left";
        }
        break;
      }
      case Outcome::kFailure:
        d.lines = {"#PROCESS " + stamp, "#STATUS Failed", "#COMPLETE " + stamp};
        d.letter = 'E';
        d.count = Decision::kFailed;
        d.log = "failed";
        break;
    }
    return d;
  }

 private:
  const Rule* RuleFor(const std::string& fax) const {
    for (const Rule& r : rules_) {
      if (dosfs::MatchesPattern(fax, r.pattern)) return &r;
    }
    return nullptr;
  }
  // Refers to the caller's list, which must outlive the back end.
  const std::vector<Rule>& rules_;
};

}  // namespace

std::optional<Rule> ParseRule(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  Rule r;
  r.pattern = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  const std::size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string ms = rest.substr(at + 1);
    // Seven digits at most keep the value within what std::stoi can return.
    if (ms.empty() || ms.find_first_not_of("0123456789") != std::string::npos || ms.size() > 7) {
      return std::nullopt;
    }
    r.delayMs = std::stoi(ms);
    rest.resize(at);
  }
  rest = norvo::UpperAscii(rest);
  if (rest == "SUCCESS") {
    r.outcome = Outcome::kSuccess;
  } else if (rest == "BUSY") {
    r.outcome = Outcome::kBusy;
  } else if (rest == "NOANSWER") {
    r.outcome = Outcome::kNoAnswer;
  } else if (rest == "FAILURE") {
    r.outcome = Outcome::kFailure;
  } else {
    return std::nullopt;
  }
  return r;
}

Simulator::Simulator(Options options, std::function<void(const std::string&)> log)
    : options_(std::move(options)), log_(std::move(log)) {}

void Simulator::Log(const std::string& text) const {
  std::string line = text;
  if (options_.stampLog) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    line = std::to_string(ns.count()) + " " + text;
  }
  if (log_) {
    log_(line);
  } else {
    std::printf("norvo-faxsim: %s\n", line.c_str());
    std::fflush(stdout);
  }
}

bool Simulator::Signalled() { return faxserver::TakeWorkSignal(options_.userDir); }

PassReport Simulator::RunOnce() {
  RuleBackend backend(options_.rules);
  return faxserver::RunPass({options_.userDir, options_.busyLetter}, backend,
                            [this](const std::string& l) { Log(l); });
}

void Simulator::Watch(const std::function<bool()>& stop, const std::function<void()>& ready) {
  using Clock = std::chrono::steady_clock;
  // An hour back makes the first pass due at once for any rescan time up to an hour.
  auto last = Clock::now() - std::chrono::hours(1);
  bool first = true;
  while (!stop()) {
    const bool due = Clock::now() - last >= std::chrono::milliseconds(options_.rescanMs);
    // The signal is asked first so that it is taken even when a rescan is due. It is reset before
    // the pass, so a visit during the pass brings another one.
    if (Signalled() || due) {
      RunOnce();
      last = Clock::now();
    }
    if (first) {
      first = false;
      if (ready) ready();
    }
    // Sleeps in short steps so that a stop is noticed within about 10 ms, even with a long poll
    // time.
    for (int slept = 0; slept < options_.pollMs && !stop(); slept += 10) Sleep(10);
  }
}

}  // namespace faxsim
