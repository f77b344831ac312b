// The history list and its details: the server's outcomes in the rows, purge, delete of one
// job with its files (and only files of the user's directory), and ReSend.
#include <gmock/gmock.h>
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

forms::ControlRef List() { return forms::Ctl(kHistoryFormName, "QueueList"); }
forms::ControlRef Details() { return forms::Ctl(kHistoryFormName, "DetailsButton"); }
// Works only while the details form is up, so tests copy the captions into locals from a queued
// step or check them there.
std::string Shown(const char* label) {
  return Displayed(forms::Ctl(kHistoryDetailsFormName, label).Caption());
}

class HistoryTest : public ViewsTest {
 protected:
  // A sent job, one the server failed to queue, one deleted before it was sent, and a job
  // still waiting, each with its job file and document copy.
  void WriteJobs() const {
    // An entry is two letters followed directly by the job file path: "HNT:\U\FD1.TX" is H, N and
    // T:\U\FD1.TX. A first letter H makes it history, Q a waiting job. The waiting entry stands
    // second on purpose of position: list rows 0, 1 and 2 then belong to queue entries 0, 2 and 3,
    // so a mix-up of row and entry numbers shows.
    WriteQueue({"HNT:\\U\\FD1.TX", "QNT:\\U\\FD4.TX", "HFT:\\U\\FD2.TX", "HDT:\\U\\FD3.TX"});
    // The one complete record; each of the twelve detail labels has a line here with its own
    // value, so a label filled from the wrong line is caught.
    WriteJob("FD1.TX", {{"#RECIP_NAME", "Adam Smith"},
                        {"#RECIP_COMP", "Smith & Sons"},
                        {"#FAX", "0171 555 0101"},
                        {"#REF", "INV-7"},
                        {"#SUBMIT", "01-Jan-2027 10:00"},
                        {"#ORIGINAL", "C:\\DOCS\\ONE.TXT"},
                        {"#COPY", "T:\\U\\FD1.CPY"},
                        {"#STATUS", "Sent"},
                        {"#CSI", "+44 171 555 0101"},
                        {"#PROCESS", "01-Jan-2027 10:02"},
                        {"#CONNECT", "00:00:41"},
                        {"#NUMPAGE", "2"}});
    // It has a #PROCESS time, yet its row must show the outcome from the entry's second letter, F,
    // instead of that time.
    WriteJob("FD2.TX", {{"#RECIP_NAME", "Bob"}, {"#COPY", "T:\\U\\FD2.CPY"},
                        {"#STATUS", "Failed"}, {"#PROCESS", "01-Jan-2027 11:00"}});
    WriteJob("FD3.TX", {{"#RECIP_NAME", "Cy"}, {"#COPY", "T:\\U\\FD3.CPY"},
                        {"#PROCESS", "01-Jan-2027 12:00"}});
    WriteJob("FD4.TX", {{"#RECIP_NAME", "Waiting"}});
    // FD4 gets no copy, since the waiting job's document plays no part in these tests.
    for (const char* copy : {"U/FD1.CPY", "U/FD2.CPY", "U/FD3.CPY"}) drive.WriteHostFile(copy, "doc");
  }
};

