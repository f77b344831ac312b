// Sharing between processes, atomic replace and the inter-station lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"
#include "platform/dosfs/testing.h"

namespace {

using dosfs::testing::TempDrive;

// Another station: a child process that runs `open`, reports its result, and keeps whatever it
// opened until the object is destroyed (or killed).
class Station {
 public:
  // `atEnd` runs in the station before it ends (a close of what it opened, say); without it
  // the station ends with its files open, as a station that dies does.
  explicit Station(const std::function<int()>& open, const std::function<void()>& atEnd = {}) {
    // Both pipes must exist before the fork so that parent and child share them. The child reports
    // the result of its open through `up_`, and `down_` carries no data: its closing is the signal
    // to end.
    if (pipe(up_) != 0 || pipe(down_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(up_[0]);
      // The child drops its own copy of the write end. Otherwise its read on `down_[0]` would
      // never see end of file, and Stop() would wait forever.
      close(down_[1]);
      const int result = open();
      // The result travels as one byte, so only values from 0 to 255 arrive unchanged.
      const unsigned char byte = static_cast<unsigned char>(result);
      if (write(up_[1], &byte, 1) != 1) _exit(2);
      char c;
      // Nothing is written to this pipe, so the read blocks until the parent closes its end or
      // dies, and then returns 0.
      while (read(down_[0], &c, 1) > 0) {
      }
      if (atEnd) atEnd();
      // _exit runs no destructors and no exit handlers, so without `atEnd` the files are still
      // open here and the kernel closes them.
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before reporting gives end
    // of file below, and the result becomes 254 instead of the read hanging.
    close(up_[1]);
    close(down_[0]);
    unsigned char byte = 255;
    if (read(up_[0], &byte, 1) != 1) byte = 254;
    result_ = byte;
  }
  ~Station() { Stop(); }
  int Result() const { return result_; }
  // Closing `down_[1]` lets the child leave its read loop. waitpid then returns only after the
  // child has run `atEnd` and ended, so the caller can count on its descriptors being closed.
  // Setting `pid_` to -1 makes a second call do nothing, which the destructor relies on after
  // Kill().
  void Stop() {
    if (pid_ <= 0) return;
    close(down_[1]);
    waitpid(pid_, nullptr, 0);
    close(up_[0]);
    pid_ = -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    // SIGKILL ends the child where it stands, so `atEnd` does not run. Stop() still has to reap it
    // and close the parent's pipe ends.
    kill(pid_, SIGKILL);
    Stop();
  }

 private:
  // In each pair, index 0 is the read end and index 1 the write end.
  int up_[2]{}, down_[2]{};
  pid_t pid_ = -1;
  int result_ = -1;
};

enum class Open { Read, Write, Exclusive };

int OpenAs(dosfs::File& f, const std::string& path, Open how) {
  switch (how) {
    case Open::Read:
      return f.OpenInput(path);
    case Open::Write:
      return f.OpenBinary(path, dosfs::Access::ReadWrite);
    case Open::Exclusive:
      // Exclusive leaves the switch for the return below, which also gives the function a result
      // on every path without a default case.
      break;
  }
  return f.OpenBinary(path, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
}

TEST(Sharing, ConflictsBetweenProcessesForBothSharingKinds) {
  TempDrive t;
  t.WriteHostFile("shared.dat", "QN FD1.TX\r\n");
  const std::string path = t.Dos("shared.dat");
  struct Case {
    Open held, wanted;
    int result;
  } cases[] = {
      {Open::Read, Open::Read, 0},                              // readers share
      {Open::Read, Open::Write, dosfs::kErrSharingViolation},
      {Open::Read, Open::Exclusive, dosfs::kErrSharingViolation},
      {Open::Write, Open::Read, dosfs::kErrSharingViolation},
      {Open::Write, Open::Write, dosfs::kErrSharingViolation},
      {Open::Write, Open::Exclusive, dosfs::kErrSharingViolation},
      {Open::Exclusive, Open::Read, dosfs::kErrSharingViolation},
      {Open::Exclusive, Open::Write, dosfs::kErrSharingViolation},
      {Open::Exclusive, Open::Exclusive, dosfs::kErrSharingViolation},
  };
  for (const Case& c : cases) {
    const std::string where = "held " + std::to_string(int(c.held)) + " wanted " + std::to_string(int(c.wanted));
    {
      // Only the child's copy of `held` is ever opened; the parent's copy stays closed. It is
      // declared before `other` because the station's callbacks refer to it.
      dosfs::File held;
      // The other station closes before it ends: a file server lets a dead station's opens go
      // only some time after its connection ended.
      Station other([&] { return OpenAs(held, path, c.held); }, [&] { held.Close(); });
      // The constructor has waited for the child's report, so the other open is in place before
      // this process tries its own.
      ASSERT_EQ(other.Result(), 0) << where;
      dosfs::File mine;
      EXPECT_EQ(OpenAs(mine, path, c.wanted), c.result) << where;
    }
    // Once the other station has closed, the open succeeds.
    dosfs::File after;
    // Leaving the block above destroyed `mine` first and then `other`, whose destructor waits for
    // the station to close and end. No claim from this round is left.
    EXPECT_EQ(OpenAs(after, path, c.wanted), 0) << where;
  }
}

TEST(Sharing, TwoOpensInOneProcessConflictLikeTwoStations) {
  TempDrive t;
  dosfs::File lock1, lock2;
  ASSERT_EQ(lock1.OpenBinary(t.Dos("locked.lck"), dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive), 0);
  EXPECT_TRUE(lock1.SharingEnforced());
  // The name differs only in case and must reach the same file. The conflict must also show within
  // one process, where classic POSIX record locks would let the second open through.
  EXPECT_EQ(lock2.OpenBinary(t.Dos("LOCKED.LCK"), dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive),
            dosfs::kErrSharingViolation);
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("locked.lck")), dosfs::kErrSharingViolation);
  lock1.Close();
  EXPECT_EQ(dosfs::DeleteFile(t.Dos("locked.lck")), 0);
}

TEST(Sharing, ATruncatingOpenNeverEmptiesAFileAnotherStationReads) {
  TempDrive t;
  t.WriteHostFile("job.tx", "#FAX 123\r\n");
  dosfs::File reader;
  Station other([&] { return reader.OpenInput(t.Dos("job.tx")); });
  ASSERT_EQ(other.Result(), 0);
  dosfs::File writer;
  // The claim has to be refused before anything is truncated. An open that emptied the file first
  // would return the same error with the content already gone, which the last check would catch.
  EXPECT_EQ(writer.OpenOutput(t.Dos("job.tx")), dosfs::kErrSharingViolation);
  EXPECT_EQ(writer.CreateBinary(t.Dos("job.tx")), dosfs::kErrSharingViolation);
  EXPECT_EQ(t.ReadHostFile("job.tx"), "#FAX 123\r\n");
}

TEST(Replace, CommitPutsTheNewContentInPlaceKeepingPermissions) {
  TempDrive t;
  t.WriteHostFile("NORVOQ.DAT", "old\r\n");
  // chmod is not subject to the umask, so the mode is exactly 0664 whatever the environment. A
  // replacement file with default permissions would usually differ from it.
  chmod(t.Host("NORVOQ.DAT").c_str(), 0664);
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin(t.Dos("norvoq.dat")), 0);  // replaces the existing name
  EXPECT_EQ(r.WriteLine("QN T:\\FD1.TX"), 0);
  EXPECT_EQ(r.WriteLine("\x1a"), 0);
  EXPECT_EQ(t.ReadHostFile("NORVOQ.DAT"), "old\r\n");  // nothing visible before the commit
  EXPECT_EQ(r.Commit(), 0);
  // Committing again after success reports 0 and, as the next check shows, leaves the content
  // alone.
  EXPECT_EQ(r.Commit(), 0);
  EXPECT_EQ(t.ReadHostFile("NORVOQ.DAT"), "QN T:\\FD1.TX\r\n\x1a\r\n");
  EXPECT_EQ(t.ListHost(), "NORVOQ.DAT");  // no temporary file left
  struct stat st {};
  ASSERT_EQ(stat(t.Host("NORVOQ.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);

  // The target need not exist, and each line is written with its own CR LF.
  EXPECT_EQ(dosfs::ReplaceWithLines(t.Dos("new.ini"), {"[Norvo]", "A=1"}), 0);
  EXPECT_EQ(t.ReadHostFile("new.ini"), "[Norvo]\r\nA=1\r\n");
}

TEST(Replace, WithoutCommitTheOldFileStaysAndNoTemporaryIsLeft) {
  TempDrive t;
  t.WriteHostFile("norvo.ini", "old\r\n");
  {
    dosfs::ReplaceFile r;
    ASSERT_EQ(r.Begin(t.Dos("norvo.ini")), 0);
    EXPECT_EQ(r.WriteLine("half"), 0);
  }
  EXPECT_EQ(t.ReadHostFile("norvo.ini"), "old\r\n");
  EXPECT_EQ(t.ListHost(), "norvo.ini");
  dosfs::ReplaceFile r;
  EXPECT_EQ(r.Begin(t.Dos("nodir\\norvo.ini")), dosfs::kErrPathNotFound);
  // The error from Begin sticks: later writes and Commit return it again, so a caller may check
  // only the last call.
  EXPECT_EQ(r.WriteLine("x"), dosfs::kErrPathNotFound);
  EXPECT_EQ(r.Commit(), dosfs::kErrPathNotFound);
  t.MakeHostDir("adir");
  EXPECT_EQ(r.Begin(t.Dos("adir")), dosfs::kErrPathFileAccess);
}

TEST(Replace, RefusedWhileAnotherStationHoldsTheOldFileThenRetried) {
  TempDrive t;
  t.WriteHostFile("norvoq.dat", "old\r\n");
  const std::string path = t.Dos("norvoq.dat");
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin(path), 0);
  ASSERT_EQ(r.WriteLine("new"), 0);
  for (Open held : {Open::Read, Open::Write}) {
    dosfs::File f;
    Station other([&] { return OpenAs(f, path, held); });
    ASSERT_EQ(other.Result(), 0);
    // A refused Commit keeps the pending content. The same object is refused twice here, once per
    // kind of holder, and succeeds after the loop without writing anything again.
    EXPECT_EQ(r.Commit(), dosfs::kErrSharingViolation);
    EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "old\r\n");
  }
  EXPECT_EQ(r.Commit(), 0);  // the same content, once the others have closed
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "new\r\n");
  EXPECT_EQ(t.ListHost(), "norvoq.dat");
}

TEST(Replace, CommitUnderTheWritersOwnHoldKeepsEveryOtherOpenOutUntilTheRename) {
  TempDrive t;
  t.WriteHostFile("norvoq.dat", "old\r\n");
  const std::string path = t.Dos("norvoq.dat");
  dosfs::File held;  // the writer reads the old content under this hold
  ASSERT_EQ(held.OpenInput(path, dosfs::Sharing::Exclusive), 0);
  // Tries both a reading and a writing open; either one succeeding would make this false.
  auto othersRefused = [&] {
    dosfs::File other;
    return other.OpenInput(path) == dosfs::kErrSharingViolation &&
           other.OpenBinary(path, dosfs::Access::ReadWrite) == dosfs::kErrSharingViolation;
  };
  EXPECT_TRUE(othersRefused());
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin(path), 0);
  ASSERT_EQ(r.WriteLine("new"), 0);
  // Begin and WriteLine work on the temporary file, so the hold on the old one is still in force.
  EXPECT_TRUE(othersRefused());
  EXPECT_EQ(r.Commit(held), 0);
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "new\r\n");
  EXPECT_EQ(dosfs::TestOpen(path), 0);
  EXPECT_EQ(t.ListHost(), "norvoq.dat");

  // A hold that no longer names the file (another writer replaced it meanwhile) is let go,
  // and the commit claims the file at the path as Commit does.
  ASSERT_EQ(held.OpenInput(path, dosfs::Sharing::Exclusive), 0);
  // The host rename goes around the sharing rules. `held` still refers to the file now called
  // moved.dat, while the path names a new one.
  ASSERT_EQ(rename(t.Host("norvoq.dat").c_str(), t.Host("moved.dat").c_str()), 0);
  t.WriteHostFile("norvoq.dat", "theirs\r\n");
  dosfs::ReplaceFile again;
  ASSERT_EQ(again.Begin(path), 0);
  ASSERT_EQ(again.WriteLine("ours"), 0);
  EXPECT_EQ(again.Commit(held), 0);
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "ours\r\n");
}

