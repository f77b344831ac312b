// The phone book file and its list helpers: record reading and writing, the split into the
// recipient fields, the extension helper, loading the lists in both modes and saving.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "client/phonebook/tests/fixtures.h"

namespace norvo {
namespace {

using pbtest::PhoneBookTest;
using pbtest::Rows;
using Strings = std::vector<std::string>;

// ---- ReadPhoneRecord ----------------------------------------------------------------------

struct Read {
  std::string record;
  std::int16_t atEnd;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) { *os << "{\"" << r.record << "\", " << r.atEnd << "}"; }

std::vector<Read> ReadAll(const dosfs::testing::TempDrive& drive, const std::string& bytes) {
  drive.WriteHostFile("R.PBK", bytes);
  PhoneChannel ch;
  EXPECT_EQ(ch.OpenRead(drive.Dos("R.PBK")), 0);
  std::vector<Read> calls;
  for (int guard = 0; guard < 10; ++guard) {
    Read r;
    EXPECT_EQ(ReadPhoneRecord(ch, r.record, r.atEnd), 0);
    calls.push_back(r);
    if (r.atEnd == -1) break;
  }
  return calls;
}

TEST(ReadPhoneRecord, RecordsEndAtLineFeedsOrInABookWithoutAnyAtCarriageReturns) {
  dosfs::testing::TempDrive drive;
  const struct {
    std::string bytes;
    std::vector<Read> calls;
  } cases[] = {
      {"", {{"", -1}}},
      {"A\r\nB\r\n", {{"A", 0}, {"B", 0}, {"", -1}}},
      {"\r\n\r\nX\r\n", {{"", 0}, {"", 0}, {"X", 0}, {"", -1}}},  // empty lines
      {"a\rb\r\r\nc\n", {{"ab", 0}, {"c", 0}, {"", -1}}},  // CR anywhere, LF alone
      {std::string("x\0y\x81\n", 5), {{std::string("x\0y\x81", 4), 0}, {"", -1}}},
      // The bytes after the last line end are a record of their own.
      {"A\r\nB", {{"A", 0}, {"B", 0}, {"", -1}}},
      {"A\r\nB\r", {{"A", 0}, {"B", 0}, {"", -1}}},
      {"A\r\n\r", {{"A", 0}, {"", -1}}},         // nothing left once the CR is dropped
      {"A\r\n\x1a", {{"A", 0}, {"", -1}}},       // a DOS editor's end-of-file mark
      {"A\r\nB\x1a", {{"A", 0}, {"B\x1a", 0}, {"", -1}}},
      // Not one line feed: carriage returns end the records.
      {"A\rB\r", {{"A", 0}, {"B", 0}, {"", -1}}},
      {"A\r\rB", {{"A", 0}, {"", 0}, {"B", 0}, {"", -1}}},
      {"\r", {{"", 0}, {"", -1}}},
      {"only", {{"only", 0}, {"", -1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(drive, c.bytes), c.calls) << "bytes: " << c.bytes;
  }
}

TEST(ReadPhoneRecord, RecordsSpanningReadBlocksKeepByteSemantics) {
  dosfs::testing::TempDrive drive;
  // Records around and across 64 KiB blocks, with a CR LF split by a block boundary.
  std::string big(65535, 'a');
  std::string bytes = big + "\r\n" + std::string(70000, 'b') + "\r" + "\r\n" + "tail";
  EXPECT_EQ(ReadAll(drive, bytes),
            (std::vector<Read>{{big, 0}, {std::string(70000, 'b'), 0}, {"tail", 0}, {"", -1}}));

  // A book with its only line feed far beyond the first block still ends records there.
  bytes = std::string(200000, 'c') + "\r" + "d\n";
  EXPECT_EQ(ReadAll(drive, bytes), (std::vector<Read>{{std::string(200000, 'c') + "d", 0}, {"", -1}}));

  // A book of several blocks without any line feed: every carriage return ends a record.
  std::string crBook;
  std::vector<Read> expected;
  for (int i = 0; i < 9000; ++i) {
    std::string rec = "rec" + std::to_string(i) + " ^ Name ^ Co ^ 555 ^ info";
    crBook += rec + "\r";
    expected.push_back({rec, 0});
  }
  expected.push_back({"", -1});
  drive.WriteHostFile("R.PBK", crBook);
  PhoneChannel ch;
  ASSERT_EQ(ch.OpenRead(drive.Dos("R.PBK")), 0);
  std::vector<Read> calls;
  for (std::size_t guard = 0; guard <= expected.size(); ++guard) {
    Read r;
    ASSERT_EQ(ReadPhoneRecord(ch, r.record, r.atEnd), 0);
    calls.push_back(r);
    if (r.atEnd == -1) break;
  }
  EXPECT_EQ(calls, expected);
}

TEST(WritePhoneRecord, ReplacementWritesRecordsWithCrLfOnlyOnCommit) {
  dosfs::testing::TempDrive drive;
  drive.WriteHostFile("W.PBK", "old\r\n");
  PhoneChannel ch;
  ASSERT_EQ(ch.OpenReplace(drive.Dos("W.PBK")), 0);
  std::string many;
  for (int i = 0; i < 5000; ++i) {  // more than one write block
    std::string rec = "rec" + std::to_string(i) + " ^ Name ^ Co ^ 555 ^ info";
    ASSERT_EQ(WritePhoneRecord(ch, rec), 0);
    many += rec + "\r\n";
  }
  EXPECT_EQ(drive.ReadHostFile("W.PBK"), "old\r\n");  // nothing seen before Commit
  ASSERT_EQ(ch.Commit(), 0);
  EXPECT_EQ(drive.ReadHostFile("W.PBK"), many);
  EXPECT_EQ(drive.ListHost(), "W.PBK");  // no temporary file left

  // Closing without Commit keeps the old content.
  ASSERT_EQ(ch.OpenReplace(drive.Dos("W.PBK")), 0);
  ASSERT_EQ(WritePhoneRecord(ch, "new"), 0);
  ch.Close();
  EXPECT_EQ(drive.ReadHostFile("W.PBK"), many);
  EXPECT_EQ(drive.ListHost(), "W.PBK");
}

// Two processes replacing one book over and over: every reader sees one writer's whole book,
// never a mix of the two.
TEST(WritePhoneRecord, ConcurrentSavesNeverInterleave) {
  dosfs::testing::TempDrive drive;
  auto book = [](char c) {
    std::string b;
    for (int i = 0; i < 2000; ++i) b += std::string(40, c) + "\r\n";
    return b;
  };
  const std::string a = book('a'), b = book('b');
  drive.WriteHostFile("C.PBK", a);
  auto save = [&](char c) {
    for (int round = 0; round < 40; ++round) {
      PhoneChannel ch;
      if (ch.OpenReplace(drive.Dos("C.PBK")) != 0) return false;
      for (int i = 0; i < 2000; ++i) {
        if (WritePhoneRecord(ch, std::string(40, c)) != 0) return false;
      }
      int err = ch.Commit();
      if (err != 0 && !dosfs::IsSharingConflict(err)) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(save('b') ? 0 : 1);
  bool parentOk = save('a');
  int mixed = 0;
  for (int i = 0; i < 50; ++i) {
    std::string now = drive.ReadHostFile("C.PBK").value_or("");
    if (now != a && now != b) ++mixed;
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(parentOk);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(mixed, 0);
  std::string last = drive.ReadHostFile("C.PBK").value_or("");
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(drive.ListHost(), "C.PBK");
}

// ---- SplitPhoneRecord and ApplyExtension ---------------------------------------------------

TEST(SplitPhoneRecord, FillsFiveTrimmedFieldsFromTheCarets) {
  const struct {
    std::string record;
    Strings fields;  // nickname, name, company, fax, info
  } cases[] = {
      {"Joe ^ Joe Miller ^ ACME ^ 555-1234 ^ Sales", {"Joe", "Joe Miller", "ACME", "555-1234", "Sales"}},
      {"Joe ^ Joe Miller ^ ACME", {"Joe", "Joe Miller", "ACME", "", ""}},
      {"  Just A Nick  ", {"Just A Nick", "", "", "", ""}},
      {"a^b^c^d^e^sixth", {"a", "b", "c", "d", "e"}},
      {"a^b^c^d^e^", {"a", "b", "c", "d", "e"}},
      {"", {"", "", "", "", ""}},
      {" ^  ^  ^  ^ ", {"", "", "", "", ""}},
      {"^ Ann ^ ^ 12 ^", {"", "Ann", "", "12", ""}},
      {"\tTab\t ^ x", {"\tTab\t", "x", "", "", ""}},  // blanks only, not tabs
  };
  for (const auto& c : cases) {
    JobNickname = JobRecipName = JobRecipComp = JobFax = JobRecipInfo = "stale";
    SplitPhoneRecord(c.record);
    EXPECT_EQ((Strings{JobNickname, JobRecipName, JobRecipComp, JobFax, JobRecipInfo}), c.fields)
        << "record: " << c.record;
  }
}

TEST(ApplyExtension, AppendsOrReplacesOnlyInTheLastPartOfThePath) {
  const struct {
    std::string name;
    std::int16_t replace;
    std::string result;
  } cases[] = {
      {"C:\\FAX\\BOOK", 1, "C:\\FAX\\BOOK.PBK"},
      {"C:\\FAX\\BOOK", 0, "C:\\FAX\\BOOK.PBK"},
      {"C:\\FAX.DIR\\BOOK", 1, "C:\\FAX.DIR\\BOOK.PBK"},
      {"BOOK.TXT", 1, "BOOK.PBK"},
      {"BOOK.TXT", 0, "BOOK.TXT"},
      {"BOOK.TXT", 2, "BOOK.TXT"},
      {"C:\\BOOKS\\A.B.C", 1, "C:\\BOOKS\\A.PBK"},  // from the first dot on
      {"C:\\BOOKS\\", 1, "C:\\BOOKS\\.PBK"},
      {"", 1, ".PBK"},
      {"/home/joe/my.books/clients", 1, "/home/joe/my.books/clients.PBK"},
      {"C:\\X/Y.OLD", 1, "C:\\X/Y.PBK"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    ApplyExtension(name, ".PBK", c.replace);
    EXPECT_EQ(name, c.result) << c.name << " replace " << c.replace;
  }
}

// ---- FillPhoneLists and SavePhoneBook -------------------------------------------------------

TEST_F(PhoneBookTest, ThreeListsOrderAndSaveOrder) {
  WriteBook("Zed ^ Z\r\nadam ^ A\r\nBob ^ B\r\n");
  CallerMode = "SEND";
  FillPhoneLists();
  EXPECT_EQ(Rows("SendForm", "PhoneList"), (Strings{"adam ^ A", "Bob ^ B", "Zed ^ Z"}));
  EXPECT_EQ(Rows("BroadcastForm", "PhoneList"), (Strings{"Zed ^ Z", "adam ^ A", "Bob ^ B"}));
  EXPECT_EQ(forms::Ctl("SendForm", "PhoneList").ListIndex(), 0);
  EXPECT_EQ(forms::Ctl("BroadcastForm", "PhoneList").ListIndex(), 0);
  EXPECT_FALSE(forms::Form("PhoneBookForm").IsLoaded());

  CallerMode = "PHONE";
  FillPhoneLists();
  EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{"adam ^ A", "Bob ^ B", "Zed ^ Z"}));
  EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListIndex(), 0);
  EXPECT_TRUE(forms::Ctl("PhoneBookForm", "EditButton").Enabled());
  EXPECT_TRUE(forms::Ctl("PhoneBookForm", "AddButton").Enabled());
  EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "T:\\KEYBOOK.PBK");

  EXPECT_TRUE(SavePhoneBook());
  EXPECT_EQ(BookBytes(), "adam ^ A\r\nBob ^ B\r\nZed ^ Z\r\n");
  EXPECT_TRUE(session.MessageBoxes().empty());
}

// The phone list is filled in one sorted pass; it must come out exactly as adding the rows one
// by one to a sorted list does (case ignored through the code page, later equal rows first).
TEST_F(PhoneBookTest, LoadedOrderIsTheSortedListsOwnOrder) {
  const Strings records = {"bob", "Bob", "BOB", "", "b", "bobby", "Bo", "\x81" "ber", "\x9a" "ber",
                           "zed", "Zed", "a", std::string("bo\0b", 4), std::string("bo\0", 3),
                           "BOBBY", "abcdefgh1", "ABCDEFGH0", "abcdefgh", "\x84", "\x8e", ""};
  std::string bytes;
  for (const std::string& r : records) bytes += r + "\r\n";
  WriteBook(bytes);
  forms::testing::ScopedForm reference{{
      .name = "ReferenceForm",
      .controls = {{forms::kListBox, "List", "", 0, 0, 10, 40, 0, {.sorted = true}}},
  }};
  for (const std::string& r : records) forms::Ctl("ReferenceForm", "List").AddItem(r);
  CallerMode = "PHONE";
  FillPhoneLists();
  EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), Rows("ReferenceForm", "List"));
  CallerMode = "SEND";
  FillPhoneLists();
  EXPECT_EQ(Rows("SendForm", "PhoneList"), Rows("ReferenceForm", "List"));
  EXPECT_EQ(Rows("BroadcastForm", "PhoneList"), records);
}

// No byte of a record is lost by loading a book and saving it again: a last record without a
// line end stays, and a book with carriage returns alone as line ends keeps its records and
// is written back with CR LF. Empty lines go.
TEST_F(PhoneBookTest, LastRecordWithoutLineEndAndCarriageReturnBooksSurviveASave) {
  const struct {
    const char* what;
    std::string bytes;
    Strings fileOrder;  // the multiple recipients form's list
    std::string saved;  // after adding "c ^ 3"
  } cases[] = {
      {"unterminated last record", "b ^ 2\r\n\r\na ^ 1\r\nlast ^ 9",
       {"b ^ 2", "", "a ^ 1", "last ^ 9"}, "a ^ 1\r\nb ^ 2\r\nc ^ 3\r\nlast ^ 9\r\n"},
      {"carriage returns only", "b ^ 2\ra ^ 1\r\rlast ^ 9\r",
       {"b ^ 2", "a ^ 1", "", "last ^ 9"}, "a ^ 1\r\nb ^ 2\r\nc ^ 3\r\nlast ^ 9\r\n"},
      {"carriage returns only, last unterminated", "b ^ 2\ra ^ 1", {"b ^ 2", "a ^ 1"},
       "a ^ 1\r\nb ^ 2\r\nc ^ 3\r\n"},
      {"line feeds with stray carriage returns", "b\r ^ 2\na ^ 1\r\r\n\r", {"b ^ 2", "a ^ 1"},
       "a ^ 1\r\nb ^ 2\r\nc ^ 3\r\n"},
      {"a lone Ctrl-Z at the end", "a ^ 1\r\n\x1a", {"a ^ 1"}, "a ^ 1\r\nc ^ 3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBook(c.bytes);
    CallerMode = "SEND";
    FillPhoneLists();
    EXPECT_EQ(Rows("BroadcastForm", "PhoneList"), c.fileOrder);
    CallerMode = "EDIT";
    FillPhoneLists();
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListCount(),
              static_cast<int>(c.fileOrder.size()));
    forms::Ctl("PhoneBookForm", "PhoneList").AddItem("c ^ 3");  // what an Add does
    EXPECT_TRUE(SavePhoneBook());
    EXPECT_EQ(BookBytes(), c.saved);
  }
  EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(PhoneBookTest, MissingBookPhoneModeShowsNoneSelectedSendModeCreatesIt) {
  // Rows of an earlier book go when the new one cannot be read.
  forms::Ctl("PhoneBookForm", "PhoneList").AddItem("old");
  CallerMode = "PHONE";
  FillPhoneLists();
  EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListCount(), 0);
  EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "(None Selected)");
  EXPECT_FALSE(forms::Ctl("PhoneBookForm", "AddButton").Enabled());
  EXPECT_FALSE(forms::Ctl("PhoneBookForm", "EditButton").Enabled());
  EXPECT_FALSE(drive.HostExists("KEYBOOK.PBK"));

