// The queue under concurrency and faults, with real processes: eight stations and the fax
// server simulator on one user directory; a station killed at every system call of a queue
// rewrite; a full disk and injected I/O errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/queue/formats.h"
#include "client/queue/reliability/fixture.h"
#include "platform/dosfs/dosfs.h"
#include "tests/support/crlf.h"
#include "tests/support/process.h"
#include "tests/support/require.h"
#include "tests/support/slow_build.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using norvo::reliability::ReadAll;
using norvo::reliability::WriteAll;
using norvo::reliability::L;
using norvo_test::Crlf;

struct TempDir : norvo::reliability::TempDir {
  TempDir() : norvo::reliability::TempDir("nq") {}
};

pid_t Spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << args[0];
  return pid;
}
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
// Runs a program to its end: exit code and standard output.
std::pair<int, std::string> Execute(const std::vector<std::string>& args) {
  char out[] = "/tmp/nq-outXXXXXX";
  const int fd = mkstemp(out);
  close(fd);
  const int code = Wait(Spawn(args, out));
  std::string text = ReadAll(out);
  fs::remove(out);
  return {code, text};
}
using norvo_test::kNoLeakCheck;

// The queue must be whole: 30-character lines of a known kind, then at most a Ctrl-Z line.
::testing::AssertionResult WellFormedQueue(const std::string& bytes) {
  const std::vector<std::string> lines = norvo_test::SplitAtCrlf(bytes);
  if (!bytes.empty() && bytes.size() < 2) return ::testing::AssertionFailure() << "stub";
  if (!bytes.empty() && bytes.substr(bytes.size() - 2) != "\r\n") {
    return ::testing::AssertionFailure() << "last line not ended";
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "\x1a") {
      if (i + 1 != lines.size()) return ::testing::AssertionFailure() << "lines after Ctrl-Z";
      continue;
    }
    if (l.size() != 30) return ::testing::AssertionFailure() << "line of " << l.size() << ": " << l;
    if (norvo::IsBlankQueueLine(l)) continue;
    if ((l[0] != 'Q' && l[0] != 'H') || l.substr(2, 2) == "  ") {
      return ::testing::AssertionFailure() << "malformed line: " << l;
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------
// Stress: eight stations and the simulator.
// ---------------------------------------------------------------------------------------

struct Action {
  long long ns = 0;
  int station = 0;
  std::string action, path, result;
  long long startNs = 0;
};

std::vector<Action> ReadLog(const std::string& file) {
  std::vector<Action> out;
  std::ifstream in(file);
  Action a;
  while (in >> a.ns >> a.station >> a.action >> a.path >> a.result >> a.startNs) out.push_back(a);
  return out;
}

TEST(QueueStressTest, EightStationsAndTheServerLoseNothing) {
  constexpr int kStations = 8;
  constexpr int kActions = 50;
  TempDir dir;
  for (int s = 0; s < kStations; ++s) {
    WriteAll(dir.path + "/doc" + std::to_string(s) + ".txt",
             std::string(static_cast<std::size_t>(100 + s), static_cast<char>('a' + s)));
  }
  const pid_t server =
      Spawn({FAXSIM_BIN, "--stamp", "--poll", "5", "--rescan", "20", "--rule", "666*=busy@2",
             "--rule", "777*=failure", "--rule", "*=success@1", dir.Dos()},
            dir.path + "/faxsim.log");
  std::vector<pid_t> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(Spawn({STATION_BIN, dir.Dos(), std::to_string(s), std::to_string(kActions),
                              std::to_string(1000 + s), dir.path + "/station.log", "1000"}));
  }
  for (pid_t p : stations) EXPECT_EQ(Wait(p), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(server, SIGTERM);
  EXPECT_EQ(Wait(server), 0);

  const std::vector<Action> log = ReadLog(dir.path + "/station.log");
  std::map<std::string, Action> submitted;
  std::set<std::string> removed;
  std::vector<long long> purges;  // when each purge ended
  int actions = 0;
  for (const Action& a : log) {
    if (a.action == "SUBMIT" && a.result == "ok") {
      EXPECT_EQ(submitted.count(a.path), 0u) << "job name given twice: " << a.path;
      submitted[a.path] = a;
    }
    if (a.action == "REMOVE" && a.result == "trying") removed.insert(a.path);
    if (a.action == "PURGE" && a.result == "tried") purges.push_back(a.ns);
    if (a.result != "trying") ++actions;
  }
  EXPECT_GE(actions, 200) << "too few actions ran";
  EXPECT_GE(submitted.size(), 40u) << "too few submissions succeeded";

  const std::string queue = ReadAll(dir.path + "/norvoq.dat");
  ASSERT_TRUE(WellFormedQueue(queue));
  std::map<std::string, int> inQueue;
  int history = 0;
  for (const std::string& l : norvo_test::SplitAtCrlf(queue)) {
    if (l == "\x1a" || norvo::IsBlankQueueLine(l)) continue;
    const norvo::QueueLine q = norvo::ParseQueueLine(l);
    ++inQueue[q.jobPath];
    if (q.type == 'H') ++history;
    EXPECT_EQ(submitted.count(q.jobPath), 1u) << "entry of no successful submission: " << l;
  }
  // When the server turned each job into a history entry (its log lines end in "(Hx)").
  std::map<std::string, long long> settled;
  {
    std::ifstream in(dir.path + "/faxsim.log");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string prefix, path;
      long long ns = 0;
      if (!(words >> prefix >> ns >> path) || line.size() < 4) continue;
      if (line.substr(line.size() - 4, 2) != "(H" || path.back() != ':') continue;
      path.pop_back();
      if (!settled.count(path)) settled[path] = ns;
    }
  }
  for (const auto& [path, a] : submitted) {
    const int n = inQueue.count(path) ? inQueue[path] : 0;
    EXPECT_LE(n, 1) << path << " is in the queue " << n << " times";
    if (n == 0) {
      // Gone: removed by its station, or purged after the server made it history.
      bool purged = false;
      if (settled.count(path)) {
        for (long long end : purges) purged = purged || end > settled[path];
      }
      EXPECT_TRUE(removed.count(path) || purged) << path << " vanished without a removal";
    }
    const std::string job = ReadAll(path);
    EXPECT_NE(job.find("#OPSYS MS-DOS\r\n"), std::string::npos) << path;
    EXPECT_EQ(job.find('\x1a'), job.size() - 3) << path << " is not whole";
  }
  // No job file is partial and no temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir.path)) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << "left behind: " << name;
    if (name.size() > 3 && name.substr(name.size() - 3) == ".TX") {
      EXPECT_GT(fs::file_size(e.path()), 0u) << name;
    }
  }
  const std::string serverLog = ReadAll(dir.path + "/faxsim.log");
  EXPECT_NE(serverLog.find("stopped"), std::string::npos);
  EXPECT_TRUE(history > 0 || !purges.empty() || !removed.empty()) << "the server did nothing";
  std::printf("stress: %d actions, %zu jobs queued, %zu removed, %zu purges, %d history entries\n",
              actions, submitted.size(), removed.size(), purges.size(), history);
}

