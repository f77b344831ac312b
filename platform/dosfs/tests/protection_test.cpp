// What a user directory may hold that the client did not make: files the user may not write,
// planted links, files another user made, refusals by permissions or a read-only mount, and
// what a station killed half-way left. Other users run through setpriv, injected errors
// through strace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"
#include "platform/dosfs/testing.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace {

using dosfs::testing::TempDrive;
using norvo_test::Execute;
using norvo_test::HaveProgram;

constexpr uid_t kUserA = 1001;
constexpr uid_t kUserB = 1002;
constexpr gid_t kFaxGroup = 1234;

// The DOS error a dosfs-op call returned, or -1 with the output printed.
int ResultOf(const std::pair<int, std::string>& run) {
  const std::size_t at = run.second.rfind("RESULT ");
  if (run.first != 0 || at == std::string::npos) {
    ADD_FAILURE() << "dosfs-op failed: " << run.second;
    return -1;
  }
  return std::atoi(run.second.c_str() + at + 7);
}

std::vector<std::string> OpArgs(std::vector<std::string> args) {
  args.insert(args.begin(), DOSFS_OP_BIN);
  return args;
}

// One dosfs-op call as the user `uid` in the group `gid` (its only group).
int AsUser(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"setpriv", "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(gid), "--groups=" + std::to_string(gid)};
  for (const std::string& a : OpArgs(args)) all.push_back(a);
  return ResultOf(Execute(all, /*withStderr=*/true));
}

// Tests that change users need root (here and in CI) and setpriv.
#define REQUIRE_OTHER_USERS()                                                         \
  do {                                                                                \
    NORVO_REQUIRE_ROOT("acting as other users");                                      \
    ASSERT_TRUE(HaveProgram("setpriv")) << "setpriv is needed to act as other users"; \
  } while (0)

struct stat Lstat(const std::string& host) {
  struct stat st {};
  EXPECT_EQ(lstat(host.c_str(), &st), 0) << host;
  return st;
}

void MakeOld(const std::string& host, std::time_t age = 2 * dosfs::kAbandonedAfterSeconds) {
  const struct timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << host;
}

// ---- Write protection ------------------------------------------------------------------------

TEST(WriteProtection, FilesTheUserMayNotWriteStayAsTheyWere) {
  REQUIRE_OTHER_USERS();
  TempDrive t;
  chmod(t.Root().c_str(), 0777);  // a folder every user may write
  t.WriteHostFile("ro.txt", "old");
  chmod(t.Host("ro.txt").c_str(), 0444);
  t.WriteHostFile("root.txt", "old");  // root's, mode 644
  chmod(t.Host("root.txt").c_str(), 0644);
  const std::string listing = t.ListHost();

  // Read-only (no write bit at all) binds root too, as DOS's read-only attribute.
  const std::string ro = t.Dos("ro.txt");
  const std::vector<std::pair<const char*, std::function<int()>>> asRoot = {
      {"replace", [&] { dosfs::ReplaceFile rf; return rf.Begin(ro); }},
      {"replace followed", [&] { dosfs::ReplaceFile rf; return rf.Begin(ro, dosfs::Links::Follow); }},
      {"delete", [&] { return dosfs::DeleteFile(ro); }},
      {"output", [&] { dosfs::File f; return f.OpenOutput(ro); }},
      {"read-write", [&] { dosfs::File f; return f.OpenBinary(ro, dosfs::Access::ReadWrite); }},
      {"copy onto it", [&] { return dosfs::CopyFile(t.Dos("root.txt"), ro); }},
  };
  for (const auto& [what, op] : asRoot) EXPECT_EQ(op(), dosfs::kErrAccessDenied) << what;

  // Another user, in a folder it may write, before a file of root's with mode 644.
  const std::string theirs = t.Host("root.txt");
  for (const char* op : {"replace", "replace-follow", "delete", "open-rw"}) {
    std::vector<std::string> args = {op, theirs};
    if (std::string(op).starts_with("replace")) args.push_back("new");
    EXPECT_EQ(AsUser(kUserA, kUserA, args), dosfs::kErrAccessDenied) << op;
  }
  for (const char* name : {"ro.txt", "root.txt"}) {
    const struct stat st = Lstat(t.Host(name));
    EXPECT_EQ(st.st_uid, 0u) << name;
    EXPECT_EQ(st.st_mode & 07777, std::string(name) == "ro.txt" ? 0444u : 0644u) << name;
    EXPECT_EQ(t.ReadHostFile(name), "old") << name;
  }
  EXPECT_EQ(t.ListHost(), listing);  // no temporary file left

  // Protection that appears between Begin and Commit is honoured by Commit.
  t.WriteHostFile("late.txt", "old");
  dosfs::ReplaceFile rf;
  ASSERT_EQ(rf.Begin(t.Dos("late.txt")), 0);
  ASSERT_EQ(rf.WriteText("new"), 0);
  chmod(t.Host("late.txt").c_str(), 0444);
  EXPECT_EQ(rf.Commit(), dosfs::kErrAccessDenied);
  EXPECT_EQ(t.ReadHostFile("late.txt"), "old");
}