TEST(Replace, AWriterKilledHalfWayLeavesTheOldFile) {
  TempDrive t;
  const std::string old = "QN T:\\FD1.TX\r\nQN T:\\FD2.TX\r\n\x1a\r\n";
  t.WriteHostFile("norvoq.dat", old);
  Station writer([&] {
    // Being static, it is not destroyed when this lambda returns. A local would clean up its
    // temporary file before the kill.
    static dosfs::ReplaceFile r;  // stays open in the child until it is killed
    if (r.Begin(t.Dos("norvoq.dat")) != 0) return 1;
    const std::string half(200000, 'h');
    return r.WriteText(half) == 0 && r.WriteLine("x") == 0 ? 0 : 1;
  });
  ASSERT_EQ(writer.Result(), 0);
  writer.Kill();
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), old);
  const auto lines = [&] {
    dosfs::File f;
    std::vector<std::string> out;
    std::string line;
    EXPECT_EQ(f.OpenInput(t.Dos("norvoq.dat")), 0);
    while (f.ReadLine(line) == 0) out.push_back(line);
    return out;
  }();
  // The Ctrl-Z ends the text, so the third line of the file is not returned.
  EXPECT_EQ(lines, (std::vector<std::string>{"QN T:\\FD1.TX", "QN T:\\FD2.TX"}));
  // The only trace is a hidden temporary file, which listings never show.
  std::vector<std::string> names;
  ASSERT_EQ(dosfs::ListFiles(t.Dos(), "*.*", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"norvoq.dat"});
}

