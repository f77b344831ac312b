// norvoctl's phone book verbs and its settings as the real program meets them: imports at
// the same moment, an error at every system call of an import, the peak memory of export and
// import on books of every shape up to the largest a book may be, books too big for that,
// settings held by another station and a settings file of gigabytes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/phonebook/phonebook.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "tests/support/crlf.h"
#include "tests/support/process.h"
#include "tests/support/require.h"
#include "tests/support/slow_build.h"
#include "tools/norvoctl/norvoctl.h"
#include "tools/norvoctl/tests/spawn.h"

namespace norvoctl {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using norvo_test::Crlf;

// The memory bounds are measured on the default build; the sanitizer build runs smaller
// books through the same checks of what the programs say and do.
// What a command that refuses a book too big, or passes over most of a huge settings file,
// may take beyond what it takes anyway.
#ifdef NORVO_TEST_SLOW_BUILD
constexpr long kAllowanceKiB = 16 * 1024;  // the sanitizer's own bookkeeping
#else
constexpr long kAllowanceKiB = 2 * 1024;
#endif

struct Proc {
  int code = -1;  // the exit code; 128 + the signal of a program killed
  std::string out, err;
  long peakKiB = 0;   // the peak resident memory
  double seconds = 0;  // wall clock
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class BooksTest : public ::testing::Test {
 protected:
  dosfs::testing::TempDrive drive{'T'};
  std::string io = drive.Root() + "-io/";

  void SetUp() override {
    fs::create_directories(io);
    drive.WriteHostFile("norvo.ini", Crlf({"[Norvo]", "SENDER-NAME=Joe Sender"}));
  }
  void TearDown() override { fs::remove_all(io); }

  std::vector<std::string> Env() const { return norvoctl_test::UserEnv(drive.Root()); }

  // Starts a program with the user's environment; its streams go to files named by `tag`.
  pid_t Start(const std::vector<std::string>& args, const std::string& tag,
              const std::string& input = "/dev/null") const {
    return norvoctl_test::Spawn(args, Env(), io + tag, input);
  }

  Proc Finish(pid_t pid, const std::string& tag,
              std::chrono::steady_clock::time_point started =
                  std::chrono::steady_clock::now()) const {
    Proc p;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    p.peakKiB = usage.ru_maxrss;
    p.out = ReadFile(io + tag + ".out");
    p.err = ReadFile(io + tag + ".err");
    fs::remove(io + tag + ".out");
    fs::remove(io + tag + ".err");
    return p;
  }

  // norvoctl, its peak memory measured by norvo-peak.
  Proc Ctl(std::vector<std::string> args, const std::string& input = "/dev/null") const {
    const std::string peak = io + "peak";
    args.insert(args.begin(), {PEAK_BIN, peak, NORVOCTL_BIN});
    const auto started = std::chrono::steady_clock::now();
    Proc p = Finish(Start(args, "norvoctl", input), "norvoctl", started);
    p.peakKiB = -1;
    std::sscanf(ReadFile(peak).c_str(), "PEAK %ld", &p.peakKiB);
    fs::remove(peak);
    return p;
  }

  std::string Host(const std::string& name) const {
    return drive.ReadHostFile(name).value_or("<missing>");
  }

  // The host names in the user directory other than the ones given.
  std::set<std::string> Others(std::set<std::string> known) const {
    std::set<std::string> others;
    for (const auto& e : fs::directory_iterator(drive.Root())) {
      const std::string n = e.path().filename().string();
      if (!known.count(n)) others.insert(n);
    }
    return others;
  }
};

std::string Csv(const std::vector<std::vector<std::string>>& rows) {
  std::string s = "Nickname,Name,Company,Fax,Other Information\r\n";
  for (const auto& r : rows) s += r[0] + "," + r[1] + "," + r[2] + "," + r[3] + "," + r[4] + "\r\n";
  return s;
}

// ---- Imports at the same moment -----------------------------------------------------------

// Ten imports at once, first into a book that does not exist yet, then into the book they
// made: every import says it is done, and every record of every import is in the book,
// once, with the records that were there before.
TEST_F(BooksTest, ImportsAtTheSameMomentKeepEveryRecord) {
  constexpr int kImports = 10, kEach = 8;
  std::vector<std::string> expected;  // records, sorted as the book keeps them
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "a new book" : "the book they made");
    std::vector<pid_t> pids;
    for (int i = 0; i < kImports; ++i) {
      std::vector<std::vector<std::string>> rows;
      for (int k = 0; k < kEach; ++k) {
        const std::string id = std::to_string(round) + std::to_string(i) + std::to_string(k);
        rows.push_back({"n" + id, "Name " + id, "Co", "555" + id, ""});
        expected.push_back("n" + id + " ^ Name " + id + " ^ Co ^ 555" + id + " ^ ");
      }
      const std::string file = "IN" + std::to_string(i) + ".CSV";
      drive.WriteHostFile(file, Csv(rows));
      pids.push_back(
          Start({NORVOCTL_BIN, "phonebook", "import", "T:\\" + file}, "i" + std::to_string(i)));
    }
    for (int i = 0; i < kImports; ++i) {
      const Proc p = Finish(pids[static_cast<std::size_t>(i)], "i" + std::to_string(i));
      EXPECT_EQ(p.code, 0) << p.err;
      EXPECT_THAT(p.err, HasSubstr("8 entries read;"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Host("KEYBOOK.PBK"), Crlf(expected));
  }
}

// ---- An error at every system call ---------------------------------------------------------

// An import whose book lies in the user directory, under strace: first the calls that touch
// the directory are counted, then the import runs once for each of them with an input/output
// error injected there. Whatever fails, the exit code tells the truth: 0 and the book holds
// its old records and the new one, or a file error (3) and the book is as it was, with no
// file left beside it.
TEST_F(BooksTest, AnErrorAtAnySystemCallOfAnImportIsToldTruly) {
  NORVO_REQUIRE_PROGRAM("strace");
  const std::string before = Crlf({"a ^ Ann ^  ^ 1 ^ ", "b ^ Bob ^  ^ 2 ^ "});
  const std::string after = Crlf({"a ^ Ann ^  ^ 1 ^ ", "b ^ Bob ^  ^ 2 ^ ", "c ^ Cy ^  ^ 3 ^ "});
  const std::string input = Csv({{"c", "Cy", "", "3", ""}});
  auto arrange = [&] {
    drive.WriteHostFile("KEYBOOK.PBK", before);
    drive.WriteHostFile("IN.CSV", input);
  };
  const std::set<std::string> files = {"KEYBOOK.PBK", "IN.CSV", "norvo.ini"};
  const std::vector<std::string> import = {NORVOCTL_BIN, "phonebook", "import", "T:\\IN.CSV"};
  const std::string filter = "trace=%file,%desc";

  // The calls of each kind, and which of them name the directory (by path or by descriptor).
  arrange();
  const std::string trace = io + "trace";
  {
    std::vector<std::string> args = {"strace", "-qq", "-y", "-E", norvo_test::kNoLeakCheck, "-o",
                                     trace, "-e", filter};
    args.insert(args.end(), import.begin(), import.end());
    const Proc p = Finish(Start(args, "count"), "count");
    ASSERT_EQ(p.code, 0) << p.err;
    ASSERT_EQ(Host("KEYBOOK.PBK"), after);
  }
  std::vector<std::pair<std::string, int>> targets;  // (call, nth of its kind)
  {
    std::map<std::string, int> seen;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t paren = line.find('(');
      if (paren == std::string::npos || line.find("resumed") != std::string::npos) continue;
      const std::string name = line.substr(0, paren);
      const int n = ++seen[name];
      // (A close that fails has still closed the descriptor; strace would leave it open.)
      if (line.find(drive.Root()) != std::string::npos && name != "close") {
        targets.emplace_back(name, n);
      }
    }
  }
  ASSERT_GT(targets.size(), 30u);

