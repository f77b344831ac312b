// The gateway against a real HylaFAX: the tests start HylaFAX's scheduler (faxq) and client
// server (hfaxd, on a free loopback port) in a spool of their own, and stop them by pid.
// There is no modem, so jobs wait in HylaFAX's send queue; the checks read HylaFAX's own job
// records (sendq/q<N>, doneq/q<N>).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/queue/formats.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "tools/gateway/hylafax.h"
#include "tests/support/require.h"
#include "tools/gateway/tests/hylafax_fixture.h"

namespace gateway {
namespace {

using namespace gateway::testing;  // NOLINT
namespace fs = std::filesystem;

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE(HylaFax::Missing().empty(), HylaFax::Missing());
    std::string why;
    ASSERT_TRUE(hylafax.Up(why)) << why;
    char tmpl[] = "/tmp/norvo-gateway-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::vector<std::string> Gateway(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--once", "--hylafax", hylafax.Address()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  int RunOnce(const std::vector<std::string>& extra = {}, const std::string& userDir = "") {
    std::vector<std::string> args = Gateway(extra);
    args.push_back(userDir.empty() ? dir : userDir);
    const int rc = RunProgram(args, log);
    return rc;
  }
  void Queue(const std::vector<std::string>& entries, const std::string& in = "") {
    std::vector<std::string> lines;
    for (const auto& e : entries) lines.push_back(L(e));
    lines.push_back("\x1a");
    WriteAll((in.empty() ? dir : in) + "/norvoq.dat", Crlf(lines));
  }
  std::string QueueText(const std::string& in = "") const {
    return ReadAll((in.empty() ? dir : in) + "/norvoq.dat");
  }
  std::string Job(int n, const std::string& in = "") const {
    return ReadAll((in.empty() ? dir : in) + "/FD" + std::to_string(n) + ".TX");
  }
  // The value of the job file's last line with this key.
  static std::string Value(const std::string& job, const std::string& key) {
    std::string v;
    std::istringstream in(job);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(key + " ", 0) == 0) v = line.substr(key.size() + 1);
    }
    return v;
  }
  std::string Entry(const char* kind, int n, const std::string& in = "") const {
    return kind + (in.empty() ? dir : in) + "/FD" + std::to_string(n) + ".TX";
  }

  HylaFax hylafax;
  std::string dir, log;
};

