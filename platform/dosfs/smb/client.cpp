// The file services on a file server through libsmbclient (smb.h).
#include <libsmbclient.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/rewrite_journal.h"
#include "platform/dosfs/smb/smb.h"

namespace dosfs::smb {
namespace {

constexpr int kTimeoutMs = 10000;        // a server that does not answer for this long is gone
constexpr std::size_t kChunk = 65536;    // reads and writes of the journal's space
constexpr int kLockPollMs = 50;          // StationLock::Acquire's pause between tries

std::recursive_mutex g_mutex;

// ---- Credentials -------------------------------------------------------------------------------

struct Credentials {
  bool refused = false;  // the file named is missing, unreadable or readable by others
  std::string user, password, domain;
};

std::string TrimBlanks(std::string s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// smbclient's authentication file: "username = NAME", "password = WORD", "domain = NAME", one
// a line; other lines are ignored. A user given as "DOMAIN\NAME" or "DOMAIN/NAME" names its
// domain too.
Credentials LoadCredentials() {
  Credentials c;
  const char* file = std::getenv("NORVOSMBAUTH");
  if (file == nullptr || *file == '\0') {
    c.user = "guest";  // a name the server does not know: its guest, where a share allows one
    return c;
  }
  struct stat st {};
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    c.refused = true;
    return c;
  }
  std::ifstream in(file);
  if (!in) {
    c.refused = true;
    return c;
  }
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimBlanks(line.substr(0, eq));
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string value = TrimBlanks(line.substr(eq + 1));
    if (key == "username") {
      c.user = value;
    } else if (key == "password") {
      c.password = value;
    } else if (key == "domain") {
      c.domain = value;
    }
  }
  const std::size_t sep = c.user.find_first_of("\\/");
  if (sep != std::string::npos) {
    if (c.domain.empty()) c.domain = c.user.substr(0, sep);
    c.user.erase(0, sep + 1);
  }
  return c;
}

const Credentials& Creds() {
  static const Credentials c = LoadCredentials();
  return c;
}

void Copy(const std::string& from, char* to, int size) {
  if (size <= 0) return;
  const std::size_t n = std::min(from.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

void Authenticate(SMBCCTX*, const char*, const char*, char* workgroup, int workgroupLen,
                  char* user, int userLen, char* password, int passwordLen) {
  const Credentials& c = Creds();
  if (!c.domain.empty()) Copy(c.domain, workgroup, workgroupLen);
  Copy(c.user, user, userLen);
  Copy(c.password, password, passwordLen);
}

// ---- The library's context ---------------------------------------------------------------------

struct Handle {
  SMBCFILE* file = nullptr;
  std::string url;
  bool reservation = false;  // a StationLock::CreateNew
  bool hold = false;         // a deny-all open or a StationLock: others are kept out by it
};

std::map<int, Handle> g_handles;
int g_nextId = 2;

SMBCCTX* NewContext() {
  return [] {
    // A write to a connection the server has closed must fail with EPIPE, not end the program.
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
    SMBCCTX* c = smbc_new_context();
    if (c == nullptr) return c;
    smbc_setDebug(c, 0);
    smbc_setTimeout(c, kTimeoutMs);
    smbc_setFunctionAuthDataWithContext(c, Authenticate);
    const char* ccache = std::getenv("KRB5CCNAME");
    const bool kerberos = ccache != nullptr && *ccache != '\0';
    smbc_setOptionUseKerberos(c, kerberos ? 1 : 0);
    smbc_setOptionFallbackAfterKerberos(c, 1);
    smbc_setOptionUseCCache(c, 0);
    if (smbc_init_context(c) == nullptr) {
      smbc_free_context(c, 0);
      return static_cast<SMBCCTX*>(nullptr);
    }
    return c;
  }();
}

// The library's context of this process. A child made by fork shares its parent's connections,
// which it must not use: it gets a context of its own, and its parent's opens are not its own.
SMBCCTX* Context() {
  static SMBCCTX* ctx = nullptr;
  static pid_t owner = 0;
  if (ctx == nullptr || owner != getpid()) {
    if (ctx != nullptr) g_handles.clear();  // the parent's; its context is left to it
    ctx = NewContext();
    owner = getpid();
  }
  return ctx;
}

// ---- Errors ------------------------------------------------------------------------------------

bool NetworkErrno(int e) {
  switch (e) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ENOLINK:
      return true;
    default:
      return false;
  }
}

// "smb://server[:port]/share" of a URL.
std::string ShareOf(const std::string& url) {
  std::size_t at = url.find('/', 6);  // after "smb://server"
  if (at == std::string::npos) return url;
  at = url.find('/', at + 1);
  return at == std::string::npos ? url : url.substr(0, at);
}

std::string ParentOf(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string::npos || slash < 6 ? url : url.substr(0, slash);
}

int StatRaw(const std::string& url, struct stat& st) {
  SMBCCTX* c = Context();
  if (c == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  errno = 0;
  const int r = smbc_getFunctionStat(c)(c, url.c_str(), &st);
  if (r != 0 && errno == 0) errno = EIO;
  return r;
}

// The DOS number of the libsmbclient failure `e` of an operation on `url`. The library says
// "no such file" also when the server cannot be reached or the share is gone, and when a
// directory of the path is missing: those cases are told apart by a look at the parent
// directory and the share (only after a failure).
int ErrorOf(int e, const std::string& url) {
  if (NetworkErrno(e)) return kErrDiskNotReady;
  if (e == ENOENT) {
    struct stat st {};
    const std::string parent = ParentOf(url);
    if (parent.size() > ShareOf(url).size() || parent == ShareOf(url)) {
      if (StatRaw(parent, st) == 0) return S_ISDIR(st.st_mode) ? kErrFileNotFound : kErrPathNotFound;
      if (NetworkErrno(errno)) return kErrDiskNotReady;
    }
    if (StatRaw(ShareOf(url), st) == 0) return kErrPathNotFound;
    return kErrDiskNotReady;  // the server or the share is gone
  }
  if (e == EBUSY) return kErrSharingViolation;
  if (e == EEXIST || e == EISDIR) return kErrPathFileAccess;
  // Names were checked before they reached the server; what libsmbclient still calls invalid
  // is a state of the file, as when another station's delete of it is under way (the lock
  // file, deleted at the end of every visit, meets this): in use, for a moment.
  if (e == EINVAL) return kErrSharingViolation;
  return ErrorFromErrno(e);
}

int ErrorNow(const std::string& url) { return ErrorOf(errno == 0 ? EIO : errno, url); }

// ---- Open handles ------------------------------------------------------------------------------

int Remember(SMBCFILE* f, const std::string& url) {
  const int id = g_nextId++;
  g_handles[id] = Handle{f, url, false, false};
  return id;
}

SMBCFILE* FileOf(int id) {
  const auto it = g_handles.find(id);
  return it == g_handles.end() ? nullptr : it->second.file;
}

int CloseId(int id) {
  const auto it = g_handles.find(id);
  if (it == g_handles.end()) return kOk;
  SMBCFILE* f = it->second.file;
  const std::string url = it->second.url;
  g_handles.erase(it);
  SMBCCTX* c = Context();
  errno = 0;
  if (smbc_getFunctionClose(c)(c, f) != 0) {
    // A connection that broke took the open with it: the server holds nothing any more.
    return NetworkErrno(errno) ? kOk : ErrorOf(errno, url);
  }
  return kOk;
}

bool SameUrl(const std::string& a, const std::string& b) { return EqualNoCase(a, b); }

// The handle of a reservation this process holds on `url`, or 0.
int ReservationOf(const std::string& url) {
  for (const auto& [id, h] : g_handles) {
    if (h.reservation && SameUrl(h.url, url)) return id;
  }
  return 0;
}

// Opens `url` with `flags` and the share mode: the handle's id, or -1 with errno set.
int OpenRaw(const std::string& url, int flags, smbc_share_mode share) {
  SMBCCTX* c = Context();
  if (c == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  if (Creds().refused) {
    errno = EACCES;
    return -1;
  }
  smbc_setOptionOpenShareMode(c, share);
  errno = 0;
  SMBCFILE* f = smbc_getFunctionOpen(c)(c, url.c_str(), flags, 0666);
  if (f == nullptr) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return Remember(f, url);
}

// Runs `op` on the context and the open file of `id` with errno cleared; an id this module
// does not hold gives -1 with EBADF.
template <typename Result, typename Op>
Result OnFile(int id, Op op) {
  SMBCCTX* c = Context();
  SMBCFILE* f = FileOf(id);
  if (f == nullptr) {
    errno = EBADF;
    return -1;
  }
  errno = 0;
  return op(c, f);
}

ssize_t ReadId(int id, void* buffer, std::size_t size) {
  return OnFile<ssize_t>(id, [&](SMBCCTX* c, SMBCFILE* f) {
    return smbc_getFunctionRead(c)(c, f, buffer, size);
  });
}

int WriteId(int id, const void* buffer, std::size_t size, const std::string& url) {
  SMBCCTX* c = Context();
  SMBCFILE* f = FileOf(id);
  if (f == nullptr) return kErrPathFileAccess;
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    errno = 0;
    const ssize_t n = smbc_getFunctionWrite(c)(c, f, p, size);
    if (n < 0) return ErrorNow(url);
    if (n == 0) return kErrDiskFull;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return kOk;
}

off_t SeekId(int id, off_t to, int whence) {
  return OnFile<off_t>(id, [&](SMBCCTX* c, SMBCFILE* f) {
    return smbc_getFunctionLseek(c)(c, f, to, whence);
  });
}

int FstatId(int id, struct stat& st) {
  return OnFile<int>(id, [&](SMBCCTX* c, SMBCFILE* f) {
    return smbc_getFunctionFstat(c)(c, f, &st);
  });
}

// ---- The journal's primitive operations on the server -------------------------------------------

// Handles are this module's ids. `borrowed` is an open of the file being rewritten that the
// caller holds (deny-all, read-write): OpenHold of that file uses it and Close leaves it open.
class ServerPrimitives final : public rewrite::Primitives {
 public:
  ServerPrimitives(std::string borrowedUrl = {}, int borrowed = 0)
      : borrowedUrl_(std::move(borrowedUrl)), borrowed_(borrowed) {}
  ~ServerPrimitives() override {
    for (const int id : mine_) CloseId(id);
  }
  ServerPrimitives(const ServerPrimitives&) = delete;
  ServerPrimitives& operator=(const ServerPrimitives&) = delete;

  int Probe(std::string_view path) override {
    struct stat st {};
    const std::string url(path);
    if (StatRaw(url, st) == 0) return kOk;
    // The usual case (no journal) is answered without a second look.
    return errno == ENOENT ? kErrFileNotFound : ErrorNow(url);
  }

  int OpenRead(std::string_view path, int& handle) override {
    return Keep(std::string(path), O_RDONLY, SMBC_SHAREMODE_DENY_WRITE, handle);
  }

  int OpenHold(std::string_view path, int& handle, bool create) override {
    const std::string url(path);
    if (borrowed_ != 0 && SameUrl(url, borrowedUrl_)) {
      handle = borrowed_;
      return kOk;
    }
    return Keep(url, O_RDWR | (create ? O_CREAT : 0), SMBC_SHAREMODE_DENY_ALL, handle);
  }

  int CreateNew(std::string_view path, int& handle) override {
    const int err =
        Keep(std::string(path), O_RDWR | O_CREAT | O_EXCL, SMBC_SHAREMODE_DENY_ALL, handle);
    if (err == kOk) journals_.push_back(handle);
    return err;
  }

  int Read(int handle, void* buffer, std::uint32_t size, std::uint32_t& got) override {
    got = 0;
    char* out = static_cast<char*>(buffer);
    while (got < size) {
      const ssize_t n = ReadId(handle, out + got, size - got);
      if (n < 0) return ErrorNow(UrlOf(handle));
      if (n == 0) break;
      got += static_cast<std::uint32_t>(n);
    }
    return kOk;
  }

  int Write(int handle, const void* buffer, std::uint32_t size) override {
    return WriteId(handle, buffer, size, UrlOf(handle));
  }

  int Seek(int handle, std::uint32_t position) override {
    return SeekId(handle, static_cast<off_t>(position), SEEK_SET) < 0 ? ErrorNow(UrlOf(handle))
                                                                     : kOk;
  }

  int Length(int handle, std::uint32_t& length) override {
    struct stat st {};
    if (FstatId(handle, st) != 0) return ErrorNow(UrlOf(handle));
    if (st.st_size < 0 || st.st_size > static_cast<off_t>(UINT32_MAX)) return kErrPathFileAccess;
    length = static_cast<std::uint32_t>(st.st_size);
    return kOk;
  }

  // Zeros written past the old end: a server that keeps files sparse would otherwise accept
  // a length whose space it does not have.
  int Reserve(int handle, std::uint32_t length) override {
    std::uint32_t old = 0;
    if (const int err = Length(handle, old); err != kOk) return err;
    if (length <= old) return kOk;
    if (SeekId(handle, static_cast<off_t>(old), SEEK_SET) < 0) return ErrorNow(UrlOf(handle));
    const std::string zeros(kChunk, '\0');
    for (std::uint32_t at = old; at < length;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(zeros.size(), length - at));
      if (const int err = Write(handle, zeros.data(), n); err != kOk) return err;
      at += n;
    }
    return kOk;
  }

  int Truncate(int handle) override {
    const off_t at = SeekId(handle, 0, SEEK_CUR);
    if (at < 0) return ErrorNow(UrlOf(handle));
    SMBCCTX* c = Context();
    errno = 0;
    if (smbc_getFunctionFtruncate(c)(c, FileOf(handle), at) != 0) return ErrorNow(UrlOf(handle));
    return kOk;
  }

  // libsmbclient has no flush call: what the server acknowledged is in its hands. The commit
  // of a journal is its commit point, so it first makes sure that the holds this process took
  // before (the stations' exclusion, the file read under a deny-all open) still hold: a
  // server that restarted meanwhile forgot them, and libsmbclient's next call connects again
  // without a word, so another station may have changed the file since it was read. Then the
  // journal is dropped and the rewrite fails with the network's error, as if the connection
  // had broken under it. (From here on the journal is complete and held: a restart after this
  // check completes this station's rewrite, which no other station could come between.)
  int Commit(int handle) override {
    if (std::find(journals_.begin(), journals_.end(), handle) == journals_.end()) return kOk;
    for (const auto& [id, h] : g_handles) {
      if (!h.hold || id == borrowed_) continue;
      struct stat st {};
      if (FstatId(id, st) != 0) return kErrDiskNotReady;
    }
    if (borrowed_ != 0) {
      struct stat st {};
      if (FstatId(borrowed_, st) != 0) return kErrDiskNotReady;
    }
    return kOk;
  }

  int Close(int handle) override {
    if (handle == borrowed_) return kOk;
    mine_.erase(std::remove(mine_.begin(), mine_.end(), handle), mine_.end());
    return CloseId(handle);
  }

  int Delete(std::string_view path) override { return Unlink(std::string(path)); }

  static int Unlink(const std::string& url) {
    SMBCCTX* c = Context();
    if (c == nullptr) return kErrDeviceIo;
    errno = 0;
    if (smbc_getFunctionUnlink(c)(c, url.c_str()) != 0) return ErrorNow(url);
    return kOk;
  }

 private:
  int Keep(const std::string& url, int flags, smbc_share_mode share, int& handle) {
    const int id = OpenRaw(url, flags, share);
    if (id < 0) return ErrorNow(url);
    mine_.push_back(id);
    handle = id;
    return kOk;
  }

  static std::string UrlOf(int handle) {
    const auto it = g_handles.find(handle);
    return it == g_handles.end() ? std::string() : it->second.url;
  }

  std::string borrowedUrl_;
  int borrowed_;
  std::vector<int> mine_;
  std::vector<int> journals_;  // made by CreateNew: the rewrite's journal
};

// Whether the open `id` is still the file at `url` (a program on the server's own disk may
// have renamed it: no station can while it is held).
bool StillNames(int id, const std::string& url) {
  struct stat held {};
  struct stat now {};
  return FstatId(id, held) == 0 && StatRaw(url, now) == 0 && held.st_ino == now.st_ino;
}

// Settles a journal left beside `url` (one look-up when there is none: the server finds the
// journal's name in whatever case a station wrote it). Only a file that keeps a journal
// (`journaled`) ever settles one; a journal that could not be settled blocks the file, and its
// URL is given in `blocking`.
int SettleBeside(const std::string& url, bool journaled, std::string* blocking, int held = -1) {
  if (!journaled) return kOk;
  const std::string journal = rewrite::JournalPath(url);
  if (journal.empty()) return kOk;
  ServerPrimitives ops;
  if (IsNotFound(ops.Probe(journal))) return kOk;
  const int err = rewrite::Settle(ops, url, journal, held);
  if (err != kOk && err != kErrSharingViolation && blocking != nullptr) *blocking = journal;
  return err;
}

}  // namespace

// ---- Names -------------------------------------------------------------------------------------

bool IsUrl(std::string_view host) {
  return host.size() >= 6 && EqualNoCase(host.substr(0, 6), "smb://");
}

bool ValidRoot(std::string_view root, std::string& normal) {
  if (!IsUrl(root)) return false;
  std::string s(root.substr(6));
  while (!s.empty() && s.back() == '/') s.pop_back();
  const std::size_t slash = s.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 >= s.size()) return false;
  const std::string server = s.substr(0, slash);
  if (server.find_first_of("@;") != std::string::npos) return false;  // no credentials here
  if (s.find("//") != std::string::npos) return false;
  normal = "smb://" + s;
  return true;
}

std::string EncodeName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Files -------------------------------------------------------------------------------------

OpenFile::OpenFile(int id, std::string url, bool writable)
    : id_(id), url_(std::move(url)), writable_(writable) {}

OpenFile::~OpenFile() { Close(); }

int OpenFile::Read(void* buffer, std::size_t size, std::size_t& got) {
  std::lock_guard lock(g_mutex);
  got = 0;
  if (id_ == 0) return kErrPathFileAccess;
  const ssize_t n = ReadId(id_, buffer, size);
  if (n < 0) return ErrorNow(url_);
  got = static_cast<std::size_t>(n);
  return kOk;
}

int OpenFile::Write(const void* buffer, std::size_t size) {
  std::lock_guard lock(g_mutex);
  if (id_ == 0) return kErrPathFileAccess;
  return WriteId(id_, buffer, size, url_);
}

int OpenFile::Seek(std::uint64_t position) {
  std::lock_guard lock(g_mutex);
  if (id_ == 0) return kErrPathFileAccess;
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return kErrBadFileName;
  return SeekId(id_, static_cast<off_t>(position), SEEK_SET) < 0 ? ErrorNow(url_) : kOk;
}

std::int64_t OpenFile::Size() {
  std::lock_guard lock(g_mutex);
  struct stat st {};
  if (id_ == 0 || FstatId(id_, st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int OpenFile::Close() {
  std::lock_guard lock(g_mutex);
  if (id_ == 0) return kOk;
  const int err = CloseId(id_);
  id_ = 0;
  return err;
}

int Open(const std::string& url, const OpenMode& mode, std::unique_ptr<OpenFile>& out,
         bool journaled, std::string* blocking) {
  std::lock_guard lock(g_mutex);
  if (Creds().refused) return kErrAccessDenied;
  if (const int err = SettleBeside(url, journaled, blocking); err != kOk) return err;
  int flags = mode.read && mode.write ? O_RDWR : mode.write ? O_WRONLY : O_RDONLY;
  if (mode.create) flags |= O_CREAT;
  if (mode.truncate) flags |= O_TRUNC;
  const smbc_share_mode share = mode.shared ? SMBC_SHAREMODE_DENY_WRITE : SMBC_SHAREMODE_DENY_ALL;
  bool writable = mode.write;
  int id = -1;
  if (!mode.write && !mode.shared) {
    // An exclusive reader asks for write access too where the file allows it, so that a
    // rewrite it commits can go through this very open (ReplaceFile::Commit(File&)).
    id = OpenRaw(url, O_RDWR, share);
    writable = id >= 0;
    if (id < 0 && errno != EACCES && errno != EPERM && errno != EROFS) return ErrorNow(url);
  }
  if (id < 0 && mode.write && !mode.read) {
    // A writer asks for read access too where the file allows it: the server answers a
    // write-only open's questions about the file's size (an append's seek) with a refusal.
    id = OpenRaw(url, (flags & ~O_ACCMODE) | O_RDWR, share);
    if (id < 0 && errno != EACCES && errno != EPERM) return ErrorNow(url);
  }
  if (id < 0) id = OpenRaw(url, flags, share);
  if (id < 0) return ErrorNow(url);
  g_handles[id].hold = !mode.shared;
  if (mode.append && SeekId(id, 0, SEEK_END) < 0) {
    const int err = ErrorNow(url);
    CloseId(id);
    return err;
  }
  out = std::make_unique<OpenFile>(id, url, writable);
  return kOk;
}

bool IsFile(const std::string& url) {
  std::lock_guard lock(g_mutex);
  struct stat st {};
  return !Creds().refused && StatRaw(url, st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& url) {
  std::lock_guard lock(g_mutex);
  struct stat st {};
  return !Creds().refused && StatRaw(url, st) == 0 && S_ISDIR(st.st_mode);
}

int Delete(const std::string& url, bool journaled) {
  std::lock_guard lock(g_mutex);
  if (Creds().refused) return kErrAccessDenied;
  // This process's own reservation of the name ends with the file.
  if (const int held = ReservationOf(url); held != 0) CloseId(held);
  // A journal left for the file is put in place first, or a later visit would make the file
  // again from it.
  if (const int err = SettleBeside(url, journaled, nullptr); err != kOk) return err;
  struct stat st {};
  if (StatRaw(url, st) == 0 && S_ISDIR(st.st_mode)) return kErrPathFileAccess;
  return ServerPrimitives::Unlink(url);
}

int CreateNew(const std::string& url) {
  std::lock_guard lock(g_mutex);
  const int id = OpenRaw(url, O_RDWR | O_CREAT | O_EXCL, SMBC_SHAREMODE_DENY_ALL);
  if (id < 0) return ErrorNow(url);
  return CloseId(id);
}

int List(const std::string& url, bool directories, std::vector<std::string>& names) {
  std::lock_guard lock(g_mutex);
  names.clear();
  if (Creds().refused) return kErrAccessDenied;
  SMBCCTX* c = Context();
  if (c == nullptr) return kErrDeviceIo;
  errno = 0;
  SMBCFILE* dir = smbc_getFunctionOpendir(c)(c, url.c_str());
  if (dir == nullptr) return ErrorNow(url);
  for (;;) {
    errno = 0;
    const smbc_dirent* e = smbc_getFunctionReaddir(c)(c, dir);
    if (e == nullptr) break;
    const bool isDir = e->smbc_type == SMBC_DIR;
    const bool isFile = e->smbc_type == SMBC_FILE;
    if ((directories && isDir) || (!directories && isFile)) names.emplace_back(e->name);
  }
  const int readErr = errno;
  smbc_getFunctionClosedir(c)(c, dir);
  if (readErr != 0 && NetworkErrno(readErr)) return kErrDiskNotReady;
  return kOk;
}

int BeginReplace(const std::string& url, bool journaled, std::string* blocking) {
  std::lock_guard lock(g_mutex);
  if (Creds().refused) return kErrAccessDenied;
  // A journal left beside the file is settled before the new content is begun (and again
  // under the file's hold at the rewrite).
  if (const int err = SettleBeside(url, journaled, blocking); err != kOk) return err;
  struct stat st {};
  if (StatRaw(url, st) == 0) {
    if (!S_ISREG(st.st_mode)) return kErrPathFileAccess;
    if ((st.st_mode & 0222) == 0) return kErrAccessDenied;  // the read-only attribute
    return kOk;
  }
  const int err = ErrorNow(url);
  return IsNotFound(err) ? kOk : err;
}

int Rewrite(const std::string& url, const std::string& content, OpenFile* held, bool journaled,
            std::string* blocking) {
  std::lock_guard lock(g_mutex);
  if (Creds().refused) return kErrAccessDenied;
  const std::string journal = rewrite::JournalPath(url);
  if (journal.empty()) return kErrPathFileAccess;
  int borrowed = 0;
  if (held != nullptr && held->Id() != 0 && held->Writable() && SameUrl(held->Url(), url) &&
      StillNames(held->Id(), url)) {
    borrowed = held->Id();
  } else if (held != nullptr) {
    held->Close();
  }
  if (borrowed == 0) borrowed = ReservationOf(url);
  ServerPrimitives ops(url, borrowed);
  // A file that keeps no journal is written over in place, as on DOS: whatever lies at its
  // journal name is another file's, or the user's own, and is never looked at.
  if (!journaled) return rewrite::Overwrite(ops, url, content);
  bool inTheWay = false;
  const int err = rewrite::Rewrite(ops, url, journal, content, &inTheWay);
  if (err != kOk && inTheWay && blocking != nullptr) *blocking = journal;
  return err;
}

// ---- Station lock ------------------------------------------------------------------------------

int TakeLock(const std::string& url, bool wait, bool createNew, int& handle) {
  for (;;) {
    {
      std::lock_guard lock(g_mutex);
      if (Creds().refused) return kErrAccessDenied;
      const int flags = O_RDWR | O_CREAT | (createNew ? O_EXCL : 0);
      const int id = OpenRaw(url, flags, SMBC_SHAREMODE_DENY_ALL);
      if (id >= 0) {
        g_handles[id].reservation = createNew;
        g_handles[id].hold = true;
        handle = -id;
        return kOk;
      }
      const int err = ErrorNow(url);
      if (!wait || err != kErrSharingViolation) return err;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

void ReleaseLock(int handle) {
  std::lock_guard lock(g_mutex);
  CloseId(-handle);
}

bool SweepReservation(const std::string& url, std::int64_t minAgeSeconds,
                      const std::function<int()>& removeCompanion) {
  std::lock_guard lock(g_mutex);
  if (Creds().refused) return false;
  // Held by its station (or gone): not abandoned.
  const int id = OpenRaw(url, O_RDWR, SMBC_SHAREMODE_DENY_ALL);
  if (id < 0) return false;
  struct stat st {};
  const bool abandoned = FstatId(id, st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                         static_cast<std::int64_t>(std::time(nullptr)) -
                                 static_cast<std::int64_t>(st.st_mtime) >=
                             minAgeSeconds;
  // The companion goes first, while the name is still claimed.
  if (!abandoned || removeCompanion() != kOk) {
    CloseId(id);
    return false;
  }
  CloseId(id);
  return ServerPrimitives::Unlink(url) == kOk;
}

}  // namespace dosfs::smb