  int done = 0, refused = 0;
  for (const auto& [name, n] : targets) {
    SCOPED_TRACE(name + " #" + std::to_string(n));
    arrange();
    std::vector<std::string> args = {"strace", "-qq", "-E", norvo_test::kNoLeakCheck, "-o",
                                     "/dev/null", "-e", "trace=" + name, "-e",
                                     "inject=" + name + ":error=EIO:when=" + std::to_string(n)};
    args.insert(args.end(), import.begin(), import.end());
    const Proc p = Finish(Start(args, "fault"), "fault");
    const std::string book = Host("KEYBOOK.PBK");
    if (p.code == 0) {
      ++done;
      EXPECT_EQ(book, after) << p.err;
    } else {
      ++refused;
      EXPECT_EQ(p.code, kExitFile) << p.err;
      EXPECT_EQ(book, before) << p.err;
      EXPECT_THAT(p.err, HasSubstr("norvoctl: ")) << "a failure that says nothing";
    }
    EXPECT_EQ(Others(files), std::set<std::string>{}) << p.err;
  }
  std::printf("an error at each of %zu system calls: %d imports done, %d refused\n",
              targets.size(), done, refused);
  EXPECT_GT(done, 0);
  EXPECT_GT(refused, 0);
}

// ---- Memory ---------------------------------------------------------------------------------

// The shapes of a book, each near the largest a book may be (its bytes, or its records).
struct Shape {
  const char* what;
  std::string bytes;
};

std::vector<Shape> Shapes() {
#ifdef NORVO_TEST_SLOW_BUILD
  constexpr int kScale = 8;  // an eighth of every shape
#else
  constexpr int kScale = 1;
#endif
  // (Room for one more, which an import adds.)
  const int records = static_cast<int>(norvo::kMaxPhoneRecords - 1) / kScale;
  const std::size_t bytes = static_cast<std::size_t>(norvo::kMaxPhoneBookBytes) / kScale;
  std::vector<Shape> shapes;
  auto many = [&](const char* what, std::size_t other, const char* end) {
    std::string b;
    for (int i = 0; i < records; ++i) {
      b += "n" + std::to_string(i) + " ^ Name " + std::to_string(i) + " ^ Company ^ 555 " +
           std::to_string(i) + " ^ " + std::string(other, 'i') + end;
    }
    shapes.push_back({what, std::move(b)});
  };
  many("short records", 10, "\r\n");
  many("records ended by carriage returns alone", 10, "\r");
  many("long records", bytes / static_cast<std::size_t>(records) - 48, "\r\n");
  shapes.push_back({"one record", std::string(bytes - 64, 'x') + " ^ One ^  ^ 1 ^ \r\n"});
  return shapes;
}

// The peak memory of export and import on each shape, above what the same verb needs with an
// empty book, stays within three times the book's size. (An import reads its file a piece at
// a time: here it adds one entry, and it puts the book's own export back as the whole book.)
TEST_F(BooksTest, ExportAndImportCostAtMostThreeTimesTheBook) {
  drive.WriteHostFile("ONE.CSV", Csv({{"zz", "Zed", "", "9", ""}}));
  drive.WriteHostFile("KEYBOOK.PBK", "");
  const long exportBase = Ctl({"phonebook", "export"}).peakKiB;
  drive.WriteHostFile("EMPTY.CSV", Csv({}));
  const long importBase = Ctl({"phonebook", "import", "T:\\ONE.CSV"}).peakKiB;
  ASSERT_GT(exportBase, 0);
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    const long size = static_cast<long>(shape.bytes.size());
    auto check = [&](const char* verb, const Proc& p, long base) {
      const double perByte = static_cast<double>(std::max(0L, p.peakKiB - base)) * 1024.0 /
                             static_cast<double>(size);
      std::printf("memory: %s of %ld bytes of %s: peak %ld KiB, %.2f bytes per byte of the book\n",
                  verb, size, shape.what, p.peakKiB, perByte);
#ifndef NORVO_TEST_SLOW_BUILD
      EXPECT_LE(perByte, 3.0) << verb;
#endif
    };
    for (const char* format : {"csv", "vcard"}) {
      drive.WriteHostFile("KEYBOOK.PBK", shape.bytes);
      const Proc p = Ctl({"phonebook", "export", "--format", format});
      EXPECT_EQ(p.code, 0) << p.err;
      check(format, p, exportBase);
      drive.WriteHostFile(std::string("EXPORT.") + format, p.out);
    }
    drive.WriteHostFile("KEYBOOK.PBK", shape.bytes);
    Proc p = Ctl({"phonebook", "import", "T:\\ONE.CSV"});
    EXPECT_EQ(p.code, 0) << p.err;
    check("import of one entry", p, importBase);
    // The book as the client saves it (sorted, CR LF), less the entry added.
    std::string saved = Host("KEYBOOK.PBK");
    const std::string added = "zz ^ Zed ^  ^ 9 ^ \r\n";
    ASSERT_NE(saved.find(added), std::string::npos);
    saved.erase(saved.find(added), added.size());
    for (const char* format : {"csv", "vcard"}) {
      drive.WriteHostFile("COPY.PBK", "old ^ Old ^  ^ 1 ^ \r\n");
      p = Ctl({"phonebook", "import", std::string("T:\\EXPORT.") + format, "T:\\COPY.PBK",
               "--replace"});
      EXPECT_EQ(p.code, 0) << p.err;
      check("import of the whole book", p, importBase);
      EXPECT_TRUE(Host("COPY.PBK") == saved) << format << ": not the book that was exported";
    }
  }
}

