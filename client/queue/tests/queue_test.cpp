// The queue routines on a temporary drive, with the headless toolkit: the server lock, the
// queue rewrites, submission, the job lists and the changes made from them.
#include "client/queue/queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/testing.h"

namespace norvo {
namespace {

// Ends every line with CR LF, the last one included, so Crlf({"a"}) is "a\r\n" and an empty list
// is an empty file. File contents are compared byte for byte, so a missing final line end would
// fail a comparison.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}
// A queue slot: the entry padded with blanks to 30 characters. "QNT:\FD1.TX" has 11 characters, so
// 19 blanks follow it.
std::string L(std::string_view entry) { return FixWidth(entry, 30); }
// The Ctrl-Z line that closes a queue. It is written out in the expected contents because not
// every rewrite keeps it: the history purge ends the file without it.
const std::string kEof = "\x1a";
// A slot that was cleared where it stood. It keeps its width and its place, so a blanked entry
// differs from a dropped one in the expected files.
const std::string kBlank(30, ' ');

// Builds the smallest form the list routines can fill. The controls are named in mixed case here
// and looked up in capitals by the tests, so these lookups depend on names matching without regard
// to case.
forms::FormDef ListForm(const char* name) {
  forms::FormDef def;
  def.name = name;
  def.caption = name;
  def.top = 1;
  def.height = 22;
  def.width = 80;
  def.controls = {{forms::kListBox, "QueueList", "", 1, 0, 15, 78, 0},
                  {forms::kButton, "DetailsButton", "&Details", 17, 0, 3, 12, 1}};
  // As the real forms do: a selection updates the details button.
  def.handlers = {
      {"QueueList", forms::kOnClick,
       std::string(name) == "ToDoForm" ? UpdateToDoDetailsButton : UpdateHistoryDetailsButton}};
  return def;
}

// Gives each test its own drive, toolkit session and two list forms, and puts the global settings
// into a known state. The routines under test take their paths and job fields from globals, so a
// test changes a case by changing those globals or the files on the drive.
class QueueTest : public ::testing::Test {
 protected:
  // The reset comes first: the queue code keeps its state in globals, and the values assigned
  // below are what each test starts from. The three file paths are built from UserDir once, so a
  // test that changes UserDir later moves the job files but leaves the queue, lock and work files
  // where they are.
  void SetUp() override {
    ResetSharedState();
    UserDir = drive.Dos();  // "T:\"
    QueueFilePath = UserDir + "norvoq.dat";
    LockFilePath = UserDir + "locked.lck";
    WorkFilePath = UserDir + "norvoq.wrk";
    SenderName = "Joe Bloggs";
    SenderAddress1 = FixWidth("1 Main Street", 100);
    SenderAddress2 = FixWidth("", 100);
    SenderAddress3 = FixWidth("Springfield", 100);
    // These values are visible in a submitted job file: two tries become "#ATTEMPT  2" and an
    // interval of five becomes "#INTERVAL 0 00:5:00".
    ErrorRetry = 2;
    RetryInterval = 5;
    CoverPage = 1;
    FineResolution = 0;
    CoverPageOnly = 0;
    // Freezes the date so that the submit line can be compared literally as "07-Mar-1996 14:05".
    dosfs::SetFixedTime({1996, 3, 7, 14, 5, 0});
  }

  // Runs `body` in the session (so wait boxes and message boxes work) and returns the
  // number of ten-second waits it took on the toolkit clock.
  long Run(const std::function<void()>& body) {
    // The division drops a remainder, so 90000 to 99999 ms on the session clock count as nine
    // waits and anything under ten seconds as none. A routine that tries ten times with a wait
    // between tries therefore gives 9, not 10.
    const std::int64_t start = session.NowMs();
    session.Run(body);
    return static_cast<long>((session.NowMs() - start) / 10000);
  }
  // Texts of the boxes shown since the last ClearMessageBoxes, in order. They add up over several
  // Run calls, so a table of cases has to clear them for each case. Titles and styles are left
  // out; tests that care about them read the session directly.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& m : session.MessageBoxes()) out.push_back(m.text);
    return out;
  }
  // A file that does not exist reads as "<missing>" instead of stopping the test, so absence can
  // be compared, or listed in a case table, like any other content.
  std::string File(const std::string& name) const {
    return drive.ReadHostFile(name).value_or("<missing>");
  }
  // Writes exactly the bytes given, replacing what was there; line ends and Ctrl-Z have to be in
  // the text already.
  void Put(const std::string& name, const std::string& bytes) { drive.WriteHostFile(name, bytes); }
  // A minimal job file. The text in `extra` lands between the submit line and the Ctrl-Z line and
  // has to bring its own line ends. The submit time matters to the lists too: it is the time shown
  // for a waiting job without an #AFTER value.
  std::string Job(const std::string& fax, const std::string& extra = "") const {
    return "#RECIP_NAME Ann\r\n#RECIP_COMP Acme\r\n#FAX " + fax +
           "\r\n#SUBMIT 07-Mar-1996 14:05\r\n" + extra + "\x1a\r\n";
  }

