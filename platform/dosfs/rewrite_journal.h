// The rewrite journal: a whole shared file rewritten in place where the file system cannot
// rename over a file (DOS), so that a crash at any moment leaves the old or the new content
// where the next visit finds it, never a mix and never nothing.
//
// Portable code without system calls of its own: it works on the small set of primitive file
// operations below, which each back end provides: the Linux back end in file.cpp, the INT 21h
// back end through journal.h's Disk (journal::Rewrite and journal::Replay run this code on
// it; the DOS calls of each primitive are named below).
//
// ---------------------------------------------------------------------------------------------
// Name and format: those of journal.h (the file's name with the last character of its
// extension replaced by "$": NORVOQ.DAT -> NORVOQ.DA$; a header line "NORVOJ1 <length> <FNV-1a
// sum> <file name>", the content, the trailer "NORVOJ1 END"). A file whose journal name would
// be its own (an extension of three characters ending in "$") has none. Two names may map to
// one journal name (BOOK.PBK, BOOK.PBX); the journal names its file, so each is told apart.
// A journal belongs to the one file whose journal name it has and whose name its header
// holds: a journal is only ever settled for that file, by a visitor of that file. One whose
// header names another file (a name that shares the journal name, or any other) is foreign:
// it is left where it is, and nothing is written, created or deleted through it.
//
// Rewrite (a writer with new content for a file)
//   1. Hold the file: open it for reading and writing, denying every other open (created when
//      missing). Another station's open of the file is refused from here to step 6.
//   2. Settle a journal left at the journal's name (below), under this hold. Another file's
//      journal there keeps the name taken: the rewrite is refused (5), naming the journal.
//   3. Create the journal as a new file (create-new; the writer keeps it open, so others see
//      it is being written), write it whole and commit it. This is the commit point.
//   4. If the new content is longer, reserve the file's new length first (a full disk fails
//      here, before any old byte is touched; the file is set back to its old length).
//   5. Write the content from offset 0, truncate the file at its end, commit it.
//   6. Close and delete the journal, close the file (the hold ends).
//   A failure before step 3 is complete leaves the old file and removes the journal. From the
//   commit point on the change is done: a failure in step 5 is met by writing the content in
//   place again at once, and should that fail too, the committed journal stays, and the next
//   visit of any program on the file services puts the content in place before it reads or
//   writes the file (none of them sees the old content again). A journal that cannot be taken
//   back (removed) after a failure in steps 3 or 4 counts as committed in the same way.
//
// Settle (every reader and writer of a journaled file, before it opens the file)
//   Look the journal up: missing (the usual case) ends it. Else hold the file as a writer does
//   (refused: its writer, or another station settling it, is at work, and the caller's own
//   open will meet the same refusal) and read the journal under the hold, so that two stations
//   racing to settle one journal are serialised and the second finds it gone. Its writer
//   still has it open (refused): left. Its header names another file (whole or torn): left,
//   for that file's visitors. Torn: deleted. Complete for this file: its content is written in
//   place as in steps 4 and 5, the journal deleted, the file released. A file missing
//   meanwhile is made again from a complete journal (the journal is its committed content;
//   this system's own delete settles first).
//   A journal that cannot be settled (it cannot be read or deleted, or its content cannot be
//   put in place) blocks the file: Settle returns that error, and every visit of the file
//   fails with it until the journal is gone. A replayed journal that stayed would otherwise
//   bring its content back over any later rewrite by rename.
// ---------------------------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dosfs::rewrite {

// The primitive file operations of a back end. Paths are the back end's own (DOS paths on
// DOS, host paths on Linux); handles are the back end's small integers. Every call returns a
// DOS error number of dosfs.h (0 = success); a refusal by another open's sharing is 32 or 70.
class Primitives {
 public:
  virtual ~Primitives() = default;

