// The rewrite journal (rewrite_journal.h): names, format, rewrite and settle on a back end's
// primitive file operations.
#include "platform/dosfs/rewrite_journal.h"

#include <zlib.h>

#include <algorithm>

#include "platform/dosfs/dosfs.h"

namespace dosfs::rewrite {
namespace {

constexpr std::string_view kMagic = "NORVO-JOURNAL 1\r\n";
constexpr std::string_view kMarker = "NORVO-JOURNAL END ";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kCrcDigits = 8;
constexpr std::uint32_t kReadChunk = 16384;
constexpr int kSettleTries = 4;  // a journal replaced under the hold is read again this often

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void AppendHex(std::string& out, std::uint32_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15u];
}

bool ParseHex(std::string_view s, std::uint32_t& v) {
  if (s.size() != kCrcDigits) return false;
  v = 0;
  for (const char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

bool ParseLength(std::string_view s, std::uint64_t& v) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
  v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v <= kMaxJournalContent;
}

// The next line of `bytes` from `at` without its CR LF; false when no CR LF ends it.
bool NextLine(std::string_view bytes, std::size_t& at, std::string_view& line) {
  const std::size_t end = bytes.find(kCrLf, at);
  if (end == std::string_view::npos) return false;
  line = bytes.substr(at, end - at);
  at = end + kCrLf.size();
  return true;
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxJournalName) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '\\' || c == '/' || c == ':') return false;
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

// The path of `name` in the directory of `filePath`.
std::string Beside(std::string_view filePath, std::string_view name) {
  std::string out(filePath.substr(0, filePath.size() - NameOf(filePath).size()));
  out.append(name);
  return out;
}

int SettleOnce(Primitives& ops, std::string_view filePath, std::string_view journalPath, int held,
               Settled& what, bool& again);

}  // namespace

std::string_view NameOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string JournalName(std::string_view fileName) {
  if (fileName.empty() || fileName == "." || fileName == "..") return {};
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(fileName) + ".$$$";
  const std::string_view ext = fileName.substr(dot + 1);
  if (ext.empty()) return std::string(fileName) + "$$$";
  if (ext.back() == '$') return {};
  std::string out(fileName);
  if (ext.size() >= 3) {
    out.back() = '$';
  } else {
    out += '$';
  }
  return out;
}

std::string JournalPath(std::string_view filePath) {
  const std::string name = JournalName(NameOf(filePath));
  if (name.empty()) return {};
  return Beside(filePath, name);
}

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
  uLong c = crc;
  std::size_t at = 0;
  while (at < bytes.size()) {  // zlib takes the length as a 32-bit unsigned
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<std::uint32_t>(c);
}

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string EncodeJournal(std::string_view fileName, std::string_view content) {
  if (!ValidName(fileName) || content.size() > kMaxJournalContent) return {};
  std::string out(kMagic);
  out.append(fileName).append(kCrLf);
  out.append(std::to_string(content.size())).append(kCrLf);
  const std::uint32_t crc = Crc32(content, Crc32(out));
  AppendHex(out, crc);
  out.append(kCrLf);
  out.append(content);
  out.append(kMarker);
  AppendHex(out, crc);
  out.append(kCrLf);
  return out;
}

