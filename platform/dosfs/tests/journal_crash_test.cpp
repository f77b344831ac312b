// The rewrite in place through the journal with real processes: a writer, and a station
// settling what a writer left, each killed at every system call (strace); the next visit
// always finds the old or the new content, and nothing else is left in the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dosfs/journal.h"
#include "platform/dosfs/testing.h"
#include "tests/support/process.h"

namespace {

using dosfs::testing::TempDrive;
using norvo_test::HaveProgram;
using norvo_test::kNoLeakCheck;

// Runs a program to its end with its output to `out`: the exit code, 128 + signal when killed.
int Execute(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* o = std::freopen(out.c_str(), "w", stdout);
    std::FILE* e = std::freopen("/dev/null", "w", stderr);
    (void)o;
    (void)e;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* const kCalls =
    "trace=openat,read,write,close,fcntl,fsync,fdatasync,unlink,unlinkat,lseek,ftruncate,"
    "newfstatat,fstat,statx,fallocate,pwrite64";

// The number of calls of each kind in a run of `op`.
std::map<std::string, int> CountCalls(const std::vector<std::string>& op, const std::string& trace) {
  std::vector<std::string> args = {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", trace, "-e", kCalls};
  args.insert(args.end(), op.begin(), op.end());
  EXPECT_EQ(Execute(args), 0);
  return norvo_test::CountTracedCalls(trace);
}

class JournalCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveProgram("strace")) << "strace is needed to kill at each system call";
    old = "QN " + t.Host("FD1.TX") + "\r\n\x1a\r\n";
    fresh = "QN " + t.Host("FD1.TX") + "\r\nQN " + t.Host("FD2.TX") + "\r\n\x1a\r\n";
  }
  void Reset() {
    for (const char* name : {"norvoq.dat", "norvoq.da$"}) std::remove(t.Host(name).c_str());
    t.WriteHostFile("norvoq.dat", old);
  }
  std::vector<std::string> Op(const std::string& cmd) {
    std::vector<std::string> op = {DOSFS_OP_BIN, cmd, t.Host("norvoq.dat")};
    if (cmd == "replace-journal") op.push_back(fresh);
    return op;
  }
  // Kills `op` at each of its system calls in turn, after `prepare`; then a visit must find
  // the old or the new content and leave only the file. Counts what it found.
  void KillAtEachCall(const std::string& cmd, const std::function<void()>& prepare) {
    prepare();
    const std::map<std::string, int> calls = CountCalls(Op(cmd), t.Root() + ".trace");
    ASSERT_GT(calls.count("fsync"), 0u) << "no commit seen";
    norvo_test::ForEachCallKill(calls, [&](const std::string& name, int n,
                                         const std::vector<std::string>& kill) {
      if (HasFatalFailure()) return;  // stop at the first fatal failure
      SCOPED_TRACE(name + " #" + std::to_string(n));
      prepare();
      std::vector<std::string> args = {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null"};
      args.insert(args.end(), kill.begin(), kill.end());
      for (const std::string& a : Op(cmd)) args.push_back(a);
      if (Execute(args) == 128 + SIGKILL) ++kills;
      const std::string out = t.Root() + ".out";
      ASSERT_EQ(Execute({DOSFS_OP_BIN, "visit", t.Host("norvoq.dat")}, out), 0);
      std::ifstream in(out);
      std::stringstream s;
      s << in.rdbuf();
      std::remove(out.c_str());
      EXPECT_NE(s.str().find("RESULT 0"), std::string::npos) << s.str();
      const std::optional<std::string> now = t.ReadHostFile("norvoq.dat");
      if (now == old) {
        ++seen['o'];
      } else if (now == fresh) {
        ++seen['n'];
      } else {
        ADD_FAILURE() << "neither old nor new: " << ::testing::PrintToString(now);
      }
      EXPECT_EQ(t.ListHost(), "norvoq.dat");
    });
  }

  TempDrive t;
  std::string old, fresh;
  int kills = 0;
  std::map<char, int> seen;
};

TEST_F(JournalCrashTest, AWriterKilledAtEachSystemCall) {
  KillAtEachCall("replace-journal", [&] { Reset(); });
  std::printf("journaled rewrite: %d kills; next visit found %d old, %d new\n", kills, seen['o'],
              seen['n']);
  EXPECT_GT(kills, 0);
  EXPECT_GT(seen['o'], 0) << "no kill before the journal's commit";
  EXPECT_GT(seen['n'], 0) << "no kill after the journal's commit";
}

TEST_F(JournalCrashTest, AStationKilledAtEachSystemCallWhileItReplays) {
  // A writer died in the middle of the in-place rewrite: the file a mix, the journal whole.
  KillAtEachCall("visit", [&] {
    Reset();
    t.WriteHostFile("norvoq.dat", fresh.substr(0, 10) + old);
    t.WriteHostFile("norvoq.da$", dosfs::journal::Encode("norvoq.dat", fresh));
  });
  std::printf("replay: %d kills; next visit found %d old, %d new\n", kills, seen['o'], seen['n']);
  EXPECT_GT(kills, 0);
  EXPECT_EQ(seen['o'], 0) << "the committed content was lost";
}

}  // namespace
