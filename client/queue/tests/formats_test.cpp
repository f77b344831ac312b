// The pure file formats: queue lines, dates, job file lines, reading job files back, rows.
#include "client/queue/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/shell/text.h"

namespace norvo {
namespace {

// Pins the fixed layout: type in column 0, status in column 1, job path from column 2 with its
// trailing blanks trimmed. A formatted line is 30 characters wide, so the two directions must
// agree on these positions.
TEST(QueueLineTest, ParseAndFormat) {
  const QueueLine q = ParseQueueLine("QNF:\\FAX\\FD12.TX       ");
  EXPECT_EQ(q.type, 'Q');
  EXPECT_EQ(q.status, 'N');
  EXPECT_EQ(q.jobPath, "F:\\FAX\\FD12.TX");
  // A line too short for a field yields a blank for it, so callers can compare type and status
  // without checking the length first.
  EXPECT_EQ(ParseQueueLine("H").status, ' ');
  EXPECT_EQ(ParseQueueLine("").type, ' ');

  // Leading blanks are dropped before padding: the 8 characters of HSFD1.TX get 22 blanks to reach
  // 30.
  EXPECT_EQ(FormatQueueLine("   HSFD1.TX"), "HSFD1.TX" + std::string(22, ' '));
  EXPECT_EQ(FormatQueueLine("").size(), 30u);
  EXPECT_TRUE(EntryFits(std::string(30, 'x')));
  // The limit counts what is left after trimming. These 33 characters still fit because 3 of them
  // are outer blanks, while 31 solid characters do not.
  EXPECT_TRUE(EntryFits("  " + std::string(30, 'x') + " "));
  EXPECT_FALSE(EntryFits(std::string(31, 'x')));
  EXPECT_TRUE(IsBlankQueueLine(std::string(30, ' ')));
  EXPECT_TRUE(IsBlankQueueLine(""));
  EXPECT_FALSE(IsBlankQueueLine("  Q"));
}

TEST(QueueJobTimeTest, FormatParseAndMinutes) {
  EXPECT_EQ(FormatJobTime({1996, 3, 7, 14, 5}), "07-Mar-1996 14:05");
  EXPECT_EQ(FormatJobTime({2026, 12, 31, 0, 0}), "31-Dec-2026 00:00");
  // Blanks around the text and a lower-case month are accepted on input, though formatting writes
  // "Feb".
  const auto t = ParseJobTime(" 29-feb-2024 23:59 ");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, (JobTime{2024, 2, 29, 23, 59}));
  // Each text breaks one rule: empty, 29 February in a non-leap year, hour 24, unknown month,
  // one-digit day, and a non-digit in the minutes.
  for (const char* bad : {"", "29-Feb-2023 10:00", "07-Mar-1996 24:00", "07-Mxr-1996 10:00",
                          "7-Mar-1996 10:00", "07-Mar-1996 10:0x"}) {
    EXPECT_FALSE(ParseJobTime(bad).has_value()) << bad;
  }
  // Minutes round-trip across month, leap-day and year ends.
  for (const JobTime& x : {JobTime{1900, 1, 1, 0, 0}, JobTime{2024, 2, 29, 23, 59},
                           JobTime{2000, 12, 31, 23, 59}, JobTime{2026, 3, 1, 0, 1}}) {
    EXPECT_EQ(JobTimeFromMinutes(JobTimeMinutes(x)), x) << FormatJobTime(x);
  }
  // Ten minutes after 23:55 carries through the hour and the day, and lands on 29 February because
  // 2024 is a leap year.
  EXPECT_EQ(JobTimeFromMinutes(JobTimeMinutes({2024, 2, 28, 23, 55}) + 10),
            (JobTime{2024, 2, 29, 0, 5}));
}

// Baseline job in which the optional lines all appear, so a test can switch one off and look for
// its absence. Comment slot n is written as number n + 1: index 2 becomes #COMMENT3 and index 5
// becomes #COMMENT6. Slots 0 and 8 hold text to prove that they stay out of the file.
JobRequest FullJob() {
  JobRequest s;
  s.recipName = "Ann Lee";
  s.recipComp = "Acme";
  s.recipInfo = "desk 4";
  s.fax = "555-0100";
  s.original = "C:\\DOCS\\A.TXT";
  s.copy = "F:\\U\\FD7.CPY";
  s.mail = "MAIL";
  s.senderName = "Joe";
  // Padded to 100 characters to show that trailing blanks are trimmed on writing. The wholly blank
  // second address still gets its line, with nothing after the key.
  s.address1 = "1 Road" + std::string(94, ' ');
  s.address2 = std::string(100, ' ');
  s.address3 = "Town  ";
  s.submit = "07-Mar-1996 14:05";
  s.ref = "R1";
  s.after = "08-Mar-1996 09:00";
  s.fine = true;
  s.coverPage = true;
  s.retryInterval = 5;
  s.errorRetry = 2;
  for (auto& c : s.comments) c = std::string(60, ' ');
  s.comments[2] = "second" + std::string(54, ' ');
  s.comments[5] = "fifth";
  s.comments[0] = "never written";
  s.comments[8] = "never written";
  return s;
}

TEST(QueueJobFileTest, AllLinesInOrder) {
  const std::vector<std::string> want = {"#RECIP_NAME Ann Lee",
                                         "#RECIP_COMP Acme",
                                         "#RECIP_INFO desk 4",
                                         "#FAX 555-0100",
                                         "#ORIGINAL C:\\DOCS\\A.TXT",
                                         "#COPY F:\\U\\FD7.CPY",
                                         "#MAIL MAIL",
                                         "#SENDER Joe",
                                         "#ADDRESS1 1 Road",
                                         "#ADDRESS2 ",
                                         "#ADDRESS3 Town",
                                         "#SUBMIT 07-Mar-1996 14:05",
                                         "#REF R1",
                                         "#AFTER 08-Mar-1996 09:00",
                                         "#FINE Y",
                                         "#CP Y",
                                         "#INTERVAL 0 00:5:00",
                                         "#ATTEMPT  2",
                                         "#COMMENT3 second",
                                         "#COMMENT6 fifth",
                                         "#OPSYS MS-DOS",
                                         "\x1a"};
  // Comparing whole vectors also catches an extra, missing or reordered line. The last element,
  // 0x1A, is the DOS end-of-file character.
  EXPECT_EQ(BuildJobFileLines(FullJob()), want);
}

TEST(QueueJobFileTest, ConditionalLines) {
  // Entries in present must equal a whole line, while those in absent are prefixes, so "#REF"
  // rules out that key with whatever value follows.
  struct Case {
    const char* what;
    void (*change)(JobRequest&);
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"no retries",
       [](JobRequest& s) {
         // Zero suppresses both lines. The negative retry case below is still written, so the
         // condition is non-zero rather than positive.
         s.retryInterval = 0;
         s.errorRetry = 0;
       },
       {},
       {"#INTERVAL", "#ATTEMPT"}},
      {"interval 15", [](JobRequest& s) { s.retryInterval = 15; }, {"#INTERVAL 0 00:15:00"}, {}},
      {"negative retry", [](JobRequest& s) { s.errorRetry = -1; }, {"#ATTEMPT -1"}, {}},
      {"empty ref and after",
       [](JobRequest& s) {
         // The two keys differ when empty: #REF is left out, but #AFTER is written with just its
         // trailing blank.
         s.ref.clear();
         s.after.clear();
       },
       {"#AFTER "},
       {"#REF"}},
      {"cover page only",
       [](JobRequest& s) {
         s.original.clear();
         s.mail.clear();
       },
       {"#COPY F:\\U\\FD7.CPY"},
       {"#ORIGINAL", "#MAIL"}},
      {"standard",
       [](JobRequest& s) {
         s.fine = false;
         s.coverPage = false;
       },
       {"#FINE N", "#CP N"},
       {"#FINE Y", "#CP Y"}},
      {"no comments",
       [](JobRequest& s) {
         for (auto& c : s.comments) c.assign(60, ' ');
       },
       {},
       {"#COMMENT"}},
  };
  for (const Case& c : cases) {
    // A fresh job for each case keeps one change from leaking into the next.
    JobRequest s = FullJob();
    c.change(s);
    const std::vector<std::string> lines = BuildJobFileLines(s);
    // Must stop the test on failure, since size() - 2 is unsigned and would wrap around for a
    // shorter vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "#OPSYS MS-DOS") << c.what;
    EXPECT_EQ(lines.back(), "\x1a") << c.what;
    for (const std::string& p : c.present) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), p), lines.end()) << c.what << ": " << p;
    }
    for (const std::string& a : c.absent) {
      for (const std::string& l : lines) {
        // With a start position of 0, rfind can match only at the front of the line, which makes
        // this a starts-with test.
        EXPECT_NE(l.rfind(a, 0), 0u) << c.what << ": " << l;
      }
    }
  }
}

