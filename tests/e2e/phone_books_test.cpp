// The real client in a terminal (tmux) on phone books of every shape up to the largest a book
// may be, and beyond: the peak memory of the Send form, which lists the book twice, and of
// the phone book form stays within three times the book's size; a book too big (a sparse
// file of gigabytes, megabytes of line feeds) is refused with a message and the form goes on.
// And a save whose reading of the book fails writes nothing and says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/require.h"
#include "tests/support/slow_build.h"

namespace {

namespace fs = std::filesystem;

// The limits of client/phonebook/phonebook.h.
constexpr std::size_t kMaxBytes = 8u << 20;
constexpr int kMaxRecords = 32767;

class PhoneBooks : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("tmux");
    char tmpl[] = "/tmp/nb-XXXXXX";  // short: the messages that name the book fit on a line
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  e2e::TmuxOptions Client(std::string program, std::vector<std::string> args) const {
    return {.program = std::move(program), .args = std::move(args),
            .env = {{"NORVOUSR", dir + "/"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"},
                    {"TERM", "xterm-256color"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
            .cwd = dir};
  }

  // Runs norvo with the command word, waits for `shows` (after `message`, answered with
  // Enter, when given), closes the form and gives the program's peak memory in KiB.
  long PeakOf(const std::string& word, const std::string& shows, const std::string& message = "") {
    const std::string peak = dir + "/../" + fs::path(dir).filename().string() + ".peak";
    e2e::TmuxSession t(Client(e2e::ProgramPath("norvo-peak"),
                              {peak, e2e::ProgramPath("norvo"), word}));
    EXPECT_TRUE(t.Started());
    if (!message.empty()) {
      EXPECT_TRUE(t.WaitFor(message, std::chrono::seconds(20))) << t.Capture();
      t.Send("Enter");
      EXPECT_TRUE(t.WaitGone(message)) << t.Capture();
    }
    EXPECT_TRUE(t.WaitFor(shows, std::chrono::seconds(20))) << t.Capture();
    EXPECT_TRUE(t.Running()) << "the program ended";
    t.Send("Escape");
    EXPECT_TRUE(t.WaitExit(std::chrono::seconds(20))) << t.Capture();
    std::ifstream in(peak);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    fs::remove(peak);
    long kib = -1;
    std::sscanf(text.c_str(), "PEAK %ld", &kib);
    return kib;
  }

  std::string dir;
};

TEST_F(PhoneBooks, TheFormsListABookInAtMostThreeTimesItsSizeAndRefuseOneTooBig) {
#ifdef NORVO_TEST_SLOW_BUILD
  constexpr int kScale = 8;
#else
  constexpr int kScale = 1;
#endif
  const int records = (kMaxRecords - 1) / kScale;
  const std::size_t bytes = kMaxBytes / kScale;
  struct Shape {
    const char* what;
    std::string bytes;
    std::string shows;  // a row that the lists show (empty: the book is too big)
    std::int64_t sparse = 0;
  };
  auto many = [&](std::size_t other) {
    std::string b;
    for (int i = 0; i < records; ++i) {
      b += "n" + std::to_string(i) + " ^ Name " + std::to_string(i) + " ^ Company ^ 555 " +
           std::to_string(i) + " ^ " + std::string(other, 'i') + "\r\n";
    }
    return b;
  };
  const std::vector<Shape> shapes = {
      {"short records", many(10), "n0 ^ Name 0"},
      {"long records", many(bytes / static_cast<std::size_t>(records) - 48), "n0 ^ Name 0"},
      {"one record", std::string(bytes - 64, 'x') + " ^ One ^  ^ 1 ^ \r\n", "xxxxxxxxxxxx"},
      {"a sparse file of 4 GiB", "", "", std::int64_t{4} << 30},
      {"line feeds", std::string(kMaxBytes, '\n'), ""},
  };
  const struct {
    const char* word;
    const char* form;
  } forms[] = {{"SEND", "Norvo Send A Fax"}, {"PHONEBOOK", "Norvo Phone Book Maintenance"}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.word);
    Write("KEYBOOK.PBK", "");
    const long base = PeakOf(f.word, f.form);
    ASSERT_GT(base, 0);
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.what);
      Write("KEYBOOK.PBK", shape.bytes);
      if (shape.sparse != 0) {
        ASSERT_EQ(truncate((dir + "/KEYBOOK.PBK").c_str(), shape.sparse), 0);
      }
      const bool tooBig = shape.shows.empty();
      const auto started = std::chrono::steady_clock::now();
      const long peak = PeakOf(f.word, tooBig ? f.form : shape.shows,
                               tooBig ? "KEYBOOK.PBK is too big" : "");
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const long size = static_cast<long>(shape.bytes.size());
      std::printf("memory: %s on %ld bytes of %s: peak %ld KiB, %ld KiB above an empty book\n",
                  f.word, size, shape.what, peak, peak - base);
      if (tooBig) {
#ifdef NORVO_TEST_SLOW_BUILD
        EXPECT_LT(peak - base, 16 * 1024);  // the sanitizer's own bookkeeping
#else
        EXPECT_LT(peak - base, 2 * 1024);
#endif
        EXPECT_LT(seconds, 10.0);
      } else {
#ifndef NORVO_TEST_SLOW_BUILD
        EXPECT_LE(static_cast<double>(peak - base) * 1024.0, 3.0 * static_cast<double>(size));
#endif
      }
    }
  }
}

// The book is read again before a save: when that reading fails (an input/output error
// injected by strace into the save's first read of the book), the entry is not saved, the
// book stays as it was, and a message says so.
TEST_F(PhoneBooks, ASaveWhoseReadingOfTheBookFailsWritesNothing) {
  NORVO_REQUIRE_PROGRAM("strace");
  const std::string book = "ANN ^ Ann Archer ^ Acme ^ 555 0101 ^ \r\n";
  Write("KEYBOOK.PBK", book);
  const std::string path = dir + "/KEYBOOK.PBK";
  // The loading reads the book in three calls (its bytes, then twice the end); the save's
  // reading is next.
  e2e::TmuxSession t(Client(norvo_test::FindProgram("strace"),
                            {"-qq", "-o", "/dev/null", "-P", path, "-e", "trace=read", "-e",
                             "inject=read:error=EIO:when=4", e2e::ProgramPath("norvo"),
                             "PHONEBOOK"}));
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("ANN ^ Ann Archer")) << t.Capture();
  t.Send("M-a");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  e2e::TypeRecipient(t, "BOB", "Bob Baker", "Bits", "555 0202");
  ASSERT_TRUE(t.WaitFor("Could not read the phone book")) << t.Capture();
  EXPECT_TRUE(t.WaitFor("57 - the changes were not saved")) << t.Capture();
  t.Send("Enter");
  ASSERT_TRUE(t.WaitGone("Could not read the phone book")) << t.Capture();
  EXPECT_EQ(Read("KEYBOOK.PBK"), book);
  t.Send("Escape");
  EXPECT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_EQ(Read("KEYBOOK.PBK"), book);
}

}  // namespace