  CallerMode = "SEND";
  FillPhoneLists();
  EXPECT_EQ(BookBytes(), "");  // created empty
  EXPECT_EQ(forms::Ctl("SendForm", "PhoneList").ListIndex(), -1);
  EXPECT_EQ(forms::Ctl("BroadcastForm", "PhoneList").ListCount(), 0);
  EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(PhoneBookTest, SendModeOpenFailureLeavesPhoneBookFormAloneUnlessItIsOpen) {
  PhoneBookPath = drive.Dos("NODIR\\KEYBOOK.PBK");  // cannot be created
  CallerMode = "SEND";
  FillPhoneLists();
  EXPECT_FALSE(forms::Form("PhoneBookForm").IsLoaded());
  EXPECT_EQ(CallerMode, "SEND");

  forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").SetCaption("T:\\OTHER.PBK");
  CallerMode = "SEND";
  FillPhoneLists();
  EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "(None Selected)");
}

TEST_F(PhoneBookTest, FailedSaveKeepsTheOldFileAndTheRowsAndSaysSo) {
  WriteBook("a ^ 1\r\n");
  CallerMode = "ADD";
  FillPhoneLists();
  forms::Ctl("PhoneBookForm", "PhoneList").AddItem("b ^ 2");
  {
    // Another station holds the book open for writing for longer than the save waits.
    dosfs::File other;
    ASSERT_EQ(other.OpenBinary(PhoneBookPath, dosfs::Access::ReadWrite), 0);
    EXPECT_FALSE(SavePhoneBook());
  }
  EXPECT_EQ(BookBytes(), "a ^ 1\r\n");
  EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{"a ^ 1", "b ^ 2"}));
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  EXPECT_EQ(session.MessageBoxes()[0].text, "Failed to save phone book T:\\KEYBOOK.PBK Error:  32");
  EXPECT_EQ(session.MessageBoxes()[0].title, "Norvo");
  EXPECT_EQ(drive.ListHost(), "KEYBOOK.PBK");

  // The same rows are written once the other station has let go.
  EXPECT_TRUE(SavePhoneBook());
  EXPECT_EQ(BookBytes(), "a ^ 1\r\nb ^ 2\r\n");

  // A book whose folder has gone cannot be written either; the rows stay.
  PhoneBookPath = drive.Dos("GONE\\KEYBOOK.PBK");
  EXPECT_FALSE(SavePhoneBook());
  EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListCount(), 2);
  EXPECT_EQ(session.MessageBoxes().back().text,
            "Failed to save phone book T:\\GONE\\KEYBOOK.PBK Error:  76");
}

