#include "tools/faxserver/server.h"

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
  if (err == 0 && stop == bytes.size()) {
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') err = out.WriteText("\r\n");
    if (err == 0) err = out.WriteLine(norvo::kCtrlZLine);
  }
  if (err != 0) return err;
  return Commit(out);
}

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

std::optional<Seconds> ParseScheduleTime(std::string_view text, const norvo::JobTime& today) {
  const std::string s = norvo::Trim(text);
  norvo::JobTime day = today;
  std::string_view clock = s;
  const std::size_t blank = s.find(' ');
  if (blank != std::string::npos) {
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
  if (colon != 1 && colon != 2) return std::nullopt;
  int hour = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsDigit(clock[i])) return std::nullopt;
    hour = hour * 10 + (clock[i] - '0');
  }
  const int minute = two(colon + 1);
  int second = 0;
  if (minute < 0) return std::nullopt;
  if (clock.size() == colon + 6 && clock[colon + 3] == ':') {
    second = two(colon + 4);
    if (second < 0) return std::nullopt;
  } else if (clock.size() != colon + 3) {
    return std::nullopt;
  }
  if (minute > 59 || second > 59 || hour > 24 || (hour == 24 && (minute != 0 || second != 0))) {
    return std::nullopt;
  }
  day.hour = 0;
  day.minute = 0;
  return SecondsOf(day) + hour * 3600 + minute * 60 + second;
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

int Job::CountAfter(std::string_view key, std::string_view after) const {
  const std::string k = std::string(key) + " ", a = std::string(after) + " ";
  int n = 0;
  ForEachLine(bytes, [&](std::string_view l, std::size_t) {
    if (StartsWith(l, a)) n = 0;
    if (StartsWith(l, k)) ++n;
  });
  return n;
}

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
      i += c == '\r' && i + 1 < n && bytes[i + 1] == '\n' ? 2 : 1;
      start = i;
      continue;
    }
    ++i;
  }
  if (start < n) line(bytes.substr(start), start);
  return n;
}

bool IsOwnJobFile(const std::string& userDir, const std::string& jobPath) {
  const std::string name = norvo::UpperAscii(BaseName(jobPath));
  // FDn.TX, n 0 to 49999 written without leading zeros
  if (name.size() < 6 || name.substr(0, 2) != "FD" || name.substr(name.size() - 3) != ".TX") {
    return false;
  }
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
  if (work.OpenBinary(path, dosfs::Access::ReadWrite) != 0 || !says(work, "work")) return false;
  work.Seek(0);
  work.Write("idle", 4);
  work.Close();
  return true;
}

namespace {

bool HasServerEntry(std::string_view queue) {
  bool found = false;
  ForEachLine(queue, [&](std::string_view raw, std::size_t) {
    const std::size_t lead = raw.find_first_not_of(' ');
    if (!found && lead != std::string_view::npos) {
      found = norvo::ParseQueueLine(raw.substr(lead)).type == 'Q';
    }
  });
  return found;
}

}  // namespace

bool QueueHasWork(const std::string& userDir) {
  // A queue is a few kilobytes; one that is larger is looked at in full by the pass itself.
  constexpr std::size_t kLook = 1 << 16;
  std::string bytes;
  const int err = dosfs::LookAtFile(userDir + "norvoq.dat", kLook, bytes);
  if (dosfs::IsNotFound(err)) return false;  // the directory is there, without a queue
  return err != 0 || bytes.size() >= kLook || HasServerEntry(bytes);
}

PassReport RunPass(const PassOptions& options, Backend& backend, const Log& log) {
  PassReport report;
  const std::string& dir = options.userDir;
  const std::string queuePath = dir + "norvoq.dat";
  dosfs::StationLock exclusion;
  if (const int err = exclusion.Acquire(norvo::ExclusionPathFor(queuePath)); err != 0) {
    log("cannot take the stations' exclusion: error " + std::to_string(err));
    report.waiting = true;
    return report;
  }
  SetLockByte(dir, options.busyLetter, log);
  backend.BeginDirectory(dir);

  std::string queue;
  if (const int read = ReadBytes(queuePath, queue); read != 0) {
    if (!dosfs::IsNotFound(read)) {
      log("cannot read the queue: error " + std::to_string(read));
      report.waiting = true;
    }
    SetLockByte(dir, 'D', log);
    return report;
  }

  const std::size_t stop = ForEachLine(queue, [&](std::string_view raw, std::size_t offset) {
    const std::size_t lead = raw.find_first_not_of(' ');
    if (lead == std::string_view::npos) return;
    const norvo::QueueLine q = norvo::ParseQueueLine(raw.substr(lead));
    if (q.type != 'Q') return;
    const std::string& path = q.jobPath;
    auto settle = [&](char status, const std::string& what) {
      queue[offset + lead] = 'H';
      if (raw.size() > lead + 1) queue[offset + lead + 1] = status;
      report.queueChanged = true;
      log(path + ": " + what + " (H" + status + ")");
    };
    const bool own = IsOwnJobFile(dir, path);
    Job job;
    job.path = path;
    int jerr = own ? ReadBytes(path, job.bytes) : dosfs::kErrFileNotFound;
    if (dosfs::IsSharingConflict(jerr)) {
      ++report.skipped;
      log(path + ": in use, left for the next pass");
      return;
    }
    if (jerr == 0) {
      ForEachLine(job.bytes, [&](std::string_view l, std::size_t) {
        norvo::ApplyJobFileLine(l, job.fields);
      });
    }
    auto apply = [&](const Decision& d) {
      Count(report, d.count);
      if (d.kind == Decision::kLeave) {
        if (!d.log.empty()) log(path + ": " + d.log);
        return;
      }
      if (jerr == 0 && !d.lines.empty()) {
        if (const int werr = WriteJobFile(job, d.lines); werr != 0) {
          ++report.skipped;
          log(path + ": cannot write the status lines, error " + std::to_string(werr));
          return;
        }
      }
      if (d.kind == Decision::kSettle) {
        settle(d.letter, d.log);
      } else if (!d.log.empty()) {
        log(path + ": " + d.log);
      }
    };
    if (q.status == 'D') {
      apply(backend.Withdrawn(jerr == 0 ? &job : nullptr));
      return;
    }
    if (!own) {
      ++report.unusable;
      settle('F', "not a job file of this directory, left untouched");
      return;
    }
    if (jerr != 0 || norvo::Trim(job.fields.fax).empty()) {
      ++report.unusable;
      settle('F', jerr != 0 ? "job file unusable, error " + std::to_string(jerr)
                            : std::string("job file has no fax number"));
      return;
    }
    if (job.Has("#COMPLETE")) {  // finished in a pass whose queue rewrite failed
      const bool ok = job.fields.status == "Sent";
      const bool deleted = job.fields.status == "Deleted";
      ok ? ++report.sent : deleted ? ++report.deleted : ++report.failed;
      settle(ok ? 'S' : deleted ? 'D' : 'E', "finished earlier");
      return;
    }
    apply(backend.Waiting(job));
  });

  report.waiting = HasServerEntry(std::string_view(queue).substr(0, stop));
  if (report.queueChanged) {
    if (const int err = WriteQueue(queuePath, queue, stop); err != 0) {
      report.queueWriteFailed = true;
      report.waiting = true;
      log("cannot rewrite the queue: error " + std::to_string(err));
    }
  }
  SetLockByte(dir, 'D', log);
  return report;
}

}  // namespace faxserver