TEST(QueueReadJobTest, KeysValuesAndOverrides) {
  const std::string text =
      "#RECIP_NAME   Ann  \r\n"
      "#ORIGINAL C:\\A.TXT\r\n"
      "#STATUS\r\n"  // no blank: ignored
      "#STATUS Sent\r\n"
      "#STATUS Failed\r\n"  // a later line wins
      "#status lower\r\n"   // case matters
      "#ATTEMPT  2\n"       // LF alone is a line end too
      "#INTERVAL 0 00:5:00\r\n"
      "#COMMENT3 hello\r\n"
      "#COMMENT6 world\r\n"
      "#FORWARD fw\r\n"
      "#RECIP_INFO skipped\r\n"
      "#REF " +
      std::string(120, 'r') +
      "\r\n"
      "\x1a\r\n#FAX after-eof\r\n";
  const JobFields f = ParseJobFileText(text);
  EXPECT_EQ(f.recipName, "Ann");
  EXPECT_EQ(f.original, "C:\\A.TXT");
  EXPECT_EQ(f.status, "Failed");
  EXPECT_EQ(f.attempt, "2");
  EXPECT_EQ(f.interval, "0 00:5:00");
  // The comment lines share one field, which ends up with the text of #COMMENT6 and not that of
  // #COMMENT3.
  EXPECT_EQ(f.comment, "world");
  EXPECT_EQ(f.forText, "fw");
  // This key is written to job files but not read back, so the value does not survive a round
  // trip.
  EXPECT_EQ(f.recipInfo, "");
  EXPECT_EQ(f.ref, std::string(99, 'r'));  // 100 characters from the blank on, then trimmed
  // Reading stops at the 0x1A character, so the fax line behind it has no effect.
  EXPECT_EQ(f.fax, "");
}

