// The whole client as a user walks it from the main menu, in a real terminal (tmux): send
// two faxes, see them queued, withdraw one, let the fax server simulator work, see the
// history and a job's report, resend the job, purge, customize, edit the phone book, exit.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;

class ClientWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("tmux");
    // On a file server when the SMB runner names one ("<share URL> <its folder here>").
    std::string base = "/tmp", url;
    if (const char* smb = std::getenv("NORVO_TEST_SMB"); smb != nullptr && *smb != '\0') {
      const std::string spec = smb;
      url = spec.substr(0, spec.find(' '));
      base = spec.substr(spec.find(' ') + 1);
    }
    std::string tmpl = base + "/norvo-walk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    mapped = url.empty() ? dir : url + dir.substr(dir.rfind('/'));
    Write("KEYBOOK.PBK",
          "ADAM ^ Adam Smith ^ Smith & Sons ^ 0171 555 0101 ^ Mornings only\r\n"
          "BOB ^ Bob Jones ^ Jones Haulage ^ 0161 555 0202 ^ \r\n");
    Write("LETTER.TXT", "Dear customer,\r\n\r\nThis is a test fax.\r\n");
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
  // The queue file's lines without their CR LF.
  std::vector<std::string> Queue() const {
    std::vector<std::string> lines;
    const std::string bytes = Read("norvoq.dat");
    for (std::size_t at = 0; at < bytes.size();) {
      auto end = bytes.find("\r\n", at);
      if (end == std::string::npos) end = bytes.size();
      lines.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  std::vector<std::pair<std::string, std::string>> Env() const {
    // The directory is drive F:, so that job file paths fit the queue's 30 characters.
    std::vector<std::pair<std::string, std::string>> env = {
        {"NORVODRIVES", "C=/;F=" + mapped}, {"NORVOUSR", "F:\\"},
        {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}};
    if (const char* auth = std::getenv("NORVOSMBAUTH")) env.emplace_back("NORVOSMBAUTH", auth);
    return env;
  }
  // One pass of the fax server simulator over the queue.
  int RunFaxServer() const {
    const std::string cmd = "NORVODRIVES='C=/;F=" + mapped + "' '" +
                            e2e::ProgramPath("norvo-faxsim") + "' --once 'F:\\' > '" + dir +
                            "/faxsim.log' 2>&1";
    return std::system(cmd.c_str());
  }

  std::string dir;     // the user directory on this machine
  std::string mapped;  // drive F: in NORVODRIVES: the directory, or its URL on the server
};

TEST_F(ClientWalk, FromTheMainMenuThroughEveryForm) {
  e2e::TmuxSession t({.program = e2e::ProgramPath("norvo"), .args = {}, .env = Env(),
                      .cwd = dir});
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Norvo Velk for MS-DOS V2.1-3")) << t.Capture();

  // Send the letter to Adam (first in the phone list) and to Bob (second).
  for (const char* move : {"", "Down"}) {
    t.Send("M-s");
    ASSERT_TRUE(t.WaitFor("Norvo Send A Fax")) << t.Capture();
    t.Type("F:\\LETTER.TXT");
    t.Send("M-b");
    if (*move) t.Send(move);
    t.Send("Enter");
    t.Send("M-o");
    ASSERT_TRUE(t.WaitGone("Norvo Send A Fax")) << t.Capture();
  }
  std::vector<std::string> queue = Queue();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].substr(0, 4), "QNF:");
  EXPECT_EQ(queue[1].substr(0, 4), "QNF:");
  EXPECT_EQ(queue[2], "\x1a");

  // Both are queued; withdraw Bob's from his details.
  t.Send("M-q");
  ASSERT_TRUE(t.WaitFor("Norvo Status - Queued For Sending")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Adam Smith^Smith & Sons")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Bob Jones^Jones Haulage")) << t.Capture();
  t.Send("Down Enter");
  ASSERT_TRUE(t.WaitFor("Norvo Status - Queued for Sending Details")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("F:\\LETTER.TXT")) << t.Capture();
  t.Send("M-d");
  ASSERT_TRUE(t.WaitFor("This entry has not been faxed.  Are you sure?")) << t.Capture();
  t.Send("Enter");  // OK
  ASSERT_TRUE(t.WaitFor("Pending Deletion")) << t.Capture();
  EXPECT_FALSE(t.Capture().find("Queued for Sending Details") != std::string::npos);
  queue = Queue();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[1].substr(0, 2), "QD");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Status - Queued For Sending")) << t.Capture();

  // The fax server sends Adam's fax and drops Bob's.
  ASSERT_EQ(RunFaxServer(), 0) << Read("faxsim.log");
  queue = Queue();
  ASSERT_GE(queue.size(), 2u);
  EXPECT_EQ(queue[0].substr(0, 1), "H") << Read("faxsim.log");
  EXPECT_EQ(queue[1].substr(0, 2), "HD") << Read("faxsim.log");

  // History: one sent, one deleted before it was sent; the sent one's report.
  t.Send("M-h");
  ASSERT_TRUE(t.WaitFor("Norvo Status - History of Success & Failure")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Deleted before sent")) << t.Capture();
  t.Send("Enter");
  ASSERT_TRUE(t.WaitFor("Norvo Status - History Detail")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Transmission Report")) << t.Capture();
  EXPECT_TRUE(t.WaitFor("Smith & Sons")) << t.Capture();
  EXPECT_TRUE(t.WaitFor("Sent")) << t.Capture();
  const std::string copy = queue[0].substr(2, queue[0].find(".TX") - 2) + ".CPY";

  // ReSend opens the send form on the job's copy; sending it queues a new job and comes
  // back to the details.
  t.Send("M-r");
  ASSERT_TRUE(t.WaitFor("Norvo Send A Fax")) << t.Capture();
  EXPECT_TRUE(t.WaitFor(copy)) << copy << "\n" << t.Capture();
  t.Send("M-b");
  t.Send("Enter");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Send A Fax")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Transmission Report")) << t.Capture();
  queue = Queue();
  ASSERT_EQ(queue.size(), 4u);
  ASSERT_EQ(queue[2].substr(0, 2), "QN");
  const std::string resent = queue[2].substr(5, queue[2].find(".TX") - 5) + ".TX";
  EXPECT_NE(Read(resent).find("#ORIGINAL " + copy + "\r\n"), std::string::npos) << Read(resent);
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Transmission Report")) << t.Capture();

  // Purge: the history empties, the waiting resend stays, the files stay.
  t.Send("M-p");
  ASSERT_TRUE(t.WaitFor("Purge All History Information - Are you Sure")) << t.Capture();
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Deleted before sent")) << t.Capture();
  queue = Queue();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0], std::string(30, ' '));
  EXPECT_EQ(queue[1], std::string(30, ' '));
  EXPECT_EQ(queue[2].substr(0, 2), "QN");
  EXPECT_TRUE(fs::exists(dir + "/" + copy.substr(3)));
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("History of Success & Failure")) << t.Capture();

  // Customize: a sender name and three retries, saved by OK.
  EXPECT_FALSE(fs::exists(dir + "/norvo.ini"));
  t.Send("M-c");
  ASSERT_TRUE(t.WaitFor("Norvo Customization")) << t.Capture();
  t.Type("Walk Tester");
  t.Send("M-r");
  t.Send("BSpace");
  t.Type("3");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Customization")) << t.Capture();
  const std::string ini = Read("norvo.ini");
  EXPECT_NE(ini.find("\r\nSENDER-NAME=Walk Tester\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\r\nERROR-RETRY= 3\r\n"), std::string::npos) << ini;

  // The phone book: add Carol.
  t.Send("M-p");
  ASSERT_TRUE(t.WaitFor("Norvo Phone Book Maintenance")) << t.Capture();
  t.Send("M-a");
  ASSERT_TRUE(t.WaitFor("Norvo Recipient Details")) << t.Capture();
  e2e::TypeRecipient(t, "CAROL", "Carol King", "King Music", "0121 555 0505");
  ASSERT_TRUE(t.WaitGone("Norvo Recipient Details")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("CAROL ^ Carol King")) << t.Capture();
  EXPECT_NE(Read("KEYBOOK.PBK").find("CAROL ^ Carol King ^ King Music ^ 0121 555 0505 ^ \r\n"),
            std::string::npos)
      << Read("KEYBOOK.PBK");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitGone("Norvo Phone Book Maintenance")) << t.Capture();

  // Exit ends the program at once, saving nothing more.
  const std::string iniBefore = Read("norvo.ini");
  t.Send("M-x");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();
  EXPECT_EQ(t.ExitStatus(), 0);
  EXPECT_EQ(Read("norvo.ini"), iniBefore);
}