  // The order of these members counts. They are built from top to bottom and destroyed in reverse,
  // so the forms are released while the session still exists, and the session before the drive
  // goes.
  dosfs::testing::TempDrive drive;
  forms::testing::Session session;
  forms::testing::ScopedForm todo{ListForm("ToDoForm")};
  forms::testing::ScopedForm history{ListForm("HISTORYFORM")};
};

TEST_F(QueueTest, MessageTextsAndSharingErrors) {
  struct Case {
    std::function<void()> show;
    std::string text;
  };
  // Numbers in the messages keep a place for a sign: 60 and 53 have two blanks before them, while
  // -1 has one because the minus takes the place.
  const Case cases[] = {
      {[] { ShowQueueFull(); }, "Too many files queued - Maximum is  60"},
      {[] { ShowFileError("T:\\FD1.TX", 53); }, "Failed to open file T:\\FD1.TX Error:  53"},
      {[] { ShowFileError("X", -1); }, "Failed to open file X Error: -1"},
  };
  for (const Case& c : cases) {
    // Without this the boxes of the earlier cases would still be counted and the size check below
    // would fail from the second case on.
    session.ClearMessageBoxes();
    Run(c.show);
    ASSERT_EQ(session.MessageBoxes().size(), 1u) << c.text;
    EXPECT_EQ(session.MessageBoxes()[0].text, c.text);
    EXPECT_EQ(session.MessageBoxes()[0].title, "Norvo");
    EXPECT_EQ(session.MessageBoxes()[0].style, 0);
  }
  // The result is -1 for true, not 1, so callers must test for non-zero and not compare with 1.
  for (std::int16_t code : std::initializer_list<std::int16_t>{32, 70}) {
    EXPECT_EQ(IsSharingError(code), -1) << code;
  }
  // 9999 is the result RemoveQueueEntry gives when its wait for a lock runs out. It must not count
  // as a sharing error itself.
  for (std::int16_t code : std::initializer_list<std::int16_t>{0, 2, 53, 61, 9999}) {
    EXPECT_EQ(IsSharingError(code), 0) << code;
  }
}

TEST_F(QueueTest, UnreadableQueueMessages) {
  // A folder in the queue's place makes the open fail with 75. Simply deleting the file would not
  // do: a missing queue counts as an empty one and gives no message.
  drive.MakeHostDir("norvoq.dat");  // a queue that cannot be opened as a file
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  // Two wordings are in use. Adding and purging history report "Failed to open queue file", the
  // other three name the path in the general file message. Both show the same code, 75.
  const Case cases[] = {
      {"add", [] { QueueAddEntry("QNT:\\FD1.TX"); }, "Failed to open queue file - Error  75"},
      {"purge history", [] { PurgeHistory(); }, "Failed to open queue file - Error  75"},
      {"purge missing", [] { PurgeMissingJobs(); },
       "Failed to open file T:\\norvoq.dat Error:  75"},
      {"list", [] { FillToDoList(); }, "Failed to open file T:\\norvoq.dat Error:  75"},
      {"remove", [] { RemoveQueueEntry("T:\\FD1.TX", "Q"); },
       "Failed to open file T:\\norvoq.dat Error:  75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    Run(c.run);
    // Compares the whole list, so an operation that reported the same failure a second time would
    // fail here as well.
    EXPECT_EQ(Messages(),
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  }
}

// The first byte of the lock file decides who may go on: D, a zero byte, an empty file or no file
// mean the lock can be taken, and L means it is held. Taking it leaves D as the first byte.
TEST_F(QueueTest, ServerLockByFirstByte) {
  struct Case {
    const char* what;
    std::optional<std::string> lock;  // nullopt: no lock file
    std::int16_t result;
    long waits;
    std::string after;
  };
  // "Dxyz" shows that bytes after the first are kept. The zero case gives its length explicitly,
  // since a plain "\0" literal would make an empty string and repeat the case below it. The busy
  // case uses up ten tries with nine waits between them and leaves the L alone.
  const Case cases[] = {
      {"free", std::string("D"), 1, 0, "D"},
      {"free with more bytes", std::string("Dxyz"), 1, 0, "Dxyz"},
      {"zero", std::string("\0", 1), 1, 0, "D"},
      {"empty", std::string(), 1, 0, "D"},
      {"missing", std::nullopt, 1, 0, "D"},
      {"busy", std::string("L"), 0, 9, "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    // The file left by the case before has to go first, or the "missing" case would find a lock
    // that was already taken.
    dosfs::DeleteFile(LockFilePath);
    if (c.lock) Put("locked.lck", *c.lock);
    // Starts at a value that is neither 0 nor 1, so the check on the result cannot pass unless the
    // call assigned it.
    std::int16_t got = -1;
    EXPECT_EQ(Run([&] { got = AcquireServerLock(); }), c.waits);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(File("locked.lck"), c.after);
    EXPECT_EQ(Messages(), c.result == 1
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{std::string(kLockConflictMessage)});
  }
  // The busy case ran last, so the file still holds L here. Releasing deletes it whatever its byte
  // says: the routine does not check who holds the lock, and a caller should release only a lock
  // it has acquired.
  session.ClearMessageBoxes();
  Run([] { ReleaseServerLock(); });
  EXPECT_FALSE(drive.HostExists("locked.lck"));
  Run([] { ReleaseServerLock(); });  // a missing lock file is no error
  EXPECT_TRUE(Messages().empty());
}

// When the wait for the server's lock runs out, the add gives up after nine waits with one message
// and the queue keeps its bytes.
TEST_F(QueueTest, BusyServerLeavesTheQueueUnchanged) {
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), kEof}));
  Put("locked.lck", "L");
  // Starts as true, the opposite of the expected result, so that the false below must come from
  // the call.
  bool added = true;
  EXPECT_EQ(Run([&] { added = QueueAddEntry("QNT:\\FD2.TX"); }), 9);
  EXPECT_FALSE(added);
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), kEof}));
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kLockConflictMessage)});
}

TEST_F(QueueTest, AddEntryRewrites) {
  // Makes n numbered slots of one kind: entries(2, "QN") gives T:\FD0.TX and T:\FD1.TX, each with
  // QN in front. No job files exist for them, which does not matter here because adding an entry
  // does not look at the job files.
  auto entries = [](int n, const char* kind) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
      v.push_back(L(std::string(kind) + "T:\\FD" + std::to_string(i) + ".TX"));
    return v;
  };
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> before;
    std::vector<std::string> after;
    int fullMessages;
  };
  std::vector<std::string> e59 = entries(59, "QN"), e60 = entries(60, "HS"),
                           e62 = entries(62, "QN");
  // Takes the first list by value, so e59, e60 and e62 stay unchanged and can serve for both the
  // file before and the file after.
  auto with = [](std::vector<std::string> v, std::vector<std::string> tail) {
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // The limit is 60 entries. With 59 the new one becomes the 60th and is accepted; with 60 it is
  // refused with one message; with 62 there are two messages and all 62 entries stay. In the
  // second case the rewrite closes up the table: blank lines vanish and leading blanks are
  // stripped before the padding.
  const Case cases[] = {
      {"no queue file", std::nullopt, {L("QNT:\\NEW.TX"), kEof}, 0},
      {"leading blanks and blank lines",
       std::vector<std::string>{"   HST:\\A.TX", kBlank, "", "QNT:\\B.TX"},
       {L("HST:\\A.TX"), L("QNT:\\B.TX"), L("QNT:\\NEW.TX"), kEof},
       0},
      {"59 entries", with(e59, {kEof}), with(e59, {L("QNT:\\NEW.TX"), kEof}), 0},
      {"60 entries", with(e60, {kEof}), with(e60, {kEof}), 1},
      // Entries beyond the table survive, the new entry is refused.
      {"62 entries", with(e62, {kEof}), with(e62, {kEof}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    dosfs::DeleteFile(QueueFilePath);
    if (c.before) Put("norvoq.dat", Crlf(*c.before));
    bool added = false;
    // No waits are expected even when the queue is full: a full queue is refused at once, not
    // retried like a lock.
    EXPECT_EQ(Run([&] { added = QueueAddEntry("QNT:\\NEW.TX"); }), 0);
    EXPECT_EQ(added, c.fullMessages == 0);
    EXPECT_EQ(File("norvoq.dat"), Crlf(c.after));
    EXPECT_EQ(Messages(), std::vector<std::string>(static_cast<std::size_t>(c.fullMessages),
                                                   "Too many files queued - Maximum is  60"));
    // The server lock must be given up after a refusal too, or the next visit would find it left
    // behind.
    EXPECT_FALSE(drive.HostExists("locked.lck"));
  }
}

TEST_F(QueueTest, AddEntryRefusesALongEntryAndSignalsTheWorkFile) {
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), kEof}));
  Put("norvoq.wrk", "idle and more");
  bool added = true;
  // "QN" and 29 letters make 31 characters, one more than a slot holds. The entry is refused as a
  // whole and not cut, since a shortened path would name another file.
  Run([&] { added = QueueAddEntry("QN" + std::string(29, 'x')); });
  EXPECT_FALSE(added);
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), kEof}));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("too long"), std::string::npos);

  Run([&] { added = QueueAddEntry("QNT:\\FD2.TX"); });
  EXPECT_TRUE(added);
  EXPECT_EQ(File("norvoq.wrk"), "work and more");  // first four bytes, length kept

  // Blanks around an entry, or after a line of the file, do not make a line longer than 30.
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX") + "   ", kEof}));
  // Length is judged after trimming. This argument has 2 blanks, 11 characters and 25 more blanks,
  // 38 in all, yet it fits because 11 are left. The existing line of 33 characters is brought back
  // to 30 in the same way.
  Run([&] { added = QueueAddEntry("  QNT:\\FD2.TX" + std::string(25, ' ')); });
  EXPECT_TRUE(added);
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), kEof}));
  // The same overlong lines through the history purge: the waiting entry comes back at 30
  // characters, the history entry becomes a blank slot, and no Ctrl-Z line follows.
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX") + "   ", L("HST:\\FD2.TX") + " ", kEof}));
  Run([] { PurgeHistory(); });
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), kBlank}));
}

