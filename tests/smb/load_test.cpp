// Load on a file server: twelve headless stations (norvo-station) send, withdraw, delete and
// list on one user directory of a private smbd, with the fax server simulator on the same
// share. Random SIGKILLs hit stations and the simulator (each is started again), and smbd
// itself is killed and started again twice during the run. Afterwards the queue is whole, and
// no job that a station was told was queued is lost or there twice.
#include <limits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/queue/formats.h"
#include "tests/support/crlf.h"
#include "tests/support/smbd.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts a program with its output appended to `out`; it ends with this test program.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0) << args[0];
  return pid;
}

// A line of the station log: "<ns> <run> <ACTION> <path> <result> <start ns>".
struct Action {
  long long ns = 0;
  int run = 0;
  std::string action, path, result;
  long long startNs = 0;
};

TEST(SmbLoadTest, TwelveStationsKillsAndTwoServerRestartsLoseNothing) {
  NORVO_REQUIRE_SMBD();
  norvo_test::SmbServer& smb = norvo_test::SharedSmbServer();
  constexpr int kStations = 12;
  constexpr int kActions = 12;     // of one run of a station
  constexpr int kRunSeconds = 9;   // stations are started again until then
  const std::string dir = smb.Share() + "/load";
  ::mkdir(dir.c_str(), 0777);
  const std::string table = "C=/;F=" + smb.Url() + "/load";
  setenv("NORVODRIVES", table.c_str(), 1);
  setenv("NORVOSMBAUTH", smb.AuthFile().c_str(), 1);
  char scratch[] = "/tmp/norvo-load-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string logs = scratch;
  const std::string stationLog = logs + "/station.log";
  auto startServer = [&] {
    return Spawn({NORVO_FAXSIM_BIN, "--stamp", "--poll", "20", "--rescan", "50", "--rule",
                  "666*=busy@2", "--rule", "777*=failure", "--rule", "*=success@1", "F:\\"},
                 logs + "/faxsim.log");
  };
  std::mt19937 rng(20270102);
  // Each start of a station is a run of its own number (station * 100 + start), so that the
  // log tells which runs were killed; a run sends the document named after it. A station whose
  // run ended (a server outage makes its actions fail fast) is started again.
  struct Station {
    pid_t pid = -1;
    int starts = 0;
  };
  std::vector<Station> stations(kStations);
  std::set<int> killedRuns;
  auto startStation = [&](int s) {
    Station& st = stations[static_cast<std::size_t>(s)];
    const int run = s * 100 + st.starts++;
    std::ofstream(dir + "/doc" + std::to_string(run) + ".txt")
        << std::string(static_cast<std::size_t>(200 + s), static_cast<char>('a' + s));
    st.pid = Spawn({NORVO_STATION_BIN, "F:\\", std::to_string(run), std::to_string(kActions),
                    std::to_string(rng()), stationLog, "20"},
                   "/dev/null");
    return run;
  };
  std::map<pid_t, int> runOf;
  for (int s = 0; s < kStations; ++s) {
    const int run = startStation(s);
    runOf[stations[static_cast<std::size_t>(s)].pid] = run;
  }
  pid_t server = startServer();
  int serverKills = 0, stationKills = 0, restarts = 0;
  const auto begin = Clock::now();
  int tick = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++tick;
    const bool goOn = Clock::now() - begin < std::chrono::seconds(kRunSeconds);
    bool anyRunning = false;
    for (int s = 0; s < kStations; ++s) {
      Station& st = stations[static_cast<std::size_t>(s)];
      if (st.pid <= 0) continue;
      int status = 0;
      if (waitpid(st.pid, &status, WNOHANG) == st.pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station " << s;
        st.pid = -1;
        if (!goOn || st.starts >= 100) continue;
        const int run = startStation(s);
        runOf[st.pid] = run;
      }
      anyRunning = true;
    }
    if (!anyRunning) break;
    ASSERT_LT(Clock::now() - begin, std::chrono::seconds(120)) << "the stations do not finish";
    // The server restarted twice, 3 and 6 seconds into the run.
    if ((restarts == 0 && tick == 30) || (restarts == 1 && tick == 60)) {
      smb.Restart();
      ++restarts;
      continue;
    }
    const auto roll = rng() % 100;
    if (roll < 12) {  // a station killed at a random moment, started again for the rest
      const int s = static_cast<int>(rng() % kStations);
      Station& st = stations[static_cast<std::size_t>(s)];
      if (st.pid <= 0 || !goOn || st.starts >= 100) continue;
      kill(st.pid, SIGKILL);
      waitpid(st.pid, nullptr, 0);
      killedRuns.insert(runOf[st.pid]);
      ++stationKills;
      const int run = startStation(s);
      runOf[st.pid] = run;
    } else if (roll < 16 && goOn) {  // the simulator killed in the middle of a pass
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      ++serverKills;
      server = startServer();
    }
  }
  // The simulator gets time for the last jobs, then stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

  // What the stations were told.
  std::map<std::string, Action> confirmed;  // SUBMIT ok
  std::set<std::string> removed;            // REMOVE trying (withdrawn entries stay: QD)
  // PURGE: when each ended ("tried"; a purge cut off by a kill may have ended at any time). A
  // purge that ended after a job was queued may have read the queue after the job went to the
  // history, and taken it out.
  std::vector<long long> purges;
  std::map<int, std::size_t> purging;  // a run's purge under way
  constexpr long long kNotEnded = std::numeric_limits<long long>::max();
  std::set<int> runsSeen;
  int actions = 0;
  {
    std::ifstream in(stationLog);
    Action a;
    while (in >> a.ns >> a.run >> a.action >> a.path >> a.result >> a.startNs) {
      runsSeen.insert(a.run);
      if (a.result != "trying") ++actions;
      if (a.action == "SUBMIT" && a.result == "ok") {
        EXPECT_EQ(confirmed.count(a.path), 0u) << "one job name given twice: " << a.path;
        confirmed[a.path] = a;
      }
      if (a.action == "REMOVE" && a.result == "trying") removed.insert(a.path);
      if (a.action == "PURGE" && a.result == "trying") {
        purging[a.run] = purges.size();
        purges.push_back(kNotEnded);
      } else if (a.action == "PURGE" && purging.count(a.run) != 0) {
        purges[purging[a.run]] = a.ns;
        purging.erase(a.run);
      }
    }
  }
  // What the queue holds: every line whole, every job there once and whole.
  const std::string queue = ReadHost(dir + "/norvoq.dat");
  ASSERT_FALSE(queue.empty());
  int malformed = 0, duplicated = 0, lost = 0, unconfirmed = 0, history = 0;
  std::map<std::string, int> inQueue;
  const std::vector<std::string> lines = norvo_test::SplitAtCrlf(queue);
  if (queue.size() < 2 || queue.substr(queue.size() - 2) != "\r\n") ++malformed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "\x1a") {
      if (i + 1 != lines.size()) ++malformed;
      continue;
    }
    if (l.size() != 30) {
      ADD_FAILURE() << "line of " << l.size() << ": " << l;
      ++malformed;
      continue;
    }
    if (norvo::IsBlankQueueLine(l)) continue;
    const norvo::QueueLine q = norvo::ParseQueueLine(l);
    if ((q.type != 'Q' && q.type != 'H') || q.jobPath.rfind("F:\\FD", 0) != 0) {
      ADD_FAILURE() << "malformed line: " << l;
      ++malformed;
      continue;
    }
    if (++inQueue[q.jobPath] == 2) {
      ADD_FAILURE() << q.jobPath << " is in the queue twice";
      ++duplicated;
    }
    if (q.type == 'H') ++history;
    if (!confirmed.count(q.jobPath)) ++unconfirmed;  // queued by a run killed or cut off
    if (q.status == 'D') continue;                   // withdrawn: the job file may be gone
    const std::string job = ReadHost(dir + "/" + q.jobPath.substr(3));
    if (job.size() < 3 || job.find("#OPSYS MS-DOS\r\n") == std::string::npos ||
        job.find('\x1a') != job.size() - 3) {
      ADD_FAILURE() << q.jobPath << " is not whole: " << job.size() << " bytes";
      ++malformed;
    }
  }
  for (const auto& [path, a] : confirmed) {
    if (inQueue.count(path)) continue;
    bool purged = false;
    for (long long at : purges) purged = purged || at > a.ns;
    if (!removed.count(path) && !purged) {
      ADD_FAILURE() << path << " was queued (run " << a.run << ") and is gone";
      ++lost;
    }
  }
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(restarts, 2);
  // Enough work to have met the kills and restarts (a sanitizer build on two cores manages
  // about a hundred; an ordinary build well over that).
  EXPECT_GE(confirmed.size(), 40u) << "too few submissions went through";
  // What the simulator settled (its log lines end in "(Hx)"); stations purge history too.
  int settled = 0;
  {
    std::ifstream in(logs + "/faxsim.log");
    std::string line;
    while (std::getline(in, line)) settled += line.find(": ") != std::string::npos &&
                                              line.size() > 4 &&
                                              line.compare(line.size() - 4, 2, "(H") == 0;
  }
  EXPECT_GT(settled, 0) << "the simulator settled nothing";
  std::printf(
      "smb load: %d stations, %zu runs (%d killed), simulator killed %d times, smbd restarted "
      "%d times, %.1f s: %d actions, %zu jobs confirmed, %d queued unconfirmed, %d settled by "
      "the simulator, %d history entries left; %d lost, %d duplicated, %d malformed\n",
      kStations, runsSeen.size(), stationKills, serverKills, restarts, seconds, actions,
      confirmed.size(), unconfirmed, settled, history, lost, duplicated, malformed);
  if (::testing::Test::HasFailure()) {
    std::printf("logs kept in %s\n", logs.c_str());
  } else {
    std::system(("rm -rf '" + logs + "'").c_str());
  }
}

}  // namespace
