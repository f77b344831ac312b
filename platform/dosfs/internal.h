// Pieces shared by the files of this folder; not for use outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfs/dosfs.h"

namespace dosfs {

// An environment value without code page conversion; `fake` tells whether it came from the
// fake environment.
std::optional<std::string> RawEnv(std::string_view name, bool& fake);

// A DOS path resolved against the drive table.
struct Resolved {
  char drive = 'C';
  std::vector<std::string> components;  // DOS names, as on disk where they exist
  std::string host;                     // host path
  bool exists = false;                  // the last component exists on disk
  bool modeKnown = false;               // `mode` holds the last component's lstat mode
  unsigned mode = 0;
  unsigned gid = 0;                     // and its group, with `mode`
};

// Resolves `dosPath`. Every directory before the last component must exist (else 76); the
// last one may be missing (exists = false), keeping its name as given. Errors 64, 71, 76.
// `exactMissing`: the caller has just failed to open the path exactly as given (ENOENT), so
// that look-up is not repeated.
int Resolve(std::string_view dosPath, Resolved& out, bool exactMissing = false);

// The host path of `dosPath` with every component taken exactly as given, without touching
// the disk; false when the path has an error or names a drive's root (Resolve tells which).
// A file opened under this path exists as named, which is what Resolve would have found.
bool ExactHostPath(std::string_view dosPath, std::string& host);

// A path on a drive of a file server (smb/smb.h): its URL there, or the path's own error (76
// when ".." climbs above the drive's root).
struct ServerPath {
  std::string url;
  int err = 0;
};
// Set when `dosPath` lies on a drive of a file server; nothing for a path on a local drive (or
// one whose drive cannot be told), which the POSIX code handles.
std::optional<ServerPath> OnServer(std::string_view dosPath);

// errno of a failed call as a DOS error number, with ENOENT meaning "file not found".
int ErrnoNow();

// Test seam: when set, called by every open between opening the descriptor and taking its
// sharing lock (the window in which another station may replace the file).
extern void (*g_afterOpenHook)(const std::string& host);

// The permission bits a new file gets (0666 less the process's umask).
unsigned NewFileMode();

// ---- Rewrite journals (rewrite_journal.h) on the host: file.cpp ----
// Test switch: ReplaceFile rewrites in place through the journal, as the DOS back end does.
extern bool g_journaledRewrite;
// Whether a journal may lie beside the existing or new file `host`: one look-up (lstat) for
// each spelling of the journal's name (as derived from the file's name, in upper case, in
// lower case: what a DOS station may have made through a file server). False in the usual
// case. A journal that is no regular file, or whose owner could not have written the file,
// does not count (see SettleJournalsOf).
bool JournalsBeside(const std::string& host);
// Settles every journal beside `host` (rewrite::Settle): `held` is a descriptor holding the
// file (its write lock on the sharing byte) or -1. 0, 32, or the error of a journal that
// could not be settled, whose host path `blocking` (when given) then receives. A file with
// more than one name is never written through (5) where links are refused.
int SettleJournalsOf(const std::string& host, Links links, int held, std::string* blocking);
// ReplaceFile's commit in the journaled mode: rewrite::Rewrite of `host` (the file as named;
// `links` says whether a link there is followed) with `content`. `blocking` receives the
// journal's host path when the error is the journal's.
int RewriteInPlaceWithJournal(const std::string& host, const std::string& content, Links links,
                              std::string* blocking);

}  // namespace dosfs