TEST_F(GatewayTest, SubmissionMapsEveryParameter) {
  const long now = static_cast<long>(time(nullptr));
  // 1: text in code page 437 with a cover page, fine, every notification, sent in two hours.
  time_t later = static_cast<time_t>(now + 2 * 3600 + 60);
  struct tm lt {};
  localtime_r(&later, &lt);
  char after[32];
  std::strftime(after, sizeof after, "%d-%b-%Y %H:%M:%S", &lt);
  WriteAll(dir + "/FD1.TX", JobFile(dir, 1,
                                    {{"#FINE", "Y"}, {"#CP", "Y"}, {"#MAIL", "YES"},
                                     {"#AFTER", after}}));
  WriteAll(dir + "/FD1.CPY", "Dear Ann,\r\nGr\x81\xe1" "e aus K\x94ln.\r\n\x1a");
  // 2: PostScript, normal resolution, no cover, no mail, one try, at once.
  WriteAll(dir + "/FD2.TX", JobFile(dir, 2, {{"#MAIL", "SUCCESS"}}, {"#INTERVAL", "#ATTEMPT"}));
  WriteAll(dir + "/FD2.CPY", "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n");
  // 3: PDF, mail on failure only. 4: TIFF, no mail.
  WriteAll(dir + "/FD3.TX", JobFile(dir, 3, {{"#MAIL", "FAILURE"}}));
  WriteAll(dir + "/FD3.CPY", "%PDF-1.4\n%%EOF\n");
  WriteAll(dir + "/FD4.TX", JobFile(dir, 4, {}));
  WriteAll(dir + "/FD4.CPY", std::string("II*\0\x08\0\0\0", 8));
  // 5: an executable is no document. 6: another job's copy is not this job's document.
  WriteAll(dir + "/FD5.TX", JobFile(dir, 5, {}));
  WriteAll(dir + "/FD5.CPY", std::string("\x7f" "ELF\x02\x01\x01\0", 8));
  WriteAll(dir + "/FD6.TX", JobFile(dir, 6, {{"#COPY", dir + "/FD2.CPY"}}));
  // 10: the cover page alone.
  WriteAll(dir + "/FD10.TX", JobFile(dir, 10, {{"#CP", "Y"}}, {"#ORIGINAL"}));
  Queue({Entry("QN", 1), Entry("QN", 2), Entry("QN", 3), Entry("QN", 4), Entry("QN", 5),
         Entry("QN", 6), Entry("QN", 10)});
  ASSERT_EQ(RunOnce(), 0) << log;

  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 1)), Entry("QN", 2),
                               Entry("QN", 3), Entry("QN", 4), Entry("HE", 5), Entry("HE", 6),
                               Entry("QN", 10), "\x1a"}))
      << log;
  EXPECT_EQ(Value(Job(5), "#STATUS"), "Failed: document is not text, PostScript, PDF or TIFF");
  EXPECT_NE(Value(Job(6), "#STATUS").find("not this job's own"), std::string::npos);

  std::map<int, Record> rec;
  for (int n = 1; n <= 4; ++n) {
    const std::string id = Value(Job(n), "#HYLAFAX");
    ASSERT_FALSE(id.empty()) << n << log;
    rec[n] = hylafax.Job(id);
    ASSERT_FALSE(rec[n].empty()) << n;
    // The tag: the job file's host path and the key the job file recorded first.
    const std::string key = Value(Job(n), "#HYLAFAX-TAG");
    EXPECT_EQ(key.size(), 16u) << Job(n);
    EXPECT_EQ(rec[n]["jobtag"], dir + "/FD" + std::to_string(n) + ".TX " + key);
    EXPECT_EQ(rec[n]["number"], "5550100");
    // The job file keeps its own lines; the records go before the Ctrl-Z.
    EXPECT_NE(Job(n).find("#OPSYS MS-DOS\r\n#HYLAFAX-TAG " + key + "\r\n#HYLAFAX " + id +
                          "\r\n\x1a\r\n"),
              std::string::npos);
  }
  // Resolution.
  EXPECT_EQ(rec[1]["resolution"], "196");
  EXPECT_EQ(rec[2]["resolution"], "98");
  // Tries and interval: two retries give three tries, 15 minutes apart.
  EXPECT_EQ(rec[1]["maxtries"], "3");
  EXPECT_EQ(rec[1]["retrytime"], "900");
  EXPECT_EQ(rec[2]["maxtries"], "1");
  // Schedule: two hours and a minute ahead, to the minute; kill time after every try.
  const long tts1 = std::atol(rec[1]["tts"].c_str());
  EXPECT_LE(std::labs(tts1 - (now + 2 * 3600 + 60)), 90);
  EXPECT_EQ(std::atol(rec[1]["killtime"].c_str()) - tts1, (3 * 15 + 180) * 60);
  EXPECT_LE(std::labs(std::atol(rec[2]["tts"].c_str()) - now), 90);
  // Notification.
  EXPECT_EQ(rec[1]["notify"], "when done+requeued");
  EXPECT_EQ(rec[2]["notify"], "when done");
  EXPECT_EQ(rec[3]["notify"], "none");  // HylaFAX mails about problems in any case
  EXPECT_EQ(rec[4]["notify"], "none");
  // The document: text through HylaFAX's formatter, the others as they are.
  EXPECT_NE(rec[1]["postscript"], "");
  EXPECT_NE(rec[2]["postscript"], "");
  EXPECT_NE(rec[3]["pdf"], "");
  EXPECT_NE(rec[4]["tiff"], "");
  // The cover page, made by HylaFAX's cover program from the job's lines.
  EXPECT_EQ(rec[1]["receiver"], "Ann Smith");
  EXPECT_EQ(rec[1]["company"], "Acme Ltd");
  EXPECT_EQ(rec[1]["regarding"], "Order 42");
  EXPECT_EQ(rec[1]["fromlocation"], "1 Main Street, Springfield");
  EXPECT_EQ(rec[1]["sender"], "Joe Sender");
  // Documents: "0::docq/<file>" lines, the cover page first.
  std::vector<std::string> docs;
  std::istringstream lines(rec[1]["postscript"]);
  for (std::string l; std::getline(lines, l);) docs.push_back(l.substr(l.rfind(':') + 1));
  ASSERT_EQ(docs.size(), 2u) << rec[1]["postscript"];
  const std::string cover = ReadAll(hylafax.spool + "/" + docs[0]);
  for (const char* text : {"(Ann Smith)", "(Acme Ltd)", "(Order 42)", "(Joe Sender)",
                           "(First comment\nFourth comment)", "(1 Main Street, Springfield)"}) {
    EXPECT_NE(cover.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(rec[2]["postscript"].find('\n'), std::string::npos) << "a cover page without #CP Y";
  const Record coverOnly = hylafax.Job(Value(Job(10), "#HYLAFAX"));
  ASSERT_FALSE(coverOnly.empty()) << log;
  const std::string only = coverOnly.at("postscript");
  ASSERT_EQ(only.find('\n'), std::string::npos) << "more than the cover page: " << only;
  const std::string page = ReadAll(hylafax.spool + "/" + only.substr(only.rfind(':') + 1));
  for (const char* text : {"(Ann Smith)", "(Acme Ltd)", "(Order 42)", "(Joe Sender)"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // The text reached the formatter in ISO 8859-1: "Grüße aus Köln".
  EXPECT_NE(ReadAll(hylafax.spool + "/" + docs[1]).find("(Gr\\374\\337e aus K\\366ln.)"),
            std::string::npos);

  // A second pass submits nothing again.
  ASSERT_EQ(RunOnce(), 0) << log;
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(hylafax.Tagged(dir + "/FD" + std::to_string(n) + ".TX").size(), 1u) << n;
  }
}

TEST_F(GatewayTest, WithdrawalRemovesTheHylafaxJob) {
  WriteAll(dir + "/FD7.TX", JobFile(dir, 7, {}));
  WriteAll(dir + "/FD7.CPY", "hello\r\n");
  Queue({Entry("QN", 7)});
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string id = Value(Job(7), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  ASSERT_TRUE(fs::exists(hylafax.spool + "/sendq/q" + id));
  Queue({Entry("QD", 7)});  // the user withdrew it
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HD", 7)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(7), "#STATUS"), "Deleted");
  EXPECT_FALSE(Value(Job(7), "#COMPLETE").empty());
  for (int i = 0; i < 100 && fs::exists(hylafax.spool + "/sendq/q" + id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(hylafax.spool + "/sendq/q" + id));
  EXPECT_NE(hylafax.Job(id)["status"].find("aborted by request"), std::string::npos);
}

TEST_F(GatewayTest, FailedJobGivesHylafaxsReason) {
  WriteAll(dir + "/FD8.TX", JobFile(dir, 8, {}));
  WriteAll(dir + "/FD8.CPY", "hello\r\n");
  Queue({Entry("QN", 8)});
  // A kill time of one minute expires before the first try: HylaFAX fails the job.
  for (int pass = 0; pass < 3 && QueueText().rfind("QN", 0) == 0; ++pass) {
    ASSERT_EQ(RunOnce({"--kill-minutes", "1"}), 0) << log;
  }
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HE", 8)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(8), "#STATUS"), "Failed: Kill time expired");
  EXPECT_FALSE(Value(Job(8), "#HYLAFAX").empty());
  EXPECT_EQ(hylafax.Tagged(dir + "/FD8.TX").size(), 1u);
}

TEST_F(GatewayTest, AJobFileWithoutItsRecordIsAdoptedNotSubmittedAgain) {
  WriteAll(dir + "/FD9.TX", JobFile(dir, 9, {}));
  WriteAll(dir + "/FD9.CPY", "hello\r\n");
  Queue({Entry("QN", 9)});
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string id = Value(Job(9), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  // As if the gateway had died after HylaFAX took the job, before the record was written:
  // the key is on record, the job's id is not.
  std::string unrecorded = Job(9);
  const std::size_t at = unrecorded.find("#HYLAFAX " + id + "\r\n");
  ASSERT_NE(at, std::string::npos);
  unrecorded.erase(at, ("#HYLAFAX " + id + "\r\n").size());
  WriteAll(dir + "/FD9.TX", unrecorded);
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(Value(Job(9), "#HYLAFAX"), id) << log;
  EXPECT_EQ(hylafax.Tagged(dir + "/FD9.TX").size(), 1u);
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 9)), "\x1a"}));
}

// "dd-mmm-yyyy hh:mm" this many minutes from now, as the client writes #AFTER.
std::string MinutesAhead(long minutes) {
  const time_t when = time(nullptr) + minutes * 60;
  struct tm lt {};
  localtime_r(&when, &lt);
  char text[32];
  std::strftime(text, sizeof text, "%d-%b-%Y %H:%M", &lt);
  return text;
}

