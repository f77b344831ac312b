// Files: opens with sharing, text and binary transfer, delete, copy, atomic replace and the
// inter-station lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"
#include "platform/dosfs/journal.h"
#include "platform/dosfs/rewrite_journal.h"
#include "platform/dosfs/smb/smb.h"
#include "platform/dosfs/testing.h"

namespace dosfs {
namespace {

constexpr int kReopenTries = 50;       // opens retried when the file was replaced under us
constexpr std::size_t kChunk = 65536;  // buffer and copy chunk size

enum class LockResult { Held, Refused, Unsupported, Failed };

// One non-blocking (or waiting) open-file-description lock on one byte.
LockResult LockByte(int fd, short type, std::int64_t offset, bool wait, int& err) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return LockResult::Held;
    if (errno == EINTR) continue;
    break;
  }
  if (errno == EAGAIN || errno == EACCES || errno == EDEADLK) return LockResult::Refused;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
    return LockResult::Unsupported;
  }
  err = ErrnoNow();
  return LockResult::Failed;
}

// Whether the open descriptor, whose fstat gave `opened`, still is the file at `host`. (The
// file behind a descriptor never changes, so its fstat from the open still holds.) Where links
// are refused, a link put in the file's place meanwhile does not name it.
bool StillNames(const struct stat& opened, const std::string& host, Links links) {
  struct stat now {};
  const int got = links == Links::Follow ? stat(host.c_str(), &now) : lstat(host.c_str(), &now);
  if (got != 0) return false;
  return opened.st_dev == now.st_dev && opened.st_ino == now.st_ino;
}

int NoFollow(Links links) { return links == Links::Refuse ? O_NOFOLLOW : 0; }

// The error of an open that just failed: a link where links are refused is access denied (as
// DOS refuses an open of what is no file); everything else by the errno table.
int OpenError(const std::string& host, Links links) {
  const int e = errno;
  if (e == ELOOP && links == Links::Refuse) {
    struct stat st {};
    if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kErrAccessDenied;
  }
  return ErrorFromErrno(e);
}

