// A careless user at the keyboard and mouse: from the main menu and from each working form
// shown directly, a long seeded stream of random keys, clicks and message box answers, on a
// user directory with a phone book, a document and a queue of a few jobs. Nothing may abort
// or hang, and afterwards the queue must still be a queue file (30-character lines and the
// Ctrl-Z line) and every job file complete. A failing run names its form and seed; the same
// seed replays the same events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/backend.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace norvo {
namespace {

constexpr int kRounds = 6;            // fresh program starts per run, on the same directory
constexpr int kEventsPerRound = 400;  // keys, clicks and waits per start
constexpr auto kHangLimit = std::chrono::seconds(60);

// Aborts the process when a run takes far longer than it should: a modal loop or handler
// that never returns. The harness itself never waits on the real clock.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, kHangLimit, [this] { return done_; })) {
        std::fprintf(stderr, "monkey run hung: %s\n", what_.c_str());
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

std::string Job(const std::string& name, const std::string& fax, const std::string& extra) {
  return "#RECIP_NAME " + name + "\r\n#RECIP_COMP Acme\r\n#FAX " + fax +
         "\r\n#REF R1\r\n#SUBMIT 01-Jan-2027 10:00\r\n#ORIGINAL T:\\U\\LETTER.TXT\r\n"
         "#COPY T:\\U\\" + extra + "\r\n\x1a\r\n";
}

void MakeUserDir(const dosfs::testing::TempDrive& drive) {
  drive.MakeHostDir("U");
  drive.MakeHostDir("U/SUB");
  drive.WriteHostFile("U/KEYBOOK.PBK",
                      "ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ Mornings only\r\n"
                      "BOB ^ Bob Jones ^ Jones Haulage ^ 0161 555 0202 ^ \r\n"
                      "\x81LLI ^ J\x81rgen M\x94ller ^ Stra\xe1" "e ^ 0049 555 1 ^ \r\n");
  drive.WriteHostFile("U/OTHER.PBK", "CY ^ Cy Twombly ^ ^ 555 ^ x\r\n");
  drive.WriteHostFile("U/LETTER.TXT", "Dear customer,\r\n\r\nThis is a test fax.\r\n");
  drive.WriteHostFile("U/norvo.ini", "SENDER-NAME=Tester\r\nRETRIES=3\r\n");
  const auto line = [](const std::string& e) { return e + std::string(30 - e.size(), ' ') + "\r\n"; };
  drive.WriteHostFile("U/norvoq.dat", line("QNT:\\U\\FD11.TX") + line("QNT:\\U\\FD12.TX") +
                                          line("HNT:\\U\\FD13.TX") + line("HFT:\\U\\FD14.TX") +
                                          line("HDT:\\U\\FD15.TX") + "\x1a\r\n");
  drive.WriteHostFile("U/FD11.TX", Job("Adam Smith", "0171 555 0101", "FD11.CPY"));
  drive.WriteHostFile("U/FD12.TX", Job("Bob Jones", "0161 555 0202", "FD12.CPY"));
  drive.WriteHostFile("U/FD13.TX", Job("Cy", "555", "FD13.CPY") +
                                       "#STATUS Sent\r\n#PROCESS 01-Jan-2027 11:00\r\n"
                                       "#CSI 555\r\n#NUMPAGE 1\r\n");
  drive.WriteHostFile("U/FD14.TX",
                      Job("Dee", "556", "FD14.CPY") + "#STATUS Failed\r\n#PROCESS 02-Jan-2027 11:00\r\n");
  drive.WriteHostFile("U/FD15.TX", Job("Eve", "557", "FD15.CPY"));
  for (const char* copy : {"U/FD11.CPY", "U/FD12.CPY", "U/FD13.CPY", "U/FD14.CPY", "U/FD15.CPY"})
    drive.WriteHostFile(copy, "Dear customer,\r\n");
}

// Splits bytes into CR LF lines; `complete` tells whether the last one ended in CR LF.
std::vector<std::string> Lines(const std::string& bytes, bool* complete) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  *complete = true;
  while (at < bytes.size()) {
    const auto end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(at));
      *complete = false;
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

void ExpectSoundUserDir(const dosfs::testing::TempDrive& drive, const std::string& what) {
  const auto queue = drive.ReadHostFile("U/norvoq.dat");
  ASSERT_TRUE(queue.has_value()) << what << ": the queue file is gone";
  bool complete = false;
  const auto lines = Lines(*queue, &complete);
  EXPECT_TRUE(complete) << what << ": queue ends mid-line";
  ASSERT_FALSE(lines.empty()) << what << ": empty queue file";
  // The Ctrl-Z line ends every rewrite except the purge of the history, which leaves it out.
  const std::size_t entries = lines.back() == "\x1a" ? lines.size() - 1 : lines.size();
  for (std::size_t i = 0; i < entries; ++i)
    EXPECT_EQ(lines[i].size(), 30u) << what << ": queue line " << i << " '" << lines[i] << "'";
  EXPECT_FALSE(drive.HostExists("U/locked.lck")) << what << ": the server lock was left";

  std::istringstream names(drive.ListHost("U"));
  for (std::string name; names >> name;) {
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".TX") != 0) continue;
    const std::string bytes = drive.ReadHostFile("U/" + name).value_or("");
    bool done = false;
    const auto jl = Lines(bytes, &done);
    const bool hasEnd = done && !jl.empty() &&
                        std::find(jl.begin(), jl.end(), "\x1a") != jl.end();
    EXPECT_TRUE(hasEnd) << what << ": job file " << name << " is partial: '" << bytes << "'";
    for (const auto& l : jl) {
      if (l == "\x1a") continue;
      EXPECT_EQ(l.substr(0, 1), "#") << what << ": " << name << " line '" << l << "'";
    }
  }
}

