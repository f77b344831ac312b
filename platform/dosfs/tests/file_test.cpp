// Text and binary files, their error numbers, delete, copy and exclusive creation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

namespace {

using dosfs::testing::TempDrive;

// Collects lines until ReadLine returns an error, and hands that error out through lastErr. A
// normal end therefore shows up as kErrEndOfFile, not 0. When the open fails the list is empty and
// lastErr holds the open's error, so a caller that passes no lastErr cannot tell that from an
// empty file.
std::vector<std::string> ReadLines(const std::string& dosPath, int* lastErr = nullptr) {
  dosfs::File f;
  std::vector<std::string> lines;
  if (const int err = f.OpenInput(dosPath); err != 0) {
    if (lastErr != nullptr) *lastErr = err;
    return lines;
  }
  std::string line;
  int err;
  while ((err = f.ReadLine(line)) == 0) lines.push_back(line);
  if (lastErr != nullptr) *lastErr = err;
  return lines;
}

// Each case gives the raw bytes and the lines expected from them. Ctrl-Z ends the file wherever it
// stands, but text before it on the same line still counts: "tw\x1ao" gives "tw". Directly after a
// line end it adds no empty line. The NUL case passes its length, 9, because a plain literal would
// stop at the NUL.
TEST(TextFiles, ReaderAcceptsCrLfAndLfAndStopsAtCtrlZ) {
  TempDrive t;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},  // last line without a line end
      {"\r\n\r\n", {"", ""}},
      {"a\rb\r\n", {"a", "b"}},         // a CR alone ends a line, as DOS line input reads it
      {"one\rtwo\r", {"one", "two"}},    // CR line ends only
      {"v=NO\r\r\nnext\r\n", {"v=NO", "", "next"}},  // CR CR LF: two line ends, no CR kept
      {"a\n\rb", {"a", "", "b"}},        // LF CR: two line ends
      {"a\r\x1a\nhidden", {"a"}},
      {"one\r\n\x1a\r\nhidden\r\n", {"one"}},
      {"one\r\ntw\x1ao\r\nhidden", {"one", "tw"}},
      {"\x1a", {}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const Case& c : cases) {
    t.WriteHostFile("in.txt", c.bytes);
    int err = 0;
    EXPECT_EQ(ReadLines(t.Dos("in.txt"), &err), c.lines) << testing::PrintToString(c.bytes);
    EXPECT_EQ(err, dosfs::kErrEndOfFile);
  }
}

// After the first line one byte, the Ctrl-Z, is still unread, yet AtEnd must already say true. A
// loop that asks AtEnd before each ReadLine would otherwise run into the end of file error.
TEST(TextFiles, AtEndSeesCtrlZAndTheEnd) {
  TempDrive t;
  t.WriteHostFile("in.txt", "a\r\n\x1a");
  dosfs::File f;
  ASSERT_EQ(f.OpenInput(t.Dos("in.txt")), 0);
  EXPECT_FALSE(f.AtEnd());
  std::string line;
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.ReadLine(line), dosfs::kErrEndOfFile);
}

TEST(TextFiles, ACrLfSplitByTheReadBufferIsOneLineEnd) {
  TempDrive t;
  // Files over 64 KiB are read in 64 KiB chunks: the CR is the first chunk's last byte.
  const std::string first(65535, 'a');
  // 65535 letters and the CR fill the first 65536 bytes, so the LF opens the second chunk. A
  // reader that forgot the CR between chunks would return an extra empty line before "b".
  t.WriteHostFile("in.txt", first + "\r\nb\r\n");
  EXPECT_EQ(ReadLines(t.Dos("in.txt")), (std::vector<std::string>{first, "b"}));
  t.WriteHostFile("end.txt", first + "\r\n");
  dosfs::File f;
  ASSERT_EQ(f.OpenInput(t.Dos("end.txt")), 0);
  std::string line;
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_TRUE(f.AtEnd());  // the LF after the CR is no line of its own
  EXPECT_EQ(f.ReadLine(line), dosfs::kErrEndOfFile);
}

