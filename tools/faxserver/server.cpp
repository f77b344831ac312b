/*
 * Serves the fax queue of one user directory. RunPass takes the stations' exclusion, reads
 * norvoq.dat, asks the back end about the waiting entries with a usable job file, and carries out
 * each decision by adding status lines to the job file and turning the entry into history. A job
 * file is written before the queue, so its #COMPLETE line can settle the entry in a later pass
 * when the queue write fails. Work that needs no exclusion runs between two holds, after which the
 * queue and the job files are read afresh. Job and queue text is walked by ForEachLine, which
 * stops at the Ctrl-Z.
 */
#include "tools/faxserver/server.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"

namespace faxserver {

namespace {

constexpr int kShareTries = 200;  // short retries of a file another station holds
constexpr int kSharePauseMs = 5;
constexpr std::size_t kWriteChunk = 64 * 1024;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Repeats `attempt` while it reports a sharing conflict; success or another error returns at once.
// With 200 tries and 5 ms pauses, a file held throughout costs at least a second before the
// conflict itself is returned, which RunPass then treats as "in use".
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

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a whole file as bytes (the queue or a job file, which keep a rewrite journal): 0 or
// the error number.
int ReadBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  dosfs::File f;
  const int err = Retrying([&] {
    return f.OpenBinary(path, dosfs::Access::Read, dosfs::Sharing::Compatibility,
                        dosfs::Links::Refuse, dosfs::Journal::Settle);
  });
  if (err != 0) return err;
  const std::int64_t size = f.Size();
  if (size < 0) return dosfs::kErrDeviceIo;
  bytes.resize(static_cast<std::size_t>(size));
  // A read may deliver less than was asked for, so the loop goes on from `done` until the size is
  // reached or a read yields nothing.
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t got = 0;
    if (const int rerr = f.Read(bytes.data() + done, bytes.size() - done, got); rerr != 0) {
      bytes.clear();
      return rerr;
    }
    if (got == 0) break;  // shorter than it was a moment ago
    done += got;
  }
  // Cuts off the part of the buffer that was never filled; otherwise a file that shrank would
  // appear to end in zero bytes. A failing Close is still returned as an error, so callers must go
  // by the result and not by whether `bytes` holds something.
  bytes.resize(done);
  return f.Close();
}

// Writes `bytes` in chunks, so the replace never holds a second copy of a large file.
int WriteChunked(dosfs::ReplaceFile& out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
    const std::size_t n = std::min(kWriteChunk, bytes.size() - at);
    if (const int err = out.Write(bytes.data() + at, n); err != 0) return err;
  }
  return 0;
}

int Commit(dosfs::ReplaceFile& out) {
  return Retrying([&] { return out.Commit(); });
}

// The job file with `added` before its Ctrl-Z: every byte before the Ctrl-Z stays, the line
// the Ctrl-Z stands in and all after it stay; without a Ctrl-Z the Ctrl-Z line is added.
int WriteJobFile(const Job& job, const std::vector<std::string>& added) {
  const std::size_t z = job.bytes.find(norvo::kCtrlZ);
  const std::string_view head =
      std::string_view(job.bytes).substr(0, z == std::string::npos ? job.bytes.size() : z);
  dosfs::ReplaceFile out;
  int err = out.Begin(job.path, dosfs::Links::Refuse, dosfs::Journal::Settle);
  if (err == 0) err = WriteChunked(out, head);
  // A last line without a line break is ended first, or the first added line would be joined to
  // it. For "#FAX 1" followed directly by the Ctrl-Z, the result is "#FAX 1", a line break, the
  // added lines, then the Ctrl-Z and what followed it.
  if (err == 0 && !head.empty() && head.back() != '\n' && head.back() != '\r') {
    err = out.WriteText("\r\n");
  }
  for (const std::string& l : added) {
    if (err == 0) err = out.WriteLine(l);
  }
  if (err == 0) {
    err = z == std::string::npos ? out.WriteLine(norvo::kCtrlZLine)
                                 : WriteChunked(out, std::string_view(job.bytes).substr(z));
  }
  if (err != 0) return err;
  return Commit(out);
}

