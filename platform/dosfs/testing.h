// Test helpers: a temporary folder mapped as a DOS drive, and direct host access to its files
// so a test can set up and check exact bytes. For tests only; client code never uses these.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/rewrite_journal.h"

namespace dosfs::testing {

// Makes a fresh temporary folder, maps it as `drive` (T: by default) alongside C: = "/",
// makes it the current drive with its root as current directory, and installs a fake
// environment with NORVODRIVES naming that table (other variables can be added with
// SetFakeEnv). The destructor removes the folder with everything in it, clears the fake
// environment and the time override, and reloads the host's drive table.
// With NORVO_TEST_SMB set to "<share URL> <the share's folder on this machine>" (the SMB runner
// of the tests sets it, with NORVOSMBAUTH, for a server of its own), the folder is made inside
// the share and the drive maps its URL: the same tests then run through the file server, and
// the host access below still reaches the files directly.
class TempDrive {
 public:
  explicit TempDrive(char drive = 'T');
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  char Letter() const { return letter_; }
  // The host folder ("/tmp/norvo-XXXXXX").
  const std::string& Root() const { return root_; }
  // The drive's root in NORVODRIVES: Root(), or its URL on the server.
  const std::string& Mapped() const { return mapped_; }
  // Whether the drive is on a file server (NORVO_TEST_SMB).
  bool OnServer() const { return mapped_ != root_; }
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
  std::string mapped_;
};

// The rewrite journal (rewrite_journal.h) on the host. With the switch on, ReplaceFile
// rewrites whole files in place through the journal, as on a file system that cannot rename
// over a file (DOS), instead of by rename. Off by default.
void SetJournaledRewrite(bool on);
// The host back end's primitive file operations, for tests that drive rewrite::Rewrite and
// rewrite::Settle directly (for example through a wrapper that fails at a chosen call).
std::unique_ptr<rewrite::Primitives> HostRewritePrimitives(Links links = Links::Refuse);

}  // namespace dosfs::testing