TEST(TextFiles, LinesFarLongerThanTheReadBufferAreReadWhole) {
  TempDrive t;
  // A megabyte line spans many read chunks; the line ends around it still count.
  std::string big(1 << 20, 'x');
  // Puts a changing letter at every 4099th byte (a at 0, r at 4099, i at 8198), so that a chunk
  // lost, repeated or joined at the wrong place shows in the comparison, as it might not in a run
  // of equal letters.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  // The three long lines end in CR LF, LF and Ctrl-Z in turn. "after" is a literal of its own
  // because the a and f would otherwise be read as further digits of the \x1a escape.
  t.WriteHostFile("in.txt", big + "\r\nnext\r" + big + "\n" + big + "\x1a" + "after");
  EXPECT_EQ(ReadLines(t.Dos("in.txt")), (std::vector<std::string>{big, "next", big, big}));
}

TEST(TextFiles, WriterEndsLinesWithCrLfAndReplacesOldContent) {
  TempDrive t;
  t.WriteHostFile("out.txt", "old content that is longer than the new one\r\n");
  dosfs::File f;
  ASSERT_EQ(f.OpenOutput(t.Dos("OUT.TXT")), 0);  // the existing name, found ignoring case
  EXPECT_EQ(f.WriteLine("first"), 0);
  EXPECT_EQ(f.WriteLine(""), 0);
  // Ctrl-Z is written like any other character, and closing adds none of its own. The append below
  // goes after it, at the true end of the file, and so a text reader would stop before "more".
  EXPECT_EQ(f.WriteLine("\x1a"), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(t.ReadHostFile("out.txt"), "first\r\n\r\n\x1a\r\n");
  EXPECT_FALSE(t.HostExists("OUT.TXT"));

  ASSERT_EQ(f.OpenAppend(t.Dos("out.txt")), 0);
  EXPECT_EQ(f.WriteLine("more"), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(t.ReadHostFile("out.txt"), "first\r\n\r\n\x1a\r\nmore\r\n");
}

TEST(BinaryFiles, OpenModesCreateAndKeepAsDosDoes) {
  TempDrive t;
  dosfs::File f;
  EXPECT_EQ(f.OpenBinary(t.Dos("none.bin"), dosfs::Access::Read), dosfs::kErrFileNotFound);
  EXPECT_FALSE(t.HostExists("none.bin"));

  t.WriteHostFile("lock.lck", "Lxyz");
  ASSERT_EQ(f.OpenBinary(t.Dos("lock.lck"), dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive), 0);
  char c = 0;
  std::size_t got = 0;
  EXPECT_EQ(f.Read(&c, 1, got), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(c, 'L');
  // The read moved the position to 1. Without the seek the D would land there and leave "LDyz".
  EXPECT_EQ(f.Seek(0), 0);
  EXPECT_EQ(f.Write("D"), 0);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(t.ReadHostFile("lock.lck"), "Dxyz");  // content beyond the byte kept

  ASSERT_EQ(f.OpenBinary(t.Dos("new.wrk"), dosfs::Access::Write), 0);  // created when missing
  EXPECT_EQ(f.Write("work"), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(t.ReadHostFile("new.wrk"), "work");

  ASSERT_EQ(f.OpenBinary(t.Dos("new.wrk"), dosfs::Access::Read), 0);
  char buf[16];
  EXPECT_EQ(f.Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "work");
  EXPECT_EQ(f.Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);  // the end is no error

  // Unlike OpenBinary for writing, which keeps what a file holds, CreateBinary empties an existing
  // one.
  ASSERT_EQ(f.CreateBinary(t.Dos("new.wrk")), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(t.ReadHostFile("new.wrk"), "");
}

TEST(BinaryFiles, OperationsOfTheWrongKindFailCleanly) {
  TempDrive t;
  dosfs::File f;
  std::string line;
  std::size_t got = 0;
  char c;
  EXPECT_EQ(f.ReadLine(line), dosfs::kErrPathFileAccess);  // not open
  EXPECT_EQ(f.Write("x"), dosfs::kErrPathFileAccess);
  ASSERT_EQ(f.OpenOutput(t.Dos("a.txt")), 0);
  EXPECT_EQ(f.Read(&c, 1, got), dosfs::kErrPathFileAccess);
  EXPECT_EQ(f.ReadLine(line), dosfs::kErrPathFileAccess);
  EXPECT_EQ(f.Close(), 0);
  // Closing a file that is already closed is no error, so clean-up code may close without asking
  // first.
  EXPECT_EQ(f.Close(), 0);
}

// Runs `body` in a child process without root's rights (or in this one when not root), and
// returns what it returned.
int Unprivileged(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // 255 marks a failure here, so that it is not taken for a DOS error number from the body.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    // _exit skips destructors; a normal return would let the child's copy of TempDrive delete the
    // folder the parent still uses. An exit status carries 8 bits, so the body must return 0 to
    // 255.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ErrorNumbers, EachFromARealFailure) {
  TempDrive t;
  t.MakeHostDir("dir");
  t.WriteHostFile("file.txt", "abc");
  t.WriteHostFile("secret.txt", "abc");
  // The folder starts with mode 0700. Others must be able to pass through it, or the unprivileged
  // open would fail on the folder and not on the secret file.
  chmod(t.Root().c_str(), 0755);
  chmod(t.Host("secret.txt").c_str(), 0600);
  // When not root, the test owns the file and mode 0600 would let it read, so all rights are taken
  // away. Root is not held back by modes, which is why that case goes through Unprivileged.
  if (geteuid() != 0) chmod(t.Host("secret.txt").c_str(), 0);
  // Nobody writes to this pipe, so a plain blocking open for reading would wait for ever.
  mkfifo(t.Host("fifo").c_str(), 0644);

  dosfs::File f;
  EXPECT_EQ(f.OpenInput(t.Dos("missing.txt")), dosfs::kErrFileNotFound);
  EXPECT_EQ(f.OpenInput(t.Dos("nodir\\file.txt")), dosfs::kErrPathNotFound);
  EXPECT_EQ(f.OpenInput(t.Dos("dir")), dosfs::kErrPathFileAccess);
  EXPECT_EQ(f.OpenOutput(t.Dos("dir")), dosfs::kErrPathFileAccess);
  EXPECT_EQ(f.OpenInput(t.Dos("fifo")), dosfs::kErrPathFileAccess);  // never blocks
  EXPECT_EQ(f.OpenInput(t.Dos("bad|name")), dosfs::kErrBadFileName);
  EXPECT_EQ(f.OpenOutput(t.Dos(std::string(300, 'n'))), dosfs::kErrBadFileName);
  EXPECT_EQ(f.OpenOutput("Q:\\x.txt"), dosfs::kErrPathNotFound);
  const std::string secret = t.Dos("secret.txt");
  EXPECT_EQ(Unprivileged([&] {
              dosfs::File g;
              return g.OpenInput(secret);
            }),
            dosfs::kErrAccessDenied);

  // A drive whose folder went away: disk not ready.
  t.MakeHostDir("gone");
  dosfs::ConfigureDrives("C=/;T=" + t.Root() + ";G=" + t.Host("gone"));
  // The folder is removed after the drive is mapped. The missing root must give a different error
  // from a missing folder on a working drive, as "nodir" gave above.
  rmdir(t.Host("gone").c_str());
  EXPECT_EQ(f.OpenInput("G:\\x.txt"), dosfs::kErrDiskNotReady);

  // Disk full: a write beyond the file size limit fails like a full disk.
  dosfs::ConfigureDrives("C=/;T=" + t.Root());
  const std::string big = t.Dos("big.bin");
  const pid_t pid = fork();
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which would kill the child. With the signal ignored,
    // the write fails with an error that can be checked. The limit is set in a child so that it
    // does not bind the tests that follow.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    dosfs::File g;
    if (g.CreateBinary(big) != 0) _exit(1);
    const std::string data(8192, 'x');
    // The error number travels back as the exit status. 8192 bytes against a limit of 4096 cannot
    // all fit.
    _exit(g.Write(data.data(), data.size()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), dosfs::kErrDiskFull);
}

// Pins the numbers by value, since callers act on them: 2 and 53 count as a missing file, but 76,
// a missing path, does not. Errors that put the volume out of reach, such as ESTALE and EHOSTDOWN,
// give 71, while EIO gives 57.
TEST(ErrorNumbers, ErrnoTableAndHelpers) {
  struct Case {
    int err;
    int dos;
  } cases[] = {{0, 0},           {ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 5},  {EPERM, 5},
               {EROFS, 19},      {EAGAIN, 57}, {EISDIR, 75},  {ENOSPC, 61}, {EDQUOT, 61},
               {EIO, 57},        {ENAMETOOLONG, 64},          {ENOMEDIUM, 71},
               {ESTALE, 71},     {EHOSTDOWN, 71},             {EPROTO, 57}};
  for (const Case& c : cases) EXPECT_EQ(dosfs::ErrorFromErrno(c.err), c.dos) << c.err;
  EXPECT_TRUE(dosfs::IsNotFound(2));
  EXPECT_TRUE(dosfs::IsNotFound(53));
  EXPECT_FALSE(dosfs::IsNotFound(76));
  EXPECT_TRUE(dosfs::IsSharingConflict(32));
  EXPECT_TRUE(dosfs::IsSharingConflict(70));
  EXPECT_FALSE(dosfs::IsSharingConflict(dosfs::kErrAccessDenied));    // permissions: no conflict
  EXPECT_FALSE(dosfs::IsSharingConflict(dosfs::kErrWriteProtected));  // a read-only mount either
  EXPECT_FALSE(dosfs::IsSharingConflict(75));
}

TEST(WholeFiles, TestOpenDeleteCreateNewAndExists) {
  TempDrive t;
  t.WriteHostFile("Doc.txt", "abc");
  t.MakeHostDir("dir");
  EXPECT_EQ(dosfs::TestOpen(t.Dos("DOC.TXT")), 0);
  EXPECT_EQ(dosfs::TestOpen(t.Dos("none.txt")), dosfs::kErrFileNotFound);
  EXPECT_EQ(dosfs::TestOpen(t.Dos("dir")), dosfs::kErrPathFileAccess);
  EXPECT_EQ(dosfs::TestOpen(""), dosfs::kErrBadFileName);
  EXPECT_TRUE(dosfs::FileExists(t.Dos("doc.txt")));
  EXPECT_FALSE(dosfs::FileExists(t.Dos("dir")));
  EXPECT_TRUE(dosfs::DirectoryExists(t.Dos("DIR")));

  // The name differs from "Doc.txt" only in case, so it must count as taken; otherwise a host that
  // tells case apart would end up with two files for one DOS name.
  EXPECT_EQ(dosfs::CreateNewFile(t.Dos("DOC.TXT")), dosfs::kErrPathFileAccess);  // exists
  EXPECT_EQ(t.ReadHostFile("Doc.txt"), "abc");
  EXPECT_EQ(dosfs::CreateNewFile(t.Dos("New.PBK")), 0);
  EXPECT_EQ(t.ReadHostFile("New.PBK"), "");

  EXPECT_EQ(dosfs::DeleteFile(t.Dos("doc.TXT")), 0);
  EXPECT_FALSE(t.HostExists("Doc.txt"));
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("doc.txt")), dosfs::kErrFileNotFound);
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("dir")), dosfs::kErrPathFileAccess);
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("no\\doc.txt")), dosfs::kErrPathNotFound);

  // An open file refuses to be deleted, as under DOS sharing.
  t.WriteHostFile("open.txt", "x");
  dosfs::File f;
  ASSERT_EQ(f.OpenInput(t.Dos("open.txt")), 0);
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("open.txt")), dosfs::kErrSharingViolation);
  f.Close();
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("open.txt")), 0);
}