TEST_F(HistoryTest, RowsShowServerOutcomesAndDetailsShowTheJobFile) {
  WriteJobs();
  std::vector<std::string> first, deletedProcess;
  // The order matters: the captions are collected in this order and compared position by position
  // with the expected values below.
  const std::vector<const char*> labels = {
      "LabelFullname", "LabelCompanyname", "LabelFaxNumber", "LabelReference",
      "LabelSubmitted", "LabelOriginal", "LabelCopy", "LabelStatus",
      "LabelCSI", "LabelProcess", "LabelConnect", "LabelNumpages"};
  session.Do([] {
    ASSERT_EQ(List().ListCount(), 3);  // the waiting job is not history
    EXPECT_TRUE(Details().Enabled());
    // Columns counts from 1 and includes both ends. "Adam Smith" takes 10 places, "^" one and
    // "Smith & S" nine, which makes 20, so the company is cut here by the range asked for.
    EXPECT_EQ(Columns(List().List(0), 1, 20), "Adam Smith^Smith & S");
    EXPECT_EQ(Columns(List().List(0), 56, 75), "01-Jan-2027 10:02");
    EXPECT_EQ(Columns(List().List(1), 56, 75), "Failed to Queue");
    EXPECT_EQ(Columns(List().List(2), 56, 75), "Deleted before sent");
  });
  // Enter acts on the selected row, here row 0, which is FD1.
  session.Keys("Enter").Do([&] {
    for (const char* l : labels) first.push_back(Shown(l));
    EXPECT_TRUE(session.ScreenContains("Smith & Sons"));  // a data "&" is no access key
  });
  // Enter opened the details once: OK goes straight back to the list.
  session.Keys("M-o").Do([] { EXPECT_EQ(forms::ActiveForm().Name(), kHistoryFormName); });
  // Two steps down from row 0 reach row 2, the fourth queue entry, FD3. The hidden waiting entry
  // must not shift this.
  session.Keys("Down Down Enter").Do([&] { deletedProcess.push_back(Shown("LabelProcess")); });
  // The first M-o leaves the details, the second closes the list.
  session.Keys("M-o M-o");
  // Nothing queued above has run before this call; the vectors captured by reference are filled
  // during it and can be compared only afterwards.
  ASSERT_TRUE(session.Show(kHistoryFormName));

  EXPECT_EQ(first, (std::vector<std::string>{
                       "Adam Smith", "Smith & Sons", "0171 555 0101", "INV-7",
                       "01-Jan-2027 10:00", "C:\\DOCS\\ONE.TXT", "T:\\U\\FD1.CPY", "Sent",
                       "+44 171 555 0101", "01-Jan-2027 10:02", "00:00:41", "2"}));
  // The list said "Deleted before sent"; the details re-read the server's own time.
  EXPECT_EQ(deletedProcess, std::vector<std::string>{"01-Jan-2027 12:00"});
}

TEST_F(HistoryTest, PurgeCancelledChangesNothing) {
  WriteJobs();
  const std::string before = QueueBytes();
  // The answer has to be queued ahead of the key, because the confirmation appears while M-p is
  // being handled.
  session.Answer(forms::kCancel).Keys("M-p").Do([] {
    EXPECT_EQ(List().ListCount(), 3);
    EXPECT_TRUE(Details().Enabled());
  });
  ASSERT_TRUE(session.Show(kHistoryFormName));
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  EXPECT_EQ(session.MessageBoxes()[0].text, "Purge All History Information - Are you Sure");
  EXPECT_EQ(session.MessageBoxes()[0].style, 289);
  EXPECT_EQ(session.MessageBoxes()[0].title, "Norvo");
  // Compares the raw bytes, so even a rewrite with equal entries but different padding or line
  // ends would fail.
  EXPECT_EQ(QueueBytes(), before);
}

TEST_F(HistoryTest, PurgeBlanksHistoryKeepsWaitingEntriesAndAllFiles) {
  WriteJobs();
  session.Answer(forms::kOK).Keys("M-p").Do([] {
    EXPECT_EQ(List().ListCount(), 0);
    EXPECT_FALSE(Details().Enabled());
  });
  ASSERT_TRUE(session.Show(kHistoryFormName));
  const std::string blank(30, ' ');
  // Entries are blanked in place, not taken out: the waiting job stays on the second line. The
  // whole vector is compared, so no "\x1a" line may follow the four entries after a purge.
  EXPECT_EQ(QueueLines(), (std::vector<std::string>{blank, FixWidth("QNT:\\U\\FD4.TX", 30),
                                                    blank, blank}));
  // Purge touches the queue alone; job files and copies of the blanked entries stay on the drive.
  for (const char* f : {"U/FD1.TX", "U/FD1.CPY", "U/FD2.TX", "U/FD2.CPY", "U/FD3.TX"}) {
    EXPECT_TRUE(drive.HostExists(f)) << f;
  }
}

TEST_F(HistoryTest, PurgeWhileServerKeepsTheLockLeavesTheFormOpen) {
  WriteJobs();
  // The lock is taken in a queued step, after the list has been filled, so it is the purge that
  // runs into it and not the opening of the form.
  session.Do([this] { ServerHoldsLock(); }).Answer(forms::kOK).Keys("M-p");
  session.Do([] { EXPECT_TRUE(forms::Form(kHistoryFormName).IsShown()); });
  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  // The confirmation box comes first, which is why the lock message is looked for at the end.
  EXPECT_EQ(session.MessageBoxes().back().text, "Velk Server lock conflict - Try again later");
}