// DOS's read-only attribute: a file without any write bit refuses every writer, root too.
bool ReadOnlyAttribute(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Whether this process may write the existing file `host` (whose lstat is `st`): 0, 5 or 19.
int MayWrite(const std::string& host, const struct stat& st) {
  if (ReadOnlyAttribute(st)) return kErrAccessDenied;
  if (faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0) return ErrnoNow();
  return kOk;
}

// Every open here passes O_NONBLOCK, so that an open of a FIFO cannot hang before the check
// that the file is a regular one. Only regular files are kept open, and O_NONBLOCK has no
// effect on reads and writes of regular files, so the flag is left as it is.

// The first read of a text input: the whole of a small file in one read, without a big
// buffer for it.
std::size_t FirstReadSize(const struct stat& st) {
  constexpr std::size_t kMinRead = 4096;
  const auto want = static_cast<std::size_t>(st.st_size < 0 ? 0 : st.st_size) + 1;
  return std::min(kChunk, std::max(kMinRead, want));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoNow();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return kOk;
}

std::string DirOf(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

// The DOS path of the host file `host` (a journal) beside the DOS path `dosPath`: the
// folder as the caller gave it, the name as on disk.
std::string DosPathBeside(std::string_view dosPath, const std::string& host) {
  std::string out(dosPath.substr(0, dosPath.size() - journal::NameOf(dosPath).size()));
  out += FromUtf8(host.substr(host.rfind('/') + 1));
  return out;
}

// The permissions of a new file in the directory `dir`: those of any new file, plus read and
// write for the group and for others where the directory lets them write (a shared
// directory's stations must all write the files any of them makes).
mode_t SharedNewMode(const std::string& dir) {
  auto mode = static_cast<mode_t>(NewFileMode());
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if ((st.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
    if ((st.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  }
  return mode;
}

// Gives a file this process has just created the permissions of a new file in its directory
// (the umask took bits from the open's mode).
void GiveNewFileMode(int fd, const std::string& host) {
  if (fchmod(fd, SharedNewMode(DirOf(host))) != 0) {
    // the file keeps the open's mode: still usable by its creator
  }
}

// Opens `host` with `access` (O_RDONLY, O_WRONLY or O_RDWR plus flags). When `create` and the
// file is missing, creates it exclusively (`created` tells), so a link or file planted
// meanwhile is never written through; with Links::Follow a dangling link's target is created.
int OpenOrCreate(const std::string& host, int access, bool create, Links links, bool& created) {
  created = false;
  const int flags = access | NoFollow(links) | O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < kReopenTries; ++attempt) {
    const int f = ::open(host.c_str(), flags);
    if (f >= 0 || errno != ENOENT || !create) return f;
    const int made = ::open(host.c_str(), flags | O_CREAT | O_EXCL, NewFileMode());
    if (made >= 0) {
      created = true;
      return made;
    }
    if (errno != EEXIST) return -1;
    if (links == Links::Follow) {  // a link to a missing file: make the file it names
      return ::open(host.c_str(), flags | O_CREAT, NewFileMode());
    }
    // Another station made it meanwhile (or planted a link): open what is there now.
  }
  errno = EBUSY;  // other stations keep making and removing it: in use (32)
  return -1;
}

void SyncDir(const std::string& dir) {
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  fsync(d);  // best effort: some file systems cannot sync a directory
  ::close(d);
}

enum class Kind { None, TextIn, TextOut, Binary };

struct OpenRequest {
  int flags;      // O_RDONLY / O_WRONLY / O_RDWR, with O_CREAT where wanted
  bool truncate;  // empty the file once the lock is held
  bool append;    // position at the end
  bool readOnly;  // the open only reads (compatibility readers share)
};

}  // namespace

void (*g_afterOpenHook)(const std::string& host) = nullptr;

unsigned NewFileMode() {
  static const unsigned mode = [] {
    const mode_t old = umask(022);
    umask(old);
    return 0666u & ~static_cast<unsigned>(old);
  }();
  return mode;
}

struct File::Impl {
  int fd = -1;
  int lockFd = -1;  // second, read-write descriptor holding an exclusive read-only open's lock
  Kind kind = Kind::None;
  bool enforced = true;
  std::string host;
  std::string rbuf;  // text input
  std::size_t rpos = 0;
  bool rEnd = false;   // no more bytes in the file
  bool ctrlZ = false;  // a Ctrl-Z was met: the text ends there
  bool skipLf = false;  // the last line ended in CR: an LF right after it belongs to it
  std::size_t readSize = kChunk;  // size of the next read of text input
  std::string wbuf;    // text output
  bool journaled = false;      // a file that keeps a rewrite journal (Journal::Settle)
  bool settleJournal = false;  // the open has yet to settle the file's rewrite journal
  std::string blockingJournal;  // host path of the journal that could not be settled
  std::unique_ptr<smb::OpenFile> remote;  // an open on a file server's drive (fd unused)

  ~Impl() {
    CloseFd(lockFd);
    CloseFd(fd);
  }

  // The path exactly as given is tried first (without creating anything): when it opens, it
  // is the file that resolution would have found, since resolution takes exact names first.
  // Otherwise the path is resolved component by component (case-insensitive matches, new
  // names) and opened as resolved.
  int Open(std::string_view dosPath, const OpenRequest& req, Sharing sharing, Kind k,
           Links links, Journal journal) {
    const bool shared = sharing == Sharing::Compatibility && req.readOnly;
    // A rewrite journal left beside a journaled file is settled before it is opened, in
    // either sharing mode (the queue's rewrite reads it through a deny-all open).
    journaled = journal == Journal::Settle;
    settleJournal = journaled;
    if (auto on = OnServer(dosPath)) {
      if (on->err != kOk) return on->err;
      const int access = req.flags & O_ACCMODE;
      const smb::OpenMode mode{access != O_WRONLY, access != O_RDONLY, (req.flags & O_CREAT) != 0,
                               req.truncate,      req.append,         shared};
      settleJournal = false;
      if (const int err = smb::Open(on->url, mode, remote, journaled, &blockingJournal); err != kOk) {
        return err;
      }
      kind = k;
      host = on->url;
      return kOk;
    }
    std::string exact;
    bool exactMissing = false;
    if (ExactHostPath(dosPath, exact)) {
      const int err = OpenHost(exact, true, false, true, req, shared, k, links);
      if (err != kFallBack) return err;
      exactMissing = errno == ENOENT;
    }
    Resolved r;
    if (const int err = Resolve(dosPath, r, exactMissing); err != kOk) return err;
    return OpenHost(r.host, r.exists, true, false, req, shared, k, links);
  }

  static constexpr int kFallBack = -1;

  // Opens `host` and takes its sharing lock, re-opening when the file was replaced meanwhile.
  // The first open creates nothing unless `mayCreate`; with `mayFallBack` its failure returns
  // kFallBack.
  int OpenHost(const std::string& hostPath, bool exists, bool mayCreate, bool mayFallBack,
               const OpenRequest& req, bool shared, Kind k, Links links) {
    const int access = req.flags & ~O_CREAT;
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
      const bool create = (req.flags & O_CREAT) != 0 && (mayCreate || attempt > 0);
      bool created = false;
      int f = OpenOrCreate(hostPath, access, create, links, created);
      // Where the path names the file for certain (it opened, or it is the resolved one), a
      // journal left beside it is put in place first, then the file is opened again.
      if (settleJournal && (f >= 0 || !mayFallBack)) {
        settleJournal = false;
        const int openErrno = errno;  // the look-ups below must not change the open's error
        const bool journal = JournalsBeside(hostPath);
        errno = openErrno;
        if (journal) {
          if (f >= 0) {
            if (created) GiveNewFileMode(f, hostPath);
            ::close(f);
          }
          if (const int err = SettleJournalsOf(hostPath, links, -1, &blockingJournal);
              err != kOk) {
            return err;
          }
          continue;
        }
      }
      if (f < 0) {
        if (attempt == 0 && mayFallBack) return kFallBack;
        if (errno == ENOENT && !exists && !create) return kErrFileNotFound;
        return OpenError(hostPath, links);
      }
      struct stat st {};
      if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return kErrPathFileAccess;  // a directory or device is no file to open
      }
      if (created) GiveNewFileMode(f, hostPath);
      if (!req.readOnly && !created && ReadOnlyAttribute(st)) {
        ::close(f);
        return kErrAccessDenied;  // the read-only attribute holds for root too
      }
      if (links == Links::Refuse && st.st_nlink > 1 && (!req.readOnly || journaled)) {
        ::close(f);
        return kErrAccessDenied;  // another name of the file may lie anywhere: as a link
      }
      if (g_afterOpenHook != nullptr) g_afterOpenHook(hostPath);
      // Compatibility readers share a read lock; every other open takes the write lock, an
      // exclusive read-only one through a second, read-write descriptor where it may.
      int lf = -1;
      int lockOn = f;
      short type = shared ? static_cast<short>(F_RDLCK) : static_cast<short>(F_WRLCK);
      if (!shared && (req.flags & O_ACCMODE) == O_RDONLY) {
        lf = ::open(hostPath.c_str(), O_RDWR | NoFollow(links) | O_CLOEXEC | O_NONBLOCK);
        if (lf >= 0) {
          lockOn = lf;
        } else {
          type = F_RDLCK;  // no write access at all: keeps writers out at least
        }
      }
      int err = kOk;
      bool enf = true;
      switch (LockByte(lockOn, type, kShareLockOffset, false, err)) {
        case LockResult::Held:
          break;
        case LockResult::Unsupported:
          enf = false;
          break;
        case LockResult::Refused:
          ::close(f);
          if (lf >= 0) ::close(lf);
          return kErrSharingViolation;
        case LockResult::Failed:
          ::close(f);
          if (lf >= 0) ::close(lf);
          return err;
      }
      if (!StillNames(st, hostPath, links)) {  // replaced or deleted between open and lock
        ::close(f);
        if (lf >= 0) ::close(lf);
        continue;
      }
      if (req.truncate && ftruncate(f, 0) != 0) {
        const int terr = ErrnoNow();
        ::close(f);
        if (lf >= 0) ::close(lf);
        return terr;
      }
      if (req.append && lseek(f, 0, SEEK_END) < 0) {
        const int serr = ErrnoNow();
        ::close(f);
        if (lf >= 0) ::close(lf);
        return serr;
      }
      fd = f;
      lockFd = lf;
      kind = k;
      enforced = enf;
      host = hostPath;
      readSize = FirstReadSize(st);
      return kOk;
    }
    return kErrSharingViolation;
  }

  int FlushText() {
    if (wbuf.empty()) return kOk;
    const int err = remote ? remote->Write(wbuf.data(), wbuf.size())
                           : WriteAll(fd, wbuf.data(), wbuf.size());
    wbuf.clear();
    return err;
  }

  // After a line that ended in CR: passes over the LF that completes a CR LF. 0 or the error
  // of the read.
  int SkipLfAfterCr() {
    if (!skipLf) return kOk;
    int err = kOk;
    if (Fill(err)) {
      if (rbuf[rpos] == '\n') ++rpos;
    } else if (err != kOk) {
      return err;
    }
    skipLf = false;
    return kOk;
  }

  // A line that runs on past the read buffer: room for the rest of the file at once, so a
  // line of megabytes costs its own size and not the leftovers of repeated doubling. Only
  // what is read into it is ever touched.
  void ReserveForLongLine(std::string& line, std::size_t pending) const {
    if (remote) return;
    struct stat st {};
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || fstat(fd, &st) != 0 || st.st_size <= at) return;
    const std::size_t want = line.size() + pending + static_cast<std::size_t>(st.st_size - at);
    if (line.capacity() < want) line.reserve(want);
  }

  // Fills the input buffer when it is used up; false at the end of the file or on error.
  bool Fill(int& err) {
    if (rpos < rbuf.size()) return true;
    if (rEnd) return false;
    rbuf.resize(readSize);
    readSize = kChunk;  // a file that grew since the open is read on in full chunks
    rpos = 0;
    for (;;) {
      if (remote) {
        std::size_t got = 0;
        err = remote->Read(rbuf.data(), rbuf.size(), got);
        rbuf.resize(err == kOk ? got : 0);
        rEnd = err != kOk || got == 0;
        return !rEnd;
      }
      const ssize_t n = ::read(fd, rbuf.data(), rbuf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = ErrnoNow();
        rbuf.clear();
        rEnd = true;
        return false;
      }
      rbuf.resize(static_cast<std::size_t>(n));
      if (n == 0) {
        rEnd = true;
        return false;
      }
      return true;
    }
  }
};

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