TEST(WholeFiles, CopyIsExactAndChunked) {
  TempDrive t;
  std::string data;
  // Makes 196625 bytes: three full 64 KiB blocks and a tail of 17. As 7 is odd, i * 7 runs through
  // all 256 byte values, CR, LF and Ctrl-Z among them, so any treatment as text would change the
  // copy.
  for (int i = 0; i < 3 * 65536 + 17; ++i) data += static_cast<char>((i * 7) & 0xFF);
  t.WriteHostFile("doc.bin", data);
  t.WriteHostFile("empty.bin", "");
  t.WriteHostFile("copy.cpy", "old and longer content");
  EXPECT_EQ(dosfs::CopyFile(t.Dos("doc.bin"), t.Dos("copy.cpy")), 0);
  EXPECT_EQ(t.ReadHostFile("copy.cpy"), data);
  // An empty source must still cut the destination down to nothing, though there are no bytes to
  // write.
  EXPECT_EQ(dosfs::CopyFile(t.Dos("empty.bin"), t.Dos("copy.cpy")), 0);
  EXPECT_EQ(t.ReadHostFile("copy.cpy"), "");

  std::string failed;
  EXPECT_EQ(dosfs::CopyFile(t.Dos("none.bin"), t.Dos("c2.cpy"), &failed), dosfs::kErrFileNotFound);
  // The last argument names the path that failed: the source here, the destination in the next
  // case.
  EXPECT_EQ(failed, t.Dos("none.bin"));
  EXPECT_FALSE(t.HostExists("c2.cpy"));  // nothing made when the source is missing
  EXPECT_EQ(dosfs::CopyFile(t.Dos("doc.bin"), t.Dos("no\\c.cpy"), &failed), dosfs::kErrPathNotFound);
  EXPECT_EQ(failed, t.Dos("no\\c.cpy"));
}