TEST_F(ClientWalk, WhileTheTerminalIsTooSmallKeysWaitAndTheMessageWraps) {
  e2e::TmuxSession t({.program = e2e::ProgramPath("norvo"), .args = {}, .env = Env(),
                      .cwd = dir});
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitFor("Norvo Velk for MS-DOS")) << t.Capture();
  t.Resize(30, 20);
  ASSERT_TRUE(t.WaitFor("Norvo needs a terminal")) << t.Capture();
  // The whole message, wrapped at the terminal's width.
  std::string words;  // the screen's words, one blank between them
  for (char ch : t.Capture()) {
    if (ch == '\n') ch = ' ';
    if (ch != ' ' || (!words.empty() && words.back() != ' ')) words += ch;
  }
  EXPECT_NE(words.find("Norvo needs a terminal of at least 80 x 25; this one is 30 x 20. "
                       "Please make the window larger."),
            std::string::npos)
      << t.Capture();
  // Keys typed at the hidden forms do nothing: Alt+C would open Customize, Esc would end
  // the program.
  t.Send("M-c");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("Norvo Velk for MS-DOS")) << t.Capture();
  EXPECT_FALSE(t.WaitFor("Norvo Customization", std::chrono::milliseconds(300))) << t.Capture();
  t.Resize(30, 20);
  ASSERT_TRUE(t.WaitFor("Norvo needs a terminal")) << t.Capture();
  t.Send("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(t.Running());
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("Norvo Velk for MS-DOS")) << t.Capture();
  t.Send("M-x");
  EXPECT_TRUE(t.WaitExit()) << t.Capture();
}

}  // namespace