// A book beyond the limits (a file a byte too long, sparse; one record too many) is read
// by neither mode: a message says it is too big, the lists stay empty, and the phone book
// form shows it as a book it cannot open. A save that would make a book too big writes
// nothing and says that the book is full.
TEST_F(PhoneBookTest, BooksTooBigAreNotReadAndNoSaveMakesOne) {
  std::string records;
  for (std::size_t i = 0; i <= kMaxPhoneRecords; ++i) records += "r" + std::to_string(i) + "\r\n";
  const struct {
    const char* what;
    std::int64_t sparse;
    std::string bytes;
  } cases[] = {
      {"a byte more than a book may hold", kMaxPhoneBookBytes + 1, ""},
      {"one record too many", 0, records},
      {"one empty record too many", 0, std::string(kMaxPhoneRecords + 1, '\n')},
  };
  const std::string message = "Phone book T:\\KEYBOOK.PBK is too big - It cannot be read";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBook(c.bytes);
    if (c.sparse != 0) {
      ASSERT_EQ(truncate(drive.Host("KEYBOOK.PBK").c_str(), c.sparse), 0);
    }
    forms::Ctl("SendForm", "PhoneList").AddItem("an earlier book");
    session.ClearMessageBoxes();
    CallerMode = "SEND";
    FillPhoneLists();
    EXPECT_EQ(forms::Ctl("SendForm", "PhoneList").ListCount(), 0);
    EXPECT_EQ(forms::Ctl("BroadcastForm", "PhoneList").ListCount(), 0);
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, message);

    forms::Form("PhoneBookForm").Load();  // (its Load fills the list too)
    session.ClearMessageBoxes();
    CallerMode = "PHONE";
    FillPhoneLists();
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListCount(), 0);
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "(None Selected)");
    EXPECT_FALSE(forms::Ctl("PhoneBookForm", "AddButton").Enabled());
    EXPECT_EQ(PhoneListError(), kErrPhoneBookTooBig);
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, message);
  }

  // A full book takes no more: the Add is refused, and the book stays as it was.
  records.erase(records.rfind("r"));
  WriteBook(records);
  CallerMode = "PHONE";
  FillPhoneLists();
  ASSERT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListCount(),
            static_cast<int>(kMaxPhoneRecords));
  session.ClearMessageBoxes();
  forms::Ctl("PhoneBookForm", "PhoneList").AddItem("one more");
  EXPECT_FALSE(SavePhoneBook());
  EXPECT_EQ(BookBytes(), records);
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  EXPECT_EQ(session.MessageBoxes()[0].text,
            "Phone book T:\\KEYBOOK.PBK is full - It cannot be changed");

  // And a record that would take the book over its size, likewise.
  WriteBook("a ^ 1\r\n");
  FillPhoneLists();
  forms::Ctl("PhoneBookForm", "PhoneList")
      .AddItem(std::string(static_cast<std::size_t>(kMaxPhoneBookBytes), 'x'));
  EXPECT_FALSE(SavePhoneBook());
  EXPECT_EQ(BookBytes(), "a ^ 1\r\n");
}

