// DOS file services for the fax client, on Linux.
//
// The client's only way to touch files, the environment, the command line, the clock and the
// random generator. Paths are DOS paths as the client knows them; errors are the DOS error
// numbers the client traps (0 = success); no exception leaves this layer.
//
// ---------------------------------------------------------------------------------------------
// Paths
//   "[d:][\|/]name[\|/]name..." with "\" and "/" both separators, "." and ".." as usual (".."
//   never climbs above the root of a drive: that is error 76). Drive letters map to host
//   folders through NORVODRIVES ("C=/;F=/srv/fax"; relative folders are taken from the
//   current host directory when the table is read). Without it, C: is the host root "/".
//   The current drive and its current directory start where the host's current directory
//   lies (C: and that directory by default); every other drive starts at its root. So both
//   "/home/joe/letter.txt" and "C:\HOME\JOE\LETTER.TXT" name the same file.
//   Each component is looked up exactly first, else without regard to case (DOS names are
//   case-insensitive; with several case-insensitive matches the first in byte order wins). A
//   new file takes the name as given unless a case-insensitive match exists.
//   Path bytes are in the code page (codepage.h); host names are converted to and from UTF-8.
//   Control characters and < > | " * ? (and ":" other than after the drive letter) are a bad
//   file name (64); an unknown drive letter or a missing directory is "path not found" (76);
//   a mapped drive whose folder is missing is "disk not ready" (71).
//
// Sharing
//   Two sharing modes, enforced between processes and, where the mount passes byte-range locks
//   (NFS, SMB with byte-range locks), between hosts:
//     Sharing::Compatibility  ordinary sharing (queue file, job files, settings): opens that
//                             only read share with each other; an open that writes refuses and
//                             is refused by every other open of the file.
//     Sharing::Exclusive      deny-all (the lock file): refuses and is refused by every other
//                             open of the file.
//   A refused open returns kErrSharingViolation (32), which the client retries. A refusal by
//   the file's permissions is no conflict and is never reported as one: access denied (5), or
//   write-protected (19) on a read-only mount, at once.
//   Mechanism: an open-file-description lock on the single byte kShareLockOffset, far beyond
//   any real data (so it never touches file contents and stays within 32-bit lock protocols):
//   read-only compatibility opens hold a shared (read) lock on it, every other open an
//   exclusive (write) lock. Taking the lock is one non-blocking fcntl call, so test-and-claim
//   is atomic. An exclusive read-only open holds its lock through a second, read-write
//   descriptor. Locks belong to the open, not to the process: two File objects of one process
//   conflict like two stations.
//   After the lock is held, the descriptor is checked to still name the file at the path
//   (same device and inode). If the file was replaced or deleted meanwhile, it is closed and
//   opened again (a bounded number of times), so nobody reads an already replaced file. A
//   write open that truncates ("create or replace") truncates only after the lock is held.
//   Fallback: where the mount refuses such locks (ENOLCK, EOPNOTSUPP, EINVAL), the open goes
//   ahead without sharing enforcement, as DOS did without SHARE loaded. SharingEnforced()
//   tells whether this happened for an open file.
//
// Links and new files
//   Other stations, the fax server and other users write into a user's directory, so a name
//   there may be a planted symbolic link. Every open, replace and creation refuses a link as
//   the last component of its path with access denied (5) (Links::Refuse, the default), and a
//   new file is created exclusively (O_EXCL), so a link planted meanwhile is refused too.
//   A hard link is refused the same way (5) where it could do harm: a file with more than one
//   name is never opened for writing where links are refused (written in place, it would
//   change a file outside the directory, as the lock and work files are written), nor opened,
//   replaced or held as a journaled file (see Rewrite journals), whose content is read and
//   rewritten. Deleting one removes its name only, as for a symbolic link.
//   Files a user may link on purpose to share them (phone books, settings) pass
//   Links::Follow: the open, or the replace, then works on what the link points to.
//   A new file gets 0666 less the umask, plus read and write for group and others where the
//   directory gives them write access: in a shared (setgid, group-writable) directory every
//   station can write every file another station made. A file whose permissions refuse the
//   user (no write bit at all, DOS's read-only attribute, which binds root too; or bits that
//   refuse this user) is neither written, replaced nor deleted: 5, the file stays as it was.
//
// Atomic replace (ReplaceFile)
//   A whole shared file is replaced by writing a temporary file in the same directory (a
//   hidden name ".<name>.~XXXXXX", so listings never show it), then Commit: flush, fsync,
//   take the old file's write lock (so a station holding the old file open in either sharing
//   mode makes Commit return 32 — a rename alone would not notice locks on the old inode),
//   rename over the old name, fsync the directory, release. Readers see the old file or the
//   new one, never a mix: nothing is ever written into the old file. The new file gets the
//   old file's permission bits (and group, where allowed). On a sharing refusal the
//   temporary file is kept and Commit may be called again; on any other failure, or when
//   the object is destroyed without a successful Commit, the temporary file is removed and
//   the old file stays as it was. A writer killed half-way leaves the old file intact and at
//   worst a hidden temporary file. Begin refuses an old file the user may not write (5, 19),
//   and Commit checks again. The new file keeps the old one's mode and group, and its owner
//   where the process may keep it (root); an unprivileged writer of a file that it may write
//   through group or other bits becomes its owner (the kernel gives no other way), which keeps
//   every former access. With Links::Follow the temporary file is made beside the link's
//   final target and replaces the target; the link stays.
//   A live writer holds a lock on its temporary file, so SweepTemporaries can tell an
//   abandoned one from one being written.
//
// Rewrite journals (rewrite_journal.h)
//   A DOS station, which cannot rename over a file, rewrites a whole shared file in place
//   through a journal beside it ("NORVOQ.DA$" for "NORVOQ.DAT"). Journals belong only to the
//   files that the programs rewrite whole in a user's directory (the queue, job files,
//   settings, phone books), and the caller says which those are: a call with
//   Journal::Settle. Only such a call looks for the file's journal; every open, every
//   ReplaceFile (at Begin, and at Commit before its rename) and every DeleteFile of it
//   settles a journal left beside it first: a complete one of this file is put in place under
//   the file's write lock and removed, a torn one removed. Any other call (a document, a
//   copy's source, the lock and work files, a file outside the user's directory) never reads,
//   writes or deletes a journal, whatever lies at its journal name. A journal whose header
//   names another file is that file's business, or nobody's: it is left where it is, and
//   nothing is ever written, created or deleted through it. A journal that cannot be settled
//   (it cannot be read or removed, or its content cannot be put in place) blocks its file:
//   the call fails with that error, and the caller learns the journal's path
//   (File::BlockingJournal, ReplaceFile::BlockingJournal) to name it in its message. The
//   usual case, no journal, costs one lstat per spelling of the journal's name (as derived
//   from the file's name, in upper and in lower case).
//   testing::SetJournaledRewrite makes ReplaceFile rewrite journaled files in place through
//   the journal too, as on DOS.
//
// Inter-station exclusion (StationLock)
//   A change to a shared file that is two visits (read, then rewrite) must not lose another
//   station's change made between them. StationLock is an exclusive lock on a companion file
//   that is never renamed, truncated, written or deleted (for example "norvoq.lck" beside the
//   queue), held for as long as the object lives; a station that holds it across both visits
//   keeps every other station that uses the same companion file out. It is released when the
//   object is destroyed, or by the kernel if the process dies. CreateNew makes a new file
//   exclusively and holds the same lock on it at once: a reservation (a job file name) that
//   SweepReservation leaves alone for as long as the station holding it lives.
// ---------------------------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfs/codepage.h"

