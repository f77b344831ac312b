// The file services on a drive of a file server, through libsmbclient (not for use outside
// platform/dosfs).
//
// A drive of NORVODRIVES may name "smb://server[:port]/share[/folder]" (no user or password:
// an entry that has them is skipped). Every path on it is a URL below that root, the DOS names
// as given (the server matches names without regard to case, as a DOS redirector's server
// does; no listing is made to find a name). The Linux build dispatches per drive: paths.cpp and
// file.cpp ask IsUrl / OnServer and call in here for drives of a server, and keep their own
// POSIX code for local drives.
//
// Sharing is the server's: an open asks the SMB share mode that NORVO.EXE asks of DOS
// (compatibility readers deny-write, every other open deny-all); the server refuses a
// conflicting open with a sharing violation, which is 32. The stations' exclusion (StationLock)
// is a deny-all open of its companion file, as on DOS, since libsmbclient has no byte-range
// lock call. An exclusive read-only open is made read-write where the file allows it, so that
// ReplaceFile::Commit(File&) can rewrite the file through the very open that holds it.
//
// Replace: libsmbclient renames over an existing file by deleting it first and renaming then
// (two steps: a reader could find no file between them), so whole-file rewrites go through the
// rewrite journal exactly as the DOS back end writes it (rewrite_journal.h), and every open,
// replace and delete settles a journal left beside the file. DOS stations on the same share
// and Linux stations on it settle each other's journals.
//
// Credentials: the file named by NORVOSMBAUTH, in smbclient's authentication file format
// ("username = ...", "password = ...", "domain = ..."), refused (every operation on a server
// drive gives 5) when its group or others may read it; without NORVOSMBAUTH the server is
// asked for guest access (as the user "guest", whom a server that maps unknown users to its
// guest lets in where a share allows guests). Where KRB5CCNAME names a Kerberos ticket
// cache, it is tried first. Credentials never appear in a URL, a log or a message of this layer.
//
// Errors: see ErrorOf in client.cpp and the table in docs/ARCHITECTURE.md. A connection that
// broke (server restarted or gone) fails the operation under way; the next operation connects
// again. A restarted server has forgotten this process's holds (deny-all opens, exclusions),
// so a journal is committed only after they were checked to still hold: what a station read
// under a lost exclusion is never written over another station's later change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dosfs::smb {

// True when the host path of a drive or file is a URL of a file server.
bool IsUrl(std::string_view host);
// Whether `root` may be a drive root: "smb://server[:port]/share[/folder...]" without user
// information; `normal` is it without a trailing "/".
bool ValidRoot(std::string_view root, std::string& normal);
// A host name (UTF-8) as a component of a URL ("%" is escaped, as libsmbclient decodes it).
std::string EncodeName(std::string_view name);

// What an open asks.
struct OpenMode {
  bool read = true;
  bool write = false;
  bool create = false;    // a missing file is created
  bool truncate = false;  // an existing one is emptied
  bool append = false;    // positioned at the end
  bool shared = false;    // deny-write (a compatibility reader), else deny-all
};

// One open file on the server.
class OpenFile {
 public:
  OpenFile(int id, std::string url, bool writable);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // One read of up to `size` bytes; `got` 0 at the end.
  int Read(void* buffer, std::size_t size, std::size_t& got);
  int Write(const void* buffer, std::size_t size);
  int Seek(std::uint64_t position);
  std::int64_t Size();
  int Close();
  int Id() const { return id_; }
  bool Writable() const { return writable_; }
  const std::string& Url() const { return url_; }

 private:
  int id_;
  std::string url_;
  bool writable_;
};

// Opens `url`, after settling a journal left beside it when the file keeps one (`journaled`):
// a journal that could not be settled refuses the open, and `blocking` names it.
int Open(const std::string& url, const OpenMode& mode, std::unique_ptr<OpenFile>& out,
         bool journaled, std::string* blocking);
// Whether the URL names an existing regular file / directory.
bool IsFile(const std::string& url);
bool IsDirectory(const std::string& url);
// DeleteFile (a journaled file's journal is settled first), CreateNewFile.
int Delete(const std::string& url, bool journaled);
int CreateNew(const std::string& url);
// The names (UTF-8, as the server gives them) of a directory's files or subdirectories.
int List(const std::string& url, bool directories, std::vector<std::string>& names);

// ReplaceFile: Begin's checks (5 for a read-only file, 75 for a directory, 76 when the
// directory is missing) / the rewrite of the whole file through its journal. `held` is an open
// of the same file by this process that holds it (it is used for the rewrite when it may write,
// else closed first); nullptr for none. A file server renames over a file only in two steps, so
// every replace goes through the file's journal; only a journaled file settles one that it
// finds at Begin. A file that keeps none is written over in place without one (a failure half
// way leaves it part new, as on DOS). `blocking` names the journal when it was what stopped
// the rewrite.
int BeginReplace(const std::string& url, bool journaled, std::string* blocking);
int Rewrite(const std::string& url, const std::string& content, OpenFile* held, bool journaled,
            std::string* blocking);

// StationLock on the server: a deny-all open of `url` held as `handle` (a number below -1, so
// it never looks like a descriptor). With `createNew`, the file is made exclusively (75 when
// it exists): a reservation, which this process's own rewrite and delete of the file use.
int TakeLock(const std::string& url, bool wait, bool createNew, int& handle);
void ReleaseLock(int handle);

// SweepReservation: claims the reservation when no station holds it, it is empty and older
// than `minAgeSeconds`, runs `removeCompanion` (0 or its error) while it is claimed, then
// deletes it. True when it was removed.
bool SweepReservation(const std::string& url, std::int64_t minAgeSeconds,
                      const std::function<int()>& removeCompanion);

}  // namespace dosfs::smb