// The client deletes a finished job from its history and, later, picks the same number for a
// new one. HylaFAX keeps the old job in its done queue for weeks: the new job must be
// submitted, never take the old one's outcome, whether it was removed, failed or sent.
TEST_F(GatewayTest, AJobNumberUsedAgainNeverMeetsTheOldJob) {
  const std::string later = MinutesAhead(120);  // faxq leaves the job alone meanwhile
  for (int n : {9, 11, 12}) {
    WriteAll(dir + "/FD" + std::to_string(n) + ".TX", JobFile(dir, n, {{"#AFTER", later}}));
    WriteAll(dir + "/FD" + std::to_string(n) + ".CPY", "hello\r\n");
  }
  Queue({Entry("QN", 9), Entry("QN", 11), Entry("QN", 12)});
  ASSERT_EQ(RunOnce(), 0) << log;
  std::map<int, std::string> old;
  for (int n : {9, 11, 12}) {
    old[n] = Value(Job(n), "#HYLAFAX");
    ASSERT_FALSE(old[n].empty()) << n << log;
  }
  // 9 is withdrawn and removed, 11 fails, 12 is sent.
  ASSERT_TRUE(hylafax.Change(old[11], {{"state", "8"}, {"status", "Kill time expired"}}, true));
  ASSERT_TRUE(hylafax.Change(old[12], {{"state", "7"}, {"npages", "1"}, {"totpages", "1"},
                                       {"tottries", "1"}, {"totdials", "1"}},
                             true));
  Queue({Entry("QD", 9), Entry("QN", 11), Entry("QN", 12)});
  ASSERT_EQ(RunOnce(), 0) << log;
  ASSERT_EQ(QueueText(), Crlf({L(Entry("HD", 9)), L(Entry("HE", 11)), L(Entry("HS", 12)), "\x1a"}))
      << log;
  EXPECT_EQ(Value(Job(11), "#STATUS"), "Failed: Kill time expired");
  EXPECT_EQ(Value(Job(12), "#STATUS"), "Sent");
  // The history is deleted; the numbers come again for new jobs to other numbers.
  for (int n : {9, 11, 12}) {
    WriteAll(dir + "/FD" + std::to_string(n) + ".TX",
             JobFile(dir, n, {{"#AFTER", later}, {"#FAX", "5550199"}}));
  }
  Queue({Entry("QN", 9), Entry("QN", 11), Entry("QN", 12)});
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 9)), L(Entry("QN", 11)), L(Entry("QN", 12)), "\x1a"}))
      << log;
  for (int n : {9, 11, 12}) {
    const std::string id = Value(Job(n), "#HYLAFAX");
    EXPECT_FALSE(id.empty()) << n << log;
    EXPECT_NE(id, old[n]) << n;
    EXPECT_EQ(Value(Job(n), "#STATUS"), "") << n;
    EXPECT_EQ(hylafax.Job(id)["number"], "5550199") << n;
    EXPECT_EQ(hylafax.Tagged(dir + "/FD" + std::to_string(n) + ".TX").size(), 2u) << n;
  }
}

// sendfax takes "NAME@NUMBER" apart at the first "@": whatever the name, the number dialled
// is the job's, and HylaFAX knows the recipient (in ISO 8859-1) and the reference with a
// cover page or without one.
TEST_F(GatewayTest, RecipientNamesNeverChangeTheNumberDialled) {
  struct Case {
    const char* name;
    const char* receiver;  // what HylaFAX records
  };
  const std::vector<Case> cases = {
      {"Ann Smith", "Ann Smith"},         {"Sales@Acme", "Sales at Acme"},
      {"@Acme", "at Acme"},               {"Acme@", "Acme at"},
      {"a@b@c", "a at b at c"},           {"Ann @ Acme", "Ann at Acme"},
      {"Ann #2", "Ann #2"},               {"Ann <ann@acme.example>", "Ann <ann at acme.example>"},
      {"Quote \"Q\"", "Quote \"Q\""},     {"", ""},
      // Code page 437 letters, in ISO 8859-1 as the cover fields are, and then made safe.
      {"M\x81ller@K\x94ln", "M\xFCller at K\xF6ln"},
  };
  std::vector<std::string> entries;
  int n = 1;
  for (const Case& c : cases) {
    for (const char* cover : {"Y", "N"}) {
      WriteAll(dir + "/FD" + std::to_string(n) + ".TX",
               JobFile(dir, n,
                       {{"#RECIP_NAME", c.name}, {"#CP", cover}, {"#REF", "Order \"42\""}}));
      WriteAll(dir + "/FD" + std::to_string(n) + ".CPY", "hello\r\n");
      entries.push_back(Entry("QN", n));
      ++n;
    }
  }
  Queue(entries);
  ASSERT_EQ(RunOnce(), 0) << log;
  n = 1;
  for (const Case& c : cases) {
    for (const char* cover : {"Y", "N"}) {
      const std::string id = Value(Job(n), "#HYLAFAX");
      ASSERT_FALSE(id.empty()) << c.name << " #CP " << cover << "\n" << log;
      Record r = hylafax.Job(id);
      EXPECT_EQ(r["number"], "5550100") << c.name << " #CP " << cover;
      EXPECT_EQ(r["external"], "5550100") << c.name << " #CP " << cover;
      EXPECT_EQ(norvo::Trim(r["receiver"]), c.receiver) << c.name << " #CP " << cover;
      EXPECT_EQ(norvo::Trim(r["regarding"]), "Order \"42\"") << c.name << " #CP " << cover;
      ++n;
    }
  }
}