TEST(WriteProtection, AReplaceTheUserMayMakeKeepsModeGroupAndWhereItCanTheOwner) {
  REQUIRE_OTHER_USERS();
  TempDrive t;
  chmod(t.Root().c_str(), 0777);
  // Group-writable, of another owner: user A may write it through its group.
  t.WriteHostFile("shared.txt", "old");
  ASSERT_EQ(chown(t.Host("shared.txt").c_str(), kUserB, kFaxGroup), 0);
  chmod(t.Host("shared.txt").c_str(), 0664);
  EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"replace", t.Host("shared.txt"), "new"}), 0);
  struct stat st = Lstat(t.Host("shared.txt"));
  EXPECT_EQ(t.ReadHostFile("shared.txt"), "new");
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(st.st_gid, kFaxGroup);  // B keeps its access through the group

  // B's set-user and set-group bits would make A's new file run as A (or the group): they go,
  // whether or not a write (which the kernel makes drop them) follows.
  for (const char* content : {"new", ""}) {
    SCOPED_TRACE(std::string("content \"") + content + "\"");
    t.WriteHostFile("setid.txt", "old");
    ASSERT_EQ(chown(t.Host("setid.txt").c_str(), kUserB, kFaxGroup), 0);
    chmod(t.Host("setid.txt").c_str(), 06775);
    EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"replace", t.Host("setid.txt"), content}), 0);
    st = Lstat(t.Host("setid.txt"));
    EXPECT_EQ(t.ReadHostFile("setid.txt"), content);
    EXPECT_EQ(st.st_uid, kUserA);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
  }

  // Root replacing a user's file leaves it that user's.
  t.WriteHostFile("users.txt", "old");
  ASSERT_EQ(chown(t.Host("users.txt").c_str(), kUserA, kUserA), 0);
  chmod(t.Host("users.txt").c_str(), 0600);
  ASSERT_EQ(dosfs::ReplaceWithLines(t.Dos("users.txt"), {"new"}), 0);
  st = Lstat(t.Host("users.txt"));
  EXPECT_EQ(st.st_uid, kUserA);
  EXPECT_EQ(st.st_gid, kUserA);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Links -----------------------------------------------------------------------------------

