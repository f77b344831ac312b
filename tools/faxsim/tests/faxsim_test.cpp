// The fax server simulator: rules, one pass over a queue, retries over time, the work-file
// signal, and the program itself (--once, and watching until SIGTERM).
#include "tools/faxsim/faxsim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/queue/formats.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that the child gets the
// test's environment.
extern char** environ;

namespace faxsim {
namespace {

using norvo::FormatQueueLine;

// The refused texts cover an empty pattern, a missing "=", an unknown outcome and a delay that is
// empty or not all digits. Outcomes are read in either case.
TEST(FaxsimRuleTest, ParseRules) {
  struct Case {
    const char* text;
    bool ok;
    Outcome outcome;
    int delay;
  };
  const Case cases[] = {
      {"555*=busy", true, Outcome::kBusy, 0},
      {"*=SUCCESS@250", true, Outcome::kSuccess, 250},
      {"12?=noanswer@0", true, Outcome::kNoAnswer, 0},
      {"9=failure", true, Outcome::kFailure, 0},
      {"=busy", false, Outcome::kSuccess, 0},
      {"555", false, Outcome::kSuccess, 0},
      {"555=maybe", false, Outcome::kSuccess, 0},
      {"555=busy@", false, Outcome::kSuccess, 0},
      {"555=busy@-4", false, Outcome::kSuccess, 0},
  };
  for (const Case& c : cases) {
    const auto r = ParseRule(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    // A refused rule has no fields, so the outcome and delay in those rows are only fillers.
    if (!r) continue;
    EXPECT_EQ(r->outcome, c.outcome) << c.text;
    EXPECT_EQ(r->delayMs, c.delay) << c.text;
  }
  EXPECT_EQ(IntervalMinutes("0 00:5:00"), 5);
  EXPECT_EQ(IntervalMinutes("0 00:15:00"), 15);
  // One day, two hours and three minutes: 1440 + 120 + 3 = 1563.
  EXPECT_EQ(IntervalMinutes("1 02:03:00"), 24 * 60 + 2 * 60 + 3);
  EXPECT_EQ(IntervalMinutes("garbage"), 0);
  EXPECT_EQ(IntervalMinutes(""), 0);
}

// The last line is ended too, so a closing "\x1a" element becomes the three bytes Ctrl-Z, CR, LF
// that the tests below count on.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A complete job file whose #AFTER lies an hour before the fixture's clock, so it is due unless a
// test changes that. `extra` must be whole lines with their line ends, as it goes in between #CP
// and #OPSYS. Each job names the same copy file, T:\FD1.CPY; where a test does not create it, only
// the cover is counted.
std::string JobText(const std::string& fax, const std::string& extra = "") {
  return "#RECIP_NAME Ann\r\n#RECIP_COMP Acme\r\n#RECIP_INFO x\r\n#FAX " + fax +
         "\r\n#COPY T:\\FD1.CPY\r\n#SUBMIT 01-Mar-2026 09:00\r\n#AFTER 01-Mar-2026 09:00\r\n"
         "#FINE N\r\n#CP Y\r\n" +
         extra + "#OPSYS MS-DOS\r\n\x1a\r\n";
}

// Runs the simulator inside the test process against a temporary drive, with the clock held at 1
// March 2026, 10:00, so that due times and stamps can be compared exactly. The drive appears as
// T:, which is why queue entries can be written out as "QNT:\FD1.TX".
class FaxsimPassTest : public ::testing::Test {
 protected:
  void SetUp() override { dosfs::SetFixedTime({2026, 3, 1, 10, 0, 0}); }
  // Moves the clock within the same day; a Simulator made earlier sees the new time at its next
  // pass.
  void At(int hour, int minute) { dosfs::SetFixedTime({2026, 3, 1, hour, minute, 0}); }
  Simulator Sim(std::vector<Rule> rules) {
    Options o;
    o.userDir = drive.Dos();
    o.rules = std::move(rules);
    // The callback keeps a pointer to the fixture, so the Simulator must not outlive the test.
    return Simulator(o, [this](const std::string& l) { log.push_back(l); });
  }
  std::string Queue() const { return drive.ReadHostFile("norvoq.dat").value_or("<none>"); }
  std::string Job(const char* name) const { return drive.ReadHostFile(name).value_or("<none>"); }

  dosfs::testing::TempDrive drive;
  std::vector<std::string> log;
};

// One queue holds an entry for each way a pass can go: sent, failed by rule, withdrawn, job file
// missing, not yet due, no fax number, already history, and a blank line. The last two must come
// through unchanged, and the order of the lines must stay.
TEST_F(FaxsimPassTest, OnePassSettlesEachKindOfEntry) {
  drive.WriteHostFile("FD1.TX", JobText("5550100"));
  drive.WriteHostFile("FD1.CPY", std::string(4000, 'x'));  // two pages, plus the cover
  drive.WriteHostFile("FD2.TX", JobText("999"));
  drive.WriteHostFile("FD3.TX", JobText("5550103"));
  // The 24 characters replaced are the whole "#AFTER 01-Mar-2026 09:00"; the new time is an hour
  // after the clock, so FD5 has to wait.
  drive.WriteHostFile(
      "FD5.TX", JobText("5550105").replace(JobText("5550105").find("#AFTER 01-Mar-2026 09:00"), 24,
                                           "#AFTER 01-Mar-2026 11:00"));
  drive.WriteHostFile("FD6.TX", "#RECIP_NAME nobody\r\n\x1a\r\n");
  drive.WriteHostFile("norvoq.dat",
                      Crlf({FormatQueueLine("QNT:\\FD1.TX"), FormatQueueLine("QNT:\\FD2.TX"),
                            FormatQueueLine("QDT:\\FD3.TX"), FormatQueueLine("QNT:\\FD4.TX"),
                            FormatQueueLine("QNT:\\FD5.TX"), FormatQueueLine("QNT:\\FD6.TX"),
                            FormatQueueLine("HST:\\FD0.TX"), std::string(30, ' '), "\x1a"}));

  const PassReport r = Sim({{"999", Outcome::kFailure, 0}}).RunOnce();
  EXPECT_EQ(r.sent, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.deleted, 1);
  EXPECT_EQ(r.unusable, 2);  // FD4 missing, FD6 without a fax number
  EXPECT_EQ(r.notDue, 1);
  EXPECT_EQ(Queue(), Crlf({FormatQueueLine("HST:\\FD1.TX"), FormatQueueLine("HET:\\FD2.TX"),
                           FormatQueueLine("HDT:\\FD3.TX"), FormatQueueLine("HFT:\\FD4.TX"),
                           FormatQueueLine("QNT:\\FD5.TX"), FormatQueueLine("HFT:\\FD6.TX"),
                           FormatQueueLine("HST:\\FD0.TX"), std::string(30, ' '), "\x1a"}));
  // Cutting 3 bytes takes off the closing Ctrl-Z, CR, LF, so the expected text has the status
  // lines in front of it. #NUMPAGE is 3: 2 pages for the 4000 bytes of copy and 1 for the cover.
  EXPECT_EQ(Job("FD1.TX"),
            JobText("5550100", "").substr(0, JobText("5550100").size() - 3) +
                "#PROCESS 01-Mar-2026 10:00\r\n#STATUS Sent\r\n#COMPLETE 01-Mar-2026 10:00\r\n"
                "#CSI 5550100\r\n#CONNECT 9600\r\n#NUMPAGE 3\r\n#COV Y\r\n#FOR Ann\r\n\x1a\r\n");
  EXPECT_NE(Job("FD2.TX").find("#STATUS Failed\r\n#COMPLETE 01-Mar-2026 10:00\r\n\x1a\r\n"),
            std::string::npos);
  EXPECT_NE(Job("FD3.TX").find("#STATUS Deleted\r\n"), std::string::npos);
  // A job that is not due gets no line at all, so its file must equal what was written.
  EXPECT_EQ(Job("FD5.TX"),
            JobText("5550105").replace(JobText("5550105").find("#AFTER 01-Mar-2026 09:00"), 24,
                                       "#AFTER 01-Mar-2026 11:00"));
  EXPECT_EQ(drive.ReadHostFile("locked.lck"), "D");
  EXPECT_FALSE(log.empty());

  // A second pass finds nothing due and leaves the queue alone.
  const std::string before = Queue();
  // Only FD5 is still waiting and the clock has not moved. The rule list is empty now, so a
  // settled entry handled again by mistake would be sent and would change the queue.
  const PassReport again = Sim({}).RunOnce();
  EXPECT_FALSE(again.queueChanged);
  EXPECT_EQ(Queue(), before);
}

// Follows one job through its whole retry life. With no #PROCESS line yet the first call is made
// at once; each later pass works from what the one before added to the job file.
TEST_F(FaxsimPassTest, BusyRetriesAfterTheIntervalThenGivesUp) {
  drive.WriteHostFile("FD7.TX", JobText("5557", "#INTERVAL 0 00:5:00\r\n#ATTEMPT  1\r\n"));
  drive.WriteHostFile("norvoq.dat", Crlf({FormatQueueLine("QNT:\\FD7.TX"), "\x1a"}));
  Simulator sim = Sim({{"555*", Outcome::kBusy, 0}});

  EXPECT_EQ(sim.RunOnce().retried, 1);
  EXPECT_EQ(Queue(), Crlf({FormatQueueLine("QNT:\\FD7.TX"), "\x1a"}));
  // Two blanks stand before the 0: one parts key and value, the other belongs to the number's
  // text.
  EXPECT_NE(Job("FD7.TX").find("#PROCESS 01-Mar-2026 10:00\r\n#STATUS Busy\r\n#ATTEMPT  0\r\n"),
            std::string::npos);

  // The call at 10:00 plus 5 minutes gives 10:05, which is still ahead of 10:04.
  At(10, 4);
  EXPECT_EQ(sim.RunOnce().notDue, 1);  // the interval has not passed

  // At exactly 10:05 the job is due. The #ATTEMPT line now in force is the added one with 0, not
  // the original with 1, so this busy call is the last and the entry becomes "HE".
  At(10, 5);
  EXPECT_EQ(sim.RunOnce().failed, 1);  // no retries left
  EXPECT_EQ(Queue(), Crlf({FormatQueueLine("HET:\\FD7.TX"), "\x1a"}));
  const std::string job = Job("FD7.TX");
  EXPECT_NE(job.find("#PROCESS 01-Mar-2026 10:05\r\n#STATUS Busy\r\n#COMPLETE 01-Mar-2026 10:05"
                     "\r\n\x1a\r\n"),
            std::string::npos);
  // Two passes have added lines by now; each must have put them before the existing Ctrl-Z and not
  // written a second one.
  EXPECT_EQ(job.find('\x1a'), job.size() - 3);  // one Ctrl-Z, at the end
}

// Queue lines as hand-made files and other writers leave them: leading blanks, a path
// longer than the 30 characters the client writes.
TEST_F(FaxsimPassTest, EntriesWithLeadingBlanksAndLongPaths) {
  const std::string deep = "FOLDER-WITH-A-LONG-NAME\\AND-ANOTHER";
  drive.MakeHostDir("FOLDER-WITH-A-LONG-NAME");
  drive.MakeHostDir("FOLDER-WITH-A-LONG-NAME/AND-ANOTHER");
  const std::string dir = drive.Dos(deep) + "\\";
  const std::string job3 = dir + "FD3.TX";
  // Makes sure the path really is over the client's length; with a shorter one the test would pass
  // without testing that.
  ASSERT_GT(job3.size(), 30u);
  drive.WriteHostFile(deep + "/FD3.TX", JobText("5550103"));
  drive.WriteHostFile(deep + "/FD4.TX", JobText("5550104"));
  drive.WriteHostFile(deep + "/FD5.TX", JobText("5550105"));
  // Written out by hand, since these lines are not of the form the client writes. The first two
  // are waiting entries to be sent, the third has a tab in front and the last is history behind
  // blanks.
  drive.WriteHostFile(deep + "/norvoq.dat",
                      Crlf({"QN" + job3, "  QN" + dir + "FD4.TX", "\tQD" + dir + "FD5.TX",
                            "  HS" + dir + "FD9.TX", "\x1a"}));
  Options o;
  o.userDir = dir;
  const PassReport r = Simulator(o, [this](const std::string& l) { log.push_back(l); }).RunOnce();
  // FD3 and FD4; the entry behind the tab is not counted.
  EXPECT_EQ(r.sent, 2);
  // The whole path stays; the blanks before an entry are no part of it.
  EXPECT_EQ(drive.ReadHostFile(deep + "/norvoq.dat"),
            Crlf({"HS" + job3, "  HS" + dir + "FD4.TX", "\tQD" + dir + "FD5.TX",
                  "  HS" + dir + "FD9.TX", "\x1a"}));
  EXPECT_NE(drive.ReadHostFile(deep + "/FD3.TX")->find("#STATUS Sent"), std::string::npos);
  EXPECT_NE(drive.ReadHostFile(deep + "/FD4.TX")->find("#STATUS Sent"), std::string::npos);
  EXPECT_EQ(drive.ReadHostFile(deep + "/FD5.TX"), JobText("5550105"));  // a tab is no blank
}

// Every form of send-after time the client writes, with the clock at 10:00.
TEST_F(FaxsimPassTest, ScheduledTimesInEveryFormTheClientWrites) {
  struct Case {
    const char* after;
    bool due;
  };
  // The clock stands at 10:00:00, so the rows on either side of it test the comparison: 10:00:00
  // is due and 10:00:01 is not. "28-Feb-2026 24:00" is midnight at the start of 1 March and long
  // past, while "01-Mar-2026 24:00:00" is still 14 hours away. A time without a date belongs to
  // today, so "9:59" is due and "10:30" waits.
  const Case cases[] = {
      {"01-Mar-2026 09:59", true},     {"01-Mar-2026 10:01", false},
      {"01-Mar-2026 10:00:00", true},  {"01-Mar-2026 10:00:01", false},
      {"01-Mar-2026 11:00:00", false}, {"01-Mar-2026 9:30:00", true},
      {"01-Mar-2026 9:30", true},      {"02-Mar-2026 9:30:00", false},
      {"01-Mar-2026 17:00:00", false}, {"01-Mar-2026 24:00:00", false},
      {"28-Feb-2026 24:00", true},     {"10:30", false},
      {"9:59", true},                  {"10:30:00", false},
      {"01-Mar-2026 ASAP", true},  // not a time at all: sent at once
  };
  std::vector<std::string> queue;
  // Starting at 10 gives the names FD10 to FD24, all of one length, so no entry's text can be
  // found inside another's.
  int n = 10;
  for (const Case& c : cases) {
    const std::string name = "FD" + std::to_string(n++) + ".TX";
    std::string text = JobText("555");
    // Only the old text's length is fixed at 24; the new value may be shorter or longer.
    text.replace(text.find("#AFTER 01-Mar-2026 09:00"), 24, std::string("#AFTER ") + c.after);
    drive.WriteHostFile(name, text);
    queue.push_back(FormatQueueLine("QN" + drive.Dos(name)));
  }
  queue.push_back("\x1a");
  drive.WriteHostFile("norvoq.dat", Crlf(queue));
  Sim({}).RunOnce();
  const std::string after = Queue();
  // Counts from 10 again so that each case meets the file made for it.
  n = 10;
  for (const Case& c : cases) {
    const std::string entry = "T:\\FD" + std::to_string(n++) + ".TX";
    // A due job must show up as sent and the others must still be waiting, so a wrong decision
    // either way fails, with the time in the message.
    EXPECT_NE(after.find(FormatQueueLine((c.due ? "HS" : "QN") + entry)), std::string::npos)
        << c.after;
  }
}

// Only the directory's own job files are touched, and every byte of theirs is kept.
TEST_F(FaxsimPassTest, TouchesOnlyItsOwnJobFilesAndKeepsTheirBytes) {
  drive.MakeHostDir("USER");
  drive.MakeHostDir("USER/SUB");
  // A fax number before the Ctrl-Z: only the name and the directory keep these files untouched.
  const std::string notes = "#FAX 555\r\nsome notes\r\n\x1a after the end\r\n";
  const std::vector<std::string> foreign = {"NOTES.TXT", "USER/NORVO.INI", "USER/SUB/FD1.TX",
                                            "USER/FD01.TX", "USER/FD50000.TX"};
  for (const auto& f : foreign) drive.WriteHostFile(f, notes + "#FAX 555\r\n");
  const std::string big(1 << 20, 'x');  // one line of 1 MB
  const std::string own = "#RECIP_NAME Ann\r\n#FAX 555\r\n#RECIP_INFO " + big +
                          "\n#CP N\rbare CR line\r\n#OPSYS MS-DOS\r\n\x1a\r\nbeyond\r\n";
  drive.WriteHostFile("USER/FD2.TX", own);
  drive.WriteHostFile("USER/FD3.TX", "#FAX 555\r\nunterminated");
  drive.WriteHostFile("USER/norvoq.dat",
                      Crlf({"QNT:\\NOTES.TXT", "QDT:\\NOTES.TXT", "QNT:\\USER\\NORVO.INI",
                            "QDT:\\USER\\NORVO.INI", "QNT:\\USER\\SUB\\FD1.TX",
                            "QNT:\\USER\\FD01.TX", "QNT:\\USER\\..\\USER\\FD50000.TX",
                            "QNT:\\USER\\FD2.TX", "QNT:\\USER\\FD3.TX", "\x1a"}));
  Options o;
  o.userDir = drive.Dos("USER") + "\\";
  const PassReport r = Simulator(o, [this](const std::string& l) { log.push_back(l); }).RunOnce();
  for (const auto& f : foreign) EXPECT_EQ(drive.ReadHostFile(f), notes + "#FAX 555\r\n") << f;
  EXPECT_EQ(r.sent, 2);
  EXPECT_EQ(drive.ReadHostFile("USER/norvoq.dat"),
            Crlf({"HFT:\\NOTES.TXT", "HDT:\\NOTES.TXT", "HFT:\\USER\\NORVO.INI",
                  "HDT:\\USER\\NORVO.INI", "HFT:\\USER\\SUB\\FD1.TX", "HFT:\\USER\\FD01.TX",
                  "HFT:\\USER\\..\\USER\\FD50000.TX", "HST:\\USER\\FD2.TX", "HST:\\USER\\FD3.TX",
                  "\x1a"}));
  const std::string sent =
      "#PROCESS 01-Mar-2026 10:00\r\n#STATUS Sent\r\n#COMPLETE 01-Mar-2026 10:00\r\n"
      "#CSI 555\r\n#CONNECT 9600\r\n#NUMPAGE 1\r\n#COV N\r\n#FOR Ann\r\n";
  EXPECT_EQ(drive.ReadHostFile("USER/FD2.TX"),
            "#RECIP_NAME Ann\r\n#FAX 555\r\n#RECIP_INFO " + big +
                "\n#CP N\rbare CR line\r\n#OPSYS MS-DOS\r\n" + sent + "\x1a\r\nbeyond\r\n");
  EXPECT_EQ(drive.ReadHostFile("USER/FD3.TX"),
            "#FAX 555\r\nunterminated\r\n" +
                std::string(sent).replace(sent.find("#FOR Ann"), 8, "#FOR ") + "\x1a\r\n");
}

// A job file another station holds open is left waiting for the next pass, not failed.
TEST_F(FaxsimPassTest, AJobFileInUseIsLeftForTheNextPass) {
  drive.WriteHostFile("FD1.TX", JobText("5550100"));
  drive.WriteHostFile("norvoq.dat", Crlf({FormatQueueLine("QNT:\\FD1.TX"), "\x1a"}));
  Simulator sim = Sim({});
  {
    dosfs::File held;
    ASSERT_EQ(held.OpenBinary(drive.Dos("FD1.TX"), dosfs::Access::ReadWrite), 0);
    const PassReport r = sim.RunOnce();
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.unusable, 0);
    EXPECT_FALSE(r.queueChanged);
    EXPECT_EQ(Queue(), Crlf({FormatQueueLine("QNT:\\FD1.TX"), "\x1a"}));
    EXPECT_EQ(Job("FD1.TX"), JobText("5550100"));
  }
  EXPECT_EQ(sim.RunOnce().sent, 1);
  EXPECT_EQ(Queue(), Crlf({FormatQueueLine("HST:\\FD1.TX"), "\x1a"}));
}

// A job finished in a pass whose queue rewrite failed: the next pass settles its entry with
// the letter of the status its job file already holds, and sends nothing again.
TEST_F(FaxsimPassTest, AJobFinishedEarlierIsSettledByItsStatus) {
  const struct {
    const char* status;
    const char* entry;
  } cases[] = {{"Sent", "HST:\\FD1.TX"}, {"Deleted", "HDT:\\FD1.TX"},
               {"Failed", "HET:\\FD1.TX"}, {"Busy", "HET:\\FD1.TX"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string job = JobText("5550100", std::string("#PROCESS 01-Mar-2026 09:30\r\n#STATUS ") +
                                                   c.status + "\r\n#COMPLETE 01-Mar-2026 09:30\r\n");
    drive.WriteHostFile("FD1.TX", job);
    drive.WriteHostFile("norvoq.dat", Crlf({FormatQueueLine("QNT:\\FD1.TX"), "\x1a"}));
    const PassReport r = Sim({}).RunOnce();
    EXPECT_EQ(Queue(), Crlf({FormatQueueLine(c.entry), "\x1a"}));
    EXPECT_EQ(Job("FD1.TX"), job);
    EXPECT_EQ(r.sent + r.deleted + r.failed, 1);
    EXPECT_EQ(c.entry[1] == 'S' ? r.sent : c.entry[1] == 'D' ? r.deleted : r.failed, 1);
  }
}

// Taking the signal changes just the first four bytes, so "XYZ" stays, and a second look finds
// "idle" and reports nothing.
TEST_F(FaxsimPassTest, WorkFileSignal) {
  Simulator sim = Sim({});
  EXPECT_FALSE(sim.Signalled());  // no work file
  drive.WriteHostFile("norvoq.wrk", "workXYZ");
  EXPECT_TRUE(sim.Signalled());
  EXPECT_EQ(drive.ReadHostFile("norvoq.wrk"), "idleXYZ");
  EXPECT_FALSE(sim.Signalled());
}

// The program, as the demo and the reliability tests run it. With `out`, its standard
// output comes through a pipe whose reading end is stored there.
pid_t Spawn(const std::vector<std::string>& args, int* out = nullptr) {
  // The pointers refer to the strings in `args`, which live until the call returns; the list must
  // end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) {
    EXPECT_EQ(pipe(pipeFds), 0);
    // The child's actions run in this order: the writing end becomes its standard output first,
    // and only then are both original descriptors closed.
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    posix_spawn_file_actions_addclose(&fa, pipeFds[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  if (out) {
    // The parent must give up its copy of the writing end, or reading would never reach the end of
    // the output after the child exits. The reading end is now the caller's to close.
    close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return pid;
}

// Reads the program's output until a line equals `line` (true) or the output ends (false).
bool ReadUntilLine(int fd, const std::string& line) {
  std::string text;
  char buf[256];
  for (;;) {
    // Searches all the text again after each read, so a line split between two reads is found once
    // its line feed arrives. A last line without one does not count. Whatever was read beyond the
    // matching line is dropped on return, so a later call sees only newer output.
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      if (text.compare(at, nl - at, line) == 0) return true;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal gives 128 plus the signal's number, as shells report it, and so
  // cannot pass for a normal exit with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FaxsimProgramTest, OnceAndWatchUntilSigterm) {
  dosfs::testing::TempDrive drive;
  drive.WriteHostFile("FD1.TX", JobText("1"));
  drive.WriteHostFile("norvoq.dat",
                      Crlf({FormatQueueLine("QN" + drive.Root() + "/FD1.TX"), "\x1a"}));
  EXPECT_EQ(WaitExit(Spawn({NORVO_FAXSIM_BIN, "--once", drive.Root()})), 0);
  EXPECT_EQ(drive.ReadHostFile("norvoq.dat"),
            Crlf({FormatQueueLine("HS" + drive.Root() + "/FD1.TX"), "\x1a"}));
  // A rule that does not parse ends the program with the usage text and status 2, before it looks
  // at the directory.
  EXPECT_EQ(WaitExit(Spawn({NORVO_FAXSIM_BIN, "--rule", "nonsense", drive.Root()})), 2);

  // Watching: a visit signalled through the work file is handled, SIGTERM stops it. The
  // queue is written only once the watcher has made its first pass; the next rescan is ten
  // minutes away, so only the work file's signal can bring the job to it in time.
  drive.WriteHostFile("FD2.TX", JobText("2"));
  int out = -1;
  const pid_t pid =
      Spawn({NORVO_FAXSIM_BIN, "--poll", "20", "--rescan", "600000", drive.Root()}, &out);
  ASSERT_TRUE(ReadUntilLine(out, "norvo-faxsim: ready"));
  // The queue has to be in place before the signal is. The other way round, the watcher could take
  // the signal, pass over the old queue and then not look again for ten minutes.
  drive.WriteHostFile("norvoq.dat",
                      Crlf({FormatQueueLine("QN" + drive.Root() + "/FD2.TX"), "\x1a"}));
  drive.WriteHostFile("norvoq.wrk", "work");
  std::string queue;
  // Waits up to about 5 seconds (250 times 20 ms) and stops as soon as the entry is history.
  for (int i = 0; i < 250; ++i) {
    queue = drive.ReadHostFile("norvoq.dat").value_or("");
    if (queue.rfind("HS", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(queue, Crlf({FormatQueueLine("HS" + drive.Root() + "/FD2.TX"), "\x1a"}));
  EXPECT_EQ(drive.ReadHostFile("norvoq.wrk"), "idle");  // the signal was taken
  kill(pid, SIGTERM);
  // The output is read to its last line before the pipe is closed, as a program writing to a pipe
  // with no reader would be killed by SIGPIPE and not exit with 0.
  EXPECT_TRUE(ReadUntilLine(out, "norvo-faxsim: stopped"));
  close(out);
  EXPECT_EQ(WaitExit(pid), 0);
}

}  // namespace
}  // namespace faxsim

namespace faxsim {
namespace {

// A hostile queue, 50 MB of line feeds after one waiting entry: the pass settles the entry,
// keeps every other byte, and its peak memory stays within three times the file's size
// plus what the program needs anyway.
TEST(FaxsimProgramTest, HostileQueueCostsAboutItsOwnSize) {
  dosfs::testing::TempDrive drive;
  drive.WriteHostFile("FD1.TX", JobText("1"));
  const std::size_t feeds = 50u << 20;
  const std::string entry = FormatQueueLine("QN" + drive.Root() + "/FD1.TX");
  {
    // Written in pieces: the spawned program starts with this process's peak as its own.
    std::FILE* f = std::fopen(drive.Host("norvoq.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs((entry + "\r\n").c_str(), f);
    // Fifty pieces of 1 MB make up the 50 MB.
    const std::string piece(1 << 20, '\n');
    for (std::size_t i = 0; i < feeds / piece.size(); ++i) std::fwrite(piece.data(), 1, piece.size(), f);
    std::fputs("\x1a\r\n", f);
    std::fclose(f);
  }
  const pid_t pid = Spawn({NORVO_FAXSIM_BIN, "--once", drive.Root()});
  int status = 0;
  struct rusage usage {};
  // Used in place of WaitExit because it also returns the resource use of just this child.
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Linux reports ru_maxrss in units of 1024 bytes.
  const long peak = usage.ru_maxrss * 1024L;  // bytes
  // The entry with its CR LF (2), the line feeds, and the closing Ctrl-Z, CR, LF (3).
  const long size = static_cast<long>(entry.size() + 2 + feeds + 3);
  std::printf("hostile queue: %ld bytes, peak resident %ld bytes (%.2f per byte)\n", size, peak,
              static_cast<double>(peak) / static_cast<double>(size));
  // The fixed 48 MB is for the program itself; with the 50 MB queue the limit comes to about 198
  // MB.
  EXPECT_LE(peak, 3 * size + (48L << 20));
  const auto after = drive.ReadHostFile("norvoq.dat");
  ASSERT_TRUE(after.has_value());
  // Settling writes "HS" over "QN", two letters for two, so the size must not change.
  EXPECT_EQ(after->size(), static_cast<std::size_t>(size));
  EXPECT_EQ(after->substr(0, 2), "HS");
  // The first byte after the entry's line that is no line feed must be the Ctrl-Z, exactly `feeds`
  // bytes on; an earlier or later place means line feeds were lost, changed or added.
  EXPECT_EQ(after->find_first_not_of('\n', entry.size() + 2), entry.size() + 2 + feeds);
}

}  // namespace
}  // namespace faxsim