TEST_F(HistoryTest, DeleteRemovesFilesAndEntryWithoutAsking) {
  WriteJobs();
  // Deleting closes the details and refills the list at once: three rows become two and the
  // selection returns to row 0.
  session.Keys("Enter M-d").Do([] {
    EXPECT_FALSE(forms::Form(kHistoryDetailsFormName).IsLoaded());
    ASSERT_EQ(List().ListCount(), 2);
    EXPECT_EQ(List().ListIndex(), 0);
  });
  ASSERT_TRUE(session.Show(kHistoryFormName));
  // No answer was queued either; a confirmation added to Delete would show up here.
  EXPECT_TRUE(session.MessageBoxes().empty());
  EXPECT_FALSE(drive.HostExists("U/FD1.TX"));
  EXPECT_FALSE(drive.HostExists("U/FD1.CPY"));
  EXPECT_TRUE(drive.HostExists("U/FD2.CPY"));
  // The entry becomes 30 blanks, an entry's full width, so the entries after it keep their places.
  EXPECT_EQ(QueueLines().at(0), std::string(30, ' '));
}

TEST_F(HistoryTest, DeleteWithCopyAlreadyGoneReportsTheCopyAndStillRemovesTheEntry) {
  WriteJobs();
  // Unlike the waiting job file in other tests, the copy can go before the form opens, since the
  // row is built without it.
  std::remove(drive.Host("U/FD1.CPY").c_str());
  session.Keys("Enter M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  // A missing file gives error 53 in these tests, and the text has two spaces before the number.
  EXPECT_EQ(session.MessageBoxes()[0].text, "Could not delete T:\\U\\FD1.CPY Error:  53");
  EXPECT_EQ(session.MessageBoxes()[0].style, 0);
  EXPECT_EQ(session.MessageBoxes()[0].title, "Norvo");
  EXPECT_FALSE(drive.HostExists("U/FD1.TX"));
  EXPECT_EQ(QueueLines().at(0), std::string(30, ' '));
}

TEST_F(HistoryTest, DeleteOfUnreadableJobReportsTheJobFileAndDeletesItsOwnCopy) {
  WriteJobs();
  // Removed after the list was filled, so the row can still be opened although its job file is
  // gone.
  session.Do([this] { std::remove(drive.Host("U/FD1.TX").c_str()); });
  session.Keys("Enter").Do([] { EXPECT_EQ(Shown("LabelCopy"), ""); }).Keys("M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  // The first message comes from opening the details, the second from Delete; their order is part
  // of the check.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                "Failed to open file T:\\U\\FD1.TX Error:  53",
                                "Could not delete T:\\U\\FD1.TX Error:  53"}));
  // No #COPY line could be read, so the name must come from the job file itself: FD1.TX leads to
  // FD1.CPY.
  EXPECT_FALSE(drive.HostExists("U/FD1.CPY"));  // the copy with the job file's number
  EXPECT_TRUE(drive.HostExists("U/FD2.CPY"));
  EXPECT_EQ(QueueLines().at(0), std::string(30, ' '));
}