namespace {
int OpenInto(std::unique_ptr<File::Impl>& impl, std::string& blockingJournal,
             std::string_view path, const OpenRequest& req, Sharing sharing, Kind kind,
             Links links, Journal journal) {
  auto fresh = std::make_unique<File::Impl>();
  blockingJournal.clear();
  const int err = fresh->Open(path, req, sharing, kind, links, journal);
  if (err == kOk) {
    impl = std::move(fresh);
  } else if (!fresh->blockingJournal.empty()) {
    blockingJournal = DosPathBeside(path, fresh->blockingJournal);
  }
  return err;
}
}  // namespace

int File::OpenInput(std::string_view dosPath, Sharing sharing, Links links, Journal journal) {
  Close();
  return OpenInto(impl_, blockingJournal_, dosPath, {O_RDONLY, false, false, true}, sharing,
                  Kind::TextIn, links, journal);
}

int File::OpenOutput(std::string_view dosPath, Sharing sharing, Links links, Journal journal) {
  Close();
  return OpenInto(impl_, blockingJournal_, dosPath, {O_WRONLY | O_CREAT, true, false, false},
                  sharing, Kind::TextOut, links, journal);
}

int File::OpenAppend(std::string_view dosPath, Sharing sharing, Links links, Journal journal) {
  Close();
  return OpenInto(impl_, blockingJournal_, dosPath, {O_WRONLY | O_CREAT, false, true, false},
                  sharing, Kind::TextOut, links, journal);
}

int File::OpenBinary(std::string_view dosPath, Access access, Sharing sharing, Links links,
                     Journal journal) {
  Close();
  OpenRequest req{O_RDWR | O_CREAT, false, false, false};
  if (access == Access::Read) req = {O_RDONLY, false, false, true};
  if (access == Access::Write) req = {O_WRONLY | O_CREAT, false, false, false};
  return OpenInto(impl_, blockingJournal_, dosPath, req, sharing, Kind::Binary, links, journal);
}

int File::CreateBinary(std::string_view dosPath, Sharing sharing, Links links, Journal journal) {
  Close();
  return OpenInto(impl_, blockingJournal_, dosPath, {O_WRONLY | O_CREAT, true, false, false},
                  sharing, Kind::Binary, links, journal);
}

bool File::IsOpen() const { return impl_ != nullptr; }
const std::string& File::BlockingJournal() const { return blockingJournal_; }
bool File::SharingEnforced() const { return impl_ == nullptr || impl_->enforced; }
const std::string& File::HostPath() const {
  static const std::string none;
  return impl_ ? impl_->host : none;
}

int File::ReadLine(std::string& line) {
  line.clear();
  if (!impl_ || impl_->kind != Kind::TextIn) return kErrPathFileAccess;
  Impl& f = *impl_;
  if (f.ctrlZ) return kErrEndOfFile;
  int err = kOk;
  if (const int skipped = f.SkipLfAfterCr(); skipped != kOk) return skipped;
  bool any = false;  // a byte of this line (or its line end) was read
  for (;;) {
    if (!f.Fill(err)) {
      if (err != kOk) return err;
      break;  // end of file: a last line without line end still counts
    }
    const char* begin = f.rbuf.data() + f.rpos;
    const std::size_t avail = f.rbuf.size() - f.rpos;
    std::size_t k = 0;
    while (k < avail && begin[k] != '\n' && begin[k] != '\r' && begin[k] != '\x1a') ++k;
    if (k == avail) f.ReserveForLongLine(line, k);
    line.append(begin, k);  // a line is returned whole, however long
    f.rpos += k;
    any = any || k > 0;
    if (k < avail) {
      if (begin[k] == '\x1a') {
        f.ctrlZ = true;  // the text ends here, whatever follows
      } else {
        f.skipLf = begin[k] == '\r';  // CR LF is one line end, a CR alone one too
        ++f.rpos;
        any = true;
      }
      break;
    }
  }
  if (!any) return kErrEndOfFile;
  return kOk;
}

bool File::AtEnd() {
  if (!impl_ || impl_->kind != Kind::TextIn) return true;
  Impl& f = *impl_;
  if (f.ctrlZ) return true;
  if (f.SkipLfAfterCr() != kOk) return true;
  int err = kOk;
  if (!f.Fill(err)) return true;
  return f.rbuf[f.rpos] == '\x1a';
}

int File::WriteText(std::string_view text) {
  if (!impl_ || impl_->kind != Kind::TextOut) return kErrPathFileAccess;
  impl_->wbuf.append(text);
  if (impl_->wbuf.size() >= kChunk) return impl_->FlushText();
  return kOk;
}

