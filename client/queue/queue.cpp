#include "client/queue/queue.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "client/queue/leftovers.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "client/shell/waitbox.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

std::array<std::string, kQueueCapacity> QueueEntries;
std::int16_t QueueEntryCount = 0;
std::array<std::string, kMaxListedJobs> ListedJobNames;
std::int16_t ListedJobCount = 0;

namespace {

constexpr std::int16_t kLockNotObtained = 9999;
constexpr int kShareTries = 10;  // tries of a shared file before the conflict message
constexpr int kQuickShareTries = 4;  // quick re-attempts within one try, a moment apart
constexpr int kQuickSharePauseMs = 50;
constexpr std::int16_t kWaitSeconds = 10;
constexpr int kLockReopenTries = 50;  // immediate re-opens of a lock file that will not open
constexpr int kLockReopenPauseMs = 20;
constexpr int kExclusionPauseMs = 50;       // between tries of the stations' exclusion
constexpr int kExclusionQuickTries = 6;     // tries before the wait box is shown
constexpr int kExclusionPollMs = 100;       // between tries while the wait box is shown
constexpr std::int16_t kExclusionWaitSeconds = 60;
constexpr int kRandomPicks = 1000;     // random job numbers tried before a full scan

// --- Channels ---------------------------------------------------------------------------

struct Channel {
  enum Kind { kClosed, kInput, kOutput } kind = kClosed;
  dosfs::File in;
  dosfs::ReplaceFile out;
  std::int16_t writeError = 0;  // first failed write of an output channel
  std::string blockingJournal;  // after a failed open or close: the journal in the way
  std::int16_t readError = 0;   // the failed read that ended an input channel's lines
};

std::array<Channel, kMaxChannel + 1>& Channels() {
  static std::array<Channel, kMaxChannel + 1> channels;
  return channels;
}

Channel* ChannelAt(int channel) {
  if (channel < 1 || channel > kMaxChannel) return nullptr;
  return &Channels()[static_cast<std::size_t>(channel)];
}

void DropChannel(Channel& c) {
  c.in.Close();
  c.out.Abandon();
  c.kind = Channel::kClosed;
  c.writeError = 0;
  c.readError = 0;
}

// Opens `path` on `channel`, once: 0 or the error number. The queue and job files keep a
// rewrite journal (`journal`); when one could not be settled, the channel's blockingJournal
// names it.
std::int16_t OpenChannelOnce(int channel, bool output, const std::string& path,
                             dosfs::Journal journal) {
  Channel* c = ChannelAt(channel);
  if (c == nullptr) return dosfs::kErrBadFileName;
  DropChannel(*c);
  int err = output ? c->out.Begin(path, dosfs::Links::Refuse, journal)
                   : c->in.OpenInput(path, dosfs::Sharing::Compatibility, dosfs::Links::Refuse,
                                     journal);
  c->blockingJournal = output ? c->out.BlockingJournal() : c->in.BlockingJournal();
  if (err == 0) c->kind = output ? Channel::kOutput : Channel::kInput;
  return static_cast<std::int16_t>(err);
}

// A job file in the user's directory keeps a rewrite journal; any other path a queue entry
// names (a document, a file elsewhere) has none, and no journal is touched on its account.
dosfs::Journal JobFileJournal(const std::string& path) {
  const std::string name = TrimRight(path);
  const std::size_t cut = name.find_last_of("\\/:");
  if (!IsJobFileName(cut == std::string::npos ? name : name.substr(cut + 1))) {
    return dosfs::Journal::None;
  }
  return RewrittenFileJournal(name);
}

void ShowMessage(const std::string& text) { forms::MsgBox(text, forms::kMsgOk, kTitle); }
void ShowLockConflict() { ShowMessage(std::string(kLockConflictMessage)); }

// A rewrite journal beside the queue that could not be settled (it cannot be read or removed,
// or another file's lies at the queue's journal name) keeps the queue from being used: the
// message names the journal, so that the user sees what is in the way. Returns 9999 (shown).
std::int16_t ShowBlockingJournal(const std::string& journal, std::int16_t err) {
  ShowFileError(journal, err);
  return kLockNotObtained;
}

// The wait box between two tries. A request to stop (dosfs::StopRequested: the program was
// interrupted while it makes a job) closes it within a second; then false, and the caller
// gives up without a message.
bool WaitBetweenTries(int tries) {
  if (dosfs::StopRequested()) return false;
  ShowWaitBox(static_cast<std::int16_t>(tries), kWaitSeconds);
  return !dosfs::StopRequested();
}

// Runs `attempt` until it stops failing with a sharing conflict, at most ten times with the
// wait box between tries. After the 10th conflict shows the conflict message. Returns the
// last result. Another station's rewrite holds the queue for a moment only, so each try
// first re-attempts a few times in quick succession before it counts as failed.
template <class F>
std::int16_t WithSharingRetries(F attempt) {
  int tries = 0;
  for (;;) {
    std::int16_t err = attempt();
    for (int quick = 0; quick < kQuickShareTries && IsSharingError(err) != 0; ++quick) {
      forms::Delay(kQuickSharePauseMs);
      err = attempt();
    }
    if (IsSharingError(err) == 0) return err;
    ++tries;
    if (tries >= kShareTries) {
      ShowLockConflict();
      return err;
    }
    if (!WaitBetweenTries(tries)) return err;
  }
}

// --- Queue lines held in memory ------------------------------------------------------------

// The lines of a queue file, held compactly: one buffer with each line followed by "\n" (no
// line holds one). A queue may be anything another writer left, for example millions of line
// feeds; a string object per line would cost tens of bytes for each of them.
class LineStore {
 public:
  void Reserve(std::size_t bytes) { text_.reserve(bytes); }
  void Add(std::string_view line) {
    text_.append(line);
    text_.push_back('\n');
  }
  void Clear() { text_.clear(); }
  // Calls f(line, offset) for each line from the one at byte `from` on, until f returns false.
  template <class F>
  void ForEach(F f, std::size_t from = 0) const {
    const std::string_view all(text_);
    while (from < all.size()) {
      const std::size_t nl = all.find('\n', from);
      if (!f(all.substr(from, nl - from), from)) return;
      from = nl + 1;
    }
  }
  static constexpr std::size_t kNone = std::string::npos;