TEST_F(HistoryTest, CoverPageOnlyJobDeletesWithoutReportingTheCopyNeverMade) {
  WriteQueue({"HNT:\\U\\FD5.TX"});
  // A cover page only: no document, so no copy, but the copy line is written all the same.
  WriteJob("FD5.TX", {{"#RECIP_NAME", "Dee"}, {"#COPY", "T:\\U\\FD5.CPY"}, {"#STATUS", "Sent"}});
  // FD5.CPY is never created and the record has no #ORIGINAL line. FD1, which has one, gets a
  // message when its copy is missing; this job must not.
  session.Keys("Enter M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  // The streamed text is evaluated only when the check fails, so at(0) is not reached on an empty
  // list.
  EXPECT_TRUE(session.MessageBoxes().empty()) << MessageTexts().at(0);
  EXPECT_FALSE(drive.HostExists("U/FD5.TX"));
  EXPECT_EQ(QueueLines().at(0), std::string(30, ' '));
}

struct RefuseCase {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* what;
  const char* queueEntry;  // the history entry naming the job file
  const char* jobFile;     // host name of the file the entry names
  const char* copy;        // its #COPY line, or nullptr for none
  // The complete list in order of appearance; an empty list means Delete must stay silent.
  std::vector<std::string> messages;
  std::vector<std::string> kept;  // host names that must still be there
  std::vector<std::string> gone;  // host names that must be deleted
};
// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.what; }

class HistoryRefuseTest : public HistoryTest, public ::testing::WithParamInterface<RefuseCase> {};

// Job file and copy paths come from files other stations and the fax server write. Delete
// removes only the job file the entry names and the copy with its number, each by the
// client's own names (FDn.TX, FDn.CPY in the user's directory); it refuses anything else,
// and the entry is removed all the same.
TEST_P(HistoryRefuseTest, DeleteRemovesOnlyTheJobsOwnFiles) {
  const RefuseCase& c = GetParam();
  // The entry under test is row 0. The waiting FD200 entry gives Delete a job file it must
  // recognise as still needed.
  WriteQueue({c.queueEntry, "QNT:\\U\\FD200.TX"});
  drive.MakeHostDir("U/SUB");
  // Bystanders that the cases point at, each present beforehand so that its survival means
  // something.
  for (const char* f : {"KEEP.TX", "KEEP.CPY", "U/SUB/KEEP.CPY", "U/FD1.CPY", "U/FD200.CPY",
                        "U/norvo.ini", "U/KEYBOOK.PBK", "U/FD01.TX"}) {
    drive.WriteHostFile(f, "precious");
  }
  // Must come after the loop, which would overwrite it. KEEP.TX becomes a readable job record
  // outside the user's directory whose #COPY names a file inside it, for the JobFileOutside case.
  drive.WriteHostFile("KEEP.TX", "#COPY T:\\U\\FD1.CPY\r\n");
  WriteJob("FD200.TX", {{"#RECIP_NAME", "Waiting"}, {"#COPY", "T:\\U\\FD200.CPY"}});
  // The other cases name files that already exist by now, so only FD1.TX is still to be built,
  // with or without a #COPY line.
  if (std::string(c.jobFile) == "U/FD1.TX") {
    // The #ORIGINAL line marks a job that had a document, so this is not the cover-page-only
    // situation.
    std::string job = "#RECIP_NAME Ann\r\n#ORIGINAL C:\\DOC.TXT\r\n";
    if (c.copy) job += std::string("#COPY ") + c.copy + "\r\n";
    drive.WriteHostFile("U/FD1.TX", job + "\x1a\r\n");
  }
  session.Keys("Enter M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  EXPECT_EQ(MessageTexts(), c.messages);
  for (const std::string& f : c.kept) EXPECT_TRUE(drive.HostExists(f)) << f;
  for (const std::string& f : c.gone) EXPECT_FALSE(drive.HostExists(f)) << f;
  EXPECT_TRUE(drive.HostExists("U/FD200.TX"));
  // Stops the test here on an empty queue; at(0) below would throw.
  ASSERT_FALSE(QueueLines().empty());
  // A refused file does not keep the entry: it is blanked in every case, while the waiting entry
  // after it is untouched.
  EXPECT_EQ(QueueLines().at(0), std::string(30, ' '));
  EXPECT_EQ(QueueLines().at(1), FixWidth("QNT:\\U\\FD200.TX", 30));
}

// These endings are std::string and not plain literals so that "Could not delete ..." + kOutside
// below compiles as a string concatenation.
const std::string kOutside = " - it is not in the user's directory";
const std::string kNotJob = " - it is not a fax job file";
const std::string kNotCopy = " - it is not the copy of this fax";
const std::string kWaiting = " - it is the job file of a waiting fax";

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryRefuseTest,
    ::testing::Values(
        RefuseCase{"OwnFiles", "HNT:\\U\\FD1.TX", "U/FD1.TX", "T:\\U\\FD1.CPY", {}, {},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"CopyInParent", "HNT:\\U\\FD1.TX", "U/FD1.TX", "T:\\KEEP.CPY",
                   {"Could not delete T:\\KEEP.CPY" + kOutside}, {"KEEP.CPY"},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"CopyThroughDotDot", "HNT:\\U\\FD1.TX", "U/FD1.TX", "T:\\U\\..\\KEEP.CPY",
                   {"Could not delete T:\\U\\..\\KEEP.CPY" + kOutside}, {"KEEP.CPY"},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"CopyInSubfolder", "HNT:\\U\\FD1.TX", "U/FD1.TX", "T:\\U\\SUB\\KEEP.CPY",
                   {"Could not delete T:\\U\\SUB\\KEEP.CPY" + kOutside}, {"U/SUB/KEEP.CPY"},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"AnotherJobsCopy", "HNT:\\U\\FD1.TX", "U/FD1.TX", "T:\\U\\FD200.CPY",
                   {"Could not delete T:\\U\\FD200.CPY" + kNotCopy}, {"U/FD200.CPY"},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"CopyNamesTheSettings", "HNT:\\U\\FD1.TX", "U/FD1.TX", "t:\\u\\NORVO.INI",
                   {"Could not delete t:\\u\\NORVO.INI" + kNotCopy}, {"U/norvo.ini"},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"CopyNamesTheQueue", "HNT:\\U\\FD1.TX", "U/FD1.TX", "T:\\U\\norvoq.dat",
                   {"Could not delete T:\\U\\norvoq.dat" + kNotCopy}, {"U/norvoq.dat"},
                   {"U/FD1.TX", "U/FD1.CPY"}},
        RefuseCase{"JobFileOutside", "HNT:\\U\\..\\KEEP.TX", "KEEP.TX", nullptr,
                   {"Could not delete T:\\U\\..\\KEEP.TX" + kOutside,
                    "Could not delete T:\\U\\FD1.CPY" + kNotCopy},
                   {"KEEP.TX", "U/FD1.CPY"}, {}},
        RefuseCase{"EntryNamesTheQueue", "HNT:\\U\\norvoq.dat", "U/norvoq.dat", nullptr,
                   {"Could not delete T:\\U\\norvoq.dat" + kNotJob}, {"U/norvoq.dat"}, {}},
        RefuseCase{"EntryNamesTheSettings", "HNT:\\U\\norvo.ini", "U/norvo.ini", nullptr,
                   {"Could not delete T:\\U\\norvo.ini" + kNotJob}, {"U/norvo.ini"}, {}},
        RefuseCase{"EntryNamesAPhoneBook", "HNT:\\U\\KEYBOOK.PBK", "U/KEYBOOK.PBK", nullptr,
                   {"Could not delete T:\\U\\KEYBOOK.PBK" + kNotJob}, {"U/KEYBOOK.PBK"}, {}},
        RefuseCase{"EntryNamesAnotherJobsCopy", "HNT:\\U\\FD200.CPY", "U/FD200.CPY", nullptr,
                   {"Could not delete T:\\U\\FD200.CPY" + kNotJob}, {"U/FD200.CPY"}, {}},
        RefuseCase{"NumberWithLeadingZero", "HNT:\\U\\FD01.TX", "U/FD01.TX", nullptr,
                   {"Could not delete T:\\U\\FD01.TX" + kNotJob}, {"U/FD01.TX", "U/FD1.CPY"},
                   {}},
        // The waiting entry "QNT:\U\FD200.TX" names the same job file.
        RefuseCase{"WaitingJobsFile", "HST:\\U\\FD200.TX", "U/FD200.TX", nullptr,
                   {"Could not delete T:\\U\\FD200.TX" + kWaiting}, {"U/FD200.CPY"}, {}},
        RefuseCase{"WaitingJobsFileSpelledOtherwise", "HSt:\\U\\..\\u\\fd200.tx",
                   "U/FD200.TX", nullptr,
                   {"Could not delete t:\\U\\..\\u\\fd200.tx" + kWaiting}, {"U/FD200.CPY"},
                   {}}),
    [](const auto& tc) { return std::string(tc.param.what); });

// Whether a fax still waits for the job file is known only from the queue: when Delete cannot
// read it (the server holds its lock, or it is no file), the job file and its copy stay.
struct UnreadableQueueCase {
  // Serves as the test's name suffix, with the same limits as in RefuseCase.
  const char* what;
  bool lockHeld;            // else the queue is replaced by a directory
  const char* firstMessage;  // how the queue's failure is shown first
};
void PrintTo(const UnreadableQueueCase& c, std::ostream* os) { *os << c.what; }

class HistoryUnreadableQueueTest : public HistoryTest,
                                   public ::testing::WithParamInterface<UnreadableQueueCase> {};

TEST_P(HistoryUnreadableQueueTest, DeleteKeepsTheJobsFiles) {
  const UnreadableQueueCase& c = GetParam();
  WriteJobs();
  // The queue becomes unreadable only after the details are open; earlier, there would be no row
  // to open.
  session.Keys("Enter").Do([&] {
    if (c.lockHeld) {
      ServerHoldsLock();
    } else {
      // The file has to go first, since the directory takes its name.
      std::remove(drive.Host("U/norvoq.dat").c_str());
      drive.MakeHostDir("U/norvoq.dat");
    }
  });
  session.Keys("M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  const std::vector<std::string> texts = MessageTexts();
  ASSERT_FALSE(texts.empty());
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(texts[0].rfind(c.firstMessage, 0), 0u) << ::testing::PrintToString(texts);
  // Other messages may surround this one, as the lock conflict does, so its position is left open.
  EXPECT_THAT(texts, ::testing::Contains(
                         "Could not delete T:\\U\\FD1.TX - the queue could not be read"));
  EXPECT_TRUE(drive.HostExists("U/FD1.TX"));
  EXPECT_TRUE(drive.HostExists("U/FD1.CPY"));
}

// With the lock held, the conflict message precedes the refusal; with a directory in place of the
// queue, the refusal itself comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryUnreadableQueueTest,
    ::testing::Values(
        UnreadableQueueCase{"LockHeld", true, "Velk Server lock conflict - Try again later"},
        UnreadableQueueCase{"QueueIsNoFile", false,
                            "Could not delete T:\\U\\FD1.TX - the queue could not be read"}),
    [](const auto& tc) { return std::string(tc.param.what); });

TEST_F(HistoryTest, ReSendOpensSendFormWithTheCopyAndCancelReturnsToDetails) {
  WriteJobs();
  std::string documentAtSend;
  // A send form that submits one job: the shared job record then names the new job's copy.
  forms::testing::ScopedForm send({.name = "SendForm", .caption = "Send", .top = 5, .left = 5,
                                   .height = 5, .width = 20,
                                   .controls = {{forms::kButton, "OKButton", "&OK", 0, 0, 1, 6, 0}},
                                   .handlers = {}});
  // Exists so that a Delete which trusted the shared job record would visibly remove the wrong
  // file.
  drive.WriteHostFile("U/FD9.CPY", "new job's copy");
  session.OnShow("SendForm", [&] {
    documentAtSend = JobOriginal;
    JobCopy = "T:\\U\\FD9.CPY";
  });
  const std::string before = QueueBytes();
  session.Keys("Enter M-r Escape").Do([&] {
    EXPECT_TRUE(forms::Form(kHistoryDetailsFormName).IsShown());
    EXPECT_EQ(QueueBytes(), before);  // the history entry is not changed by a resend
  });
  // Delete runs in the same details form after the resend, with JobCopy now naming FD9.CPY; it
  // must still act on FD1.
  session.Keys("M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  EXPECT_EQ(documentAtSend, "T:\\U\\FD1.CPY");
  EXPECT_TRUE(session.MessageBoxes().empty());
  // Delete removed this job's copy, not the copy of the job the resend made.
  EXPECT_FALSE(drive.HostExists("U/FD1.CPY"));
  EXPECT_TRUE(drive.HostExists("U/FD9.CPY"));
}

// A job file path longer than a queue entry's 30 characters: Delete removes that job's
// files and its entry, and says nothing.
TEST_F(HistoryTest, LongJobPathIsDeletedWhole) {
  drive.MakeHostDir("A_RATHER_LONG_USER_DIR");
  // The four paths are separate globals, so each must be moved along with UserDir. The trailing
  // backslash is needed because file names are simply appended.
  UserDir = "T:\\A_RATHER_LONG_USER_DIR\\";
  QueueFilePath = UserDir + "norvoq.dat";
  LockFilePath = UserDir + "locked.lck";
  WorkFilePath = UserDir + "norvoq.wrk";
  // 26 characters of directory and 10 of file name make 36, and the two letters before it bring
  // the queue line to 38, eight over the usual 30.
  const std::string path = UserDir + "FD12345.TX";
  drive.WriteHostFile("A_RATHER_LONG_USER_DIR/norvoq.dat", "HS" + path + "\r\n\x1a\r\n");
  drive.WriteHostFile("A_RATHER_LONG_USER_DIR/FD12345.TX",
                      "#ORIGINAL C:\\DOC.TXT\r\n#COPY " + UserDir + "FD12345.CPY\r\n\x1a\r\n");
  drive.WriteHostFile("A_RATHER_LONG_USER_DIR/FD12345.CPY", "doc");
  session.Keys("Enter M-d");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  EXPECT_TRUE(session.MessageBoxes().empty()) << MessageTexts().at(0);
  EXPECT_FALSE(drive.HostExists("A_RATHER_LONG_USER_DIR/FD12345.TX"));
  EXPECT_FALSE(drive.HostExists("A_RATHER_LONG_USER_DIR/FD12345.CPY"));
  // The 38-character entry is replaced by 30 blanks, and the end mark line stays.
  EXPECT_EQ(drive.ReadHostFile("A_RATHER_LONG_USER_DIR/norvoq.dat"),
            std::string(30, ' ') + "\r\n\x1a\r\n");
}

TEST_F(HistoryTest, ReSendRefusesACopyLineThatIsNotTheJobsOwnCopy) {
  WriteQueue({"HST:\\U\\FD1.TX", "QNT:\\U\\FD200.TX"});
  // The #COPY line names the document of the waiting FD200, which a resend would otherwise fax to
  // this job's recipient.
  WriteJob("FD1.TX", {{"#ORIGINAL", "C:\\DOC.TXT"}, {"#COPY", "T:\\U\\FD200.CPY"}});
  drive.WriteHostFile("U/FD200.CPY", "another job's document");
  bool sendShown = false;
  forms::testing::ScopedForm send({.name = "SendForm", .caption = "Send", .top = 5, .left = 5,
                                   .height = 5, .width = 20,
                                   .controls = {{forms::kButton, "OKButton", "&OK", 0, 0, 1, 6, 0}},
                                   .handlers = {}});
  // The flag is needed because the refusal is proved by a form that never appears.
  session.OnShow("SendForm", [&] { sendShown = true; });
  session.Keys("Enter M-r").Do([] { EXPECT_TRUE(forms::Form(kHistoryDetailsFormName).IsShown()); });
  session.Keys("M-o M-o");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  EXPECT_FALSE(sendShown);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "Cannot send T:\\U\\FD200.CPY again - it is not the copy of this fax"});
  EXPECT_TRUE(drive.HostExists("U/FD200.CPY"));
}