// Ties writer and reader together: a key renamed on one side only shows up here as an empty field.
TEST(QueueReadJobTest, WrittenFileReadsBack) {
  JobRequest s = FullJob();
  std::string bytes;
  for (const std::string& l : BuildJobFileLines(s)) bytes += l + "\r\n";
  const JobFields f = ParseJobFileText(bytes);
  EXPECT_EQ(f.recipName, s.recipName);
  EXPECT_EQ(f.recipComp, s.recipComp);
  EXPECT_EQ(f.fax, s.fax);
  EXPECT_EQ(f.original, s.original);
  EXPECT_EQ(f.copy, s.copy);
  EXPECT_EQ(f.mail, s.mail);
  EXPECT_EQ(f.ref, s.ref);
  EXPECT_EQ(f.after, s.after);
  EXPECT_EQ(f.submit, s.submit);
  EXPECT_EQ(f.attempt, "2");
  EXPECT_EQ(f.comment, "fifth");
  EXPECT_EQ(f.cov, "");  // "#CP" is not "#COV"
}

TEST(QueueRowTest, ToDoColumns) {
  JobFields j;
  j.recipName = "Ann Lee";
  j.recipComp = "A very long company name that is cut";
  j.ref = "REFERENCE1";
  j.fax = "0123456789012345";
  j.submit = "07-Mar-1996 14:05";
  std::string row = BuildToDoRow(j, 'N');
  // Checked with ASSERT because substr throws when its start lies beyond the end of the row.
  ASSERT_EQ(row.size(), 80u);
  // Name, caret and company share 25 columns: 7 + 1 leaves 17 characters for the company.
  EXPECT_EQ(row.substr(0, 25), "Ann Lee^A very long compa");
  EXPECT_EQ(row.substr(25, 2), "  ");
  EXPECT_EQ(row.substr(27, 8), "REFERENC");
  EXPECT_EQ(row.substr(36, 13), "0123456789012");
  EXPECT_EQ(row.substr(52, 17), "07-Mar-1996 14:05");
  EXPECT_EQ(row.substr(69), std::string(11, ' '));

  j.after = "08-Mar-1996 09:00";
  // A set after time takes the place of the submit time, and status D replaces either one with the
  // deletion text.
  EXPECT_EQ(BuildToDoRow(j, 'N').substr(52, 17), "08-Mar-1996 09:00");
  EXPECT_EQ(BuildToDoRow(j, 'D').substr(52, 17), "Pending Deletion ");

  // Times the send form writes keep to the column: without seconds, never cut in a field.
  struct Case {
    const char* after;
    const char* shown;
  };
  // A plain cut at 17 characters would leave "22-Dec-2026 9:30:" with a dangling colon, so the
  // seconds go as a unit and a blank fills the column. Hours such as 24 and 35 pass through, as
  // the text is shown without being checked as a time. In the last case the date would end at
  // character 21, so it is dropped whole.
  const Case cases[] = {
      {"22-Dec-2026 9:30:00", "22-Dec-2026 9:30 "},
      {"22-Dec-2026 17:00:00", "22-Dec-2026 17:00"},
      {"22-Dec-2026 24:00:00", "22-Dec-2026 24:00"},
      {"22-Dec-2026 17:00", "22-Dec-2026 17:00"},
      {"22-Dec-2026 35:10:00", "22-Dec-2026 35:10"},
      // A longer text (not the send form's) is cut after its last whole field.
      {"Wednesday 22-Dec-2026 17:00", "Wednesday        "},
  };
  for (const Case& c : cases) {
    j.after = c.after;
    EXPECT_EQ(BuildToDoRow(j, 'N').substr(52, 17), c.shown) << c.after;
  }
}