// Every retry interval the client can write (16-bit minutes) and every number of retries
// reaches HylaFAX as something it holds: hfaxd's retry time is minutes and seconds below an
// hour, so longer intervals become the longest it holds.
TEST_F(GatewayTest, RetryIntervalsAndTriesArriveAsHylafaxHoldsThem) {
  struct Case {
    const char* interval;  // nullptr: no #INTERVAL line
    const char* attempt;   // nullptr: no #ATTEMPT line
    const char* retrytime;
    const char* tries;  // maxtries and maxdials
  };
  const std::vector<Case> cases = {
      {"0 00:1:00", " 2", "60", "3"},        {"0 00:5:00", " 1", "300", "2"},
      {"0 00:59:00", " 10", "3540", "11"},   {"0 00:60:00", " 2", "3599", "3"},
      {"0 00:90:00", " 2", "3599", "3"},     {"0 00:99:00", " 2", "3599", "3"},
      {"0 00:100:00", " 2", "3599", "3"},    {"0 00:1440:00", " 2", "3599", "3"},
      {"0 00:32767:00", " 32767", "3599", "32768"},
      {"0 00:-5:00", "-3", "0", "1"},        {nullptr, nullptr, "0", "1"},
  };
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    std::map<std::string, std::string> set;
    std::vector<std::string> drop;
    if (cases[i].interval) set["#INTERVAL"] = cases[i].interval; else drop.push_back("#INTERVAL");
    if (cases[i].attempt) set["#ATTEMPT"] = cases[i].attempt; else drop.push_back("#ATTEMPT");
    WriteAll(dir + "/FD" + std::to_string(n) + ".TX", JobFile(dir, n, set, drop));
    WriteAll(dir + "/FD" + std::to_string(n) + ".CPY", "hello\r\n");
    entries.push_back(Entry("QN", n));
  }
  Queue(entries);
  ASSERT_EQ(RunOnce(), 0) << log;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const std::string what = std::string(cases[i].interval ? cases[i].interval : "none") + ", " +
                             (cases[i].attempt ? cases[i].attempt : "none");
    const std::string id = Value(Job(n), "#HYLAFAX");
    ASSERT_FALSE(id.empty()) << what << "\n" << log;
    Record r = hylafax.Job(id);
    EXPECT_EQ(r["retrytime"], cases[i].retrytime) << what;
    EXPECT_EQ(r["maxtries"], cases[i].tries) << what;
    EXPECT_EQ(r["maxdials"], cases[i].tries) << what;
  }
}

// A job HylaFAX refuses (here a number that ends in a quote mark, which hfaxd's parser
// cannot take) is tried again in a few passes, then fails with HylaFAX's reason: it is never
// submitted again and again.
TEST_F(GatewayTest, AJobHylafaxRefusesFailsAfterAFewPasses) {
  WriteAll(dir + "/FD4.TX", JobFile(dir, 4, {{"#FAX", "5550100\""}}));
  WriteAll(dir + "/FD4.CPY", "hello\r\n");
  Queue({Entry("QN", 4)});
  int passes = 0;
  for (; passes < 10 && QueueText().rfind("QN", 0) == 0; ++passes) {
    ASSERT_EQ(RunOnce(), 0) << log;
    EXPECT_EQ(Value(Job(4), "#HYLAFAX"), "");
  }
  EXPECT_EQ(passes, 5) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HE", 4)), "\x1a"})) << log;
  const std::string status = Value(Job(4), "#STATUS");
  EXPECT_EQ(status.rfind("Failed: ", 0), 0u) << status;
  EXPECT_NE(status.find("DIALSTRING"), std::string::npos) << status;
  EXPECT_NE(status.find("unmatched quote mark"), std::string::npos) << status;
  EXPECT_TRUE(hylafax.Tagged(dir + "/FD4.TX").empty());
  // Settled: a further pass leaves it alone.
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HE", 4)), "\x1a"}));
}