TEST_F(QueueTest, ReaderKeepsTheOldQueueUntilItCloses) {
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), kEof}));
  dosfs::File reader;
  // An assertion, because without the open reader the add would succeed and the checks below would
  // test something else. A station that merely reads the queue is enough to hold up the rewrite.
  ASSERT_EQ(reader.OpenInput(QueueFilePath), 0);
  bool added = true;
  EXPECT_EQ(Run([&] { added = QueueAddEntry("QNT:\\FD2.TX"); }), 9);
  EXPECT_FALSE(added);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kLockConflictMessage)});
  // The rewrite could not take the queue's place, so the reader's version is still complete.
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), kEof}));
  reader.Close();
  EXPECT_EQ(drive.ListHost().find(".norvoq.dat."), std::string::npos);  // no temporary left
}

TEST_F(QueueTest, QueueKeptOpenByAnotherStationGivesOnlyTheConflictMessage) {
  Put("FD1.TX", Job("1"));
  // Holds one waiting and one finished entry of an existing job, so that either list would have a
  // row to show if it could read the queue.
  const std::string queue = Crlf({L("QNT:\\FD1.TX"), L("HST:\\FD1.TX"), kEof});
  Put("norvoq.dat", queue);
  dosfs::File writer;  // another station rewriting the queue
  // Open for reading and writing, this handle keeps others from even reading the queue. That is
  // why the two lists fail here as well as the rewrites.
  ASSERT_EQ(writer.OpenBinary(QueueFilePath, dosfs::Access::ReadWrite), 0);
  struct Case {
    const char* what;
    std::function<std::int16_t()> run;
    std::int16_t result;
  };
  const Case cases[] = {
      {"add", [] { return static_cast<std::int16_t>(QueueAddEntry("QNT:\\FD2.TX")); }, 0},
      {"queued list", [] { return FillToDoList(); }, 0},
      {"history list", [] { return FillHistoryList(); }, 0},
      {"purge history", [] { PurgeHistory(); return std::int16_t{0}; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    std::int16_t got = -1;
    // Nine waits for the whole operation. An operation that visits the queue more than once must
    // stop after the first failed visit, or the waits and the message would double.
    EXPECT_EQ(Run([&] { got = c.run(); }), 9);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kLockConflictMessage)});
    EXPECT_EQ(File("norvoq.dat"), queue);
  }
}

TEST_F(QueueTest, SubmitWritesJobFileCopyAndEntry) {
  Put("DOC.TXT", "abc");
  JobOriginal = "T:\\DOC.TXT";
  JobRecipName = "Ann Lee";
  JobRecipComp = "Acme";
  JobRecipInfo = "desk 4";
  JobFax = "555-0100";
  JobMail = "";
  JobRef = "";
  JobAfter = "";
  // Comment lines are counted from 0 here and from 1 in the job file: index 2 becomes #COMMENT3
  // and index 5 becomes #COMMENT6. The unset lines between them are not written.
  SetCommentLine(2, "second");
  SetCommentLine(5, "fifth");
  // Predicts the job number. The generator is seeded, one number is drawn, and the same seed is
  // set again so that SubmitJob draws that number too. This holds as long as SubmitJob's first
  // draw has the same limit; an extra draw before it would change the file names expected below.
  dosfs::Randomize(7);
  const std::uint32_t n = dosfs::RandomBelow(kJobNumberLimit);
  dosfs::Randomize(7);
  bool queued = false;
  Run([&] { queued = SubmitJob(); });
  EXPECT_TRUE(queued);
  EXPECT_TRUE(Messages().empty());
  const std::string name = "FD" + std::to_string(n);
  EXPECT_EQ(JobCopy, "T:\\" + name + ".CPY");
  EXPECT_EQ(File(name + ".CPY"), "abc");
  // The exact order of the lines is part of the check. Empty mail and reference fields have no
  // line at all, while an empty second address and an empty #AFTER keep their keyword and a blank.
  // The addresses, set at 100 characters, lose their padding.
  EXPECT_EQ(File(name + ".TX"), Crlf({"#RECIP_NAME Ann Lee",
                                      "#RECIP_COMP Acme",
                                      "#RECIP_INFO desk 4",
                                      "#FAX 555-0100",
                                      "#ORIGINAL T:\\DOC.TXT",
                                      "#COPY T:\\" + name + ".CPY",
                                      "#SENDER Joe Bloggs",
                                      "#ADDRESS1 1 Main Street",
                                      "#ADDRESS2 ",
                                      "#ADDRESS3 Springfield",
                                      "#SUBMIT 07-Mar-1996 14:05",
                                      "#AFTER ",
                                      "#FINE N",
                                      "#CP Y",
                                      "#INTERVAL 0 00:5:00",
                                      "#ATTEMPT  2",
                                      "#COMMENT3 second",
                                      "#COMMENT6 fifth",
                                      "#OPSYS MS-DOS",
                                      kEof}));
  // The queue names the .TX job file, not the copy or the document, behind QN for a new waiting
  // job.
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\" + name + ".TX"), kEof}));
  EXPECT_EQ(FineResolution, 0);
}

TEST_F(QueueTest, SubmitEmptyDocumentAndCoverPageOnly) {
  Put("EMPTY.TXT", "");
  JobOriginal = "T:\\EMPTY.TXT";
  JobFax = "1";
  bool queued = false;
  Run([&] { queued = SubmitJob(); });
  EXPECT_TRUE(queued);
  // The first three characters, "T:\", are cut off to get the name on the host. An empty document
  // still gets a copy, which is empty as well and not missing.
  EXPECT_EQ(File(JobCopy.substr(3)), "");

  // Clears the document of the first submission, so that the job file of the second has no
  // #ORIGINAL line.
  ClearJobFields();
  JobFax = "2";
  CoverPageOnly = 1;
  Run([&] { queued = SubmitJob(); });
  EXPECT_TRUE(queued);
  EXPECT_FALSE(drive.HostExists(JobCopy.substr(3)));  // no copy, but the line is written
  // Takes off the 3 characters of the drive and the 4 of ".CPY": "T:\FD12.CPY" has 11, which
  // leaves the 4 of "FD12", and ".TX" is added.
  const std::string tx = JobCopy.substr(3, JobCopy.size() - 3 - 4) + ".TX";
  EXPECT_NE(File(tx).find("#COPY " + JobCopy + "\r\n"), std::string::npos);
  EXPECT_EQ(File(tx).find("#ORIGINAL"), std::string::npos);
}