bool DecodeJournal(std::string_view bytes, Journal& out) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return false;
  std::size_t at = kMagic.size();
  std::string_view name, length, crcText;
  if (!NextLine(bytes, at, name) || !ValidName(name)) return false;
  if (!NextLine(bytes, at, length)) return false;
  const std::size_t headEnd = at;  // the sum covers the lines up to here
  if (!NextLine(bytes, at, crcText)) return false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  if (!ParseLength(length, size) || !ParseHex(crcText, crc)) return false;
  const std::size_t markerLen = kMarker.size() + kCrcDigits + kCrLf.size();
  if (bytes.size() - at != size + markerLen) return false;
  const std::string_view content = bytes.substr(at, static_cast<std::size_t>(size));
  const std::string_view marker = bytes.substr(at + static_cast<std::size_t>(size));
  std::string expected(kMarker);
  AppendHex(expected, crc);
  expected.append(kCrLf);
  if (marker != expected) return false;
  if (Crc32(content, Crc32(bytes.substr(0, headEnd))) != crc) return false;
  out.fileName.assign(name);
  out.content.assign(content);
  return true;
}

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
  Journal j;
  if (!DecodeJournal(bytes, j)) {
    // Torn: its writer died before the commit, before touching any file.
    const int derr = ops.Delete(journalPath);
    if (derr == kOk || IsNotFound(derr)) {
      what = Settled::kRemoved;
      return release(kOk);
    }
    what = Settled::kBusy;
    return release(held >= 0 ? kErrSharingViolation : kOk);
  }
  if (!SameFileName(j.fileName, NameOf(filePath))) {
    what = Settled::kForeign;
    release(kOk);
    if (held < 0) return kOk;  // a reader of this file is not concerned
    // A writer needs the name: the other file's journal is put in place first.
    Settled other = Settled::kNone;
    const std::string otherPath = Beside(filePath, j.fileName);
    if (const int oerr = Settle(ops, otherPath, journalPath, -1, &other); oerr != kOk) return oerr;
    if (other == Settled::kBusy || other == Settled::kForeign) return kErrSharingViolation;
    again = true;  // look once more: the name may be free now
    return kOk;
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
  if (const int werr = WriteInPlace(ops, h, j.content); werr != kOk) return release(werr);
  // In place: the journal is no longer needed. A delete that fails leaves a journal that
  // equals the file, which a later replay writes again to no effect.
  ops.Delete(journalPath);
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
            std::string_view content) {
  const std::string bytes = EncodeJournal(NameOf(filePath), content);
  if (bytes.empty() || journalPath.empty()) return kErrBadFileName;
  // 1. The hold: from here on every other open of the file is refused.
  int h = -1;
  if (const int err = ops.OpenHold(filePath, h, true); err != kOk) return err;
  auto closeFile = [&](int result) {
    const int cerr = ops.Close(h);
    return result != kOk ? result : cerr;
  };
  // 2. What an earlier writer left.
  if (const int err = Settle(ops, filePath, journalPath, h); err != kOk) return closeFile(err);
  // 3. The journal, complete and committed before the file is touched.
  int jh = -1;
  if (const int err = ops.CreateNew(journalPath, jh); err != kOk) {
    // The name was taken since the settle: a writer of a file sharing the journal name.
    return closeFile(err == kErrPathFileAccess ? kErrSharingViolation : err);
  }
  int err = ops.Write(jh, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (err == kOk) err = ops.Commit(jh);
  if (err != kOk) {
    ops.Close(jh);
    ops.Delete(journalPath);
    return closeFile(err);
  }
  // 4, 5. The file in place. A failure before the first byte is written leaves the old
  // content (the journal is removed); after it, the journal completes the rewrite later.
  std::uint32_t old = 0;
  err = ops.Length(h, old);
  if (err == kOk && content.size() > old) {
    err = ops.Reserve(h, static_cast<std::uint32_t>(content.size()));
    if (err != kOk) {
      if (ops.Seek(h, old) == kOk) ops.Truncate(h);
      ops.Close(jh);
      ops.Delete(journalPath);
      return closeFile(err);
    }
  }
  if (err == kOk) err = WriteInPlace(ops, h, content);
  // 6. The journal goes once the file holds the content; the hold ends last.
  ops.Close(jh);
  if (err == kOk) ops.Delete(journalPath);
  return closeFile(err);
}

int Rewrite(Primitives& ops, std::string_view filePath, std::string_view content) {
  const std::string journal = JournalPath(filePath);
  if (journal.empty()) return kErrPathFileAccess;
  return Rewrite(ops, filePath, journal, content);
}

}  // namespace dosfs::rewrite
