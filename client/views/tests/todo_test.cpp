// The queued faxes list and its details: rows from the queue, details of the selected row,
// the withdraw with its confirmation, and the closing when the fax server keeps the lock.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "client/queue/queue.h"
#include "client/views/tests/views_fixture.h"
#include "client/views/views.h"
#include "platform/forms/forms.h"

namespace norvo::viewstest {
namespace {

// Drives the waiting faxes list and its details in a headless session against real queue and job
// files on a temporary drive. The tests first lay out the files, then queue keys, message box
// answers and callbacks; session.Show runs that script. Do callbacks look at the forms between
// keys, while OnShow callbacks copy the label texts, because the details are usually closed again
// before Show returns. What is left on disk and the messages shown are checked afterwards.
forms::ControlRef List() { return forms::Ctl(kToDoFormName, "QueueList"); }
forms::ControlRef Details() { return forms::Ctl(kToDoFormName, "DetailsButton"); }
// Label captions carry a doubled "&" so that it is not taken as an access key mark; Displayed
// turns "Smith && Sons" back into "Smith & Sons".
std::string Shown(const char* label) {
  return Displayed(forms::Ctl(kToDoDetailsFormName, label).Caption());
}

class ToDoTest : public ViewsTest {
 protected:
  // Three waiting jobs, the middle one without a job file, and one history entry.
  void WriteThreeJobs() const {
    // FD2 gets no job file and the history entry stands before FD3, so a row number differs from
    // the position in the queue.
    WriteQueue({"QNT:\\U\\FD1.TX", "QNT:\\U\\FD2.TX", "HNT:\\U\\FD4.TX", "QNT:\\U\\FD3.TX"});
    // The name alone is 4 + 1 + 8 + 1 + 11 = 25 characters, which fills the first column and
    // leaves no room for the company.
    WriteJob("FD1.TX", {{"#RECIP_NAME", "Adam Smithson-Worthington"},
                        {"#RECIP_COMP", "Smith & Sons"},
                        {"#FAX", "0171 555 0101"},
                        {"#REF", "INV-7"},
                        {"#SUBMIT", "01-Jan-2027 10:00"},
                        {"#ORIGINAL", "C:\\DOCS\\ONE.TXT"},
                        {"#COPY", "T:\\U\\FD1.CPY"}});
    // FD3 has both a submit and a send-after time, and they differ, so a mix-up of the two shows.
    WriteJob("FD3.TX", {{"#RECIP_NAME", "Zed"},
                        {"#FAX", "0131 555 0404"},
                        {"#REF", "Z"},
                        {"#SUBMIT", "01-Jan-2027 10:05"},
                        {"#AFTER", "02-Jan-2027 09:30"},
                        {"#ORIGINAL", "C:\\DOCS\\THREE.TXT"},
                        {"#COPY", "T:\\U\\FD3.CPY"}});
    // The history entry has a readable job file, so its absence from the list comes from the "H"
    // and not from a missing file.
    WriteJob("FD4.TX", {{"#RECIP_NAME", "History Only"}});
  }
};

TEST_F(ToDoTest, RowsSkipMissingJobAndHistoryAndEachRowOpensItsOwnJob) {
  WriteThreeJobs();
  std::string name, company, fax, ref, submitted, when, original, copy;
  session.OnShow(kToDoDetailsFormName, [&] {
    name = Shown("LabelFullname");
    company = Shown("LabelCompanyname");
    fax = Shown("Labelfaxnumber");
    ref = Shown("LabelReference");
    submitted = Shown("LabelSubmitted");
    when = Shown("LabelWhenToSend");
    original = Shown("LabelOriginal");
    copy = Shown("LabelCopy");
  });
  // A failing ASSERT in a callback leaves only the lambda; the test itself goes on.
  session.Do([&] {
    ASSERT_EQ(List().ListCount(), 2);
    EXPECT_EQ(List().ListIndex(), 0);
    EXPECT_TRUE(Details().Enabled());
    // Name and company together are cut to the first column's 25 characters.
    EXPECT_EQ(List().List(0).substr(0, 25), "Adam Smithson-Worthington");
    EXPECT_EQ(Columns(List().List(0), 53, 69), "01-Jan-2027 10:00");  // no send-after time
    // Without a company the "^" after the name stays in the row; Columns trims only the blanks
    // behind it.
    EXPECT_EQ(Columns(List().List(1), 1, 25), "Zed^");
    EXPECT_EQ(Columns(List().List(1), 53, 69), "02-Jan-2027 09:30");  // the send-after time
  });
  // Row 1 is the third queue entry: it must open FD3, not the missing FD2. Enter opens the
  // details once: OK goes straight back to the list.
  session.Keys("Down Enter M-o").Do([] { EXPECT_EQ(forms::ActiveForm().Name(), kToDoFormName); });
  ASSERT_TRUE(session.Show(kToDoFormName));

  EXPECT_EQ(name, "Zed");
  // FD3 has no "#RECIP_COMP" line, so nothing of another job's company may show here.
  EXPECT_EQ(company, "");
  EXPECT_EQ(fax, "0131 555 0404");
  EXPECT_EQ(ref, "Z");
  EXPECT_EQ(submitted, "01-Jan-2027 10:05");
  EXPECT_EQ(when, "02-Jan-2027 09:30");
  EXPECT_EQ(original, "C:\\DOCS\\THREE.TXT");
  EXPECT_EQ(copy, "T:\\U\\FD3.CPY");
  // Reading the details replaced the shared job record, document path included.
  EXPECT_EQ(JobOriginal, "C:\\DOCS\\THREE.TXT");
  // The entry without a job file is skipped silently.
  EXPECT_TRUE(session.MessageBoxes().empty());
}

struct EmptyCase {
  const char* what;
  bool hasQueue;
  const char* entry;  // one queue entry, or nullptr for none
};
// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// raw bytes.
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.what; }

class ToDoEmptyTest : public ToDoTest, public ::testing::WithParamInterface<EmptyCase> {};

// With no row selected, ReadSelectedJob moves the focus to OK and returns false, so Enter must not
// show the details. An empty list is no failure: the form stays open until OK.
TEST_P(ToDoEmptyTest, EmptyListDisablesDetailsAndEnterOnlyFocusesOK) {
  const EmptyCase& c = GetParam();
  if (c.hasQueue) {
    // A null entry must not reach the std::string conversion; the empty list writes a queue
    // holding just the Ctrl-Z line.
    if (c.entry) {
      WriteQueue({c.entry});
    } else {
      WriteQueue({});
    }
    WriteJob("FD4.TX", {{"#RECIP_NAME", "Finished"}});
  }
  bool detailsShown = false;
  session.OnShow(kToDoDetailsFormName, [&] { detailsShown = true; });
  session.Do([] {
    EXPECT_EQ(List().ListCount(), 0);
    EXPECT_EQ(List().ListIndex(), -1);
    EXPECT_FALSE(Details().Enabled());
    EXPECT_TRUE(List().HasFocus());
  });
  session.Keys("Enter").Do([] {
    EXPECT_TRUE(forms::Ctl(kToDoFormName, "OKButton").HasFocus());
  });
  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kToDoFormName));
  EXPECT_FALSE(detailsShown);
  EXPECT_FALSE(forms::Form(kToDoFormName).IsLoaded());
  EXPECT_TRUE(session.MessageBoxes().empty());
}

