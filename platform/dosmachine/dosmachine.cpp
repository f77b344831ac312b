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

Machine* g_current = nullptr;

constexpr uint16_t kListSegment = 0x0070;
constexpr uint16_t kListOffset = 0x0100;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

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

Machine::Machine(const std::filesystem::path& c_root) : memory_(kMemorySize, 0) {
  drives_['C'] = c_root;
  directories_['C'] = "";
}

uint8_t* Machine::at(uint16_t segment, uint16_t offset) {
  const uint32_t linear = (static_cast<uint32_t>(segment) * 16u + offset) % kMemorySize;
  return &memory_[linear];
}

uint16_t Machine::peek16(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(peek(segment, offset) |
                               (peek(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

void Machine::poke16(uint16_t segment, uint16_t offset, uint16_t value) {
  *at(segment, offset) = static_cast<uint8_t>(value & 0xFF);
  *at(segment, static_cast<uint16_t>(offset + 1)) = static_cast<uint8_t>(value >> 8);
}

void Machine::fill(uint16_t segment, uint32_t bytes, uint8_t seed) {
  for (uint32_t i = 0; i < bytes; ++i) {
    memory_[(segment * 16u + i) % kMemorySize] = static_cast<uint8_t>(seed + i * 7u + (i >> 9));
  }
}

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

uint16_t Machine::put_block(uint16_t header_segment, char type, uint16_t owner, uint16_t size,
                            const char* name) {
  uint8_t* h = at(header_segment, 0);
  std::memset(h, 0, 16);
  h[0] = static_cast<uint8_t>(type);
  poke16(header_segment, 1, owner);
  poke16(header_segment, 3, size);
  std::strncpy(reinterpret_cast<char*>(h + 8), name, 8);
  return static_cast<uint16_t>(header_segment + size + 1);
}

std::vector<uint16_t> Machine::chain() {
  std::vector<uint16_t> result;
  uint16_t seg = peek16(kListSegment, kListOffset - 2);
  for (int i = 0; i < 1000; ++i) {
    result.push_back(seg);
    const uint8_t type = peek(seg, 0);
    if (type != 'M') break;
    seg = static_cast<uint16_t>(seg + peek16(seg, 3) + 1);
  }
  return result;
}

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
        poke16(seg, 3, static_cast<uint16_t>(peek16(seg, 3) + peek16(next, 3) + 1));
        *at(seg, 0) = peek(next, 0);
      }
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
  poke16(static_cast<uint16_t>(data_segment - 1), 1, 0);
}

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
    size = static_cast<uint16_t>(size + peek16(next, 3) + 1);
    last = peek(next, 0);
  }
  if (size < paragraphs) {
    log(0x4A, 0, paragraphs, true);
    return {8, size, true};
  }
  if (size == paragraphs) {
    *at(h, 0) = last;
    poke16(h, 3, size);
  } else {
    *at(h, 0) = 'M';
    poke16(h, 3, paragraphs);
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

void Machine::set_program(uint16_t prefix, const std::string& tail, uint16_t environment_segment,
                          const std::vector<std::string>& environment) {
  prefix_ = prefix;
  poke16(prefix, 0x2C, environment_segment);
  *at(prefix, 0x80) = static_cast<uint8_t>(std::min<size_t>(tail.size(), 126));
  uint16_t o = 0x81;
  for (size_t i = 0; i < tail.size() && i < 126; ++i) *at(prefix, o++) = static_cast<uint8_t>(tail[i]);
  *at(prefix, o) = 0x0D;
  uint16_t e = 0;
  for (const std::string& entry : environment) {
    for (char c : entry) *at(environment_segment, e++) = static_cast<uint8_t>(c);
    *at(environment_segment, e++) = 0;
  }
  *at(environment_segment, e) = 0;
}

void Machine::add_drive(char letter, const std::filesystem::path& root) {
  drives_[letter] = root;
  directories_[letter] = "";
}

std::string Machine::current_directory(char letter) const {
  auto it = directories_.find(letter);
  return it == directories_.end() ? std::string() : it->second;
}

std::string Machine::absolute(const std::string& dos_path, char& letter, bool& bad_drive) const {
  std::string p = upper(dos_path);
  letter = static_cast<char>('A' + drive_);
  if (p.size() >= 2 && p[1] == ':') {
    letter = p[0];
    p = p.substr(2);
  }
  bad_drive = drives_.find(letter) == drives_.end();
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

bool Machine::injected(uint8_t function, Reply& reply) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->function != function) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    reply = {it->error, 0, true};
    faults.erase(it);
    return true;
  }
  return false;
}

Reply Machine::get_drive() {
  log(0x19, 0, 0, false);
  return {drive_, 0, false};
}

Reply Machine::select_drive(uint8_t drive) {
  log(0x0E, 0, drive, false);
  if (drives_.count(static_cast<char>('A' + drive)) != 0) drive_ = drive;
  return {26, 0, false};
}