// The client's retries count every call: HylaFAX is given as many dials as tries. Each call
// that failed gets its line with HylaFAX's reason; while a call is in progress nothing is
// said; when the kill time ends the job, the last reason a call failed for stays in view.
TEST_F(GatewayTest, EachFailedCallGetsItsStatusLine) {
  WriteAll(dir + "/FD6.TX", JobFile(dir, 6, {{"#AFTER", MinutesAhead(120)}}));  // two retries
  WriteAll(dir + "/FD6.CPY", "hello\r\n");
  Queue({Entry("QN", 6)});
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string id = Value(Job(6), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  EXPECT_EQ(hylafax.Job(id)["maxdials"], "3");
  EXPECT_EQ(hylafax.Job(id)["maxtries"], "3");
  // The first call: busy.
  ASSERT_TRUE(hylafax.Change(id, {{"totdials", "1"}, {"ndials", "1"},
                                  {"status", "Busy signal detected"}}));
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string after1 = Job(6);
  EXPECT_EQ(Value(after1, "#STATUS"), "Busy signal detected") << after1;
  EXPECT_EQ(Value(after1, "#ATTEMPT"), " 2") << after1;  // tries left
  // A pass while nothing happened says nothing.
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(Job(6), after1);
  // The second call is in progress, and has got as far as the fax protocol: nothing yet.
  ASSERT_TRUE(hylafax.Change(id, {{"state", "6"}, {"totdials", "2"}, {"tottries", "1"},
                                  {"status", ""}}));
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(Job(6), after1) << log;
  // It failed; then the kill time ran out before the third call.
  ASSERT_TRUE(hylafax.Change(id, {{"state", "4"}, {"status", "No answer from remote"}}));
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(Value(Job(6), "#STATUS"), "No answer from remote") << Job(6);
  EXPECT_EQ(Value(Job(6), "#ATTEMPT"), " 1") << Job(6);
  ASSERT_TRUE(hylafax.Change(id, {{"state", "8"}, {"status", "Kill time expired"}}, true));
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HE", 6)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(6), "#STATUS"), "Failed: No answer from remote; Kill time expired");
  // One line for each of the two calls, no other.
  std::size_t statuses = 0;
  for (std::size_t at = 0; (at = Job(6).find("#STATUS ", at)) != std::string::npos; ++at) {
    ++statuses;
  }
  EXPECT_EQ(statuses, 3u) << Job(6);
}

// The exclusion the stations share: whether a station could take it now, and what the lock
// file says.
bool StationCouldQueue(const std::string& dir) {
  dosfs::StationLock lock;
  const int err = lock.TryAcquire(norvo::ExclusionPathFor(dir + "/norvoq.dat"));
  return err == 0 && ReadAll(dir + "/locked.lck") == "D";
}

// A program that writes `mark` when it starts, then does `then`.
void Wrapper(const std::string& path, const std::string& mark, const std::string& then) {
  WriteAll(path, "#!/bin/sh\n: > '" + mark + "'\n" + then + "\n");
  chmod(path.c_str(), 0755);
}

bool WaitForFile(const std::string& path, int ms) {
  for (int i = 0; i < ms / 10 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(path);
}

// sendfax and faxrm run with the directory's exclusion released, so that the stations (and
// the other directories) never wait for HylaFAX; a program that does not end is stopped
// after --timeout, and the entry waits for the next pass.
TEST_F(GatewayTest, HylafaxsProgramsRunWithoutTheExclusionAndAreBounded) {
  const std::string bin = dir + "/bin";
  fs::create_directory(bin);
  const char* search = std::getenv("PATH");
  const std::string path = "PATH=" + bin + ":" + (search ? search : "/usr/bin:/bin");
  auto gateway = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"/usr/bin/env", path};
    for (const auto& a : Gateway(extra)) args.push_back(a);
    args.push_back(dir);
    return Start(args, dir + "/gateway.log");
  };
  auto finish = [&](pid_t pid, int& rc) {
    int status = 0;
    waitpid(pid, &status, 0);
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    log = ReadAll(dir + "/gateway.log");
  };
  WriteAll(dir + "/FD5.TX", JobFile(dir, 5, {{"#AFTER", MinutesAhead(120)}}));
  WriteAll(dir + "/FD5.CPY", "%!PS-Adobe-3.0\nshowpage\n");
  Queue({Entry("QN", 5)});

  // A sendfax that takes its time: a station can queue meanwhile.
  Wrapper(bin + "/sendfax", dir + "/sendfax.started", "sleep 1; exec /usr/bin/sendfax \"$@\"");
  pid_t pid = gateway({});
  ASSERT_TRUE(WaitForFile(dir + "/sendfax.started", 10000)) << ReadAll(dir + "/gateway.log");
  EXPECT_TRUE(StationCouldQueue(dir)) << "the exclusion is held while sendfax runs";
  int rc = 0;
  finish(pid, rc);
  ASSERT_EQ(rc, 0) << log;
  const std::string id = Value(Job(5), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  EXPECT_EQ(ReadAll(dir + "/locked.lck"), "D");

  // A sendfax that never ends is stopped; the entry waits, and the next pass submits it once.
  WriteAll(dir + "/FD6.TX", JobFile(dir, 6, {{"#AFTER", MinutesAhead(120)}}));
  WriteAll(dir + "/FD6.CPY", "%!PS-Adobe-3.0\nshowpage\n");
  Queue({Entry("QN", 5), Entry("QN", 6)});
  Wrapper(bin + "/sendfax", dir + "/sendfax.hangs", "exec sleep 600");
  const auto t0 = std::chrono::steady_clock::now();
  pid = gateway({"--timeout", "2"});
  ASSERT_TRUE(WaitForFile(dir + "/sendfax.hangs", 10000)) << ReadAll(dir + "/gateway.log");
  EXPECT_TRUE(StationCouldQueue(dir)) << "the exclusion is held while sendfax runs";
  finish(pid, rc);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(rc, 0) << log;
  EXPECT_LT(took, 8.0) << log;
  EXPECT_NE(log.find("did not end within 2 s"), std::string::npos) << log;
  EXPECT_EQ(Value(Job(6), "#HYLAFAX"), "");
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 5)), L(Entry("QN", 6)), "\x1a"}));
  fs::remove(bin + "/sendfax");
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_FALSE(Value(Job(6), "#HYLAFAX").empty()) << log;
  EXPECT_EQ(hylafax.Tagged(dir + "/FD6.TX").size(), 1u);

  // A faxrm that does not end (HylaFAX in a call): stopped, and the withdrawal waits for what
  // HylaFAX says in a later pass.
  Wrapper(bin + "/faxrm", dir + "/faxrm.started", "exec sleep 600");
  Queue({Entry("QD", 5), Entry("QN", 6)});
  pid = gateway({"--timeout", "2"});
  ASSERT_TRUE(WaitForFile(dir + "/faxrm.started", 10000)) << ReadAll(dir + "/gateway.log");
  EXPECT_TRUE(StationCouldQueue(dir)) << "the exclusion is held while faxrm runs";
  finish(pid, rc);
  EXPECT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("did not end within 2 s"), std::string::npos) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QD", 5)), L(Entry("QN", 6)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(5), "#STATUS"), "");
  EXPECT_TRUE(fs::exists(hylafax.spool + "/sendq/q" + id));
  fs::remove(bin + "/faxrm");
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HD", 5)), L(Entry("QN", 6)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(5), "#STATUS"), "Deleted");
}

// Withdrawn while HylaFAX is in the call: HylaFAX ends the call before it could remove the
// job, so the entry waits, and then says what happened: here the fax went through.
TEST_F(GatewayTest, AWithdrawalDuringACallEndsAsTheCallEnds) {
  WriteAll(dir + "/FD3.TX", JobFile(dir, 3, {{"#AFTER", MinutesAhead(120)}}));
  WriteAll(dir + "/FD3.CPY", "hello\r\n");
  Queue({Entry("QN", 3)});
  ASSERT_EQ(RunOnce(), 0) << log;
  const std::string id = Value(Job(3), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  ASSERT_TRUE(hylafax.Change(id, {{"state", "6"}, {"totdials", "1"}, {"tottries", "1"}}));
  Queue({Entry("QD", 3)});
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QD", 3)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(3), "#STATUS"), "");
  EXPECT_EQ(hylafax.Job(id)["state"], "6") << "removed during its call";
  ASSERT_TRUE(hylafax.Change(id, {{"state", "7"}, {"npages", "4"}, {"totpages", "4"}}, true));
  ASSERT_EQ(RunOnce(), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("HS", 3)), "\x1a"})) << log;
  EXPECT_EQ(Value(Job(3), "#STATUS"), "Sent");
  EXPECT_EQ(Value(Job(3), "#NUMPAGE"), "4");
}