// The queue with its letters changed in place; a Ctrl-Z line is added when it has none.
int WriteQueue(const std::string& path, const std::string& bytes, std::size_t stop) {
  dosfs::ReplaceFile out;
  int err = out.Begin(path, dosfs::Links::Refuse, dosfs::Journal::Settle);
  if (err == 0) err = WriteChunked(out, bytes);
  // `stop` is what ForEachLine returned: the offset of the Ctrl-Z, which is always below the size,
  // or the size itself when there is none. Equality therefore means that the end line has to be
  // added.
  if (err == 0 && stop == bytes.size()) {
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') err = out.WriteText("\r\n");
    if (err == 0) err = out.WriteLine(norvo::kCtrlZLine);
  }
  if (err != 0) return err;
  return Commit(out);
}

// Writes the one-letter state into locked.lck. A failure to open it is logged and not returned, so
// a pass goes on without the mark; what keeps the stations apart is the exclusion that QueueHold
// takes separately.
void SetLockByte(const std::string& userDir, char letter, const Log& log) {
  dosfs::File lock;
  const int err = Retrying([&] {
    return lock.OpenBinary(userDir + "locked.lck", dosfs::Access::ReadWrite,
                           dosfs::Sharing::Exclusive);
  });
  if (err != 0) {
    log("cannot mark the lock file: error " + std::to_string(err));
    return;
  }
  lock.Write(&letter, 1);
  lock.Close();
}

void Count(PassReport& r, Decision::Count c) {
  switch (c) {
    case Decision::kSent:
      ++r.sent;
      break;
    case Decision::kRetried:
      ++r.retried;
      break;
    case Decision::kFailed:
      ++r.failed;
      break;
    case Decision::kDeleted:
      ++r.deleted;
      break;
    case Decision::kNotDue:
      ++r.notDue;
      break;
    case Decision::kSkipped:
      ++r.skipped;
      break;
    case Decision::kNone:
      break;
  }
}

// The name after the last backslash, slash or colon, so both "U:\FD7.TX" and "U:FD7.TX" give
// "FD7.TX". A path with none of these is returned whole.
std::string BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string ParentOf(const std::string& hostPath) {
  const std::size_t cut = hostPath.find_last_of('/');
  return cut == std::string::npos ? std::string() : hostPath.substr(0, cut);
}

}  // namespace

Seconds SecondsOf(const norvo::JobTime& t, int second) {
  return static_cast<Seconds>(norvo::JobTimeMinutes(t)) * 60 + second;
}

Seconds NowSeconds() {
  const dosfs::DateTime t = dosfs::Now();
  return SecondsOf({t.year, t.month, t.day, t.hour, t.minute}, t.second);
}

std::string NowText() {
  const dosfs::DateTime t = dosfs::Now();
  return norvo::FormatJobTime({t.year, t.month, t.day, t.hour, t.minute});
}

// Turns a clock time, with or without a date before it, into seconds; without a date the day is
// `today`. The text splits at the first blank, so "02-Jan-2027 9:05" gives a date and a clock,
// while a second blank between them makes the hour fail its digit check. Text that does not fit
// gives nullopt.
std::optional<Seconds> ParseScheduleTime(std::string_view text, const norvo::JobTime& today) {
  const std::string s = norvo::Trim(text);
  norvo::JobTime day = today;
  std::string_view clock = s;
  const std::size_t blank = s.find(' ');
  if (blank != std::string::npos) {
    // The date is completed with a midnight time because ParseJobTime is given a date and a time
    // together.
    const auto date = norvo::ParseJobTime(s.substr(0, blank) + " 00:00");
    if (!date) return std::nullopt;
    day = *date;
    clock = std::string_view(s).substr(blank + 1);
  }
  // h:mm, hh:mm, h:mm:ss, hh:mm:ss
  auto two = [&](std::size_t at) {
    return at + 2 <= clock.size() && IsDigit(clock[at]) && IsDigit(clock[at + 1])
               ? (clock[at] - '0') * 10 + (clock[at + 1] - '0')
               : -1;
  };
  std::size_t colon = clock.find(':');
  // Also refuses text without any colon, since npos is neither 1 nor 2.
  if (colon != 1 && colon != 2) return std::nullopt;
  int hour = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsDigit(clock[i])) return std::nullopt;
    hour = hour * 10 + (clock[i] - '0');
  }
  const int minute = two(colon + 1);
  int second = 0;
  if (minute < 0) return std::nullopt;
  // The total length decides the form: six characters from the colon on mean seconds, three mean
  // none, anything else is refused. "9:05:30" has its colon at 1 and a length of 7, so the seconds
  // are read at offset 5.
  if (clock.size() == colon + 6 && clock[colon + 3] == ':') {
    second = two(colon + 4);
    if (second < 0) return std::nullopt;
  } else if (clock.size() != colon + 3) {
    return std::nullopt;
  }
  // Hour 24 is allowed only as 24:00 or 24:00:00, the end of the day: it adds 86400 seconds to the
  // day's start and so falls on the next midnight.
  if (minute > 59 || second > 59 || hour > 24 || (hour == 24 && (minute != 0 || second != 0))) {
    return std::nullopt;
  }
  day.hour = 0;
  day.minute = 0;
  return SecondsOf(day) + hour * 3600 + minute * 60 + second;
}

