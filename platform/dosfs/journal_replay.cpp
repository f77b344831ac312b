// The Linux programs' part of the DOS stations' rewrite journal (journal.h): before a file is
// opened or replaced, a complete journal that a DOS station left beside it is put in place
// (with the atomic replace of this back end) and deleted; an incomplete one is deleted. A
// journal whose writer still holds the file is left alone.
#include <sys/stat.h>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"
#include "platform/dosfs/journal.h"

namespace dosfs {
namespace {

// The journal as a DOS station names it: the path as given, or with the name upper-cased (as
// DOS itself stores it). Only exact names are looked at, so an open costs a stat or two.
bool FindJournal(std::string_view dosPath, std::string& journalPath) {
  const std::string asGiven = journal::PathFor(dosPath);
  std::string upper = asGiven;
  const std::size_t nameAt = upper.size() - journal::NameOf(upper).size();
  for (std::size_t i = nameAt; i < upper.size(); ++i)
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  const std::string* const candidates[] = {&asGiven, &upper};
  for (const std::string* candidate : candidates) {
    std::string host;
    struct stat st {};
    if (ExactHostPath(*candidate, host) && ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      journalPath = *candidate;
      return true;
    }
    if (candidate == &asGiven && upper == asGiven) break;
  }
  return false;
}

}  // namespace

void ReplayDosJournal(std::string_view dosPath) {
  static thread_local bool busy = false;  // the replay's own opens do not look again
  if (busy) return;
  std::string jpath;
  if (!FindJournal(dosPath, jpath)) return;
  busy = true;
  struct Reset {
    ~Reset() { busy = false; }
  } reset;
  std::string data;
  {
    File j;
    if (j.OpenBinary(jpath, Access::Read) != kOk) return;
    const std::int64_t size = j.Size();
    if (size < 0 || size > (64 << 20)) return;
    data.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (j.Read(data.data(), data.size(), got) != kOk) return;
    data.resize(got);
  }
  {
    // A writer at work holds the file: then its journal is not ours to touch.
    File held;
    if (held.OpenBinary(dosPath, Access::Read, Sharing::Exclusive) != kOk && FileExists(dosPath)) return;
  }
  std::string content;
  if (journal::Decode(data, journal::NameOf(dosPath), content)) {
    ReplaceFile r;
    if (r.Begin(dosPath) != kOk || r.Write(content.data(), content.size()) != kOk || r.Commit() != kOk) return;
  }
  DeleteFile(jpath);
}

}  // namespace dosfs
