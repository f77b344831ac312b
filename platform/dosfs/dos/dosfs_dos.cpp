// DOS file services on MS-DOS itself (INT 21h), for NORVO.EXE: the same interface as the
// Linux back end (dosfs.h), with DOS's own paths, drives, sharing and errors.
//
// - Paths go to DOS as given (after the same bad-name check as on Linux); TRUENAME (60h) gives
//   full paths. Error numbers are DOS's, mapped once (MapError) to the numbers the client traps.
// - Sharing: a reading compatibility open is deny-write, every other open deny-all, so readers
//   share and a writer refuses and is refused by everyone, as on Linux. SHARE or a network
//   redirector enforces it; without them DOS's own rules apply. Whether a refusal is a sharing
//   conflict comes from the extended error (59h), or from a critical error of the sharing kind.
// - A device name (CON, NUL, AUX, PRN, COMn, LPTn, any extension, any folder) is never used
//   as a data file: an open that lands on a device (IOCTL 4400h) is closed again and fails.
// - Writes are committed (68h) on Sync and Close; exclusive creation uses create-new (5Bh).
// - Whole-file rewrites use the journal of journal.h, since DOS cannot rename over a file.
#include <algorithm>
#include <cstring>
#include <random>

#include "platform/dosfs/dos/cptables.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"
#include "platform/dosfs/textreader.h"
#include "platform/dosrt/rt.h"