// Whatever step of a submission fails, nothing of the job is left: no job file (nor the
// empty one that reserved its number), no copy, no temporary file, and no queue entry. That
// holds for the queue's refusals too (the fax server keeps the lock, a full queue, a queue
// that cannot be written or read), which come after the copy and the job file were made.
TEST_F(QueueTest, SubmitFailuresLeaveNothingHalfMade) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string messageStart;
    std::string title;
  };
  // Fills the queue to its capacity with finished jobs: history entries take up places just as
  // waiting ones do.
  auto full = [this] {
    std::vector<std::string> lines;
    for (int i = 0; i < kQueueCapacity; ++i) lines.push_back(L("HST:\\FD" + std::to_string(i) + ".TX"));
    lines.push_back(kEof);
    Put("norvoq.dat", Crlf(lines));
  };
  // The cases follow a submission from its first step to its last. The early ones fail before a
  // copy exists, the later ones when the queue refuses the entry, after the copy and the job file
  // were written. The failed copy is the one message with an empty title. The last case has no
  // copy to take back, only the job file.
  const Case cases[] = {
      {"document missing", [] { JobOriginal = "T:\\NONE.TXT"; },
       "Could not access file T:\\NONE.TXT", "Norvo"},
      {"user directory too long for a queue entry",
       [this] {
         // "QN" and this directory take 23 of the 30 characters and leave 7 for the file name. A
         // name such as FD12345.TX needs 10.
         drive.MakeHostDir("A_RATHER_LONG_DIR");
         UserDir = "T:\\A_RATHER_LONG_DIR\\";
       },
       "Cannot queue a fax from T:\\A_RATHER_LONG_DIR\\", "Norvo"},
      {"job file probe fails", [] { UserDir = "T:\\NODIR\\"; }, "Failed to open file T:\\NODIR\\FD",
       "Norvo"},
      {"copy cannot be made",
       [this] {
         // Draws the number the submission is going to draw and puts a folder where its copy
         // should go, then sets the seed again so that SubmitJob arrives at this number.
         dosfs::Randomize(3);
         drive.MakeHostDir("FD" + std::to_string(dosfs::RandomBelow(kJobNumberLimit)) + ".CPY");
         dosfs::Randomize(3);
       },
       "Cannot make copy of file T:\\FD", ""},
      {"the fax server keeps the lock", [this] { Put("locked.lck", "B"); },
       "Velk Server lock conflict - Try again later", "Norvo"},
      {"the queue is full", full, "Too many files queued - Maximum is  60", "Norvo"},
      {"the queue is read-only",
       [this] {
         // The file has to be written before its mode is changed. It can be read but not replaced,
         // so the failure comes at the rewrite, with code 5.
         Put("norvoq.dat", Crlf({L("HST:\\FD1.TX"), kEof}));
         chmod(drive.Host("norvoq.dat").c_str(), 0444);
       },
       "Failed to create queue file - Error  5", "Norvo"},
      {"the queue is a folder", [this] { drive.MakeHostDir("norvoq.dat"); },
       "Failed to open queue file - Error  75", "Norvo"},
      {"a cover page only, the queue full", [&] { CoverPageOnly = 1; full(); },
       "Too many files queued - Maximum is  60", "Norvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    // UserDir and CoverPageOnly are changed by some cases and would carry over to the next. The
    // queue and lock are removed with remove_all because a case may have left a folder under the
    // queue's name.
    UserDir = drive.Dos();
    CoverPageOnly = 0;
    for (const char* f : {"norvoq.dat", "locked.lck"}) std::filesystem::remove_all(drive.Host(f));
    // The protocol's own files, as every visit leaves them.
    Put("norvoq.wrk", "work");
    Put("norvoq.lck", "");
    Put("DOC.TXT", "abc");
    JobOriginal = "T:\\DOC.TXT";
    JobFax = "1";
    c.arrange();
    // Taken after the arranging, so that files and folders the case itself made are in both
    // listings and only what SubmitJob leaves makes a difference.
    const std::string before = drive.ListHost();
    const std::string queue = File("norvoq.dat");
    bool queued = true;
    Run([&] { queued = SubmitJob(); });
    EXPECT_FALSE(queued);
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    // rfind with position 0 asks whether the text starts with messageStart. The full text cannot
    // be listed where it goes on with a job number or a code.
    EXPECT_EQ(session.MessageBoxes()[0].text.rfind(c.messageStart, 0), 0u)
        << session.MessageBoxes()[0].text;
    EXPECT_EQ(session.MessageBoxes()[0].title, c.title);
    EXPECT_EQ(File("norvoq.dat"), queue);
    // No job file, copy or temporary file was left (a lock file the visit took may stay).
    std::string after = drive.ListHost();
    // The lock file is forgiven only if it was not there before. The listing puts a blank before a
    // name, so blank and name are 11 characters to cut. In the case where the server holds the
    // lock, the file must still be there.
    if (before.find("locked.lck") == std::string::npos) {
      const std::size_t lock = after.find(" locked.lck");
      if (lock != std::string::npos) after.erase(lock, 11);
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(QueueTest, ToDoListMapsRowsToSlotsAndDropsMissingJobs) {
  Put("FD1.TX", Job("111", "#AFTER 08-Mar-1996 09:00\r\n#REF R1\r\n"));
  Put("FD3.TX", Job("333", "#AFTER \r\n"));
  Put("FD4.TX", Job("444"));
  Put("FD9.TX", Job("999"));
  // Six lines that give three rows. The missing FD2, the history entry and the blank line are
  // passed over, so row 1 is the fifth line of the queue: a row number is not a slot number, and
  // ListedJobNames is what ties a row to its job.
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), L("HST:\\FD9.TX"), kBlank,
                          L("QNT:\\FD3.TX"), L("QDT:\\FD4.TX"), kEof}));
  std::int16_t result = 0;
  Run([&] { result = FillToDoList(); });
  // Success is -1 here, while the lists return 0 when a lock keeps them from the queue.
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(Messages().empty());
  const forms::ControlRef list = forms::Ctl("ToDoForm", "QUEUELIST");
  ASSERT_EQ(list.ListCount(), 3);
  ASSERT_EQ(ListedJobCount, 3);
  const char* expected[] = {"T:\\FD1.TX", "T:\\FD3.TX", "T:\\FD4.TX"};
  const char* faxes[] = {"111", "333", "444"};
  // Three sources for one column. FD1 has an #AFTER time, FD3 has an empty one and falls back to
  // its submit time, and FD4 is marked QD, which replaces both. The last text is padded to the 17
  // characters that a date and time take.
  const char* when[] = {"08-Mar-1996 09:00", "07-Mar-1996 14:05", "Pending Deletion "};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(ListedJobNames[static_cast<std::size_t>(r)], L(expected[r]));
    EXPECT_EQ(list.List(r).size(), 80u);
    EXPECT_EQ(list.List(r).substr(36, 3), faxes[r]);
    EXPECT_EQ(list.List(r).substr(52, 17), when[r]);
  }
  // Name and company share the first 25 columns, joined by "^"; the reference starts at 27, the
  // fax number at 36 and the time at 52.
  EXPECT_EQ(list.List(0).substr(0, 25), FixWidth("Ann^Acme", 25));
  EXPECT_EQ(list.List(0).substr(27, 8), FixWidth("R1", 8));
  // Filling the list selects its first row, and with a row selected the details button is enabled.
  EXPECT_EQ(list.ListIndex(), 0);
  EXPECT_TRUE(forms::Ctl("ToDoForm", "DETAILSBUTTON").Enabled());
  // The entry of the missing job and the blank line are gone; the history entry stays.
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), L("HST:\\FD9.TX"), L("QNT:\\FD3.TX"),
                                      L("QDT:\\FD4.TX"), kEof}));

  // Takes the selection away and calls the update routine directly, so that the result does not
  // depend on whether setting the index runs the click handler.
  list.SetListIndex(-1);
  UpdateToDoDetailsButton();
  EXPECT_FALSE(forms::Ctl("ToDoForm", "DETAILSBUTTON").Enabled());
}

