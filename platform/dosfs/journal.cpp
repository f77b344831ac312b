/*
 * Converts a rewrite journal to bytes and back, and runs the shared rewrite procedures on a Disk.
 * Encode and Decode are two sides of one layout, and NamedIn and CompleteFor also parse its
 * header, so a change of format touches all four. Rewrite, Replay and Overwrite each wrap the
 * caller's Disk in a fresh OnDisk, so positions and cached content last for one call.
 */
#include "platform/dosfs/journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/dosfs/rewrite_journal.h"

namespace dosfs::journal {
namespace {
constexpr std::string_view kMagic = "NORVOJ1 ";
constexpr std::string_view kTrailer = "NORVOJ1 END\r\n";

// Folds ASCII letters only, so bytes above 127 in a name have to match exactly.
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
    // A longer extension is cut to three characters: in "NAME.JSON" the dot is at 4, so the first
    // 7 characters stay and the result is "NAME.JS$".
    out.append(name.substr(0, dot + 3)).push_back('$');
  } else {
    out.append(name).push_back('$');
  }
  return out;
}

std::uint32_t Checksum(std::string_view content) {
  std::uint32_t h = 2166136261u;
  for (const char c : content) {
    // Where char is signed, byte 0x80 would without the cast widen to 0xFFFFFF80 and change the
    // sum's upper bits.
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
  // Eight digits from the highest down, leading zeros included, because the readers take exactly
  // eight.
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(sum >> shift) & 15];
  out += ' ';
  out.append(fileName);
  out += "\r\n";
  out.append(content);
  out.append(kTrailer);
  return out;
}

// `content` is assigned only after every check has passed, so a false result leaves it as it was.
bool Decode(std::string_view journal, std::string_view fileName, std::string& content) {
  if (journal.substr(0, kMagic.size()) != kMagic) return false;
  const std::size_t eol = journal.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view head = journal.substr(kMagic.size(), eol - kMagic.size());
  std::size_t i = 0;
  std::uint64_t length = 0;
  while (i < head.size() && head[i] >= '0' && head[i] <= '9' && i < 12) length = length * 10 + static_cast<std::uint64_t>(head[i++] - '0');
  // Reading stops after 12 digits, which keeps the value far from overflowing 64 bits; a
  // thirteenth digit then fails the test for a space.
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
  // The size must match to the byte: content "AB" for "A.TXT" has a 26-byte header line, so 26 + 2
  // + 13 = 41. This also bounds `length` by the journal's real size, so the casts below lose
  // nothing.
  if (journal.size() != body + length + kTrailer.size()) return false;
  const std::string_view data = journal.substr(body, static_cast<std::size_t>(length));
  if (journal.substr(body + static_cast<std::size_t>(length)) != kTrailer) return false;
  if (Checksum(data) != sum) return false;
  content.assign(data);
  return true;
}

