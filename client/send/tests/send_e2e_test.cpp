// `norvo SEND <document>` end to end: the real program in tmux, a user directory on a mapped
// drive F:, the job files and the queue checked byte for byte, then the fax server simulator
// sends the faxes and the queue entries become history.
// test-libs: norvo_e2e
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/send/tests/send_fixture.h"
#include "tests/e2e/tmux.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using norvo::sendtest::CrlfLines;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Value(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& l : lines) {
    if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
  }
  return "<none>";
}

class SendEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_PROGRAM("tmux");
    for (const char* program : {"norvo", "norvo-faxsim"}) {
      ASSERT_TRUE(fs::exists(e2e::ProgramPath(program))) << program << " has not been built";
    }
    std::string pattern = (fs::temp_directory_path() / "norvo-send-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    drives_ = "C=/;F=" + dir_.string();
    WriteFile(dir_ / "KEYBOOK.PBK",
              "zed ^ Zed Zorn ^ Zinc ^ 555-0303 ^ night\r\n"
              "ann ^ Ann Archer ^ Acme ^ 555-0101 ^ day\r\n");
    WriteFile(dir_ / "DOC.TXT", document_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  e2e::TmuxOptions Norvo() const {
    return {.program = e2e::ProgramPath("norvo"),
            .args = {"SEND", "F:\\DOC.TXT"},
            .env = {{"NORVOUSR", "F:\\"}, {"NORVODRIVES", drives_}, {"LANG", "C.UTF-8"}},
            .cwd = dir_.string()};
  }

  // Runs the fax server simulator once over the user directory.
  int RunFaxServer() const {
    const std::string cmd = "NORVODRIVES='" + drives_ + "' '" + e2e::ProgramPath("norvo-faxsim") +
                            "' --once 'F:\\' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The queue's entries (trailing blanks removed) after checking its bytes: 30-character
  // lines, CR LF, and the Ctrl-Z line last.
  std::vector<std::string> QueueEntries() const {
    const std::string bytes = ReadFile(dir_ / "norvoq.dat");
    std::vector<std::string> lines = CrlfLines(bytes);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    EXPECT_EQ(lines.back(), "\x1a");
    lines.pop_back();
    for (std::string& l : lines) {
      EXPECT_EQ(l.size(), 30u) << l;
      l.erase(l.find_last_not_of(' ') + 1);
    }
    return lines;
  }

  // The job file named by a queue entry "QNF:\FDn.TX" / "H?F:\FDn.TX".
  fs::path JobFile(const std::string& entry) const { return dir_ / entry.substr(5); }

  fs::path dir_;
  std::string drives_;
  const std::string document_ = "Dear Sir,\r\nPlease find attached.\r\n";
};

TEST_F(SendEndToEnd, OneRecipientIsQueuedAndThenSent) {
  e2e::TmuxSession t(Norvo());
  ASSERT_TRUE(t.WaitFor("Norvo Send A Fax")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("F:\\DOC.TXT")) << t.Capture();
  // The document came from the command line, so the focus is on the recipient's name, which
  // is typed with letters outside ASCII: the job file holds them in the code page (437).
  t.Type("J\u00fcrgen M\u00fcller");
  t.Send("Enter");
  t.Type("555-0404");
  t.Send("Enter");  // to OK, which is not pressed
  t.Send("M-e");
  t.Type("invoice 7");
  t.Send("M-o");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();

  const std::vector<std::string> entries = QueueEntries();
  ASSERT_EQ(entries.size(), 1u);
  const std::regex entryForm(R"(QNF:\\FD[0-9]{1,5}\.TX)");
  EXPECT_TRUE(std::regex_match(entries[0], entryForm)) << entries[0];
  const std::vector<std::string> lines = CrlfLines(ReadFile(JobFile(entries[0])));
  const std::string copy = "F:\\" + entries[0].substr(5, entries[0].size() - 8) + ".CPY";
  ASSERT_GE(lines.size(), 18u) << ::testing::PrintToString(lines);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 7),
              ElementsAre("#RECIP_NAME J\x81rgen M\x81ller", "#RECIP_COMP ", "#RECIP_INFO ",
                          "#FAX 555-0404", "#ORIGINAL F:\\DOC.TXT", "#COPY " + copy, "#MAIL NO"));
  EXPECT_EQ(Value(lines, "#REF"), "invoice 7");
  const std::regex stamp(R"([0-3][0-9]-[A-Z][a-z][a-z]-[0-9]{4} [0-2][0-9]:[0-5][0-9])");
  EXPECT_TRUE(std::regex_match(Value(lines, "#AFTER"), stamp)) << Value(lines, "#AFTER");
  EXPECT_EQ(lines[lines.size() - 2], "#OPSYS MS-DOS");
  EXPECT_EQ(lines.back(), "\x1a");
  EXPECT_EQ(ReadFile(dir_ / copy.substr(3)), document_);

  ASSERT_EQ(RunFaxServer(), 0);
  const std::vector<std::string> after = QueueEntries();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].substr(0, 1), "H") << after[0];
  EXPECT_EQ(after[0].substr(2), entries[0].substr(2));
  EXPECT_GT(CrlfLines(ReadFile(JobFile(entries[0]))).size(), lines.size());  // status lines
}