// The connections the gateway itself (not the programs it starts) opened to hfaxd.
int ListingsIn(const std::string& trace, int port) {
  std::ifstream in(trace);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("connect(", 0) == 0 &&
        line.find("htons(" + std::to_string(port) + ")") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// HylaFAX's jobs are listed once for a round over all directories; the watcher's rescans
// leave a directory alone (its lock file untouched) until something is new for it.
TEST_F(GatewayTest, ARoundListsHylafaxOnceAndLeavesDirectoriesWithNothingNew) {
  NORVO_REQUIRE_PROGRAM("strace");
  std::vector<std::string> dirs;
  for (int i = 0; i < 4; ++i) {
    const std::string d = dir + "/u" + std::to_string(i);
    fs::create_directory(d);
    WriteAll(d + "/FD1.TX", JobFile(d, 1, {{"#AFTER", MinutesAhead(120)}}));
    WriteAll(d + "/FD1.CPY", "hello\r\n");
    Queue({Entry("QN", 1, d)}, d);
    dirs.push_back(d);
  }
  const std::string trace = dir + "/trace";
  for (int pass = 0; pass < 2; ++pass) {  // submitting, then looking at the jobs
    std::vector<std::string> args = {"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                                     trace, "-e", "trace=connect"};
    for (const auto& a : Gateway()) args.push_back(a);
    args.insert(args.end(), dirs.begin(), dirs.end());
    ASSERT_EQ(RunProgram(args, log), 0) << log;
    EXPECT_EQ(ListingsIn(trace, hylafax.port), 1) << "pass " << pass << "\n" << ReadAll(trace);
  }
  for (const auto& d : dirs) ASSERT_FALSE(Value(Job(1, d), "#HYLAFAX").empty()) << d << log;

  const std::string logFile = dir + "/watch.log";
  std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--hylafax", hylafax.Address(), "--rescan",
                                   "200"};
  args.insert(args.end(), dirs.begin(), dirs.end());
  const pid_t pid = Start(args, logFile);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a round over all, then rescans
  std::vector<timespec> before;
  for (const auto& d : dirs) before.push_back(ModifiedAt(d + "/locked.lck"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    EXPECT_TRUE(Same(ModifiedAt(dirs[i] + "/locked.lck"), before[i]))
        << dirs[i] << ": a pass with nothing new\n" << ReadAll(logFile);
  }
  // A call of the third directory's job failed: that directory gets its pass.
  ASSERT_TRUE(hylafax.Change(Value(Job(1, dirs[2]), "#HYLAFAX"),
                             {{"totdials", "1"}, {"status", "Busy signal detected"}}));
  for (int i = 0; i < 200 && Value(Job(1, dirs[2]), "#STATUS").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Value(Job(1, dirs[2]), "#STATUS"), "Busy signal detected") << ReadAll(logFile);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i == 2) continue;
    EXPECT_TRUE(Same(ModifiedAt(dirs[i] + "/locked.lck"), before[i])) << dirs[i];
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A job file the gateway may not read now (mode 000) waits, and is sent once it can be read.
TEST_F(GatewayTest, AJobFileThatCannotBeReadWaits) {
  NORVO_REQUIRE_ROOT("running the gateway as another user");
  NORVO_REQUIRE_PROGRAM("setpriv");
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  WriteAll(dir + "/FD3.TX", JobFile(dir, 3, {}));
  WriteAll(dir + "/FD3.CPY", "hello\r\n");
  Queue({Entry("QN", 3)});
  for (const char* f : {"", "/FD3.TX", "/FD3.CPY", "/norvoq.dat"}) {
    ASSERT_EQ(chown((dir + f).c_str(), nobody->pw_uid, nobody->pw_gid), 0) << f;
  }
  chmod((dir + "/FD3.TX").c_str(), 0);
  const std::string job = Job(3);
  std::vector<std::string> asNobody = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                       "--regid=" + std::to_string(nobody->pw_gid),
                                       "--clear-groups"};
  for (const auto& a : Gateway()) asNobody.push_back(a);
  asNobody.push_back(dir);
  ASSERT_EQ(RunProgram(asNobody, log), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 3)), "\x1a"})) << log;
  EXPECT_EQ(Job(3), job);
  EXPECT_NE(log.find("cannot read the job file"), std::string::npos) << log;
  chmod((dir + "/FD3.TX").c_str(), 0644);
  ASSERT_EQ(RunProgram(asNobody, log), 0) << log;
  EXPECT_EQ(QueueText(), Crlf({L(Entry("QN", 3)), "\x1a"})) << log;
  const std::string id = Value(Job(3), "#HYLAFAX");
  ASSERT_FALSE(id.empty()) << log;
  EXPECT_EQ(hylafax.Job(id)["owner"], "nobody");
}

// The jobs of a directory belong to its user: the directory's owner, or the name given with
// the directory. HylaFAX's mail goes there, and the withdrawal is that user's too.
TEST_F(GatewayTest, TheDirectorysUserOwnsItsJobs) {
  NORVO_REQUIRE_ROOT("giving a directory to another user");
  const passwd* daemonUser = getpwnam("daemon");
  ASSERT_NE(daemonUser, nullptr);
  const std::string a = dir + "/a", b = dir + "/b";
  for (const std::string& d : {a, b}) {
    fs::create_directory(d);
    WriteAll(d + "/FD1.TX", JobFile(d, 1, {{"#AFTER", MinutesAhead(120)}, {"#CP", "Y"}}));
    WriteAll(d + "/FD1.CPY", "hello\r\n");
    Queue({Entry("QN", 1, d)}, d);
  }
  ASSERT_EQ(chown(a.c_str(), daemonUser->pw_uid, daemonUser->pw_gid), 0);
  std::vector<std::string> args = Gateway();
  args.insert(args.end(), {a, b + "=ann"});
  ASSERT_EQ(RunProgram(args, log), 0) << log;
  std::map<std::string, std::string> ids;
  for (const auto& [d, user] : std::vector<std::pair<std::string, std::string>>{{a, "daemon"},
                                                                               {b, "ann"}}) {
    const std::string id = Value(Job(1, d), "#HYLAFAX");
    ASSERT_FALSE(id.empty()) << d << "\n" << log;
    Record r = hylafax.Job(id);
    EXPECT_EQ(r["owner"], user) << d;
    EXPECT_EQ(r["mailaddr"].substr(0, r["mailaddr"].find('@')), user) << d;
    ids[d] = id;
    Queue({Entry("QD", 1, d)}, d);
  }
  ASSERT_EQ(RunProgram(args, log), 0) << log;
  for (const std::string& d : {a, b}) {
    EXPECT_EQ(QueueText(d), Crlf({L(Entry("HD", 1, d)), "\x1a"})) << d << "\n" << log;
    EXPECT_NE(hylafax.Job(ids[d])["status"].find("aborted by request"), std::string::npos) << d;
  }
}

}  // namespace
}  // namespace gateway

