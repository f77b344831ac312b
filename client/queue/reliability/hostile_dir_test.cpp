// The queue routines in a user directory they cannot trust, with real processes: two users
// of one shared directory (setpriv), refusals by permissions or a read-only mount (strace),
// queues with CR line ends, what a killed station left, and the order in which a submission
// makes its files durable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/queue/formats.h"
#include "client/queue/reliability/fixture.h"
#include "client/queue/leftovers.h"
#include "platform/dosfs/dosfs.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;
using norvo_test::Execute;
using norvo_test::HaveProgram;
using norvo_test::kNoLeakCheck;

// Both users run with the one group, so what either may do to the other's files depends on the
// group bits alone. The tests need no accounts for these numbers, since setpriv takes numeric ids.
constexpr uid_t kUserA = 1001;
constexpr uid_t kUserB = 1002;
constexpr gid_t kFaxGroup = 1234;

using norvo::reliability::ReadAll;
using norvo::reliability::WriteAll;
using norvo::reliability::L;
using norvo::reliability::Op;

// With this tag the directory and its closing slash take 14 characters, so the longest entry, "QN"
// + directory + "FD49999.TX", is 26 characters and fits the 30 of a queue line.
struct TempDir : norvo::reliability::TempDir {
  TempDir() : norvo::reliability::TempDir("nh") {}
};

// The supplementary groups are replaced too, which leaves the process no group of the test's own
// user that could let it in.
std::vector<std::string> AsUser(uid_t uid, std::vector<std::string> args) {
  args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(uid),
                             "--regid=" + std::to_string(kFaxGroup),
                             "--groups=" + std::to_string(kFaxGroup)});
  return args;
}

