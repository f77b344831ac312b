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
//
// Rewrite (a writer with new content for a file)
//   1. Hold the file: open it for reading and writing, denying every other open (created when
//      missing). Another station's open of the file is refused from here to step 6.
//   2. Settle a journal left at the journal's name (below), under this hold.
//   3. Create the journal as a new file (create-new; the writer keeps it open, so others see
//      it is being written), write it whole and commit it. This is the commit point.
//   4. If the new content is longer, reserve the file's new length first (a full disk fails
//      here, before any old byte is touched; the file is set back to its old length).
//   5. Write the content from offset 0, truncate the file at its end, commit it.
//   6. Close and delete the journal, close the file (the hold ends).
//   A failure before step 3 is complete leaves the old file and removes the journal. A failure
//   in step 5 leaves the committed journal: the next visit puts the new content in place.
//
// Settle (every reader and writer of a shared file, before it opens the file)
//   Look the journal up: missing (the usual case) ends it. Else hold the file as a writer does
//   (refused: its writer, or another station settling it, is at work, and the caller's own
//   open will meet the same refusal) and read the journal under the hold, so that two stations
//   racing to settle one journal are serialised and the second finds it gone. Its writer
//   still has it open (refused): left. Torn: deleted. Complete for another file (a name that
//   shares this journal name): a reader leaves it; a writer settles it for that file first.
//   Complete for this file: its content is written in place as in steps 4 and 5, the journal
//   deleted, the file released. A file missing meanwhile is made again from a complete journal
//   (the journal is its committed content; this system's own delete settles first).
//   A replay writes the same content again, so a journal that was put in place but could not
//   be deleted does no harm: every writer settles it before it writes anything of its own.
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

// ---- Rewrite and settle -----------------------------------------------------------------------

// What Settle found at the journal's name.
enum class Settled {
  kNone,      // no journal
  kReplayed,  // a complete journal of this file was put in place and removed
  kRemoved,   // a torn journal was removed
  kBusy,      // its writer, or another station settling it, is at work: left alone
  kForeign,   // a complete journal of another file with the same journal name: left alone
};

// Settles the journal `journalPath` of the file `filePath` (see the top). `held` is the
// caller's handle of the file when it already holds it (a writer), else -1; with a handle,
// a journal of another file is settled for that file (in the same directory) too, since the
// writer needs the name. Returns 0, or the error of a replay that could not be done (the
// journal is kept for the next visit), or 32 when a writer (`held` >= 0) meets a journal
// that another station is writing.
int Settle(Primitives& ops, std::string_view filePath, std::string_view journalPath,
           int held = -1, Settled* what = nullptr);

// Rewrites `filePath` with `content` through its journal `journalPath` (see the top): 0, or
// 32 when another open holds the file (nothing changed; call again later), or the error that
// stopped it (the file is old, or new at the next visit when the error came after the
// journal's commit). Returns the error of the file's final commit; a journal that cannot be
// deleted at the end is left (it holds the file's content; see the top).
int Rewrite(Primitives& ops, std::string_view filePath, std::string_view journalPath,
            std::string_view content);

// The same with the journal at JournalPath(filePath); 75 when the file has no journal name.
int Rewrite(Primitives& ops, std::string_view filePath, std::string_view content);

}  // namespace dosfs::rewrite