// Books beyond the limits: a sparse file of 4 GiB, one a byte too long, megabytes of line
// feeds, one record too many. Export and import say the book is too big (a file error, 3),
// at once and without taking memory, and an import leaves the book as it was.
TEST_F(BooksTest, BooksTooBigAreRefusedAtOnceAndCostNothing) {
  drive.WriteHostFile("ONE.CSV", Csv({{"zz", "Zed", "", "9", ""}}));
  drive.WriteHostFile("KEYBOOK.PBK", "");
  const long exportBase = Ctl({"phonebook", "export"}).peakKiB;
  const long importBase = Ctl({"phonebook", "import", "T:\\ONE.CSV"}).peakKiB;
  std::string records;
  for (std::size_t i = 0; i <= norvo::kMaxPhoneRecords; ++i) {
    records += "r" + std::to_string(i) + "\r\n";
  }
  const struct {
    const char* what;
    std::int64_t sparse;  // a sparse file of this size, when not 0
    std::string bytes;
  } cases[] = {
      {"a sparse file of 4 GiB", std::int64_t{4} << 30, ""},
      {"a byte more than a book may hold", norvo::kMaxPhoneBookBytes + 1, ""},
      {"line feeds", 0, std::string(static_cast<std::size_t>(norvo::kMaxPhoneBookBytes), '\n')},
      {"one record too many", 0, records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto arrange = [&] {
      if (c.sparse == 0) {
        drive.WriteHostFile("KEYBOOK.PBK", c.bytes);
      } else {
        drive.WriteHostFile("KEYBOOK.PBK", "");
        ASSERT_EQ(truncate(drive.Host("KEYBOOK.PBK").c_str(), c.sparse), 0);
      }
    };
    arrange();
    const struct stat before = [&] {
      struct stat st {};
      stat(drive.Host("KEYBOOK.PBK").c_str(), &st);
      return st;
    }();
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"phonebook", "export"},
          std::vector<std::string>{"phonebook", "import", "T:\\ONE.CSV"}}) {
      const Proc p = Ctl(verb);
      EXPECT_EQ(p.code, kExitFile) << verb[1];
      EXPECT_EQ(p.err, "norvoctl: Phone book T:\\KEYBOOK.PBK is too big - It cannot be read\n")
          << verb[1];
      EXPECT_EQ(p.out, "");
      const long base = verb[1] == "export" ? exportBase : importBase;
      EXPECT_LT(p.peakKiB - base, kAllowanceKiB) << verb[1] << ": " << p.peakKiB << " KiB";
      EXPECT_LT(p.seconds, 2.0) << verb[1];
      struct stat st {};
      ASSERT_EQ(stat(drive.Host("KEYBOOK.PBK").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, before.st_size);
      EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(st.st_ino, before.st_ino) << "the book was rewritten";
    }
  }
}

