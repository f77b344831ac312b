// norvoctl against a temporary user directory: the same sends through the Send form and
// through norvoctl give the same files; the verbs on hand-made queues; refusals and exit
// codes; phone book round trips in code pages 437 and 850; the real binary's streams, help
// and waits; and norvoctl and a forms station sending into one queue with the simulator.
#include "tools/norvoctl/norvoctl.h"

#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/send/send.h"
#include "client/shell/startup.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/codepage.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"
#include "tests/support/crlf.h"
#include "tests/support/process.h"
#include "tests/support/require.h"
#include "tools/norvoctl/tests/spawn.h"

namespace norvoctl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using norvo_test::Crlf;
using norvo_test::CrlfLines;

constexpr const char* kAnn = "ann ^ Ann Archer ^ Acme ^ 555-0101 ^ day";
constexpr const char* kBob = "bob ^ Bob Baker ^ Bits ^ 555-0202 ^ ";
constexpr const char* kZed = "zed ^ Zed Zorn ^ Zinc ^ 555-0303 ^ night";

std::string Q(const std::string& entry) { return norvo::FixWidth(entry, 30); }

// "FDn.TX" of the first line "T:\FDn.TX" a send printed.
std::string PrintedJob(const std::string& out) {
  const std::string line = out.substr(0, out.find('\n'));
  return line.substr(line.rfind('\\') + 1);
}

struct Result {
  int code = 0;
  std::string out, err;
};

class NorvoctlTest : public ::testing::Test {
 protected:
  dosfs::testing::TempDrive drive{'T'};

  void SetUp() override {
    dosfs::SetFakeEnv("NORVOUSR", "T:\\");
    dosfs::SetFixedTime({2026, 12, 22, 14, 7, 0});
    drive.WriteHostFile("norvo.ini", Crlf({"[Norvo]", "COVER-PAGE=NO", "SENDER-NAME=Joe Sender",
                                           "ADDRESS1=1 Main St", "ERROR-RETRY=3",
                                           "RETRY-INTERVAL=5", "CONFIRM=Always",
                                           "RESOLUTION=STANDARD"}));
    drive.WriteHostFile("KEYBOOK.PBK", Crlf({kZed, kAnn, kBob}));
    drive.WriteHostFile("DOC.TXT", "Dear Sir,\r\n");
  }
  void TearDown() override { dosfs::SetCodePage(437); }

  static Result Ctl(const std::vector<std::string>& args, int clockSpeed = 1) {
    std::ostringstream out, err;
    Result r;
    r.code = norvoctl::Run(args, out, err, clockSpeed);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  std::string Host(const std::string& name) const { return drive.ReadHostFile(name).value_or("<missing>"); }

  // The queue and every job it names (job file, copy), job numbers replaced by "#".
  std::vector<std::string> Snapshot() const {
    static const std::regex number("FD[0-9]+\\.");
    std::vector<std::string> out;
    const std::optional<std::string> queue = drive.ReadHostFile("norvoq.dat");
    if (!queue) return out;
    for (const std::string& line : CrlfLines(*queue)) {
      // The padding to 30 characters depends on the number's digits.
      out.push_back(norvo::TrimRight(std::regex_replace(line, number, "FD#.")));
      const std::size_t slash = line.rfind('\\');
      if (line == "\x1a" || slash == std::string::npos) continue;
      const std::string name = norvo::TrimRight(line.substr(slash + 1));
      out.push_back("  job: " + std::regex_replace(Host(name), number, "FD#."));
      out.push_back("  copy: " + Host(name.substr(0, name.size() - 3) + ".CPY"));
    }
    return out;
  }

  // Removes the queue and every job, leaving the documents, settings and phone book.
  void ClearJobs() const {
    for (const auto& e : std::filesystem::directory_iterator(drive.Root())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("FD", 0) == 0 || n.rfind("norvoq", 0) == 0) std::filesystem::remove(e.path());
    }
  }

  // The queue's lines without trailing blanks.
  std::vector<std::string> QueueLines() const {
    std::vector<std::string> lines;
    for (const std::string& l : CrlfLines(Host("norvoq.dat"))) lines.push_back(norvo::TrimRight(l));
    return lines;
  }
};

// ---- One case table, two programs ------------------------------------------------------------

struct Recipient {
  const char* name;    // typed name, or the phone book entry's name
  const char* number;  // typed number; nullptr for a phone book entry
};

struct SendCase {
  const char* title;
  const char* document;  // nullptr: none (cover page only)
  std::vector<Recipient> recipients;
  const char* at = nullptr;       // nullptr: the box as loaded ("ASAP")
  const char* confirm = nullptr;  // none / always / failure / success; nullptr: the settings
  const char* ref = nullptr;
  int fine = -1;   // -1 the settings, 0 standard, 1 fine
  int cover = -1;  // -1 the settings, 0 none, 1 cover page, 2 cover page only
  std::vector<const char*> comments{};
};

// Texts of a case are UTF-8 on the command line and code page 437 bytes in the form.
const std::vector<SendCase>& Cases() {
  static const std::vector<SendCase> cases = {
      {.title = "typed recipient, the settings' defaults",
       .document = "T:\\DOC.TXT",
       .recipients = {{"Carl Clay", "555-0404"}}},
      {.title = "picked phone book entry with every choice",
       .document = "T:\\DOC.TXT",
       .recipients = {{"Ann Archer", nullptr}},
       .at = "9:30",
       .confirm = "success",
       .ref = "ref-1",
       .fine = 1,
       .cover = 1,
       .comments = {"first line", "", "third line"}},
      {.title = "three recipients share the first one's minute",
       .document = "T:\\DOC.TXT",
       .recipients = {{"Zed Zorn", nullptr}, {"Dan Dole", "555-0505"}, {"Bob Baker", nullptr}},
       .confirm = "failure",
       .cover = 1,
       .comments = {"to all"}},
      {.title = "cover page only, number without a name",
       .document = nullptr,
       .recipients = {{"", "555-0606"}},
       .at = "24:00",
       .cover = 2},
      {.title = "code page letters, no cover page, standard resolution",
       .document = "T:\\DOC.TXT",
       .recipients = {{"J\xC3\xBCrgen M\xC3\xB6ller", "555-0707"}},
       .at = "17:30:45",
       .confirm = "none",
       .ref = "K\xC3\xA4se",
       .fine = 0,
       .cover = 0},
  };
  return cases;
}

const char* ConfirmText(const char* word) {
  const std::string w = word;
  return w == "none" ? "None" : w == "always" ? "Always" : w == "failure" ? "On Failure" : "On Success";
}