 private:
  std::string text_;
};

// An overlong line among the held entries, written back as it is: before held entry
// `before` (or after the last), from byte `at` of the re-read.
struct KeptLine {
  std::size_t before = 0;
  std::size_t at = 0;
};

// The one buffer every reading of the queue reads its lines into: a line of megabytes is
// then held once, not once for each of a change's two visits. Given back after a rewrite.
std::string& QueueLineBuffer() {
  static std::string line;
  return line;
}
void ReleaseQueueLineBuffer() {
  if (QueueLineBuffer().capacity() > kMaxEntryLine) std::string().swap(QueueLineBuffer());
}

// The first `kQueueCapacity` entries of a queue by the rule of a routine, and where the lines
// beyond them begin. `take` turns a line into the entry to hold (nullopt: pass over).
struct Table {
  std::vector<std::string> held;
  std::vector<KeptLine> kept;  // overlong lines among them
  std::size_t overflowAt = LineStore::kNone;  // byte offset of the first line not held
  bool full = false;  // reading stopped at the 60th entry with lines left
};

template <class F>
Table BuildTable(const LineStore& lines, F take) {
  Table t;
  lines.ForEach([&](std::string_view line, std::size_t at) {
    if (IsOverlongQueueLine(line)) {  // no entry: kept as it is, where it is
      t.kept.push_back({t.held.size(), at});
      return true;
    }
    std::optional<std::string> entry = take(line);
    if (!entry) return true;
    if (t.held.size() >= static_cast<std::size_t>(kQueueCapacity)) {
      t.full = true;
      t.overflowAt = at;
      return false;
    }
    t.held.push_back(std::move(*entry));
    return true;
  });
  return t;
}

// The same for the queue open on the queue channel; reading stops once the table is full
// (the first visit of a change needs nothing beyond it).
template <class F>
Table ReadTable(F take) {
  Table t;
  std::string& line = QueueLineBuffer();
  while (ChannelReadLine(kQueueChannel, line)) {
    if (IsOverlongQueueLine(line)) continue;  // no entry
    std::optional<std::string> entry = take(line);
    if (!entry) continue;
    if (t.held.size() >= static_cast<std::size_t>(kQueueCapacity)) {
      t.full = true;
      break;
    }
    t.held.push_back(std::move(*entry));
  }
  return t;
}

// --- The rewrite visit ------------------------------------------------------------------

// Held from OpenQueue("OUTPUT") to CloseQueue: the stations' exclusion, the old queue file
// (open and holding every other open off, as an open for writing would, so that a peer that
// knows only the queue's file sharing cannot change it between the re-read and the rename),
// and the queue as it stood once both were taken.
struct RewriteVisit {
  dosfs::StationLock exclusion;
  dosfs::File held;
  LineStore lines;
};
std::optional<RewriteVisit>& Rewrite() {
  static std::optional<RewriteVisit> visit;
  return visit;
}

std::string ExclusionPath() { return ExclusionPathFor(QueueFilePath); }

// Takes the stations' exclusion. Another station holds it for one short change, so a few
// quick tries come first; a longer wait (up to a minute) is spent in the wait box, which
// closes as soon as the exclusion is ours. 0, or the last error.
int TakeExclusion(dosfs::StationLock& lock) {
  int err = lock.TryAcquire(ExclusionPath());
  for (int i = 0; i < kExclusionQuickTries && dosfs::IsSharingConflict(err); ++i) {
    forms::Delay(kExclusionPauseMs);
    err = lock.TryAcquire(ExclusionPath());
  }
  if (!dosfs::IsSharingConflict(err)) return err;
  ShowWaitBoxUntil(1, kExclusionWaitSeconds, kExclusionPollMs, [&] {
    err = lock.TryAcquire(ExclusionPath());
    return !dosfs::IsSharingConflict(err) || dosfs::StopRequested();
  });
  return err;
}

// Opens the queue file for the rewrite and reads it (used under the exclusion). The file is
// opened exclusively and stays open in `visit.held` until the commit; a missing queue is
// created empty first, so that it is held all the same. 0 (lines filled), 9999 (the open
// stayed refused by other stations: the conflict message has been shown), or the error
// number (of a read too, whatever its number: only an open is retried).
std::int16_t ReadQueueFresh(RewriteVisit& visit) {
  visit.lines.Clear();
  std::int16_t err = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    err = WithSharingRetries([&] {
      return static_cast<std::int16_t>(visit.held.OpenInput(
          QueueFilePath, dosfs::Sharing::Exclusive, dosfs::Links::Refuse, dosfs::Journal::Settle));
    });
    if (err != 0 && !visit.held.BlockingJournal().empty()) {
      return ShowBlockingJournal(visit.held.BlockingJournal(), err);
    }
    if (!dosfs::IsNotFound(err)) break;
    // No queue yet. Another station may make one at this moment: then it is read instead.
    const int made = dosfs::CreateNewFile(QueueFilePath);
    if (made != 0 && made != dosfs::kErrPathFileAccess) return static_cast<std::int16_t>(made);
  }
  if (IsSharingError(err) != 0) return kLockNotObtained;
  if (err != 0) return err;
  const std::int64_t size = visit.held.Size();
  if (size > 0) visit.lines.Reserve(static_cast<std::size_t>(size) + 1);
  std::string& line = QueueLineBuffer();
  int got = 0;
  while ((got = visit.held.ReadLine(line)) == 0) visit.lines.Add(line);
  // A read that fails part-way must not pass for the end of the queue: the rewrite would
  // drop every entry after it.
  if (got != dosfs::kErrEndOfFile) {
    visit.lines.Clear();
    visit.held.Close();
    return static_cast<std::int16_t>(got);
  }
  return 0;
}