// An import that would make the book too big is refused (4) before the book is touched, and
// so is a file of more entries than a book holds; the first hundred rejected lines are named
// and the rest counted.
TEST_F(BooksTest, ImportsBeyondWhatABookHoldsAreRefused) {
  const std::string book = "a ^ Ann ^  ^ 1 ^ \r\n";
  std::vector<std::vector<std::string>> many;
  for (std::size_t i = 0; i <= norvo::kMaxPhoneRecords; ++i) {
    many.push_back({"n" + std::to_string(i), "", "", "1", ""});
  }
  drive.WriteHostFile("MANY.CSV", Csv(many));
  many.pop_back();
  drive.WriteHostFile("FULL.CSV", Csv(many));  // the book's one entry makes one too many
  std::string bad = "Nickname,Name,Company,Fax,Other Information\r\n";
  for (int i = 0; i < 150; ++i) bad += "x,,,,\r\n";
  drive.WriteHostFile("BAD.CSV", bad);
  const struct {
    const char* file;
    std::string message;  // the start of the last line of standard error
  } cases[] = {
      {"MANY.CSV", "norvoctl: T:\\MANY.CSV: more entries than a phone book holds (32767 entries, "
                   "8 MiB); the phone book T:\\KEYBOOK.PBK is unchanged\n"},
      {"FULL.CSV", "norvoctl: the phone book T:\\KEYBOOK.PBK would hold 32768 entries of "},
      {"BAD.CSV", "norvoctl: 150 rejected; the phone book T:\\KEYBOOK.PBK is unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    drive.WriteHostFile("KEYBOOK.PBK", book);
    const Proc p = Ctl({"phonebook", "import", std::string("T:\\") + c.file});
    EXPECT_EQ(p.code, kExitBadInput) << p.err;
    EXPECT_EQ(Host("KEYBOOK.PBK"), book);
    const std::string last = p.err.substr(p.err.rfind('\n', p.err.size() - 2) + 1);
    EXPECT_THAT(last, ::testing::StartsWith(c.message));
  }
  const Proc p = Ctl({"phonebook", "import", "T:\\BAD.CSV"});
  EXPECT_THAT(p.err, HasSubstr("T:\\BAD.CSV: line 101: a missing number\n"));
  EXPECT_THAT(p.err, Not(HasSubstr("line 102:")));
  EXPECT_THAT(p.err, HasSubstr("T:\\BAD.CSV: and 50 more\n"));
}

// ---- Settings -------------------------------------------------------------------------------

// Another station holds the settings file while it rewrites it: norvoctl waits for it, and
// takes its settings (here the phone book) rather than the defaults.
TEST_F(BooksTest, SettingsHeldByAnotherStationAreWaitedFor) {
  drive.WriteHostFile("norvo.ini", Crlf({"[Norvo]", "PHONE-BOOK=T:\\OTHER.PBK"}));
  drive.WriteHostFile("OTHER.PBK", "o ^ Other ^  ^ 7 ^ \r\n");
  drive.WriteHostFile("KEYBOOK.PBK", "k ^ Key ^  ^ 8 ^ \r\n");
  dosfs::File hold;
  ASSERT_EQ(
      hold.OpenBinary("T:\\norvo.ini", dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive), 0);
  const pid_t pid = Start({NORVOCTL_BIN, "phonebook", "export"}, "held");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  hold.Close();
  const Proc p = Finish(pid, "held");
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("Other"));
  EXPECT_THAT(p.out, Not(HasSubstr("Key")));
}