namespace dosfs {

// ---- Error numbers ---------------------------------------------------------------------------
inline constexpr int kOk = 0;
inline constexpr int kErrFileNotFoundDos = 2;  // DOS "file not found"; treated like 53
inline constexpr int kErrAccessDenied = 5;       // DOS "access denied": permissions, a read-only
                                                 // file, a link where none is followed
inline constexpr int kErrWriteProtected = 19;    // DOS "write-protected": a read-only mount
inline constexpr int kErrSharingViolation = 32;  // open refused by another open's sharing
inline constexpr int kErrDeviceIo = 57;          // device I/O error
inline constexpr int kErrDiskFull = 61;          // disk full
inline constexpr int kErrEndOfFile = 62;         // input past end of file (end of a text file)
inline constexpr int kErrBadFileName = 64;       // bad file name
inline constexpr int kErrFileNotFound = 53;      // file not found
inline constexpr int kErrPermissionDenied = 70;  // in use (a lock conflict of the network)
inline constexpr int kErrDiskNotReady = 71;      // disk not ready (mapped drive folder missing)
inline constexpr int kErrPathFileAccess = 75;    // path/file access error (a directory, ...)
inline constexpr int kErrPathNotFound = 76;      // path not found

// 2 or 53: the file does not exist.
constexpr bool IsNotFound(int err) { return err == kErrFileNotFound || err == kErrFileNotFoundDos; }
// 32 or 70: the file is in use by another station.
constexpr bool IsSharingConflict(int err) {
  return err == kErrSharingViolation || err == kErrPermissionDenied;
}

// The DOS error number for a host errno (one table, see dosfs.cpp). 0 gives 0.
int ErrorFromErrno(int errnoValue);

// ---- Environment and command line ------------------------------------------------------------
// The value of an environment variable in the code page (host values are UTF-8), or nothing
// when it is not set. A fake environment set by a test replaces the host's.
std::optional<std::string> LookupEnv(std::string_view name);
// As LookupEnv, empty when not set.
std::string GetEnv(std::string_view name);
// Test hooks: with a fake environment, only its variables exist.
void SetFakeEnv(std::string_view name, std::optional<std::string> cpValue);
void ClearFakeEnv();  // back to the host environment

// The command line as passed: the program's arguments joined by single blanks, in the code
// page. main() calls SetCommandLine once; tests may set the text directly.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLineText(std::string cpText);
const std::string& CommandLine();

// ---- Drives and paths ------------------------------------------------------------------------
// (Re)reads the drive table from NORVODRIVES (the fake environment's value when a test set
// one; a host value names host folders and is taken as its bytes, not through the code page)
// and resets the current drive and directories as described at the top. Called on first use;
// tests call it after changing the environment. Malformed entries are skipped.
void ReloadDrives();
// Replaces the drive table with `table` ("C=/;F=/srv/fax" syntax) without reading NORVODRIVES.
void ConfigureDrives(std::string_view table);
// The drive letters of the table, upper case, in order.
std::vector<char> Drives();
// The host folder of a drive, or empty when the letter is not mapped.
std::string DriveRoot(char drive);
// 0 when the drive is mapped and its folder exists, 71 when its folder is missing, 76 when
// the letter is not mapped.
int DriveStatus(char drive);

// The current drive letter ("C") and the current directory of a drive as a DOS path with
// drive ("C:\HOME\JOE", "C:\" for the root); names keep their case on disk.
char CurrentDrive();
std::string CurrentDirectory();            // of the current drive
std::string CurrentDirectory(char drive);  // of that drive
// Makes `drive` the current drive: 0, 71 or 76 as DriveStatus.
int ChangeDrive(char drive);
// Makes the directory the current directory of its drive (the drive named in the path, else
// the current drive); the current drive itself does not change, as with DOS CHDIR.
int ChangeDirectory(std::string_view dosPath);

// A DOS path resolved to its host path. For an existing file or directory every component is
// resolved; for a new one the last component is kept as given (unless a case-insensitive
// match exists) and the directories before it must exist. Errors: 64, 71, 76.
int ResolvePath(std::string_view dosPath, std::string& hostPath);
// The full DOS path ("C:\DIR\NAME") of a path, with "." and ".." applied and the names of
// existing components as on disk. Errors as ResolvePath.
int FullPath(std::string_view dosPath, std::string& fullDosPath);
// The DOS path of a host path on the mapped drive whose folder contains it most closely, or
// empty when no drive contains it.
std::string DosPathOfHost(std::string_view hostPath);

// ---- Files -----------------------------------------------------------------------------------
enum class Sharing { Compatibility, Exclusive };
enum class Access { Read, Write, ReadWrite };
// What an open does when the last component of its path is a symbolic link (see the top).
enum class Links { Refuse, Follow };
// Whether a call works on one of the files that keep a rewrite journal (see the top): the
// queue, a job file, the settings or a phone book in the user's directory (Settle), or on any
// other file (None), which never has a journal read, written or deleted on its account.
enum class Journal { None, Settle };

// The byte whose lock carries the sharing mode of an open (see the top of this header).
inline constexpr std::int64_t kShareLockOffset = 0x7FFFFF00;
// The byte StationLock locks in its companion file.
inline constexpr std::int64_t kStationLockOffset = 0x7FFFFF10;

// One open file: text input, text output, or binary. Move-only; the destructor closes (and
// flushes text output, ignoring errors; call Close to learn them). Every operation returns a
// DOS error number.
class File {
 public:
  File();
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Each Open closes what this object had open first.
  // Text input: the file must exist. Lines end as DOS line input ends them: at CR LF, at a
  // CR alone and at an LF alone (so CR CR LF is two line ends and no line holds a CR); reading
  // stops at the first Ctrl-Z (26) as at the end of the file.
  int OpenInput(std::string_view dosPath, Sharing sharing = Sharing::Compatibility,
                Links links = Links::Refuse, Journal journal = Journal::None);
  // Text output: creates the file, or empties an existing one (after the sharing lock is
  // held). Lines are written with CR LF. For a whole shared file prefer ReplaceFile.
  int OpenOutput(std::string_view dosPath, Sharing sharing = Sharing::Compatibility,
                 Links links = Links::Refuse, Journal journal = Journal::None);
  // Text output at the end of the file, created when missing.
  int OpenAppend(std::string_view dosPath, Sharing sharing = Sharing::Compatibility,
                 Links links = Links::Refuse, Journal journal = Journal::None);
  // Binary: Read needs an existing file; Write and ReadWrite create a missing file and keep
  // an existing one's content (as DOS "open for binary"). Position 0.
  int OpenBinary(std::string_view dosPath, Access access, Sharing sharing = Sharing::Compatibility,
                 Links links = Links::Refuse, Journal journal = Journal::None);
  // Binary write to a new, empty file: creates, or empties an existing one (after the lock).
  int CreateBinary(std::string_view dosPath, Sharing sharing = Sharing::Compatibility,
                   Links links = Links::Refuse, Journal journal = Journal::None);