// The last argument turns each case's text into part of the test name, so the texts must be unique
// and made of plain letters or digits.
INSTANTIATE_TEST_SUITE_P(Cases, ToDoEmptyTest,
                         ::testing::Values(EmptyCase{"NoQueueFile", false, nullptr},
                                           EmptyCase{"OnlyEndMark", true, nullptr},
                                           EmptyCase{"OnlyHistory", true, "HNT:\\U\\FD4.TX"}),
                         [](const auto& tc) { return std::string(tc.param.what); });

TEST_F(ToDoTest, WithdrawCancelledChangesNothingAndKeepsDetailsOpen) {
  WriteThreeJobs();
  // Replaces the queue with the two entries that have job files, so row 0 is FD1 and row 1 is FD3.
  WriteQueue({"QNT:\\U\\FD1.TX", "QNT:\\U\\FD3.TX"});
  const std::string before = QueueBytes();
  session.Answer(forms::kCancel);
  // M-d arrives after Enter has opened the details, so it presses "&Delete" there and not
  // "&Details" on the list.
  session.Keys("Enter M-d").Do([] {
    EXPECT_TRUE(forms::Form(kToDoDetailsFormName).IsShown());
    EXPECT_EQ(List().ListCount(), 2);
  });
  ASSERT_TRUE(session.Show(kToDoFormName));
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  const auto& box = session.MessageBoxes()[0];
  EXPECT_EQ(box.text, "This entry has not been faxed.  Are you sure?");
  EXPECT_EQ(box.style, 1);
  EXPECT_EQ(box.title, "Norvo");
  EXPECT_EQ(QueueBytes(), before);
}