// The case through the Send form, as a user fills it in: phone book entries picked or added
// on the multiple recipients form, a typed recipient in the boxes, OK.
void SendThroughForm(const SendCase& c) {
  forms::testing::Session s;
  norvo::ResetSharedState();
  norvo::LoadUserEnvironment();
  auto send = [](const char* name) { return forms::Ctl(norvo::kSendFormName, name); };
  s.Do([&] {
    send("DocumentText").SetText(c.document ? c.document : "");
    const auto recipients = forms::Ctl(norvo::kBroadcastFormName, "RecipientList");
    const bool several = c.recipients.size() > 1;
    for (std::size_t i = 0; i < c.recipients.size(); ++i) {
      const Recipient& r = c.recipients[i];
      const std::string name = dosfs::FromUtf8(r.name);
      if (r.number == nullptr) {
        // Picked from the phone list (one recipient) or added by Add Selected Name.
        const auto list = forms::Ctl(several ? norvo::kBroadcastFormName : norvo::kSendFormName,
                                     "PhoneList");
        for (int k = 0; k < list.ListCount(); ++k) {
          if (list.List(k).find(" ^ " + name + " ^ ") == std::string::npos) continue;
          list.SetListIndex(k);
          if (several) {
            norvo::broadcastform::AddButton_Click();
          } else {
            norvo::sendform::PhoneList_DblClick();
          }
        }
      } else if (several) {
        // Typed, then Multiple Recipients lists it.
        recipients.AddItem(norvo::BuildSendEntry(name, norvo::JobRecipComp, r.number,
                                                 norvo::JobRecipInfo));
      } else {
        send("SendNameText").SetText(name);
        send("SendnumberText").SetText(r.number);
      }
    }
    if (several) send("SendNameText").SetText(norvo::kMultipleRecipientsText);
    if (c.at) {
      send("WhenToSendCombo").SetText(c.at);
      norvo::sendform::WhenToSendCombo_LostFocus();
    }
    if (c.confirm) {
      const auto confirm = send("ConfirmCombo");
      for (int k = 0; k < confirm.ListCount(); ++k) {
        if (confirm.List(k) == ConfirmText(c.confirm)) confirm.SetListIndex(k);
      }
    }
    if (c.ref) send("ReferenceText").SetText(dosfs::FromUtf8(c.ref));
    if (c.fine >= 0) send("FineModeBox").SetValue(c.fine);
    if (c.cover >= 0) {
      send("IncludeCoverPageBox").SetValue(c.cover > 0 ? 1 : 0);
      send("CoverPageOnlyBox").SetValue(c.cover == 2 ? 1 : 0);
    }
    for (std::size_t k = 0; k < c.comments.size(); ++k) {
      forms::Ctl(norvo::kCommentFormName, "Comment", static_cast<int>(k))
          .SetText(dosfs::FromUtf8(c.comments[k]));
    }
  });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show(norvo::kSendFormName));
  EXPECT_TRUE(s.MessageBoxes().empty()) << c.title << ": " << s.MessageBoxes()[0].text;
}

std::vector<std::string> CommandOf(const SendCase& c) {
  std::vector<std::string> a = {"send"};
  if (c.document) a.push_back(c.document);
  for (const Recipient& r : c.recipients) {
    if (r.number == nullptr) {
      a.insert(a.end(), {"--entry", r.name});
    } else {
      a.insert(a.end(), {"--to", *r.name ? std::string(r.name) + " <" + r.number + ">" : r.number});
    }
  }
  if (c.at) a.insert(a.end(), {"--at", c.at});
  if (c.confirm) a.insert(a.end(), {"--confirm", c.confirm});
  if (c.ref) a.insert(a.end(), {"--ref", c.ref});
  if (c.fine >= 0) a.push_back(c.fine ? "--fine" : "--standard");
  if (c.cover >= 0) a.push_back(c.cover == 0 ? "--no-cover" : c.cover == 1 ? "--cover" : "--cover-only");
  for (const char* line : c.comments) a.insert(a.end(), {"--comment", line});
  return a;
}

TEST_F(NorvoctlTest, SendGivesTheSameFilesAsTheSendForm) {
  for (const SendCase& c : Cases()) {
    SCOPED_TRACE(c.title);
    ClearJobs();
    SendThroughForm(c);
    const std::vector<std::string> form = Snapshot();
    ASSERT_EQ(form.size(), 1 + 3 * c.recipients.size());  // entries, their files, Ctrl-Z

    ClearJobs();
    const Result r = Ctl(CommandOf(c));
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Snapshot(), form);
    // Standard output: each job's path, in queue order.
    std::vector<std::string> printed;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) printed.push_back("QN" + l);
    std::vector<std::string> queued = QueueLines();
    queued.pop_back();  // the Ctrl-Z line
    EXPECT_EQ(printed, queued);
  }
}

// ---- The other verbs on a hand-made queue ------------------------------------------------------

class VerbTest : public NorvoctlTest {
 protected:
  void SetUp() override {
    NorvoctlTest::SetUp();
    WriteJobs();
  }

  void WriteJobs() const {
    if (!drive.HostExists("KEEP")) drive.MakeHostDir("KEEP");
    drive.WriteHostFile("KEEP\\OTHER.CPY", "not the job's");
    auto job = [](const std::string& name, const std::string& original, const std::string& copy,
                  const std::vector<std::string>& status) {
      std::vector<std::string> lines = {"#RECIP_NAME " + name, "#RECIP_COMP Co", "#RECIP_INFO ",
                                        "#FAX 555-" + name.substr(0, 1)};
      if (!original.empty()) lines.push_back("#ORIGINAL " + original);
      lines.insert(lines.end(), {"#COPY " + copy, "#MAIL NO", "#SUBMIT 21-Dec-2026 10:00",
                                 "#AFTER 21-Dec-2026 10:00", "#FINE N", "#CP N"});
      lines.insert(lines.end(), status.begin(), status.end());
      lines.push_back("\x1a");
      return Crlf(lines);
    };
    drive.WriteHostFile("FD1.TX", job("Waiting", "T:\\DOC.TXT", "T:\\FD1.CPY", {}));
    drive.WriteHostFile("FD1.CPY", "one");
    drive.WriteHostFile("FD2.TX", job("Sent", "T:\\DOC.TXT", "T:\\FD2.CPY",
                                      {"#PROCESS 21-Dec-2026 10:01", "#STATUS Sent",
                                       "#COMPLETE 21-Dec-2026 10:02"}));
    drive.WriteHostFile("FD2.CPY", "two");
    // A cover page only: no #ORIGINAL and no copy on the disk.
    drive.WriteHostFile("FD3.TX", job("Cover", "", "T:\\FD3.CPY", {"#STATUS Sent"}));
    // A job file whose #COPY line names a file elsewhere.
    drive.WriteHostFile("FD4.TX", job("Other", "T:\\DOC.TXT", "T:\\KEEP\\OTHER.CPY",
                                      {"#STATUS Failed"}));
    drive.WriteHostFile("FD4.CPY", "four");
    drive.WriteHostFile("norvoq.dat", Crlf({Q("QNT:\\FD1.TX"), Q("HST:\\FD2.TX"), Q("HST:\\FD3.TX"),
                                            Q("HET:\\FD4.TX"), "\x1a"}));
  }
};