namespace dosfs {

using dosrt::RmRegs;
using dosrt::u16;
using dosrt::u32;
using dosrt::u8;

namespace {

constexpr u32 kChunk = dosrt::kTransferSize;
constexpr std::size_t kMaxPath = 127;

// ---- INT 21h -----------------------------------------------------------------------------------

// DOS's extended error for the call that just failed: code, class.
void ExtendedError(u16& code, u8& errClass) {
  RmRegs r{};
  r.eax = 0x5900;
  r.ebx = 0;
  dosrt::Int(0x21, r);
  code = static_cast<u16>(r.eax);
  errClass = static_cast<u8>(r.ebx >> 8);
}

// A DOS error code as the client's number (Part of the file services' contract).
int MapError(u16 code, u8 errClass, u32 critical) {
  if (code == 83 && critical != 0) {  // failed on INT 24h: the critical error says what
    switch (critical - 1) {
      case 0: return kErrWriteProtected;   // write-protected disk
      case 2: return kErrDiskNotReady;     // drive not ready
      case 9:                              // printer out of paper / write fault
      case 10:                             // read fault
      case 12: return kErrDeviceIo;        // general failure
      default: return kErrDeviceIo;
    }
  }
  switch (code) {
    case 2: return kErrFileNotFound;
    case 3: return kErrPathNotFound;
    case 4: return kErrPathFileAccess;  // too many open files
    case 5:
    case 65:  // access denied (65: network): a conflict only when the resource is locked
      return errClass == 10 ? kErrPermissionDenied : kErrAccessDenied;
    case 6: return kErrPathFileAccess;
    case 15: return kErrPathNotFound;   // invalid drive
    case 19: return kErrWriteProtected;
    case 21: return kErrDiskNotReady;
    case 32: return kErrSharingViolation;
    case 33: return kErrPermissionDenied;  // lock violation: a conflict too
    case 36: return kErrSharingViolation;  // sharing buffer overflow
    case 39: return kErrDiskFull;
    case 80: return kErrPathFileAccess;    // file exists
    case 82: return kErrPathFileAccess;
    case 123:
    case 161: return kErrBadFileName;
    default: return kErrDeviceIo;
  }
}

// Runs INT 21h; 0, or the client's error number for the failure.
int Call(RmRegs& r) {
  const u8 function = static_cast<u8>(r.eax >> 8);
  dosrt::TakeCriticalError();
  dosrt::Int(0x21, r);
  const u32 critical = dosrt::TakeCriticalError();
  if (!dosrt::Carry(r)) {
    if (critical == 0) return kOk;
    // A critical error where DOS allowed no Fail was answered Ignore: DOS reports success,
    // but the drive failed, so the call failed all the same. A handle it opened is closed.
    if (function == 0x3C || function == 0x3D || function == 0x5A || function == 0x5B || function == 0x6C) {
      RmRegs c{};
      c.eax = 0x3E00;
      c.ebx = r.eax & 0xFFFF;
      dosrt::Int(0x21, c);
      dosrt::TakeCriticalError();
    }
    return MapError(83, 0, critical);
  }
  u16 code = 0;
  u8 cls = 0;
  ExtendedError(code, cls);
  if (code == 0) code = static_cast<u16>(r.eax);
  return MapError(code, cls, critical);
}

// The same bad-name rule as the Linux back end.
int CheckName(std::string_view path) {
  if (path.empty() || path.size() > kMaxPath) return kErrBadFileName;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"' || c == '*' || c == '?') return kErrBadFileName;
    if (c == ':' && i != 1) return kErrBadFileName;
  }
  return kOk;
}

// Puts an ASCIIZ path into the transfer buffer at `at`; returns its offset there.
u16 PutPath(std::string_view path, u32 at = 0) {
  u8* t = dosrt::Transfer() + at;
  for (std::size_t i = 0; i < path.size(); ++i) t[i] = static_cast<u8>(path[i] == '/' ? '\\' : path[i]);
  t[path.size()] = 0;
  return static_cast<u16>(dosrt::TransferOff() + at);
}

RmRegs PathRegs(u32 ax, std::string_view path) {
  RmRegs r{};
  r.eax = ax;
  r.edx = PutPath(path);
  r.ds = dosrt::TransferSeg();
  return r;
}

constexpr u8 kDenyAll = 0x10, kDenyWrite = 0x20;

bool IsDevice(u16 handle) {
  RmRegs r{};
  r.eax = 0x4400;
  r.ebx = handle;
  dosrt::Int(0x21, r);
  return !dosrt::Carry(r) && (r.edx & 0x80) != 0;
}

void CloseHandle(u16 handle) {
  RmRegs r{};
  r.eax = 0x3E00;
  r.ebx = handle;
  dosrt::Int(0x21, r);
}

int CloseChecked(u16 handle) {
  RmRegs r{};
  r.eax = 0x3E00;
  r.ebx = handle;
  return Call(r);
}

int CommitHandle(u16 handle) {
  RmRegs r{};
  r.eax = 0x6800;
  r.ebx = handle;
  const int err = Call(r);
  return err == kErrDeviceIo ? kOk : err;  // DOS before 3.3: no commit, closing flushes
}

enum class Action { OpenOnly, OpenOrCreate, Replace, CreateOnly };

// Opens (or creates) a file with an access and sharing mode; devices are refused.
int OpenHandle(std::string_view path, u8 mode, Action action, u16& handle) {
  if (const int bad = CheckName(path); bad != kOk) return bad;
  // Extended open/create (6Ch): test, create and truncate in one call that respects sharing.
  RmRegs r{};
  r.eax = 0x6C00;
  r.ebx = mode;
  r.ecx = 0;
  r.edx = action == Action::OpenOnly       ? 0x01
          : action == Action::OpenOrCreate ? 0x11
          : action == Action::CreateOnly   ? 0x10
                                           : 0x12;
  r.esi = PutPath(path);
  r.ds = dosrt::TransferSeg();
  int err = Call(r);
  if (err == kErrDeviceIo && (r.eax & 0xFFFF) == 1) {
    // No 6Ch (DOS before 4.0): open, else create, then truncate by a write of nothing.
    RmRegs o = PathRegs(0x3D00u | mode, path);
    err = action == Action::CreateOnly ? kErrFileNotFound : Call(o);
    if (err == kErrFileNotFound && action != Action::OpenOnly) {
      RmRegs c = PathRegs(0x5B00, path);
      err = Call(c);
      if (err == kOk) {
        CloseHandle(static_cast<u16>(c.eax));
        o = PathRegs(0x3D00u | mode, path);
        err = Call(o);
      }
    }
    if (err != kOk) return err;
    handle = static_cast<u16>(o.eax);
    if (action == Action::Replace) {
      RmRegs w{};
      w.eax = 0x4000;
      w.ebx = handle;
      w.ecx = 0;
      w.ds = dosrt::TransferSeg();
      w.edx = dosrt::TransferOff();
      Call(w);
    }
  } else if (err != kOk) {
    return err;
  } else {
    handle = static_cast<u16>(r.eax);
  }
  if (IsDevice(handle)) {
    CloseHandle(handle);
    return kErrPathFileAccess;
  }
  return kOk;
}

int ReadHandle(u16 handle, void* to, u32 n, u32& got) {
  got = 0;
  auto* out = static_cast<u8*>(to);
  while (got < n) {
    const u32 chunk = std::min(n - got, kChunk);
    RmRegs r{};
    r.eax = 0x3F00;
    r.ebx = handle;
    r.ecx = chunk;
    r.ds = dosrt::TransferSeg();
    r.edx = dosrt::TransferOff();
    if (const int err = Call(r); err != kOk) return err;
    const u32 k = r.eax & 0xFFFF;
    std::memcpy(out + got, dosrt::Transfer(), k);
    got += k;
    if (k < chunk) break;
  }
  return kOk;
}

int WriteHandle(u16 handle, const void* from, std::size_t n) {
  const auto* in = static_cast<const u8*>(from);
  while (n > 0) {
    const u32 chunk = static_cast<u32>(std::min<std::size_t>(n, kChunk));
    std::memcpy(dosrt::Transfer(), in, chunk);
    RmRegs r{};
    r.eax = 0x4000;
    r.ebx = handle;
    r.ecx = chunk;
    r.ds = dosrt::TransferSeg();
    r.edx = dosrt::TransferOff();
    if (const int err = Call(r); err != kOk) return err;
    if ((r.eax & 0xFFFF) != chunk) return kErrDiskFull;  // DOS writes short when the disk is full
    in += chunk;
    n -= chunk;
  }
  return kOk;
}

int SeekHandle(u16 handle, u32 pos, u8 how, u32* now = nullptr) {
  RmRegs r{};
  r.eax = 0x4200u | how;
  r.ebx = handle;
  r.ecx = pos >> 16;
  r.edx = pos & 0xFFFF;
  const int err = Call(r);
  if (err == kOk && now != nullptr) *now = ((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF);
  return err;
}

int Truncate(u16 handle) {  // at the current position: a write of nothing
  // (DOS truncates or extends a file to the position on a write of 0 bytes)
  RmRegs r{};
  r.eax = 0x4000;
  r.ebx = handle;
  r.ecx = 0;
  r.ds = dosrt::TransferSeg();
  r.edx = dosrt::TransferOff();
  return Call(r);
}

int DeletePath(std::string_view path) {
  if (const int bad = CheckName(path); bad != kOk) return bad;
  RmRegs r = PathRegs(0x4100, path);
  return Call(r);
}

// ---- the journal's file operations on INT 21h ---------------------------------------------------

class DosDisk final : public journal::Disk {
 public:
  int OpenHeld(std::string_view path, int& handle) override {
    u16 h = 0;
    const int err = OpenHandle(path, 0x02 | kDenyAll, Action::OpenOrCreate, h);
    handle = h;
    return err;
  }
  int CreateNew(std::string_view path, int& handle) override {
    if (const int bad = CheckName(path); bad != kOk) return bad;
    RmRegs r = PathRegs(0x5B00, path);
    r.ecx = 0;
    if (const int err = Call(r); err != kOk) return err;
    handle = static_cast<int>(r.eax & 0xFFFF);
    return kOk;
  }
  int OpenRead(std::string_view path, int& handle) override {
    // A name DOS cannot hold (a journal's path one character too long) holds no journal.
    if (CheckName(path) != kOk) return kErrFileNotFound;
    RmRegs r = PathRegs(0x3D40, path);  // read, deny none
    if (const int err = Call(r); err != kOk) {
      // Missing (or its folder is): no journal. Refused by sharing: its writer has it. Else
      // the journal is there and cannot be read: that blocks its file.
      return err == kErrPathNotFound ? kErrFileNotFound : err;
    }
    handle = static_cast<int>(r.eax & 0xFFFF);
    return kOk;
  }
  int ReadAll(int handle, std::string& data) override {
    u32 size = 0;
    int err = SeekHandle(static_cast<u16>(handle), 0, 2, &size);
    if (err == kOk) err = SeekHandle(static_cast<u16>(handle), 0, 0);
    if (err != kOk) return err;
    data.resize(size);
    u32 got = 0;
    err = ReadHandle(static_cast<u16>(handle), data.data(), size, got);
    data.resize(got);
    return err;
  }
  int Size(int handle, std::uint32_t& size) override {
    return SeekHandle(static_cast<u16>(handle), 0, 2, &size);
  }
  int WriteAt(int handle, std::uint32_t position, std::string_view data) override {
    if (const int err = SeekHandle(static_cast<u16>(handle), position, 0); err != kOk) return err;
    return WriteHandle(static_cast<u16>(handle), data.data(), data.size());
  }
  int Truncate(int handle, std::uint32_t size) override {
    if (const int err = SeekHandle(static_cast<u16>(handle), size, 0); err != kOk) return err;
    return ::dosfs::Truncate(static_cast<u16>(handle));
  }
  int Commit(int handle) override { return CommitHandle(static_cast<u16>(handle)); }
  int Close(int handle) override { return CloseChecked(static_cast<u16>(handle)); }
  int Delete(std::string_view path) override { return DeletePath(path); }
};

// Settles the journal of a journaled file: 0, or the error of a journal that could not be
// settled (its path then goes to `blocking`).
int ReplayJournal(std::string_view path, std::string& blocking) {
  DosDisk disk;
  const int err = journal::Replay(disk, path);
  if (err != kOk && !IsSharingConflict(err)) blocking = journal::PathFor(path);
  return err;
}

// ---- environment -------------------------------------------------------------------------------

struct FakeVar {
  std::string name;
  std::optional<std::string> value;
};
std::vector<FakeVar>* g_fake = nullptr;
std::string g_commandLine;

u16 EnvSegment() {
  const auto* psp = static_cast<const u8*>(dosrt::RealPtr(dosrt::Boot().psp_seg, 0));
  return static_cast<u16>(psp[0x2C] | (psp[0x2D] << 8));
}

// ---- clock and random --------------------------------------------------------------------------
enum class TimeMode { Real, Fixed, Offset };
TimeMode g_timeMode = TimeMode::Real;
DateTime g_fixed;
std::int64_t g_offset = 0;
std::mt19937_64 g_random{0x6E6F72766FULL};

void RealNow(DateTime& t, int& hundredths) {
  RmRegs d{};
  d.eax = 0x2A00;
  dosrt::Int(0x21, d);
  RmRegs c{};
  c.eax = 0x2C00;
  dosrt::Int(0x21, c);
  t.year = static_cast<int>(d.ecx & 0xFFFF);
  t.month = static_cast<int>((d.edx >> 8) & 0xFF);
  t.day = static_cast<int>(d.edx & 0xFF);
  t.hour = static_cast<int>((c.ecx >> 8) & 0xFF);
  t.minute = static_cast<int>(c.ecx & 0xFF);
  t.second = static_cast<int>((c.edx >> 8) & 0xFF);
  hundredths = static_cast<int>(c.edx & 0xFF);
}

// Days from 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
DateTime Shift(DateTime t, std::int64_t seconds) {
  std::int64_t s = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second + seconds;
  std::int64_t days = s / 86400;
  std::int64_t rest = s % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

}  // namespace

// ---- errors ------------------------------------------------------------------------------------
int ErrorFromErrno(int errnoValue) { return errnoValue == 0 ? kOk : kErrDeviceIo; }

// ---- environment and command line --------------------------------------------------------------
std::optional<std::string> LookupEnv(std::string_view name) {
  if (g_fake != nullptr) {
    for (const FakeVar& v : *g_fake)
      if (v.name == name) return v.value;
    return std::nullopt;
  }
  const auto* env = static_cast<const char*>(dosrt::RealPtr(EnvSegment(), 0));
  std::size_t i = 0;
  while (env[i] != 0 && i < 32768) {
    const std::string_view entry(env + i);
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.substr(0, name.size()) == name)
      return std::string(entry.substr(name.size() + 1));
    i += entry.size() + 1;
  }
  return std::nullopt;
}
std::string GetEnv(std::string_view name) { return LookupEnv(name).value_or(std::string()); }
void SetFakeEnv(std::string_view name, std::optional<std::string> cpValue) {
  if (g_fake == nullptr) g_fake = new std::vector<FakeVar>;
  for (FakeVar& v : *g_fake) {
    if (v.name == name) {
      v.value = std::move(cpValue);
      return;
    }
  }
  g_fake->push_back({std::string(name), std::move(cpValue)});
}
void ClearFakeEnv() {
  delete g_fake;
  g_fake = nullptr;
}

// On DOS the command line is the prefix's command tail, as DOS passes it.
void SetCommandLine(int, const char* const*) {
  const auto* psp = static_cast<const char*>(dosrt::RealPtr(dosrt::Boot().psp_seg, 0x80));
  const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(psp[0]), 126);
  std::string tail(psp + 1, n);
  const std::size_t cr = tail.find('\r');
  if (cr != std::string::npos) tail.resize(cr);
  g_commandLine = std::move(tail);
}
void SetCommandLineText(std::string cpText) { g_commandLine = std::move(cpText); }
const std::string& CommandLine() { return g_commandLine; }

