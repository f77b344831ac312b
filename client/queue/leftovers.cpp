/*
 * Clears a user's directory of abandoned submissions: temporaries first, then listed files whose
 * names pass the strict job name test, each with its copy. The wildcard is only a first filter.
 */
#include "client/queue/leftovers.h"

#include <cctype>
#include <vector>

#include "client/queue/formats.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"

namespace norvo {

bool IsJobFileName(std::string_view name, std::string* number) {
  auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  if (name.size() < 6 || upper(name[0]) != 'F' || upper(name[1]) != 'D') return false;
  const std::string_view ext = name.substr(name.size() - 3);
  if (ext[0] != '.' || upper(ext[1]) != 'T' || upper(ext[2]) != 'X') return false;
  const std::string_view digits = name.substr(2, name.size() - 5);
  // Five digits at most keep n from overflowing, and refusing leading zeros gives each number one
  // spelling: "FD7.TX" passes, "FD07.TX" does not.
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n >= kJobNumberLimit) return false;
  if (number != nullptr) *number = std::string(digits);
  return true;
}

int SweepAbandonedJobs() {
  const std::string dir = UserDir.empty() ? std::string(".") : UserDir;
  int removed = dosfs::SweepTemporaries(dir);
  std::vector<std::string> names;
  if (dosfs::ListFiles(dir, "FD*.TX", names) != dosfs::kOk) return removed;
  for (const std::string& name : names) {
    std::string n;
    if (!IsJobFileName(name, &n)) continue;
    // FD12.TX is paired with FD12.CPY. An empty UserDir leaves bare names, which resolve in the
    // current directory, the one listed as ".".
    if (dosfs::SweepReservation(UserDir + name, UserDir + "FD" + n + ".CPY")) ++removed;
  }
  return removed;
}

}  // namespace norvo