TEST_F(ToDoTest, WithdrawMarksEntryDeletedAndRefillShowsPendingDeletion) {
  WriteThreeJobs();
  WriteQueue({"QNT:\\U\\FD1.TX", "QNT:\\U\\FD3.TX"});
  session.Answer(forms::kOK);
  session.Keys("Down Enter M-d").Do([] {
    EXPECT_FALSE(forms::Form(kToDoDetailsFormName).IsLoaded());
    ASSERT_EQ(List().ListCount(), 2);
    // The withdraw was made on row 1, but the refill selects the first row again.
    EXPECT_EQ(List().ListIndex(), 0);
    EXPECT_TRUE(Details().Enabled());
    EXPECT_EQ(Columns(List().List(0), 53, 69), "01-Jan-2027 10:00");
    // "Pending Deletion" has 16 characters and replaces the time in the 17 columns 53 to 69;
    // Columns trims the blank left over.
    EXPECT_EQ(Columns(List().List(1), 53, 69), "Pending Deletion");
  });
  ASSERT_TRUE(session.Show(kToDoFormName));
  const auto lines = QueueLines();
  // Two entries and the Ctrl-Z line: a withdraw changes the entry's second letter and removes no
  // line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], FixWidth("QNT:\\U\\FD1.TX", 30));
  EXPECT_EQ(lines[1], FixWidth("QDT:\\U\\FD3.TX", 30));  // still waiting, marked deleted
  EXPECT_EQ(lines[2], "\x1a");
  // The client leaves the job file and the copy to the fax server.
  EXPECT_TRUE(drive.HostExists("U/FD3.TX"));
}

// The fax server sends the job while its details are shown: Delete withdraws nothing and
// says so, and the queue stays as the server left it.
TEST_F(ToDoTest, WithdrawOfAJobTheServerSentMeanwhileSaysNothingWasWithdrawn) {
  WriteThreeJobs();
  WriteQueue({"QNT:\\U\\FD1.TX", "QNT:\\U\\FD3.TX"});
  session.Answer(forms::kOK).Keys("Enter");
  session.Do([this] { WriteQueue({"HST:\\U\\FD1.TX", "QNT:\\U\\FD3.TX"}); });
  session.Keys("M-d").Do([] {
    EXPECT_FALSE(forms::Form(kToDoDetailsFormName).IsLoaded());
    ASSERT_EQ(List().ListCount(), 1);  // the refill: only FD3 still waits
  });
  ASSERT_TRUE(session.Show(kToDoFormName));
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"This entry has not been faxed.  Are you sure?",
                                      "Not withdrawn - this fax has already been sent or has "
                                      "finished"}));
  EXPECT_EQ(QueueLines(), (std::vector<std::string>{FixWidth("HST:\\U\\FD1.TX", 30),
                                                    FixWidth("QNT:\\U\\FD3.TX", 30), "\x1a"}));
}

// The queue cannot be opened when Delete reads it: the withdraw says so (it does not pass
// for done), and the queue is left as it was.
TEST_F(ToDoTest, WithdrawThatCannotOpenTheQueueSaysSo) {
  WriteThreeJobs();
  WriteQueue({"QNT:\\U\\FD1.TX"});
  session.Answer(forms::kOK).Keys("Enter");
  session.Do([this] {
    std::remove(drive.Host("U/norvoq.dat").c_str());
    drive.MakeHostDir("U/norvoq.dat");
  });
  session.Keys("M-d M-o");
  ASSERT_TRUE(session.Show(kToDoFormName));
  const std::vector<std::string> texts = MessageTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "This entry has not been faxed.  Are you sure?");
  // The withdraw's own message, before the refill reports the queue again.
  EXPECT_EQ(texts[1].rfind("Failed to open file T:\\U\\norvoq.dat Error: ", 0), 0u) << texts[1];
  EXPECT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
}

TEST_F(ToDoTest, VanishedJobFileShowsMessageThenEmptyDetailsAndDeleteStillWorks) {
  WriteThreeJobs();
  WriteQueue({"QNT:\\U\\FD1.TX"});
  // A leftover value, to show that a failed read empties the shared fields instead of keeping an
  // older job's data.
  JobOriginal = "C:\\OLD.TXT";
  // Starts as "unset" so that an empty label can be told from a callback that never ran.
  std::string name = "unset", original = "unset";
  session.OnShow(kToDoDetailsFormName, [&] {
    name = Shown("LabelFullname");
    original = Shown("LabelOriginal");
  });
  // The file goes only after the list has been filled; removed earlier, the job would have no row
  // to open.
  session.Do([this] { std::remove(drive.Host("U/FD1.TX").c_str()); });
  session.Answer(forms::kOK).Keys("Enter M-d");
  ASSERT_TRUE(session.Show(kToDoFormName));
  ASSERT_GE(session.MessageBoxes().size(), 2u);
  EXPECT_EQ(session.MessageBoxes()[0].text, "Failed to open file T:\\U\\FD1.TX Error:  53");
  EXPECT_EQ(session.MessageBoxes()[1].text, "This entry has not been faxed.  Are you sure?");
  EXPECT_EQ(name, "");
  EXPECT_EQ(original, "");
  EXPECT_EQ(JobOriginal, "");
  // The withdraw marked the entry; the refill then dropped it, its job file being gone.
  EXPECT_EQ(QueueLines(), std::vector<std::string>{"\x1a"});
}

