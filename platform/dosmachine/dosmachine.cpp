// The simulated DOS machine.
#include "platform/dosmachine/dosmachine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dosmachine {

namespace {

// Not owned: whoever calls set_current keeps the machine alive for as long as it is current. Null
// until then.
Machine* g_current = nullptr;

// The list sits at linear address 0x70 * 16 + 0x100 = 0x800. The word just before it, at offset
// 0x00FE, holds the segment of the first memory block header.
constexpr uint16_t kListSegment = 0x0070;
constexpr uint16_t kListOffset = 0x0100;

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Turns a host errno into a DOS code: 2 file not found, 3 path not found, 4 too many open files,
// and 5 access denied for the rest. A missing name alone cannot tell 2 from 3, hence
// `parent_exists`.
uint16_t dos_error(int err, bool parent_exists) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return parent_exists ? 2 : 3;
    case EMFILE:
    case ENFILE:
      return 4;
    default:
      return 5;
  }
}

}  // namespace

Machine* current() { return g_current; }
void set_current(Machine* machine) { g_current = machine; }

// Drive C starts in its root, which the directory table stores as an empty string. Current
// directories are kept without a leading backslash.
Machine::Machine(const std::filesystem::path& c_root) : memory_(kMemorySize, 0) {
  drives_['C'] = c_root;
  directories_['C'] = "";
  // DOS's own Ctrl-C and critical-error handlers.
  set_vector(0x23, 0xF000, 0x0023);
  set_vector(0x24, 0xF000, 0x0024);
  // set_vector logs like any other call. Clearing the log makes it begin with the program's own
  // calls.
  calls.clear();
}

uint8_t* Machine::at(uint16_t segment, uint16_t offset) {
  // Addresses past the end of memory wrap to its start. The pointer is good for the one byte;
  // callers that cross a segment or memory end must ask again for each byte.
  const uint32_t linear = (static_cast<uint32_t>(segment) * 16u + offset) % kMemorySize;
  return &memory_[linear];
}