  bool IsOpen() const;
  // False only when the file is open without sharing enforcement (see the top of this header).
  bool SharingEnforced() const;
  // The host path the file was opened under.
  const std::string& HostPath() const;
  // After an open of a journaled file that failed because its rewrite journal could not be
  // settled (see the top): the journal's path, in the form of the path the caller gave (its
  // folder as given, the journal's name as on disk), so that the message names what is in
  // the way. Empty after every other open.
  const std::string& BlockingJournal() const;

  // Text input: the next line, whole, however long, without its line end (in both back
  // ends: a rewrite that passes on a line it read keeps all of its bytes). kErrEndOfFile when
  // no line is left.
  int ReadLine(std::string& line);
  // Text input: true when no line is left (end of file or Ctrl-Z next), as DOS EOF().
  bool AtEnd();

  // Text output: `text` and CR LF / `text` alone.
  int WriteLine(std::string_view text);
  int WriteText(std::string_view text);

  // Binary: reads up to `size` bytes at the current position; `got` is how many (0 at the
  // end, which is no error).
  int Read(void* buffer, std::size_t size, std::size_t& got);
  // Binary: writes all `size` bytes at the current position.
  int Write(const void* buffer, std::size_t size);
  int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Binary: moves to byte `position` from the start.
  int Seek(std::uint64_t position);
  // Size of the file in bytes, or -1 on failure.
  std::int64_t Size();