// ---------------------------------------------------------------------------------------
// Crash: a station killed in the middle of a queue rewrite.
// ---------------------------------------------------------------------------------------

class QueueCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("strace");
    old = Crlf({L("QN" + dir.Dos() + "FD1.TX"), L("HS" + dir.Dos() + "FD2.TX"), "\x1a"});
    entry = "QN" + dir.Dos() + "FD3.TX";
    fresh =
        Crlf({L("QN" + dir.Dos() + "FD1.TX"), L("HS" + dir.Dos() + "FD2.TX"), L(entry), "\x1a"});
  }
  void Reset() {
    for (const auto& e : fs::directory_iterator(dir.path)) fs::remove_all(e.path());
    WriteAll(dir.path + "/norvoq.dat", old);
  }
  // Old or new, and nothing else.
  char Outcome() {
    const std::string q = ReadAll(dir.path + "/norvoq.dat");
    if (q == old) return 'o';
    if (q == fresh) return 'n';
    ADD_FAILURE() << "queue neither old nor new:\n" << q;
    return '?';
  }
  std::vector<std::string> Op() { return {QUEUE_OP_BIN, dir.Dos(), "add", entry}; }

  TempDir dir;
  std::string old, entry, fresh;
};

TEST_F(QueueCrashTest, RewriteSyncsTheDirectoryAfterTheRename) {
  // A rename is durable only once its directory is synced: after the queue's new file is
  // renamed into place, the directory itself must be fsynced.
  Reset();
  const std::string trace = dir.path + "/../" + fs::path(dir.path).filename().string() + ".sync";
  ASSERT_EQ(Execute({"strace", "-f", "-qq", "-y", "-E", kNoLeakCheck, "-o", trace, "-e",
                     "trace=rename,renameat,renameat2,fsync,fdatasync", QUEUE_OP_BIN, dir.Dos(),
                     "add", entry})
                .first,
            0);
  EXPECT_EQ(Outcome(), 'n');
  const std::string folder = fs::canonical(dir.path).string();
  bool renamed = false, syncedAfter = false;
  {
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("rename") != std::string::npos &&
          line.find("norvoq.dat\"") != std::string::npos && line.find("= 0") != std::string::npos) {
        renamed = true;
      }
      // "fsync(4</tmp/nqXXXXXX>) = 0": the descriptor of the folder itself.
      if (renamed && line.find("sync(") != std::string::npos &&
          line.find("<" + folder + ">)") != std::string::npos &&
          line.find("= 0") != std::string::npos) {
        syncedAfter = true;
      }
    }
  }
  fs::remove(trace);
  EXPECT_TRUE(renamed) << "the queue was not renamed into place";
  EXPECT_TRUE(syncedAfter) << "the directory was not synced after the rename";
}

