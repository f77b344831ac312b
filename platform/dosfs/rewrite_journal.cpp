// The rewrite journal (rewrite_journal.h): names, format, rewrite and settle on a back end's
// primitive file operations.
#include "platform/dosfs/rewrite_journal.h"

#include <algorithm>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"

namespace dosfs::rewrite {
namespace {

constexpr std::uint32_t kReadChunk = 16384;
constexpr int kSettleTries = 4;  // a journal replaced under the hold is read again this often
constexpr int kInPlaceTries = 3;  // writes in place of a committed content before it is left
constexpr int kRemoveTries = 3;   // deletes of a journal before it counts as one that stays

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The whole of an open file, read in chunks.
int ReadAll(Primitives& ops, int handle, std::string& out) {
  out.clear();
  std::uint32_t length = 0;
  if (const int err = ops.Length(handle, length); err != kOk) return err;
  if (const int err = ops.Seek(handle, 0); err != kOk) return err;
  out.resize(length);
  std::uint32_t have = 0;
  while (have < length) {
    const std::uint32_t want = std::min(kReadChunk, length - have);
    std::uint32_t got = 0;
    if (const int err = ops.Read(handle, out.data() + have, want, got); err != kOk) return err;
    if (got == 0) break;  // shorter than its length said: a torn journal
    have += got;
  }
  out.resize(have);
  return kOk;
}

// Reads the journal at `path`: 0 (bytes filled), 53 when there is none, 32 when its writer
// holds it, or the error.
int ReadJournal(Primitives& ops, std::string_view path, std::string& bytes) {
  int h = -1;
  if (const int err = ops.OpenRead(path, h); err != kOk) return IsNotFound(err) ? kErrFileNotFound : err;
  const int err = ReadAll(ops, h, bytes);
  const int cerr = ops.Close(h);
  return err != kOk ? err : cerr;
}

// Writes `content` over the held file from offset 0 and cuts it there, with the space taken
// first: 0 or the error. A failure to reserve sets the file back to its old length, so the old
// content is untouched.
int WriteInPlace(Primitives& ops, int held, std::string_view content) {
  const auto size = static_cast<std::uint32_t>(content.size());
  std::uint32_t old = 0;
  if (const int err = ops.Length(held, old); err != kOk) return err;
  if (size > old) {
    if (const int err = ops.Reserve(held, size); err != kOk) {
      if (ops.Seek(held, old) == kOk) ops.Truncate(held);
      return err;
    }
  }
  if (const int err = ops.Seek(held, 0); err != kOk) return err;
  if (const int err = ops.Write(held, content.data(), size); err != kOk) return err;
  if (const int err = ops.Truncate(held); err != kOk) return err;
  return ops.Commit(held);
}

// Deletes the journal, a few times while it fails: 0 (gone, or not there), or the last error.
int RemoveJournal(Primitives& ops, std::string_view journalPath) {
  int err = kOk;
  for (int i = 0; i < kRemoveTries; ++i) {
    err = ops.Delete(journalPath);
    if (err == kOk || IsNotFound(err)) return kOk;
  }
  return err;
}

int SettleOnce(Primitives& ops, std::string_view filePath, std::string_view journalPath, int held,
               Settled& what, bool& again);

}  // namespace

std::string JournalPath(std::string_view filePath) {
  if (journal::NameOf(filePath).empty()) return {};
  std::string path = journal::PathFor(filePath);
  if (SameFileName(journal::NameOf(path), journal::NameOf(filePath))) return {};  // its own
  return path;
}

std::string CompleteJournalOf(std::string_view bytes) { return journal::CompleteFor(bytes); }
std::string HeaderNameOf(std::string_view bytes) { return journal::NamedIn(bytes); }

namespace {

int SettleOnce(Primitives& ops, std::string_view filePath, std::string_view journalPath, int held,
               Settled& what, bool& again) {
  again = false;
  what = Settled::kNone;
  int err = ops.Probe(journalPath);
  if (IsNotFound(err)) return kOk;  // the usual case
  if (err != kOk) return err;
  // Under the file's hold: no writer of the file is at work, and no other station settles it.
  int h = held;
  bool missing = false;
  if (h < 0) {
    err = ops.OpenHold(filePath, h, false);
    if (IsSharingConflict(err)) {
      what = Settled::kBusy;
      return kOk;  // its writer or another settler is at work: the caller's open waits for it
    }
    missing = IsNotFound(err);
    if (err != kOk && !missing) return err;
    if (missing) h = -1;
  }
  auto release = [&](int result) {
    if (held < 0 && h >= 0) {
      const int cerr = ops.Close(h);
      if (result == kOk) result = cerr;
    }
    h = -1;
    return result;
  };
  std::string bytes;
  err = ReadJournal(ops, journalPath, bytes);
  if (err == kErrFileNotFound) return release(kOk);  // settled meanwhile
  if (IsSharingConflict(err)) {  // its writer (of a file sharing the name) has it open
    what = Settled::kBusy;
    return release(held >= 0 ? kErrSharingViolation : kOk);
  }
  if (err != kOk) return release(err);
  // Whose it is, by its header: another file's, whole or torn, is none of this visit's business.
  const std::string header = HeaderNameOf(bytes);
  if (!header.empty() && !SameFileName(header, journal::NameOf(filePath))) {
    what = Settled::kForeign;
    return release(kOk);
  }
  const std::string named = CompleteJournalOf(bytes);
  if (named.empty()) {
    // Torn: its writer died before the commit, before touching any file.
    const int derr = RemoveJournal(ops, journalPath);
    if (derr == kOk) {
      what = Settled::kRemoved;
      return release(kOk);
    }
    if (IsSharingConflict(derr)) {
      what = Settled::kBusy;
      return release(held >= 0 ? kErrSharingViolation : kOk);
    }
    return release(derr);
  }
  if (missing) {
    // The file went after the crash: it is made again, and the journal settled under its hold.
    err = ops.OpenHold(filePath, h, true);
    if (IsSharingConflict(err)) {
      what = Settled::kBusy;
      return kOk;
    }
    if (err != kOk) return err;
    release(kOk);
    again = true;
    return kOk;
  }
  std::string content;
  journal::Decode(bytes, named, content);
  if (const int werr = WriteInPlace(ops, h, content); werr != kOk) return release(werr);
  // In place: the journal must go now. One that stayed would bring this content back over a
  // later rewrite by rename, so a journal that cannot be deleted blocks the file.
  if (const int derr = RemoveJournal(ops, journalPath); derr != kOk) return release(derr);
  what = Settled::kReplayed;
  return release(kOk);
}

}  // namespace

int Settle(Primitives& ops, std::string_view filePath, std::string_view journalPath, int held,
           Settled* what) {
  Settled found = Settled::kNone;
  int err = kOk;
  for (int i = 0; i < kSettleTries; ++i) {
    bool again = false;
    err = SettleOnce(ops, filePath, journalPath, held, found, again);
    if (err != kOk || !again) break;
    found = Settled::kBusy;
  }
  if (what != nullptr) *what = found;
  if (err == kOk && found == Settled::kBusy && held >= 0) return kErrSharingViolation;
  return err;
}

int Rewrite(Primitives& ops, std::string_view filePath, std::string_view journalPath,
            std::string_view content, bool* journalInTheWay) {
  if (journalInTheWay != nullptr) *journalInTheWay = false;
  auto journals = [&](int err) {  // an error that is the journal's
    if (journalInTheWay != nullptr) *journalInTheWay = true;
    return err;
  };
  if (journalPath.empty() || content.size() > 0xFFFFF000u) return kErrBadFileName;
  const std::string bytes = journal::Encode(journal::NameOf(filePath), content);
  // 1. The hold: from here on every other open of the file is refused.
  int h = -1;
  if (const int err = ops.OpenHold(filePath, h, true); err != kOk) return err;
  auto closeFile = [&](int result) {
    const int cerr = ops.Close(h);
    return result != kOk ? result : cerr;
  };
  // 2. What an earlier writer left. Another file's journal keeps the name taken.
  Settled found = Settled::kNone;
  if (const int err = Settle(ops, filePath, journalPath, h, &found); err != kOk) {
    return closeFile(IsSharingConflict(err) ? err : journals(err));
  }
  if (found == Settled::kForeign) return closeFile(journals(kErrAccessDenied));
  // 3. The journal, complete and committed before the file is touched.
  int jh = -1;
  if (const int err = ops.CreateNew(journalPath, jh); err != kOk) {
    // The name was taken since the settle: a writer of a file sharing the journal name.
    if (err == kErrPathFileAccess) return closeFile(kErrSharingViolation);
    return closeFile(journals(err));
  }
  bool journalOpen = true;
  auto closeJournal = [&] {
    if (journalOpen) ops.Close(jh);
    journalOpen = false;
  };
  int err = ops.Write(jh, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (err != kOk) {
    // Not written whole, so torn (its trailer comes last): nothing happened, whether it can
    // be removed now or is removed by the next visit.
    closeJournal();
    RemoveJournal(ops, journalPath);
    return closeFile(err);
  }
  err = ops.Commit(jh);
  if (err != kOk) {
    closeJournal();
    // Taken back, nothing happened. A journal that stays is whole and may be on the disk, to
    // be put in place by the next visit: then the change is under way, and is made now.
    if (RemoveJournal(ops, journalPath) == kOk) return closeFile(err);
  }
  // 4. A longer content's space first. A failure here leaves the old content whole, and the
  // change is taken back unless its journal cannot be removed (then it goes on as committed).
  std::uint32_t old = 0;
  err = ops.Length(h, old);
  if (err == kOk && content.size() > old) {
    err = ops.Reserve(h, static_cast<std::uint32_t>(content.size()));
    if (err != kOk) {
      if (ops.Seek(h, old) == kOk) ops.Truncate(h);
      closeJournal();
      if (RemoveJournal(ops, journalPath) == kOk) return closeFile(err);
    }
  }
  // 5. The file in place. The change is committed: a failure is met by writing it again at
  // once, and failing that the journal completes it at the next visit.
  err = WriteInPlace(ops, h, content);
  for (int again = 1; err != kOk && again < kInPlaceTries; ++again) {
    err = WriteInPlace(ops, h, content);
  }
  // 6. The journal goes once the file holds the content; the hold ends last. A journal that
  // cannot be removed holds the same content, and blocks the file until it is gone.
  closeJournal();
  if (err == kOk) RemoveJournal(ops, journalPath);
  ops.Close(h);
  return kOk;
}

int Rewrite(Primitives& ops, std::string_view filePath, std::string_view content,
            bool* journalInTheWay) {
  if (journalInTheWay != nullptr) *journalInTheWay = false;
  const std::string journal = JournalPath(filePath);
  if (journal.empty()) return kErrPathFileAccess;
  return Rewrite(ops, filePath, journal, content, journalInTheWay);
}

int Overwrite(Primitives& ops, std::string_view filePath, std::string_view content) {
  if (content.size() > 0xFFFFF000u) return kErrBadFileName;
  int h = -1;
  if (const int err = ops.OpenHold(filePath, h, true); err != kOk) return err;
  const int err = WriteInPlace(ops, h, content);
  const int cerr = ops.Close(h);
  return err != kOk ? err : cerr;
}

}  // namespace dosfs::rewrite