TEST(Links, APlantedLinkIsRefusedAndWhatItNamesIsNeverTouched) {
  TempDrive t;
  t.MakeHostDir("outside");
  t.WriteHostFile("doc.txt", "document");
  const std::string link = t.Dos("FD123.CPY");
  using Op = std::function<int()>;
  const std::vector<std::tuple<const char*, Op, int>> ops = {
      {"input", [&] { dosfs::File f; return f.OpenInput(link); }, dosfs::kErrAccessDenied},
      {"binary read", [&] { dosfs::File f; return f.OpenBinary(link, dosfs::Access::Read); },
       dosfs::kErrAccessDenied},
      {"binary write", [&] { dosfs::File f; return f.OpenBinary(link, dosfs::Access::Write); },
       dosfs::kErrAccessDenied},
      {"read-write exclusive",
       [&] {
         dosfs::File f;
         return f.OpenBinary(link, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
       },
       dosfs::kErrAccessDenied},
      {"create", [&] { dosfs::File f; return f.CreateBinary(link); }, dosfs::kErrAccessDenied},
      {"output", [&] { dosfs::File f; return f.OpenOutput(link); }, dosfs::kErrAccessDenied},
      {"append", [&] { dosfs::File f; return f.OpenAppend(link); }, dosfs::kErrAccessDenied},
      {"replace", [&] { dosfs::ReplaceFile rf; return rf.Begin(link); }, dosfs::kErrAccessDenied},
      {"copy", [&] { return dosfs::CopyFile(t.Dos("doc.txt"), link); }, dosfs::kErrAccessDenied},
      {"station lock", [&] { dosfs::StationLock l; return l.TryAcquire(link); },
       dosfs::kErrAccessDenied},
      {"reservation", [&] { dosfs::StationLock l; return l.CreateNew(link); },
       dosfs::kErrPathFileAccess},
      {"new file", [&] { return dosfs::CreateNewFile(link); }, dosfs::kErrPathFileAccess},
  };
  for (const bool dangling : {false, true}) {
    for (const auto& [what, op, expected] : ops) {
      SCOPED_TRACE(std::string(what) + (dangling ? " (link to nothing)" : ""));
      unlink(t.Host("outside/target").c_str());
      if (!dangling) t.WriteHostFile("outside/target", "theirs");
      unlink(t.Host("FD123.CPY").c_str());
      ASSERT_EQ(symlink(t.Host("outside/target").c_str(), t.Host("FD123.CPY").c_str()), 0);
      EXPECT_EQ(op(), expected);
      EXPECT_TRUE(S_ISLNK(Lstat(t.Host("FD123.CPY")).st_mode));
      if (dangling) {
        EXPECT_FALSE(t.HostExists("outside/target"));
      } else {
        EXPECT_EQ(t.ReadHostFile("outside/target"), "theirs");
      }
      EXPECT_EQ(t.ListHost(), "FD123.CPY doc.txt outside");
    }
  }
  // Deleting a link removes the link alone.
  t.WriteHostFile("outside/target", "theirs");
  EXPECT_EQ(dosfs::DeleteFile(link), 0);
  EXPECT_FALSE(t.HostExists("FD123.CPY"));
  EXPECT_EQ(t.ReadHostFile("outside/target"), "theirs");
}

// A file with another name elsewhere (a hard link, which a user may make to any file it can
// reach where the kernel does not protect them): the files of the queue protocol that are
// written in place (lock, work file, the stations' lock) and the journaled files (read and
// rewritten, their journals put in place) are refused as a symbolic link is; a document
// (read only) may be one; a delete removes the name alone.
TEST(Links, AFileWithAnotherNameIsNeverWrittenThroughIt) {
  TempDrive t;
  t.MakeHostDir("outside");
  const std::string name = t.Dos("locked.lck");
  constexpr auto kShared = dosfs::Sharing::Compatibility;
  constexpr auto kNoLinks = dosfs::Links::Refuse;
  constexpr auto kSettle = dosfs::Journal::Settle;
  using Op = std::function<int()>;
  const std::vector<std::tuple<const char*, Op, int>> ops = {
      {"lock file: read-write exclusive",
       [&] {
         dosfs::File f;
         const int err = f.OpenBinary(name, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
         if (err == 0) f.Write("D", 1);
         return err;
       },
       dosfs::kErrAccessDenied},
      {"work file: read-write",
       [&] {
         dosfs::File f;
         const int err = f.OpenBinary(name, dosfs::Access::ReadWrite);
         if (err == 0) f.Write("work", 4);
         return err;
       },
       dosfs::kErrAccessDenied},
      {"binary write", [&] { dosfs::File f; return f.OpenBinary(name, dosfs::Access::Write); },
       dosfs::kErrAccessDenied},
      {"append",
       [&] {
         dosfs::File f;
         const int err = f.OpenAppend(name);
         if (err == 0) f.WriteLine("more");
         return err;
       },
       dosfs::kErrAccessDenied},
      {"output", [&] { dosfs::File f; return f.OpenOutput(name); }, dosfs::kErrAccessDenied},
      {"create", [&] { dosfs::File f; return f.CreateBinary(name); }, dosfs::kErrAccessDenied},
      {"station lock", [&] { dosfs::StationLock l; return l.TryAcquire(name); },
       dosfs::kErrAccessDenied},
      {"journaled input",
       [&] { dosfs::File f; return f.OpenInput(name, kShared, kNoLinks, kSettle); },
       dosfs::kErrAccessDenied},
      {"journaled replace",
       [&] { return dosfs::ReplaceWithLines(name, {"QN T:\\FD1.TX"}, kSettle); },
       dosfs::kErrAccessDenied},
      {"journaled replace in place",
       [&] {
         dosfs::testing::SetJournaledRewrite(true);
         const int err = dosfs::ReplaceWithLines(name, {"QN T:\\FD1.TX"}, kSettle);
         dosfs::testing::SetJournaledRewrite(false);
         return err;
       },
       dosfs::kErrAccessDenied},
      {"document input", [&] { dosfs::File f; return f.OpenInput(name); }, dosfs::kOk},
      {"probe", [&] { return dosfs::TestOpen(name); }, dosfs::kOk},
  };
  for (const auto& [what, op, expected] : ops) {
    SCOPED_TRACE(what);
    t.WriteHostFile("outside/target", "theirs");
    unlink(t.Host("locked.lck").c_str());
    ASSERT_EQ(link(t.Host("outside/target").c_str(), t.Host("locked.lck").c_str()), 0);
    EXPECT_EQ(op(), expected);
    EXPECT_EQ(t.ReadHostFile("outside/target"), "theirs");
    EXPECT_EQ(Lstat(t.Host("outside/target")).st_nlink, 2u);
    EXPECT_EQ(t.ListHost(), "locked.lck outside");
  }
  // A delete removes the name alone, and never puts a journal in place through it first.
  for (const dosfs::Journal journal : {dosfs::Journal::None, kSettle}) {
    t.WriteHostFile("outside/target", "theirs");
    unlink(t.Host("FD1.TX").c_str());
    ASSERT_EQ(link(t.Host("outside/target").c_str(), t.Host("FD1.TX").c_str()), 0);
    t.WriteHostFile("FD1.TX$", dosfs::journal::Encode("FD1.TX", "#FAX 1\r\n"));
    EXPECT_EQ(dosfs::DeleteFile(t.Dos("FD1.TX"), journal), 0);
    EXPECT_FALSE(t.HostExists("FD1.TX"));
    EXPECT_EQ(t.ReadHostFile("outside/target"), "theirs");
    unlink(t.Host("FD1.TX$").c_str());
  }
}

TEST(Links, ALinkFollowedOnPurposeHasItsTargetReplaced) {
  TempDrive t;
  t.MakeHostDir("user");
  t.MakeHostDir("shared");
  t.WriteHostFile("shared/BOOK.PBK", "old\r\n");
  chmod(t.Host("shared/BOOK.PBK").c_str(), 0640);
  // user/KEYBOOK.PBK -> user/via -> ../shared/BOOK.PBK (relative, through two links)
  ASSERT_EQ(symlink("via", t.Host("user/KEYBOOK.PBK").c_str()), 0);
  ASSERT_EQ(symlink("../shared/BOOK.PBK", t.Host("user/via").c_str()), 0);
  const std::string book = t.Dos("user\\KEYBOOK.PBK");

  dosfs::File in;
  ASSERT_EQ(in.OpenBinary(book, dosfs::Access::Read, dosfs::Sharing::Compatibility,
                          dosfs::Links::Follow),
            0);
  in.Close();
  dosfs::ReplaceFile rf;
  ASSERT_EQ(rf.Begin(book, dosfs::Links::Follow), 0);
  ASSERT_EQ(rf.WriteText("new\r\n"), 0);
  // The temporary file lies beside the target, so the rename stays on its file system.
  EXPECT_NE(t.ListHost("shared").find(".BOOK.PBK.~"), std::string::npos);
  ASSERT_EQ(rf.Commit(), 0);
  EXPECT_TRUE(S_ISLNK(Lstat(t.Host("user/KEYBOOK.PBK")).st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(t.Host("user/via")).st_mode));
  EXPECT_EQ(t.ReadHostFile("shared/BOOK.PBK"), "new\r\n");
  EXPECT_EQ(Lstat(t.Host("shared/BOOK.PBK")).st_mode & 07777, 0640u);
  EXPECT_EQ(t.ListHost("shared"), "BOOK.PBK");
  EXPECT_EQ(t.ListHost("user"), "KEYBOOK.PBK via");

  // A link to a book not made yet: the book is made where the link points.
  ASSERT_EQ(symlink("../shared/NEW.PBK", t.Host("user/NEW.PBK").c_str()), 0);
  ASSERT_EQ(dosfs::ReplaceWithLines(t.Dos("user\\NEW.PBK"), {"x"}), dosfs::kErrAccessDenied);
  dosfs::ReplaceFile made;
  ASSERT_EQ(made.Begin(t.Dos("user\\NEW.PBK"), dosfs::Links::Follow), 0);
  ASSERT_EQ(made.WriteLine("x"), 0);
  ASSERT_EQ(made.Commit(), 0);
  EXPECT_EQ(t.ReadHostFile("shared/NEW.PBK"), "x\r\n");
  EXPECT_TRUE(S_ISLNK(Lstat(t.Host("user/NEW.PBK")).st_mode));
}

// ---- Refusals are no sharing conflicts ------------------------------------------------------

// A file that another station makes between this open's finding the name missing and its
// create is opened as it is: never taken for a file of this station's making (which would be
// given the permissions of a new file).
TEST(Links, AFileMadeMeanwhileIsOpenedNotMadeAgain) {
  const std::string strace = norvo_test::FindProgram("strace");
  NORVO_REQUIRE(!strace.empty(), "strace is needed to fake the file's absence");
  TempDrive t;
  t.WriteHostFile("theirs.dat", "old");
  const std::string host = t.Host("theirs.dat");
  chmod(host.c_str(), 0640);
  // The first two opens (the look-up's, the one before the create) find nothing; the file is
  // there for the create.
  const std::vector<std::string> run = {strace, "-qq", "-o", "/dev/null", "-E",
                                        "ASAN_OPTIONS=detect_leaks=0:symbolize=0", "-P", host,
                                        "-e", "trace=openat", "-e",
                                        "inject=openat:error=ENOENT:when=1..2", DOSFS_OP_BIN,
                                        "open-rw", host};
  EXPECT_EQ(ResultOf(Execute(run, /*withStderr=*/true)), 0);
  EXPECT_EQ(Lstat(host).st_mode & 07777, 0640u);
  EXPECT_EQ(t.ReadHostFile("theirs.dat"), "Dld");
}

TEST(Refusals, PermissionsAndReadOnlyMountsAreReportedAtOnceWithDosNumbers) {
  ASSERT_TRUE(HaveProgram("strace")) << "strace is needed to inject errors";
  TempDrive t;
  t.WriteHostFile("norvoq.dat", "QNx\r\n");
  const std::string file = t.Host("norvoq.dat");
  struct Case {
    const char* op;
    const char* inject;
    int expected;
  } cases[] = {
      {"read", "openat:error=EACCES", dosfs::kErrAccessDenied},
      {"open-rw", "openat:error=EPERM", dosfs::kErrAccessDenied},
      {"open-rw", "openat:error=EROFS", dosfs::kErrWriteProtected},
      {"station", "openat:error=EROFS", dosfs::kErrWriteProtected},
      {"replace", "rename,renameat,renameat2:error=EROFS", dosfs::kErrWriteProtected},
      {"replace", "rename,renameat,renameat2:error=EACCES", dosfs::kErrAccessDenied},
      {"delete", "unlink,unlinkat:error=EPERM", dosfs::kErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.inject);
    t.WriteHostFile("norvoq.dat", "QNx\r\n");
    const std::string call = std::string(c.inject).substr(0, std::string(c.inject).find(':'));
    // LeakSanitizer cannot run under ptrace. Only opens need the path filter (the program opens its libraries too); a run makes one
    // rename or unlink, and the filter would miss a rename's second path.
    std::vector<std::string> args = {"strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                     "-o", "/dev/null"};
    if (call == "openat") args.insert(args.end(), {"-P", file});
    args.insert(args.end(), {"-e", "trace=" + call, "-e", std::string("inject=") + c.inject});
    for (const std::string& a : OpArgs({c.op, file})) args.push_back(a);
    if (std::string(c.op) == "replace") args.push_back("new");
    const int got = ResultOf(Execute(args, /*withStderr=*/true));
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(dosfs::IsSharingConflict(got));
    EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "QNx\r\n");
  }
}

// ---- Shared directories ----------------------------------------------------------------------

TEST(SharedDirectory, FilesEveryStationWritesAreWritableByTheDirectorysGroup) {
  REQUIRE_OTHER_USERS();
  TempDrive t;
  chmod(t.Root().c_str(), 0755);
  t.MakeHostDir("fax");
  const std::string dir = t.Host("fax");
  ASSERT_EQ(chown(dir.c_str(), 0, kFaxGroup), 0);
  ASSERT_EQ(chmod(dir.c_str(), 02770), 0);  // the set-up the manual describes
  // User A (umask 022) makes the lock, companion, work and queue files.
  EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"open-rw", dir + "/locked.lck"}), 0);
  EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"station", dir + "/norvoq.lck"}), 0);
  EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"open-rw", dir + "/norvoq.wrk"}), 0);
  EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"replace", dir + "/norvoq.dat", "A"}), 0);
  for (const char* name : {"locked.lck", "norvoq.lck", "norvoq.wrk", "norvoq.dat"}) {
    const struct stat st = Lstat(dir + "/" + name);
    EXPECT_EQ(st.st_uid, kUserA) << name;
    EXPECT_EQ(st.st_gid, kFaxGroup) << name;
    EXPECT_EQ(st.st_mode & 07777, 0664u) << name;
  }
  // User B of the same group writes every one of them.
  EXPECT_EQ(AsUser(kUserB, kFaxGroup, {"open-rw", dir + "/locked.lck"}), 0);
  EXPECT_EQ(AsUser(kUserB, kFaxGroup, {"station", dir + "/norvoq.lck"}), 0);
  EXPECT_EQ(AsUser(kUserB, kFaxGroup, {"open-rw", dir + "/norvoq.wrk"}), 0);
  EXPECT_EQ(AsUser(kUserB, kFaxGroup, {"replace", dir + "/norvoq.dat", "B"}), 0);
  EXPECT_EQ(AsUser(kUserA, kFaxGroup, {"replace", dir + "/norvoq.dat", "A again"}), 0);
  EXPECT_EQ(t.ReadHostFile("fax/norvoq.dat"), "A again");
  EXPECT_EQ(AsUser(kUserB, kFaxGroup, {"delete", dir + "/locked.lck"}), 0);

  // A private directory gives nothing away.
  t.MakeHostDir("private");
  chmod(t.Host("private").c_str(), 0755);
  const mode_t old = umask(022);
  dosfs::File f;
  EXPECT_EQ(f.OpenBinary(t.Dos("private\\locked.lck"), dosfs::Access::ReadWrite), 0);
  f.Close();
  umask(old);
  EXPECT_EQ(Lstat(t.Host("private/locked.lck")).st_mode & 07777, 0644u);
}