int File::Read(void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (!impl_ || impl_->kind != Kind::Binary) return kErrPathFileAccess;
  char* out = static_cast<char*>(buffer);
  while (got < size) {
    if (impl_->remote) {
      std::size_t n = 0;
      if (const int err = impl_->remote->Read(out + got, size - got, n); err != kOk) return err;
      if (n == 0) break;
      got += n;
      continue;
    }
    const ssize_t n = ::read(impl_->fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoNow();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return kOk;
}

int File::Write(const void* buffer, std::size_t size) {
  if (!impl_ || impl_->kind != Kind::Binary) return kErrPathFileAccess;
  if (impl_->remote) return impl_->remote->Write(buffer, size);
  return WriteAll(impl_->fd, static_cast<const char*>(buffer), size);
}

int File::Seek(std::uint64_t position) {
  if (!impl_ || impl_->kind != Kind::Binary) return kErrPathFileAccess;
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return kErrBadFileName;
  if (impl_->remote) return impl_->remote->Seek(position);
  if (lseek(impl_->fd, static_cast<off_t>(position), SEEK_SET) < 0) return ErrnoNow();
  return kOk;
}

std::int64_t File::Size() {
  if (!impl_) return -1;
  if (impl_->FlushText() != kOk) return -1;
  if (impl_->remote) return impl_->remote->Size();
  struct stat st {};
  if (fstat(impl_->fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int File::Flush() {
  if (!impl_) return kErrPathFileAccess;
  return impl_->FlushText();
}

int File::Sync() {
  if (!impl_) return kErrPathFileAccess;
  if (const int err = impl_->FlushText(); err != kOk) return err;
  if (impl_->remote) return kOk;  // the server has what it acknowledged
  if (fsync(impl_->fd) != 0) return ErrnoNow();
  return kOk;
}

int File::Close() {
  if (!impl_) return kOk;
  int err = impl_->FlushText();
  if (impl_->remote) {
    const int cerr = impl_->remote->Close();
    impl_.reset();
    return err != kOk ? err : cerr;
  }
  CloseFd(impl_->lockFd);
  if (::close(impl_->fd) != 0 && err == kOk && errno != EINTR) err = ErrnoNow();
  impl_->fd = -1;
  impl_.reset();
  return err;
}

// ---- Whole-file operations -------------------------------------------------------------------

int TestOpen(std::string_view dosPath) {
  File f;
  const int err = f.OpenBinary(dosPath, Access::Read);
  if (err != kOk) return err;
  return f.Close();
}

bool FileExists(std::string_view dosPath) {
  if (auto on = OnServer(dosPath)) {
    return on->err == kOk && smb::IsFile(on->url);
  }
  Resolved r;
  struct stat st {};
  return Resolve(dosPath, r) == kOk && r.exists && stat(r.host.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view dosPath) {
  if (auto on = OnServer(dosPath)) {
    return on->err == kOk && smb::IsDirectory(on->url);
  }
  Resolved r;
  struct stat st {};
  return Resolve(dosPath, r) == kOk && r.exists && stat(r.host.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

namespace {

constexpr int kErrReopen = -1;

// Takes the sharing byte's lock (`type`) on the open regular file `f` of `host`, refusing a
// write lock on a read-only file: 0, 32, kErrReopen when the name no longer names it (closed),
// or the error (closed).
int LockOpened(int f, short type, const std::string& host, Links links) {
  struct stat st {};
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    return kErrPathFileAccess;
  }
  if (type == F_WRLCK && ReadOnlyAttribute(st)) {
    ::close(f);
    return kErrAccessDenied;
  }
  int err = kOk;
  switch (LockByte(f, type, kShareLockOffset, false, err)) {
    case LockResult::Held:
    case LockResult::Unsupported:
      break;
    case LockResult::Refused:
      ::close(f);
      return kErrSharingViolation;
    case LockResult::Failed:
      ::close(f);
      return err;
  }
  if (!StillNames(st, host, links)) {
    ::close(f);
    return kErrReopen;
  }
  return kOk;
}

// Opens the existing file at `host` (never through a link) and takes its write lock, so that
// no other open of it is left or can start. `fd` is -1 when the file does not exist. A file
// this process may not write is refused (5, or 19 on a read-only mount) and stays as it is.
// Returns 0, 32 or an error.
int ClaimExisting(const std::string& host, int& fd) {
  fd = -1;
  for (int attempt = 0; attempt < kReopenTries; ++attempt) {
    const int f = ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) {
      if (errno == ENOENT) return kOk;
      if (errno == EISDIR) return kErrPathFileAccess;
      return OpenError(host, Links::Refuse);
    }
    const int err = LockOpened(f, F_WRLCK, host, Links::Refuse);
    if (err == kErrReopen) continue;
    if (err != kOk) return err;
    fd = f;
    return kOk;
  }
  return kErrSharingViolation;
}

// Follows the links at `host` to the file they finally name (which need not exist): 0, or
// 76 for links that loop.
int FollowLinks(std::string& host) {
  constexpr int kMaxLinks = 40;  // as the kernel's own bound
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return errno == ENOENT ? kOk : ErrnoNow();
    if (!S_ISLNK(st.st_mode)) return kOk;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(host.c_str(), target.data(), target.size());
    if (n < 0) return ErrnoNow();
    if (static_cast<std::size_t>(n) >= target.size()) return kErrBadFileName;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return kErrPathNotFound;
    const std::string dir = DirOf(host);
    host = target.front() == '/' ? target : dir + (dir == "/" ? "" : "/") + target;
  }
  return kErrPathNotFound;
}

}  // namespace

int DeleteFile(std::string_view dosPath, Journal journal) {
  if (auto on = OnServer(dosPath)) {
    return on->err != kOk ? on->err : smb::Delete(on->url, journal == Journal::Settle);
  }
  Resolved r;
  if (const int err = Resolve(dosPath, r); err != kOk) return err;
  if (!r.exists) return kErrFileNotFound;
  // The mode of the resolution's own look-up, else a fresh one.
  struct stat st {};
  if (r.modeKnown) {
    st.st_mode = static_cast<mode_t>(r.mode);
  } else if (lstat(r.host.c_str(), &st) != 0) {
    return ErrnoNow();
  }
  if (S_ISDIR(st.st_mode)) return kErrPathFileAccess;
  int held = -1;
  if (S_ISREG(st.st_mode)) {  // a link is removed itself: its target is never touched
    if (const int err = ClaimExisting(r.host, held); err != kOk) return err;
    // A journal left beside a journaled file goes first (put in place, then removed, so that
    // a crash here leaves the file whole), or a later visit would make the file again. A name
    // of a file that has others is removed like a link, and nothing is written through it.
    struct stat hs {};
    const bool oneName = fstat(held, &hs) == 0 && hs.st_nlink <= 1;
    if (journal == Journal::Settle && oneName && JournalsBeside(r.host)) {
      if (const int err = SettleJournalsOf(r.host, Links::Refuse, held, nullptr); err != kOk) {
        CloseFd(held);
        return err;
      }
    }
  }
  const int err = ::unlink(r.host.c_str()) == 0 ? kOk : ErrnoNow();
  CloseFd(held);
  return err;
}

int CreateNewFile(std::string_view dosPath) {
  if (auto on = OnServer(dosPath)) {
    return on->err != kOk ? on->err : smb::CreateNew(on->url);
  }
  Resolved r;
  if (const int err = Resolve(dosPath, r); err != kOk) return err;
  const int f = ::open(r.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       NewFileMode());
  if (f < 0) return ErrnoNow();
  GiveNewFileMode(f, r.host);
  ::close(f);
  return kOk;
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
  File src;
  ReplaceFile dst;
  auto fail = [&](std::string_view path, int err) {
    if (failedPath != nullptr) *failedPath = std::string(path);
    return err;
  };
  if (const int err = src.OpenBinary(from, Access::Read, Sharing::Compatibility, Links::Follow);
      err != kOk) {
    return fail(from, err);
  }
  // The copy is written beside its name and put in place complete and on the disk, so that
  // nobody takes a partial copy for the whole file, and a job file and queue written after it
  // never name a copy that a power loss could empty.
  if (const int err = dst.Begin(to); err != kOk) return fail(to, err);
  std::string buf(kChunk, '\0');
  for (;;) {
    if (StopRequested()) return fail(to, kErrStopped);  // the temporary goes with `dst`
    std::size_t got = 0;
    if (const int err = src.Read(buf.data(), buf.size(), got); err != kOk) return fail(from, err);
    if (got == 0) break;
    if (const int err = dst.Write(buf.data(), got); err != kOk) return fail(to, err);
  }
  if (const int err = dst.Commit(); err != kOk) return fail(to, err);
  return kOk;
}

// ---- Atomic replace --------------------------------------------------------------------------

struct ReplaceFile::Impl {
  std::string host;  // the file being replaced (a link's final target with Links::Follow)
  std::string named;  // the file as the caller named it: its journal lies beside this name
  std::string dosPath;  // and that name as the caller gave it
  Links links = Links::Refuse;
  bool journaled = false;  // a file that keeps a rewrite journal (Journal::Settle)
  std::string temp;  // the new content, until renamed
  int fd = -1;
  std::string wbuf;
  bool synced = false;
  bool done = false;
  int failure = kOk;  // sticky error: the temporary file is gone
  bool inPlace = false;  // rewritten in place through the journal (wbuf holds all the content)

  ~Impl() { Drop(); }

  void Drop() {
    CloseFd(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    temp.clear();
  }

  int Fail(int err) {
    Drop();
    failure = err;
    return err;
  }

  int FlushBuf() {
    if (wbuf.empty()) return kOk;
    const int err = WriteAll(fd, wbuf.data(), wbuf.size());
    wbuf.clear();
    return err == kOk ? kOk : Fail(err);
  }

  int Append(const char* data, std::size_t size) {
    if (failure != kOk) return failure;
    if (inPlace && !done && !host.empty()) {
      wbuf.append(data, size);
      return kOk;
    }
    if (fd < 0 || done) return kErrPathFileAccess;
    if (size >= kChunk) {
      // A long piece (a line of megabytes) goes to the file as it is, never through a
      // second copy in the buffer.
      if (const int err = FlushBuf(); err != kOk) return err;
      const int err = WriteAll(fd, data, size);
      return err == kOk ? kOk : Fail(err);
    }
    wbuf.append(data, size);
    return wbuf.size() >= kChunk ? FlushBuf() : kOk;
  }
};

ReplaceFile::ReplaceFile() = default;
ReplaceFile::~ReplaceFile() = default;
ReplaceFile::ReplaceFile(ReplaceFile&& other) noexcept = default;
ReplaceFile& ReplaceFile::operator=(ReplaceFile&& other) noexcept = default;

int ReplaceFile::Begin(std::string_view dosPath, Links links, Journal journal) {
  impl_ = std::make_unique<Impl>();
  blockingJournal_.clear();
  impl_->dosPath = std::string(dosPath);
  impl_->links = links;
  impl_->journaled = journal == Journal::Settle;
  if (auto on = OnServer(dosPath)) {
    // A file server renames over a file only in two steps: rewritten in place, as on DOS.
    std::string blocker;
    const int err = on->err != kOk ? on->err : smb::BeginReplace(on->url, impl_->journaled, &blocker);
    if (!blocker.empty()) blockingJournal_ = DosPathBeside(dosPath, blocker);
    if (err != kOk) return impl_->failure = err;
    impl_->host = on->url;
    impl_->inPlace = true;
    return kOk;
  }
  Resolved r;
  if (const int err = Resolve(dosPath, r); err != kOk) return impl_->failure = err;
  std::string host = r.host;
  impl_->named = r.host;
  // The old file's mode, owner and group: from the resolution's own look-up unless that saw
  // a link (or saw nothing).
  struct stat st {};
  bool oldStat = false;
  if (r.exists) {
    if (lstat(host.c_str(), &st) == 0) {
      oldStat = true;
    } else if (errno != ENOENT) {
      return impl_->failure = ErrnoNow();
    }
  }
  if (oldStat && S_ISLNK(st.st_mode)) {
    if (links == Links::Refuse) return impl_->failure = kErrAccessDenied;
    // The link stays; what it finally names is replaced, by a temporary file beside it.
    if (const int err = FollowLinks(host); err != kOk) return impl_->failure = err;
    oldStat = lstat(host.c_str(), &st) == 0;
  }
  if (oldStat && !S_ISREG(st.st_mode)) return impl_->failure = kErrPathFileAccess;
  if (oldStat) {
    if (const int err = MayWrite(host, st); err != kOk) return impl_->failure = err;
  }
  const bool journaled = impl_->journaled;
  if (journaled && links == Links::Refuse && oldStat && st.st_nlink > 1) {
    return impl_->failure = kErrAccessDenied;  // another name of it may lie anywhere
  }
  // A journal a station left beside the file's name is settled before the new content is
  // begun (and again under the old file's lock at Commit).
  if (journaled && JournalsBeside(impl_->named)) {
    std::string blocker;
    if (const int err = SettleJournalsOf(impl_->named, links, -1, &blocker); err != kOk) {
      if (!blocker.empty()) blockingJournal_ = DosPathBeside(dosPath, blocker);
      return impl_->failure = err;
    }
  }
  const std::string dir = DirOf(host);
  if (g_journaledRewrite && journaled) {  // as on DOS: written at Commit, in place
    impl_->host = host;
    impl_->inPlace = true;
    return kOk;
  }
  std::string base = host.substr(host.rfind('/') + 1);
  if (base.size() > 200) base.resize(200);
  std::string tmpl = dir + (dir == "/" ? "" : "/") + "." + base + ".~XXXXXX";
  const int f = mkostemp(tmpl.data(), O_CLOEXEC);
  if (f < 0) return impl_->failure = (errno == ENOENT ? kErrPathNotFound : ErrnoNow());
  impl_->host = host;
  impl_->temp = tmpl;
  impl_->fd = f;
  // Held while this writer lives, so a sweep of abandoned temporaries leaves this one alone.
  // (The station byte, not the sharing byte: once renamed, the new file must not refuse
  // opens for the moment until this descriptor is closed.)
  int lockErr = kOk;
  LockByte(f, F_WRLCK, kStationLockOffset, false, lockErr);
  // The new file gets the old one's permissions, group and, where this process may keep it,
  // owner (other stations and the fax server must keep their access), or those of any new
  // file in the directory.
  if (oldStat) {
    const bool keepsOwner = geteuid() == 0 || st.st_uid == geteuid();
    if (fchown(f, geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1), st.st_gid) != 0) {
      // not a member of the old file's group: the temporary keeps ours
    }
    // A set-user or set-group bit never passes to a file of another owner.
    fchmod(f, st.st_mode & (keepsOwner ? 07777 : 0777));
  } else {
    fchmod(f, SharedNewMode(dir));
  }
  return kOk;
}

int ReplaceFile::Write(const void* buffer, std::size_t size) {
  if (!impl_) return kErrPathFileAccess;
  return impl_->Append(static_cast<const char*>(buffer), size);
}

int ReplaceFile::Commit() {
  if (!impl_) return kErrPathFileAccess;
  Impl& r = *impl_;
  if (r.done) return kOk;
  if (r.failure != kOk) return r.failure;
  blockingJournal_.clear();
  if (r.inPlace) {
    std::string blocker;
    const int err = smb::IsUrl(r.host) ? smb::Rewrite(r.host, r.wbuf, nullptr, r.journaled, &blocker)
                                       : RewriteInPlaceWithJournal(r.named, r.wbuf, r.links, &blocker);
    if (!blocker.empty()) blockingJournal_ = DosPathBeside(r.dosPath, blocker);
    if (err == kOk) {
      r.done = true;
      r.wbuf.clear();
    } else if (err != kErrSharingViolation) {
      r.failure = err;  // kept on a refusal: Commit may be called again
    }
    return err;
  }
  if (const int err = r.FlushBuf(); err != kOk) return err;
  if (!r.synced) {
    if (fsync(r.fd) != 0) return r.Fail(ErrnoNow());
    r.synced = true;
  }
  int old = -1;
  if (const int err = ClaimExisting(r.host, old); err != kOk) {
    if (err == kErrSharingViolation) return err;  // kept: Commit may be called again
    return r.Fail(err);
  }
  // A journal that a station rewriting in place left is put in place first: renamed over
  // without it, a later replay would bring back that station's content over this one.
  if (r.journaled && JournalsBeside(r.named)) {
    std::string blocker;
    if (const int err = SettleJournalsOf(r.named, r.links, old, &blocker); err != kOk) {
      CloseFd(old);
      if (err == kErrSharingViolation) return err;
      if (!blocker.empty()) blockingJournal_ = DosPathBeside(r.dosPath, blocker);
      return r.Fail(err);
    }
  }
  if (::rename(r.temp.c_str(), r.host.c_str()) != 0) {
    const int err = ErrnoNow();
    CloseFd(old);
    return r.Fail(err);
  }
  r.temp.clear();
  SyncDir(DirOf(r.host));
  CloseFd(r.fd);
  CloseFd(old);  // releases the old file's lock: waiting openers find the new file
  r.done = true;
  return kOk;
}

int ReplaceFile::Commit(File& held) {
  if (!impl_) return kErrPathFileAccess;
  Impl& r = *impl_;
  if (r.inPlace && smb::IsUrl(r.host) && !r.done && r.failure == kOk && held.impl_ &&
      held.impl_->remote) {
    // Rewritten through the open that holds the file, so no other open can come between.
    std::string blocker;
    const int err = smb::Rewrite(r.host, r.wbuf, held.impl_->remote.get(), r.journaled, &blocker);
    if (!blocker.empty()) blockingJournal_ = DosPathBeside(r.dosPath, blocker);
    held.Close();
    if (err == kOk) {
      r.done = true;
      r.wbuf.clear();
    } else if (err != kErrSharingViolation) {
      r.failure = err;
    }
    return err;
  }
  struct stat st {};
  const bool holds = held.impl_ != nullptr && r.fd >= 0 && !r.done && r.failure == kOk &&
                     fstat(held.impl_->fd, &st) == 0 && StillNames(st, r.host, Links::Refuse);
  if (!holds) {
    held.Close();
    return Commit();
  }
  // The checks Commit makes when it claims the old file itself.
  if (const int err = MayWrite(r.host, st); err != kOk) {
    held.Close();
    return r.Fail(err);
  }
  if (const int err = r.FlushBuf(); err != kOk) {
    held.Close();
    return err;
  }
  if (!r.synced) {
    if (fsync(r.fd) != 0) {
      held.Close();
      return r.Fail(ErrnoNow());
    }
    r.synced = true;
  }
  if (::rename(r.temp.c_str(), r.host.c_str()) != 0) {
    const int err = ErrnoNow();
    held.Close();
    return r.Fail(err);
  }
  r.temp.clear();
  SyncDir(DirOf(r.host));
  CloseFd(r.fd);
  held.Close();  // releases the old file's lock: waiting openers find the new file
  r.done = true;
  return kOk;
}

void ReplaceFile::Abandon() {
  if (impl_) impl_->Drop();
  impl_.reset();
}

const std::string& ReplaceFile::BlockingJournal() const { return blockingJournal_; }

// ---- Inter-station lock ----------------------------------------------------------------------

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
bool StationLock::Held() const { return fd_ != -1; }
void StationLock::Release() {
  if (fd_ < -1) {  // held on a file server (smb::TakeLock)
    smb::ReleaseLock(fd_);
    fd_ = -1;
  }
  CloseFd(fd_);
}

int StationLock::Take(std::string_view dosPath, bool wait, bool createNew) {
  Release();
  if (auto on = OnServer(dosPath)) {
    return on->err != kOk ? on->err : smb::TakeLock(on->url, wait, createNew, fd_);
  }
  // The companion file usually exists under its exact name: opened so without resolving. A
  // new name is always resolved first (it may exist in another case).
  std::string host;
  bool resolved = false;
  if (createNew || !ExactHostPath(dosPath, host)) {
    Resolved r;
    if (const int err = Resolve(dosPath, r); err != kOk) return err;
    host = r.host;
    resolved = true;
  }
  constexpr int kAccess = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < kReopenTries; ++attempt) {
    bool created = false;
    int f = createNew ? -1 : ::open(host.c_str(), kAccess);
    if (createNew || (f < 0 && errno == ENOENT)) {
      if (!resolved) {
        Resolved r;
        if (const int err = Resolve(dosPath, r, true); err != kOk) return err;
        resolved = true;
        if (r.host != host) {
          host = r.host;
          if (r.exists) continue;  // there in another case: open that one
        }
      }
      f = ::open(host.c_str(), kAccess | O_CREAT | O_EXCL, NewFileMode());
      if (f >= 0) {
        created = true;
      } else if (errno == EEXIST && !createNew) {
        continue;  // made by another station meanwhile (or a link planted): open it
      }
    }
    if (f < 0) return OpenError(host, Links::Refuse);
    struct stat st {};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(f);
      return kErrPathFileAccess;
    }
    if (st.st_nlink > 1) {
      ::close(f);
      return kErrAccessDenied;  // opened for writing, refused as a link is
    }
    if (created) GiveNewFileMode(f, host);
    int err = kOk;
    switch (LockByte(f, F_WRLCK, kStationLockOffset, wait, err)) {
      case LockResult::Held:
      case LockResult::Unsupported:  // no locks on this mount: go ahead, as without SHARE
        break;
      case LockResult::Refused:
        ::close(f);
        return kErrSharingViolation;
      case LockResult::Failed:
        ::close(f);
        return err;
    }
    if (!StillNames(st, host, Links::Refuse)) {
      ::close(f);
      if (createNew) return kErrPathFileAccess;  // the new name was taken over at once
      continue;
    }
    fd_ = f;
    return kOk;
  }
  return kErrSharingViolation;
}

// ---- Leftovers -------------------------------------------------------------------------------

namespace {

// Opens the existing regular file `host` (never through a link) and takes the write lock on
// `offset` when no one holds it and the file is at least `minAge` seconds old (by its time of
// last change) and, with `mustBeEmpty`, empty: the descriptor holding the lock, else -1. A
// mount without locks gives -1 too: nobody could tell whether a live station holds the file.
int ClaimAbandoned(const std::string& host, std::int64_t offset, std::int64_t minAge,
                   bool mustBeEmpty) {
  const int f = ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return -1;
  struct stat st {};
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || (mustBeEmpty && st.st_size != 0) ||
      static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime) <
          minAge) {
    ::close(f);
    return -1;
  }
  int err = kOk;
  if (LockByte(f, F_WRLCK, offset, false, err) != LockResult::Held ||
      !StillNames(st, host, Links::Refuse)) {
    ::close(f);
    return -1;
  }
  // The lock is held: a writer that locks only now finds the file gone (its identity check).
  struct stat again {};
  if (fstat(f, &again) != 0 || (mustBeEmpty && again.st_size != 0)) {
    ::close(f);
    return -1;
  }
  return f;
}

// A hidden temporary name of ReplaceFile: "." + name + ".~" + six characters of mkostemp.
bool IsTemporaryName(const std::string& name) {
  constexpr std::size_t kSuffix = 8;  // ".~XXXXXX"
  if (name.size() < 1 + 1 + kSuffix || name.front() != '.') return false;
  const std::size_t at = name.size() - kSuffix;
  if (name.compare(at, 2, ".~") != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 2), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

int SweepTemporaries(std::string_view dosDir, std::int64_t minAgeSeconds) {
  // On a file server's drive rewrites are made in place: no temporaries to sweep.
  if (OnServer(dosDir)) return 0;
  Resolved r;
  if (Resolve(dosDir, r) != kOk || !r.exists) return 0;
  DIR* d = opendir(r.host.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(d);
  int removed = 0;
  const std::string dir = r.host == "/" ? "" : r.host;
  for (const std::string& name : names) {
    const std::string host = dir + "/" + name;
    int f = ClaimAbandoned(host, kStationLockOffset, minAgeSeconds, false);
    if (f < 0) continue;
    if (::unlink(host.c_str()) == 0) ++removed;
    CloseFd(f);
  }
  return removed;
}

bool SweepReservation(std::string_view dosPath, std::string_view companion,
                      std::int64_t minAgeSeconds) {
  if (auto on = OnServer(dosPath)) {
    return on->err == kOk && smb::SweepReservation(on->url, minAgeSeconds, [&] {
             const int cerr = companion.empty() ? kOk : DeleteFile(companion);
             return IsNotFound(cerr) ? kOk : cerr;
           });
  }
  Resolved r;
  if (Resolve(dosPath, r) != kOk || !r.exists) return false;
  int f = ClaimAbandoned(r.host, kStationLockOffset, minAgeSeconds, true);
  if (f < 0) return false;
  // The companion goes first, while the name is still reserved: no new job can take the
  // number and make a companion of its own that this sweep would then remove.
  if (!companion.empty()) {
    const int err = DeleteFile(companion);
    if (err != kOk && !IsNotFound(err)) {
      CloseFd(f);
      return false;
    }
  }
  const bool removed = ::unlink(r.host.c_str()) == 0;
  CloseFd(f);
  return removed;
}

// ---- Rewrite journals on the host ------------------------------------------------------------

bool g_journaledRewrite = false;

namespace {

// The primitive file operations of rewrite_journal.h on the host. Holds and reads are the
// sharing byte's locks, as every open of this layer takes them, so a journal's writer and a
// file's hold refuse and are refused by every open of the file services, in this process too.
class HostPrimitives final : public rewrite::Primitives {
 public:
  explicit HostPrimitives(Links links) : links_(links) {}
  ~HostPrimitives() override {
    for (const Entry& e : open_) ::close(e.fd);
  }
  HostPrimitives(const HostPrimitives&) = delete;
  HostPrimitives& operator=(const HostPrimitives&) = delete;

  int OpenRead(std::string_view path, int& handle) override {
    const std::string host(path);
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
      const int f = ::open(host.c_str(), O_RDONLY | NoFollow(links_) | O_CLOEXEC | O_NONBLOCK);
      if (f < 0) return OpenError(host, links_);
      const int err = Lock(f, F_RDLCK, host);
      if (err == kErrReopen) continue;
      if (err != kOk) return err;
      return Keep(f, host, false, handle);
    }
    return kErrSharingViolation;
  }

  int Probe(std::string_view path) override {
    struct stat st {};
    return lstat(std::string(path).c_str(), &st) == 0 ? kOk : ErrnoNow();
  }

  int OpenHold(std::string_view path, int& handle, bool create) override {
    const std::string host(path);
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
      bool created = false;
      const int f = OpenOrCreate(host, O_RDWR, create, links_, created);
      if (f < 0) return OpenError(host, links_);
      if (created) GiveNewFileMode(f, host);
      struct stat st {};
      if (links_ == Links::Refuse && fstat(f, &st) == 0 && st.st_nlink > 1) {
        ::close(f);
        return kErrAccessDenied;  // written in place, another name of it would change too
      }
      const int err = Lock(f, F_WRLCK, host);
      if (err == kErrReopen) continue;
      if (err != kOk) return err;
      return Keep(f, host, created, handle);
    }
    return kErrSharingViolation;
  }

  int CreateNew(std::string_view path, int& handle) override {
    const std::string host(path);
    const int f = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         NewFileMode());
    if (f < 0) return ErrnoNow();
    GiveNewFileMode(f, host);
    const int err = Lock(f, F_WRLCK, host);
    if (err != kOk) return err == kErrReopen ? kErrPathFileAccess : err;
    return Keep(f, host, true, handle);
  }

  int Read(int handle, void* buffer, std::uint32_t size, std::uint32_t& got) override {
    got = 0;
    char* out = static_cast<char*>(buffer);
    while (got < size) {
      const ssize_t n = ::read(handle, out + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoNow();
      if (n == 0) break;
      got += static_cast<std::uint32_t>(n);
    }
    return kOk;
  }

  int Write(int handle, const void* buffer, std::uint32_t size) override {
    return WriteAll(handle, static_cast<const char*>(buffer), size);
  }

  int Seek(int handle, std::uint32_t position) override {
    return lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0 ? ErrnoNow() : kOk;
  }

  int Length(int handle, std::uint32_t& length) override {
    struct stat st {};
    if (fstat(handle, &st) != 0) return ErrnoNow();
    if (st.st_size < 0 || st.st_size > static_cast<off_t>(UINT32_MAX)) return kErrPathFileAccess;
    length = static_cast<std::uint32_t>(st.st_size);
    return kOk;
  }

  int Reserve(int handle, std::uint32_t length) override {
    std::uint32_t old = 0;
    if (const int err = Length(handle, old); err != kOk) return err;
    if (length <= old) return kOk;
    const int rc = posix_fallocate(handle, static_cast<off_t>(old), static_cast<off_t>(length - old));
    if (rc == 0) return kOk;
    if (rc != EOPNOTSUPP && rc != EINVAL) return ErrorFromErrno(rc);
    // No allocation call on this file system: zeros written past the old end take the space.
    const std::string zeros(kChunk, '\0');
    if (lseek(handle, static_cast<off_t>(old), SEEK_SET) < 0) return ErrnoNow();
    for (std::uint32_t at = old; at < length;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(zeros.size(), length - at));
      if (const int err = WriteAll(handle, zeros.data(), n); err != kOk) return err;
      at += n;
    }
    return kOk;
  }

  int Truncate(int handle) override {
    const off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0) return ErrnoNow();
    return ftruncate(handle, at) != 0 ? ErrnoNow() : kOk;
  }

  int Commit(int handle) override {
    if (fsync(handle) != 0) return ErrnoNow();
    for (const Entry& e : open_) {
      if (e.fd == handle && e.created) SyncDir(DirOf(e.host));  // a new name must last too
    }
    return kOk;
  }

  int Close(int handle) override {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].fd == handle) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        return ::close(handle) == 0 || errno == EINTR ? kOk : ErrnoNow();
      }
    }
    return kOk;  // not one of ours (a caller's held descriptor): the caller closes it
  }

  int Delete(std::string_view path) override {
    const std::string host(path);
    int held = -1;
    if (const int err = ClaimExisting(host, held); err != kOk) return err;
    if (held < 0) return kErrFileNotFound;
    const int err = ::unlink(host.c_str()) == 0 ? kOk : ErrnoNow();
    if (err == kOk) SyncDir(DirOf(host));
    CloseFd(held);
    return err;
  }

 private:
  struct Entry {
    int fd;
    std::string host;
    bool created;
  };

  int Lock(int f, short type, const std::string& host) { return LockOpened(f, type, host, links_); }

  int Keep(int f, const std::string& host, bool created, int& handle) {
    open_.push_back({f, host, created});
    handle = f;
    return kOk;
  }

  Links links_;
  std::vector<Entry> open_;
};