TEST_F(VerbTest, ListInEachFormat) {
  Result r = Ctl({"list", "--format", "tsv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "job\ttype\tstatus\tstatus_text\trecipient\tcompany\tfax\tsubmitted\tafter\tprocessed\n"
            "T:\\FD1.TX\tQ\tN\tWaiting\tWaiting\tCo\t555-W\t21-Dec-2026 10:00\t21-Dec-2026 10:00\t\n"
            "T:\\FD2.TX\tH\tS\tSent\tSent\tCo\t555-S\t21-Dec-2026 10:00\t21-Dec-2026 10:00\t21-Dec-2026 10:01\n"
            "T:\\FD3.TX\tH\tS\tSent\tCover\tCo\t555-C\t21-Dec-2026 10:00\t21-Dec-2026 10:00\t\n"
            "T:\\FD4.TX\tH\tE\tFailed\tOther\tCo\t555-O\t21-Dec-2026 10:00\t21-Dec-2026 10:00\t\n");
  r = Ctl({"list", "--queued"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("T:\\FD1.TX"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("FD2")));
  r = Ctl({"list", "--history", "--format", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("\"job\": \"T:\\\\FD4.TX\""));
  EXPECT_THAT(r.out, HasSubstr("\"status_text\": \"Failed\""));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("FD1")));
}

// Each verb as the forms do it, with what it leaves in the queue and on the disk.
TEST_F(VerbTest, VerbsFollowTheFormsRules) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> queue;      // the queue's lines afterwards
    std::vector<std::string> gone;       // files deleted
    std::vector<std::string> kept;       // files that must stay
    const char* out = "";                // a text standard output holds
  };
  const std::vector<std::string> before = {"QNT:\\FD1.TX", "HST:\\FD2.TX", "HST:\\FD3.TX",
                                           "HET:\\FD4.TX", "\x1a"};
  const Case cases[] = {
      {{"withdraw", "FD1.TX"}, 0, {"QDT:\\FD1.TX", "HST:\\FD2.TX", "HST:\\FD3.TX", "HET:\\FD4.TX", "\x1a"},
       {}, {"FD1.TX", "FD1.CPY"}},
      {{"withdraw", "t:\\fd2.tx"}, kExitBadInput, before, {}, {}},
      {{"delete", "T:\\FD2.TX"}, 0, {"QNT:\\FD1.TX", "", "HST:\\FD3.TX", "HET:\\FD4.TX", "\x1a"},
       {"FD2.TX", "FD2.CPY"}, {"FD1.TX", "FD3.TX"}},
      // No copy was ever made: nothing to report.
      {{"delete", "FD3.TX"}, 0, {"QNT:\\FD1.TX", "HST:\\FD2.TX", "", "HET:\\FD4.TX", "\x1a"},
       {"FD3.TX"}, {}},
      // Only the job's own copy goes, not what its #COPY line names.
      {{"delete", drive.Host("FD4.TX")}, 0, {"QNT:\\FD1.TX", "HST:\\FD2.TX", "HST:\\FD3.TX", "", "\x1a"},
       {"FD4.TX", "FD4.CPY"}, {"KEEP/OTHER.CPY"}},
      {{"delete", "FD1.TX"}, kExitBadInput, before, {}, {"FD1.TX"}},
      {{"delete", "FD9.TX"}, kExitBadInput, before, {}, {}},
      {{"purge", "--yes"}, 0, {"QNT:\\FD1.TX", "", "", ""}, {}, {"FD2.TX", "FD3.TX", "FD4.TX"}},
      {{"purge"}, kExitUsage, before, {}, {}},
      {{"show", "FD2.TX"}, 0, before, {}, {}, "Queue: HS Sent\n#RECIP_NAME Sent\n"},
      {{"show", "FD2.TX"}, 0, before, {}, {}, "#PROCESS 21-Dec-2026 10:01\n#STATUS Sent\n#COMPLETE 21-Dec-2026 10:02\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ClearJobs();
    WriteJobs();
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(QueueLines(), c.queue);
    for (const std::string& f : c.gone) EXPECT_FALSE(drive.HostExists(f)) << f;
    for (const std::string& f : c.kept) EXPECT_TRUE(drive.HostExists(f)) << f;
    EXPECT_THAT(r.out, HasSubstr(c.out));
    if (c.code != 0) {
      EXPECT_NE(r.err, "");
    }
  }
}

// An unknown option refuses the whole command, wherever it stands: exit 1, nothing printed,
// and every file of the directory as it was.
TEST_F(VerbTest, AnUnknownOptionRefusesEveryVerbAndChangesNothing) {
  drive.WriteHostFile("NEW.CSV", "Nickname,Name,Company,Fax,Other Information\r\n"
                                 "new,New Name,,555-0909,\r\n");
  auto files = [this] {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive.Root())) {
      if (e.is_regular_file()) all[e.path().string()] = Host(e.path().lexically_relative(drive.Root()).string());
    }
    return all;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"send", "T:\\DOC.TXT", "--to", "1", "--bogus"},
      {"send", "--bogus", "T:\\DOC.TXT", "--to", "1"},
      {"send", "T:\\DOC.TXT", "--to", "1", "--cover-only=yes"},
      {"list", "--bogus"},
      {"show", "FD2.TX", "--bogus"},
      {"withdraw", "FD1.TX", "--bogus"},
      {"withdraw", "--bogus=1", "FD1.TX"},
      {"resend", "FD2.TX", "--bogus"},
      {"delete", "FD2.TX", "--bogus"},
      {"purge", "--yes", "--bogus"},
      {"phonebook", "import", "T:\\NEW.CSV", "--replace", "--bogus"},
      {"phonebook", "import", "--bogus", "T:\\NEW.CSV"},
      {"phonebook", "export", "--bogus"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const std::map<std::string, std::string> before = files();
    const Result r = Ctl(args);
    EXPECT_EQ(r.code, kExitUsage) << r.err;
    EXPECT_THAT(r.err, HasSubstr("unknown option"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files(), before);
  }
}