// ---- drives and paths --------------------------------------------------------------------------
void ReloadDrives() {}
void ConfigureDrives(std::string_view) {}

namespace {
bool DriveExists(char drive) {
  RmRegs r{};
  r.eax = 0x4409;
  r.ebx = static_cast<u32>(drive - 'A' + 1);
  dosrt::Int(0x21, r);
  if (!dosrt::Carry(r)) return true;
  if ((r.eax & 0xFFFF) == 15) return false;
  // No 4409h: the drive exists when DOS can make it current.
  RmRegs cur{};
  cur.eax = 0x1900;
  dosrt::Int(0x21, cur);
  RmRegs sel{};
  sel.eax = 0x0E00;
  sel.edx = static_cast<u32>(drive - 'A');
  dosrt::Int(0x21, sel);
  RmRegs now{};
  now.eax = 0x1900;
  dosrt::Int(0x21, now);
  const bool ok = (now.eax & 0xFF) == static_cast<u32>(drive - 'A');
  RmRegs back{};
  back.eax = 0x0E00;
  back.edx = cur.eax & 0xFF;
  dosrt::Int(0x21, back);
  return ok;
}
}  // namespace

std::vector<char> Drives() {
  std::vector<char> out;
  for (char d = 'A'; d <= 'Z'; ++d)
    if (DriveExists(d)) out.push_back(d);
  return out;
}
std::string DriveRoot(char drive) {
  drive = static_cast<char>(UpperCp(static_cast<unsigned char>(drive)));
  if (drive < 'A' || drive > 'Z' || !DriveExists(drive)) return {};
  return std::string(1, drive) + ":\\";
}
int DriveStatus(char drive) {
  drive = static_cast<char>(UpperCp(static_cast<unsigned char>(drive)));
  if (drive < 'A' || drive > 'Z' || !DriveExists(drive)) return kErrPathNotFound;
  RmRegs r{};
  r.eax = 0x3600;
  r.edx = static_cast<u32>(drive - 'A' + 1);
  dosrt::TakeCriticalError();
  dosrt::Int(0x21, r);
  if ((r.eax & 0xFFFF) == 0xFFFF || dosrt::TakeCriticalError() != 0) return kErrDiskNotReady;
  return kOk;
}