TEST(JobNumberRace, TwoStationsProbingOneFreeNumberAtOnceGetDifferentNumbers) {
  // Two stations draw the same job numbers (same seed). Each is held up for a moment after
  // every look at the first number's job file, so both find it free before either takes it.
  NORVO_REQUIRE_PROGRAM("strace");
  TempDir dir;
  const std::string doc = dir.Dos() + "doc.txt";
  WriteAll(doc, "page\r\n");
  const auto submit = [&](const std::vector<std::string>& before) {
    std::vector<std::string> args = before;
    for (const std::string& a : {std::string(QUEUE_OP_BIN), dir.Dos(), std::string("submit"), doc,
                                 std::string("1")}) {
      args.push_back(a);
    }
    return args;
  };
  const std::string seed = "QUEUE_OP_SEED=4711";
  // The first number that seed draws, learnt in an empty directory.
  auto [code, out] = Execute(submit({"env", seed}));
  ASSERT_EQ(code, 0);
  const std::size_t at = out.find("RESULT queued " + dir.Dos() + "FD");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string first = out.substr(at + 14, out.find(".CPY", at) - at - 14) + ".TX";
  for (const auto& e : fs::directory_iterator(dir.path)) {
    if (e.path().filename() != "doc.txt") fs::remove_all(e.path());
  }

  const std::vector<std::string> slow = {
      "strace", "-f",  "-qq", "-E", seed, "-E", kNoLeakCheck, "-o", "/dev/null", "-P", first,
      "-e",     "trace=%file", "-e", "inject=%file:delay_exit=300000"};
  const std::string outA = dir.path + "/../" + fs::path(dir.path).filename().string() + ".a";
  const std::string outB = dir.path + "/../" + fs::path(dir.path).filename().string() + ".b";
  const pid_t a = Spawn(submit(slow), outA);
  const pid_t b = Spawn(submit(slow), outB);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  std::set<std::string> copies;
  for (const std::string& o : {outA, outB}) {
    const std::string text = ReadAll(o);
    fs::remove(o);
    const std::size_t r = text.find("RESULT queued ");
    ASSERT_NE(r, std::string::npos) << text;
    copies.insert(text.substr(r + 14, text.find('\n', r) - r - 14));
  }
  EXPECT_EQ(copies.size(), 2u) << "both stations took " << *copies.begin();
  const std::string queue = ReadAll(dir.path + "/norvoq.dat");
  EXPECT_NE(queue.find(first), std::string::npos) << queue;
  std::set<std::string> entries;
  for (const std::string& line : norvo_test::SplitAtCrlf(queue)) {
    if (line.rfind("QN", 0) == 0) entries.insert(line);
  }
  EXPECT_EQ(entries.size(), 2u) << queue;
}