// A queue line as a rewrite writes it: 30 characters; a longer one loses only its trailing
// blanks, never other text. `room` holds the padded text of a shorter one.
std::string_view PaddedLine(std::string_view entry, std::string& room) {
  if (entry.size() > kQueueEntryWidth) {
    entry = entry.substr(0, entry.find_last_not_of(' ') + 1);
    if (entry.size() >= kQueueEntryWidth) return entry;
  }
  room = FixWidth(entry, kQueueEntryWidth);
  return room;
}

void SetEntries(const std::vector<std::string>& held) {
  QueueEntryCount = static_cast<std::int16_t>(held.size());
  for (std::size_t i = 0; i < QueueEntries.size(); ++i) {
    QueueEntries[i] = i < held.size() ? held[i] : std::string();
  }
}

// Writes the rewrite: the held entries as 30-character lines with the overlong lines among
// them unchanged, the lines of the re-read from byte `overflowAt` on unchanged, then the
// Ctrl-Z line when asked. Returns the first write error.
std::int16_t WriteQueue(const std::vector<std::string>& held, const std::vector<KeptLine>& kept,
                        std::size_t overflowAt, bool ctrlZ) {
  std::int16_t err = 0;
  auto put = [&](std::string_view line) {
    const std::int16_t e = ChannelWriteLine(kQueueChannel, line);
    if (err == 0) err = e;
    return err == 0;
  };
  auto putKept = [&](const KeptLine& k) {
    Rewrite()->lines.ForEach(
        [&](std::string_view line, std::size_t) {
          put(line);
          return false;  // this line only
        },
        k.at);
  };
  std::size_t next = 0;  // the next kept line
  std::string room;
  for (std::size_t i = 0; i < held.size(); ++i) {
    for (; next < kept.size() && kept[next].before <= i; ++next) putKept(kept[next]);
    put(PaddedLine(held[i], room));
  }
  for (; next < kept.size(); ++next) putKept(kept[next]);
  if (overflowAt != LineStore::kNone) {
    Rewrite()->lines.ForEach([&](std::string_view line, std::size_t) { return put(line); },
                             overflowAt);
  }
  if (ctrlZ) put(kCtrlZLine);
  return err;
}

// Ends a rewrite visit: CloseQueue, and the message when the new queue did not replace the
// old one. Returns 0 when it did, else CloseQueue's result.
std::int16_t FinishRewriteResult(bool createMessage) {
  const std::int16_t err = CloseQueue();
  if (err == 0 || err == kLockNotObtained) return err;  // 9999: the message has been shown
  if (createMessage) {
    ShowMessage("Failed to create queue file - Error " + NumberText(err));
  } else {
    ShowFileError(QueueFilePath, err);
  }
  return err;
}
bool FinishRewrite(bool createMessage) { return FinishRewriteResult(createMessage) == 0; }

// --- Job fields -------------------------------------------------------------------------

JobFields CurrentJobFields() {
  JobFields f;
  f.recipName = JobRecipName;
  f.recipComp = JobRecipComp;
  f.recipInfo = JobRecipInfo;
  f.fax = JobFax;
  f.original = JobOriginal;
  f.copy = JobCopy;
  f.mail = JobMail;
  f.ref = JobRef;
  f.after = JobAfter;
  f.status = JobStatus;
  f.submit = JobSubmit;
  f.process = JobProcess;
  f.complete = JobComplete;
  f.csi = JobCsi;
  f.connect = JobConnect;
  f.numPage = JobNumPage;
  f.attempt = JobAttempt;
  f.interval = JobInterval;
  f.cov = JobCov;
  f.forText = JobFor;
  return f;
}

void StoreJobFields(const JobFields& f) {
  JobRecipName = f.recipName;
  JobRecipComp = f.recipComp;
  JobFax = f.fax;
  JobOriginal = f.original;
  JobCopy = f.copy;
  JobMail = f.mail;
  JobRef = f.ref;
  JobAfter = f.after;
  JobStatus = f.status;
  JobSubmit = f.submit;
  JobProcess = f.process;
  JobComplete = f.complete;
  JobCsi = f.csi;
  JobConnect = f.connect;
  JobNumPage = f.numPage;
  JobAttempt = f.attempt;
  JobInterval = f.interval;
  JobCov = f.cov;
  JobFor = f.forText;
  if (f.comment) SetCommentLine(1, *f.comment);
}

std::string NowText() {
  const dosfs::DateTime t = dosfs::Now();
  return FormatJobTime({t.year, t.month, t.day, t.hour, t.minute});
}