char CurrentDrive() {
  RmRegs r{};
  r.eax = 0x1900;
  dosrt::Int(0x21, r);
  return static_cast<char>('A' + (r.eax & 0xFF));
}
std::string CurrentDirectory(char drive) {
  drive = static_cast<char>(UpperCp(static_cast<unsigned char>(drive)));
  RmRegs r{};
  r.eax = 0x4700;
  r.edx = static_cast<u32>(drive - 'A' + 1);
  r.esi = dosrt::TransferOff();
  r.ds = dosrt::TransferSeg();
  std::string out(1, drive);
  out += ":\\";
  if (Call(r) == kOk) out += reinterpret_cast<const char*>(dosrt::Transfer());
  return out;
}
std::string CurrentDirectory() { return CurrentDirectory(CurrentDrive()); }
int ChangeDrive(char drive) {
  const int status = DriveStatus(drive);
  if (status != kOk) return status;
  RmRegs r{};
  r.eax = 0x0E00;
  r.edx = static_cast<u32>(UpperCp(static_cast<unsigned char>(drive)) - 'A');
  dosrt::Int(0x21, r);
  return kOk;
}
int ChangeDirectory(std::string_view dosPath) {
  if (const int bad = CheckName(dosPath); bad != kOk) return bad;
  RmRegs r = PathRegs(0x3B00, dosPath);
  const int err = Call(r);
  return err == kErrFileNotFound ? kErrPathNotFound : err;
}

int FullPath(std::string_view dosPath, std::string& fullDosPath) {
  if (const int bad = CheckName(dosPath); bad != kOk) return bad;
  RmRegs r{};
  r.eax = 0x6000;
  r.esi = PutPath(dosPath);
  r.ds = dosrt::TransferSeg();
  r.edi = dosrt::TransferOff() + 256u;
  r.es = dosrt::TransferSeg();
  if (const int err = Call(r); err != kOk) return err == kErrFileNotFound ? kErrPathNotFound : err;
  fullDosPath = reinterpret_cast<const char*>(dosrt::Transfer() + 256);
  return kOk;
}
int ResolvePath(std::string_view dosPath, std::string& hostPath) { return FullPath(dosPath, hostPath); }
std::string DosPathOfHost(std::string_view hostPath) { return std::string(hostPath); }

// ---- files -------------------------------------------------------------------------------------
enum class Kind { None, TextIn, TextOut, Binary };

// The text reader on a DOS handle.
class HandleReader final : public TextReader {
 public:
  explicit HandleReader(const u16& handle) : TextReader(kChunk), handle_(handle) {}

 protected:
  int ReadSome(char* to, std::size_t size, std::size_t& got) override {
    got = 0;
    if (lost_ != kOk) return lost_;
    u32 n = 0;
    const int err = ReadHandle(handle_, to, static_cast<u32>(size), n);
    got = n;
    return err;
  }
  std::uint64_t BytesLeft() override {
    u32 here = 0, end = 0;
    if (SeekHandle(handle_, 0, 1, &here) != kOk || SeekHandle(handle_, 0, 2, &end) != kOk) return 0;
    // A position that cannot be set back fails the reading, never cuts the line.
    if (const int err = SeekHandle(handle_, here, 0); err != kOk) lost_ = err;
    return end > here ? end - here : 0;
  }

 private:
  const u16& handle_;
  int lost_ = kOk;
};

