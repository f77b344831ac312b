// dosfs-op: one file services call in a process of its own, so that tests can run it as
// another user (setpriv) or with injected errors (strace). Paths are DOS paths (C: is the
// host root unless NORVODRIVES says otherwise). Prints "RESULT <DOS error number>".
//
//   dosfs-op replace <path> <text>          ReplaceFile: Begin, WriteText, Commit
//   dosfs-op replace-follow <path> <text>   the same, following a link
//   dosfs-op open-rw <path>                 File::OpenBinary(ReadWrite), then writes "D"
//   dosfs-op read <path>                    File::OpenInput
//   dosfs-op station <path>                 StationLock::TryAcquire
//   dosfs-op delete <path>                  DeleteFile
//   dosfs-op replace-journal <path> <text>  replace of a journaled file, rewriting it in place
//                                           through its journal
//   dosfs-op visit <path>                   File::OpenBinary(Read) of a journaled file, its
//                                           bytes on stdout
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

namespace {

int Replace(const char* path, const char* text, dosfs::Links links,
            dosfs::Journal journal = dosfs::Journal::None) {
  dosfs::ReplaceFile rf;
  if (const int err = rf.Begin(path, links, journal); err != 0) return err;
  if (const int err = rf.WriteText(text); err != 0) return err;
  return rf.Commit();
}

int Run(const std::string& cmd, int argc, char** argv) {
  if (cmd == "replace" && argc == 4) return Replace(argv[2], argv[3], dosfs::Links::Refuse);
  if (cmd == "replace-follow" && argc == 4) return Replace(argv[2], argv[3], dosfs::Links::Follow);
  if (cmd == "open-rw" && argc == 3) {
    dosfs::File f;
    if (const int err = f.OpenBinary(argv[2], dosfs::Access::ReadWrite); err != 0) return err;
    if (const int err = f.Write("D", 1); err != 0) return err;
    return f.Close();
  }
  if (cmd == "read" && argc == 3) {
    dosfs::File f;
    return f.OpenInput(argv[2]);
  }
  if (cmd == "station" && argc == 3) {
    dosfs::StationLock lock;
    return lock.TryAcquire(argv[2]);
  }
  if (cmd == "delete" && argc == 3) return dosfs::DeleteFile(argv[2]);
  if (cmd == "replace-journal" && argc == 4) {
    dosfs::testing::SetJournaledRewrite(true);
    return Replace(argv[2], argv[3], dosfs::Links::Refuse, dosfs::Journal::Settle);
  }
  if (cmd == "visit" && argc == 3) {
    dosfs::File f;
    if (const int err = f.OpenBinary(argv[2], dosfs::Access::Read, dosfs::Sharing::Compatibility,
                                     dosfs::Links::Refuse, dosfs::Journal::Settle);
        err != 0) {
      return err;
    }
    std::string buf(1 << 16, '\0');
    std::size_t got = 0;
    if (const int err = f.Read(buf.data(), buf.size(), got); err != 0) return err;
    std::fwrite(buf.data(), 1, got, stdout);
    std::printf("\n");
    return f.Close();
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  umask(022);  // as an ordinary user's login sets it
  const int result = Run(argv[1], argc, argv);
  if (result < 0) {
    std::fprintf(stderr, "usage: dosfs-op replace|replace-follow|replace-journal|open-rw|read|visit|station|delete ...\n");
    return 2;
  }
  std::printf("RESULT %d\n", result);
  return 0;
}