TEST_F(QueueCrashTest, KilledAtEachSystemCall) {
  // Count the calls of each kind in an undisturbed run.
  Reset();
  const std::string trace = dir.path + "/../" + fs::path(dir.path).filename().string() + ".trace";
  ASSERT_EQ(
      Execute({"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", trace, "-e",
               "trace=openat,read,write,close,fcntl,fsync,fdatasync,rename,renameat,renameat2,"
               "unlink,unlinkat,lseek,ftruncate,newfstatat,fstat,statx,link,linkat",
               QUEUE_OP_BIN, dir.Dos(), "add", entry})
          .first,
      0);
  EXPECT_EQ(Outcome(), 'n');
  std::map<std::string, int> calls = norvo_test::CountTracedCalls(trace);
  ASSERT_GT(calls["rename"] + calls["renameat"] + calls["renameat2"], 0) << "no rename seen";
  int kills = 0;
  std::map<char, int> seen;
  norvo_test::ForEachCallKill(calls, [&](const std::string&, int, const std::vector<std::string>& kill) {
    Reset();
    std::vector<std::string> args = {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null"};
    args.insert(args.end(), kill.begin(), kill.end());
    args.insert(args.end(), {QUEUE_OP_BIN, dir.Dos(), "add", entry});
    const int code = Execute(args).first;
    if (code == 128 + SIGKILL || code == 137) ++kills;
    ++seen[Outcome()];
  });
  std::printf("crash: %d kills at %zu kinds of call; %d old, %d new\n", kills, calls.size(),
              seen['o'], seen['n']);
  EXPECT_GT(kills, 0);
  EXPECT_GT(seen['o'], 0) << "no kill before the rename";
  EXPECT_GT(seen['n'], 0) << "no kill after the rename";
  EXPECT_EQ(seen['?'], 0);
}

// As a DOS station rewrites (no rename over a file): in place through the queue's journal. A
// station killed at any system call leaves the queue that the next visit finds old or new,
// and that visit leaves no journal behind.
TEST_F(QueueCrashTest, KilledAtEachSystemCallRewritingInPlace) {
  const std::vector<std::string> op = {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-E",
                                       "QUEUE_OP_IN_PLACE=1"};
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all = op;
    all.insert(all.end(), args.begin(), args.end());
    for (const std::string& a : Op()) all.push_back(a);
    return Execute(all).first;
  };
  // The next visit: a reader through the file services, which settles the journal first.
  auto visit = [&] {
    dosfs::File f;
    EXPECT_EQ(f.OpenInput(dir.Dos() + "norvoq.dat", dosfs::Sharing::Compatibility,
                          dosfs::Links::Refuse, dosfs::Journal::Settle),
              0);
    f.Close();
    EXPECT_FALSE(fs::exists(dir.path + "/norvoq.da$")) << "the visit left the journal";
    return Outcome();
  };
  Reset();
  const std::string trace = dir.path + "/../" + fs::path(dir.path).filename().string() + ".trace";
  ASSERT_EQ(run({"-o", trace, "-e",
                 "trace=openat,read,write,close,fcntl,fsync,fdatasync,rename,renameat,renameat2,"
                 "unlink,unlinkat,lseek,ftruncate,fallocate,newfstatat,fstat,statx"}),
            0);
  EXPECT_EQ(visit(), 'n');
  std::map<std::string, int> calls = norvo_test::CountTracedCalls(trace);
  EXPECT_EQ(calls["rename"] + calls["renameat"] + calls["renameat2"], 0) << "renamed in place mode";
  int kills = 0;
  std::map<char, int> seen;
  norvo_test::ForEachCallKill(calls, [&](const std::string&, int, std::vector<std::string> kill) {
    Reset();
    kill.insert(kill.begin(), {"-o", "/dev/null"});
    const int code = run(kill);
    if (code == 128 + SIGKILL || code == 137) ++kills;
    ++seen[visit()];
  });
  std::printf("crash in place: %d kills at %zu kinds of call; %d old, %d new\n", kills,
              calls.size(), seen['o'], seen['n']);
  EXPECT_GT(kills, 0);
  EXPECT_GT(seen['o'], 0) << "no kill before the journal's commit";
  EXPECT_GT(seen['n'], 0) << "no kill after the journal's commit";
  EXPECT_EQ(seen['?'], 0);
}