struct File::Impl {
  u16 handle = 0;
  Kind kind = Kind::None;
  std::string path;
  HandleReader text{handle};
  std::string wbuf;
  bool wrote = false;

  // Only a handle this object opened: DOS hands a closed handle's number (0 as well) to the
  // next open, so closing a number twice closes another file.
  ~Impl() {
    if (kind != Kind::None) CloseHandle(handle);
  }

  int Flush() {
    if (wbuf.empty()) return kOk;
    const int err = WriteHandle(handle, wbuf.data(), wbuf.size());
    wbuf.clear();
    wrote = true;
    return err;
  }
};

namespace {
int OpenInto(std::unique_ptr<File::Impl>& impl, std::string& blocking, std::string_view path,
             u8 mode, Action action, Kind kind, bool append, Journal journal) {
  blocking.clear();
  if (const int bad = CheckName(path); bad != kOk) return bad;
  if (journal == Journal::Settle) {
    if (const int err = ReplayJournal(path, blocking); err != kOk) return err;
  }
  auto fresh = std::make_unique<File::Impl>();  // first: out of memory leaves no handle open
  if (const int err = OpenHandle(path, mode, action, fresh->handle); err != kOk) return err;
  fresh->kind = kind;
  fresh->path = std::string(path);
  if (append) {
    if (const int err = SeekHandle(fresh->handle, 0, 2); err != kOk) return err;  // closes in ~Impl
  }
  impl = std::move(fresh);
  return kOk;
}
u8 ModeFor(bool reads, bool writes, Sharing sharing) {
  const u8 access = reads && writes ? 2 : writes ? 1 : 0;
  const bool deny_write_only = sharing == Sharing::Compatibility && !writes;
  return static_cast<u8>(access | (deny_write_only ? kDenyWrite : kDenyAll));
}
}  // namespace

File::File() = default;
File::~File() { Close(); }
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

int File::OpenInput(std::string_view p, Sharing s, Links, Journal j) {
  Close();
  return OpenInto(impl_, blockingJournal_, p, ModeFor(true, false, s), Action::OpenOnly,
                  Kind::TextIn, false, j);
}
int File::OpenOutput(std::string_view p, Sharing s, Links, Journal j) {
  Close();
  return OpenInto(impl_, blockingJournal_, p, ModeFor(false, true, s), Action::Replace,
                  Kind::TextOut, false, j);
}
int File::OpenAppend(std::string_view p, Sharing s, Links, Journal j) {
  Close();
  return OpenInto(impl_, blockingJournal_, p, ModeFor(false, true, s), Action::OpenOrCreate,
                  Kind::TextOut, true, j);
}
int File::OpenBinary(std::string_view p, Access a, Sharing s, Links, Journal j) {
  Close();
  const bool reads = a != Access::Write, writes = a != Access::Read;
  return OpenInto(impl_, blockingJournal_, p, ModeFor(reads, writes, s),
                  writes ? Action::OpenOrCreate : Action::OpenOnly, Kind::Binary, false, j);
}
int File::CreateBinary(std::string_view p, Sharing s, Links, Journal j) {
  Close();
  return OpenInto(impl_, blockingJournal_, p, ModeFor(false, true, s), Action::Replace,
                  Kind::Binary, false, j);
}

bool File::IsOpen() const { return impl_ != nullptr; }
const std::string& File::BlockingJournal() const { return blockingJournal_; }
bool File::SharingEnforced() const { return true; }
const std::string& File::HostPath() const {
  static const std::string none;
  return impl_ ? impl_->path : none;
}

// Lines end as DOS's line input ends them (textreader.h), and each is returned whole.
int File::ReadLine(std::string& line) {
  line.clear();
  if (!impl_ || impl_->kind != Kind::TextIn) return kErrPathFileAccess;
  return impl_->text.ReadLine(line);
}

bool File::AtEnd() {
  if (!impl_ || impl_->kind != Kind::TextIn) return true;
  return impl_->text.AtEnd();
}

int File::WriteText(std::string_view text) {
  if (!impl_ || impl_->kind != Kind::TextOut) return kErrPathFileAccess;
  impl_->wbuf.append(text);
  if (impl_->wbuf.size() >= kChunk) return impl_->Flush();
  return kOk;
}

int File::Read(void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (!impl_ || impl_->kind != Kind::Binary) return kErrPathFileAccess;
  u32 n = 0;
  const int err = ReadHandle(impl_->handle, buffer, static_cast<u32>(size), n);
  got = n;
  return err;
}
int File::Write(const void* buffer, std::size_t size) {
  if (!impl_ || impl_->kind != Kind::Binary) return kErrPathFileAccess;
  impl_->wrote = true;
  return WriteHandle(impl_->handle, buffer, size);
}
int File::Seek(std::uint64_t position) {
  if (!impl_ || impl_->kind != Kind::Binary) return kErrPathFileAccess;
  if (position > 0xFFFFFFFFu) return kErrBadFileName;
  return SeekHandle(impl_->handle, static_cast<u32>(position), 0);
}
std::int64_t File::Size() {
  if (!impl_) return -1;
  u32 here = 0, end = 0;
  if (SeekHandle(impl_->handle, 0, 1, &here) != kOk) return -1;
  if (SeekHandle(impl_->handle, 0, 2, &end) != kOk) return -1;
  SeekHandle(impl_->handle, here, 0);
  return end;
}
int File::Flush() { return impl_ ? impl_->Flush() : kOk; }
int File::Sync() {
  if (!impl_) return kOk;
  if (const int err = impl_->Flush(); err != kOk) return err;
  return CommitHandle(impl_->handle);
}
int File::Close() {
  if (!impl_) return kOk;
  int err = impl_->Flush();
  if (impl_->wrote && err == kOk) err = CommitHandle(impl_->handle);
  const int cerr = CloseChecked(impl_->handle);
  impl_->handle = 0;
  impl_->kind = Kind::None;
  impl_.reset();
  return err != kOk ? err : cerr;
}