// Minutes in an interval: "1 02:30:00" gives (1 * 24 + 2) * 60 + 30 = 1590. The seconds must have
// their colon but are not read. Malformed text gives 0, the same as an interval of zero.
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
    // At most six digits keeps std::stol from throwing, and keeps the sum of days, hours and
    // minutes within a 32-bit long.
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

// The value of the last line with this key, trimmed, or empty when there is none. The blank added
// to the key keeps "#FAX" from matching a longer word that begins the same way; it also means that
// a line holding the bare key does not match. Lines from the Ctrl-Z on are not seen.
std::string Job::Last(std::string_view key) const {
  std::string value;
  const std::string k = std::string(key) + " ";
  ForEachLine(bytes, [&](std::string_view l, std::size_t) {
    if (StartsWith(l, k)) value = norvo::Trim(l.substr(k.size()));
  });
  return value;
}

bool Job::Has(std::string_view key) const {
  const std::string k = std::string(key) + " ";
  bool has = false;
  ForEachLine(bytes, [&](std::string_view l, std::size_t) { has = has || StartsWith(l, k); });
  return has;
}

// Like Last, but each `after` line discards what was found before it, so only lines since the last
// `after` count. If no `after` line exists, the whole text counts.
std::string Job::LastAfter(std::string_view key, std::string_view after) const {
  const std::string k = std::string(key) + " ", a = std::string(after) + " ";
  std::string value;
  ForEachLine(bytes, [&](std::string_view l, std::size_t) {
    if (StartsWith(l, a)) value.clear();
    if (StartsWith(l, k)) value = norvo::Trim(l.substr(k.size()));
  });
  return value;
}

int Job::CountAfter(std::string_view key, std::string_view after) const {
  const std::string k = std::string(key) + " ", a = std::string(after) + " ";
  int n = 0;
  ForEachLine(bytes, [&](std::string_view l, std::size_t) {
    // The reset comes before the count, so when both keys are the same the result is 1 for the
    // last such line, not 0.
    if (StartsWith(l, a)) n = 0;
    if (StartsWith(l, k)) ++n;
  });
  return n;
}

// Hands each line, without its line break, and its offset to `line`, up to the first Ctrl-Z, and
// returns the Ctrl-Z's offset or the size when there is none. Empty lines are handed over too. For
// "A", CR, LF, "B", Ctrl-Z, "C" it calls with "A" at 0 and "B" at 3 and returns 4; "C" is never
// seen.
std::size_t ForEachLine(std::string_view bytes,
                        const std::function<void(std::string_view, std::size_t)>& line) {
  std::size_t start = 0, i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const char c = bytes[i];
    if (c == norvo::kCtrlZ) {
      if (i > start) line(bytes.substr(start, i - start), start);
      return i;
    }
    if (c == '\n' || c == '\r') {
      line(bytes.substr(start, i - start), start);
      // CR LF is one line break; a CR or LF alone is one as well. Without the step of two, every
      // CR LF would yield an extra empty line.
      i += c == '\r' && i + 1 < n && bytes[i + 1] == '\n' ? 2 : 1;
      start = i;
      continue;
    }
    ++i;
  }
  if (start < n) line(bytes.substr(start), start);
  return n;
}