// Delete takes only a finished job's own files: never those of a fax that still waits (a
// history entry naming the same job file as a waiting one), nor a file that is no job file.
TEST_F(VerbTest, DeleteRefusesTheFilesOfAWaitingFaxAndFilesThatAreNoJobFile) {
  drive.WriteHostFile("FD1.CPY", "the waiting fax's document");
  drive.WriteHostFile("NOTES.TXT", "precious");
  drive.WriteHostFile("norvoq.dat", "HST:\\FD1.TX\r\nHST:\\NOTES.TXT\r\nQNT:\\FD1.TX\r\n\x1a\r\n");
  Result r = Ctl({"delete", "FD1.TX"});
  EXPECT_EQ(r.code, kExitFile);
  EXPECT_THAT(r.err, HasSubstr("Could not delete T:\\FD1.TX - it is the job file of a waiting fax"));
  r = Ctl({"delete", "NOTES.TXT"});
  EXPECT_EQ(r.code, kExitFile);
  EXPECT_THAT(r.err, HasSubstr("Could not delete T:\\NOTES.TXT - it is not a fax job file"));
  for (const char* f : {"FD1.TX", "FD1.CPY", "NOTES.TXT"}) EXPECT_TRUE(drive.HostExists(f)) << f;
  // The history entries go, as after the form's refusals; the waiting entry stays.
  EXPECT_EQ(QueueLines(), (std::vector<std::string>{"", "", "QNT:\\FD1.TX", "\x1a"}));
}