TEST_F(QueueTest, HistoryListRowsAndStatusLetters) {
  // With two #STATUS lines the later one counts, so this job shows Failed. The third job has the
  // keyword without a value and shows ten blanks.
  Put("FD1.TX", Job("111", "#STATUS Sent\r\n#PROCESS 07-Mar-1996 15:00\r\n#STATUS Failed\r\n"));
  Put("FD2.TX", Job("222", "#STATUS Sent\r\n#PROCESS 07-Mar-1996 15:00\r\n"));
  Put("FD3.TX", Job("333", "#STATUS\r\n#PROCESS 07-Mar-1996 16:00\r\n"));
  Put("norvoq.dat", Crlf({L("HET:\\FD1.TX"), L("HFT:\\FD2.TX"), L("QNT:\\FD4.TX"),
                          L("HDT:\\FD3.TX"), L("HST:\\FD5.TX"), kEof}));
  std::int16_t result = 0;
  Run([&] { result = FillHistoryList(); });
  EXPECT_EQ(result, -1);
  const forms::ControlRef list = forms::Ctl("HISTORYFORM", "QUEUELIST");
  ASSERT_EQ(list.ListCount(), 3);
  const char* status[] = {"Failed    ", "Sent      ", "          "};
  // The second letter of the entry can override the file: HF shows "Failed to Queue" and HD
  // "Deleted before sent", although both files have a #PROCESS time. HE keeps the time from the
  // file.
  const char* process[] = {"07-Mar-1996 15:00", "Failed to Queue", "Deleted before sent"};
  for (int r = 0; r < 3; ++r) {
    // A row has 75 characters: the status in 10 from column 44, then the process text in 20 from
    // column 55.
    EXPECT_EQ(list.List(r).size(), 75u);
    EXPECT_EQ(list.List(r).substr(44, 10), status[r]) << r;
    EXPECT_EQ(list.List(r).substr(55), FixWidth(process[r], 20)) << r;
  }
  EXPECT_EQ(JobProcess, "Deleted before sent");  // the replaced value of the last row
  EXPECT_EQ(ListedJobNames[2], L("T:\\FD3.TX"));
  // The missing history job had no row; afterwards every entry without a job file is gone,
  // the waiting one as well.
  EXPECT_EQ(File("norvoq.dat"),
            Crlf({L("HET:\\FD1.TX"), L("HFT:\\FD2.TX"), L("HDT:\\FD3.TX"), kEof}));
}