TEST_F(ToDoTest, UnreadableQueueIsReportedAndTheEmptyListStaysOpen) {
  drive.MakeHostDir("U/norvoq.dat");  // a queue that cannot be read as a file
  session.Do([] {
    EXPECT_TRUE(forms::Form(kToDoFormName).IsShown());
    EXPECT_EQ(List().ListCount(), 0);
    EXPECT_FALSE(Details().Enabled());
  });
  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kToDoFormName));
  ASSERT_EQ(MessageTexts().size(), 1u);
  // rfind with position 0 tests for a prefix, which leaves the error number open.
  EXPECT_EQ(MessageTexts()[0].rfind("Failed to open file T:\\U\\norvoq.dat Error: ", 0), 0u)
      << MessageTexts()[0];
}

TEST_F(ToDoTest, ServerKeepingTheLockClosesTheList) {
  WriteThreeJobs();
  // The lock is taken before the form loads, so the load handler's FillToDoList returns 0 and the
  // form unloads itself.
  ServerHoldsLock();
  ASSERT_TRUE(session.Show(kToDoFormName));
  EXPECT_FALSE(forms::Form(kToDoFormName).IsLoaded());
  ASSERT_FALSE(session.MessageBoxes().empty());
  EXPECT_EQ(session.MessageBoxes().back().text, "Velk Server lock conflict - Try again later");
}

TEST_F(ToDoTest, ServerTakingTheLockDuringWithdrawClosesTheList) {
  WriteThreeJobs();
  session.Answer(forms::kOK);
  // The order matters: the details open while the lock is free, and the server takes it just
  // before the withdraw.
  session.Keys("Enter").Do([this] { ServerHoldsLock(); }).Keys("M-d");
  ASSERT_TRUE(session.Show(kToDoFormName));
  EXPECT_FALSE(forms::Form(kToDoFormName).IsLoaded());
  EXPECT_FALSE(forms::Form(kToDoDetailsFormName).IsLoaded());
  EXPECT_EQ(session.MessageBoxes().back().text, "Velk Server lock conflict - Try again later");
}

// A job file path longer than a queue entry's 30 characters (a long user directory): the
// row's details and its withdraw use the whole path.
TEST_F(ToDoTest, LongJobPathOpensItsDetailsAndIsWithdrawn) {
  drive.MakeHostDir("A_RATHER_LONG_USER_DIR");
  UserDir = "T:\\A_RATHER_LONG_USER_DIR\\";
  QueueFilePath = UserDir + "norvoq.dat";
  LockFilePath = UserDir + "locked.lck";
  WorkFilePath = UserDir + "norvoq.wrk";
  // The directory has 26 characters and the file name 10, so the path is 36 long and the entry
  // with its two letters 38.
  const std::string path = UserDir + "FD12345.TX";
  // Written directly because WriteQueue makes 30-character lines and writes to the U directory.
  drive.WriteHostFile("A_RATHER_LONG_USER_DIR/norvoq.dat", "QN" + path + "\r\n\x1a\r\n");
  drive.WriteHostFile("A_RATHER_LONG_USER_DIR/FD12345.TX", "#RECIP_NAME Lena\r\n\x1a\r\n");
  std::string name;
  session.OnShow(kToDoDetailsFormName, [&] { name = Shown("LabelFullname"); });
  session.Answer(forms::kOK).Keys("Enter M-d M-o");
  ASSERT_TRUE(session.Show(kToDoFormName));
  EXPECT_EQ(name, "Lena");
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"This entry has not been faxed.  Are you sure?"});
  // Only "N" became "D"; the path keeps its full length.
  EXPECT_EQ(drive.ReadHostFile("A_RATHER_LONG_USER_DIR/norvoq.dat"),
            "QD" + path + "\r\n\x1a\r\n");
}

}  // namespace
}  // namespace norvo::viewstest