TEST(QueueRowTest, HistoryColumnsAndStatusLetters) {
  struct Case {
    char status;
    const char* process;
  };
  for (const Case& c : {Case{'S', "07-Mar-1996 14:05"}, Case{'F', "Failed to Queue"},
                        Case{'D', "Deleted before sent"}}) {
    // Built anew for each status because BuildHistoryRow may overwrite the process field of the
    // job it is given.
    JobFields j;
    j.recipName = "Ann";
    j.recipComp = "Acme";
    j.ref = "R";
    j.fax = "5550100";
    j.status = "Failed";
    j.process = "07-Mar-1996 14:05";
    const std::string row = BuildHistoryRow(j, c.status);
    ASSERT_EQ(row.size(), 75u);
    // The row builder changes its argument: F and D replace the process text, while S leaves the
    // time as it was.
    EXPECT_EQ(j.process, c.process);
    EXPECT_EQ(row.substr(0, 20), "Ann^Acme            ");
    EXPECT_EQ(row.substr(21, 8), "R       ");
    EXPECT_EQ(row.substr(30, 12), "5550100     ");
    // This column shows the job's own status text, not the status letter, so it reads Failed even
    // for S and D.
    EXPECT_EQ(row.substr(44, 10), "Failed    ");
    EXPECT_EQ(row.substr(55), FixWidth(c.process, 20));
  }
}

}  // namespace
}  // namespace norvo