int TestOpen(std::string_view dosPath) {
  File f;
  const int err = f.OpenBinary(dosPath, Access::Read);
  if (err != kOk) return err;
  return f.Close();
}

namespace {
// Attributes through 4300h: -1 when the path names nothing.
int Attributes(std::string_view path) {
  if (CheckName(path) != kOk) return -1;
  RmRegs r = PathRegs(0x4300, path);
  if (Call(r) != kOk) return -1;
  return static_cast<int>(r.ecx & 0xFFFF);
}
}  // namespace

bool FileExists(std::string_view dosPath) {
  const int a = Attributes(dosPath);
  if (a < 0 || (a & 0x18) != 0) return false;
  // A device answers 4300h too: it is no file.
  u16 h = 0;
  if (OpenHandle(dosPath, 0x00, Action::OpenOnly, h) != kOk) return false;
  CloseHandle(h);
  return true;
}
bool DirectoryExists(std::string_view dosPath) {
  if (dosPath.size() == 3 && dosPath[1] == ':' && (dosPath[2] == '\\' || dosPath[2] == '/'))
    return DriveStatus(dosPath[0]) == kOk;
  const int a = Attributes(dosPath);
  return a >= 0 && (a & 0x10) != 0;
}

int DeleteFile(std::string_view dosPath, Journal journal) {
  if (const int bad = CheckName(dosPath); bad != kOk) return bad;
  // A journal a dead station left for a journaled file is settled first; deleted without it,
  // the file would come back from the journal at the next visit.
  if (journal == Journal::Settle) {
    std::string blocking;
    if (const int err = ReplayJournal(dosPath, blocking); err != kOk) return err;
  }
  const int a = Attributes(dosPath);
  if (a >= 0 && (a & 0x10) != 0) return kErrPathFileAccess;
  // Another open that would refuse an exclusive open holds the file: 32, as on Linux.
  u16 h = 0;
  const int held = OpenHandle(dosPath, 0x02 | kDenyAll, Action::OpenOnly, h);
  if (held == kOk) {
    CloseHandle(h);
  } else if (IsSharingConflict(held)) {
    return kErrSharingViolation;
  } else if (held == kErrPathFileAccess && a >= 0 && (a & 0x01) == 0) {
    return kErrPathFileAccess;  // a device
  }
  return DeletePath(dosPath);
}

int CreateNewFile(std::string_view dosPath) {
  if (const int bad = CheckName(dosPath); bad != kOk) return bad;
  RmRegs r = PathRegs(0x5B00, dosPath);
  r.ecx = 0;
  const int err = Call(r);
  if (err != kOk) return err;
  const u16 h = static_cast<u16>(r.eax);
  if (IsDevice(h)) {
    CloseHandle(h);
    return kErrPathFileAccess;
  }
  CommitHandle(h);
  return CloseChecked(h);
}

int CopyContents(File& from, File& to) {
  std::string buf(kChunk, '\0');
  for (;;) {
    std::size_t got = 0;
    if (const int err = from.Read(buf.data(), buf.size(), got); err != kOk) return err;
    if (got == 0) return kOk;
    if (const int err = to.Write(buf.data(), got); err != kOk) return err;
  }
}

int CopyFile(std::string_view from, std::string_view to, std::string* failedPath) {
  File in;
  if (const int err = in.OpenBinary(from, Access::Read); err != kOk) {
    if (failedPath != nullptr) *failedPath = std::string(from);
    return err;
  }
  File out;
  if (const int err = out.CreateBinary(to); err != kOk) {
    if (failedPath != nullptr) *failedPath = std::string(to);
    return err;
  }
  int err = CopyContents(in, out);
  if (err == kOk) err = out.Close();
  if (err != kOk) {
    out = File();
    DeletePath(to);
    if (failedPath != nullptr) *failedPath = std::string(to);
  }
  return err;
}

// ---- whole-file replace through the journal ----------------------------------------------------
struct ReplaceFile::Impl {
  std::string path;
  std::string content;
  bool journaled = false;  // rewritten through its journal; else overwritten in place
  bool done = false;
};

ReplaceFile::ReplaceFile() = default;
ReplaceFile::~ReplaceFile() = default;
ReplaceFile::ReplaceFile(ReplaceFile&& other) noexcept = default;
ReplaceFile& ReplaceFile::operator=(ReplaceFile&& other) noexcept = default;

int ReplaceFile::Begin(std::string_view dosPath, Links, Journal journal) {
  impl_.reset();
  blockingJournal_.clear();
  if (const int bad = CheckName(dosPath); bad != kOk) return bad;
  // The directory must exist, as for the temporary file of the Linux back end.
  const std::string_view name = journal::NameOf(dosPath);
  std::string dir(dosPath.substr(0, dosPath.size() - name.size()));
  if (name.empty()) return kErrBadFileName;
  if (!dir.empty()) {
    std::string full;
    if (dir.size() > 1 && dir.back() == '\\' && !(dir.size() == 3 && dir[1] == ':')) dir.pop_back();
    if (!(dir.size() == 2 && dir[1] == ':') && !DirectoryExists(dir)) return kErrPathNotFound;
  }
  if (journal == Journal::Settle) {
    if (const int err = ReplayJournal(dosPath, blockingJournal_); err != kOk) return err;
  }
  impl_ = std::make_unique<Impl>();
  impl_->path = std::string(dosPath);
  impl_->journaled = journal == Journal::Settle;
  return kOk;
}
int ReplaceFile::Write(const void* buffer, std::size_t size) {
  if (!impl_) return kErrPathFileAccess;
  impl_->content.append(static_cast<const char*>(buffer), size);
  return kOk;
}