TEST(Replace, ReadersSeeTheOldOrTheNewFileNeverAMix) {
  TempDrive t;
  const std::string path = t.Dos("norvoq.dat");
  auto content = [](int version) {
    // All 40 lines of a version are equal, so a mix of two versions shows as a line that differs
    // from the first.
    std::vector<std::string> lines(40, "version " + std::to_string(version) + std::string(60, '.'));
    return lines;
  };
  ASSERT_EQ(dosfs::ReplaceWithLines(path, content(0)), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    for (int v = 1; v <= 300; ++v) {
      int err;
      do {
        // The reader below may hold the file at this moment, so a sharing violation only means
        // trying again.
        err = dosfs::ReplaceWithLines(path, content(v));
      } while (err == dosfs::kErrSharingViolation);
      if (err != 0) _exit(1);
    }
    _exit(0);
  }
  int reads = 0, refused = 0, mixed = 0;
  for (int i = 0; i < 2000; ++i) {
    dosfs::File f;
    const int err = f.OpenInput(path);
    if (err == dosfs::kErrSharingViolation) {
      ++refused;
      continue;
    }
    ASSERT_EQ(err, 0);
    std::vector<std::string> lines;
    std::string line;
    while (f.ReadLine(line) == 0) lines.push_back(line);
    ++reads;
    // The size test comes first, so `lines[0]` is not touched when nothing was read.
    if (lines.size() != 40 || std::count(lines.begin(), lines.end(), lines[0]) != 40) ++mixed;
  }
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Without at least one successful read, the check for mixed content would pass without proving
  // anything.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(t.ListHost(), "norvoq.dat");
}