TEST_F(QueueTest, ListsWithoutQueueOrLock) {
  std::int16_t result = 0;
  // No queue file counts as an empty queue: the fill succeeds with no rows, and it must not create
  // the file.
  Run([&] { result = FillToDoList(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(forms::Ctl("ToDoForm", "QUEUELIST").ListCount(), 0);
  EXPECT_FALSE(drive.HostExists("norvoq.dat"));

  Put("FD1.TX", Job("1"));
  Put("norvoq.dat", Crlf({L("HST:\\FD1.TX"), kEof}));
  // S in the first byte counts as held, like L and B in other tests. The fill then reports 0 and
  // leaves the list empty although the queue has a finished job.
  Put("locked.lck", "S");
  EXPECT_EQ(Run([&] { result = FillHistoryList(); }), 9);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(forms::Ctl("HISTORYFORM", "QUEUELIST").ListCount(), 0);
}

TEST_F(QueueTest, RemoveAndPurge) {
  const std::vector<std::string> queue = {
      L("QNT:\\FD1.TX"), L("HST:\\FD2.TX"), L("QNT:\\FD3.TX"), L("HET:\\FD4.TX"),
      L("QNT:\\FD5.TX"), L("HFT:\\FD6.TX"), L("HST:\\FD7.TX"), kEof};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> after;
  };
  // Withdrawing changes QN to QD and keeps the line. Removing from the history blanks the slot, so
  // the entries after it keep their places. Both need the kind letter to match as well as the
  // path: FD4 is a history entry and is not found under Q. Blanks around the path given are
  // ignored.
  const Case cases[] = {
      {"withdraw a waiting job",
       [] { RemoveQueueEntry("  T:\\FD3.TX ", "Q"); },
       {L("QNT:\\FD1.TX"), L("HST:\\FD2.TX"), L("QDT:\\FD3.TX"), L("HET:\\FD4.TX"),
        L("QNT:\\FD5.TX"), L("HFT:\\FD6.TX"), L("HST:\\FD7.TX"), kEof}},
      {"remove a history entry",
       [] { RemoveQueueEntry("T:\\FD4.TX", "H"); },
       {L("QNT:\\FD1.TX"), L("HST:\\FD2.TX"), L("QNT:\\FD3.TX"), kBlank, L("QNT:\\FD5.TX"),
        L("HFT:\\FD6.TX"), L("HST:\\FD7.TX"), kEof}},
      {"kind must match", [] { RemoveQueueEntry("T:\\FD4.TX", "Q"); }, queue},
      {"purge history",
       [] { PurgeHistory(); },
       {L("QNT:\\FD1.TX"), kBlank, L("QNT:\\FD3.TX"), kBlank, L("QNT:\\FD5.TX"), kBlank, kBlank}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("norvoq.dat", Crlf(queue));
    Run(c.change);
    EXPECT_EQ(File("norvoq.dat"), Crlf(c.after));
  }
  EXPECT_TRUE(Messages().empty());
}

// Each purge looks at the first 60 lines, no more: the 61st is kept as it is. The history
// purge blanks history entries only; a line of a type it does not know stays.
TEST_F(QueueTest, PurgesLookAtSixtyLinesAndLeaveLinesOfUnknownType) {
  Put("FD1.TX", Job("1"));
  struct Case {
    const char* what;
    std::function<void()> purge;
    std::string line;     // first line, left alone by the purge
    std::string sixty;    // lines 2 to 60, each replaced by `after`
    std::string after;
    std::string last;     // the 61st line, that the purge would change if it looked
    bool ctrlZ;           // the rewrite ends in the Ctrl-Z line
  };
  // Both first lines have the unknown type XS and a job file that exists. The last line is chosen
  // for the purge at hand: a history entry for one, an entry without a job file for the other.
  // Either would change if it stood one line higher.
  const Case cases[] = {
      {"history", [] { PurgeHistory(); }, L("XST:\\FD1.TX"), L("HST:\\FD1.TX"), kBlank,
       L("HST:\\FD1.TX"), false},
      {"missing jobs", [] { PurgeMissingJobs(); }, L("XST:\\FD1.TX"), L("QNT:\\FD1.TX"),
       L("QNT:\\FD1.TX"), L("QNT:\\GONE.TX"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> queue = {c.line}, want = {c.line};
    // From 2 to 60 gives 59 lines, which with the first make up the 60 that a purge looks at.
    for (int i = 2; i <= 60; ++i) {
      queue.push_back(c.sixty);
      want.push_back(c.after);
    }
    queue.push_back(c.last);
    want.push_back(c.last);
    queue.push_back(kEof);
    if (c.ctrlZ) want.push_back(kEof);
    Put("norvoq.dat", Crlf(queue));
    Run(c.purge);
    EXPECT_EQ(File("norvoq.dat"), Crlf(want));
  }
}

// What RemoveQueueEntry returns says what happened: 0 only when the entry was changed.
TEST_F(QueueTest, RemoveQueueEntrySaysWhatHappened) {
  const std::string queue = Crlf({L("QNT:\\FD1.TX"), L("HST:\\FD2.TX"), kEof});
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* path;
    std::int16_t result;
    std::string after;  // the queue afterwards ("<missing>": none)
    std::size_t messages;  // the messages shown
  };
  // Declared outside the cases because the lock has to stay held after `arrange` returns, until
  // RemoveQueueEntry has run.
  dosfs::StationLock exclusion;  // another station's, for one change of the queue
  // Three groups of results: kEntryNotFound without a message when there is nothing to change,
  // 9999 with one when a lock was not given up in time, and the file error itself, here 75. FD2 is
  // in the queue, but as history, so asking for it under Q finds nothing.
  const Case cases[] = {
      {"withdrawn", [] {}, "T:\\FD1.TX", 0,
       Crlf({L("QDT:\\FD1.TX"), L("HST:\\FD2.TX"), kEof}), 0},
      {"no such entry", [] {}, "T:\\FD2.TX", kEntryNotFound, queue, 0},
      {"no queue", [this] { std::remove(drive.Host("norvoq.dat").c_str()); }, "T:\\FD1.TX",
       kEntryNotFound, "<missing>", 0},
      {"server holds the lock", [this] { Put("locked.lck", "B"); }, "T:\\FD1.TX",
       9999, queue, 1},
      // The queue was read; another station is changing it when the rewrite begins.
      {"another station is changing the queue",
       [&] { ASSERT_EQ(exclusion.TryAcquire(drive.Dos("norvoq.lck")), 0); }, "T:\\FD1.TX", 9999,
       queue, 1},
      {"the stations' exclusion cannot be taken", [this] { drive.MakeHostDir("norvoq.lck"); },
       "T:\\FD1.TX", 75, queue, 1},
      {"queue is no file",
       [this] {
         std::remove(drive.Host("norvoq.dat").c_str());
         drive.MakeHostDir("norvoq.dat");
       },
       "T:\\FD1.TX", 75, "<missing>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all, since a case may have left a folder under the queue's name.
    std::filesystem::remove_all(drive.Host("norvoq.dat"));
    std::filesystem::remove(drive.Host("locked.lck"));
    // Lets go of the lock the case before may still hold, before its file is deleted. A lock kept
    // over would make the next cases wait and fail.
    exclusion = dosfs::StationLock();
    std::filesystem::remove_all(drive.Host("norvoq.lck"));
    Put("norvoq.dat", queue);
    c.arrange();
    session.ClearMessageBoxes();
    std::int16_t got = 12345;
    Run([&] { got = RemoveQueueEntry(c.path, "Q"); });
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(Messages().size(), c.messages) << ::testing::PrintToString(Messages());
    // Skips the comparison when "<missing>" is expected and no ordinary file is there, as with a
    // folder. If the call had created a queue file where none was, the first half of the condition
    // is true and the comparison fails.
    if (std::filesystem::is_regular_file(drive.Host("norvoq.dat")) || c.after != "<missing>") {
      EXPECT_EQ(File("norvoq.dat"), c.after);
    }
  }
}

TEST_F(QueueTest, PurgeMissingJobsKeepsJobsInUseAndEntriesBeyondTheTable) {
  Put("FD1.TX", Job("1"));
  Put("FD3.TX", Job("3"));
  std::vector<std::string> queue = {L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), kBlank,
                                    L("HST:\\FD3.TX")};
  // From 4 to 61 gives 58 lines, and with the four above 62; the entry for GONE.TX is the 63rd.
  for (int i = 4; i < 62; ++i) queue.push_back(L("HST:\\FD1.TX"));  // 62 lines in all
  queue.push_back(L("QNT:\\GONE.TX"));
  queue.push_back(kEof);
  Put("norvoq.dat", Crlf(queue));
  dosfs::File inUse;  // another station writing FD3.TX
  // A job file in use cannot be opened, but that does not show that it is gone. Its entry has to
  // survive the purge once the waits are over.
  ASSERT_EQ(inUse.OpenBinary("T:\\FD3.TX", dosfs::Access::ReadWrite), 0);
  const long waits = Run([] { PurgeMissingJobs(); });
  EXPECT_EQ(waits, 9);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kLockConflictMessage)});
  // FD2 and the blank line are dropped, and FD3 moves up. The purge closes gaps in its table,
  // unlike the history purge, which leaves blank slots.
  std::vector<std::string> want = {L("QNT:\\FD1.TX"), L("HST:\\FD3.TX")};
  for (int i = 4; i < 62; ++i) want.push_back(L("HST:\\FD1.TX"));
  want.push_back(L("QNT:\\GONE.TX"));  // beyond the 60th line: kept as it is
  want.push_back(kEof);
  EXPECT_EQ(File("norvoq.dat"), Crlf(want));
}

TEST_F(QueueTest, ChangeMadeBetweenTheVisitsIsKept) {
  // While the first visit waits for a job file another station holds, that station adds an
  // entry to the queue. The rewrite must keep it.
  Put("FD1.TX", Job("1"));
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), kEof}));
  // Shared with the handler below, because the session keeps the handler and outlives this
  // function's local variables.
  auto inUse = std::make_shared<dosfs::File>();
  ASSERT_EQ(inUse->OpenBinary("T:\\FD1.TX", dosfs::Access::ReadWrite), 0);
  // Runs when the wait box appears, which is after the first visit has read the queue and before
  // the rewrite. That is the one moment at which a change could be lost.
  session.OnShow("Plswait", [&, inUse] {
    inUse->Close();
    drive.WriteHostFile("norvoq.dat",
                        Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), L("QNT:\\OTHER.TX"), kEof}));
  });
  Run([] { PurgeMissingJobs(); });
  // OTHER.TX has no job file either, yet it stays: the rewrite drops what the first visit found
  // missing and does not judge entries that came later.
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), L("QNT:\\OTHER.TX"), kEof}));
}