TEST(WholeFiles, AFailedCopyLeavesNoPartialDestination) {
  TempDrive t;
  t.WriteHostFile("doc.bin", std::string(3 * 65536, 'd'));

  // The disk fills up half-way through the copy.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 65636 bytes and the source has 196608, so the copy fails after part of the
    // destination has been written.
    rlimit lim{65536 + 100, 65536 + 100};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string failed;
    const int err = dosfs::CopyFile(t.Dos("doc.bin"), t.Dos("FD7.CPY"), &failed);
    // A failed expectation in the child would not reach the parent's test run, so both checks are
    // folded into the exit status.
    _exit(err == dosfs::kErrDiskFull && failed == t.Dos("FD7.CPY") ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Listing the whole folder also catches a temporary file left under another name, which a check
  // for FD7.CPY would miss.
  EXPECT_EQ(t.ListHost(), "doc.bin");

  // The source fails to read (an input/output error) after the destination was made.
  const std::string unreadable = dosfs::DosPathOfHost("/proc/self/mem");
  dosfs::File probe;
  // This file opens normally, but reading at offset 0 fails, as no memory is mapped at that
  // address. The probe checks just the open; where even that is refused, the rest of the test is
  // skipped.
  if (unreadable.empty() || probe.OpenBinary(unreadable, dosfs::Access::Read) != 0) {
    GTEST_SKIP() << "no /proc/self/mem to read from";
  }
  probe.Close();
  std::string failed;
  EXPECT_EQ(dosfs::CopyFile(unreadable, t.Dos("FD8.CPY"), &failed), dosfs::kErrDeviceIo);
  EXPECT_EQ(failed, unreadable);
  EXPECT_EQ(t.ListHost(), "doc.bin");
}

}  // namespace