TEST(Sharing, AFileReplacedBetweenOpenAndLockIsOpenedAgain) {
  TempDrive t;
  t.WriteHostFile("norvoq.dat", "old\r\n");
  // The hooks below capture nothing, so the path and the counter have to be static.
  static std::string path;
  static int replacements;
  path = t.Dos("norvoq.dat");
  replacements = 0;
  dosfs::g_afterOpenHook = [](const std::string&) {
    if (replacements++ == 0) {
      EXPECT_EQ(dosfs::ReplaceWithLines(path, {"new"}), 0);
    }
  };
  dosfs::File f;
  const int err = f.OpenInput(path);
  // The hook is cleared before the assertion, since a failing ASSERT returns at once and would
  // leave it set for later tests.
  dosfs::g_afterOpenHook = nullptr;
  ASSERT_EQ(err, 0);
  std::string line;
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_EQ(line, "new");  // not the replaced file through the stale descriptor
  // The hook ran once for the open whose file was replaced and once for the reopen, which found
  // the file unchanged.
  EXPECT_EQ(replacements, 2);

  // Deleted in that window: an open for reading finds nothing, one that creates makes it anew.
  dosfs::g_afterOpenHook = [](const std::string& host) { unlink(host.c_str()); };
  EXPECT_EQ(f.OpenInput(path), dosfs::kErrFileNotFound);
  replacements = 0;
  dosfs::g_afterOpenHook = [](const std::string& host) {
    // Deletes only the first time, so the second attempt can keep the file it creates.
    if (replacements++ == 0) unlink(host.c_str());
  };
  EXPECT_EQ(f.OpenBinary(path, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive), 0);
  dosfs::g_afterOpenHook = nullptr;
  EXPECT_EQ(f.Write("D"), 0);
  f.Close();
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "D");
}

