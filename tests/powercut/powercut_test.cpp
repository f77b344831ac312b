// Power cuts at every change that the real programs make to a user's directory: a send (by
// rename, and in place as on DOS), a queue rewrite (in place, and by rename), a phone book
// save, a settings save (by rename and in place) and a journal settle. The directory lives on
// norvo-powercut-fs (README.md beside this file), which keeps only what was synced and,
// after every write, truncate, allocation, create, unlink, rename, link and sync, writes every
// tree that a power cut there may leave. Each such tree is then mounted and visited as the
// next program would visit it (every file opened through the file services, which settles
// the journals left beside them), and must hold:
//   - each file's old or new content, never a mix;
//   - no queue entry whose job file or copy is missing or is neither its old nor its new
//     content (a waiting fax is never lost);
//   - after a cut once the program has ended, everything it did.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/queue/formats.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"
#include "tests/support/crlf.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // the user directory: name -> bytes

#ifdef POWERCUT_FS_BIN
constexpr const char* kFsBin = POWERCUT_FS_BIN;
#else
constexpr const char* kFsBin = "";
#endif

constexpr long kFuseMagic = 0x65735546;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// The regular files of a folder that a listing of the client would show (hidden temporaries
// left out).
Files ReadDir(const std::string& dir) {
  Files out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] != '.' && e.is_regular_file()) out[name] = ReadAll(e.path().string());
  }
  return out;
}

// In a forked child: becomes the program args[0] (a path) with `args`, or exits with 127.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

struct Ran {
  int code = -1;
  std::string out;
};

// Runs a program to its end with `env` added to (and replacing the NORVO variables of) this
// process's environment; standard output and error together.
Ran Execute(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    for (char** e = environ; *e != nullptr;) {
      if (std::string(*e).rfind("NORVO", 0) == 0 || std::string(*e).rfind("QUEUE_OP", 0) == 0) {
        unsetenv(std::string(*e).substr(0, std::string(*e).find('=')).c_str());
      } else {
        ++e;
      }
    }
    for (const std::string& v : env) putenv(const_cast<char*>(v.c_str()));
    ExecOrExit(args);
  }
  close(pipeFds[1]);
  Ran r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::vector<std::string> DriveEnv(const std::string& userDir) {
  return {"NORVOUSR=T:\\", "NORVODRIVES=C=/;T=" + userDir};
}

// norvo-powercut-fs serving `image` at `point`, until Stop.
class Mount {
 public:
  Mount(const std::string& image, const std::string& point, const std::string& cuts = "") : point_(point) {
    fs::create_directories(point);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<std::string> args = {kFsBin};
      if (!cuts.empty()) args.insert(args.end(), {"--cuts", cuts});
      args.insert(args.end(), {image, point});
      ExecOrExit(args);
    }
    close(pipeFds[1]);
    std::string said;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') said += c;
    close(pipeFds[0]);
    struct statfs s {};
    mounted_ = said == "MOUNTED" && statfs(point.c_str(), &s) == 0 && s.f_type == kFuseMagic;
  }
  ~Mount() { Stop(); }
  bool Mounted() const { return mounted_; }
  // Ends the file system (it writes what it still has to write) and waits for it: its exit
  // status, 0 when it wrote every tree.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    umount2(point_.c_str(), MNT_DETACH);
    pid_ = -1;
    return status_ = 128 + SIGKILL;
  }

 private:
  std::string point_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool mounted_ = false;
};

// One cut point of the index that norvo-powercut-fs writes.
struct CutPoint {
  int number = 0;
  std::string call;
  std::vector<std::string> states;
};

std::vector<CutPoint> ReadCuts(const std::string& cutsDir) {
  std::vector<CutPoint> out;
  std::istringstream in(ReadAll(cutsDir + "/cuts"));
  std::string line;
  while (std::getline(in, line)) {
    CutPoint c;
    const auto t1 = line.find('\t');
    const auto t2 = line.find('\t', t1 + 1);
    c.number = std::stoi(line.substr(0, t1));
    c.call = line.substr(t1 + 1, t2 - t1 - 1);
    std::istringstream states(line.substr(t2 + 1));
    std::string s;
    while (states >> s) c.states.push_back(s);
    out.push_back(std::move(c));
  }
  return out;
}