// The careless user. Weighted so that the forms' own keys dominate, with some typing of
// sensible words (paths, nicknames) so that sends and phone book changes get through.
class Monkey {
 public:
  explicit Monkey(std::uint32_t seed) : rng_(seed) {}

  void Feed(forms::testing::Session& s, int events) {
    static const char* const kNamed[] = {
        "Tab", "Tab", "Tab", "BTab", "BTab", "Enter", "Enter", "Space", "Space", "Escape",
        "Up", "Down", "Down", "Left", "Right", "PgUp", "PgDn", "Home", "End", "F4", "F4",
        "BSpace", "DC", "IC", "M-Down", "F1", "F10"};
    static const char* const kWords[] = {
        "T:\\U\\LETTER.TXT", "LETTER.TXT", "T:\\U\\NOPE.TXT", "T:\\U\\SUB\\", "ADAM", "BOB",
        "0171 555", "NEW.PBK", "T:\\U\\NEW.PBK", "T:\\U\\OTHER.PBK", "12-Dec-2027 10:00",
        "99", "-1", "0", "10", "^", "T:\\U\\KEYBOOK.PBK", "*.*", "A:", "..",
        "Stra\xe1\x65", "\x81\x84\x94"};
    for (int i = 0; i < events; ++i) {
      const int pick = Below(100);
      if (pick < 40) {
        s.Keys(kNamed[Below(std::size(kNamed))]);
      } else if (pick < 55) {
        s.Keys(std::string("M-") + static_cast<char>('a' + Below(26)));
      } else if (pick < 67) {
        s.Key(' ' + Below(95));  // printable ASCII
      } else if (pick < 71) {
        s.Key(0x80 + Below(0x7f));  // code-page letters and symbols
      } else if (pick < 76) {
        s.Type(kWords[Below(std::size(kWords))]);
      } else if (pick < 90) {
        s.Click(Below(forms::kScreenRows), Below(forms::kScreenCols));
      } else if (pick < 94) {
        s.DoubleClick(Below(forms::kScreenRows), Below(forms::kScreenCols));
      } else if (pick < 96) {
        s.Wheel(Below(forms::kScreenRows), Below(forms::kScreenCols), Below(2) != 0 ? 1 : -1);
      } else if (pick < 98) {
        s.Wait(Below(3) == 0 ? 11000 : 500);
      } else {
        s.Resize();
      }
    }
  }