TEST(StationLockTest, KeepsOtherStationsOutUntilReleasedOrDead) {
  TempDrive t;
  const std::string companion = t.Dos("norvoq.lck");
  {
    dosfs::StationLock held;
    Station other([&] { return held.TryAcquire(companion); });
    ASSERT_EQ(other.Result(), 0);
    dosfs::StationLock mine;
    EXPECT_EQ(mine.TryAcquire(companion), dosfs::kErrSharingViolation);
    EXPECT_FALSE(mine.Held());
    other.Kill();  // a station that dies releases it
    // An object whose first attempt was refused can be used again.
    EXPECT_EQ(mine.TryAcquire(companion), 0);
    EXPECT_TRUE(mine.Held());
    dosfs::StationLock second;
    EXPECT_EQ(second.TryAcquire(companion), dosfs::kErrSharingViolation);
    mine.Release();
    EXPECT_EQ(second.Acquire(companion), 0);
  }
  // The companion file is an ordinary, unchanged file; opening it does not disturb the lock.
  EXPECT_EQ(t.ReadHostFile("norvoq.lck"), "");
  dosfs::StationLock a;
  // `second` released the lock when its block ended, without a call to Release().
  ASSERT_EQ(a.TryAcquire(companion), 0);
  dosfs::File f;
  EXPECT_EQ(f.OpenInput(companion), 0);
  dosfs::StationLock moved = std::move(a);
  EXPECT_TRUE(moved.Held());
  dosfs::StationLock b;
  // The lock has passed to `moved` and must still be in force, with `a` emptied and the companion
  // file open for reading.
  EXPECT_EQ(b.TryAcquire(companion), dosfs::kErrSharingViolation);
}

}  // namespace