namespace gateway {
namespace {
using namespace gateway::testing;  // NOLINT
namespace fs = std::filesystem;

// The gateway killed at each system call of a pass that submits a job, then started again:
// HylaFAX ends up with exactly one job for it, the job file names that job, the entry waits.
TEST_F(GatewayTest, KilledAtEachSystemCallNeitherSubmitsTwiceNorLosesAJob) {
  NORVO_REQUIRE_PROGRAM("strace");
  int round = 0;
  auto fresh = [&]() {
    const std::string d = dir + "/r" + std::to_string(round++);
    fs::create_directory(d);
    WriteAll(d + "/FD1.TX", JobFile(d, 1, {}));
    WriteAll(d + "/FD1.CPY", "%!PS-Adobe-3.0\nshowpage\n");
    Queue({Entry("QN", 1, d)}, d);
    return d;
  };
  const char* kCalls =
      "openat,read,write,close,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,"
      "fcntl,ftruncate,socket,connect,sendto,recvfrom,poll,pipe2,clone,clone3,fork,vfork,wait4";
  // Count the calls of an undisturbed pass.
  const std::string first = fresh();
  const std::string trace = dir + "/trace";
  std::vector<std::string> args = {"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                                   trace, "-e", std::string("trace=") + kCalls};
  for (const auto& a : Gateway()) args.push_back(a);
  args.push_back(first);
  ASSERT_EQ(RunProgram(args, log), 0) << log;
  ASSERT_EQ(hylafax.Tagged(first + "/FD1.TX").size(), 1u) << log;
  std::map<std::string, int> calls;
  {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      const std::size_t paren = line.find('(');
      if (paren == std::string::npos || line.find("resumed") != std::string::npos) continue;
      ++calls[line.substr(0, paren)];
    }
  }
  ASSERT_GT(calls["rename"] + calls["renameat"] + calls["renameat2"], 0);
  // The gateway's scratch files, which a kill must not leave behind.
  const std::string scratch = dir + "/scratch";
  fs::create_directory(scratch);
  int kills = 0, adopted = 0, checked = 0, again = 0;
  for (const auto& [name, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      const std::string d = fresh();
      std::vector<std::string> killed = {"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                         "-o", "/dev/null", "-e", "trace=" + name, "-e",
                                         "inject=" + name + ":signal=KILL:when=" +
                                             std::to_string(n)};
      for (const auto& a : Gateway()) killed.push_back(a);
      killed.push_back(d);
      std::string killedLog;
      if (RunProgram(killed, killedLog, {"TMPDIR=" + scratch}) != 0) ++kills;
      const bool hadRecord = !Value(Job(1, d), "#HYLAFAX").empty();
      // Started again. A submission HylaFAX refuses while it clears up after the killed one
      // ("null or missing DIALSTRING" from the dead session's job) leaves the entry waiting
      // for the next pass: so up to three passes.
      std::string passes;
      for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(RunOnce({}, d), 0) << log;
        passes += log;
        if (!Value(Job(1, d), "#HYLAFAX").empty()) break;
        ++again;
      }
      log = passes;
      const auto tagged = hylafax.Tagged(d + "/FD1.TX");
      ++checked;
      ASSERT_EQ(tagged.size(), 1u) << name << " #" << n << "\n" << killedLog << log;
      EXPECT_EQ(Value(Job(1, d), "#HYLAFAX"), tagged[0].at("jobid")) << name << " #" << n;
      EXPECT_EQ(QueueText(d), Crlf({L(Entry("QN", 1, d)), "\x1a"})) << name << " #" << n;
      EXPECT_EQ(ReadAll(d + "/locked.lck"), "D");
      if (!hadRecord && log.find("submitted") == std::string::npos) ++adopted;
    }
  }
  EXPECT_TRUE(fs::is_empty(scratch)) << "scratch files left behind";
  std::printf("gateway crash: %d kills in %d runs, %d jobs adopted by their tag after a kill, "
              "%d passes more for a refused submission\n",
              kills, checked, adopted, again);
  EXPECT_GT(kills, 0);
  EXPECT_GT(adopted, 0) << "no kill fell between HylaFAX taking a job and its record";
}

}  // namespace
}  // namespace gateway

namespace gateway {
namespace {
using namespace gateway::testing;  // NOLINT
namespace fs = std::filesystem;

// HylaFAX's job states as the client reads them back; no HylaFAX needed.
TEST(GatewayOutcomeTest, EachHylafaxStateGivesTheClientsStatusLines) {
  char tmpl[] = "/tmp/norvo-spool-XXXXXX";
  const std::string spool = mkdtemp(tmpl);
  fs::create_directory(spool + "/doneq");
  WriteAll(spool + "/doneq/q5", "state:7\ncsi:+49 221 555\nsignalrate:14400 bit/s\n");
  HylafaxOptions o;
  o.spool = spool;
  HylafaxBackend backend(o, [](const std::string&) {});
  faxserver::Job job;
  job.path = "/x/FD1.TX";
  job.bytes = "#RECIP_NAME Ann\r\n#FAX 555\r\n#CP Y\r\n#ATTEMPT  2\r\n#OPSYS MS-DOS\r\n"
              "#HYLAFAX 5\r\n\x1a\r\n";
  job.fields = norvo::ParseJobFileText(job.bytes);
  const std::string now = faxserver::NowText();
  struct Case {
    char state;
    int tries, dials;
    const char* status;
    faxserver::Decision::Kind kind;
    char letter;
    std::vector<std::string> lines;
    int pagesSent = 3, pagesTotal = 3;
  };
  const std::vector<Case> cases = {
      {'D', 1, 1, "", faxserver::Decision::kSettle, 'S',
       {"#PROCESS " + now, "#STATUS Sent", "#COMPLETE " + now, "#CSI +49 221 555",
        "#CONNECT 14400", "#NUMPAGE 3", "#COV Y", "#FOR Ann"}},
      {'F', 3, 3, "Busy signal detected; too many attempts to dial", faxserver::Decision::kSettle,
       'E',
       {"#PROCESS " + now, "#STATUS Failed: Busy signal detected; too many attempts to dial",
        "#COMPLETE " + now}},
      {'F', 0, 0, "Kill time expired", faxserver::Decision::kSettle, 'E',
       {"#PROCESS " + now, "#STATUS Failed: Kill time expired", "#COMPLETE " + now}},
      {'F', 0, 0, "Job aborted by request", faxserver::Decision::kSettle, 'D',
       {"#STATUS Deleted", "#COMPLETE " + now}},
      // Removed from HylaFAX's queue: deleted, as one aborted by request.
      {'F', 0, 0, "Job removed", faxserver::Decision::kSettle, 'D',
       {"#STATUS Deleted", "#COMPLETE " + now}},
      // Pages sent and pages in all differ: the larger count is the fax's.
      {'D', 1, 1, "", faxserver::Decision::kSettle, 'S',
       {"#PROCESS " + now, "#STATUS Sent", "#COMPLETE " + now, "#CSI +49 221 555",
        "#CONNECT 14400", "#NUMPAGE 5", "#COV Y", "#FOR Ann"}, 2, 5},
      {'D', 1, 1, "", faxserver::Decision::kSettle, 'S',
       {"#PROCESS " + now, "#STATUS Sent", "#COMPLETE " + now, "#CSI +49 221 555",
        "#CONNECT 14400", "#NUMPAGE 4", "#COV Y", "#FOR Ann"}, 4, 0},
      {'S', 1, 1, "Busy signal detected", faxserver::Decision::kAppend, 0,
       {"#PROCESS " + now, "#STATUS Busy signal detected", "#ATTEMPT  2"}},
      // Two calls that never reached a fax machine, both since the last look.
      {'S', 0, 2, "No answer from remote", faxserver::Decision::kAppend, 0,
       {"#PROCESS " + now, "#STATUS No answer from remote", "#ATTEMPT  2", "#PROCESS " + now,
        "#STATUS No answer from remote", "#ATTEMPT  1"}},
      // In a call: nothing is known yet.
      {'R', 1, 1, "", faxserver::Decision::kLeave, 0, {}},
      {'W', 0, 0, "", faxserver::Decision::kLeave, 0, {}},
  };
  for (const Case& c : cases) {
    HylafaxJob h;
    h.id = "5";
    h.state = c.state;
    h.tries = c.tries;
    h.dials = c.dials;
    h.maxTries = 3;
    h.maxDials = 3;
    h.pagesSent = c.pagesSent;
    h.pagesTotal = c.pagesTotal;
    h.status = c.status;
    const faxserver::Decision d = backend.Outcome(job, h);
    EXPECT_EQ(d.kind, c.kind) << c.state;
    EXPECT_EQ(d.letter, c.letter) << c.state;
    EXPECT_EQ(d.lines, c.lines) << c.state;
  }
  // A try already reported is not reported again.
  faxserver::Job tried = job;
  tried.bytes.insert(tried.bytes.find("\x1a"), "#PROCESS " + now + "\r\n#STATUS Busy\r\n");
  HylafaxJob h;
  h.id = "5";
  h.state = 'S';
  h.tries = 1;
  h.maxTries = 3;
  h.dials = 1;
  EXPECT_EQ(backend.Outcome(tried, h).kind, faxserver::Decision::kLeave);
  // A kill time after calls that failed: the last reason stays in view.
  h.state = 'F';
  h.status = "Kill time expired";
  EXPECT_EQ(backend.Outcome(tried, h).lines,
            (std::vector<std::string>{"#PROCESS " + now, "#STATUS Failed: Busy; Kill time expired",
                                      "#COMPLETE " + now}));
  fs::remove_all(spool);
}

}  // namespace
}  // namespace gateway

