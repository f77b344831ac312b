// The real client in a terminal (tmux) with a user directory as users share them: a phone
// book and settings linked on purpose to shared ones, and a queue file that someone replaced
// with a link elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;

// Checks that the client saves through a linked phone book and linked settings, yet refuses a
// queue file that is a link. Each test gets a fresh temporary tree, with joe as the user directory
// and team as the shared one. It plants files and links before the client starts, drives the
// client by keys, and then compares what is on disk.
class SharedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("tmux");
    char tmpl[] = "/tmp/norvo-share-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    dir = root + "/joe";
    fs::create_directories(dir);
    fs::create_directories(root + "/team");
  }
  // Runs even when SetUp stops early; root is then still empty and there is nothing to remove.
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  void Write(const std::string& path, const std::string& bytes) const {
    std::ofstream(root + "/" + path, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(root + "/" + path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Looks at the link itself, not its target, so a save that put a plain file in its place shows
  // up as false.
  bool IsLink(const std::string& path) const { return fs::is_symlink(root + "/" + path); }
  e2e::TmuxOptions Client() const {
    // Drive F is the joe directory, so F:\norvoq.dat in a message is joe/norvoq.dat here.
    return {.program = e2e::ProgramPath("norvo"), .args = {},
            .env = {{"NORVODRIVES", "C=/;F=" + dir}, {"NORVOUSR", "F:\\"},
                    {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}},
            .cwd = dir};
  }

  std::string root, dir;
};

TEST_F(SharedFiles, ALinkedPhoneBookAndSettingsAreChangedWhereTheyPoint) {
  Write("team/TEAM.PBK", "ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ \r\n");
  Write("team/norvo.ini", "[Norvo]\r\nSENDER-NAME=Team\r\n");
  // A relative target is resolved from the directory that holds the link: joe/../team/TEAM.PBK.
  fs::create_symlink("../team/TEAM.PBK", dir + "/KEYBOOK.PBK");
  fs::create_symlink("../team/norvo.ini", dir + "/norvo.ini");
  e2e::TmuxSession t(Client());
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Norvo Velk for MS-DOS V2.1-3")) << t.Capture();

  t.Send("M-p");
  ASSERT_TRUE(t.WaitFor("ADAM ^ Adam Smith")) << t.Capture();
  t.Send("M-a");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  e2e::TypeRecipient(t, "CAROL", "Carol King", "King Music", "0121 555 0505");
  ASSERT_TRUE(t.WaitFor("CAROL ^ Carol King")) << t.Capture();
  t.Send("M-o");
  // The book is read back only once the form has left the screen.
  ASSERT_TRUE(t.WaitGone("Norvo Phone Book Maintenance")) << t.Capture();
  EXPECT_TRUE(IsLink("joe/KEYBOOK.PBK"));
  // The comment field was left blank, so the entry ends in a bare separator and a space.
  EXPECT_NE(Read("team/TEAM.PBK").find("CAROL ^ Carol King ^ King Music ^ 0121 555 0505 ^ \r\n"),
            std::string::npos)
      << Read("team/TEAM.PBK");

  t.Send("M-c");
  ASSERT_TRUE(t.WaitFor("Norvo Customization")) << t.Capture();
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Customization")) << t.Capture();
  EXPECT_TRUE(IsLink("joe/norvo.ini"));
  // The planted file had no ADDRESS1 line, so finding one proves the save reached the shared file.
  EXPECT_NE(Read("team/norvo.ini").find("\r\nSENDER-NAME=Team\r\nADDRESS1="), std::string::npos)
      << Read("team/norvo.ini");
  t.Send("M-x");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();
}

TEST_F(SharedFiles, AQueueFileReplacedByALinkIsRefusedAndItsTargetUntouched) {
  Write("team/notes.txt", "not a queue\r\n");
  fs::create_symlink("../team/notes.txt", dir + "/norvoq.dat");
  e2e::TmuxSession t(Client());
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Norvo Velk for MS-DOS V2.1-3")) << t.Capture();
  t.Send("M-q");
  ASSERT_TRUE(t.WaitFor("Failed to open file F:\\norvoq.dat Error:  5")) << t.Capture();
  // Enter answers the message box first; the next keys then reach the forms beneath it.
  t.Send("Enter");
  t.Send("M-o");
  t.Send("M-x");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_EQ(Read("team/notes.txt"), "not a queue\r\n");
  EXPECT_TRUE(IsLink("joe/norvoq.dat"));
}

}  // namespace
