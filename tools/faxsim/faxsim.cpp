#include "tools/faxsim/faxsim.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"

namespace faxsim {

namespace {

using norvo::JobFields;
using norvo::JobTime;

constexpr int kShareTries = 200;  // short retries of a file another station holds
constexpr int kSharePauseMs = 5;

void Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

JobTime Now() {
  const dosfs::DateTime t = dosfs::Now();
  return {t.year, t.month, t.day, t.hour, t.minute};
}

std::string NowText() { return norvo::FormatJobTime(Now()); }

template <class F>
int Retrying(F attempt) {
  int err = 0;
  for (int i = 0; i < kShareTries; ++i) {
    err = attempt();
    if (!dosfs::IsSharingConflict(err)) return err;
    Sleep(kSharePauseMs);
  }
  return err;
}

// Reads a text file to its end or Ctrl-Z: 0 or the error number.
int ReadLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  dosfs::File f;
  const int err = Retrying([&] { return f.OpenInput(path); });
  if (err != 0) return err;
  std::string line;
  int got = 0;
  while ((got = f.ReadLine(line)) == 0) lines.push_back(line);
  // A read that fails part-way is no end of the file: rewriting what was read would lose
  // the rest.
  if (got != dosfs::kErrEndOfFile) {
    lines.clear();
    return got;
  }
  return f.Close();
}

// Replaces a file with `lines` followed by the Ctrl-Z line: 0 or the error number.
int WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  dosfs::ReplaceFile out;
  int err = out.Begin(path);
  for (const std::string& l : lines) {
    if (err == 0) err = out.WriteLine(l);
  }
  if (err == 0) err = out.WriteLine(norvo::kCtrlZLine);
  if (err != 0) return err;
  return Retrying([&] { return out.Commit(); });
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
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

int Pages(const JobFields& job, bool coverPage) {
  int pages = coverPage ? 1 : 0;
  if (!job.copy.empty()) {
    dosfs::File f;
    if (f.OpenBinary(job.copy, dosfs::Access::Read) == 0) {
      const std::int64_t size = f.Size();
      pages += size <= 0 ? 1 : static_cast<int>((size + 2999) / 3000);
    }
  }
  return pages == 0 ? 1 : pages;
}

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

long IntervalMinutes(const std::string& value) {
  // "d hh:mm:ss"
  const std::string v = norvo::Trim(value);
  const std::size_t blank = v.find(' ');
  if (blank == std::string::npos) return 0;
  const std::string clock = v.substr(blank + 1);
  const std::size_t c1 = clock.find(':');
  const std::size_t c2 = clock.find(':', c1 == std::string::npos ? 0 : c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos) return 0;
  auto num = [](const std::string& s) -> long {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::stol(s);
  };
  const long days = num(v.substr(0, blank));
  const long hours = num(clock.substr(0, c1));
  const long minutes = num(clock.substr(c1 + 1, c2 - c1 - 1));
  if (days < 0 || hours < 0 || minutes < 0) return 0;
  return (days * 24 + hours) * 60 + minutes;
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

void Simulator::SetLockByte(char letter) {
  dosfs::File lock;
  const int err = Retrying([&] {
    return lock.OpenBinary(Path("locked.lck"), dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
  });
  if (err != 0) {
    Log("cannot mark the lock file: error " + std::to_string(err));
    return;
  }
  lock.Write(&letter, 1);
  lock.Close();
}

const Rule* Simulator::RuleFor(const std::string& fax) const {
  for (const Rule& r : options_.rules) {
    if (dosfs::MatchesPattern(fax, r.pattern)) return &r;
  }
  return nullptr;
}

bool Simulator::Signalled() {
  dosfs::File work;
  if (!dosfs::FileExists(Path("norvoq.wrk"))) return false;
  if (work.OpenBinary(Path("norvoq.wrk"), dosfs::Access::ReadWrite) != 0) return false;
  char head[4] = {};
  std::size_t got = 0;
  if (work.Read(head, 4, got) != 0 || got != 4 || std::string_view(head, 4) != "work") {
    return false;
  }
  work.Seek(0);
  work.Write("idle", 4);
  work.Close();
  return true;
}

PassReport Simulator::RunOnce() {
  PassReport report;
  const std::string queuePath = Path("norvoq.dat");
  dosfs::StationLock exclusion;
  if (const int err = exclusion.Acquire(norvo::ExclusionPathFor(queuePath)); err != 0) {
    Log("cannot take the stations' exclusion: error " + std::to_string(err));
    return report;
  }
  SetLockByte(options_.busyLetter);

  std::vector<std::string> queue;
  const int read = ReadLines(queuePath, queue);
  if (read != 0) {
    if (!dosfs::IsNotFound(read)) Log("cannot read the queue: error " + std::to_string(read));
    SetLockByte('D');
    return report;
  }
  const JobTime now = Now();
  const long nowMinutes = norvo::JobTimeMinutes(now);

  for (std::string& line : queue) {
    const norvo::QueueLine q = norvo::ParseQueueLine(line);
    if (q.type != 'Q') continue;
    const std::string& path = q.jobPath;
    std::vector<std::string> job;
    const int jerr = ReadLines(path, job);
    if (dosfs::IsSharingConflict(jerr)) {
      ++report.skipped;
      Log(path + ": in use, left for the next pass");
      continue;
    }
    auto settle = [&](char status, const char* what) {
      line = norvo::FormatQueueLine(std::string("H") + status + path);
      report.queueChanged = true;
      Log(path + ": " + what + " (H" + status + ")");
    };
    if (q.status == 'D') {
      if (jerr == 0) {
        job.push_back("#STATUS Deleted");
        job.push_back("#COMPLETE " + NowText());
        if (WriteLines(path, job) != 0) {
          ++report.skipped;
          continue;
        }
      }
      ++report.deleted;
      settle('D', "deleted before sending");
      continue;
    }
    JobFields fields;
    for (const std::string& l : job) norvo::ApplyJobFileLine(l, fields);
    if (jerr != 0 || norvo::Trim(fields.fax).empty()) {
      ++report.unusable;
      settle('F', jerr != 0 ? ("job file unusable, error " + std::to_string(jerr)).c_str()
                            : "job file has no fax number");
      continue;
    }
    bool processedBefore = false, complete = false, coverPage = false;
    for (const std::string& l : job) {
      processedBefore = processedBefore || StartsWith(l, "#PROCESS ");
      complete = complete || StartsWith(l, "#COMPLETE ");
      if (StartsWith(l, "#CP ")) coverPage = norvo::Trim(l.substr(4)) == "Y";
    }
    if (complete) {  // finished in a pass whose queue rewrite failed
      const bool ok = fields.status == "Sent";
      ok ? ++report.sent : ++report.failed;
      settle(ok ? 'S' : 'E', "finished earlier");
      continue;
    }
    if (const auto after = norvo::ParseJobTime(fields.after);
        after && norvo::JobTimeMinutes(*after) > nowMinutes) {
      ++report.notDue;
      continue;
    }
    if (processedBefore) {
      const auto last = norvo::ParseJobTime(fields.process);
      const long next =
          (last ? norvo::JobTimeMinutes(*last) : 0) + IntervalMinutes(fields.interval);
      if (next > nowMinutes) {
        ++report.notDue;
        continue;
      }
    }
    const Rule* rule = RuleFor(fields.fax);
    const Outcome outcome = rule ? rule->outcome : Outcome::kSuccess;
    Sleep(rule ? rule->delayMs : 0);
    const std::string stamp = NowText();
    std::vector<std::string> added = {"#PROCESS " + stamp};
    char letter = 0;  // 0: stays waiting
    std::string what;
    switch (outcome) {
      case Outcome::kSuccess:
        added.push_back("#STATUS Sent");
        added.push_back("#COMPLETE " + stamp);
        added.push_back("#CSI " + norvo::Trim(fields.fax));
        added.push_back("#CONNECT 9600");
        added.push_back("#NUMPAGE " + std::to_string(Pages(fields, coverPage)));
        added.push_back(std::string("#COV ") + (coverPage ? "Y" : "N"));
        added.push_back("#FOR " + fields.recipName);
        letter = 'S';
        what = "sent to " + fields.fax;
        break;
      case Outcome::kBusy:
      case Outcome::kNoAnswer: {
        const char* status = outcome == Outcome::kBusy ? "Busy" : "No Answer";
        added.push_back(std::string("#STATUS ") + status);
        const int left = norvo::LeadingNumber16(fields.attempt);
        if (left > 0) {
          added.push_back("#ATTEMPT " + norvo::NumberText(left - 1));
          what = std::string(status) + ", " + std::to_string(left) + " retries left";
        } else {
          added.push_back("#COMPLETE " + stamp);
          letter = 'E';
          what = std::string(status) + ", no retries left";
        }
        break;
      }
      case Outcome::kFailure:
        added.push_back("#STATUS Failed");
        added.push_back("#COMPLETE " + stamp);
        letter = 'E';
        what = "failed";
        break;
    }
    job.insert(job.end(), added.begin(), added.end());
    if (const int werr = WriteLines(path, job); werr != 0) {
      ++report.skipped;
      Log(path + ": cannot write the status lines, error " + std::to_string(werr));
      continue;
    }
    if (letter == 0) {
      ++report.retried;
      Log(path + ": " + what + " (rule " + OutcomeName(outcome) + ")");
    } else {
      letter == 'S' ? ++report.sent : ++report.failed;
      settle(letter, what.c_str());
    }
  }

  if (report.queueChanged) {
    if (const int err = WriteLines(queuePath, queue); err != 0) {
      report.queueWriteFailed = true;
      Log("cannot rewrite the queue: error " + std::to_string(err));
    }
  }
  SetLockByte('D');
  return report;
}

void Simulator::Watch(const std::function<bool()>& stop, const std::function<void()>& ready) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now() - std::chrono::hours(1);
  bool first = true;
  while (!stop()) {
    const bool due = Clock::now() - last >= std::chrono::milliseconds(options_.rescanMs);
    if (Signalled() || due) {
      RunOnce();
      last = Clock::now();
    }
    if (first) {
      first = false;
      if (ready) ready();
    }
    for (int slept = 0; slept < options_.pollMs && !stop(); slept += 10) Sleep(10);
  }
}

}  // namespace faxsim