TEST_F(QueueCrashTest, KilledAtRandomMoments) {
  std::mt19937 rng(42);
  std::map<char, int> seen;
  for (int i = 0; i < 40; ++i) {
    Reset();
    const pid_t pid = Spawn(Op());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    kill(pid, SIGKILL);
    Wait(pid);
    ++seen[Outcome()];
  }
  EXPECT_EQ(seen['?'], 0);
}

// ---------------------------------------------------------------------------------------
// Full disk and I/O errors: the old files stay, the user is told.
// ---------------------------------------------------------------------------------------

class QueueFaultTest : public ::testing::Test {
 protected:
  void Arrange(const std::string& d) {
    queue = Crlf({L("QN" + d + "FD1.TX"), L("HS" + d + "FD2.TX"), "\x1a"});
    job = "#RECIP_NAME A\r\n#FAX 1\r\n#OPSYS MS-DOS\r\n\x1a\r\n";
    WriteAll(base + "/norvoq.dat", queue);
    WriteAll(base + "/FD1.TX", job);
    WriteAll(base + "/FD2.TX", job);
    WriteAll(base + "/locked.lck", "D");
    WriteAll(base + "/norvoq.wrk", "idle");
    WriteAll(base + "/norvoq.lck", "");
    WriteAll(base + "/doc.txt", std::string(20000, 'x'));
  }
  void ExpectIntact(bool copyMayStay = false) {
    EXPECT_EQ(ReadAll(base + "/norvoq.dat"), queue);
    EXPECT_EQ(ReadAll(base + "/FD1.TX"), job);
    EXPECT_EQ(ReadAll(base + "/FD2.TX"), job);
    for (const auto& e : fs::directory_iterator(base)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name[0], '.') << "temporary left: " << name;
      EXPECT_TRUE(name == "FD1.TX" || name == "FD2.TX" || name.find(".TX") == std::string::npos)
          << "job file left: " << name;
      // A copy whose job file could not be written stays, as a submission leaves what it
      // made; a copy that could not be finished is removed.
      if (!copyMayStay) {
        EXPECT_EQ(name.find(".CPY"), std::string::npos) << "copy left: " << name;
      }
    }
  }
  std::string base, queue, job;
};