// A settings file of gigabytes (sparse), or of megabytes of line feeds, costs a command
// neither memory nor time; only its first 4 MiB are read, and a line beyond them does not
// count.
TEST_F(BooksTest, AHugeSettingsFileCostsNothing) {
  drive.WriteHostFile("KEYBOOK.PBK", "k ^ Key ^  ^ 8 ^ \r\n");
  drive.WriteHostFile("OTHER.PBK", "o ^ Other ^  ^ 7 ^ \r\n");
  const long base = Ctl({"phonebook", "export"}).peakKiB;
  const std::string other = "PHONE-BOOK=T:\\OTHER.PBK\r\n";
  const struct {
    const char* what;
    std::int64_t sparse;
    std::string bytes;
    bool otherBook;  // the PHONE-BOOK line counts
  } cases[] = {
      {"a sparse file of 3 GiB", std::int64_t{3} << 30, "", false},
      {"line feeds, then the setting", 0,
       std::string((4 << 20) - other.size(), '\n') + other, true},
      {"line feeds, then the setting too late", 0, std::string(4 << 20, '\n') + other, false},
      {"a line of megabytes, then the setting", 0,
       std::string(3 << 20, 'x') + "\r\n" + other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive.WriteHostFile("norvo.ini", c.bytes);
    if (c.sparse != 0) {
      ASSERT_EQ(truncate(drive.Host("norvo.ini").c_str(), c.sparse), 0);
    }
    const Proc p = Ctl({"phonebook", "export"});
    EXPECT_EQ(p.code, 0) << p.err;
    EXPECT_THAT(p.out, HasSubstr(c.otherBook ? "Other" : "Key"));
    EXPECT_LT(p.peakKiB - base, kAllowanceKiB) << p.peakKiB << " KiB";
    EXPECT_LT(p.seconds, 1.0);
  }
}

}  // namespace
}  // namespace norvoctl