  // Whether a file exists, without opening it: 0, or 2 or 53 when it does not (DOS: 4300h,
  // get attributes). The only call a visit makes when there is no journal.
  virtual int Probe(std::string_view path) = 0;
  // Opens an existing file for reading, sharing with other readers and refused while a writer
  // holds it (DOS: 3Dh, AL = 20h, read, deny write). 2 or 53 when it does not exist.
  virtual int OpenRead(std::string_view path, int& handle) = 0;
  // Opens a file for reading and writing, denying every other open; with `create`, a missing
  // file is created empty, else 2 or 53 (DOS: 3Dh, AL = 12h; when missing 5Bh, closed and
  // opened so).
  virtual int OpenHold(std::string_view path, int& handle, bool create) = 0;
  // Creates a new, empty file for reading and writing and holds it as OpenHold does; 75 when
  // the name exists (DOS: 5Bh, whose compatibility-mode handle no other station may share).
  virtual int CreateNew(std::string_view path, int& handle) = 0;
  // Reads up to `size` bytes at the current position; `got` is how many (0 at the end) (3Fh).
  virtual int Read(int handle, void* buffer, std::uint32_t size, std::uint32_t& got) = 0;
  // Writes all `size` bytes at the current position; a short write is a full disk, 61 (40h).
  virtual int Write(int handle, const void* buffer, std::uint32_t size) = 0;
  // Moves to byte `position` from the start (42h, AL = 0).
  virtual int Seek(int handle, std::uint32_t position) = 0;
  // The length of the file (42h, AL = 2; the position is then undefined).
  virtual int Length(int handle, std::uint32_t& length) = 0;
  // Makes the file `length` bytes long where it is shorter, with the disk space taken, so
  // that later writes below that length cannot fail for a full disk. The bytes between the
  // old and the new end are undefined (DOS: 42h to length - 1 and 40h of one byte; FAT has no
  // holes, so every cluster up to there is allocated).
  virtual int Reserve(int handle, std::uint32_t length) = 0;
  // Cuts the file at the current position (40h with CX = 0).
  virtual int Truncate(int handle) = 0;
  // Puts the file's data and its directory entry on the disk (68h).
  virtual int Commit(int handle) = 0;
  // Closes the handle (3Eh).
  virtual int Close(int handle) = 0;
  // Deletes a file; refused (5 or 32) while another open holds it (41h under SHARE).
  virtual int Delete(std::string_view path) = 0;
};

// ---- Names ------------------------------------------------------------------------------------

// The journal's path for a file's path (journal::PathFor), or empty when the file has none.
std::string JournalPath(std::string_view filePath);
// The name of the file a complete journal rewrites, or empty when `bytes` are no complete
// journal (torn, damaged, or no journal at all).
std::string CompleteJournalOf(std::string_view bytes);
// The name that the header line of a journal gives, whole or torn (journal::NamedIn).
std::string HeaderNameOf(std::string_view bytes);

// ---- Rewrite and settle -----------------------------------------------------------------------

// What Settle found at the journal's name.
enum class Settled {
  kNone,      // no journal
  kReplayed,  // a complete journal of this file was put in place and removed
  kRemoved,   // a torn journal was removed
  kBusy,      // its writer, or another station settling it, is at work: left alone
  kForeign,   // its header names another file: left alone
};

// Settles the journal `journalPath` of the file `filePath` (see the top). `held` is the
// caller's handle of the file when it already holds it (a writer), else -1. Returns 0, or
// the error that kept the journal from being settled (the journal is kept, and blocks the
// file), or 32 when a writer (`held` >= 0) meets a journal that another station is writing.
int Settle(Primitives& ops, std::string_view filePath, std::string_view journalPath,
           int held = -1, Settled* what = nullptr);

// Rewrites `filePath` with `content` through its journal `journalPath` (see the top): 0 once
// the journal is committed (the content is in place, or will be put there by the next visit
// when writing it in place kept failing), or 32 when another open holds the file (nothing
// changed; call again later), or the error that stopped it before the commit point (the old
// content stays). `journalInTheWay` (when given) tells whether that error is the journal's:
// one that could not be settled, another file's at the name (5), or one that could not be
// created; the caller then names the journal in its message.
int Rewrite(Primitives& ops, std::string_view filePath, std::string_view journalPath,
            std::string_view content, bool* journalInTheWay = nullptr);

// The same with the journal at JournalPath(filePath); 75 when the file has no journal name.
int Rewrite(Primitives& ops, std::string_view filePath, std::string_view content,
            bool* journalInTheWay = nullptr);

// Writes `content` over `filePath` in place without a journal, for a file that keeps none
// where files cannot be renamed over: hold the file (created when missing), take the space a
// longer content needs (a full disk fails before any byte changes), write from offset 0, cut,
// commit, release. 0, 32 while another open holds the file, or the error (a failure while
// writing leaves the file part new). A journal at the file's journal name is not looked at.
int Overwrite(Primitives& ops, std::string_view filePath, std::string_view content);

}  // namespace dosfs::rewrite