TEST_F(QueueFaultTest, FullDisk) {
  NORVO_REQUIRE_ROOT("mounting a small tmpfs");
  TempDir dir;
  base = dir.path;
  ASSERT_EQ(mount("tmpfs", base.c_str(), "tmpfs", 0, "size=256k"), 0) << "cannot mount tmpfs";
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{base};
  Arrange(dir.Dos());
  {  // Fill the disk to the last byte.
    std::ofstream filler(base + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }
  {
    std::ofstream filler(base + "/filler2", std::ios::binary);
    while (filler.put('f') && filler.flush()) {
    }
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the message the user gets begins with this
  };
  const std::string d = dir.Dos();
  const Case cases[] = {
      {{"add", "QN" + d + "FD9.TX"}, "Failed to create queue file - Error  61"},
      {{"purge-history"}, "Failed to create queue file - Error  61"},
      {{"remove", d + "FD1.TX", "Q"}, "Failed to open file " + d + "norvoq.dat Error:  61"},
      {{"submit", d + "doc.txt", "1"}, "Cannot make copy of file " + d + "FD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {QUEUE_OP_BIN, d};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto [code, out] = Execute(args);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("MSG " + c.message), std::string::npos) << out;
    EXPECT_NE(out.find(" 61\n"), std::string::npos) << out;
    ExpectIntact();
  }
}

TEST_F(QueueFaultTest, InjectedIoErrors) {
  NORVO_REQUIRE_PROGRAM("strace");
  TempDir dir;
  base = dir.path;
  const std::string d = dir.Dos();
  struct Case {
    std::string inject;
    std::vector<std::string> args;
    std::string message;
    std::string only = "";  // when set, the calls on this file of the directory alone fail
  };
  const Case cases[] = {
      {"fsync:error=EIO", {"add", "QN" + d + "FD9.TX"}, "Failed to create queue file - Error  57"},
      {"rename,renameat,renameat2:error=EIO",
       {"add", "QN" + d + "FD9.TX"},
       "Failed to create queue file - Error  57"},
      {"rename,renameat,renameat2:error=EIO",
       {"purge-history"},
       "Failed to create queue file - Error  57"},
      // The copy is synced first: its failure stops the job before a job file names it.
      {"fsync:error=EIO", {"submit", d + "doc.txt", "1"}, "Cannot make copy of file " + d + "FD"},
      // A queue that cannot be read to its end is not rewritten from the part that was read.
      {"read:error=EIO",
       {"add", "QN" + d + "FD9.TX"},
       "Failed to create queue file - Error  57",
       "norvoq.dat"},
      {"read:error=EIO", {"purge-history"}, "Failed to create queue file - Error  57", "norvoq.dat"},
      // A lock file whose first byte never reads back ends the wait instead of hanging.
      {"read:error=EIO",
       {"add", "QN" + d + "FD9.TX"},
       "Failed to open file " + d + "locked.lck Error:  57",
       "locked.lck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject + " " + c.args[0] + " " + c.only);
    Arrange(d);
    std::vector<std::string> args = {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null"};
    if (!c.only.empty()) {
      args.push_back("-P");
      args.push_back(base + "/" + c.only);
    }
    for (const std::string& a :
         {std::string("-e"), "trace=" + c.inject.substr(0, c.inject.find(':')), std::string("-e"),
          "inject=" + c.inject, std::string(QUEUE_OP_BIN), d}) {
      args.push_back(a);
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto [code, out] = Execute(args);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("MSG " + c.message), std::string::npos) << out;
    ExpectIntact(c.args[0] == "submit");
    fs::remove(base + "/FD" + std::string("9.TX"));
    for (const auto& e : fs::directory_iterator(base)) {
      const std::string name = e.path().filename().string();
      if (name.find(".CPY") != std::string::npos) fs::remove(e.path());
    }
  }
}

TEST_F(QueueFaultTest, ServerKeepsAJobFileItCannotRead) {
  NORVO_REQUIRE_PROGRAM("strace");
  TempDir dir;
  base = dir.path;
  const std::string d = dir.Dos();
  Arrange(d);
  queue = Crlf({L("QD" + d + "FD1.TX"), L("HS" + d + "FD2.TX"), "\x1a"});
  WriteAll(base + "/norvoq.dat", queue);
  const auto [code, out] =
      Execute({"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-P", base + "/FD1.TX",
               "-e", "trace=read", "-e", "inject=read:error=EIO", FAXSIM_BIN, "--once", d});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(ReadAll(base + "/FD1.TX"), job);  // not replaced by the status lines alone
  // A job file that is there but cannot be read now waits, as it is, for a pass that reads it.
  EXPECT_EQ(ReadAll(base + "/norvoq.dat"), queue);
  const auto [again, said] = Execute({FAXSIM_BIN, "--once", d});
  EXPECT_EQ(again, 0) << said;
  EXPECT_EQ(ReadAll(base + "/norvoq.dat"),
            Crlf({L("HD" + d + "FD1.TX"), L("HS" + d + "FD2.TX"), "\x1a"}));
}

// ---------------------------------------------------------------------------------------
// A peer that follows only the written protocol: lock byte and the queue's file sharing.
// ---------------------------------------------------------------------------------------

// The peer (norvo-peer, standing for the fax server) marks a job sent while a station is
// in the middle of adding an entry; the station's rewrite is slowed at its fsync calls so
// that the peer meets it. The peer must be refused until the new queue is in place and then
// make its change on that queue: neither change is lost. The station signals the work file
// only after the new queue is in place.
TEST(QueuePeerTest, PeerThatKnowsOnlyTheFileSharingIsRefusedDuringTheWholeRewrite) {
  NORVO_REQUIRE_PROGRAM("strace");
  TempDir dir;
  const std::string d = dir.Dos();
  WriteAll(dir.path + "/norvoq.dat", Crlf({L("QN" + d + "FD1.TX"), "\x1a"}));
  WriteAll(dir.path + "/FD1.TX", "#FAX 1\r\n\x1a\r\n");
  WriteAll(dir.path + "/locked.lck", "D");
  WriteAll(dir.path + "/norvoq.wrk", "idle");
  const std::string trace = dir.path + "/../" + fs::path(dir.path).filename().string() + ".trace";
  const std::string peerOut = dir.path + "/../" + fs::path(dir.path).filename().string() + ".peer";
  const pid_t peer = Spawn({PEER_BIN, d, d + "FD1.TX"}, peerOut);
  const auto [code, out] =
      Execute({"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", trace, "-e",
               "trace=fsync,openat,rename,renameat,renameat2", "-e",
               "inject=fsync:delay_enter=700000", QUEUE_OP_BIN, d, "add", "QN" + d + "FD9.TX"});
  EXPECT_EQ(Wait(peer), 0);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("RESULT added"), std::string::npos) << out;
  const std::string said = ReadAll(peerOut);
  fs::remove(peerOut);
  EXPECT_NE(said.find("RESULT changed"), std::string::npos) << said;
  long refused = 0;
  std::sscanf(said.c_str(), "REFUSED %ld", &refused);
  EXPECT_GT(refused, 0) << "the peer was never refused: " << said;
  EXPECT_EQ(ReadAll(dir.path + "/norvoq.dat"),
            Crlf({L("HS" + d + "FD1.TX"), L("QN" + d + "FD9.TX"), "\x1a"}));
  // In the station's calls: the rename onto the queue, then the work file.
  std::vector<std::string> calls;
  {
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) calls.push_back(line);
  }
  fs::remove(trace);
  std::ptrdiff_t renamed = -1, work = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find("rename") != std::string::npos &&
        calls[i].find("\"" + dir.path + "/norvoq.dat\"") != std::string::npos) {
      renamed = static_cast<std::ptrdiff_t>(i);
    }
    if (calls[i].find("/norvoq.wrk\"") != std::string::npos) work = static_cast<std::ptrdiff_t>(i);
  }
  ASSERT_GE(renamed, 0) << "no rename of the queue seen";
  EXPECT_GT(work, renamed) << "the work file was signalled before the new queue was in place";
  EXPECT_EQ(ReadAll(dir.path + "/norvoq.wrk"), "work");
}