  int Answer() { return Below(3) == 0 ? forms::kCancel : forms::kOK; }
  int Below(std::size_t n) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_));
  }

 private:
  std::mt19937 rng_;
};

struct MonkeyCase {
  const char* form;
  std::uint32_t seed;
};
void PrintTo(const MonkeyCase& c, std::ostream* os) { *os << c.form << " seed " << c.seed; }

class MonkeyTest : public ::testing::TestWithParam<MonkeyCase> {};

TEST_P(MonkeyTest, RandomUseLeavesTheUserDirectorySound) {
  const MonkeyCase& c = GetParam();
  dosfs::testing::TempDrive drive{'T'};
  // Only the temporary drive: the monkey must not reach the host's files.
  dosfs::ConfigureDrives("T=" + dosfs::DriveRoot('T'));
  dosfs::ChangeDrive('T');
  MakeUserDir(drive);
  dosfs::SetFixedTime({.year = 2027, .month = 1, .day = 5, .hour = 9, .minute = 30});
  dosfs::SetFakeEnv("NORVOUSR", "T:\\U\\");

  Monkey monkey(c.seed);
  for (int round = 0; round < kRounds; ++round) {
    const std::string what = std::string(c.form) + " seed " + std::to_string(c.seed) +
                             " round " + std::to_string(round);
    {
      Watchdog watchdog(what);
      forms::testing::Session session;
      dosfs::Randomize(c.seed * 31u + static_cast<std::uint32_t>(round));

      // Odd rounds answer message boxes with the random keys on the real box; even rounds
      // take random OK / Cancel answers.
      if (round % 2 == 1) {
        session.InteractiveMessageBoxes();
      } else {
        for (int i = 0; i < kEventsPerRound; ++i) session.Answer(monkey.Answer());
      }
      monkey.Feed(session, kEventsPerRound);
      // When the events run out the harness closes forms with Esc; the forms that keep
      // their contents between showings ignore Esc and are left, as a user would, by OK.
      int closes = 0;
      std::function<void()> closer = [&] {
        const std::string top = forms::ActiveForm().Name();
        const bool keeps = top == "BroadcastForm" || top == "CommentForm" || top == "CustomizeForm";
        if (++closes > 200 || (top == c.form && !keeps)) return;
        session.Keys(keeps ? "Escape M-o" : "Escape");  // Esc closes an open drop-down first
        session.Do(closer);
      };
      session.Do(closer);
      // The program may end early (Exit); start it again until the events are used up.
      for (int start = 0; start < 20 && session.PendingSteps() > 0; ++start) {
        forms::UnloadAll();
        ResetSharedState();
        UserDir = "T:\\U\\";
        QueueFilePath = UserDir + "norvoq.dat";
        LockFilePath = UserDir + "locked.lck";
        WorkFilePath = UserDir + "norvoq.wrk";
        SettingsFilePath = UserDir + "norvo.ini";
        LoadSettings();
        PhoneBookPath = DefaultPhoneBook;
        session.Show(c.form);
      }
    }
    ExpectSoundUserDir(drive, what);
    if (HasFailure()) return;
  }
}

std::vector<MonkeyCase> Cases() {
  std::vector<MonkeyCase> cases;
  for (const char* form : {"SrMain", "Statusform", "SendForm", "ToDoForm", "HISTORYFORM",
                           "PhoneBookForm", "CustomizeForm"})
    for (std::uint32_t seed : {1u, 2u, 3u}) cases.push_back({form, seed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Forms, MonkeyTest, ::testing::ValuesIn(Cases()),
                         [](const auto& tc) {
                           return std::string(tc.param.form) + "_" + std::to_string(tc.param.seed);
                         });

}  // namespace
}  // namespace norvo