std::string AsciiCase(std::string s, bool upper) {
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The host paths a journal of `host` may have: its name as derived, in upper and in lower
// case (each once).
std::vector<std::string> JournalSpellings(const std::string& host) {
  std::vector<std::string> out;
  const std::string journal = rewrite::JournalPath(host);
  if (journal.empty()) return out;
  const std::string name = journal.substr(journal.rfind('/') + 1);
  const std::string dir = host.substr(0, host.rfind('/') + 1);
  for (const std::string& n : {name, AsciiCase(name, true), AsciiCase(name, false)}) {
    const std::string path = dir + n;
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  return out;
}

// Whether the journal `journal` (lstat `js`) may be put into `host`: a regular file whose
// owner could have written the file itself, so that another user of a shared directory
// cannot write a file through a planted journal that the file's permissions keep them from.
bool MayReplay(const struct stat& js, const std::string& host) {
  if (!S_ISREG(js.st_mode)) return false;  // a link or directory is no journal: left alone
  struct stat ts {};
  if (stat(host.c_str(), &ts) != 0) return js.st_uid == geteuid() || js.st_uid == 0;
  if (js.st_uid == ts.st_uid || js.st_uid == 0 || js.st_uid == geteuid()) return true;
  if ((ts.st_mode & S_IWOTH) != 0) return true;
  return (ts.st_mode & S_IWGRP) != 0 && js.st_gid == ts.st_gid;
}

}  // namespace

bool JournalsBeside(const std::string& host) {
  for (const std::string& j : JournalSpellings(host)) {
    struct stat js {};
    if (lstat(j.c_str(), &js) == 0 && MayReplay(js, host)) return true;
  }
  return false;
}

int SettleJournalsOf(const std::string& host, Links links, int held, std::string* blocking) {
  for (const std::string& j : JournalSpellings(host)) {
    struct stat js {};
    if (lstat(j.c_str(), &js) != 0 || !MayReplay(js, host)) continue;
    HostPrimitives ops(links);
    int err = kOk;
    struct stat hs {};
    if (held >= 0 && links == Links::Refuse && fstat(held, &hs) == 0 && hs.st_nlink > 1) {
      err = kErrAccessDenied;  // never put in place through a name the file shares
    } else {
      err = rewrite::Settle(ops, host, j, held);
    }
    if (err != kOk) {
      if (blocking != nullptr && !IsSharingConflict(err)) *blocking = j;
      return err;
    }
  }
  return kOk;
}

int RewriteInPlaceWithJournal(const std::string& host, const std::string& content, Links links,
                              std::string* blocking) {
  // Journals of other spellings (a DOS station's) first; the writer's own is settled by
  // Rewrite under the file's hold.
  const std::vector<std::string> spellings = JournalSpellings(host);
  if (spellings.empty()) return kErrPathFileAccess;
  for (std::size_t i = 1; i < spellings.size(); ++i) {
    struct stat js {};
    if (lstat(spellings[i].c_str(), &js) != 0 || !MayReplay(js, host)) continue;
    HostPrimitives ops(links);
    if (const int err = rewrite::Settle(ops, host, spellings[i]); err != kOk) {
      if (blocking != nullptr && !IsSharingConflict(err)) *blocking = spellings[i];
      return err;
    }
  }
  HostPrimitives ops(links);
  bool journalInTheWay = false;
  const int err = rewrite::Rewrite(ops, host, spellings.front(), content, &journalInTheWay);
  if (journalInTheWay && blocking != nullptr) *blocking = spellings.front();
  return err;
}

namespace testing {

void SetJournaledRewrite(bool on) { g_journaledRewrite = on; }

std::unique_ptr<rewrite::Primitives> HostRewritePrimitives(Links links) {
  return std::make_unique<HostPrimitives>(links);
}

}  // namespace testing

}  // namespace dosfs