int ReplaceFile::Commit() {
  if (!impl_) return kErrPathFileAccess;
  if (impl_->done) return kOk;
  DosDisk disk;
  blockingJournal_.clear();
  bool journalInTheWay = false;
  // A file without a journal (a phone book outside the user's directory) cannot be renamed
  // over either: it is written in place, with its space taken first.
  const int err = impl_->journaled
                      ? journal::Rewrite(disk, impl_->path, impl_->content, &journalInTheWay)
                      : journal::Overwrite(disk, impl_->path, impl_->content);
  if (journalInTheWay) blockingJournal_ = journal::PathFor(impl_->path);
  if (err == kOk) {
    impl_->done = true;
  } else if (!IsSharingConflict(err)) {
    impl_.reset();  // the old file stays (or the journal completes it on the next visit)
  }
  return err;
}
// DOS cannot give a second, writing open to a process that holds the file deny-all (SHARE
// refuses it like any other), and a held open cannot be made to write. So the hold is given
// up for the journal's own deny-all open a moment later; between the two, the stations'
// exclusion (StationLock) and the server lock keep other writers of the queue out.
int ReplaceFile::Commit(File& held) {
  held.Close();
  return Commit();
}

void ReplaceFile::Abandon() { impl_.reset(); }
const std::string& ReplaceFile::BlockingJournal() const { return blockingJournal_; }

// ---- inter-station exclusion -------------------------------------------------------------------
StationLock::StationLock() = default;
StationLock::~StationLock() { Release(); }
StationLock::StationLock(StationLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
StationLock& StationLock::operator=(StationLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
int StationLock::TryAcquire(std::string_view dosPath) { return Take(dosPath, false, false); }
int StationLock::Acquire(std::string_view dosPath) { return Take(dosPath, true, false); }
int StationLock::CreateNew(std::string_view dosPath) { return Take(dosPath, false, true); }
bool StationLock::Held() const { return fd_ >= 0; }
void StationLock::Release() {
  if (fd_ >= 0) CloseHandle(static_cast<u16>(fd_));
  fd_ = -1;
}
int StationLock::Take(std::string_view dosPath, bool wait, bool createNew) {
  Release();
  for (;;) {
    u16 h = 0;
    const int err = OpenHandle(dosPath, 0x02 | kDenyAll, createNew ? Action::CreateOnly : Action::OpenOrCreate, h);
    if (err == kOk) {
      fd_ = h;
      return kOk;
    }
    if (!wait || !IsSharingConflict(err)) return err;
    dosrt::Halt();
  }
}

// ---- leftovers of stations stopped half-way -----------------------------------------------------
// The DOS back end leaves no temporary files (its rewrites go through the journal, which every
// open replays), so there is nothing of that kind to sweep.
int SweepTemporaries(std::string_view, std::int64_t) { return 0; }

namespace {
// Seconds since 1980 of a DOS date and time.
std::int64_t DosStamp(u16 date, u16 time) {
  const int y = 1980 + (date >> 9), m = (date >> 5) & 15, d = date & 31;
  return DaysFromCivil(y, m < 1 ? 1 : m, d < 1 ? 1 : d) * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 +
         (time & 31) * 2;
}
}  // namespace

bool SweepReservation(std::string_view dosPath, std::string_view companion, std::int64_t minAgeSeconds) {
  u16 h = 0;
  // Held by its station (or gone, or a device): not abandoned.
  if (OpenHandle(dosPath, 0x02 | kDenyAll, Action::OpenOnly, h) != kOk) return false;
  u32 size = 0;
  RmRegs t{};
  t.eax = 0x5700;
  t.ebx = h;
  const bool stamped = SeekHandle(h, 0, 2, &size) == kOk && Call(t) == kOk;
  bool old = false;
  if (stamped) {
    const DateTime now = Now();
    const std::int64_t nowStamp = DaysFromCivil(now.year, now.month, now.day) * 86400 + now.hour * 3600 +
                                  now.minute * 60 + now.second;
    old = nowStamp - DosStamp(static_cast<u16>(t.edx), static_cast<u16>(t.ecx)) >= minAgeSeconds;
  }
  if (!stamped || size != 0 || !old) {
    CloseHandle(h);
    return false;
  }
  // The companion goes first, while the name is still reserved by this hold.
  if (!companion.empty() && FileExists(companion) && DeletePath(companion) != kOk) {
    CloseHandle(h);
    return false;
  }
  CloseHandle(h);
  return DeletePath(dosPath) == kOk;
}

// ---- listing -----------------------------------------------------------------------------------
bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Classic glob with "*" and "?", case ignored.
  std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || UpperCp(static_cast<unsigned char>(pattern[p])) ==
                                                        UpperCp(static_cast<unsigned char>(name[n])))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // "NAME." matches a name without extension.
  if (p + 1 == pattern.size() && pattern[p] == '.') return name.find('.') == std::string_view::npos;
  return p == pattern.size();
}