// ---------------------------------------------------------------------------------------
// The purge of missing jobs under injected errors: only "not there" drops an entry.
// ---------------------------------------------------------------------------------------

TEST(QueuePurgeFaultTest, OnlyErrorsThatSayTheJobFileIsNotThereDropItsEntry) {
  NORVO_REQUIRE_PROGRAM("strace");
  struct Case {
    const char* error;  // errno injected into every open of FD1.TX
    bool kept;
  };
  const Case cases[] = {
      {"EIO", true},       // device I/O error (57)
      {"ESTALE", true},    // a stale network handle (disk not ready, 71)
      {"EAGAIN", true},    // try again (57): no sharing conflict, but no "not there" either
      {"ENOENT", false},   // file not found (53)
      {"ENAMETOOLONG", false},  // bad file name (64)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    const std::string d = dir.Dos();
    WriteAll(dir.path + "/FD1.TX", "#FAX 1\r\n\x1a\r\n");
    WriteAll(dir.path + "/FD2.TX", "#FAX 2\r\n\x1a\r\n");
    WriteAll(dir.path + "/norvoq.dat",
             Crlf({L("QN" + d + "FD1.TX"), L("HS" + d + "FD2.TX"), "\x1a"}));
    const auto [code, out] = Execute({"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o",
                                      "/dev/null", "-P", dir.path + "/FD1.TX", "-e",
                                      "trace=openat", "-e",
                                      std::string("inject=openat:error=") + c.error, QUEUE_OP_BIN,
                                      d, "purge-missing"});
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("RESULT done"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir.path + "/FD1.TX"));
    EXPECT_EQ(ReadAll(dir.path + "/norvoq.dat"),
              c.kept ? Crlf({L("QN" + d + "FD1.TX"), L("HS" + d + "FD2.TX"), "\x1a"})
                     : Crlf({L("HS" + d + "FD2.TX"), "\x1a"}));
  }
}

