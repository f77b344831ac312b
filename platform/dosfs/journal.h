// The rewrite journal of a shared file, for file systems that cannot rename over a file (DOS).
//
// A station that rewrites a whole shared file (queue, job file, phone book, settings) first
// writes the new content to a journal beside it and commits it, then rewrites the file in
// place while it holds the file deny-all, then deletes the journal. Whoever opens the file
// next and finds a complete journal that nobody is writing puts its content in place first
// (a replay), so a crash at any moment leaves the old or the new content, never a mix.
//
// Name: the file's name with the last character of its extension replaced by "$" ("NORVOQ.DAT"
// -> "NORVOQ.DA$", "FD17.TX" -> "FD17.TX$", "NAME" -> "NAME.$$$"), in the same directory.
// Format (bytes):
//   "NORVOJ1 " length " " checksum " " name CR LF    header: decimal length of the content,
//                                                    8 hex digits of its FNV-1a sum, and the
//                                                    file's name as the writer gave it
//   content                                          exactly `length` bytes
//   "NORVOJ1 END" CR LF                              trailer
// A journal is complete only when all three parts are there and the sum matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dosfs::journal {

// The journal's path for a file's path (same directory, name as above).
std::string PathFor(std::string_view filePath);
// The file name part of a path (after the last "\", "/" or drive colon).
std::string_view NameOf(std::string_view path);

std::uint32_t Checksum(std::string_view content);
std::string Encode(std::string_view fileName, std::string_view content);
// True when `journal` is complete and was written for `fileName` (compared without regard to
// ASCII case); `content` then holds the new content.
bool Decode(std::string_view journal, std::string_view fileName, std::string& content);
// The name of the file that a complete journal rewrites, or empty when `journal` is torn or no
// journal (two files may share a journal name: BOOK.PBK and BOOK.PBX).
std::string CompleteFor(std::string_view journal);
// The file name that the header line of `journal` gives, when the header line is whole and well
// formed, whatever follows it (so a torn journal's too); empty otherwise. The header tells
// whose a journal is.
std::string NamedIn(std::string_view journal);

// The few file operations of the rewrite, as DOS offers them (each returns 0 or an error
// number of dosfs.h). The DOS back end implements them on INT 21h; tests on a simulated disk
// that can stop at any step.
class Disk {
 public:
  virtual ~Disk() = default;
  // Opens or creates the file read-write, deny-all (32 while another open holds it).
  virtual int OpenHeld(std::string_view path, int& handle) = 0;
  // Creates a new, empty file read-write; 75 when the name exists.
  virtual int CreateNew(std::string_view path, int& handle) = 0;
  // Opens an existing file to read, sharing with everyone; 53 when it does not exist, 32 while
  // its writer holds it, else the error (5 when it may not be read).
  virtual int OpenRead(std::string_view path, int& handle) = 0;
  virtual int ReadAll(int handle, std::string& data) = 0;
  virtual int Size(int handle, std::uint32_t& size) = 0;
  virtual int WriteAt(int handle, std::uint32_t position, std::string_view data) = 0;
  virtual int Truncate(int handle, std::uint32_t size) = 0;
  virtual int Commit(int handle) = 0;
  virtual int Close(int handle) = 0;
  virtual int Delete(std::string_view path) = 0;
};

// Replaces the content of `path` through its journal: hold the file deny-all (32 when it is
// held elsewhere: nothing changed), settle a journal an earlier writer left (put in place when
// complete and this file's; deleted when torn; 32 while its writer is at work; another file's
// is left, and refuses the rewrite with 5), write and commit the journal, take the space a
// longer content needs (a full disk fails here: the file is cut back to its old size and the
// journal deleted), rewrite the file in place, commit, close, delete the journal. Once the
// journal is committed the change is done (0): a failure of the in-place rewrite is met by
// writing it again at once, and failing that, the journal stays and the next visit completes
// the rewrite. `journalInTheWay` as rewrite::Rewrite gives it.
int Rewrite(Disk& disk, std::string_view path, std::string_view content,
            bool* journalInTheWay = nullptr);

// Before a journaled file is read or rewritten: a complete journal of it that nobody is
// writing (the file can be held deny-all) is put in place and deleted; an incomplete one is
// deleted (its writer stopped before touching the file); one whose header names another file
// is left alone. The journal is read only while the file is held, so two stations racing to
// replay it never write an old journal over a later rewrite. Nothing happens while the file
// is held. A file whose journal name would be its own has none. Returns 0, or the error of a
// journal that could not be settled (it blocks the file). Rewrite and Replay are
// rewrite_journal.h's Rewrite and Settle on this Disk, so the DOS back end and the host back
// end (which runs them on its own primitives) share one procedure.
int Replay(Disk& disk, std::string_view path);

// Writes `content` over `path` in place without a journal (rewrite::Overwrite), for a file
// that keeps none.
int Overwrite(Disk& disk, std::string_view path, std::string_view content);

}  // namespace dosfs::journal