Reply Machine::get_directory(uint8_t drive, char* buffer64) {
  Reply r;
  if (injected(0x47, r)) {
    log(0x47, 0, drive, true);
    return r;
  }
  const char letter = static_cast<char>(drive == 0 ? 'A' + drive_ : 'A' + drive - 1);
  if (drives_.count(letter) == 0) {
    log(0x47, 0, drive, true);
    return {15, 0, true};
  }
  const std::string dir = current_directory(letter);
  std::memset(buffer64, 0, 64);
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
  directories_[letter] = abs.substr(1);
  log(0x3B, 0, 0, false);
  return {};
}

Reply Machine::create_file(const char* path) {
  Reply r;
  if (injected(0x3C, r)) {
    log(0x3C, 0, 0, true);
    return r;
  }
  bool bad = false;
  const std::filesystem::path host = host_path(path, &bad);
  if (bad || !std::filesystem::is_directory(host.parent_path())) {
    log(0x3C, 0, 0, true);
    return {3, 0, true};
  }
  if (static_cast<int>(files_.size()) >= kMaxHandles) {
    log(0x3C, 0, 0, true);
    return {4, 0, true};
  }
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    log(0x3C, 0, 0, true);
    return {dos_error(errno, true), 0, true};
  }
  uint16_t handle = 5;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = {fd, 0};
  log(0x3C, handle, 0, false);
  return {handle, 0, false};
}

Reply Machine::open_file(const char* path, uint8_t mode) {
  Reply r;
  if (injected(0x3D, r)) {
    log(0x3D, 0, mode, true);
    return r;
  }
  if (mode > 2) {
    log(0x3D, 0, mode, true);
    return {12, 0, true};
  }
  bool bad = false;
  const std::filesystem::path host = host_path(path, &bad);
  if (bad || !std::filesystem::is_directory(host.parent_path())) {
    log(0x3D, 0, mode, true);
    return {3, 0, true};
  }
  if (static_cast<int>(files_.size()) >= kMaxHandles) {
    log(0x3D, 0, mode, true);
    return {4, 0, true};
  }
  const int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
  const int fd = ::open(host.c_str(), flags);
  if (fd < 0 || std::filesystem::is_directory(host)) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    log(0x3D, 0, mode, true);
    return {fd >= 0 ? uint16_t{5} : dos_error(err, true), 0, true};
  }
  uint16_t handle = 5;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = {fd, 0};
  log(0x3D, handle, mode, false);
  return {handle, 0, false};
}

Reply Machine::close_file(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    log(0x3E, handle, 0, true);
    return {6, 0, true};
  }
  ::close(it->second.fd);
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
  auto it = files_.find(handle);
  if (it == files_.end()) {
    log(0x42, handle, offset, true);
    return {6, 0, true};
  }
  if (method != 0) {
    log(0x42, handle, offset, true);
    return {1, 0, true};
  }
  it->second.position = offset;
  log(0x42, handle, offset, false);
  return {static_cast<uint16_t>(offset & 0xFFFF), static_cast<uint16_t>(offset >> 16), false};
}

Reply Machine::read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  Reply r;
  if (injected(0x3F, r)) {
    log(0x3F, handle, count, true);
    return r;
  }
  auto it = files_.find(handle);
  if (it == files_.end()) {
    log(0x3F, handle, count, true);
    return {6, 0, true};
  }
  std::vector<uint8_t> data(count);
  const ssize_t n = ::pread(it->second.fd, data.data(), count, it->second.position);
  if (n < 0) {
    log(0x3F, handle, count, true);
    return {5, 0, true};
  }
  for (ssize_t i = 0; i < n; ++i) *at(segment, static_cast<uint16_t>(offset + i)) = data[static_cast<size_t>(i)];
  it->second.position += static_cast<uint32_t>(n);
  log(0x3F, handle, count, false);
  return {static_cast<uint16_t>(n), 0, false};
}

Reply Machine::write(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  std::vector<uint8_t> data(count);
  for (uint16_t i = 0; i < count; ++i) data[i] = peek(segment, static_cast<uint16_t>(offset + i));
  return write_data(handle, data.data(), count);
}

Reply Machine::write_data(uint16_t handle, const void* data, uint16_t count) {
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
  auto it = files_.find(handle);
  if (it == files_.end()) {
    log(0x40, handle, count, true);
    return {6, 0, true};
  }
  uint16_t n = count;
  if (disk_free) {
    n = static_cast<uint16_t>(std::min<uint32_t>(n, *disk_free));
    *disk_free -= n;
  }
  const ssize_t done = ::pwrite(it->second.fd, data, n, it->second.position);
  if (done < 0) {
    log(0x40, handle, count, true);
    return {5, 0, true};
  }
  it->second.position += static_cast<uint32_t>(done);
  log(0x40, handle, count, false);
  return {static_cast<uint16_t>(done), 0, false};
}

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
  const int code = on_execute(*this, program, tail_text);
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
  return {return_code_, 0, false};
}

void Machine::end_program(uint8_t code) {
  log(0x4C, 0, code, false);
  throw ProgramEnded{code};
}

uint16_t Machine::read_key() {
  key_waits.push_back(console.size());
  if (keys.empty()) return 0x011B;  // Esc, so that a test without keys still ends
  const uint16_t k = keys.front();
  keys.pop_front();
  return k;
}

}  // namespace dosmachine