TEST_F(QueueTest, LeadingBlanksAreTakenBeforeTypeStatusAndPath) {
  Put("FD3.TX", Job("333"));
  Put("FD4.TX", Job("444", "#STATUS Sent\r\n"));
  // FD2.TX is missing: the purge that follows the list must keep the entries with blanks.
  Put("norvoq.dat",
      Crlf({"  QNT:\\FD3.TX", L("QNT:\\FD2.TX"), "   HST:\\FD4.TX", kEof}));
  Run([] { FillToDoList(); });
  ASSERT_EQ(ListedJobCount, 1);
  EXPECT_EQ(ListedJobNames[0], L("T:\\FD3.TX"));
  EXPECT_EQ(forms::Ctl("ToDoForm", "QUEUELIST").List(0).substr(36, 3), "333");
  // This rewrite keeps the leading blanks and pads the line as it stands, whereas adding an entry
  // strips them.
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("  QNT:\\FD3.TX"), L("   HST:\\FD4.TX"), kEof}));
  Run([] { FillHistoryList(); });
  ASSERT_EQ(ListedJobCount, 1);
  EXPECT_EQ(ListedJobNames[0], L("T:\\FD4.TX"));
  Run([] { PurgeHistory(); });
  // The history entry is recognised behind its three blanks and its slot becomes a full blank one.
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("  QNT:\\FD3.TX"), kBlank}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(QueueTest, JobPathLongerThanASlotIsKeptWhole) {
  drive.MakeHostDir("A_RATHER_LONG_USER_DIR");
  const std::string path = "T:\\A_RATHER_LONG_USER_DIR\\FD12345.TX";
  // Makes sure the test still tests what it says: "QN" and this path have 38 characters, 8 more
  // than a slot.
  ASSERT_GT(("QN" + path).size(), 30u);
  Put("A_RATHER_LONG_USER_DIR/FD12345.TX", Job("555"));
  Put("norvoq.dat", Crlf({"QN" + path, kEof}));
  Run([] { FillToDoList(); });
  ASSERT_EQ(ListedJobCount, 1);
  // Compared without L: a path longer than the slot is neither cut nor padded.
  EXPECT_EQ(ListedJobNames[0], path);
  // Passes the listed name straight back, as a user would by choosing the row. If the list had
  // shortened it, no entry would match and the queue would stay as it was.
  Run([] { RemoveQueueEntry(ListedJobNames[0], "Q"); });
  EXPECT_EQ(File("norvoq.dat"), Crlf({"QD" + path, kEof}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(QueueTest, RewritesKeepLinesFarLongerThanAnyEntryWhole) {
  Put("FD1.TX", Job("1"));
  // Lines another writer left, a megabyte each with bytes that differ along them: one
  // before the entries, one after the 60th entry. Neither is an entry; both stay where they
  // are, whole, as the 61st entry beyond the table does.
  auto big = [](std::string head, char fill) {
    std::string line = head + std::string(1 << 20, fill);
    for (std::size_t i = head.size(); i < line.size(); i += 4099) {
      line[i] = static_cast<char>('a' + i % 26);
    }
    return line;
  };
  // Both start with letters of a real entry, HS and QN, so it is their length that must keep them
  // from being taken for one.
  const std::string before = big("HS", 'y'), after = big("QN", 'z');
  const std::vector<std::string> entries(60, L("HST:\\FD1.TX"));
  // Builds the file around a table of 60 slots: the long line before, the table, the long line
  // after, one more entry and, if asked for, the Ctrl-Z line. The cases differ only in the table
  // and in that last line.
  auto queue = [&](std::vector<std::string> table, bool ctrlZ) {
    std::vector<std::string> v = {before};
    v.insert(v.end(), table.begin(), table.end());
    v.push_back(after);
    v.push_back(L("QNT:\\FD1.TX"));
    if (ctrlZ) v.push_back(kEof);
    return Crlf(v);
  };
  const std::vector<std::string> blanks(60, kBlank);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string after;
    int messages;
  };
  const Case cases[] = {
      {"add to a full queue", [] { QueueAddEntry("QNT:\\NEW.TX"); }, queue(entries, true), 2},
      // (The first visit of these finds the table full, and says so.)
      {"remove history entries", [] { RemoveQueueEntry("T:\\FD1.TX", "H"); },
       queue(blanks, true), 1},
      {"purge history", [] { PurgeHistory(); }, queue(blanks, false), 1},
      {"purge missing jobs", [] { PurgeMissingJobs(); }, queue(entries, true), 0},
      {"lists", [] { FillToDoList(), FillHistoryList(); }, queue(entries, true), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    Put("norvoq.dat", queue(entries, true));
    Run(c.change);
    const std::string now = File("norvoq.dat");
    // The sizes are compared on their own first, because this check prints its two numbers on
    // failure and the next one says only true or false.
    EXPECT_EQ(now.size(), c.after.size());
    EXPECT_TRUE(now == c.after);  // (not printed: megabytes)
    EXPECT_EQ(Messages(), std::vector<std::string>(static_cast<std::size_t>(c.messages),
                                                   "Too many files queued - Maximum is  60"));
  }
}

TEST_F(QueueTest, WaitForAnotherStationsRewriteShowsTheWaitBox) {
  struct Case {
    const char* what;
    bool releaseWhenShown;  // the other station finishes while the box is up
    bool added;
    long waits;  // ten-second steps of the toolkit clock
  };
  // If the other station finishes while the box is up, the add goes through without a full
  // ten-second step. If it does not, the add gives up after six steps, a minute, and not after the
  // nine it allows for the server's lock.
  const Case cases[] = {{"finishes", true, true, 0}, {"keeps it a minute", false, false, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), kEof}));
    // Held through a shared pointer because the handler below needs it too. The path comes from
    // ExclusionPathFor, so this is the lock the rewrite itself asks for.
    auto other = std::make_shared<dosfs::StationLock>();  // another station's rewrite
    ASSERT_EQ(other->TryAcquire(ExclusionPathFor(QueueFilePath)), 0);
    int shown = 0;
    session.OnShow("Plswait", [&, other] {
      ++shown;
      if (c.releaseWhenShown) other->Release();
    });
    bool added = !c.added;
    EXPECT_EQ(Run([&] { added = QueueAddEntry("QNT:\\FD2.TX"); }), c.waits);
    EXPECT_EQ(added, c.added);
    // At least once, not exactly once: the number of times the box is shown is left open.
    EXPECT_GE(shown, 1);
    if (c.added) {
      EXPECT_TRUE(Messages().empty());
      EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), kEof}));
    } else {
      EXPECT_EQ(Messages(), std::vector<std::string>{std::string(kLockConflictMessage)});
      EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), kEof}));
    }
  }
}