std::string JobFilePath(std::uint32_t n) { return UserDir + "FD" + std::to_string(n) + ".TX"; }
std::string CopyFilePath(std::uint32_t n) { return UserDir + "FD" + std::to_string(n) + ".CPY"; }

// The job file name this station has reserved (a new, empty job file held until the job is
// queued or given up; a sweep removes it only when no station holds it).
dosfs::StationLock& JobReservation() {
  static dosfs::StationLock reservation;
  return reservation;
}

// Probes a job number and reserves it: 1 taken by us, 0 in use (choose again), -1 failed
// (the message has been shown).
int ReserveJobNumber(std::uint32_t n) {
  const std::string path = JobFilePath(n);
  const int probe = dosfs::TestOpen(path);
  if (probe == 0) return 0;
  if (!dosfs::IsNotFound(probe)) {
    ShowFileError(path, static_cast<std::int16_t>(probe));
    return -1;
  }
  // The name is free: claim it in one step, so that a second station that probed the same
  // number at the same moment chooses again instead of overwriting this job.
  const int made = JobReservation().CreateNew(path);
  if (made == dosfs::kErrPathFileAccess) return 0;
  if (made != 0) {
    ShowFileError(path, static_cast<std::int16_t>(made));
    return -1;
  }
  return 1;
}

// Chooses and reserves a free job number; empty when none could be had (message shown).
std::optional<std::uint32_t> ChooseJobNumber() {
  std::uint32_t n = 0;
  for (int i = 0; i < kRandomPicks; ++i) {
    n = dosfs::RandomBelow(kJobNumberLimit);
    const int r = ReserveJobNumber(n);
    if (r == 1) return n;
    if (r < 0) return std::nullopt;
  }
  // Nearly every number is in use: look at each of them once, from the last pick on.
  for (std::uint32_t k = 1; k <= static_cast<std::uint32_t>(kJobNumberLimit); ++k) {
    const std::uint32_t m = (n + k) % kJobNumberLimit;
    const int r = ReserveJobNumber(m);
    if (r == 1) return m;
    if (r < 0) return std::nullopt;
  }
  ShowMessage("No free job file name in " + UserDir + " - delete old FD*.TX files");
  return std::nullopt;
}

void UpdateDetailsButton(std::string_view form) {
  const bool selected = forms::Ctl(form, "QUEUELIST").ListIndex() >= 0;
  forms::Ctl(form, "DETAILSBUTTON").SetEnabled(selected);
}

// A listed slot: the job file path, blank-filled to 30 characters; a longer path is kept
// whole, so that the details and the changes made from the row find the job.
std::string SlotText(const std::string& path) {
  return path.size() >= kQueueEntryWidth ? path : FixWidth(path, kQueueEntryWidth);
}

// What opening each job file gave (0 or the error number), by path.
using JobVerdicts = std::map<std::string, std::int16_t>;

void PurgeMissing(const JobVerdicts& known);

std::int16_t FillList(std::string_view form, char kind) {
  std::int16_t result = -1;
  const forms::ControlRef list = forms::Ctl(form, "QUEUELIST");
  list.Clear();
  ListedJobCount = 0;
  bool gone = false;  // a job file that is not there: its entry is purged afterwards
  JobVerdicts verdicts;

  const std::int16_t open = OpenQueue("INPUT");
  if (dosfs::IsNotFound(open)) return result;
  if (open == kLockNotObtained) return 0;
  if (open != 0) {
    ShowFileError(QueueFilePath, open);
    return result;
  }
  std::string& line = QueueLineBuffer();
  while (ChannelReadLine(kQueueChannel, line)) {
    if (IsOverlongQueueLine(line)) continue;  // no entry
    const QueueLine q = ParseQueueLine(line);
    if (q.type != kind || ListedJobCount >= kMaxListedJobs) continue;
    // A job file that could not be opened for an earlier row is not tried (nor waited for)
    // again.
    const auto seen = verdicts.find(q.jobPath);
    if (seen != verdicts.end() && seen->second != 0) continue;
    const std::int16_t err = OpenJobFile("INPUT", kJobChannel, q.jobPath);
    verdicts[q.jobPath] = err;
    if (err == 0) {
      ReadJobFile(kJobChannel);
      CloseChannel(kJobChannel);
      JobFields fields = CurrentJobFields();
      std::string row;
      if (kind == 'Q') {
        row = BuildToDoRow(fields, q.status);
      } else {
        row = BuildHistoryRow(fields, q.status);
        JobProcess = fields.process;
      }
      list.AddItem(row);
      ListedJobNames[static_cast<std::size_t>(ListedJobCount)] = SlotText(q.jobPath);
      ++ListedJobCount;
    } else {
      if (JobFileIsGone(err)) gone = true;
      if (!dosfs::IsNotFound(err)) ShowFileError(q.jobPath, err);
    }
  }
  CloseQueue();
  UpdateDetailsButton(form);
  if (list.ListCount() > 0) list.SetListIndex(0);
  // The job files just opened are not opened again.
  if (gone) PurgeMissing(verdicts);
  return result;
}

}  // namespace

// --- Channels -----------------------------------------------------------------------------

bool ChannelIsOpen(int channel) {
  const Channel* c = ChannelAt(channel);
  return c != nullptr && c->kind != Channel::kClosed;
}