std::string NamedIn(std::string_view journal) {
  const std::size_t eol = journal.find("\r\n");
  if (eol == std::string_view::npos || journal.substr(0, kMagic.size()) != kMagic) return {};
  const std::string_view head = journal.substr(kMagic.size(), eol - kMagic.size());
  // length, sum, name
  const std::size_t a = head.find(' ');
  if (a == 0 || a == std::string_view::npos) return {};
  const std::size_t b = head.find(' ', a + 1);
  // The sum has to fill the eight places between the spaces: with a one-digit length a is 1 and b
  // must be 10.
  if (b == std::string_view::npos || b != a + 9) return {};
  for (std::size_t i = 0; i < a; ++i)
    if (head[i] < '0' || head[i] > '9') return {};
  for (std::size_t i = a + 1; i < b; ++i) {
    const char c = head[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
  }
  return std::string(head.substr(b + 1));
}

std::string CompleteFor(std::string_view journal) {
  // The header line: "NORVOJ1 " length " " sum " " name.
  const std::size_t eol = journal.find("\r\n");
  if (eol == std::string_view::npos) return {};
  const std::string_view head = journal.substr(0, eol);
  std::size_t at = 0;
  // Steps past three spaces and takes the rest whole, so a name may contain spaces. Malformed
  // fields are left for Decode to refuse.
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

// The rewrite and the replay are those of rewrite_journal.h, on the back end's Disk: the
// primitive operations in terms of the Disk's (a position kept per handle, a journal read
// whole on its first read).
class OnDisk final : public rewrite::Primitives {
 public:
  explicit OnDisk(Disk& disk) : disk_(disk) {}

  int Probe(std::string_view path) override {
    int h = -1;
    const int err = disk_.OpenRead(path, h);
    if (err == 0) disk_.Close(h);
    return err == 32 || err == 70 ? 0 : err;  // there, and open elsewhere
  }
  int OpenRead(std::string_view path, int& handle) override {
    const int err = disk_.OpenRead(path, handle);
    if (err == 0) state_[handle] = {};
    return err;
  }
  int OpenHold(std::string_view path, int& handle, bool create) override {
    // OpenHeld would create a missing file, so the probe comes first; a file held elsewhere passes
    // it and gets its error from OpenHeld.
    if (!create) {
      const int err = Probe(path);
      if (err != 0 && err != 32 && err != 70) return err;  // missing: not made here
    }
    const int err = disk_.OpenHeld(path, handle);
    if (err == 0) state_[handle] = {};
    return err;
  }
  int CreateNew(std::string_view path, int& handle) override {
    const int err = disk_.CreateNew(path, handle);
    if (err == 0) state_[handle] = {};
    return err;
  }
  int Read(int handle, void* buffer, std::uint32_t size, std::uint32_t& got) override {
    State& st = state_[handle];
    got = 0;
    // The file is loaded once and served in pieces: ten bytes read four at a time give 4, 4, 2 and
    // then 0, which with a return of 0 marks the end.
    if (!st.cached) {
      if (const int err = disk_.ReadAll(handle, st.cache); err != 0) return err;
      st.cached = true;
    }
    if (st.pos < st.cache.size()) {
      got = static_cast<std::uint32_t>(std::min<std::size_t>(size, st.cache.size() - st.pos));
      std::memcpy(buffer, st.cache.data() + st.pos, got);
      st.pos += got;
    }
    return 0;
  }
  int Write(int handle, const void* buffer, std::uint32_t size) override {
    State& st = state_[handle];
    const int err = disk_.WriteAt(handle, static_cast<std::uint32_t>(st.pos),
                                  std::string_view(static_cast<const char*>(buffer), size));
    if (err == 0) st.pos += size;
    // Dropped even after a failure, since part of the data may have reached the disk; the next
    // Read loads the file again.
    st.cached = false;
    return err;
  }
  int Seek(int handle, std::uint32_t position) override {
    state_[handle].pos = position;
    return 0;
  }
  int Length(int handle, std::uint32_t& length) override { return disk_.Size(handle, length); }
  // Grows the file but never shrinks it, and leaves the position alone. From 100 bytes to 5000,
  // one byte is written at 4999; the early return also keeps `length - 1` from wrapping at 0.
  int Reserve(int handle, std::uint32_t length) override {
    std::uint32_t old = 0;
    if (const int err = disk_.Size(handle, old); err != 0) return err;
    if (length <= old) return 0;
    const char zero = 0;  // the byte at the new end takes every cluster up to it
    state_[handle].cached = false;
    return disk_.WriteAt(handle, length - 1, std::string_view(&zero, 1));
  }
  // The cut falls at the handle's current position, so the caller has to bring it there first.
  int Truncate(int handle) override {
    state_[handle].cached = false;
    return disk_.Truncate(handle, static_cast<std::uint32_t>(state_[handle].pos));
  }
  int Commit(int handle) override { return disk_.Commit(handle); }
  int Close(int handle) override {
    state_.erase(handle);
    return disk_.Close(handle);
  }
  int Delete(std::string_view path) override { return disk_.Delete(path); }

 private:
  struct State {
    std::size_t pos = 0;
    bool cached = false;
    std::string cache;
  };
  Disk& disk_;
  std::map<int, State> state_;
};

}  // namespace

int Rewrite(Disk& disk, std::string_view path, std::string_view content, bool* journalInTheWay) {
  OnDisk ops(disk);
  return rewrite::Rewrite(ops, path, content, journalInTheWay);
}

int Replay(Disk& disk, std::string_view path) {
  const std::string jpath = rewrite::JournalPath(path);
  // An empty path means that the file keeps no journal, so there is nothing to settle.
  if (jpath.empty()) return 0;
  OnDisk ops(disk);
  return rewrite::Settle(ops, path, jpath);
}

int Overwrite(Disk& disk, std::string_view path, std::string_view content) {
  OnDisk ops(disk);
  return rewrite::Overwrite(ops, path, content);
}

}  // namespace dosfs::journal