TEST_F(SendEndToEnd, ThreeRecipientsGiveThreeJobs) {
  e2e::TmuxSession t(Norvo());
  ASSERT_TRUE(t.WaitFor("Norvo Send A Fax")) << t.Capture();
  t.Type("Carl Clay");
  t.Send("Enter");
  t.Type("555-0404");
  t.Send("M-m");
  ASSERT_TRUE(t.WaitFor("Multiple Recipients")) << t.Capture();
  t.Send("M-n");             // Add Selected Name: zed
  t.Send("M-b");             // the phone list
  t.Send("Down");
  t.Send("Enter");           // ann
  ASSERT_TRUE(t.WaitFor("Ann Archer ^ Acme")) << t.Capture();
  t.Send("M-o");
  ASSERT_TRUE(t.WaitFor("<Multiple Recipients>")) << t.Capture();
  t.Send("M-o");
  ASSERT_TRUE(t.WaitExit(std::chrono::milliseconds(10000))) << t.Capture();

  const std::vector<std::string> entries = QueueEntries();
  ASSERT_EQ(entries.size(), 3u);
  const char* const names[] = {"Carl Clay", "Zed Zorn", "Ann Archer"};
  const char* const faxes[] = {"555-0404", "555-0303", "555-0101"};
  std::vector<std::string> afters;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<std::string> lines = CrlfLines(ReadFile(JobFile(entries[i])));
    EXPECT_EQ(Value(lines, "#RECIP_NAME"), names[i]);
    EXPECT_EQ(Value(lines, "#FAX"), faxes[i]);
    EXPECT_EQ(Value(lines, "#ORIGINAL"), "F:\\DOC.TXT");
    EXPECT_EQ(lines.back(), "\x1a");
    afters.push_back(Value(lines, "#AFTER"));
    const std::string copy = entries[i].substr(5, entries[i].size() - 8) + ".CPY";
    EXPECT_EQ(ReadFile(dir_ / copy), document_);
  }
  EXPECT_EQ(Value(CrlfLines(ReadFile(JobFile(entries[1]))), "#RECIP_COMP"), "Zinc");
  // All three are sent after the minute the first was submitted (unless the day changed).
  EXPECT_EQ(afters[1], afters[0]);
  EXPECT_EQ(afters[2], afters[0]);

  ASSERT_EQ(RunFaxServer(), 0);
  for (const std::string& e : QueueEntries()) EXPECT_EQ(e.substr(0, 1), "H") << e;
}

// A submission with nothing to send is refused on screen and the form stays for the user to
// mend it; an impossible time is refused as the box is left.
TEST_F(SendEndToEnd, RefusedSubmissionKeepsTheFormOpen) {
  WriteFile(dir_ / "norvo.ini", "[Norvo]\r\nCOVER-PAGE=YES\r\n");
  e2e::TmuxSession t(Norvo());
  ASSERT_TRUE(t.WaitFor("Norvo Send A Fax")) << t.Capture();
  t.Type("Carl Clay");
  t.Send("Enter");
  t.Type("555-0404");
  t.Send("M-w");
  t.Type("35:10");
  t.Send("Tab");
  ASSERT_TRUE(t.WaitFor("Invalid Time - Specify as HH:MM")) << t.Capture();
  t.Send("Enter");
  ASSERT_TRUE(t.WaitGone("Invalid Time")) << t.Capture();
  t.Send("M-y");  // Cover Page Only
  t.Send("M-i");  // Include Cover Page cleared: nothing left to send
  t.Send("M-o");
  ASSERT_TRUE(t.WaitFor("no document and no cover page")) << t.Capture();
  t.Send("Enter");
  ASSERT_TRUE(t.WaitGone("no document and no cover page")) << t.Capture();
  EXPECT_TRUE(t.WaitFor("Carl Clay")) << t.Capture();
  EXPECT_FALSE(fs::exists(dir_ / "norvoq.dat"));
  t.Send("M-i");  // a cover page after all
  t.Send("M-o");
  ASSERT_TRUE(t.WaitExit()) << t.Capture();

  const std::vector<std::string> entries = QueueEntries();
  ASSERT_EQ(entries.size(), 1u);
  const std::vector<std::string> lines = CrlfLines(ReadFile(JobFile(entries[0])));
  EXPECT_EQ(Value(lines, "#RECIP_NAME"), "Carl Clay");
  EXPECT_EQ(Value(lines, "#ORIGINAL"), "<none>");
  EXPECT_EQ(Value(lines, "#CP"), "Y");
  const std::regex asap(R"([0-3][0-9]-[A-Z][a-z][a-z]-[0-9]{4} [0-2][0-9]:[0-5][0-9])");
  EXPECT_TRUE(std::regex_match(Value(lines, "#AFTER"), asap)) << Value(lines, "#AFTER");
}

}  // namespace