namespace gateway {
namespace {
using namespace gateway::testing;  // NOLINT

// Watching: a job is submitted within a second of the work file's signal, whether the
// signal comes as a file event or is polled for; nothing costs CPU while nothing happens;
// SIGTERM stops it cleanly.
TEST_F(GatewayTest, WatchesTheWorkFileAndStopsOnSigterm) {
  for (const bool polling : {false, true}) {
    const std::string d = dir + (polling ? "/polled" : "/events");
    fs::create_directory(d);
    const std::string logFile = d + ".log";
    std::vector<std::string> args = {NORVO_GATEWAY_BIN, "--hylafax", hylafax.Address(),
                                     "--rescan", "600000"};
    if (polling) args.insert(args.end(), {"--poll-always", "--poll", "200"});
    args.push_back(d);
    const pid_t pid = Start(args, logFile);
    for (int i = 0; i < 250 && ReadAll(logFile).find("watching") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(ReadAll(logFile).find("watching 1 user directories"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first round is done
    const long idleStart = CpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long idle = CpuTicks(pid) - idleStart;
    if (!polling) {
      EXPECT_EQ(idle, 0) << "CPU ticks while idle";
    }
    EXPECT_LE(idle, 2) << "CPU ticks while idle, polling";

    WriteAll(d + "/FD1.TX", JobFile(d, 1, {}));
    WriteAll(d + "/FD1.CPY", "%!PS-Adobe-3.0\nshowpage\n");
    Queue({Entry("QN", 1, d)}, d);
    const auto t0 = std::chrono::steady_clock::now();
    WriteAll(d + "/norvoq.wrk", "work");
    while (hylafax.Tagged(d + "/FD1.TX").empty() &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    std::printf("watch (%s): idle %ld CPU ticks over 2 s, signal to submission %lld ms\n",
                polling ? "polling" : "inotify", idle, static_cast<long long>(ms));
    EXPECT_EQ(hylafax.Tagged(d + "/FD1.TX").size(), 1u) << ReadAll(logFile);
    EXPECT_LE(ms, 1000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = ReadAll(logFile);
    EXPECT_NE(text.find("submitted to 5550100"), std::string::npos) << text;
    EXPECT_NE(text.find("norvo-gateway: stopped"), std::string::npos) << text;
    EXPECT_EQ(ReadAll(d + "/norvoq.wrk"), "idle");
  }
}

}  // namespace
}  // namespace gateway

namespace gateway {
namespace {
using namespace gateway::testing;  // NOLINT
namespace fs = std::filesystem;

// Without HylaFAX nothing is decided: every entry and job file stays as it was.
TEST(GatewayProgramTest, UnreachableHylafaxChangesNothing) {
  char tmpl[] = "/tmp/norvo-gateway-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string job = JobFile(dir, 1, {});
  WriteAll(dir + "/FD1.TX", job);
  WriteAll(dir + "/FD1.CPY", "hello\r\n");
  const std::string queue = Crlf({L("QN" + dir + "/FD1.TX"), L("QD" + dir + "/FD1.TX"), "\x1a"});
  WriteAll(dir + "/norvoq.dat", queue);
  std::string log;
  EXPECT_EQ(RunProgram({NORVO_GATEWAY_BIN, "--once", "--hylafax", "127.0.0.1:1", dir}, log), 1);
  EXPECT_EQ(ReadAll(dir + "/norvoq.dat"), queue);
  EXPECT_EQ(ReadAll(dir + "/FD1.TX"), job);
  EXPECT_NE(log.find("HylaFAX not reachable"), std::string::npos) << log;
  EXPECT_EQ(ReadAll(dir + "/locked.lck"), "D");
  EXPECT_EQ(RunProgram({NORVO_GATEWAY_BIN, "--once", dir + "/missing"}, log), 1);
  EXPECT_NE(log.find(dir + "/missing: no such user directory"), std::string::npos) << log;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace gateway