// Guards which files a pass will read and write: the name must be that of a job file, and the path
// must resolve to the same host directory as the queue. An entry may name any path, so the name
// alone would not be enough. Letter case in the name does not matter; a path that cannot be
// resolved is not accepted.
bool IsOwnJobFile(const std::string& userDir, const std::string& jobPath) {
  const std::string name = norvo::UpperAscii(BaseName(jobPath));
  // FDn.TX, n 0 to 49999 written without leading zeros
  if (name.size() < 6 || name.substr(0, 2) != "FD" || name.substr(name.size() - 3) != ".TX") {
    return false;
  }
  // The five characters taken off are "FD" and ".TX": "FD123.TX" leaves "123". The length check
  // comes before std::stol, which therefore cannot overflow; "0" passes, "07" does not.
  const std::string number = name.substr(2, name.size() - 5);
  if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") !=
                                                 std::string::npos ||
      (number.size() > 1 && number[0] == '0') || std::stol(number) >= norvo::kJobNumberLimit) {
    return false;
  }
  std::string hostJob, hostQueue;
  if (dosfs::ResolvePath(jobPath, hostJob) != 0) return false;
  if (dosfs::ResolvePath(userDir + "norvoq.dat", hostQueue) != 0) return false;
  return ParentOf(hostJob) == ParentOf(hostQueue);
}

std::vector<std::string> SentLines(const Job& job, const std::string& stamp,
                                   const std::string& csi, const std::string& connect,
                                   int pages) {
  const bool cover = job.Last("#CP") == "Y";
  return {"#PROCESS " + stamp,
          "#STATUS Sent",
          "#COMPLETE " + stamp,
          "#CSI " + csi,
          "#CONNECT " + connect,
          "#NUMPAGE " + std::to_string(pages),
          std::string("#COV ") + (cover ? "Y" : "N"),
          "#FOR " + job.fields.recipName};
}

// Takes the signal that a station left in norvoq.wrk: true when the file said "work" and has been
// set to "idle", false when there is nothing to take or the file cannot be opened.
bool TakeWorkSignal(const std::string& userDir) {
  const std::string path = userDir + "norvoq.wrk";
  if (!dosfs::FileExists(path)) return false;
  // Looked at read-only first: closing a file opened for writing is a file event of its own,
  // and a watcher woken by it would look again at once, for ever.
  auto says = [&](dosfs::File& f, std::string_view word) {
    char head[4] = {};
    std::size_t got = 0;
    return f.Read(head, 4, got) == 0 && got == 4 && std::string_view(head, 4) == word;
  };
  {
    dosfs::File look;
    if (look.OpenBinary(path, dosfs::Access::Read) != 0 || !says(look, "work")) return false;
  }
  dosfs::File work;
  // The word is checked again in the second open, because the file was closed in between and may
  // have changed.
  if (work.OpenBinary(path, dosfs::Access::ReadWrite) != 0 || !says(work, "work")) return false;
  // The check has moved the position past the four bytes it read. Going back to the start makes
  // "idle" replace "work" byte for byte, with no change in length.
  work.Seek(0);
  work.Write("idle", 4);
  work.Close();
  return true;
}

namespace {

// A waiting entry of the queue: where its letters stand, and what it says.
struct Entry {
  std::size_t at = 0;    // the offset of the type letter
  std::size_t size = 0;  // the entry's length from there
  norvo::QueueLine line;
};

// Collects the entries of type 'Q', withdrawn ones included, and passes back in `stop` where the
// queue's text ends. Offsets are from the start of the queue, not of the line: a line at 32 with
// two leading blanks has its type letter at 34.
std::vector<Entry> WaitingEntries(const std::string& queue, std::size_t& stop) {
  std::vector<Entry> entries;
  stop = ForEachLine(queue, [&](std::string_view raw, std::size_t offset) {
    const std::size_t lead = raw.find_first_not_of(' ');
    if (lead == std::string_view::npos) return;
    Entry e;
    e.line = norvo::ParseQueueLine(raw.substr(lead));
    if (e.line.type != 'Q') return;
    e.at = offset + lead;
    e.size = raw.size() - lead;
    entries.push_back(std::move(e));
  });
  return entries;
}

// The job file an entry names: 0 and its bytes and fields, or the error of the read.
int ReadJob(const std::string& path, Job& job) {
  job = Job{};
  job.path = path;
  const int err = ReadBytes(path, job.bytes);
  if (err == 0) {
    ForEachLine(job.bytes, [&](std::string_view l, std::size_t) {
      norvo::ApplyJobFileLine(l, job.fields);
    });
  }
  return err;
}

// One pass's hold on a directory's queue: the stations' exclusion, the busy letter, the
// queue's bytes and what changed in them.
class QueueHold {
 public:
  // Keeps references to the options, report and log, which must outlive it. The order is Take,
  // Read, any number of Settle calls, Release; after a Release the same object can be taken and
  // read again.
  QueueHold(const PassOptions& options, PassReport& report, const Log& log)
      : options_(options), report_(report), log_(log),
        queuePath_(options.userDir + "norvoq.dat") {}