struct PlaceCase {
  const char* userDir;
  const char* path;
  bool inside;
};
// These cases have no name of their own; the quotes keep an empty directory or path visible.
void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << "UserDir \"" << c.userDir << "\" path \"" << c.path << "\"";
}

// Built on ViewsTest directly, as the rule is tested by a plain call with no form open.
class UserDirectoryTest : public ViewsTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(UserDirectoryTest, OnlyFilesDirectlyInTheUserDirectoryCount) {
  // Needed for T:\U\SUB\..\FD1.TX, which goes through an existing folder and ends up back in U.
  drive.MakeHostDir("U/SUB");
  // IsInUserDirectory takes just the path and reads the directory from this global.
  UserDir = GetParam().userDir;
  EXPECT_EQ(IsInUserDirectory(GetParam().path), GetParam().inside)
      << "UserDir " << GetParam().userDir << " path " << GetParam().path;
}

// The directory is joined to the name as it stands: "T:\U" and "FD1.TX" give T:\UFD1.TX, a file in
// the root, so T:\U\FD1.TX counts as outside. Letter case and slash direction make no difference,
// and ".." is resolved before the comparison. An empty path is never inside.
INSTANTIATE_TEST_SUITE_P(
    Paths, UserDirectoryTest,
    ::testing::Values(PlaceCase{"T:\\U\\", "T:\\U\\FD1.TX", true},
                      PlaceCase{"T:\\U\\", "t:\\u\\fd1.tx", true},
                      PlaceCase{"T:\\U\\", "T:/U/FD1.CPY", true},
                      PlaceCase{"T:\\U\\", "T:\\U\\SUB\\..\\FD1.TX", true},
                      PlaceCase{"T:\\U\\", "T:\\U\\SUB\\FD1.TX", false},
                      PlaceCase{"T:\\U\\", "T:\\U\\..\\FD1.TX", false},
                      PlaceCase{"T:\\U\\", "T:\\FD1.TX", false},
                      PlaceCase{"T:\\U\\", "C:\\ETC\\PASSWD", false},
                      PlaceCase{"T:\\U\\", "T:\\U\\NOPE\\FD1.TX", false},
                      PlaceCase{"T:\\U\\", "", false},
                      PlaceCase{"T:\\U", "T:\\UFD1.TX", true},  // a prefix, not a folder
                      PlaceCase{"T:\\U", "T:\\U\\FD1.TX", false},
                      PlaceCase{"", "FD1.TX", true},  // the current directory, T:\ here
                      PlaceCase{"", "T:\\U\\FD1.TX", false}));

}  // namespace
}  // namespace norvo::viewstest
