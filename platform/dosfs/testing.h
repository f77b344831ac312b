// Test helpers: a temporary folder mapped as a DOS drive, and direct host access to its files
// so a test can set up and check exact bytes. For tests only; client code never uses these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dosfs/dosfs.h"

namespace dosfs::testing {

// Makes a fresh temporary folder, maps it as `drive` (T: by default) alongside C: = "/",
// makes it the current drive with its root as current directory, and installs a fake
// environment with NORVODRIVES naming that table (other variables can be added with
// SetFakeEnv). The destructor removes the folder with everything in it, clears the fake
// environment and the time override, and reloads the host's drive table.
class TempDrive {
 public:
  explicit TempDrive(char drive = 'T');
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  char Letter() const { return letter_; }
  // The host folder ("/tmp/norvo-XXXXXX").
  const std::string& Root() const { return root_; }
  // "T:\" + relative (relative uses "\" or "/"); "T:\" for an empty relative.
  std::string Dos(std::string_view relative = "") const;
  // Root() + "/" + relative, with "\" turned into "/".
  std::string Host(std::string_view relative = "") const;

  // Host file access for set-up and checks (no sharing, no code page conversion of contents).
  void WriteHostFile(std::string_view relative, std::string_view bytes) const;
  std::optional<std::string> ReadHostFile(std::string_view relative) const;
  bool HostExists(std::string_view relative) const;
  void MakeHostDir(std::string_view relative) const;
  // Host names in a folder of the drive, sorted and joined by single blanks (hidden ones
  // included), for checks that no stray file is left.
  std::string ListHost(std::string_view relative = "") const;

 private:
  char letter_;
  std::string root_;
};

}  // namespace dosfs::testing