bool ChannelReadLine(int channel, std::string& line) {
  Channel* c = ChannelAt(channel);
  if (c == nullptr || c->kind != Channel::kInput) return false;
  const int err = c->in.ReadLine(line);
  if (err != 0 && err != dosfs::kErrEndOfFile && c->readError == 0) {
    c->readError = static_cast<std::int16_t>(err);
  }
  return err == 0;
}

std::int16_t ChannelReadError(int channel) {
  const Channel* c = ChannelAt(channel);
  return c == nullptr || c->kind != Channel::kInput ? 0 : c->readError;
}

std::int16_t ChannelWriteLine(int channel, std::string_view line) {
  Channel* c = ChannelAt(channel);
  if (c == nullptr || c->kind != Channel::kOutput) return dosfs::kErrBadFileName;
  const std::int16_t err = static_cast<std::int16_t>(c->out.WriteLine(line));
  if (err != 0 && c->writeError == 0) c->writeError = err;
  return err;
}

namespace {

// Closes the channel; an output channel's new file is put in place, under the lock of `held`
// (the old file, held open by the caller) when given.
std::int16_t CloseChannelHolding(int channel, dosfs::File* held) {
  Channel* c = ChannelAt(channel);
  if (c == nullptr || c->kind == Channel::kClosed) return 0;
  std::int16_t err = 0;
  if (c->kind == Channel::kInput) {
    c->in.Close();
  } else if (c->writeError != 0) {
    err = c->writeError;  // a partial new file never replaces the old one
  } else {
    err = WithSharingRetries([&] {
      return static_cast<std::int16_t>(held != nullptr ? c->out.Commit(*held) : c->out.Commit());
    });
    if (IsSharingError(err) != 0) err = kLockNotObtained;
    if (err != 0 && err != kLockNotObtained && !c->out.BlockingJournal().empty()) {
      err = ShowBlockingJournal(c->out.BlockingJournal(), err);
    }
  }
  DropChannel(*c);
  return err;
}

}  // namespace

std::int16_t CloseChannel(int channel) { return CloseChannelHolding(channel, nullptr); }

// --- Lock and queue -----------------------------------------------------------------------

