// What one visit of the real programs asks of the file server that holds the user
// directory, counted on the local disk (requests.h), against the most it may ask: sending one
// fax with norvoctl, QueueAddEntry and the lists through a headless client, and the gateway's
// look at a directory with nothing new. The send costs the same with 100 and with 30,000 job
// files in the directory: nothing in a visit reads the whole directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/require.h"
#include "tests/wirecost/requests.h"

namespace {

namespace fs = std::filesystem;

// The most a visit may ask of the server. The send, the add and the lists stay well above
// the protocol's minimum (about 36, 26 and 3 per job file): every open of a shared file takes
// its sharing lock and checks that the name still names what it opened, every journaled file
// has its journal looked for in two spellings, and the lock file is made, marked and checked
// again at each visit. These bounds keep them where they are now.
constexpr int kSendLimit = 195;
constexpr int kAddLimit = 93;
constexpr int kListPerJob = 7, kListBase = 35;
// The gateway's look at a directory with nothing new: the queue opened and read; a directory
// without a queue costs the look-up of its other spelling too.
constexpr int kIdleLookLimit = 2;
constexpr int kIdleLookWithoutQueue = 3;

struct TempDir {
  TempDir() {
    std::string name = (fs::temp_directory_path() / "wirecostXXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Dos() const { return std::string(1, drive) + ":\\"; }
  std::string path;
  char drive = 'U';  // the drive letter Map gives it
};

// Maps each directory to a drive of its own (U:, V:, ...), so that the programs see short DOS
// paths, as on a file server.
void Map(std::initializer_list<TempDir*> dirs) {
  std::string table;
  char letter = 'U';
  for (TempDir* d : dirs) {
    d->drive = letter++;
    table += std::string(table.empty() ? "" : ";") + d->drive + "=" + d->path;
  }
  setenv("NORVODRIVES", table.c_str(), 1);
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string QueueLine(const std::string& entry) {
  std::string e = entry;
  if (e.size() < 30) e.resize(30, ' ');
  return e + "\r\n";
}

// A finished job's file, as the fax server leaves it.
std::string JobFile(int n) {
  return "#RECIP_NAME Recipient " + std::to_string(n) +
         "\r\n#FAX 555-0100\r\n#SUBMIT 02-Jan-2027 09:00\r\n#STATUS Sent\r\n"
         "#COMPLETE 02-Jan-2027 09:05\r\n\x1a\r\n";
}

// `count` finished jobs FD100.TX and on, none of them in the queue (purged history keeps its
// job files), each as old as a leftover could be.
void FillWithJobFiles(const TempDir& dir, int count) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (int i = 0; i < count; ++i) {
    const std::string path = dir.path + "/FD" + std::to_string(100 + i) + ".TX";
    WriteAll(path, JobFile(i));
    fs::last_write_time(path, old);
  }
}

class WireCost : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE(norvo_test::HaveProgram("strace"), "strace counts the requests");
  }
};

// norvoctl send, the second of the run's directory (the first makes the queue and its
// companions): its requests.
wirecost::Requests SendOneFax(const TempDir& dir, std::string* out) {
  WriteAll(dir.path + "/letter.txt", "Dear recipient,\r\nthe figures.\r\n");
  setenv("NORVOUSR", dir.Dos().c_str(), 1);
  const auto [code, first] = norvo_test::Execute(
      {NORVOCTL_BIN, "send", dir.Dos() + "letter.txt", "--to", "555-0100"}, true);
  EXPECT_EQ(code, 0) << first;
  int exit = -1;
  const wirecost::Requests r = wirecost::Traced(
      {NORVOCTL_BIN, "send", dir.Dos() + "letter.txt", "--to", "555-0101"}, dir.path, out,
      &exit);
  EXPECT_EQ(exit, 0) << *out;
  unsetenv("NORVOUSR");
  return r;
}

// The requests of a send besides its probes of job numbers that were taken: a random number
// is taken the more often the more job files there are (60 % of them with 30,000), and each
// such probe costs the same few requests on that job file.
int BesidesTakenNumbers(const wirecost::Requests& r, const std::string& out, int* probes) {
  const std::size_t at = out.find("FD");
  const std::string job = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
  int total = r.total;
  *probes = 0;
  for (const auto& [name, n] : r.byFile) {
    const bool jobFile = name.rfind("FD", 0) == 0 && name.size() > 3 &&
                         name.compare(name.size() - 3, 3, ".TX") == 0;
    if (jobFile && name != job) {
      total -= n;
      ++*probes;
    }
  }
  return total;
}

TEST_F(WireCost, SendingOneFaxAsksLittleAndTheSameWhateverTheDirectoryHolds) {
  std::vector<int> besides;
  for (const int jobs : {100, 30000}) {
    TempDir dir;
    Map({&dir});
    FillWithJobFiles(dir, jobs);
    std::string out;
    const wirecost::Requests r = SendOneFax(dir, &out);
    int probes = 0;
    besides.push_back(BesidesTakenNumbers(r, out, &probes));
    EXPECT_NE(out.find("FD"), std::string::npos) << out;  // the job's path
    EXPECT_LE(besides.back(), kSendLimit) << "with " << jobs << " job files: " << r.Describe();
    EXPECT_LE(r.total - besides.back(), 4 * probes) << probes << " taken numbers probed";
    EXPECT_EQ(r.byCall.count("getdents64") + r.byCall.count("getdents"), 0u)
        << "a send read the directory: " << r.Describe();
  }
  EXPECT_EQ(besides[0], besides[1]) << "with 100 and with 30,000 job files";
}

TEST_F(WireCost, QueueAddEntryAsksLittle) {
  TempDir dir;
  Map({&dir});
  FillWithJobFiles(dir, 100);
  std::string queue;
  for (int i = 0; i < 20; ++i) {
    queue += QueueLine("HS" + dir.Dos() + "FD" + std::to_string(100 + i) + ".TX");
  }
  WriteAll(dir.path + "/norvoq.dat", queue + "\x1a\r\n");
  // The first add makes the companions (exclusion, work file) that every later one finds.
  norvo_test::Execute({QUEUE_OP_BIN, dir.Dos(), "add", "QN" + dir.Dos() + "FD120.TX"});
  std::string out;
  const wirecost::Requests r =
      wirecost::Traced({QUEUE_OP_BIN, dir.Dos(), "add", "QN" + dir.Dos() + "FD121.TX"}, dir.path,
                       &out);
  EXPECT_NE(out.find("RESULT added"), std::string::npos) << out;
  EXPECT_LE(r.total, kAddLimit) << r.Describe();
}

TEST_F(WireCost, AListOfSixtyAsksAFewRequestsPerJobFile) {
  struct Case {
    const char* command;
    const char* type;
  };
  for (const Case& c : {Case{"list-history", "HS"}, Case{"list-todo", "QN"}}) {
    TempDir dir;
    Map({&dir});
    FillWithJobFiles(dir, 60);
    std::string queue;
    for (int i = 0; i < 60; ++i) {
      queue += QueueLine(std::string(c.type) + dir.Dos() + "FD" + std::to_string(100 + i) + ".TX");
    }
    WriteAll(dir.path + "/norvoq.dat", queue + "\x1a\r\n");
    WriteAll(dir.path + "/norvoq.wrk", "idle");
    std::string out;
    const wirecost::Requests r =
        wirecost::Traced({QUEUE_OP_BIN, dir.Dos(), c.command}, dir.path, &out);
    int rows = 0;
    for (std::size_t at = 0; (at = out.find("ROW ", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, 60) << out;
    EXPECT_LE(r.total, kListPerJob * 60 + kListBase) << c.command << ": " << r.Describe();
  }
}

// The gateway's user directories with nothing new: history only, an empty queue, no queue yet.
struct IdleDirs {
  IdleDirs() {
    Map({&dirs[0], &dirs[1], &dirs[2]});
    std::string history;
    for (int i = 0; i < 30; ++i) {
      history += QueueLine("HS" + dirs[0].Dos() + "FD" + std::to_string(i) + ".TX");
    }
    WriteAll(dirs[0].path + "/norvoq.dat", history + "\x1a\r\n");
    WriteAll(dirs[0].path + "/norvoq.wrk", "idle");
    WriteAll(dirs[1].path + "/norvoq.dat", "");
  }
  TempDir dirs[3];
};

TEST_F(WireCost, TheGatewaysLookAtADirectoryWithNothingNewIsOneLook) {
  IdleDirs idle;
  std::vector<std::string> args = {GATEWAY_BIN, "--once", "--hylafax", "127.0.0.1:1"};
  for (const TempDir& d : idle.dirs) args.push_back(d.Dos());
  const std::string trace = idle.dirs[0].path + ".all.trace";
  std::vector<std::string> traced = {"strace", "-f",  "-y", "-qq", "-E", norvo_test::kNoLeakCheck,
                                     "-o",     trace};
  traced.insert(traced.end(), args.begin(), args.end());
  const auto [code, log] = norvo_test::Execute(traced, true);
  EXPECT_EQ(code, 0) << "every directory counts as served: " << log;
  for (const TempDir& d : idle.dirs) {
    const wirecost::Requests r = wirecost::CountServerCalls(trace, d.path);
    const bool withQueue = fs::exists(d.path + "/norvoq.dat");
    EXPECT_LE(r.total, withQueue ? kIdleLookLimit : kIdleLookWithoutQueue)
        << d.path << ": " << r.Describe();
  }
  std::remove(trace.c_str());
  EXPECT_EQ(log.find("HylaFAX"), std::string::npos) << "nothing was there to hand over: " << log;

  // A waiting entry is work: the look must not pass it by (HylaFAX is out of reach here).
  TempDir busy;
  Map({&busy});
  WriteAll(busy.path + "/FD7.TX", "#FAX 555-0100\r\n\x1a\r\n");
  WriteAll(busy.path + "/norvoq.dat", QueueLine("QN" + busy.Dos() + "FD7.TX") + "\x1a\r\n");
  const auto [busyCode, busyLog] =
      norvo_test::Execute({GATEWAY_BIN, "--once", "--hylafax", "127.0.0.1:1", busy.Dos()}, true);
  EXPECT_EQ(busyCode, 1) << busyLog;
  EXPECT_NE(busyLog.find("HylaFAX not reachable"), std::string::npos) << busyLog;
}

// The pid of the one child of `parent` (the program strace started), or -1.
pid_t ChildOf(pid_t parent) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    pid_t child = -1;
    if (children >> child && child > 0) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST_F(WireCost, TheWatchingGatewayAsksNothingBetweenSignals) {
  IdleDirs idle;
  const std::string trace = idle.dirs[0].path + ".watch.trace";
  std::vector<std::string> args = {"strace", "-f", "-y", "-qq", "-E", norvo_test::kNoLeakCheck,
                                   "-o", trace, GATEWAY_BIN, "--hylafax", "127.0.0.1:1",
                                   "--rescan", "100", "--poll", "100"};
  for (const TempDir& d : idle.dirs) args.push_back(d.Dos());
  const pid_t strace = fork();
  if (strace == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const pid_t gateway = ChildOf(strace);
  ASSERT_GT(gateway, 0);
  // The first round serves every directory; after it, ten rescans pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::size_t settled = wirecost::LineCount(trace);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (const TempDir& d : idle.dirs) {
    const wirecost::Requests r = wirecost::CountServerCalls(trace, d.path, settled);
    EXPECT_EQ(r.total, 0) << d.path << " between signals: " << r.Describe();
  }
  // A client's visit is still seen at once, and its entry served.
  const std::size_t before = wirecost::LineCount(trace);
  WriteAll(idle.dirs[1].path + "/FD7.TX", "#FAX 555-0100\r\n\x1a\r\n");
  WriteAll(idle.dirs[1].path + "/norvoq.dat",
           QueueLine("QN" + idle.dirs[1].Dos() + "FD7.TX") + "\x1a\r\n");
  WriteAll(idle.dirs[1].path + "/norvoq.wrk", "work");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const wirecost::Requests woken = wirecost::CountServerCalls(trace, idle.dirs[1].path, before);
  kill(gateway, SIGTERM);
  int status = 0;
  waitpid(strace, &status, 0);
  std::ifstream work(idle.dirs[1].path + "/norvoq.wrk");
  std::string word;
  work >> word;
  EXPECT_EQ(word, "idle") << "the visit's signal was not taken";
  EXPECT_GT(woken.total, 0) << "no pass after the signal";
  std::remove(trace.c_str());
}

}  // namespace