// strace with one injected error on the calls about `only` (a host path; empty: every call).
std::vector<std::string> Injected(const std::string& inject, const std::string& only,
                                  std::vector<std::string> args) {
  // The trace goes to /dev/null because the tests match the program's own output. "-E" sets the
  // variable for the traced program only, not for strace.
  std::vector<std::string> pre = {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null"};
  if (!only.empty()) pre.insert(pre.end(), {"-P", only});
  // The call to trace is the part of `inject` before its colon: "openat:error=EACCES" gives
  // "trace=openat" and "inject=openat:error=EACCES".
  pre.insert(pre.end(), {"-e", "trace=" + inject.substr(0, inject.find(':')), "-e",
                         "inject=" + inject});
  args.insert(args.begin(), pre.begin(), pre.end());
  return args;
}

// Sets both file times to twice the abandonment age, well past the limit. A link is dated itself,
// not its target. A failed assertion here returns only from this helper; the calling test is
// marked failed but runs on.
void MakeOld(const std::string& host) {
  const std::time_t then = std::time(nullptr) - 2 * dosfs::kAbandonedAfterSeconds;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << host;
}

// A complete job file. Its not being empty matters to the sweep test, where an empty job file
// stands for a bare reservation.
const std::string kJob = "#RECIP_NAME X\r\n#FAX 1\r\n#OPSYS MS-DOS\r\n\x1a\r\n";

TEST(SharedDirectory, TwoUsersOfOneGroupBothQueueJobs) {
  NORVO_REQUIRE_ROOT("acting as other users");
  ASSERT_TRUE(HaveProgram("setpriv")) << "setpriv is needed to act as other users";
  TempDir dir;
  ASSERT_EQ(chown(dir.path.c_str(), 0, kFaxGroup), 0);
  // The set-group-ID bit gives files made in the directory its group, and mode 770 lets both users
  // create and replace names there.
  ASSERT_EQ(chmod(dir.path.c_str(), 02770), 0);
  // The child processes inherit this mask, which strips group write from files created with
  // ordinary modes. Each user's step must succeed on files the other one made even so.
  umask(022);
  const std::string d = dir.Dos();
  WriteAll(dir.path + "/doc.txt", "document");
  chmod((dir.path + "/doc.txt").c_str(), 0644);

  // The users alternate: A creates the queue, B must then rewrite a queue that A owns, and A
  // finally rewrites what B left behind.
  auto a = Execute(AsUser(kUserA, Op(d, {"add", "QN" + d + "FD1.TX"})));
  EXPECT_NE(a.second.find("RESULT added"), std::string::npos) << a.second;
  auto b = Execute(AsUser(kUserB, Op(d, {"add", "QN" + d + "FD2.TX"})));
  EXPECT_NE(b.second.find("RESULT added"), std::string::npos) << b.second;
  b = Execute(AsUser(kUserB, Op(d, {"submit", d + "doc.txt", "1"})));
  EXPECT_NE(b.second.find("RESULT queued"), std::string::npos) << b.second;
  a = Execute(AsUser(kUserA, Op(d, {"submit", d + "doc.txt", "2"})));
  EXPECT_NE(a.second.find("RESULT queued"), std::string::npos) << a.second;

  const std::string queue = ReadAll(dir.path + "/norvoq.dat");
  // Each entry takes 30 characters plus CR LF, so the first 64 bytes are exactly the first two
  // entries. The submitted jobs have random numbers, so only their line count is checked.
  EXPECT_EQ(queue.substr(0, 64), L("QN" + d + "FD1.TX") + "\r\n" + L("QN" + d + "FD2.TX") + "\r\n");
  EXPECT_EQ(std::count(queue.begin(), queue.end(), '\n'), 5) << queue;  // 4 entries, Ctrl-Z
}

TEST(Refusals, PermissionsAndReadOnlyMountsAreReportedAtOnceNotRetried) {
  ASSERT_TRUE(HaveProgram("strace")) << "strace is needed to inject errors";
  TempDir dir;
  const std::string d = dir.Dos();
  const std::string queue = L("QN" + d + "FD1.TX") + "\r\n\x1a\r\n";
  struct Case {
    std::vector<std::string> args;
    // `only` limits the injected error to one file, so the rest of the visit works normally. The
    // two blanks before a number are the one in the message text and the leading blank of a number
    // that is not negative. EACCES and EPERM both come out as 5, EROFS as 19.
    std::string inject, only, message;
  } cases[] = {
      {{"list-todo"}, "openat:error=EACCES", "norvoq.dat",
       "Failed to open file " + d + "norvoq.dat Error:  5"},
      {{"add", "QN" + d + "FD2.TX"}, "openat:error=EROFS", "locked.lck",
       "Failed to open file " + d + "locked.lck Error:  19"},
      {{"add", "QN" + d + "FD2.TX"}, "openat:error=EPERM", "norvoq.dat",
       "Failed to open queue file - Error  5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject + " " + c.only);
    WriteAll(dir.path + "/norvoq.dat", queue);
    WriteAll(dir.path + "/FD1.TX", kJob);
    const auto [code, out] = Execute(Injected(c.inject, dir.path + "/" + c.only, Op(d, c.args)));
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("MSG " + c.message + "\n"), std::string::npos) << out;
    // A refusal taken for a sharing conflict would be retried and would end in this message after
    // ten tries.
    EXPECT_EQ(out.find("Velk Server lock conflict"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(dir.path + "/norvoq.dat"), queue);
  }
}

TEST(Links, FilesTheClientNamesAreNeverWrittenThroughAPlantedLink) {
  TempDir dir;
  TempDir elsewhere;
  const std::string d = dir.Dos();
  const std::string target = elsewhere.path + "/target";
  for (const norvo::reliability::ProtocolFile& c : norvo::reliability::ProtocolFiles(d)) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
    WriteAll(target, "theirs");
    fs::create_symlink(target, dir.path + "/" + c.name);
    norvo::reliability::ExpectAddPast(d, c);
    EXPECT_EQ(ReadAll(target), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir.path + "/" + c.name));
  }
  // A document copy: every name a job could get is a planted link.
  for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
  WriteAll(target, "theirs");
  WriteAll(dir.path + "/doc.txt", "document");
  for (int n = 0; n < norvo::kJobNumberLimit; ++n) {
    fs::create_symlink(target, dir.path + "/FD" + std::to_string(n) + ".CPY");
  }
  const auto [code, out] = Execute(Op(d, {"submit", d + "doc.txt", "1"}));
  EXPECT_NE(out.find("MSG Cannot make copy of file " + d + "FD"), std::string::npos) << out;
  EXPECT_NE(out.find(".CPY Error  5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RESULT not queued"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(target), "theirs");
  for (const auto& e : fs::directory_iterator(dir.path)) {
    EXPECT_EQ(e.path().extension().string() == ".TX", false) << e.path();  // no job file left
  }

  // The simulator's busy letter goes through the same refusal.
  for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
  WriteAll(target, "theirs");
  fs::create_symlink(target, dir.path + "/locked.lck");
  WriteAll(dir.path + "/norvoq.dat", L("QN" + d + "FD1.TX") + "\r\n\x1a\r\n");
  WriteAll(dir.path + "/FD1.TX", kJob);
  Execute({FAXSIM_BIN, "--once", d});
  EXPECT_EQ(ReadAll(target), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir.path + "/locked.lck"));
}

TEST(LineEnds, AQueueWithCrLineEndsKeepsItsEntries) {
  TempDir dir;
  const std::string d = dir.Dos();
  WriteAll(dir.path + "/FD1.TX", kJob);
  WriteAll(dir.path + "/FD2.TX", kJob);
  // As some DOS editors write it: CR line ends only.
  WriteAll(dir.path + "/norvoq.dat", "QN" + d + "FD1.TX\rQN" + d + "FD2.TX\r\x1a\r");
  const auto [code, out] = Execute(Op(d, {"list-todo"}));
  EXPECT_NE(out.find("ROW " + d + "FD1.TX"), std::string::npos) << out;
  EXPECT_NE(out.find("ROW " + d + "FD2.TX"), std::string::npos) << out;
  Execute(Op(d, {"purge-missing"}));
  EXPECT_EQ(ReadAll(dir.path + "/norvoq.dat"),
            L("QN" + d + "FD1.TX") + "\r\n" + L("QN" + d + "FD2.TX") + "\r\n\x1a\r\n");
}