namespace {
int List(std::string_view dosPath, bool dirs, std::string_view pattern, std::vector<std::string>& names) {
  names.clear();
  std::string spec(dosPath);
  if (!spec.empty() && spec.back() != '\\' && spec.back() != '/' && spec.back() != ':') spec += '\\';
  spec += "*.*";
  if (const int bad = CheckName(std::string_view(spec).substr(0, spec.size() - 3)); bad != kOk && !spec.empty())
    return bad;
  // DTA in the transfer buffer, at 512 (the path goes at 0).
  RmRegs dta{};
  dta.eax = 0x1A00;
  dta.ds = dosrt::TransferSeg();
  dta.edx = dosrt::TransferOff() + 512u;
  dosrt::Int(0x21, dta);
  RmRegs r = PathRegs(0x4E00, spec);
  r.ecx = dirs ? 0x10 : 0x01;
  int err = Call(r);
  while (err == kOk) {
    const u8* d = dosrt::Transfer() + 512;
    const u8 attr = d[0x15];
    const std::string name(reinterpret_cast<const char*>(d + 0x1E));
    const bool isDir = (attr & 0x10) != 0;
    if (name != "." && name != ".." && isDir == dirs && (dirs || MatchesPattern(name, pattern)))
      names.push_back(name);
    RmRegs next{};
    next.eax = 0x4F00;
    err = Call(next);
  }
  if (err != kErrFileNotFound && err != kErrDeviceIo && err != kOk) {
    // 18 (no more files) maps to 57; 2 when the folder is empty: both end the listing.
    if (err == kErrPathNotFound) return err;
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  return kOk;
}
}  // namespace

int ListDirectories(std::string_view dosPath, std::vector<std::string>& names) {
  return List(dosPath, true, "*.*", names);
}
int ListFiles(std::string_view dosPath, std::string_view pattern, std::vector<std::string>& names) {
  return List(dosPath, false, pattern, names);
}

// ---- clock -------------------------------------------------------------------------------------
DateTime Now() {
  if (g_timeMode == TimeMode::Fixed) return g_fixed;
  DateTime t;
  int h = 0;
  RealNow(t, h);
  return g_timeMode == TimeMode::Offset ? Shift(t, g_offset) : t;
}
double SecondsSinceMidnight() {
  if (g_timeMode == TimeMode::Fixed) return g_fixed.hour * 3600.0 + g_fixed.minute * 60.0 + g_fixed.second;
  DateTime t;
  int h = 0;
  RealNow(t, h);
  if (g_timeMode == TimeMode::Offset) t = Shift(t, g_offset);
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + h / 100.0;
}
void SetFixedTime(const DateTime& when) {
  g_timeMode = TimeMode::Fixed;
  g_fixed = when;
}
void SetTimeOffset(std::int64_t seconds) {
  g_timeMode = TimeMode::Offset;
  g_offset = seconds;
}
void ClearTimeOverride() { g_timeMode = TimeMode::Real; }

// ---- random numbers ----------------------------------------------------------------------------
void Randomize() {
  // The time of day in hundredths and the BIOS tick count: two runs differ.
  const auto* ticks = static_cast<const volatile u32*>(dosrt::Linear(0x46C));
  const double tod = SecondsSinceMidnight();
  Randomize(static_cast<std::uint64_t>(tod * 100.0) ^ (static_cast<std::uint64_t>(*ticks) << 32));
}
void Randomize(std::uint64_t seed) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
  g_random.seed(seq);
}
std::uint32_t RandomBelow(std::uint32_t n) {
  if (n == 0) return 0;
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % n + 1) % n;
  std::uint64_t v;
  do {
    v = g_random();
  } while (v > limit);
  return static_cast<std::uint32_t>(v % n);
}

// ---- code page ---------------------------------------------------------------------------------
namespace {
struct CodePageState {
  int codePage = 437;
  std::array<unsigned char, 256> upper{};
  bool ready = false;
};
CodePageState g_cp;

void LoadCodePage(int forced) {
  int cp = forced;
  if (cp == 0) {
    RmRegs r{};
    r.eax = 0x6601;  // active code page
    dosrt::Int(0x21, r);
    cp = dosrt::Carry(r) ? 437 : static_cast<int>(r.ebx & 0xFFFF);
    if (const auto v = LookupEnv("NORVOCP"); v && *v == "850") cp = 850;
  }
  g_cp.codePage = cp == 850 ? 850 : 437;
  const unsigned char* table = g_cp.codePage == 850 ? dostables::kUpper850 : dostables::kUpper437;
  std::copy(table, table + 256, g_cp.upper.begin());
  if (forced == 0) {
    // DOS's country upper-case table (6502h) for 80h-FFh, where DOS gives one.
    RmRegs r{};
    r.eax = 0x6502;
    r.ebx = 0xFFFF;
    r.edx = 0xFFFF;
    r.ecx = 5;
    r.es = dosrt::TransferSeg();
    r.edi = dosrt::TransferOff();
    dosrt::Int(0x21, r);
    const u8* info = dosrt::Transfer();
    if (!dosrt::Carry(r) && info[0] == 2) {
      const u16 off = static_cast<u16>(info[1] | (info[2] << 8));
      const u16 seg = static_cast<u16>(info[3] | (info[4] << 8));
      const auto* t = static_cast<const u8*>(dosrt::RealPtr(seg, off));
      const u16 size = static_cast<u16>(t[0] | (t[1] << 8));
      if (size == 128)
        for (int i = 0; i < 128; ++i) g_cp.upper[static_cast<std::size_t>(128 + i)] = t[2 + i];
    }
  }
  g_cp.ready = true;
}
const CodePageState& Cp() {
  if (!g_cp.ready) LoadCodePage(0);
  return g_cp;
}
}  // namespace

std::string ToUtf8(std::string_view cpText) {
  const unsigned short* table = Cp().codePage == 850 ? dostables::kUnicode850 : dostables::kUnicode437;
  std::string out;
  for (const char ch : cpText) {
    const unsigned c = table[static_cast<unsigned char>(ch)];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
std::string FromUtf8(std::string_view utf8) {
  const unsigned short* table = Cp().codePage == 850 ? dostables::kUnicode850 : dostables::kUnicode437;
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    unsigned c;
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      len = 3;
    } else {
      out += '?';
      ++i;
      continue;
    }
    char found = '?';
    for (int k = 0; k < 256; ++k) {
      if (table[k] == c) {
        found = static_cast<char>(k);
        break;
      }
    }
    out += found;
    i += len;
  }
  return out;
}
int CodePage() { return Cp().codePage; }
void SetCodePage(int codePage) { LoadCodePage(codePage == 850 ? 850 : 437); }
unsigned char UpperCp(unsigned char c) { return Cp().upper[c]; }
const std::array<unsigned char, 256>& UpperTable() { return Cp().upper; }

}  // namespace dosfs