  // Takes the exclusion and marks the lock file busy; false (said in the log) when the
  // exclusion cannot be had.
  bool Take() {
    if (const int err = exclusion_.Acquire(norvo::ExclusionPathFor(queuePath_)); err != 0) {
      log_("cannot take the stations' exclusion: error " + std::to_string(err));
      return false;
    }
    SetLockByte(options_.userDir, options_.busyLetter, log_);
    return true;
  }
  // Reads the queue: false when there is none (`missing`) or it cannot be read.
  bool Read(bool& missing) {
    changed_ = false;
    missing = false;
    if (const int read = ReadBytes(queuePath_, queue_); read != 0) {
      missing = dosfs::IsNotFound(read);
      if (!missing) log_("cannot read the queue: error " + std::to_string(read));
      queue_.clear();
      return false;
    }
    entries_ = WaitingEntries(queue_, stop_);
    return true;
  }
  const std::vector<Entry>& entries() const { return entries_; }
  // Turns the entry into the history entry "H" + status.
  void Settle(const Entry& e, char status, const std::string& what) {
    // Only the two letters change, "QN" to "HS" for a sent job, so the queue keeps its length and
    // the offsets of the other entries stay right. Nothing reaches the disk until Release.
    queue_[e.at] = 'H';
    if (e.size > 1) queue_[e.at + 1] = status;
    changed_ = report_.queueChanged = true;
    log_(e.line.jobPath + ": " + what + " (H" + status + ")");
  }
  // Writes the queue back when it changed, marks the lock file free and releases the
  // exclusion.
  void Release() {
    // The queue is written while the exclusion is still held, and the lock letter is set back
    // before it is given up. A failed write is reported and not tried again here, as the change
    // mark is cleared either way.
    if (changed_) {
      if (const int err = WriteQueue(queuePath_, queue_, stop_); err != 0) {
        report_.queueWriteFailed = true;
        log_("cannot rewrite the queue: error " + std::to_string(err));
      }
      changed_ = false;
    }
    if (exclusion_.Held()) {
      SetLockByte(options_.userDir, 'D', log_);
      exclusion_.Release();
    }
  }
  // Covers a return that did not call Release; after an explicit one it finds nothing changed and
  // nothing held, and does nothing.
  ~QueueHold() { Release(); }

 private:
  const PassOptions& options_;
  PassReport& report_;
  const Log& log_;
  const std::string queuePath_;
  dosfs::StationLock exclusion_;
  std::string queue_;
  std::size_t stop_ = 0;
  std::vector<Entry> entries_;
  bool changed_ = false;
};

}  // namespace

