// The real norvo on a phone book whose reading fails part-way (an input/output error injected
// by strace into the second read of the book): what was read is shown, but nothing is ever
// saved over the book, which would lose every entry that was not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/tmux.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;

TEST(PartlyReadPhoneBook, IsNeverSavedOverTheBook) {
  NORVO_REQUIRE_PROGRAM("tmux");
  NORVO_REQUIRE_PROGRAM("strace");
  std::string tmpl = (fs::temp_directory_path() / "norvo-partial-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  struct Cleanup {
    std::string d;
    ~Cleanup() { fs::remove_all(d); }
  } cleanup{dir};
  // Larger than one read of the book (64 KiB), so the first read succeeds and the second,
  // made to fail, leaves the list holding only part of the book.
  std::string book;
  for (int i = 0; i < 2000; ++i) {
    book += "N" + std::to_string(10000 + i) + " ^ Name " + std::to_string(i) +
            " ^ Company ^ 555 " + std::to_string(i) + " ^ \r\n";
  }
  ASSERT_GT(book.size(), 64u * 1024u);
  const std::string path = dir + "/KEYBOOK.PBK";
  std::ofstream(path, std::ios::binary) << book;

  e2e::TmuxSession t({.program = norvo_test::FindProgram("strace"),
                      .args = {"-qq", "-o", "/dev/null", "-P", path, "-e", "trace=read", "-e",
                               "inject=read:error=EIO:when=2", e2e::ProgramPath("norvo"),
                               "PHONEBOOK"},
                      .env = {{"NORVOUSR", dir + "/"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"},
                              {"TERM", "xterm-256color"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                      .cwd = dir});
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Failed to read phone book")) << t.Capture();
  t.Send("Enter");
  ASSERT_TRUE(t.WaitFor("N10000 ^ Name 0")) << t.Capture();

  // Adding an entry would save the list over the book: it is refused before the details open.
  t.Send("M-a");
  ASSERT_TRUE(t.WaitFor("It cannot be changed")) << t.Capture();
  t.Send("Enter");
  ASSERT_TRUE(t.WaitGone("It cannot be changed")) << t.Capture();

  std::ifstream in(path, std::ios::binary);
  const std::string after{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(after == book) << "the book was rewritten: " << after.size() << " bytes, was "
                             << book.size();
  t.Send("Escape");  // the phone book form, and with it the program
  EXPECT_TRUE(t.WaitExit()) << t.Capture();
}

}  // namespace