// Little-endian. The offset wraps within the segment, so a word at offset 0xFFFF takes its high
// byte from offset 0.
uint16_t Machine::peek16(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(peek(segment, offset) |
                               (peek(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

void Machine::poke16(uint16_t segment, uint16_t offset, uint16_t value) {
  *at(segment, offset) = static_cast<uint8_t>(value & 0xFF);
  *at(segment, static_cast<uint16_t>(offset + 1)) = static_cast<uint8_t>(value >> 8);
}

// Writes a pattern that check_fill can verify later. The step of 7 alone would repeat every 256
// bytes; the i >> 9 term shifts it by one every 512, so byte 512 is seed + 1 where byte 0 is seed.
// Data displaced by 512 bytes is therefore noticed.
void Machine::fill(uint16_t segment, uint32_t bytes, uint8_t seed) {
  for (uint32_t i = 0; i < bytes; ++i) {
    memory_[(segment * 16u + i) % kMemorySize] = static_cast<uint8_t>(seed + i * 7u + (i >> 9));
  }
}

// Returns the offset of the first byte that differs, or -1 when all match. The formula must stay
// identical to the one in fill.
long Machine::check_fill(uint16_t segment, uint32_t bytes, uint8_t seed) {
  for (uint32_t i = 0; i < bytes; ++i) {
    if (memory_[(segment * 16u + i) % kMemorySize] != static_cast<uint8_t>(seed + i * 7u + (i >> 9))) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

void Machine::set_first_block(uint16_t header_segment) {
  poke16(kListSegment, kListOffset - 2, header_segment);
}

// Writes a 16-byte memory block header and returns the segment where the next one belongs, so
// calls can be chained. A header at 0x1000 with size 0x10 covers 0x1001 to 0x1010 and returns
// 0x1011. Sizes are in paragraphs and leave out the header; owner 0 means free.
uint16_t Machine::put_block(uint16_t header_segment, char type, uint16_t owner, uint16_t size,
                            const char* name) {
  uint8_t* h = at(header_segment, 0);
  std::memset(h, 0, 16);
  h[0] = static_cast<uint8_t>(type);
  poke16(header_segment, 1, owner);
  poke16(header_segment, 3, size);
  // The name field has 8 bytes. A shorter name is padded with zeros, and one of 8 characters has
  // no terminator.
  std::strncpy(reinterpret_cast<char*>(h + 8), name, 8);
  return static_cast<uint16_t>(header_segment + size + 1);
}

std::vector<uint16_t> Machine::chain() {
  std::vector<uint16_t> result;
  uint16_t seg = peek16(kListSegment, kListOffset - 2);
  // The limit ends the walk when damaged headers form a loop. The block that stops the walk is
  // included, so a caller can see whether its type is the regular 'Z'.
  for (int i = 0; i < 1000; ++i) {
    result.push_back(seg);
    const uint8_t type = peek(seg, 0);
    if (type != 'M') break;
    seg = static_cast<uint16_t>(seg + peek16(seg, 3) + 1);
  }
  return result;
}

// Gives the whole of the largest free block to `owner` and returns its data segment, one above the
// header. Returns 0 and leaves `paragraphs` alone when no free block has any room.
uint16_t Machine::allocate_largest(uint16_t owner, uint16_t* paragraphs) {
  uint16_t best = 0;
  uint16_t best_size = 0;
  uint16_t seg = peek16(kListSegment, kListOffset - 2);
  for (int i = 0; i < 1000; ++i) {
    if (peek16(seg, 1) == 0) {
      // Merge the free blocks that follow, as DOS does while it looks for memory.
      while (peek(seg, 0) == 'M') {
        const uint16_t next = static_cast<uint16_t>(seg + peek16(seg, 3) + 1);
        if (peek16(next, 1) != 0) break;
        // The absorbed header becomes usable space too: sizes 3 and 4 merge to 3 + 4 + 1 = 8. The
        // type is then taken from the absorbed block, so merging with the last block makes this
        // one the last.
        poke16(seg, 3, static_cast<uint16_t>(peek16(seg, 3) + peek16(next, 3) + 1));
        *at(seg, 0) = peek(next, 0);
      }
      // Strictly larger, so of equal blocks the lowest is taken and a block of size 0 is passed
      // over.
      if (peek16(seg, 3) > best_size) {
        best = seg;
        best_size = peek16(seg, 3);
      }
    }
    if (peek(seg, 0) != 'M') break;
    seg = static_cast<uint16_t>(seg + peek16(seg, 3) + 1);
  }
  if (best == 0) return 0;
  poke16(best, 1, owner);
  if (paragraphs != nullptr) *paragraphs = best_size;
  return static_cast<uint16_t>(best + 1);
}

void Machine::free_block(uint16_t data_segment) {
  // Only the owner is cleared. Neighbouring free blocks are joined later, by allocate_largest or
  // resize_block.
  poke16(static_cast<uint16_t>(data_segment - 1), 1, 0);
}

// Works out the reachable size first and writes headers only once the request is known to fit. An
// invalid or already free block gives error 9; too little room gives error 8 with the largest
// possible size in the second reply field.
Reply Machine::resize_block(uint16_t data_segment, uint16_t paragraphs) {
  const uint16_t h = static_cast<uint16_t>(data_segment - 1);
  const uint8_t type = peek(h, 0);
  if ((type != 'M' && type != 'Z') || peek16(h, 1) == 0) {
    log(0x4A, 0, paragraphs, true);
    return {9, 0, true};
  }
  // Growing takes the free blocks that directly follow, as far as they go.
  uint16_t size = peek16(h, 3);
  uint8_t last = type;
  while (size < paragraphs && last == 'M') {
    const uint16_t next = static_cast<uint16_t>(h + size + 1);
    if (peek16(next, 1) != 0) break;
    // Counts the free block and its header: a block of 10 followed by a free one of 5 can grow to
    // 16.
    size = static_cast<uint16_t>(size + peek16(next, 3) + 1);
    last = peek(next, 0);
  }
  if (size < paragraphs) {
    log(0x4A, 0, paragraphs, true);
    return {8, size, true};
  }
  if (size == paragraphs) {
    *at(h, 0) = last;
    // An exact fit absorbs the following blocks whole, so the type of the last one absorbed has to
    // come along or the chain would lose its end.
    poke16(h, 3, size);
  } else {
    *at(h, 0) = 'M';
    poke16(h, 3, paragraphs);
    // The remainder becomes a free block with a header of its own. Of 16 paragraphs cut to 12, one
    // goes to the header and 3 stay free. It inherits the old end marker, while the resized block
    // is now followed by another and must be 'M'.
    put_block(static_cast<uint16_t>(data_segment + paragraphs), static_cast<char>(last), 0,
              static_cast<uint16_t>(size - paragraphs - 1));
    // A shrink leaves a free block that DOS merges with free blocks behind it.
    const uint16_t f = static_cast<uint16_t>(data_segment + paragraphs);
    while (peek(f, 0) == 'M') {
      const uint16_t next = static_cast<uint16_t>(f + peek16(f, 3) + 1);
      if (peek16(next, 1) != 0) break;
      poke16(f, 3, static_cast<uint16_t>(peek16(f, 3) + peek16(next, 3) + 1));
      *at(f, 0) = peek(next, 0);
    }
  }
  log(0x4A, 0, paragraphs, false);
  return {};
}

// Fills the program segment prefix: the environment segment at 0x2C, the tail length at 0x80 and
// the tail from 0x81. The environment is a row of zero-terminated strings closed by one more zero.
void Machine::set_program(uint16_t prefix, const std::string& tail, uint16_t environment_segment,
                          const std::vector<std::string>& environment) {
  prefix_ = prefix;
  poke16(prefix, 0x2C, environment_segment);
  *at(prefix, 0x80) = static_cast<uint8_t>(std::min<size_t>(tail.size(), 126));
  uint16_t o = 0x81;
  // With 126 characters the carriage return lands on 0xFF, the last byte of the 256-byte prefix.
  for (size_t i = 0; i < tail.size() && i < 126; ++i) *at(prefix, o++) = static_cast<uint8_t>(tail[i]);
  *at(prefix, o) = 0x0D;
  uint16_t e = 0;
  for (const std::string& entry : environment) {
    for (char c : entry) *at(environment_segment, e++) = static_cast<uint8_t>(c);
    *at(environment_segment, e++) = 0;
  }
  *at(environment_segment, e) = 0;
}

// Adding a letter again replaces its root and puts its current directory back to the root.
void Machine::add_drive(char letter, const std::filesystem::path& root) {
  drives_[letter] = root;
  directories_[letter] = "";
}

std::string Machine::current_directory(char letter) const {
  auto it = directories_.find(letter);
  return it == directories_.end() ? std::string() : it->second;
}

// Produces an upper-case path with a leading backslash and no drive letter, which goes to
// `letter`. With NORVO as the current directory, "sub/../x.dat" becomes "\NORVO\X.DAT". An unknown
// drive is only flagged; a path is still returned.
std::string Machine::absolute(const std::string& dos_path, char& letter, bool& bad_drive) const {
  std::string p = upper(dos_path);
  std::replace(p.begin(), p.end(), '/', '\\');
  letter = static_cast<char>('A' + drive_);
  if (p.size() >= 2 && p[1] == ':') {
    letter = p[0];
    p = p.substr(2);
  }
  bad_drive = drives_.find(letter) == drives_.end();
  // "C:X" is relative to C's own current directory, even while another drive is current.
  if (p.empty() || p[0] != '\\') {
    const std::string dir = current_directory(letter);
    p = dir.empty() ? "\\" + p : "\\" + dir + "\\" + p;
  }
  // Resolve "." and ".." parts.
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(start, end - start);
    if (part == "..") {
      // ".." in the root is dropped, so the result never climbs above the drive's root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "\\" + part;
  return out.empty() ? "\\" : out;
}

// Returns an empty path for an unknown drive. The parts appended to the drive's root are upper
// case, so on a case-sensitive host the files must be named that way.
std::filesystem::path Machine::host_path(const std::string& dos_path, bool* bad_drive) const {
  char letter = 'C';
  bool bad = false;
  const std::string abs = absolute(dos_path, letter, bad);
  if (bad_drive != nullptr) *bad_drive = bad;
  if (bad) return {};
  std::filesystem::path host = drives_.at(letter);
  size_t start = 1;
  while (start < abs.size()) {
    size_t end = abs.find('\\', start);
    if (end == std::string::npos) end = abs.size();
    host /= abs.substr(start, end - start);
    start = end + 1;
  }
  return host;
}

void Machine::log(uint8_t function, uint16_t handle, uint32_t value, bool failed) {
  calls.push_back({function, handle, value, failed});
}

// Lets a test make a chosen call fail. True means `reply` holds the outcome and the caller must
// return it; false means the call proceeds normally.
bool Machine::injected(uint8_t function, Reply& reply) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->function != function) continue;
    // `skip` counts the matching calls to let through: with 2, the third call fails. Waiting
    // entries for the same function count down together until one fires.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied and removed before it acts, because the cases below may throw and a fault must not
    // strike twice.
    const Fault fault = *it;
    faults.erase(it);
    switch (fault.kind) {
      case FaultKind::error:
        reply = {fault.error, 0, true};
        return true;
      case FaultKind::critical:
        reply = critical_error(fault.error);
        return true;
      case FaultKind::ctrl_break: {
        // The handler is looked up by the address now in the vector, so it follows whatever the
        // program installed.
        auto h = handlers.find(vector(0x23));
        if (h == handlers.end() || h->second != HandlerAction::ignore) throw ProgramAborted{0x23};
        return false;  // ignored: the call goes on
      }
    }
    return false;
  }
  return false;
}

Reply Machine::get_drive() {
  log(0x19, 0, 0, false);
  return {drive_, 0, false};
}

Reply Machine::select_drive(uint8_t drive) {
  log(0x0E, 0, drive, false);
  // An unknown drive leaves the current one unchanged and the reply looks the same. A caller has
  // to ask get_drive to find out.
  if (drives_.count(static_cast<char>('A' + drive)) != 0) drive_ = drive;
  return {26, 0, false};
}

Reply Machine::get_directory(uint8_t drive, char* buffer64) {
  Reply r;
  if (injected(0x47, r)) {
    log(0x47, 0, drive, true);
    return r;
  }
  // Here 0 is the current drive and 1 is A, whereas get_drive counts A as 0. Drive C is 3 here and
  // 2 there.
  const char letter = static_cast<char>(drive == 0 ? 'A' + drive_ : 'A' + drive - 1);
  if (drives_.count(letter) == 0) {
    log(0x47, 0, drive, true);
    return {15, 0, true};
  }
  const std::string dir = current_directory(letter);
  std::memset(buffer64, 0, 64);
  // At most 63 characters, so the cleared buffer keeps a terminating zero. The text has no leading
  // backslash.
  std::memcpy(buffer64, dir.data(), std::min<size_t>(dir.size(), 63));
  log(0x47, 0, drive, false);
  return {0x0100, 0, false};
}

Reply Machine::change_directory(const char* path) {
  char letter = 'C';
  bool bad = false;
  const std::string abs = absolute(path, letter, bad);
  std::error_code ec;
  if (bad || !std::filesystem::is_directory(host_path(path), ec)) {
    log(0x3B, 0, 0, true);
    return {3, 0, true};
  }
  // Changes the directory of the drive named in the path; the current drive stays as it is.
  directories_[letter] = abs.substr(1);
  log(0x3B, 0, 0, false);
  return {};
}

namespace {

// DOS's character devices answer to their name with any extension, in any folder.
bool is_device(const std::filesystem::path& host) {
  std::string base = upper(host.filename().string());
  // "NUL.TXT" is reduced to "NUL" before the comparison.
  base = base.substr(0, base.find('.'));
  static const char* const kDevices[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1",   "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  return false;
}

// Whether an open with `sharing` lets another open have `access` (0 read, 1 write, 2 both).
bool permits(uint8_t sharing, uint8_t access) {
  switch (sharing) {
    case 2: return access == 0;  // deny write
    case 3: return access == 1;  // deny read
    case 4: return true;         // deny none
    default: return false;       // deny all
  }
}

}  // namespace

// Null for an unknown handle and for one the running program may not use. Handles of a higher
// process number belong to a child and are out of reach.
Machine::File* Machine::reachable(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return nullptr;
  File& f = it->second;
  // A started program gets its parent's handles unless they were opened not to be inherited.
  if (f.process == process || (f.inherit && f.process < process)) return &f;
  return nullptr;
}

// Rebuilds the mode byte: read-write, deny none and not inherited give 0x80 | 0x40 | 2 = 0xC2.
// Returns -1 for an unknown handle, and reports on handles of any process.
int Machine::handle_mode(uint16_t handle) const {
  auto it = files_.find(handle);
  if (it == files_.end()) return -1;
  return (it->second.inherit ? 0 : 0x80) | it->second.share << 4 | it->second.access;
}

// Compares the request with the open handles of all processes, the caller's own included. Keys are
// normalised host paths, so different DOS spellings of one file meet.
bool Machine::sharing_conflict(const std::string& key, uint8_t access, uint8_t share) const {
  for (const auto& [handle, f] : files_) {
    if (f.device || f.key != key) continue;
    if (f.share == 0 || share == 0) {
      // Compatibility mode: only the same process may open the file again, and only so.
      if (!(f.share == 0 && share == 0 && f.process == process)) return true;
      continue;
    }
    // Both directions must agree. If a reader holds the file with deny write (2), a request to
    // write is refused whatever it would share, while a read with deny none (4) passes.
    if (!permits(f.share, access) || !permits(share, f.access)) return true;
  }
  return false;
}

// A table entry stores the offset word first and the segment after it. The result has the segment
// on top, so F000:0023 reads as 0xF0000023, the form used as the key in `handlers`.
uint32_t Machine::vector(uint8_t number) {
  const uint16_t at = static_cast<uint16_t>(number * 4);
  return static_cast<uint32_t>(peek16(0, static_cast<uint16_t>(at + 2))) << 16 | peek16(0, at);
}

// Returns the error only if the installed handler answers "fail". With any other answer, or no
// known handler, the program is aborted by an exception.
Reply Machine::critical_error(uint16_t error) {
  auto it = handlers.find(vector(0x24));
  if (it != handlers.end() && it->second == HandlerAction::fail) return {error, 0, true};
  throw ProgramAborted{0x24};
}

// Shared by create and open. The checks run in a fixed order: injected fault, mode, folder, free
// handle, sharing, host file. The first that fails decides the error.
Reply Machine::open_host(const char* path, uint8_t function, uint8_t mode, bool create) {
  Reply r;
  if (injected(function, r)) {
    log(function, 0, mode, true);
    return r;
  }
  // Bits 0 to 2 are the access, 4 to 6 the sharing, and bit 7 keeps the handle from children. 0x42
  // is read-write, deny none. A create is always read-write in compatibility mode.
  const uint8_t access = create ? 2 : mode & 7;
  const uint8_t share = create ? 0 : (mode >> 4) & 7;
  if (access > 2 || share > 4) {
    log(function, 0, mode, true);
    return {12, 0, true};
  }
  bool bad = false;
  const std::filesystem::path host = host_path(path, &bad);
  if (bad || !std::filesystem::is_directory(host.parent_path())) {
    log(function, 0, mode, true);
    return {3, 0, true};
  }
  if (static_cast<int>(files_.size()) >= kMaxHandles) {
    log(function, 0, mode, true);
    return {4, 0, true};
  }
  File file{-1, 0, host.lexically_normal().string(), access, share, (mode & 0x80) == 0,
            process, is_device(host)};
  // A device keeps fd -1: it has no host file and takes part in no sharing check.
  if (!file.device) {
    // Must come before the host open, whose O_TRUNC would otherwise empty a file that another
    // handle still holds.
    if (sharing_conflict(file.key, access, share)) {
      log(function, 0, mode, true);
      // SHARE raises a critical error for a compatibility-mode request, and fails the others.
      return share == 0 ? critical_error(kSharingViolation) : Reply{kSharingViolation, 0, true};
    }
    const int flags = create        ? O_RDWR | O_CREAT | O_TRUNC
                      : access == 0 ? O_RDONLY
                      : access == 1 ? O_WRONLY
                                    : O_RDWR;
    file.fd = ::open(host.c_str(), flags, 0644);
    // The host lets a directory be opened for reading, so it is caught here, closed again and
    // reported as access denied.
    if (file.fd < 0 || std::filesystem::is_directory(host)) {
      const int err = errno;
      if (file.fd >= 0) ::close(file.fd);
      log(function, 0, mode, true);
      return {file.fd >= 0 ? uint16_t{5} : dos_error(err, true), 0, true};
    }
  }
  // Takes the lowest free number from 5 up; 0 to 4 are never handed out.
  uint16_t handle = 5;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = file;
  log(function, handle, mode, false);
  return {handle, 0, false};
}

Reply Machine::create_file(const char* path) { return open_host(path, 0x3C, 0, true); }

Reply Machine::open_file(const char* path, uint8_t mode) {
  return open_host(path, 0x3D, mode, false);
}

// Gives the full name with its drive and doesn't ask whether the file exists.
Reply Machine::true_name(const char* path, char* buffer128) {
  Reply r;
  if (injected(0x60, r)) {
    log(0x60, 0, 0, true);
    return r;
  }
  char letter = 'C';
  bool bad = false;
  const std::string abs = absolute(path, letter, bad);
  if (bad) {
    log(0x60, 0, 0, true);
    return {15, 0, true};
  }
  std::string full = std::string(1, letter) + ":" + abs;
  // Always found, since absolute starts its result with a backslash.
  const size_t slash = abs.rfind('\\');
  if (is_device(abs.substr(slash + 1))) {
    // As MS-DOS does: the device alone, behind a forward slash.
    std::string base = abs.substr(slash + 1);
    // "C:\SUB\NUL.TXT" comes out as "C:/NUL", without folder or extension.
    full = std::string(1, letter) + ":/" + base.substr(0, base.find('.'));
  }
  std::memset(buffer128, 0, 128);
  std::memcpy(buffer128, full.data(), std::min<size_t>(full.size(), 127));
  log(0x60, 0, 0, false);
  return {};
}

Reply Machine::commit_file(uint16_t handle) {
  Reply r;
  if (injected(0x68, r)) {
    log(0x68, handle, 0, true);
    return r;
  }
  const File* f = reachable(handle);
  if (f == nullptr) {
    log(0x68, handle, 0, true);
    return {6, 0, true};
  }
  // A device has nothing to flush and still succeeds.
  if (f->fd >= 0) ::fsync(f->fd);
  log(0x68, handle, 0, false);
  return {};
}

Reply Machine::device_info(uint16_t handle) {
  Reply r;
  if (injected(0x44, r)) {
    log(0x44, handle, 0, true);
    return r;
  }
  const File* f = reachable(handle);
  if (f == nullptr) {
    log(0x44, handle, 0, true);
    return {6, 0, true};
  }
  log(0x44, handle, 0, false);
  // Devices: bit 7, and bit 2 for NUL; files: the drive number.
  const uint16_t info = f->device ? uint16_t{0x80 | 0x04} : uint16_t{2};
  return {info, info, false};
}

Reply Machine::get_vector(uint8_t number) {
  log(0x35, 0, number, false);
  const uint32_t v = vector(number);
  return {static_cast<uint16_t>(v & 0xFFFF), static_cast<uint16_t>(v >> 16), false};
}

Reply Machine::set_vector(uint8_t number, uint16_t segment, uint16_t offset) {
  log(0x25, 0, number, false);
  poke16(0, static_cast<uint16_t>(number * 4), offset);
  poke16(0, static_cast<uint16_t>(number * 4 + 2), segment);
  return {};
}

Reply Machine::close_file(uint16_t handle) {
  if (reachable(handle) == nullptr) {
    log(0x3E, handle, 0, true);
    return {6, 0, true};
  }
  // reachable yields a pointer, but erasing needs the iterator, hence the second lookup.
  auto it = files_.find(handle);
  if (it->second.fd >= 0) ::close(it->second.fd);
  files_.erase(it);
  log(0x3E, handle, 0, false);
  return {};
}

Reply Machine::seek(uint16_t handle, uint8_t method, uint32_t offset) {
  Reply r;
  if (injected(0x42, r)) {
    log(0x42, handle, offset, true);
    return r;
  }
  File* f = reachable(handle);
  if (f == nullptr) {
    log(0x42, handle, offset, true);
    return {6, 0, true};
  }
  // Only positions counted from the start of the file are supported; other methods get error 1.
  if (method != 0) {
    log(0x42, handle, offset, true);
    return {1, 0, true};
  }
  // Kept here alone: reads and writes pass it to the host, whose own file position is not used.
  // The reply splits it into words, 0x12345 into 0x2345 and 0x0001.
  f->position = offset;
  log(0x42, handle, offset, false);
  return {static_cast<uint16_t>(offset & 0xFFFF), static_cast<uint16_t>(offset >> 16), false};
}

Reply Machine::read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  Reply r;
  if (injected(0x3F, r)) {
    log(0x3F, handle, count, true);
    return r;
  }
  File* f = reachable(handle);
  if (f == nullptr) {
    log(0x3F, handle, count, true);
    return {6, 0, true};
  }
  std::vector<uint8_t> data(count);
  // A device is always at its end. On a file, fewer bytes than asked for means the end was
  // reached, which is a success and not an error.
  const ssize_t n = f->device ? 0 : ::pread(f->fd, data.data(), count, f->position);
  if (n < 0) {
    log(0x3F, handle, count, true);
    return {5, 0, true};
  }
  // Copied byte by byte because the target offset may wrap within its segment.
  for (ssize_t i = 0; i < n; ++i) *at(segment, static_cast<uint16_t>(offset + i)) = data[static_cast<size_t>(i)];
  f->position += static_cast<uint32_t>(n);
  log(0x3F, handle, count, false);
  return {static_cast<uint16_t>(n), 0, false};
}

Reply Machine::write(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  std::vector<uint8_t> data(count);
  // Gathers the bytes through peek for the same wrapping, then leaves the rest to write_data.
  for (uint16_t i = 0; i < count; ++i) data[i] = peek(segment, static_cast<uint16_t>(offset + i));
  return write_data(handle, data.data(), count);
}

Reply Machine::write_data(uint16_t handle, const void* data, uint16_t count) {
  // Handle 1 is the screen. It needs no entry in the file table, isn't logged and can't be given a
  // fault.
  if (handle == 1) {
    const std::string text(static_cast<const char*>(data), count);
    console += text;
    console_writes.push_back(text);
    return {count, 0, false};
  }
  Reply r;
  if (injected(0x40, r)) {
    log(0x40, handle, count, true);
    return r;
  }
  File* f = reachable(handle);
  if (f == nullptr) {
    log(0x40, handle, count, true);
    return {6, 0, true};
  }
  if (f->device) {  // a device takes everything and keeps nothing
    log(0x40, handle, count, false);
    return {count, 0, false};
  }
  uint16_t n = count;
  if (disk_free) {
    // A full disk shows as a short count, not an error: with 100 bytes free, a write of 300
    // succeeds and reports 100. Overwriting existing bytes uses up space as well.
    n = static_cast<uint16_t>(std::min<uint32_t>(n, *disk_free));
    *disk_free -= n;
  }
  const ssize_t done = ::pwrite(f->fd, data, n, f->position);
  if (done < 0) {
    log(0x40, handle, count, true);
    return {5, 0, true};
  }
  f->position += static_cast<uint32_t>(done);
  log(0x40, handle, count, false);
  return {static_cast<uint16_t>(done), 0, false};
}

// `tail` is a length byte, the text and a carriage return, so at least tail[0] + 2 bytes must be
// readable. The attempt is recorded in `executed` even if it then fails.
Reply Machine::execute(const char* program, const uint8_t* tail) {
  const std::string tail_text(reinterpret_cast<const char*>(tail + 1), tail[0]);
  executed.push_back(std::string(program) + "|" + tail_text);
  if (tail[1 + tail[0]] != 0x0D) {  // a tail must end with its carriage return
    log(0x4B, 0, 0, true);
    return {11, 0, true};
  }
  if (!on_execute || program[0] == '\0') {
    log(0x4B, 0, 0, true);
    return {2, 0, true};
  }
  // DOS keeps the INT 22h to 24h vectors of the parent and puts them back when the child ends.
  uint8_t vectors[12];
  // The three vectors lie next to each other, 4 bytes each, which makes the 12.
  std::memcpy(vectors, at(0, 0x22 * 4), sizeof(vectors));
  // While the child runs, files it opens carry the higher number. That is how reachable and the
  // cleanup below tell its handles from the parent's.
  ++process;
  int code = 0;
  try {
    code = on_execute(*this, program, tail_text);
  } catch (...) {
    // Programs end and abort by exception. The level must drop before it travels on, or the parent
    // would continue under the child's number.
    --process;
    throw;
  }
  --process;
  std::memcpy(at(0, 0x22 * 4), vectors, sizeof(vectors));
  // The child's own handles are closed when it ends.
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->second.process > process) {
      if (it->second.fd >= 0) ::close(it->second.fd);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  // A negative result means the program could not be started: -8 becomes DOS error 8. The previous
  // return code is then kept.
  if (code < 0) {
    log(0x4B, 0, 0, true);
    return {static_cast<uint16_t>(-code), 0, true};
  }
  return_code_ = static_cast<uint16_t>(code);
  log(0x4B, 0, 0, false);
  return {};
}

Reply Machine::child_return_code() {
  log(0x4D, 0, 0, false);
  // The code stays available until another child has run successfully.
  return {return_code_, 0, false};
}

void Machine::end_program(uint8_t code) {
  log(0x4C, 0, code, false);
  // Does not return. The exception unwinds the program's own frames.
  throw ProgramEnded{code};
}

uint16_t Machine::read_key() {
  // Notes how much console text had been written when the program asked for a key, so a test can
  // tell what was shown before each wait.
  key_waits.push_back(console.size());
  if (keys.empty()) return 0x011B;  // Esc, so that a test without keys still ends
  const uint16_t k = keys.front();
  keys.pop_front();
  return k;
}

}  // namespace dosmachine