// Runs one pass over a directory. If the first Take fails, the back end hears nothing of it; after
// BeginDirectory, every return goes through `end`, so EndDirectory is called with the finished
// report once the hold is released.
PassReport RunPass(const PassOptions& options, Backend& backend, const Log& log) {
  PassReport report;
  const std::string& dir = options.userDir;
  QueueHold hold(options, report, log);
  if (!hold.Take()) return report;
  backend.BeginDirectory(dir);
  auto end = [&](bool complete) {
    hold.Release();
    report.complete = complete;
    backend.EndDirectory(dir, report);
    return report;
  };
  bool missing = false;
  // A missing queue simply means no work, so the pass counts as complete; one that cannot be read
  // does not.
  if (!hold.Read(missing)) return end(missing);

  // Work the back end does with the exclusion released, by job file.
  struct Later {
    std::string path;
    std::function<Then()> outside;
    Then then;
  };
  std::vector<Later> later;
  auto inLater = [&](const std::string& path) {
    return std::any_of(later.begin(), later.end(), [&](const Later& l) { return l.path == path; });
  };

  // What a decision does to the entry and its job file.
  auto apply = [&](const Entry& e, const Job& job, bool readable, const Decision& d) {
    const std::string& path = e.line.jobPath;
    Count(report, d.count);
    if (d.kind == Decision::kLeave) {
      if (!d.log.empty()) log(path + ": " + d.log);
      return;
    }
    // The status lines go to disk before the entry is settled. If that fails the entry stays as it
    // is in the queue, so a later pass meets it again instead of finding history without its
    // result.
    if (readable && !d.lines.empty()) {
      if (const int werr = WriteJobFile(job, d.lines); werr != 0) {
        ++report.skipped;
        log(path + ": cannot write the status lines, error " + std::to_string(werr));
        return;
      }
    }
    if (d.kind == Decision::kSettle) {
      hold.Settle(e, d.letter, d.log);
      return;
    }
    // The entry still waits in the queue here, even if its job file has gained lines. Outside work
    // is only noted down, to run after the loop.
    if (!d.log.empty()) log(path + ": " + d.log);
    if (d.kind == Decision::kOutside && d.outside) later.push_back({path, d.outside, nullptr});
  };

  for (const Entry& e : hold.entries()) {
    const std::string& path = e.line.jobPath;
    if (inLater(path)) continue;  // the same job twice in the queue: once is enough
    const bool own = IsOwnJobFile(dir, path);
    Job job;
    // A file that is not the directory's own is never opened. It is treated as not found, which
    // lets a withdrawn entry reach the back end without a job.
    const int jerr = own ? ReadJob(path, job) : dosfs::kErrFileNotFound;
    if (dosfs::IsSharingConflict(jerr)) {
      ++report.skipped;
      log(path + ": in use, left for the next pass");
      continue;
    }
    if (jerr != 0 && !dosfs::IsNotFound(jerr)) {
      // There, but not to be read now (its permissions, the network): it waits, as it is.
      ++report.skipped;
      log(path + ": cannot read the job file, error " + std::to_string(jerr) +
          ", left for the next pass");
      continue;
    }
    // Withdrawal comes before the checks on the file, so an entry can be withdrawn even when its
    // job file is gone or names no fax number.
    if (e.line.status == 'D') {
      apply(e, job, jerr == 0, backend.Withdrawn(jerr == 0 ? &job : nullptr));
      continue;
    }
    if (!own) {
      ++report.unusable;
      hold.Settle(e, 'F', "not a job file of this directory, left untouched");
      continue;
    }
    if (jerr != 0 || norvo::Trim(job.fields.fax).empty()) {
      ++report.unusable;
      hold.Settle(e, 'F', jerr != 0 ? "job file unusable, error " + std::to_string(jerr)
                                    : std::string("job file has no fax number"));
      continue;
    }
    if (job.Has("#COMPLETE")) {  // finished in a pass whose queue rewrite failed
      // Such a job must not go to the back end as waiting again. Its last status picks the letter:
      // "Sent" gives HS, "Deleted" gives HD, anything else HE.
      const bool ok = job.fields.status == "Sent";
      const bool deleted = job.fields.status == "Deleted";
      ok ? ++report.sent : deleted ? ++report.deleted : ++report.failed;
      hold.Settle(e, ok ? 'S' : deleted ? 'D' : 'E', "finished earlier");
      continue;
    }
    apply(e, job, true, backend.Waiting(job));
  }
  if (later.empty()) return end(true);

  // The work outside: no station and no other directory waits for it.
  hold.Release();
  for (Later& l : later) l.then = l.outside();
  if (!hold.Take()) return end(false);
  // Stations may have changed the queue while it was free, so the earlier entries and their
  // offsets no longer hold. Each job is looked up again by its path, and one that no longer waits
  // is passed over without calling its `then`.
  if (!hold.Read(missing)) return end(false);
  for (const Later& l : later) {
    const auto& entries = hold.entries();
    const auto e = std::find_if(entries.begin(), entries.end(),
                                [&](const Entry& x) { return x.line.jobPath == l.path; });
    if (e == entries.end()) {
      log(l.path + ": no longer waiting in the queue");
      continue;
    }
    Job job;
    // The job file is read again for the same reason; `then` gets null when it cannot be read, and
    // no status lines are written in that case.
    const int jerr = ReadJob(l.path, job);
    Decision d = l.then(jerr == 0 ? &job : nullptr);
    // There is no second round of outside work in a pass. Left as it was, the decision would also
    // make `apply` append to `later` while this loop walks it, which can invalidate the loop's
    // iterators.
    if (d.kind == Decision::kOutside) d.kind = Decision::kLeave;
    apply(*e, job, jerr == 0, d);
  }
  return end(true);
}

}  // namespace faxserver