// The files the programs rewrite whole, through a journal where they rewrite in place: the
// queue, the settings, job files and phone books.
dosfs::Journal Journaled(const std::string& name) {
  std::string u = name;
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool job = u.size() > 5 && u.rfind("FD", 0) == 0 && u.ends_with(".TX");
  const bool rewritten = u == "NORVOQ.DAT" || u == "NORVO.INI" || u.ends_with(".PBK") || job;
  return rewritten ? dosfs::Journal::Settle : dosfs::Journal::None;
}

// What the next program finds: every file of `names` opened through the file services (which
// settle a journal beside it first) and read; missing ones are absent. A visit that fails for
// another reason is a problem of its own.
Files Visit(const std::string& userDir, const std::set<std::string>& names, std::vector<std::string>& problems) {
  dosfs::ConfigureDrives("C=/;T=" + userDir);
  Files out;
  for (const std::string& name : names) {
    dosfs::File f;
    // Only the files a program rewrites settle the journal beside them; the others never do.
    const int err = f.OpenBinary("T:\\" + name, dosfs::Access::Read, dosfs::Sharing::Compatibility,
                                 dosfs::Links::Refuse, Journaled(name));
    if (dosfs::IsNotFound(err)) continue;
    if (err != dosfs::kOk) {
      problems.push_back(name + ": open failed with " + std::to_string(err));
      continue;
    }
    std::string bytes, buf(65536, '\0');
    for (;;) {
      std::size_t got = 0;
      if (f.Read(buf.data(), buf.size(), got) != dosfs::kOk || got == 0) break;
      bytes.append(buf.data(), got);
    }
    out[name] = bytes;
  }
  return out;
}