// ---- Leftovers -------------------------------------------------------------------------------

TEST(Leftovers, OnlyAbandonedTemporariesAndReservationsAreSwept) {
  TempDrive t;
  // Temporaries: abandoned (old, unheld), recent, and one a live writer holds.
  t.WriteHostFile(".norvoq.dat.~aB3xYz", "half");
  MakeOld(t.Host(".norvoq.dat.~aB3xYz"));
  t.WriteHostFile(".norvo.ini.~Q1w2E3", "recent");
  dosfs::ReplaceFile live;
  ASSERT_EQ(live.Begin(t.Dos("KEYBOOK.PBK")), 0);
  const std::string liveTemp = t.ListHost().substr(0, t.ListHost().find(' '));
  ASSERT_EQ(liveTemp.rfind(".KEYBOOK.PBK.~", 0), 0u) << t.ListHost();
  MakeOld(t.Host(liveTemp));
  t.WriteHostFile(".profile", "not ours");
  MakeOld(t.Host(".profile"));
  EXPECT_EQ(dosfs::SweepTemporaries(t.Dos()), 1);
  EXPECT_FALSE(t.HostExists(".norvoq.dat.~aB3xYz"));
  EXPECT_TRUE(t.HostExists(".norvo.ini.~Q1w2E3"));
  EXPECT_TRUE(t.HostExists(liveTemp));
  EXPECT_TRUE(t.HostExists(".profile"));
  ASSERT_EQ(live.WriteText("book"), 0);
  ASSERT_EQ(live.Commit(), 0);  // the live writer was not disturbed
  EXPECT_EQ(t.ReadHostFile("KEYBOOK.PBK"), "book");

  // Reservations: abandoned (old, empty, unheld) with its copy; held by a live station;
  // written; recent; a link.
  dosfs::StationLock held, second;
  ASSERT_EQ(held.CreateNew(t.Dos("FD66.TX")), 0);
  EXPECT_EQ(second.CreateNew(t.Dos("fd66.tx")), dosfs::kErrPathFileAccess);  // taken, any case
  for (const char* name : {"FD5.TX", "FD7.TX", "FD8.TX"}) t.WriteHostFile(name, "");
  t.WriteHostFile("FD7.TX", "#FAX 1\r\n");
  for (const char* name : {"FD5.CPY", "FD66.CPY", "FD7.CPY", "FD8.CPY"}) t.WriteHostFile(name, "doc");
  t.MakeHostDir("elsewhere");
  t.WriteHostFile("elsewhere/empty", "");
  ASSERT_EQ(symlink(t.Host("elsewhere/empty").c_str(), t.Host("FD9.TX").c_str()), 0);
  for (const char* name : {"FD5.TX", "FD66.TX", "FD7.TX", "elsewhere/empty", "FD9.TX"}) {
    MakeOld(t.Host(name));
  }
  for (const char* n : {"5", "66", "7", "8", "9"}) {
    const std::string job = std::string("FD") + n + ".TX";
    const bool removed =
        dosfs::SweepReservation(t.Dos(job), t.Dos(std::string("FD") + n + ".CPY"));
    EXPECT_EQ(removed, std::string(n) == "5") << job;
  }
  EXPECT_FALSE(t.HostExists("FD5.TX"));
  EXPECT_FALSE(t.HostExists("FD5.CPY"));
  for (const char* name : {"FD66.TX", "FD66.CPY", "FD7.TX", "FD7.CPY", "FD8.TX", "FD8.CPY",
                           "FD9.TX", "elsewhere/empty"}) {
    EXPECT_TRUE(t.HostExists(name)) << name;
  }
  // Once the station is gone, its reservation is abandoned too.
  held.Release();
  EXPECT_TRUE(dosfs::SweepReservation(t.Dos("FD66.TX"), t.Dos("FD66.CPY")));
  EXPECT_FALSE(t.HostExists("FD66.CPY"));
}

}  // namespace