  // Writes buffered text to the file / and to the disk.
  int Flush();
  int Sync();
  // Flushes and closes; the first error of either. Closing a closed file is 0.
  int Close();

  struct Impl;

 private:
  friend class ReplaceFile;  // Commit(File&) puts a new file in place under this open's lock
  std::unique_ptr<Impl> impl_;
  std::string blockingJournal_;
};

// Opens the file for reading (binary, compatibility sharing) and closes it again: 0 when that
// works, else the error number (53 when it does not exist, 75 for a directory, ...). A probe
// reads nothing, so it follows a link: a planted link makes a name count as taken.
int TestOpen(std::string_view dosPath);
// True when the path names an existing regular file.
bool FileExists(std::string_view dosPath);
// True when the path names an existing directory.
bool DirectoryExists(std::string_view dosPath);

// Deletes a file. 53 when it does not exist; 32 when another open holds it (it would refuse
// an exclusive open); 75 for a directory; 5 when the user may not write it. A link (symbolic,
// or a name of a file that has others) is removed itself, never what it points to. A
// journaled file's journal is settled first (see the top).
int DeleteFile(std::string_view dosPath, Journal journal = Journal::None);

// Makes an empty new file; 75 when a file, directory or link of that name already exists.
// The check and the creation are one step, so of two stations only one succeeds.
int CreateNewFile(std::string_view dosPath);

// Copies the bytes of `from` to `to` in chunks, both in binary with compatibility sharing.
// The source is opened first (following a link: it is the user's document), so a missing
// source creates nothing. `to` is written as a ReplaceFile (a link there is refused with 5):
// the copy is on the disk (fsynced, with its directory) before CopyFile returns 0, and a copy
// that fails or is killed half-way leaves no partial file under `to`. On failure
// `failedPath` (when given) receives the DOS path whose open or transfer failed. A request to
// stop (StopRequested) ends the copy between two chunks with kErrStopped.
int CopyFile(std::string_view from, std::string_view to, std::string* failedPath = nullptr);
// Copies the rest of an open binary file into another, in chunks.
int CopyContents(File& from, File& to);

// ---- Atomic replace of a whole file ----------------------------------------------------------
class ReplaceFile {
 public:
  ReplaceFile();
  ~ReplaceFile();  // without a successful Commit: removes the temporary file
  ReplaceFile(ReplaceFile&& other) noexcept;
  ReplaceFile& operator=(ReplaceFile&& other) noexcept;
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Starts the new content of `dosPath` (the file need not exist; its directory must). 5
  // when the old file may not be written by this user, or is a link and `links` refuses it;
  // 19 on a read-only mount. A journaled file (Journal::Settle) has its journal settled here
  // and again at Commit; where files are rewritten in place (DOS), its new content goes
  // through the journal, and once the journal is committed the change is done: Commit
  // returns 0 even when the file itself could not be written then (see rewrite_journal.h).
  // There a file without a journal is written in place under its hold, its space taken first.
  int Begin(std::string_view dosPath, Links links = Links::Refuse,
            Journal journal = Journal::None);
  // New content: a line with CR LF, text alone, or bytes.
  int WriteLine(std::string_view text);
  int WriteText(std::string_view text);
  int Write(const void* buffer, std::size_t size);
  // Puts the new content in place (see the top of this header). 0 on success; 32 when
  // another open of the old file refuses (call Commit again later); any other error leaves
  // the old file and removes the temporary file. Commit after success returns 0.
  int Commit();
  // As Commit, for a writer that already holds the file being replaced open in this process
  // (`held`, for example with Sharing::Exclusive from before it read the old content), so
  // that no other open of the old file can begin between that read and the rename. The lock
  // of `held` stands in for the one Commit would take; `held` is closed when Commit returns
  // (after the rename, so waiting openers find the new file). A `held` that is not open, or
  // no longer names the file, is closed and Commit() runs instead.
  int Commit(File& held);
  // Drops the new content; the old file stays. Done by the destructor too.
  void Abandon();
  // After a Begin or Commit that failed because the file's rewrite journal could not be
  // settled or was another file's: the journal's path, as File::BlockingJournal gives it.
  // Empty otherwise.
  const std::string& BlockingJournal() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string blockingJournal_;
};

// Replaces the file with `lines`, each written with CR LF: Begin, WriteLine..., Commit.
int ReplaceWithLines(std::string_view dosPath, const std::vector<std::string>& lines,
                     Journal journal = Journal::None);

// ---- Inter-station exclusion -----------------------------------------------------------------
class StationLock {
 public:
  StationLock();
  ~StationLock();  // releases
  StationLock(StationLock&& other) noexcept;
  StationLock& operator=(StationLock&& other) noexcept;
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the lock on the companion file `dosPath` (created when missing, never changed) at
  // once: 0, or 32 when another station holds it, or the error of the open.
  int TryAcquire(std::string_view dosPath);
  // Creates `dosPath` as a new, empty file (75 when the name exists) and holds the lock on it
  // from that moment: a reservation of the name.
  int CreateNew(std::string_view dosPath);
  // As TryAcquire, but waits until the holder releases it (holders keep it for one short
  // change only). Use only where the caller has no wait box of its own.
  int Acquire(std::string_view dosPath);
  bool Held() const;
  void Release();