// Files the protocol rewrites at every visit or keeps empty; what a cut leaves of them is
// no one's content.
bool Volatile(const std::string& name) {
  return name == "locked.lck" || name == "norvoq.wrk" || name == "norvoq.lck";
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsJournal(const std::string& name) { return !name.empty() && name.back() == '$'; }

std::string Show(const std::optional<std::string>& bytes) {
  if (!bytes) return "<missing>";
  std::string out = "\"";
  for (const char c : *bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 32) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> Get(const Files& f, const std::string& name) {
  const auto it = f.find(name);
  if (it == f.end()) return std::nullopt;
  return it->second;
}

enum class Kind {
  kQueue,   // the queue and the jobs it names
  kOneFile, // one file, old or new
  kSettle,  // one file whose committed journal is there from the start: always new
};

struct Scenario {
  std::string name{};
  std::vector<std::string> command{};   // run on the power-cut mount
  std::vector<std::string> env{};       // added to the drive's
  Kind kind = Kind::kQueue;
  std::string file{};                   // kOneFile, kSettle
  std::string mustCall{};               // a call the run must make, or the scenario tests nothing
  std::string said{};                   // what the program prints when it succeeds
  std::function<void(const std::string&)> prepare{};  // extra set-up of the user directory image
};

class PowerCutTest : public ::testing::Test {
 protected:
  std::string base;

  void SetUp() override {
    NORVO_REQUIRE(*kFsBin != '\0', "norvo-powercut-fs was not built (libfuse3-dev missing at configure time)");
    NORVO_REQUIRE_ROOT("mounting the power-cut file system");
    NORVO_REQUIRE(access("/dev/fuse", R_OK | W_OK) == 0, "/dev/fuse is not there");
    char tmpl[] = "/tmp/norvo-powercut-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base = tmpl;
  }
  void TearDown() override {
    if (!base.empty()) {
      for (const char* m : {"/mnt", "/check"}) umount2((base + m).c_str(), MNT_DETACH);
      fs::remove_all(base);
    }
    dosfs::ReloadDrives();
  }

  // The user directory every scenario starts from: settings, a phone book, a document, three
  // waiting faxes sent by norvoctl, the first of them turned into history, and a history entry
  // whose job file is gone.
  std::string MakeImage(const Scenario& s) {
    const std::string user = base + "/image/U";
    fs::create_directories(user);
    WriteAll(user + "/norvo.ini",
             "[Norvo]\r\nCOVER-PAGE=NO\r\nSENDER-NAME=Joe Sender\r\nADDRESS1=1 Main St\r\n"
             "ERROR-RETRY=3\r\nRETRY-INTERVAL=5\r\nCONFIRM=Always\r\nRESOLUTION=STANDARD\r\n");
    WriteAll(user + "/KEYBOOK.PBK",
             "ann ^ Ann Archer ^ Acme ^ 555-0101 ^ day\r\nbob ^ Bob Baker ^ Baker Ltd ^ 555-0102 ^ \r\n");
    WriteAll(user + "/DOC.TXT", std::string("Dear Sir,\r\n") + std::string(700, 'x') + "\r\n");
    WriteAll(user + "/NEW.CSV", "Nickname,Name,Company,Fax,Other Information\r\ncy,Cy Carter,Carter Inc,555-0103,\r\n"
             "dee,Dee Dunn,,555-0104,evenings\r\n");
    for (int i = 0; i < 3; ++i) {
      const Ran r = Execute({NORVOCTL_BIN, "send", "T:\\DOC.TXT", "--to", "555020" + std::to_string(i)},
                            DriveEnv(user));
      EXPECT_EQ(r.code, 0) << r.out;
    }
    std::vector<std::string> lines = norvo_test::SplitAtCrlf(ReadAll(user + "/norvoq.dat"));
    std::string queue;
    bool history = false;
    for (std::string& line : lines) {
      if (!history && line.rfind("QN", 0) == 0) {
        line[0] = 'H';
        line[1] = 'S';
        history = true;
        queue += line + "\r\n" + norvo::FormatQueueLine("HST:\\FD49999.TX") + "\r\n";
        continue;
      }
      queue += line + "\r\n";
    }
    EXPECT_TRUE(history) << ReadAll(user + "/norvoq.dat");
    WriteAll(user + "/norvoq.dat", queue);
    if (s.prepare) s.prepare(user);
    return base + "/image";
  }

  // The first history entry's job file name.
  static std::string HistoryJob(const std::string& queue) {
    for (const std::string& line : norvo_test::SplitAtCrlf(queue)) {
      const norvo::QueueLine q = norvo::ParseQueueLine(line);
      if (q.type == 'H' && q.jobPath != "T:\\FD49999.TX") return q.jobPath.substr(3);
    }
    return "";
  }

  // What is wrong with what a peer that knows only the written protocol (the fax server)
  // reads before any visit (`raw`): a file that was there before holds its old or its new
  // content, or, while a complete journal of it lies beside it (an in-place rewrite that the
  // cut stopped after its commit), anything until the next visit puts the journal in place.
  static std::vector<std::string> PeerView(const Files& raw, const Files& old, const Files& fresh) {
    std::set<std::string> journaled;
    for (const auto& [name, bytes] : raw) {
      if (IsJournal(name)) journaled.insert(Upper(dosfs::journal::CompleteFor(bytes)));
    }
    std::vector<std::string> problems;
    for (const auto& [name, bytes] : old) {
      if (Volatile(name) || IsJournal(name) || journaled.count(Upper(name)) != 0) continue;
      const auto got = Get(raw, name);
      if (got != bytes && got != Get(fresh, name)) {
        problems.push_back("a peer reads " + name + " as neither old nor new, with no journal beside it: " +
                           Show(got));
      }
    }
    return problems;
  }

  // What is wrong with what the next visit finds (`v`), given the directory before (`old`)
  // and after (`fresh`) the run; `final` for a tree a cut after the run's end leaves.
  static std::vector<std::string> Judge(const Scenario& s, const Files& old, const Files& fresh,
                                        const Files& v, bool final) {
    std::vector<std::string> problems;
    auto oneOf = [&](const std::string& name) {
      const auto got = Get(v, name), before = Get(old, name), after = Get(fresh, name);
      if (got != before && got != after) {
        problems.push_back(name + " is neither old nor new: " + Show(got) + "\n    old " + Show(before) +
                           "\n    new " + Show(after));
      }
    };
    if (s.kind == Kind::kSettle) {
      if (Get(v, s.file) != Get(old, "expected")) {
        problems.push_back(s.file + " lost its committed journal's content: " + Show(Get(v, s.file)) +
                           "\n    committed " + Show(Get(old, "expected")));
      }
    } else if (s.kind == Kind::kOneFile) {
      oneOf(s.file);
    } else {
      oneOf("norvoq.dat");
      const auto queue = Get(v, "norvoq.dat");
      if (!queue) problems.push_back("norvoq.dat is missing");
      for (const std::string& line : norvo_test::SplitAtCrlf(queue.value_or(""))) {
        const norvo::QueueLine q = norvo::ParseQueueLine(line);
        if ((q.type != 'Q' && q.type != 'H') || q.jobPath.rfind("T:\\", 0) != 0) continue;
        const std::string job = q.jobPath.substr(3);
        const std::string copy = job.substr(0, job.size() - 2) + "CPY";
        for (const std::string& name : {job, copy}) {
          if (!Get(old, name) && !Get(fresh, name)) continue;  // gone before the run began
          // A history entry may outlive its files: the delete of a sent fax removes them
          // first, and the lists drop such an entry. A waiting fax without them is lost.
          if (!Get(v, name) && q.type == 'Q') {
            problems.push_back("the queue names " + name + ", which is not there (entry " + line + ")");
          } else if (Get(v, name)) {
            oneOf(name);
          }
        }
      }
    }
    if (final) {
      std::set<std::string> names;
      for (const auto& [n, b] : fresh) names.insert(n);
      for (const auto& [n, b] : v) names.insert(n);
      for (const std::string& n : names) {
        if (Volatile(n) || IsJournal(n)) continue;
        if (Get(v, n) != Get(fresh, n)) {
          problems.push_back("after the program's end, " + n + " is " + Show(Get(v, n)) + " instead of " +
                             Show(Get(fresh, n)));
        }
      }
    }
    return problems;
  }

  void RunScenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    const std::string image = MakeImage(s);
    const Files old = ReadDir(image + "/U");
    const std::string cuts = base + "/cuts";
    {
      Mount m(image, base + "/mnt", cuts);
      ASSERT_TRUE(m.Mounted()) << "norvo-powercut-fs did not mount";
      std::vector<std::string> env = DriveEnv(base + "/mnt/U");
      env.insert(env.end(), s.env.begin(), s.env.end());
      const Ran r = Execute(s.command, env);
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_NE(r.out.find(s.said), std::string::npos) << r.out;
      ASSERT_EQ(m.Stop(), 0) << "norvo-powercut-fs failed";
    }
    const Files fresh = ReadDir(cuts + "/live/U");
    const std::vector<CutPoint> points = ReadCuts(cuts);
    ASSERT_FALSE(points.empty()) << "the program changed nothing";
    bool made = false;
    for (const CutPoint& p : points) made = made || p.call.find(s.mustCall) != std::string::npos;
    ASSERT_TRUE(made) << "no call \"" << s.mustCall << "\" among the " << points.size() << " cut points";
    if (s.kind != Kind::kSettle) {
      ASSERT_NE(old, fresh) << "the program changed no file";
    }

    // Each tree once, with the first cut that leaves it; the last cut's trees must hold it all.
    std::map<std::string, int> firstCut;
    std::set<std::string> finals(points.back().states.begin(), points.back().states.end());
    for (const CutPoint& p : points) {
      for (const std::string& st : p.states) firstCut.emplace(st, p.number);
    }
    std::set<std::string> names;
    for (const auto& [n, b] : old) names.insert(n);
    for (const auto& [n, b] : fresh) names.insert(n);
    for (auto it = names.begin(); it != names.end();) it = IsJournal(*it) ? names.erase(it) : std::next(it);

    Mount check(cuts, base + "/check");
    ASSERT_TRUE(check.Mounted()) << "the trees the cuts left did not mount";
    int failed = 0;
    for (const auto& [state, cut] : firstCut) {
      const std::string user = base + "/check/" + state + "/U";
      std::vector<std::string> problems = PeerView(ReadDir(user), old, fresh);
      const Files v = Visit(user, names, problems);
      const std::vector<std::string> judged = Judge(s, old, fresh, v, finals.count(state) != 0);
      problems.insert(problems.end(), judged.begin(), judged.end());
      for (const auto& e : fs::directory_iterator(user)) {
        const std::string n = e.path().filename().string();
        if (IsJournal(n)) problems.push_back("the journal " + n + " is still there after every file was visited");
      }
      if (s.kind == Kind::kQueue) {
        const Ran list = Execute({NORVOCTL_BIN, "--no-wait", "list"}, DriveEnv(user));
        if (list.code != 0) problems.push_back("norvoctl list exits " + std::to_string(list.code) + ": " + list.out);
      }
      if (problems.empty()) continue;
      if (++failed > 4) continue;
      // A tree that the last cut leaves too is shown there: after the program's end.
      const int at = finals.count(state) != 0 ? points.back().number : cut;
      std::ostringstream calls;
      for (const CutPoint& p : points) {
        if (p.number > at - 8 && p.number <= at) calls << "\n    " << p.number << " " << p.call;
      }
      std::ostringstream all;
      for (const std::string& p : problems) all << "\n  " << p;
      ADD_FAILURE() << "a cut after call " << at << " of " << points.size() << " leaves " << state
                    << ", the calls up to it:" << calls.str() << "\n  and the next visit finds:" << all.str();
    }
    EXPECT_EQ(check.Stop(), 0) << "norvo-powercut-fs failed";
    std::cerr << s.name << ": " << points.size() << " cut points, " << firstCut.size()
              << " distinct trees, " << failed << " failed\n";
    fs::remove_all(cuts);
    fs::remove_all(base + "/image");
  }
};

// The file system itself: what the trees of a run's last cut hold of one file, for calls made
// directly. Only a file's sync makes its data last; only its directory's sync its name.
TEST_F(PowerCutTest, ModelKeepsOnlyWhatWasSynced) {
  const std::string big(1024, 'o'), bigNew(1024, 'n');
  struct Case {
    const char* what;
    std::string old;  // the file before, or empty for none
    std::function<void(const std::string& dir)> calls;
    std::set<std::string> left;  // the file's contents the last cut may leave; "-" for none
  };
  auto sync = [](const std::string& path) {
    const int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(fsync(f), 0) << path;
    close(f);
  };
  auto write = [](const std::string& path, const std::string& bytes, int flags, off_t at) {
    const int f = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    EXPECT_EQ(pwrite(f, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size())) << path;
    close(f);
  };
  const std::vector<Case> cases = {
      {"a new file, nothing synced", "", [&](const std::string& d) { write(d + "/F", "data", O_CREAT, 0); },
       {"-", "", "data"}},
      {"a new file synced, its directory not", "",
       [&](const std::string& d) {
         write(d + "/F", "data", O_CREAT, 0);
         sync(d + "/F");
       },
       {"-", "data"}},
      {"a new file and its directory synced", "",
       [&](const std::string& d) {
         write(d + "/F", "data", O_CREAT, 0);
         sync(d + "/F");
         sync(d);
       },
       {"data"}},
      {"a file rewritten in place, not synced", "old content",
       [&](const std::string& d) {
         write(d + "/F", "new", 0, 0);
         EXPECT_EQ(truncate((d + "/F").c_str(), 3), 0);
       },
       {"old content", "new content", "old", "new"}},
      {"a file rewritten in place and synced", "old content",
       [&](const std::string& d) {
         write(d + "/F", "new", 0, 0);
         EXPECT_EQ(truncate((d + "/F").c_str(), 3), 0);
         sync(d + "/F");
       },
       {"new"}},
      {"two sectors written over, not synced", big, [&](const std::string& d) { write(d + "/F", bigNew, 0, 0); },
       {big, bigNew, bigNew.substr(0, 512) + big.substr(512), big.substr(0, 512) + bigNew.substr(512)}},
      {"a synced new file renamed over, its directory not synced", "old",
       [&](const std::string& d) {
         write(d + "/T", "new", O_CREAT, 0);
         sync(d + "/T");
         EXPECT_EQ(rename((d + "/T").c_str(), (d + "/F").c_str()), 0);
       },
       {"old", "new"}},
      {"a synced new file renamed over, its directory synced", "old",
       [&](const std::string& d) {
         write(d + "/T", "new", O_CREAT, 0);
         sync(d + "/T");
         EXPECT_EQ(rename((d + "/T").c_str(), (d + "/F").c_str()), 0);
         sync(d);
       },
       {"new"}},
      {"a file rewritten in place, fdatasync", "old content",
       [&](const std::string& d) {
         const int f = open((d + "/F").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         EXPECT_EQ(::write(f, "new", 3), 3);
         EXPECT_EQ(fdatasync(f), 0);
         close(f);
       },
       {"new"}},
      {"a file linked to a new name, its directory not synced", "",
       [&](const std::string& d) {
         write(d + "/G", "data", O_CREAT, 0);
         sync(d + "/G");
         sync(d);
         EXPECT_EQ(link((d + "/G").c_str(), (d + "/F").c_str()), 0);
       },
       {"-", "data"}},
      {"a file unlinked, its directory not synced", "old",
       [&](const std::string& d) { EXPECT_EQ(unlink((d + "/F").c_str()), 0); }, {"-", "old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = base + "/image", cuts = base + "/cuts";
    fs::create_directories(image + "/D");
    if (!c.old.empty()) WriteAll(image + "/D/F", c.old);
    {
      Mount m(image, base + "/mnt", cuts);
      ASSERT_TRUE(m.Mounted());
      c.calls(base + "/mnt/D");
      ASSERT_EQ(m.Stop(), 0);
    }
    const std::vector<CutPoint> points = ReadCuts(cuts);
    ASSERT_FALSE(points.empty());
    std::set<std::string> left;
    for (const std::string& st : points.back().states) {
      const std::string f = cuts + "/" + st + "/D/F";
      left.insert(fs::exists(f) ? ReadAll(f) : "-");
    }
    EXPECT_EQ(left, c.left);
    fs::remove_all(cuts);
    fs::remove_all(image);
  }
}

TEST_F(PowerCutTest, SendByRename) {
  RunScenario({.name = "norvoctl send",
               .command = {NORVOCTL_BIN, "send", "T:\\DOC.TXT", "--to", "5550300"},
               .mustCall = "rename /U/.norvoq.dat",
               .said = "T:\\FD"});
}

TEST_F(PowerCutTest, SendInPlace) {
  RunScenario({.name = "the client's submission, in place",
               .command = {QUEUE_OP_BIN, "T:\\", "submit", "T:\\DOC.TXT", "5550300"},
               .env = {"QUEUE_OP_IN_PLACE=1"},
               .mustCall = "write /U/norvoq.dat",
               .said = "RESULT queued"});
}

TEST_F(PowerCutTest, QueueRewriteInPlace) {
  // The purge drops the entry whose job file is gone: the queue gets shorter.
  RunScenario({.name = "queue rewrite in place",
               .command = {QUEUE_OP_BIN, "T:\\", "purge-missing"},
               .env = {"QUEUE_OP_IN_PLACE=1"},
               .mustCall = "truncate /U/norvoq.dat",
               .said = "RESULT done"});
}

TEST_F(PowerCutTest, QueueRewriteByRename) {
  // norvoctl delete of a sent fax: its job file and copy go, then its history entry.
  Scenario s{.name = "queue rewrite by rename", .mustCall = "rename /U/.norvoq.dat"};
  s.prepare = [&s](const std::string& user) {
    s.command = {NORVOCTL_BIN, "delete", HistoryJob(ReadAll(user + "/norvoq.dat"))};
  };
  RunScenario(s);
}

TEST_F(PowerCutTest, PhoneBookSave) {
  RunScenario({.name = "phone book save",
               .command = {NORVOCTL_BIN, "phonebook", "import", "T:\\NEW.CSV", "T:\\KEYBOOK.PBK", "--merge"},
               .kind = Kind::kOneFile,
               .file = "KEYBOOK.PBK",
               .mustCall = "rename /U/.KEYBOOK.PBK"});
}

TEST_F(PowerCutTest, SettingsSave) {
  for (const bool inPlace : {false, true}) {
    RunScenario({.name = inPlace ? "settings save in place" : "settings save by rename",
                 .command = {POWERCUT_OP_BIN, "settings-save", "Ann Other"},
                 .env = {inPlace ? "NORVO_POWERCUT_IN_PLACE=1" : "NORVO_POWERCUT_IN_PLACE=0"},
                 .kind = Kind::kOneFile,
                 .file = "norvo.ini",
                 .mustCall = inPlace ? "write /U/norvo.ini" : "rename /U/.norvo.ini",
                 .said = "RESULT 0"});
  }
}

TEST_F(PowerCutTest, JournalSettle) {
  // A DOS station died in the middle of its in-place rewrite of the queue, after its journal's
  // commit: the queue is half new, half old, and the journal holds the new queue. Every cut of
  // the settle must leave the new queue to the visit after it.
  RunScenario({.name = "journal settle",
               .command = {DOSFS_OP_BIN, "visit", "T:\\norvoq.dat"},
               .kind = Kind::kSettle,
               .file = "norvoq.dat",
               .mustCall = "unlink /U/NORVOQ.DA$",
               .said = "RESULT 0",
               .prepare = [](const std::string& user) {
                 const std::string old = ReadAll(user + "/norvoq.dat");
                 std::string fresh = old;
                 const std::string gone = norvo::FormatQueueLine("HST:\\FD49999.TX") + "\r\n";
                 fresh.erase(fresh.find(gone), gone.size());
                 WriteAll(user + "/NORVOQ.DA$", dosfs::journal::Encode("NORVOQ.DAT", fresh));
                 WriteAll(user + "/norvoq.dat", fresh.substr(0, fresh.size() / 2) + old.substr(fresh.size() / 2));
                 WriteAll(user + "/expected", fresh);
               }});
}

}  // namespace