TEST_F(QueueTest, JobFileInUseIsWaitedForOnceByTheListAndItsPurge) {
  Put("FD3.TX", Job("333"));
  dosfs::File inUse;  // another station writing FD3.TX
  ASSERT_EQ(inUse.OpenBinary("T:\\FD3.TX", dosfs::Access::ReadWrite), 0);
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> messages;
  };
  // FD3 stands in the queue three times, yet the conflict is reported once. The list adds one file
  // message with code 32, although two of the three entries belong to it; the purge alone adds
  // none.
  const Case cases[] = {
      {"queued list", [] { FillToDoList(); },
       {std::string(kLockConflictMessage), "Failed to open file T:\\FD3.TX Error:  32"}},
      {"purge", [] { PurgeMissingJobs(); }, {std::string(kLockConflictMessage)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    // FD2.TX is missing, so the list ends with the purge; FD3.TX stands in the queue three
    // times.
    Put("norvoq.dat", Crlf({L("QNT:\\FD3.TX"), L("QNT:\\FD2.TX"), L("HST:\\FD3.TX"),
                            L("QDT:\\FD3.TX"), kEof}));
    // The list and the purge that follows it share one result for the file. If each entry or each
    // visit waited anew, the count would be a multiple of nine.
    EXPECT_EQ(Run(c.run), 9);  // nine waits of the ten tries, once
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(File("norvoq.dat"),
              Crlf({L("QNT:\\FD3.TX"), L("HST:\\FD3.TX"), L("QDT:\\FD3.TX"), kEof}));
  }
}

TEST_F(QueueTest, PurgeDropsOnlyEntriesWhoseJobFileIsNotThere) {
  Put("FD1.TX", Job("1"));
  // A folder with a job file's name: opening it fails, but something is there, so the entry has to
  // be kept.
  drive.MakeHostDir("DIR.TX");
  struct Case {
    std::string path;
    int code;  // what opening it gives
    bool kept;
  };
  const Case cases[] = {
      {"T:\\FD1.TX", 0, true},
      {"T:\\FD9.TX", 53, false},         // file not found
      {"T:\\NODIR\\FD1.TX", 76, false},  // path not found
      {"X:\\FD1.TX", 76, false},         // no such drive: path not found
      {"T:\\FD<1>.TX", 64, false},       // bad file name
      {"T:\\DIR.TX", 75, true},          // there, but no file to open
  };
  std::vector<std::string> queue, kept;
  for (const Case& c : cases) {
    // Checks first that opening the path really gives this code, so that a failure further down
    // points to the purge and not to the file layer.
    EXPECT_EQ(dosfs::TestOpen(c.path), c.code) << c.path;
    queue.push_back(L("QN" + c.path));
    if (c.kept) kept.push_back(L("QN" + c.path));
  }
  queue.push_back(kEof);
  kept.push_back(kEof);
  Put("norvoq.dat", Crlf(queue));
  Run([] { PurgeMissingJobs(); });
  EXPECT_EQ(File("norvoq.dat"), Crlf(kept));
  EXPECT_TRUE(Messages().empty());
  using Codes = std::initializer_list<std::int16_t>;
  // These codes show that no such file can exist. The codes in the loop below leave it open or
  // mean that it is there but cannot be used now, and then the entry is kept: dropping it would
  // lose a job.
  for (std::int16_t code : Codes{2, 3, 53, 76, 64, 123}) EXPECT_TRUE(JobFileIsGone(code)) << code;
  for (std::int16_t code : Codes{0, 5, 19, 21, 32, 57, 61, 70, 71, 75}) {
    EXPECT_FALSE(JobFileIsGone(code)) << code;
  }
}

TEST_F(QueueTest, ListsShowAtMostSixtyRowsOfTheirKind) {
  // Seventy waiting and seventy finished jobs, interleaved: each list stops at 60 rows of its
  // own kind, its last row being the 60th entry of that kind, and the queue stays as it was.
  std::vector<std::string> lines;
  for (int i = 0; i < 70; ++i) {
    Put("Q" + std::to_string(i) + ".TX", Job(std::to_string(i)));
    Put("H" + std::to_string(i) + ".TX", Job(std::to_string(i), "#STATUS Sent\r\n"));
    lines.push_back(L("QNT:\\Q" + std::to_string(i) + ".TX"));
    lines.push_back(L("HST:\\H" + std::to_string(i) + ".TX"));
  }
  lines.push_back(kEof);
  Put("norvoq.dat", Crlf(lines));
  struct Case {
    const char* form;
    std::function<std::int16_t()> fill;
    const char* lastJob;
  };
  const Case cases[] = {{"ToDoForm", FillToDoList, "T:\\Q59.TX"},
                        {"HISTORYFORM", FillHistoryList, "T:\\H59.TX"}};
  for (const Case& c : cases) {
    Run([&] { c.fill(); });
    EXPECT_EQ(forms::Ctl(c.form, "QUEUELIST").ListCount(), 60) << c.form;
    ASSERT_EQ(ListedJobCount, 60) << c.form;
    EXPECT_EQ(ListedJobNames[59], L(c.lastJob)) << c.form;
    EXPECT_EQ(File("norvoq.dat"), Crlf(lines)) << c.form;
  }
}

TEST_F(QueueTest, StationsExcludeEachOtherOnTheCompanionFileTheDocsName) {
  // Another station (or the fax server) holds the exclusion on "norvoq.lck" beside the queue,
  // the name the manual and the server rely on: a rewrite must not go ahead.
  Put("norvoq.dat", Crlf({L("QNT:\\FD1.TX"), kEof}));
  dosfs::StationLock other;
  // The name is written out and not taken from ExclusionPathFor. If that function changed its
  // answer, this lock would no longer stop the add and the test would fail, which is the point:
  // others take the lock by this name.
  ASSERT_EQ(other.TryAcquire("T:\\norvoq.lck"), 0);
  bool added = true;
  Run([&] { added = QueueAddEntry("QNT:\\FD2.TX"); });
  EXPECT_FALSE(added);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Velk Server lock conflict - Try again later"});
  EXPECT_EQ(File("norvoq.dat"), Crlf({L("QNT:\\FD1.TX"), kEof}));
}

// A station rewriting the queue in place died half-way: the file is torn, its journal holds
// the queue it committed. This client's next visit, whichever way it rewrites, builds on that
// queue and keeps nothing of the torn file.
TEST_F(QueueTest, AddEntryBuildsOnTheQueueADeadStationCommittedToItsJournal) {
  const std::string committed = Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), kEof});
  // Runs the same recovery under both ways of rewriting, since each has to start from the journal
  // and not from the file.
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "rewritten in place" : "replaced by rename");
    dosfs::testing::SetJournaledRewrite(inPlace);
    // The torn file: the first 20 bytes of the committed queue run straight into an older line. If
    // any of it were used, FD2 would be missing or OLD would turn up in the result.
    Put("norvoq.dat", committed.substr(0, 20) + "QNT:\\OLD.TX\r\n");
    Put("NORVOQ.DA$", dosfs::journal::Encode("NORVOQ.DAT", committed));
    bool added = false;
    Run([&] { added = QueueAddEntry("QNT:\\NEW.TX"); });
    // The switch is global, so it is set back as soon as the call is over and does not reach into
    // the next round or another test.
    dosfs::testing::SetJournaledRewrite(false);
    EXPECT_TRUE(added);
    EXPECT_EQ(File("norvoq.dat"),
              Crlf({L("QNT:\\FD1.TX"), L("QNT:\\FD2.TX"), L("QNT:\\NEW.TX"), kEof}));
    // The journal has done its work and must be gone, or its older queue could be taken for the
    // committed one again and the new entry lost. Both spellings are checked because names on the
    // host can differ by case.
    EXPECT_FALSE(drive.HostExists("NORVOQ.DA$"));
    EXPECT_FALSE(drive.HostExists("norvoq.da$"));
    EXPECT_TRUE(Messages().empty());
  }
}

}  // namespace
}  // namespace norvo