// ---------------------------------------------------------------------------------------
// Memory: a hostile queue of line feeds, or of lines of megabytes.
// ---------------------------------------------------------------------------------------

// Every visit's peak memory stays within three times the queue file's size, plus what the
// program needs with an empty queue.
// The sanitizer build runs each visit ten times slower: a smaller queue shows the same.
TEST(QueueMemoryTest, HostileQueueCostsAtMostThreeTimesItsSize) {
#ifdef NORVO_TEST_SLOW_BUILD
  constexpr std::size_t kSize = 2u << 20;
#else
  constexpr std::size_t kSize = 16u << 20;
#endif
  TempDir dir;
  const std::string d = dir.Dos();
  WriteAll(dir.path + "/FD1.TX", "#FAX 1\r\n\x1a\r\n");
  // The peak the visit's program reports of itself ("PEAK <KiB>").
  auto peak = [](const std::string& out) {
    const std::size_t at = out.find("PEAK ");
    return at == std::string::npos ? -1L : std::atol(out.c_str() + at + 5);
  };
  const long base =
      peak(Execute({"env", "NORVO_QUEUE_OP_PEAK=1", QUEUE_OP_BIN, d, "list-todo"}).second);
  ASSERT_GT(base, 0);
  const std::vector<std::vector<std::string>> visits = {
      {"list-todo"},         {"list-history"},  {"add", "QN" + d + "FD1.TX"},
      {"remove", d + "FD1.TX", "H"}, {"purge-history"}, {"purge-missing"}};
  // Each shape is kSize bytes: line feeds; one line naming a waiting job (read by every
  // visit); a full table and one line beyond it (passed on whole by every rewrite).
  std::string full;
  for (int i = 0; i < 60; ++i) full += L("HS" + d + "FD1.TX") + "\r\n";
  struct Shape {
    const char* what;
    std::string queue;
  };
  const Shape shapes[] = {
      {"line feeds", std::string(kSize, '\n')},
      {"one long line", "QN" + d + std::string(kSize - 2 - d.size(), 'x')},
      {"a long line beyond the table", full + "QN" + std::string(kSize - 2 - full.size(), 'x')},
  };
  for (const Shape& shape : shapes) {
    for (const auto& v : visits) {
      SCOPED_TRACE(std::string(shape.what) + ": " + v[0]);
      WriteAll(dir.path + "/norvoq.dat", shape.queue);
      std::vector<std::string> args = {"env", "NORVO_QUEUE_OP_PEAK=1", QUEUE_OP_BIN, d};
      args.insert(args.end(), v.begin(), v.end());
      const auto [code, out] = Execute(args);
      EXPECT_EQ(code, 0);
      EXPECT_NE(out.find("RESULT "), std::string::npos) << out;
      const long above = peak(out) - base;
      const double perByte = static_cast<double>(std::max(0L, above)) * 1024.0 / kSize;
      std::printf("memory: %s on %zu MiB of %s: peak %ld KiB, %ld KiB above an empty "
                  "queue, %.2f bytes per byte of the queue\n",
                  v[0].c_str(), kSize >> 20, shape.what, peak(out), above, perByte);
      EXPECT_LE(perByte, 3.0);
    }
  }
}
}  // namespace