// Resend: the job's copy to the job's own recipient, or to --to; a job without a document
// as a cover page only.
TEST_F(VerbTest, ResendSendsTheCopyAgain) {
  Result r = Ctl({"resend", "FD2.TX"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string name = PrintedJob(r.out);
  std::vector<std::string> lines = CrlfLines(Host(name));
  EXPECT_THAT(lines, ::testing::IsSupersetOf({"#RECIP_NAME Sent", "#RECIP_COMP Co",
                                              "#FAX 555-S", "#ORIGINAL T:\\FD2.CPY"}));
  EXPECT_EQ(Host(name.substr(0, name.size() - 3) + ".CPY"), "two");

  r = Ctl({"resend", "FD3.TX", "--to", "Newer <555-9>"});
  ASSERT_EQ(r.code, 0) << r.err;
  name = PrintedJob(r.out);
  lines = CrlfLines(Host(name));
  EXPECT_THAT(lines, ::testing::IsSupersetOf({"#RECIP_NAME Newer", "#FAX 555-9", "#CP Y"}));
  for (const std::string& l : lines) EXPECT_NE(l.rfind("#ORIGINAL", 0), 0u) << l;
  EXPECT_EQ(Ctl({"resend", "FD1.TX"}).code, kExitBadInput);  // still queued
}

// ---- Refusals and exit codes -------------------------------------------------------------------

TEST_F(NorvoctlTest, RefusalsQueueNothingAndGiveTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
    std::function<void(const dosfs::testing::TempDrive&)> setUp = nullptr;
  };
  auto fullQueue = [](const dosfs::testing::TempDrive& d) {
    std::vector<std::string> lines;
    for (int i = 0; i < 59; ++i) lines.push_back(Q("HST:\\FD" + std::to_string(100 + i) + ".TX"));
    lines.push_back("\x1a");
    d.WriteHostFile("norvoq.dat", Crlf(lines));
  };
  auto busy = [](const dosfs::testing::TempDrive& d) { d.WriteHostFile("locked.lck", "B"); };
  const Case cases[] = {
      {{}, kExitUsage, "Usage"},
      {{"fax"}, kExitUsage, "unknown verb"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--colour"}, kExitUsage, "unknown option"},
      {{"send", "--to", "1"}, kExitUsage, "give one DOCUMENT"},
      {{"send", "T:\\DOC.TXT"}, kExitUsage, "at least one --to"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--confirm", "maybe"}, kExitUsage, "--confirm"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--comment", "1", "--comment", "2", "--comment", "3",
        "--comment", "4", "--comment", "5", "--comment", "6", "--comment", "7", "--comment", "8"},
       kExitUsage, "at most 7"},
      {{"list", "--format", "xml"}, kExitUsage, "--format"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--comment", std::string(61, 'x')}, kExitBadInput,
       "at most 60 characters"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--to", "Smith^Jones <2>"}, kExitBadInput,
       "cannot contain ^"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--to", "Dan <>"}, kExitBadInput,
       "No fax number for Dan"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--at", "35:10"}, kExitBadInput, "Invalid Time"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--at", "24:01"}, kExitBadInput, "Invalid Time"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--entry", "Nobody"}, kExitBadInput, "no such entry"},
      {{"send", "T:\\DOC.TXT", "--to", "Euro \xE2\x82\xAC <1>"}, kExitBadInput, "lacks"},
      {{"send", "T:\\NONE.TXT", "--to", "1", "--to", "2"}, kExitFile,
       "Could not access file T:\\NONE.TXT"},
      {{"phonebook", "export", "T:\\NONE.PBK"}, kExitFile, "cannot open the phone book"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--to", "2"}, kExitRefused, "Too many files queued",
       fullQueue},
      {{"--no-wait", "send", "T:\\DOC.TXT", "--to", "1"}, kExitRefused, "lock conflict", busy},
      {{"list", "--no-wait"}, kExitRefused, "lock conflict", busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ClearJobs();
    std::filesystem::remove(drive.Host("locked.lck"));
    if (c.setUp) c.setUp(drive);
    const std::string queue = Host("norvoq.dat");
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(Host("norvoq.dat"), queue);  // nothing queued
    EXPECT_EQ(drive.ListHost().find("FD"), std::string::npos) << drive.ListHost();
  }
  EXPECT_EQ(Host("locked.lck"), "B");  // the server's lock was left alone
}

// --no-wait is an option like the others: given as the value of --ref or --comment it is
// that value, and the send waits for the server's lock as the forms do; given as an option
// before or after the verb, the send fails at once.
TEST_F(NorvoctlTest, NoWaitIsAnOptionNotAWordAnywhereOnTheLine) {
  struct Case {
    std::vector<std::string> args;
    const char* jobLine;  // nullptr: refused at once
  };
  const Case cases[] = {
      {{"send", "T:\\DOC.TXT", "--to", "1", "--ref", "--no-wait"}, "#REF --no-wait"},
      {{"send", "T:\\DOC.TXT", "--comment", "--no-wait", "--to", "1"}, "#COMMENT2 --no-wait"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--ref=--no-wait"}, "#REF --no-wait"},
      {{"send", "T:\\DOC.TXT", "--to", "1", "--no-wait"}, nullptr},
      {{"--no-wait", "send", "T:\\DOC.TXT", "--to", "1", "--ref", "R"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ClearJobs();
    drive.WriteHostFile("locked.lck", "B");  // the fax server at work
    std::thread server([this] {              // ends its pass a little later
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      drive.WriteHostFile("locked.lck", "D");
    });
    // The clock twenty times faster: the wait box's ten seconds take half a second.
    const Result r = Ctl(c.args, 20);
    server.join();
    if (c.jobLine) {
      EXPECT_EQ(r.code, kExitOk) << r.err;
      EXPECT_THAT(r.err, HasSubstr("waiting as the client does"));
      EXPECT_THAT(CrlfLines(Host(PrintedJob(r.out))), ::testing::Contains(c.jobLine));
    } else {
      EXPECT_EQ(r.code, kExitRefused) << r.err;
      EXPECT_THAT(r.err, HasSubstr("lock conflict"));
      EXPECT_EQ(r.out, "");
    }
  }
}

// ---- Phone books ------------------------------------------------------------------------------

// A book as the client saves it (sorted, five fields, CR LF), with letters of the code page;
// written here in UTF-8 and stored in the code page.
struct BookCase {
  int codePage;
  std::vector<std::string> records;  // UTF-8, in the client's order
  std::string name;                  // a name the export shows
};

const std::vector<BookCase>& BookCases() {
  static const std::vector<BookCase> cases = {
      {437,
       {"a ^ Ann Archer ^ Acme, Inc. ^ 555-0101 ^ says \"hi\"",
        "j ^ J\xC3\xBCrgen M\xC3\xB6ller ^ B\xC3\xA4" "ckerei ^ +49 711 ^ ",
        "z ^ \xC3\x9C" "ber Stra\xC3\x9F" "e ^  ^ 1 ^ night; late\\day"},
       "J\xC3\xBCrgen M\xC3\xB6ller"},
      {850,
       {"a ^ Ann Archer ^ Acme ^ 555-0101 ^ day",
        "e ^ \xC3\x89lise \xC3\x94tang ^  ^ 33 ^ \xC2\xAA",
        "s ^ S\xC3\xB8ren \xC3\x98ster ^ Fl\xC3\xA6sk ^ 45 ^ "},
       "S\xC3\xB8ren \xC3\x98ster"},
  };
  return cases;
}

TEST_F(NorvoctlTest, ExportThenImportReplaceGivesTheSameBook) {
  for (const BookCase& b : BookCases()) {
    for (const char* format : {"csv", "vcard"}) {
      SCOPED_TRACE(std::to_string(b.codePage) + " " + format);
      dosfs::SetCodePage(b.codePage);
      std::string book;
      for (const std::string& r : b.records) {
        const std::string cp = dosfs::FromUtf8(r);
        ASSERT_EQ(dosfs::ToUtf8(cp), r) << "the code page lacks a letter of the test";
        book += cp + "\r\n";
      }
      drive.WriteHostFile("SHARED.PBK", book);
      const Result out = Ctl({"phonebook", "export", "T:\\SHARED.PBK", "--format", format});
      ASSERT_EQ(out.code, 0) << out.err;
      EXPECT_THAT(out.out, HasSubstr(b.name));
      drive.WriteHostFile("EXPORT", out.out);
      drive.WriteHostFile("COPY.PBK", "old ^ Old ^  ^ 9 ^ \r\n");
      const Result in = Ctl({"phonebook", "import", drive.Host("EXPORT"), "T:\\COPY.PBK",
                             "--replace", "--format", format});
      ASSERT_EQ(in.code, 0) << in.err;
      EXPECT_EQ(Host("COPY.PBK"), book);
    }
  }
}

// An import is all or nothing: every rejected line is reported with its number and reason,
// and the book stays as it was.
TEST_F(NorvoctlTest, ImportRejectsEveryBadLineAndChangesNothing) {
  const std::string before = Host("KEYBOOK.PBK");
  drive.WriteHostFile("IN.CSV",
                      "Nickname,Name,Company,Fax,Other Information\r\n"
                      "ok,Fine Person,,1,\r\n"
                      "c,Smith^Jones,,2,\r\n"
                      "n,No Number,,,\r\n"
                      "o,\xC3\x98le,,3,\r\n"
                      "x,too,many,fields,here,really\r\n");
  Result r = Ctl({"phonebook", "import", "T:\\IN.CSV"});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_THAT(r.err, HasSubstr("line 3: \"^\" in Name"));
  EXPECT_THAT(r.err, HasSubstr("line 4: a missing number"));
  EXPECT_THAT(r.err, HasSubstr("line 5: a character that code page 437 lacks in Name"));
  EXPECT_THAT(r.err, HasSubstr("line 6: malformed line"));
  EXPECT_EQ(Host("KEYBOOK.PBK"), before);

  // The same card text in 850 has the letter; vCards are numbered.
  drive.WriteHostFile("IN.VCF",
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xC3\x98le\r\nTEL;TYPE=FAX:3\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:No Fax\r\nTEL:4\r\nEND:VCARD\r\n");
  dosfs::SetCodePage(850);
  r = Ctl({"phonebook", "import", "T:\\IN.VCF"});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_THAT(r.err, HasSubstr("card 2 (line 6): a missing number"));
  EXPECT_EQ(Host("KEYBOOK.PBK"), before);
}

// --merge (the default) adds what the book lacks, sorted as the client keeps it.
TEST_F(NorvoctlTest, ImportMergeAddsSorted) {
  drive.WriteHostFile("IN.CSV", "Name,Fax,Nickname,Company,Other Information\n"
                                "Carl Clay,555-0404,carl,,\n"
                                "Ann Archer,555-0101,ann,Acme,day\n");
  const Result r = Ctl({"phonebook", "import", "T:\\IN.CSV"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Host("KEYBOOK.PBK"), Crlf({kAnn, kBob, "carl ^ Carl Clay ^  ^ 555-0404 ^ ", kZed}));
}

// Another station holds the book deny-all for a moment, as while its save puts the new book in
// place: the import waits for it and adds to that station's book.
TEST_F(NorvoctlTest, ImportWaitsForABookAnotherStationIsCommitting) {
  drive.WriteHostFile("IN.CSV", "Name,Fax,Nickname,Company,Other Information\n"
                                "Carl Clay,555-0404,carl,,\n");
  dosfs::File other;
  ASSERT_EQ(other.OpenBinary(drive.Dos("KEYBOOK.PBK"), dosfs::Access::ReadWrite,
                             dosfs::Sharing::Exclusive),
            0);
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drive.WriteHostFile("KEYBOOK.PBK", Crlf({kAnn, kZed}));  // the other station's new book
    other.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  const Result r = Ctl({"phonebook", "import", "T:\\IN.CSV"});
  const auto took = std::chrono::steady_clock::now() - start;
  commit.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_EQ(Host("KEYBOOK.PBK"), Crlf({kAnn, "carl ^ Carl Clay ^  ^ 555-0404 ^ ", kZed}));
}

// ---- The real binary ------------------------------------------------------------------------

struct Proc {
  int code = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Waits up to five seconds for `ready`.
bool WaitFor(const std::function<bool()>& ready) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class BinaryTest : public NorvoctlTest {
 protected:
  // Standard streams and logs of the programs started, beside the drive.
  std::string io = drive.Root() + "-io/";
  void SetUp() override {
    NorvoctlTest::SetUp();
    std::filesystem::create_directories(io);
  }
  void TearDown() override {
    std::filesystem::remove_all(io);
    NorvoctlTest::TearDown();
  }

  std::vector<std::string> Env() const { return norvoctl_test::UserEnv(drive.Root()); }

  pid_t Start(const std::vector<std::string>& args, const std::string& tag) const {
    return norvoctl_test::Spawn(args, Env(), io + tag);
  }

  Proc Finish(pid_t pid, const std::string& tag) const {
    Proc p;
    int status = 0;
    waitpid(pid, &status, 0);
    p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string base = io + tag;
    p.out = ReadFile(base + ".out");
    p.err = ReadFile(base + ".err");
    std::filesystem::remove(base + ".out");
    std::filesystem::remove(base + ".err");
    return p;
  }

  Proc Exec(std::vector<std::string> args) const {
    args.insert(args.begin(), NORVOCTL_BIN);
    return Finish(Start(args, "norvoctl"), "norvoctl");
  }

  // norvoctl under strace with `options` (after "-f -qq"). (The sanitizer build's leak check
  // cannot run under ptrace, and its symbolizer would be traced too.)
  std::vector<std::string> Traced(const std::vector<std::string>& options,
                                  const std::vector<std::string>& args) const {
    std::vector<std::string> all = {norvo_test::FindProgram("strace"), "-f", "-qq", "-E",
                                    "ASAN_OPTIONS=detect_leaks=0:symbolize=0"};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(NORVOCTL_BIN);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  Proc ExecTraced(const std::vector<std::string>& options,
                  const std::vector<std::string>& args) const {
    return Finish(Start(Traced(options, args), "traced"), "traced");
  }

  // The names in the drive's root that match `pattern` (a regular expression).
  std::vector<std::string> Matching(const std::string& pattern) const {
    const std::regex re(pattern);
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(drive.Root())) {
      const std::string n = e.path().filename().string();
      if (std::regex_match(n, re)) found.push_back(n);
    }
    return found;
  }
};

// The pid of the program that strace (`tracer`) runs, once it has started.
pid_t TraceeOf(pid_t tracer) {
  pid_t child = -1;
  WaitFor([&] {
    std::ifstream f("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                    "/children");
    return static_cast<bool>(f >> child);
  });
  return child;
}

TEST_F(BinaryTest, HelpOnEveryVerbAndStreamsApart) {
  for (const char* verb : {"send", "list", "show", "withdraw", "resend", "delete", "purge",
                           "phonebook"}) {
    const Proc p = Exec({verb, "--help"});
    EXPECT_EQ(p.code, 0) << verb;
    EXPECT_THAT(p.out, HasSubstr(std::string("norvoctl ") + verb)) << verb;
    EXPECT_EQ(p.err, "") << verb;
  }
  EXPECT_EQ(Exec({"--help"}).code, 0);

  Proc p = Exec({"send", drive.Host("DOC.TXT"), "--to", "Carl <555-0404>"});
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_THAT(p.out, ::testing::MatchesRegex("T:\\\\FD[0-9]+\\.TX\n"));
  p = Exec({"send", "T:\\DOC.TXT", "--to", "Carl <>"});
  EXPECT_EQ(p.code, kExitBadInput);
  EXPECT_EQ(p.out, "");
  EXPECT_THAT(p.err, HasSubstr("No fax number for Carl"));
}

// The fax server holds the lock: one line on standard error, then the wait box's waits
// until it lets go; with --no-wait a refusal at once.
TEST_F(BinaryTest, WaitsForTheServerLockAsTheFormsDo) {
  drive.WriteHostFile("locked.lck", "B");
  const auto start = std::chrono::steady_clock::now();
  Proc refused = Exec({"--no-wait", "send", "T:\\DOC.TXT", "--to", "1"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(refused.err, "norvoctl: Velk Server lock conflict - Try again later\n");

  const pid_t pid = Start({NORVOCTL_BIN, "send", "T:\\DOC.TXT", "--to", "1"}, "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  drive.WriteHostFile("locked.lck", "D");  // the server's pass has ended
  const Proc p = Finish(pid, "waiting");
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_THAT(p.err, ::testing::MatchesRegex("norvoctl: [^\n]*waiting as the client does[^\n]*\n"));
  EXPECT_THAT(p.out, ::testing::MatchesRegex("T:\\\\FD[0-9]+\\.TX\n"));
}

// ---- Withdraw tells what it did ----------------------------------------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVO_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(NORVO_SANITIZED_BUILD)
#define NORVO_SANITIZED_BUILD 1
#endif

class WithdrawTest : public BinaryTest {
 protected:
  const std::string before =
      Crlf({Q("QNT:\\FD1.TX"), Q("HST:\\FD2.TX"), Q("QNT:\\FD3.TX"), "\x1a"});
  const std::string withdrawn =
      Crlf({Q("QDT:\\FD1.TX"), Q("HST:\\FD2.TX"), Q("QNT:\\FD3.TX"), "\x1a"});

  // The queue and its jobs as at the start, every file of a former run removed.
  void Arrange() const {
    ClearJobs();
    for (const char* f : {"locked.lck", "norvoq.lck", "norvoq.wrk"}) {
      std::filesystem::remove(drive.Host(f));
    }
    for (const std::string& n : Matching("\\..*")) std::filesystem::remove(drive.Host(n));
    for (const char* job : {"FD1.TX", "FD2.TX", "FD3.TX"}) {
      drive.WriteHostFile(job, Crlf({"#RECIP_NAME X", "#FAX 1", "#OPSYS MS-DOS", "\x1a"}));
    }
    drive.WriteHostFile("norvoq.dat", before);
  }
};

// A withdraw whose system calls fail one at a time, each call in turn (from the first call that
// touches the user directory on: the calls before it are the loader's and the C library's, whose
// failures keep the program from starting at all): it exits 0 exactly when the job was
// withdrawn; otherwise the queue is as it was and the message says why. EIO at every call, and
// EAGAIN, which is no sharing conflict, at every read.
TEST_F(WithdrawTest, ExitCodeTellsTheTruthWhicheverSystemCallFails) {
  NORVO_REQUIRE(!norvo_test::FindProgram("strace").empty(), "strace is needed to inject errors");
  // The calls of a run without faults, by name in order: where the user directory's first
  // comes, and how many there are.
  Arrange();
  const std::string trace = io + "calls";
  Proc clean = ExecTraced({"-o", trace}, {"--no-wait", "withdraw", "FD1.TX"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  ASSERT_EQ(Host("norvoq.dat"), withdrawn);
  std::map<std::string, int> total, first;
  {
    std::ifstream in(trace);
    bool reached = false;
    for (std::string line; std::getline(in, line);) {
      const std::string name = norvo_test::TracedCallName(line);
      if (name.empty()) continue;
      if (!reached && line.find(drive.Root()) != std::string::npos) {
        reached = true;
        for (auto& [n, count] : total) first[n] = count + 1;
      }
      ++total[name];
      if (!reached) first[name] = total[name] + 1;
    }
  }
  std::filesystem::remove(trace);
  ASSERT_FALSE(total.empty());

  int runs = 0, done = 0;
  auto inject = [&](const std::string& name, int n, const std::string& error) {
    SCOPED_TRACE(name + " #" + std::to_string(n) + " " + error);
    Arrange();
    const Proc p = ExecTraced({"-o", "/dev/null", "-e", "trace=" + name, "-e",
                               "inject=" + name + ":error=" + error + ":when=" + std::to_string(n)},
                              {"--no-wait", "withdraw", "FD1.TX"});
    ++runs;
    const std::string queue = Host("norvoq.dat");
    EXPECT_TRUE(queue == before || queue == withdrawn) << queue;
    EXPECT_EQ(p.code == 0, queue == withdrawn) << "exit " << p.code << ": " << p.err;
    if (queue == withdrawn) ++done;
    // Every refusal and file error names itself (unless the message's own write failed). A
    // crash (a memory call made to fail as no kernel fails it) has no message of its own.
    if (p.code >= kExitUsage && p.code <= kExitBadInput && name != "write") {
      EXPECT_NE(p.err, "") << "exit " << p.code;
    }
    // A read that fails is a file error, never another station's hold of the file.
    if (error == "EAGAIN") {
      EXPECT_THAT(p.err, ::testing::Not(HasSubstr("lock conflict")));
    }
  };
  for (const auto& [name, count] : total) {
    if (name == "execve" || name == "exit_group") continue;
#ifdef NORVO_SANITIZED_BUILD
    // The sanitizer's runtime makes calls of its own that it does not expect to fail (a write
    // to a pipe to probe memory, its mappings): there only the file calls are failed.
    static const std::set<std::string> kFileCalls = {
        "openat", "read",   "close",  "fcntl",      "fsync",      "rename", "unlink",
        "lseek",  "fchmod", "fchown", "newfstatat", "getdents64", "pread64", "faccessat2"};
    if (kFileCalls.count(name) == 0) continue;
#endif
    const auto from = first.find(name);
    for (int n = from == first.end() ? 1 : from->second; n <= count; ++n) inject(name, n, "EIO");
  }
  for (int n = first["read"]; n <= total["read"]; ++n) inject("read", n, "EAGAIN");
  EXPECT_GT(runs, 100);
  // The faults that the program gets round (a failed exact-name look-up, a failed signal of
  // the work file) still withdraw.
  EXPECT_GT(done, 0);
}

// Two failures in one run exit with the first one's code: a delete whose job file cannot be
// removed (access denied, 3) and whose history entry then cannot be cleared because the lock
// is in use (2).
TEST_F(WithdrawTest, TheFirstFailureGivesTheExitCode) {
  NORVO_REQUIRE(!norvo_test::FindProgram("strace").empty(), "strace is needed to inject errors");
  const std::string lock = drive.Host("locked.lck"), job = drive.Host("FD2.TX");
  const std::vector<std::string> watch = {"-P", lock, "-P", job, "-e", "trace=openat,unlink"};
  // Where, among the watched calls of a run without faults, the job file's unlink comes, and
  // how many opens come before it.
  Arrange();
  const std::string trace = io + "calls";
  std::vector<std::string> options = {"-o", trace};
  options.insert(options.end(), watch.begin(), watch.end());
  const Proc clean = ExecTraced(options, {"--no-wait", "delete", "FD2.TX"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  int opens = 0, unlinks = 0, jobUnlink = 0, opensBefore = 0;
  {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      if (line.find("openat(") != std::string::npos) ++opens;
      if (line.find("unlink(") != std::string::npos) {
        ++unlinks;
        if (jobUnlink == 0 && line.find(job) != std::string::npos) {
          jobUnlink = unlinks;
          opensBefore = opens;
        }
      }
    }
  }
  std::filesystem::remove(trace);
  ASSERT_GT(jobUnlink, 0) << "the job file was never removed";

  Arrange();
  options = {"-o", "/dev/null"};
  options.insert(options.end(), watch.begin(), watch.end());
  for (const std::string& inject :
       {"inject=unlink:error=EACCES:when=" + std::to_string(jobUnlink),
        "inject=openat:error=EBUSY:when=" + std::to_string(opensBefore + 1) + "+"}) {
    options.push_back("-e");
    options.push_back(inject);
  }
  const Proc p = ExecTraced(options, {"--no-wait", "delete", "FD2.TX"});
  const std::size_t file = p.err.find("Could not delete T:\\FD2.TX Error:  5");
  const std::size_t refused = p.err.find("lock conflict");
  ASSERT_NE(file, std::string::npos) << p.err;
  ASSERT_NE(refused, std::string::npos) << p.err;
  EXPECT_LT(file, refused) << p.err;
  EXPECT_EQ(p.code, kExitFile) << p.err;
  EXPECT_TRUE(drive.HostExists("FD2.TX"));
  EXPECT_EQ(Host("norvoq.dat"), before);
}

// The fax server takes the job between norvoctl's look-up and its rewrite of the queue: the
// withdraw says that nothing was withdrawn (exit 2) and leaves the queue as the server wrote it.
TEST_F(WithdrawTest, AJobTheServerTookMeanwhileIsNotWithdrawnAndSaysSo) {
  NORVO_REQUIRE(!norvo_test::FindProgram("strace").empty(), "strace is needed to delay a call");
  Arrange();
  // The rewrite's own reading of the queue (its third open) is held back for two seconds, once
  // the stations' exclusion (norvoq.lck) shows that the rewrite has begun.
  const pid_t pid =
      Start(Traced({"-o", "/dev/null", "-P", drive.Host("norvoq.dat"), "-e", "trace=openat", "-e",
                    "inject=openat:delay_enter=2000000:when=3"},
                   {"withdraw", "FD1.TX"}),
            "traced");
  ASSERT_TRUE(WaitFor([this] { return drive.HostExists("norvoq.lck"); }));
  const std::string sent =
      Crlf({Q("HST:\\FD1.TX"), Q("HST:\\FD2.TX"), Q("QNT:\\FD3.TX"), "\x1a"});
  drive.WriteHostFile("norvoq.new", sent);
  std::filesystem::rename(drive.Host("norvoq.new"), drive.Host("norvoq.dat"));
  const Proc p = Finish(pid, "traced");
  EXPECT_EQ(p.code, kExitRefused) << p.err;
  EXPECT_EQ(p.err, "norvoctl: FD1.TX: Not withdrawn - this fax has already been sent or has "
                   "finished\n");
  EXPECT_EQ(Host("norvoq.dat"), sent);
}

// ---- A send that does not reach the queue -------------------------------------------------------

// Interrupted while it copies the document (each read of the document held back a little, so
// that the copy lasts some ten seconds, on a loaded machine too), norvoctl removes what it made, the copy's hidden temporary file
// included, and ends by the signal. A kill (SIGKILL) leaves the temporary file and the job
// number's reservation, which the next send removes once they are old enough to be sure that
// no station is still at work on them.
TEST_F(BinaryTest, AnInterruptedSendLeavesNothingAndAKilledOneIsSweptLater) {
  NORVO_REQUIRE(!norvo_test::FindProgram("strace").empty(), "strace is needed to slow a copy");
  drive.WriteHostFile("BIG.TXT", std::string(32 * 65536, 'x'));
  const std::string temporary = "\\.FD[0-9]+\\.CPY\\.~.{6}";
  const std::string queue = Host("norvoq.dat");
  // norvoctl keeps a signal ignored that it was started with ignored (as under nohup, or a
  // background job of a shell without job control); the test's own may be, so its programs
  // start with the signals' default handling.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    Proc p;
    // A machine loaded enough to hold this test back until the copy is done lets the send
    // finish first (exit 0, queued): that send is taken back and the signal sent again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const pid_t pid = Start(Traced({"-o", "/dev/null", "-P", drive.Host("BIG.TXT"), "-e",
                                      "trace=read", "-e", "inject=read:delay_exit=300000"},
                                     {"send", "T:\\BIG.TXT", "--to", "555-0100"}),
                              "traced");
      const pid_t ctl = TraceeOf(pid);
      ASSERT_GT(ctl, 0);
      ASSERT_TRUE(WaitFor([&] { return !Matching(temporary).empty(); })) << drive.ListHost();
      kill(ctl, sig);
      p = Finish(pid, "traced");
      if (p.code != 0 || attempt > 0) break;
      for (const std::string& f : Matching("FD.*|norvoq\\.dat")) std::filesystem::remove(drive.Host(f));
    }
    EXPECT_EQ(p.code, 128 + sig) << p.err;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(Host("norvoq.dat"), queue);
    if (sig != SIGKILL) {
      EXPECT_THAT(Matching("FD.*|\\..*"), ::testing::IsEmpty()) << drive.ListHost();
    }
  }
  // The kill left the reservation (an empty job file) and the temporary file.
  const std::vector<std::string> left = Matching("FD.*|\\..*");
  ASSERT_EQ(left.size(), 2u) << drive.ListHost();
  const std::time_t then = std::time(nullptr) - 2 * dosfs::kAbandonedAfterSeconds;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  for (const std::string& f : left) {
    ASSERT_EQ(utimensat(AT_FDCWD, drive.Host(f).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << f;
  }
  const Proc p = Exec({"send", "T:\\DOC.TXT", "--to", "555-0101"});
  ASSERT_EQ(p.code, 0) << p.err;
  const std::string job = PrintedJob(p.out);
  EXPECT_THAT(Matching("FD.*|\\..*"),
              ::testing::UnorderedElementsAre(job, job.substr(0, job.size() - 3) + ".CPY"));
}

// norvoctl and a workstation sending through the Send form into one queue at once while the
// simulator works on it: every job either program reports as queued is in the queue, once,
// with its own job file, and each was sent.
TEST_F(BinaryTest, NorvoctlAndAFormsStationShareOneQueueWithTheSimulator) {
  constexpr int kSends = 15;
  constexpr int kStationSends = 40;
  const pid_t server = Start({FAXSIM_BIN, "--poll", "100", "--rescan", "500", "--rule",
                              "*=success@1", "T:\\"},
                             "faxsim");
  const pid_t station = Start({SEND_STATION_BIN, "T:\\DOC.TXT", std::to_string(kStationSends), "FORM-",
                               io + "station.log"},
                              "station");
  // norvoctl does not wait (--no-wait): a send refused while a pass or the station holds
  // the queue is tried again a moment later, as a script would. On a loaded machine the
  // station can hold the queue for a while, so the tries are bounded by time, not count.
  std::vector<std::string> ctlJobs;
  int refused = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int i = 0; i < kSends; ++i) {
    while (std::chrono::steady_clock::now() < giveUp) {
      const Proc p = Exec({"--no-wait", "send", "T:\\DOC.TXT", "--to",
                           "CTL-" + std::to_string(i) + " <5550100>"});
      if (p.code == 0) {
        ctlJobs.push_back(PrintedJob(p.out));
        break;
      }
      EXPECT_EQ(p.code, kExitRefused) << p.err;
      EXPECT_EQ(p.out, "");
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(Finish(station, "station").code, 0);
  // Let the simulator finish, then stop it.
  for (int i = 0; i < 200 && Host("norvoq.dat").find("QN") != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(server, SIGTERM);
  EXPECT_EQ(Finish(server, "faxsim").code, 0);

  std::vector<std::string> formNames;
  std::istringstream log(ReadFile(io + "station.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("ok ", 0) == 0) formNames.push_back(line.substr(3));
  }
  std::filesystem::remove(io + "station.log");
  EXPECT_EQ(static_cast<int>(ctlJobs.size()), kSends) << refused << " refused";
  EXPECT_GE(static_cast<int>(formNames.size()), kStationSends / 2);

  // Every queue entry's job, by recipient name.
  std::map<std::string, int> sentByName, entriesByJob;
  for (const std::string& line : QueueLines()) {
    if (line.size() < 3 || line == "\x1a") continue;
    EXPECT_EQ(line.substr(0, 2), "HS") << line;
    const std::string name = line.substr(line.rfind('\\') + 1);
    ++entriesByJob[name];
    for (const std::string& l : CrlfLines(Host(name))) {
      if (l.rfind("#RECIP_NAME ", 0) == 0) ++sentByName[l.substr(12)];
    }
  }
  for (const std::string& job : ctlJobs) EXPECT_EQ(entriesByJob[job], 1) << job;
  for (const std::string& name : formNames) EXPECT_EQ(sentByName[name], 1) << name;
  EXPECT_EQ(entriesByJob.size(), ctlJobs.size() + formNames.size());
}

}  // namespace
}  // namespace norvoctl