std::int16_t AcquireServerLock() {
  int tries = 0;
  int reopens = 0;
  int marks = 0;  // times in a row the lock file was marked free
  for (;;) {
    dosfs::File lock;
    const int open =
        lock.OpenBinary(LockFilePath, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
    if (open != 0) {
      if (!dosfs::IsSharingConflict(open)) {
        // Not another station's open of a moment: retrying cannot help.
        ShowFileError(LockFilePath, static_cast<std::int16_t>(open));
        return 0;
      }
      // Another station has the lock file open for a moment: open it again, a bounded
      // number of times.
      if (++reopens > kLockReopenTries) {
        ShowLockConflict();
        return 0;
      }
      forms::Delay(kLockReopenPauseMs);
      continue;
    }
    unsigned char byte = 0;
    std::size_t got = 0;
    const int readErr = lock.Read(&byte, 1, got);
    if (readErr == 0 && got == 1 && byte != 0) {
      lock.Close();
      if (byte == 'D') return 1;
      // The fax server is working on the queue.
      ++tries;
      if (tries >= kShareTries) {
        ShowLockConflict();
        return 0;
      }
      if (!WaitBetweenTries(tries)) return 0;
      reopens = 0;
      marks = 0;
      continue;
    }
    // Missing, empty or zeroed: no holder. Mark it free and check again.
    int err = readErr == 0 && got == 0 ? 0 : lock.Seek(0);  // an empty file is still at 0
    if (err == 0) err = lock.Write("D", 1);
    const int closed = lock.Close();
    if (err == 0) err = closed;
    if (err != 0) {
      ShowFileError(LockFilePath, static_cast<std::int16_t>(err));
      return 0;
    }
    // A first byte that never reads back (a failing disk) must not keep the client here.
    if (++marks > kLockReopenTries) {
      if (readErr != 0) {
        ShowFileError(LockFilePath, static_cast<std::int16_t>(readErr));
      } else {
        ShowLockConflict();
      }
      return 0;
    }
  }
}

void ReleaseServerLock() { dosfs::DeleteFile(LockFilePath); }

std::int16_t OpenQueue(std::string_view mode) {
  if (AcquireServerLock() == 0) return kLockNotObtained;
  const bool output = UpperAscii(mode) == "OUTPUT";
  if (!output) {
    const std::int16_t err = WithSharingRetries([] {
      return OpenChannelOnce(kQueueChannel, false, QueueFilePath, dosfs::Journal::Settle);
    });
    const std::string& journal = ChannelAt(kQueueChannel)->blockingJournal;
    if (err != 0 && !journal.empty()) return ShowBlockingJournal(journal, err);
    // After the 10th conflict the message has been shown: the caller only stops.
    return IsSharingError(err) != 0 ? kLockNotObtained : err;
  }
  // A rewrite: keep other stations out until CloseQueue and read the queue as it now is, so
  // the caller can redo its change on it. The old queue stays open, refusing every other
  // open, until the new one has replaced it.
  RewriteVisit visit;
  const int ex = TakeExclusion(visit.exclusion);
  if (dosfs::IsSharingConflict(ex)) {
    if (!dosfs::StopRequested()) ShowLockConflict();
    return kLockNotObtained;
  }
  if (ex != 0) return static_cast<std::int16_t>(ex);
  const std::int16_t read = ReadQueueFresh(visit);
  if (read != 0) return read;
  const std::int16_t err = WithSharingRetries(
      [] { return OpenChannelOnce(kQueueChannel, true, QueueFilePath, dosfs::Journal::Settle); });
  const std::string& journal = ChannelAt(kQueueChannel)->blockingJournal;
  if (err != 0 && !journal.empty()) return ShowBlockingJournal(journal, err);
  if (err != 0) return IsSharingError(err) != 0 ? kLockNotObtained : err;
  Rewrite() = std::move(visit);
  return 0;
}

std::int16_t CloseQueue() {
  std::optional<RewriteVisit>& visit = Rewrite();
  const std::int16_t err =
      CloseChannelHolding(kQueueChannel, visit ? &visit->held : nullptr);
  // The fax server is told of the visit only once the new queue (if any) is in place.
  if (err == 0) {
    dosfs::File work;
    if (work.OpenBinary(WorkFilePath, dosfs::Access::ReadWrite) == 0) {
      work.Write("work", 4);
      work.Close();
    }
  }
  if (visit) ReleaseQueueLineBuffer();
  visit.reset();  // closes the old queue and ends the exclusion
  ReleaseServerLock();
  return err;
}

std::int16_t OpenJobFile(std::string_view mode, int channel, const std::string& path) {
  const bool output = UpperAscii(mode) == "OUTPUT";
  const dosfs::Journal journal = JobFileJournal(path);
  return WithSharingRetries([&] { return OpenChannelOnce(channel, output, path, journal); });
}

std::int16_t IsSharingError(std::int16_t code) { return dosfs::IsSharingConflict(code) ? -1 : 0; }

void ShowQueueFull() {
  ShowMessage("Too many files queued - Maximum is " + NumberText(kQueueCapacity));
}

void ShowFileError(const std::string& path, std::int16_t code) {
  ShowMessage("Failed to open file " + path + " Error: " + NumberText(code));
}

namespace {

// An entry of the queue as QueueAddEntry and the room check count it: a line that is not
// blank.
std::optional<std::string> EntryOfLine(std::string_view line) {
  std::string e = Trim(line);
  if (e.empty()) return std::nullopt;
  return e;
}

enum class Added { kYes, kQueueFull, kNo };

// QueueAddEntry, telling a full queue apart. Whenever the entry is not added, the queue file
// is as it was or was written back without it: no version of the queue names it.
Added AddEntry(const std::string& entry) {
  if (!EntryFits(entry)) {
    ShowMessage("Queue entry too long - " + Trim(entry) + " - not queued");
    return Added::kNo;
  }
  QueueEntryCount = 0;
  if (dosfs::StopRequested()) return Added::kNo;
  std::int16_t open = OpenQueue("INPUT");
  if (open == kLockNotObtained) return Added::kNo;
  if (open != 0 && !dosfs::IsNotFound(open)) {
    ShowMessage("Failed to open queue file - Error " + NumberText(open));
    return Added::kNo;
  }
  if (open == 0) {
    const Table first = ReadTable(EntryOfLine);
    if (first.full) ShowQueueFull();
    SetEntries(first.held);
    CloseQueue();
  }
  if (dosfs::StopRequested()) return Added::kNo;
  open = OpenQueue("OUTPUT");
  if (open == kLockNotObtained) return Added::kNo;
  if (open != 0) {
    ShowMessage("Failed to create queue file - Error " + NumberText(open));
    return Added::kNo;
  }
  // Redo the reading on the queue as it stands under the exclusion.
  Table t = BuildTable(Rewrite()->lines, EntryOfLine);
  bool added = false;
  if (t.held.size() >= static_cast<std::size_t>(kQueueCapacity)) {
    ShowQueueFull();
  } else {
    t.held.push_back(TrimLeft(entry));
    added = true;
  }
  SetEntries(t.held);
  WriteQueue(t.held, t.kept, t.overflowAt, true);
  if (!FinishRewrite(true)) return Added::kNo;
  return added ? Added::kYes : Added::kQueueFull;
}

// Ends a rewrite visit without writing: the queue stays as it is (the visit is still
// signalled in the work file and the lock released).
void AbandonRewrite() {
  if (Channel* c = ChannelAt(kQueueChannel)) DropChannel(*c);
  CloseQueue();
}

}  // namespace

bool QueueAddEntry(const std::string& entry) { return AddEntry(entry) == Added::kYes; }

int QueueRoom() {
  QueueEntryCount = 0;
  const std::int16_t open = OpenQueue("INPUT");
  if (dosfs::IsNotFound(open)) return kQueueCapacity;
  if (open == kLockNotObtained) return -1;
  if (open != 0) {
    ShowMessage("Failed to open queue file - Error " + NumberText(open));
    return -1;
  }
  const Table t = ReadTable(EntryOfLine);
  const std::int16_t failed = ChannelReadError(kQueueChannel);
  CloseQueue();
  if (failed != 0) {
    ShowMessage("Failed to open queue file - Error " + NumberText(failed));
    return -1;
  }
  return t.full ? 0 : kQueueCapacity - static_cast<int>(t.held.size());
}

// --- Submission -----------------------------------------------------------------------------

void ClearJobFields() {
  for (std::string* s : {&JobOriginal, &JobStatus,    &JobSubmit,    &JobProcess,   &JobComplete,
                         &JobCsi,      &JobConnect,   &JobNumPage,   &JobAttempt,   &JobCopy,
                         &JobFax,      &JobRecipName, &JobRecipComp, &JobRecipInfo, &JobAfter,
                         &JobInterval, &JobRef,       &JobMail,      &JobCov,       &JobFor}) {
    s->clear();
  }
}

void ClearRecipientFields() {
  for (std::string* s :
       {&JobFax, &JobRecipName, &JobRecipComp, &JobRecipInfo, &JobNickname, &JobAfter}) {
    s->clear();
  }
  for (std::size_t k = 1; k <= 10; ++k) SetCommentLine(k, "");
}

bool SubmitJob(bool* queueFull) {
  if (queueFull != nullptr) *queueFull = false;
  static const bool swept = (SweepAbandonedJobs(), true);  // once a run, before reserving
  (void)swept;
  // An interrupt while the job is made ends it at the next step; what was made is removed
  // first (the guard ends last, after the removal).
  const dosfs::StopGuard stop;
  if (CoverPageOnly == 0 && dosfs::TestOpen(JobOriginal) != 0) {
    ShowMessage("Could not access file " + JobOriginal);
    return false;
  }
  // The longest job file name (FD49999.TX) must fit a queue entry after "QN".
  if (!EntryFits("QN" + JobFilePath(kJobNumberLimit - 1))) {
    ShowMessage("Cannot queue a fax from " + UserDir + " - the path is longer than " +
                std::to_string(kQueueEntryWidth - 12) + " characters");
    return false;
  }
  const std::optional<std::uint32_t> n = ChooseJobNumber();
  if (!n) return false;
  struct Reserved {
    ~Reserved() { JobReservation().Release(); }
  } reserved;
  const std::string jobPath = JobFilePath(*n);
  JobCopy = CopyFilePath(*n);
  // Nothing names the job's files until its entry is in the queue: a job that does not get
  // there leaves neither. The copy goes first, while the number is still reserved, so that no
  // other job takes the number and makes a copy of its own meanwhile.
  bool copyMade = false;
  auto giveUp = [&] {
    if (copyMade) dosfs::DeleteFile(JobCopy);
    dosfs::DeleteFile(jobPath, dosfs::Journal::Settle);  // the job file, or the empty file that reserved the number
    return false;
  };
  if (dosfs::StopRequested()) return giveUp();

  if (CoverPageOnly == 0) {
    std::string failed;
    const int err = dosfs::CopyFile(JobOriginal, JobCopy, &failed);
    if (err != 0) {
      if (dosfs::StopRequested()) return giveUp();  // no partial copy is left
      if (failed.empty()) failed = JobCopy;
      if (failed == JobCopy) dosfs::DeleteFile(JobCopy);  // no partial copy is left
      forms::MsgBox("Cannot make copy of file " + failed + " Error " + NumberText(err),
                    forms::kMsgOk, "");
      return giveUp();
    }
    copyMade = true;
  }
  if (dosfs::StopRequested()) return giveUp();

  const std::int16_t open = OpenJobFile("OUTPUT", kJobChannel, jobPath);
  if (open != 0) {
    if (!dosfs::StopRequested()) ShowFileError(jobPath, open);
    return giveUp();
  }
  JobRequest job;
  job.recipName = JobRecipName;
  job.recipComp = JobRecipComp;
  job.recipInfo = JobRecipInfo;
  job.fax = JobFax;
  job.original = JobOriginal;
  job.copy = JobCopy;
  job.mail = JobMail;
  job.senderName = SenderName;
  job.address1 = SenderAddress1;
  job.address2 = SenderAddress2;
  job.address3 = SenderAddress3;
  job.submit = NowText();
  job.ref = JobRef;
  job.after = JobAfter;
  job.fine = FineResolution == 1;
  job.coverPage = CoverPage == 1;
  job.retryInterval = static_cast<std::int16_t>(RetryInterval);
  job.errorRetry = static_cast<std::int16_t>(ErrorRetry);
  job.comments = CommentLines;
  for (const std::string& line : BuildJobFileLines(job)) ChannelWriteLine(kJobChannel, line);
  const std::int16_t written = CloseChannel(kJobChannel);
  if (written != 0) {
    if (written != kLockNotObtained && !dosfs::StopRequested()) ShowFileError(jobPath, written);
    return giveUp();
  }
  switch (AddEntry("QN" + jobPath)) {
    case Added::kYes:
      return true;
    case Added::kQueueFull:
      if (queueFull != nullptr) *queueFull = true;
      return giveUp();
    case Added::kNo:
      break;
  }
  return giveUp();
}

// --- Reading jobs and the lists -------------------------------------------------------------

void ReadJobFile(int channel) {
  ClearJobFields();
  JobFields fields;
  std::string line;
  while (ChannelReadLine(channel, line)) ApplyJobFileLine(line, fields);
  StoreJobFields(fields);
}

std::int16_t FillToDoList() { return FillList("ToDoForm", 'Q'); }
std::int16_t FillHistoryList() { return FillList("HISTORYFORM", 'H'); }

std::int16_t RemoveQueueEntry(const std::string& jobPath, const std::string& kind) {
  const std::string path = Trim(jobPath);
  int matched = 0;
  auto take = [&](std::string_view line) -> std::optional<std::string> {
    std::string e = Trim(line);
    const QueueLine q = ParseQueueLine(e);
    if (!e.empty() && std::string(1, q.type) == kind && Trim(q.jobPath) == path) {
      ++matched;
      if (kind == "Q") {
        if (e.size() >= 2) e[1] = 'D';
      } else {
        e.clear();
      }
    }
    return e;
  };
  QueueEntryCount = 0;
  const std::int16_t in = OpenQueue("INPUT");
  if (dosfs::IsNotFound(in)) return kEntryNotFound;  // no queue: no entry either
  if (in == kLockNotObtained) return in;
  if (in != 0) {
    ShowFileError(QueueFilePath, in);
    return in;
  }
  // This reading only fills the table; what is changed is decided on the queue as it stands
  // at the rewrite, read again then.
  const Table first = ReadTable(take);
  if (first.full) ShowQueueFull();
  SetEntries(first.held);
  CloseQueue();
  const std::int16_t open = OpenQueue("OUTPUT");
  if (open == kLockNotObtained) return open;
  if (open != 0) {
    ShowFileError(QueueFilePath, open);
    return open;
  }
  matched = 0;
  const Table t = BuildTable(Rewrite()->lines, take);
  SetEntries(t.held);
  if (matched == 0) {  // the fax server has already taken it, or it has gone: nothing to change
    AbandonRewrite();
    return kEntryNotFound;
  }
  WriteQueue(t.held, t.kept, t.overflowAt, true);
  return FinishRewriteResult(false);
}

void PurgeHistory() {
  auto take = [](std::string_view line) -> std::optional<std::string> {
    return std::string(line);
  };
  QueueEntryCount = 0;
  const std::int16_t in = OpenQueue("INPUT");
  if (dosfs::IsNotFound(in) || in == kLockNotObtained) return;
  if (in != 0) {
    ShowMessage("Failed to open queue file - Error " + NumberText(in));
    return;
  }
  const Table first = ReadTable(take);
  if (first.full) ShowQueueFull();
  SetEntries(first.held);
  CloseQueue();
  const std::int16_t open = OpenQueue("OUTPUT");
  if (open == kLockNotObtained) return;
  if (open != 0) {
    ShowMessage("Failed to create queue file - Error " + NumberText(open));
    return;
  }
  Table t = BuildTable(Rewrite()->lines, take);
  for (std::string& e : t.held) {
    if (ParseQueueLine(e).type == 'H') e.clear();
  }
  SetEntries(t.held);
  WriteQueue(t.held, t.kept, t.overflowAt, false);
  FinishRewrite(true);
}

bool JobFileIsGone(std::int16_t code) {
  switch (code) {
    case dosfs::kErrFileNotFoundDos:  // 2 file not found
    case 3:                           // path not found, as DOS numbers it
    case dosfs::kErrFileNotFound:     // 53
    case dosfs::kErrPathNotFound:     // 76, the file services' path not found
    case dosfs::kErrBadFileName:      // 64, the file services' bad file name
    case 123:                         // invalid name, as DOS numbers it
      return true;
    default:
      return false;
  }
}

void PurgeMissingJobs() { PurgeMissing({}); }

namespace {

// Drops the entries whose job file is not there. `known` holds what a list just found for
// the job files it opened; those are not opened again, nor is any job file opened twice.
void PurgeMissing(const JobVerdicts& known) {
  QueueEntryCount = 0;
  const std::int16_t in = OpenQueue("INPUT");
  if (dosfs::IsNotFound(in) || in == kLockNotObtained) return;
  if (in != 0) {
    ShowFileError(QueueFilePath, in);
    return;
  }
  // Which lines have no job file, by the line's text. Only an error that says the job file
  // is not there drops an entry: one in use by another station, or that meets a device or
  // network error, is kept.
  JobVerdicts verdicts = known;
  std::vector<std::string> kept, dropped;
  std::string& line = QueueLineBuffer();
  for (int i = 0; i < kQueueCapacity && ChannelReadLine(kQueueChannel, line); ++i) {
    if (IsOverlongQueueLine(line)) continue;  // no entry: kept
    bool keep = false;
    if (!IsBlankQueueLine(line)) {  // blank lines have no job file
      const std::string path = ParseQueueLine(line).jobPath;
      auto found = verdicts.find(path);
      if (found == verdicts.end()) {
        const std::int16_t err = OpenJobFile("INPUT", kJobChannel, path);
        CloseChannel(kJobChannel);
        found = verdicts.emplace(path, err).first;
      }
      keep = !JobFileIsGone(found->second);
    }
    (keep ? kept : dropped).push_back(line);
  }
  SetEntries(kept);
  CloseQueue();
  const std::int16_t open = OpenQueue("OUTPUT");
  if (open == kLockNotObtained) return;
  if (open != 0) {
    ShowFileError(QueueFilePath, open);
    return;
  }
  // Redo on the queue as it now stands: drop what was found missing, keep everything else
  // (lines another station added meanwhile were not checked and stay). Only the first 60
  // lines are looked at; the rest are kept as they are.
  std::vector<std::string> held;
  std::vector<KeptLine> overlong;
  std::size_t overflowAt = LineStore::kNone;
  int index = 0;
  Rewrite()->lines.ForEach([&](std::string_view l, std::size_t at) {
    if (index++ >= kQueueCapacity) {
      overflowAt = at;
      return false;
    }
    if (IsOverlongQueueLine(l)) {
      overlong.push_back({held.size(), at});
      return true;
    }
    if (IsBlankQueueLine(l)) return true;
    if (std::find(dropped.begin(), dropped.end(), l) != dropped.end()) return true;
    held.emplace_back(l);
    return true;
  });
  SetEntries(held);
  WriteQueue(held, overlong, overflowAt, true);
  FinishRewrite(false);
}

}  // namespace

void UpdateToDoDetailsButton() { UpdateDetailsButton("ToDoForm"); }
void UpdateHistoryDetailsButton() { UpdateDetailsButton("HISTORYFORM"); }

}  // namespace norvo