TEST(Leftovers, ASubmissionSweepsWhatKilledStationsLeftButNotALiveReservation) {
  TempDir dir;
  const std::string d = dir.Dos();
  WriteAll(dir.path + "/doc.txt", "document");
  // A station killed mid-save: a temporary of the queue, an empty reserved job file with
  // its copy, and the hidden temporary of a copy; all of them old.
  for (const char* name : {".norvoq.dat.~k1ll3d", "FD5.TX", ".FD5.CPY.~Half00"}) {
    WriteAll(dir.path + "/" + name, "");
  }
  WriteAll(dir.path + "/FD5.CPY", "copy");
  // A live station that reserved FD6 (and took long enough to look old).
  dosfs::StationLock live;
  ASSERT_EQ(live.CreateNew(d + "FD6.TX"), 0);
  WriteAll(dir.path + "/FD6.CPY", "copy");
  // Not leftovers: a finished job, and names that only look like the client's.
  WriteAll(dir.path + "/FD7.TX", kJob);
  for (const char* name : {"FD07.TX", "FD50000.TX", "FDX.TX"}) WriteAll(dir.path + "/" + name, "");
  // Runs after all the files are written, since a later write would make one new again. With
  // everything equally old, no survivor can owe its place to its age.
  for (const auto& e : fs::directory_iterator(dir.path)) MakeOld(e.path().string());

  const auto [code, out] = Execute(Op(d, {"submit", d + "doc.txt", "1"}));
  EXPECT_NE(out.find("RESULT queued"), std::string::npos) << out;
  for (const char* gone : {".norvoq.dat.~k1ll3d", "FD5.TX", "FD5.CPY", ".FD5.CPY.~Half00"}) {
    EXPECT_FALSE(fs::exists(dir.path + "/" + gone)) << gone;
  }
  for (const char* kept : {"FD6.TX", "FD6.CPY", "FD7.TX", "FD07.TX", "FD50000.TX", "FDX.TX"}) {
    EXPECT_TRUE(fs::exists(dir.path + "/" + kept)) << kept;
  }
  // Lower case is accepted, and 0 and 49999 are the ends of the range. Refused below are a leading
  // zero, 50000, a missing number, a sign, and a wrong prefix or extension.
  EXPECT_TRUE(norvo::IsJobFileName("fd0.tx"));
  EXPECT_TRUE(norvo::IsJobFileName("FD49999.TX"));
  for (const char* name : {"FD07.TX", "FD50000.TX", "FD.TX", "FD1.TXT", "XD1.TX", "FD-1.TX"}) {
    EXPECT_FALSE(norvo::IsJobFileName(name)) << name;
  }
}

TEST(Durability, TheCopyIsOnTheDiskBeforeTheJobFileAndTheQueueNameIt) {
  ASSERT_TRUE(HaveProgram("strace")) << "strace is needed to trace the order of the writes";
  TempDir dir;
  const std::string d = dir.Dos();
  WriteAll(dir.path + "/doc.txt", "document");
  // The trace lies beside the directory, not in it, so the directory's cleanup would not remove
  // it; it is read into `calls` and then deleted.
  const std::string trace = dir.path + ".trace";
  // "-y" prints the path behind each descriptor. Without it an fsync line would show only a number
  // and could not be tied to the copy.
  const auto [code, out] =
      Execute({"strace", "-f", "-qq", "-y", "-E", kNoLeakCheck, "-o", trace, "-e",
               "trace=fsync,fdatasync,rename,renameat,renameat2", QUEUE_OP_BIN, d, "submit",
               d + "doc.txt", "1"});
  ASSERT_NE(out.find("RESULT queued"), std::string::npos) << out;
  std::vector<std::string> calls;
  {
    std::istringstream in(ReadAll(trace));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
  }
  fs::remove(trace);
  // Gives the position of the first matching call, or -1 when there is none. Positions in the
  // trace stand for the order in time.
  auto first = [&](auto pred) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (pred(calls[i])) return static_cast<long>(i);
    }
    return -1L;
  };
  auto has = [](const std::string& l, const char* a) { return l.find(a) != std::string::npos; };
  const long copySynced = first([&](const std::string& l) {
    return (has(l, "fsync(") || has(l, "fdatasync(")) && has(l, ".CPY.~");
  });
  // The closing quote and bracket after ".CPY" pick the name that ends the call, the rename's
  // destination; the temporary name goes on after ".CPY".
  const long copyInPlace = first([&](const std::string& l) {
    return has(l, "rename") && has(l, ".CPY.~") && has(l, ".CPY\")");
  });
  const long jobInPlace =
      first([&](const std::string& l) { return has(l, "rename") && has(l, ".TX\")"); });
  const long queueInPlace =
      first([&](const std::string& l) { return has(l, "rename") && has(l, "norvoq.dat\")"); });
  ASSERT_GE(copySynced, 0) << ReadAll(trace);
  // Since the first position is at least 0, a later step that never happened (-1) breaks the chain
  // as surely as one out of order. A queue entry in place too early could, after a power cut, name
  // a job whose copy is not there.
  EXPECT_LT(copySynced, copyInPlace);
  EXPECT_LT(copyInPlace, jobInPlace);
  EXPECT_LT(jobInPlace, queueInPlace);
}

}  // namespace