 private:
  int fd_ = -1;
  int Take(std::string_view dosPath, bool wait, bool createNew);
};

// ---- Requests to stop -------------------------------------------------------------------------
// Work that must not be cut off half-way (a submission making its files) runs under a
// StopGuard. On Linux an interrupt, termination or hang-up signal (SIGINT, SIGTERM, SIGHUP)
// that arrives meanwhile does not end the program at once: it is held, StopRequested turns
// true, and the work winds itself up (CopyFile stops between two chunks, removing its
// temporary file, and returns kErrStopped). When the outermost guard ends, the signal held is
// raised again under the program's own handling of it, which as a rule ends the program. A
// second signal of the same kind is taken as the program would take it. Signals the program
// ignores stay ignored. NORVO.EXE has no such signals: StopRequested stays false there.
class StopGuard {
 public:
  StopGuard();
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
};
bool StopRequested();
// What CopyFile returns when a request to stop cut it short.
inline constexpr int kErrStopped = -2;

// ---- Leftovers of stations killed half-way -------------------------------------------------
// A temporary file or a reservation older than this, that no station holds, is abandoned.
// (Live ones are known by their locks; the age only guards the moment between creating a
// file and locking it, and clocks of stations and file server that differ by minutes.)
inline constexpr std::int64_t kAbandonedAfterSeconds = 3600;

// Removes the hidden temporary files of ReplaceFile in the directory `dosDir` that are older
// than `minAgeSeconds` and held by no writer. On a mount without locks nothing is removed
// (no one could tell a live writer). Returns how many were removed.
int SweepTemporaries(std::string_view dosDir,
                     std::int64_t minAgeSeconds = kAbandonedAfterSeconds);
// Removes the reservation `dosPath` (a file made by StationLock::CreateNew) when it is a
// regular, empty file older than `minAgeSeconds` whose reservation no station holds; the
// file `companion` (when not empty) is removed first, while the name is still reserved.
// True when the reservation was removed. Never follows a link.
bool SweepReservation(std::string_view dosPath, std::string_view companion,
                      std::int64_t minAgeSeconds = kAbandonedAfterSeconds);

// ---- Listing ---------------------------------------------------------------------------------
// The subdirectories of a directory ("." and ".." and hidden host names starting with "."
// left out), sorted without regard to case. Names the code page cannot hold, and names with
// characters DOS does not allow in a name, are left out (no DOS path could name them).
int ListDirectories(std::string_view dosPath, std::vector<std::string>& names);
// The regular files of a directory whose names match a DOS pattern ("*.PBK", "A?C.*", "*.*")
// without regard to case, sorted likewise; hidden host names left out.
int ListFiles(std::string_view dosPath, std::string_view pattern, std::vector<std::string>& names);
// DOS pattern match: "*" any run of characters, "?" one character; "*.*" matches every name,
// with or without extension. Case is ignored.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// ---- Clock -----------------------------------------------------------------------------------
struct DateTime {
  int year = 1980, month = 1, day = 1;    // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;   // local time
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
// The local date and time of day (or the test override).
DateTime Now();
// Seconds since midnight with fractions, of Now() (like DOS TIMER).
double SecondsSinceMidnight();
// Test hooks: a fixed time, or the real time shifted by `seconds`; ClearTimeOverride undoes.
void SetFixedTime(const DateTime& when);
void SetTimeOffset(std::int64_t seconds);
void ClearTimeOverride();

// ---- Random numbers --------------------------------------------------------------------------
// Seeds the generator from the time of day (with sub-second part and process id, so two runs
// differ) / from `seed` (tests).
void Randomize();
void Randomize(std::uint64_t seed);
// A uniform pseudo-random integer from 0 up to, not including, n (no modulo bias); 0 when n
// is 0.
std::uint32_t RandomBelow(std::uint32_t n);

}  // namespace dosfs