// A book deleted since the list was filled is made again from the list, with the entry.
TEST_F(PhoneBookTest, ABookDeletedMeanwhileIsMadeAgainFromTheList) {
  WriteBook("a ^ 1\r\nb ^ 2\r\n");
  CallerMode = "PHONE";
  FillPhoneLists();
  std::remove(drive.Host("KEYBOOK.PBK").c_str());
  forms::Ctl("PhoneBookForm", "PhoneList").AddItem("c ^ 3");
  EXPECT_TRUE(SavePhoneBook());
  EXPECT_EQ(BookBytes(), "a ^ 1\r\nb ^ 2\r\nc ^ 3\r\n");
  EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(PhoneBookTest, EnableHelpersFollowTheSelection) {
  forms::ControlRef recipients = forms::Ctl("BroadcastForm", "RecipientList");
  EXPECT_FALSE(forms::Ctl("BroadcastForm", "DeleteButton").Enabled());
  recipients.AddItem("x");
  recipients.SetListIndex(0);
  EXPECT_TRUE(forms::Ctl("BroadcastForm", "DeleteButton").Enabled());
  EXPECT_TRUE(forms::Ctl("BroadcastForm", "EditButton").Enabled());
  recipients.SetListIndex(-1);
  EXPECT_FALSE(forms::Ctl("BroadcastForm", "EditButton").Enabled());

  WriteBook("a\r\n");
  CallerMode = "PHONE";
  FillPhoneLists();
  EXPECT_TRUE(forms::Ctl("PhoneBookForm", "EditButton").Enabled());
  forms::Ctl("PhoneBookForm", "PhoneList").SetListIndex(-1);
  EXPECT_FALSE(forms::Ctl("PhoneBookForm", "EditButton").Enabled());
}

}  // namespace
}  // namespace norvo
