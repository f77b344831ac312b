#include "platform/dosfs/journal.h"

#include <string>

namespace dosfs::journal {
namespace {
constexpr std::string_view kMagic = "NORVOJ1 ";
constexpr std::string_view kTrailer = "NORVOJ1 END\r\n";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}
}  // namespace

std::string_view NameOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string PathFor(std::string_view filePath) {
  const std::string_view name = NameOf(filePath);
  std::string out(filePath.substr(0, filePath.size() - name.size()));
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    out.append(name).append(".$$$");
  } else if (name.size() - dot - 1 >= 3) {
    out.append(name.substr(0, dot + 3)).push_back('$');
  } else {
    out.append(name).push_back('$');
  }
  return out;
}

std::uint32_t Checksum(std::string_view content) {
  std::uint32_t h = 2166136261u;
  for (const char c : content) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string Encode(std::string_view fileName, std::string_view content) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(kMagic);
  out += std::to_string(content.size());
  out += ' ';
  const std::uint32_t sum = Checksum(content);
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(sum >> shift) & 15];
  out += ' ';
  out.append(fileName);
  out += "\r\n";
  out.append(content);
  out.append(kTrailer);
  return out;
}

bool Decode(std::string_view journal, std::string_view fileName, std::string& content) {
  if (journal.substr(0, kMagic.size()) != kMagic) return false;
  const std::size_t eol = journal.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view head = journal.substr(kMagic.size(), eol - kMagic.size());
  std::size_t i = 0;
  std::uint64_t length = 0;
  while (i < head.size() && head[i] >= '0' && head[i] <= '9' && i < 12) length = length * 10 + static_cast<std::uint64_t>(head[i++] - '0');
  if (i == 0 || i >= head.size() || head[i] != ' ') return false;
  ++i;
  std::uint32_t sum = 0;
  for (int k = 0; k < 8; ++k, ++i) {
    if (i >= head.size()) return false;
    const char c = head[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    sum = (sum << 4) | static_cast<std::uint32_t>(d);
  }
  if (i >= head.size() || head[i] != ' ' || !SameName(head.substr(i + 1), fileName)) return false;
  const std::size_t body = eol + 2;
  if (journal.size() != body + length + kTrailer.size()) return false;
  const std::string_view data = journal.substr(body, static_cast<std::size_t>(length));
  if (journal.substr(body + static_cast<std::size_t>(length)) != kTrailer) return false;
  if (Checksum(data) != sum) return false;
  content.assign(data);
  return true;
}

std::string CompleteFor(std::string_view journal) {
  // The header line: "NORVOJ1 " length " " sum " " name.
  const std::size_t eol = journal.find("\r\n");
  if (eol == std::string_view::npos) return {};
  const std::string_view head = journal.substr(0, eol);
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = head.find(' ', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  const std::string name(head.substr(at));
  std::string content;
  if (name.empty() || !Decode(journal, name, content)) return {};
  return name;
}

namespace {
constexpr int kOkay = 0;
constexpr int kExists = 75;  // kErrPathFileAccess
constexpr int kShared = 32;  // kErrSharingViolation

// A file whose journal name would be the file's own (an extension ending in "$") has none.
bool HasJournal(std::string_view path) {
  return !NameOf(path).empty() && !SameName(NameOf(PathFor(path)), NameOf(path));
}

int WriteContent(Disk& disk, int handle, std::string_view content) {
  std::uint32_t old = 0;
  if (int err = disk.Size(handle, old); err != kOkay) return err;
  if (int err = disk.WriteAt(handle, 0, content); err != kOkay) return err;
  if (int err = disk.Truncate(handle, static_cast<std::uint32_t>(content.size())); err != kOkay) return err;
  return disk.Commit(handle);
}
}  // namespace

int Rewrite(Disk& disk, std::string_view path, std::string_view content) {
  int file = -1;
  if (int err = disk.OpenHeld(path, file); err != kOkay) return err;
  std::uint32_t old = 0;
  if (int err = disk.Size(file, old); err != kOkay) {
    disk.Close(file);
    return err;
  }
  // 1. The journal, complete and committed before the file is touched.
  if (!HasJournal(path)) {
    disk.Close(file);
    return kExists;
  }
  const std::string jpath = PathFor(path);
  int jh = -1;
  int err = disk.CreateNew(jpath, jh);
  if (err == kExists) {
    // Left by a writer that stopped (its writer would hold the file, which we hold now). This
    // file's complete journal is put in place first: deleted alone, a stop right after would
    // leave the file half rewritten without it. Another file's is left to that file.
    std::string data;
    int rh = -1;
    err = disk.OpenRead(jpath, rh);
    if (err == kOkay) {
      err = disk.ReadAll(rh, data);
      disk.Close(rh);
    }
    const std::string owner = err == kOkay ? CompleteFor(data) : std::string();
    std::string stale;
    if (err == kOkay && !owner.empty() && !SameName(owner, NameOf(path))) err = kShared;
    if (err == kOkay && !owner.empty() && Decode(data, NameOf(path), stale)) {
      if (stale.size() > old) {  // the file's space, as a replay takes it
        err = disk.WriteAt(file, static_cast<std::uint32_t>(stale.size() - 1), stale.substr(stale.size() - 1));
      }
      if (err == kOkay) err = WriteContent(disk, file, stale);
      if (err == kOkay) err = disk.Size(file, old);
    }
    if (err == kOkay) err = disk.Delete(jpath);
    if (err == kOkay) err = disk.CreateNew(jpath, jh);
  }
  if (err == kOkay) {
    err = disk.WriteAt(jh, 0, Encode(NameOf(path), content));
    if (err == kOkay) err = disk.Commit(jh);
    const int cerr = disk.Close(jh);
    if (err == kOkay) err = cerr;
    if (err != kOkay) disk.Delete(jpath);
  }
  if (err != kOkay) {
    disk.Close(file);
    return err;
  }
  // 2. The space a longer content needs: a full disk fails here, and the file goes back to
  // its old size with its old bytes before the journal is dropped.
  if (content.size() > old) {
    err = disk.WriteAt(file, static_cast<std::uint32_t>(content.size() - 1), content.substr(content.size() - 1));
    if (err == kOkay) err = disk.Commit(file);
    if (err != kOkay) {
      if (disk.Truncate(file, old) == kOkay && disk.Commit(file) == kOkay) disk.Delete(jpath);
      disk.Close(file);
      return err;
    }
  }
  // 3. The file in place; 4. the journal goes.
  err = WriteContent(disk, file, content);
  const int ferr = disk.Close(file);
  if (err == kOkay) err = ferr;
  if (err != kOkay) return err;  // the journal stays: the next visit completes the rewrite
  disk.Delete(jpath);
  return kOkay;
}

void Replay(Disk& disk, std::string_view path) {
  if (!HasJournal(path)) return;
  const std::string jpath = PathFor(path);
  int jh = -1;
  if (disk.OpenRead(jpath, jh) != kOkay) return;  // the usual case: no journal
  disk.Close(jh);
  // Read under the file's hold: a station that replayed it meanwhile, and a writer that
  // rewrote the file since, are done, and their journal is gone or new.
  int file = -1;
  if (disk.OpenHeld(path, file) != kOkay) return;  // its writer is at work
  std::string data;
  int rerr = disk.OpenRead(jpath, jh);
  if (rerr == kOkay) {
    rerr = disk.ReadAll(jh, data);
    disk.Close(jh);
  }
  if (rerr != kOkay) {  // gone meanwhile, or unreadable: left as it is
    disk.Close(file);
    return;
  }
  std::string content;
  if (Decode(data, NameOf(path), content)) {
    const int err = WriteContent(disk, file, content);
    disk.Close(file);
    if (err != kOkay) return;  // kept for the next visit
  } else {
    disk.Close(file);
    if (!CompleteFor(data).empty()) return;  // another file's: left to that file
  }
  disk.Delete(jpath);
}

}  // namespace dosfs::journal
