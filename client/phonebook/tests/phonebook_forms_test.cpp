// The phone book forms, headless: PhoneBookForm with PBDetailForm in each CallerMode, and
// SelectPhoneBookForm in both roles.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/phonebook/tests/fixtures.h"

namespace norvo {
namespace {

using pbtest::PhoneBookTest;
using pbtest::Rows;
using Strings = std::vector<std::string>;

forms::ControlRef Detail(const char* name) { return forms::Ctl("PBDetailForm", name); }

Strings DetailTexts() {
  return {Detail("NicknameText").Text(), Detail("FullnameText").Text(),
          Detail("CompanynameText").Text(), Detail("OtherText").Text(),
          Detail("FaxNumberText").Text()};
}

std::string Active() { return forms::ActiveForm().Name(); }

// ---- PhoneBookForm with PBDetailForm ---------------------------------------------------------

TEST_F(PhoneBookTest, AddEditAndDeleteThroughTheForms) {
  const std::string zed = "Zed ^ Zed Zorn ^ Z Ltd ^ 999 ^ ";  // rows keep the file's text
  WriteBook(zed + "\r\n");
  session.Keys("M-a");  // Add
  session.Do([&] {
    EXPECT_EQ(Active(), "PBDetailForm");
    EXPECT_EQ(DetailTexts(), (Strings{"", "", "", "", ""}));
    EXPECT_TRUE(Detail("NicknameText").HasFocus());
    EXPECT_FALSE(Detail("DeleteButton").Enabled());
  });
  // Enter walks nickname, name, company, other info, fax number and stops on OK.
  session.Type(" Ann ").Keys("Enter").Type("Ann Lee").Keys("Enter").Type("ACME").Keys("Enter");
  session.Type("VIP").Keys("Enter").Type("555 1234").Keys("Enter");
  session.Do([&] {
    EXPECT_EQ(Active(), "PBDetailForm");
    EXPECT_TRUE(Detail("OKButton").HasFocus());
    EXPECT_EQ(BookBytes(), zed + "\r\n");  // nothing stored yet
  });
  session.Keys("Enter");  // presses OK
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_EQ(BookBytes(), "Ann ^ Ann Lee ^ ACME ^ 555 1234 ^ VIP\r\n" + zed + "\r\n");
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListIndex(), 0);
    EXPECT_TRUE(forms::Ctl("PhoneBookForm", "AddButton").HasFocus());  // kept over the refill
    forms::Ctl("PhoneBookForm", "PhoneList").SetFocus();  // the user goes back to the list
  });
  // Enter in the list edits the selected entry, once; a new nickname moves the entry.
  session.Keys("Enter");
  session.Do([&] {
    EXPECT_EQ(Active(), "PBDetailForm");
    EXPECT_EQ(DetailTexts(), (Strings{"Ann", "Ann Lee", "ACME", "VIP", "555 1234"}));
    EXPECT_TRUE(Detail("DeleteButton").Enabled());
    Detail("NicknameText").SetText("Zoe");
  });
  session.Keys("M-o");
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"),
              (Strings{zed, "Zoe ^ Ann Lee ^ ACME ^ 555 1234 ^ VIP"}));
    EXPECT_EQ(BookBytes(), zed + "\r\nZoe ^ Ann Lee ^ ACME ^ 555 1234 ^ VIP\r\n");
    forms::Ctl("PhoneBookForm", "PhoneList").SetListIndex(1);
  });
  session.Keys("M-e M-d");  // Edit, Delete: no confirmation
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_EQ(BookBytes(), zed + "\r\n");
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{zed}));
  });
  session.Keys("M-a");  // Add after a delete starts empty
  session.Do([&] { EXPECT_EQ(DetailTexts(), (Strings{"", "", "", "", ""})); });
  session.Keys("M-c M-o");  // Cancel, then OK closes the phone book form
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
  EXPECT_FALSE(forms::Form("PhoneBookForm").IsLoaded());
  EXPECT_EQ(BookBytes(), zed + "\r\n");
  EXPECT_EQ(CallerMode, "ADD");
  EXPECT_TRUE(session.MessageBoxes().empty());
}

// An edit that changes where an entry sorts saves the book in order, so the multiple
// recipients form, which lists the book in file order, shows it in its place.
TEST_F(PhoneBookTest, EditKeepsTheBookSorted) {
  const std::string bob = "Bob ^ B ^  ^ 2 ^ ", zed = "Zed ^ Z ^  ^ 3 ^ ";
  WriteBook("adam ^ A ^  ^ 1 ^ \r\n" + bob + "\r\n" + zed + "\r\n");
  session.Do([&] { forms::Ctl("PhoneBookForm", "PhoneList").SetListIndex(0); });
  session.Keys("M-e");
  session.Do([&] { Detail("NicknameText").SetText("Zack"); });
  session.Keys("M-o");
  session.Do([&] {
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{bob, "Zack ^ A ^  ^ 1 ^ ", zed}));
  });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(BookBytes(), bob + "\r\nZack ^ A ^  ^ 1 ^ \r\n" + zed + "\r\n");
  CallerMode = "SEND";
  FillPhoneLists();
  EXPECT_EQ(Rows("BroadcastForm", "PhoneList"), (Strings{bob, "Zack ^ A ^  ^ 1 ^ ", zed}));
}

// Another station saves the book while this one has it open: this station's next change is
// made to the book as the other left it, so neither loses the other's change.
TEST_F(PhoneBookTest, ChangeKeepsWhatAnotherStationSavedMeanwhile) {
  auto rec = [](const std::string& nick) { return nick + " ^ " + nick + " ^  ^ 1 ^ "; };
  auto book = [&](std::initializer_list<const char*> nicks) {
    std::string b;
    for (const char* n : nicks) b += rec(n) + "\r\n";
    return b;
  };
  enum Action { kAdd, kEdit, kDelete };
  const struct {
    const char* what;
    std::string other;  // the book as the other station saved it
    Action action;      // this station's change, on row `row` of its list (a, b, c)
    int row;
    std::string saved;
  } cases[] = {
      {"both add", book({"a", "b", "c", "k"}), kAdd, -1, book({"a", "b", "c", "k", "n"})},
      {"other deletes what we edit", book({"a", "c"}), kEdit, 1,
       book({"a"}) + "b2 ^ b ^  ^ 1 ^ \r\n" + book({"c"})},
      {"both edit", book({"a2", "b", "c"}), kEdit, 1,
       book({"a2"}) + "b2 ^ b ^  ^ 1 ^ \r\n" + book({"c"})},
      {"other edits, we delete another", book({"a", "b", "c2"}), kDelete, 0, book({"b", "c2"})},
      {"both delete the same", book({"a", "c"}), kDelete, 1, book({"a", "c"})},
      {"other rewrites it unsorted", book({"c", "b", "a"}), kAdd, -1, book({"a", "b", "c", "n"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session.ClearMessageBoxes();
    WriteBook(book({"a", "b", "c"}));
    session.Do([&] {
      WriteBook(c.other);
      forms::Ctl("PhoneBookForm", "PhoneList").SetListIndex(c.row);
    });
    if (c.action == kAdd) {
      session.Keys("M-a").Type("n").Keys("Enter").Type("n").Keys("Enter Enter Enter").Type("1");
      session.Keys("M-o");
    } else {
      session.Keys("M-e");
      if (c.action == kEdit) {
        session.Do([&] { Detail("NicknameText").SetText("b2"); }).Keys("M-o");
      } else {
        session.Keys("M-d");
      }
    }
    session.Keys("M-o");
    EXPECT_TRUE(session.Show("PhoneBookForm"));
    EXPECT_EQ(session.PendingSteps(), 0u);
    EXPECT_EQ(BookBytes(), c.saved);
    EXPECT_TRUE(session.MessageBoxes().empty());
  }
}

TEST_F(PhoneBookTest, AddWithEveryFieldEmptyStoresTheSeparators) {
  WriteBook("");
  session.Keys("M-a M-o M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(BookBytes(), " ^  ^  ^  ^ \r\n");
}

TEST_F(PhoneBookTest, EnterOrDoubleClickWithoutAnEntryOnlyMovesTheFocusToOk) {
  WriteBook("\r\n");  // one empty row
  session.Keys("Enter");
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_TRUE(forms::Ctl("PhoneBookForm", "OKButton").HasFocus());
    forms::Ctl("PhoneBookForm", "PhoneList").SetListIndex(-1);
    forms::Ctl("PhoneBookForm", "PhoneList").SetFocus();
  });
  session.Keys("Enter");
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_TRUE(forms::Ctl("PhoneBookForm", "OKButton").HasFocus());
    EXPECT_FALSE(forms::Ctl("PhoneBookForm", "EditButton").Enabled());
  });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
}

TEST_F(PhoneBookTest, MissingBookLeavesAddAndEditDisabled) {
  session.Do([&] {
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "(None Selected)");
    EXPECT_FALSE(forms::Ctl("PhoneBookForm", "AddButton").Enabled());
    EXPECT_FALSE(forms::Ctl("PhoneBookForm", "EditButton").Enabled());
  });
  session.Keys("M-a M-e");  // disabled: nothing opens
  session.Do([&] { EXPECT_EQ(Active(), "PhoneBookForm"); });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
  EXPECT_FALSE(drive.HostExists("KEYBOOK.PBK"));
}

// A book the user may read but not write (mode 0444) is listed on the send forms and the
// phone book form; every attempt to change it says so at once and opens nothing.
TEST_F(PhoneBookTest, ReadOnlyBookIsListedAndSaysItCannotBeChanged) {
  const std::string book = "b ^ 2\r\na ^ 1\r\n";
  WriteBook(book);
  ASSERT_EQ(chmod(drive.Host("KEYBOOK.PBK").c_str(), 0444), 0);
  pbtest::WithoutRootRights asUser(drive);
  const std::string readOnly = "Phone book T:\\KEYBOOK.PBK is read-only - It cannot be changed";

  CallerMode = "SEND";
  const std::int64_t listed = session.NowMs();
  FillPhoneLists();
  EXPECT_EQ(session.NowMs(), listed);
  EXPECT_EQ(Rows("SendForm", "PhoneList"), (Strings{"a ^ 1", "b ^ 2"}));
  EXPECT_EQ(Rows("BroadcastForm", "PhoneList"), (Strings{"b ^ 2", "a ^ 1"}));
  EXPECT_TRUE(session.MessageBoxes().empty());

  std::vector<std::string> active;
  auto note = [&] { active.push_back(Active()); };
  session.Do([&] {
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{"a ^ 1", "b ^ 2"}));
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "T:\\KEYBOOK.PBK");
  });
  session.Keys("M-a").Do(note);  // Add
  session.Keys("M-e").Do(note);  // Edit
  session.Do([&] { forms::Ctl("PhoneBookForm", "PhoneList").SetFocus(); });
  session.Keys("Enter").Do(note);  // Enter in the list
  session.Keys("M-o");
  const std::int64_t start = session.NowMs();
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
  EXPECT_EQ(session.NowMs(), start);  // said at once, without waiting for retries
  EXPECT_EQ(active, (Strings{"PhoneBookForm", "PhoneBookForm", "PhoneBookForm"}));
  ASSERT_EQ(session.MessageBoxes().size(), 3u);
  for (const auto& box : session.MessageBoxes()) {
    EXPECT_EQ(box.text, readOnly);
    EXPECT_EQ(box.style, 48);
    EXPECT_EQ(box.title, "Norvo");
  }
  EXPECT_EQ(BookBytes(), book);
  EXPECT_EQ(drive.ListHost(), "KEYBOOK.PBK");
}

// A book whose folder may not be written cannot be replaced: the change tried from the details
// form says that the book cannot be changed, and the book stays as it was.
TEST_F(PhoneBookTest, BookInAReadOnlyFolderSaysItCannotBeChangedOnSave) {
  drive.MakeHostDir("RO");
  const std::string book = "a ^ 1\r\nb ^ 2\r\n";
  drive.WriteHostFile("RO/KEYBOOK.PBK", book);
  ASSERT_EQ(chmod(drive.Host("RO/KEYBOOK.PBK").c_str(), 0666), 0);
  ASSERT_EQ(chmod(drive.Host("RO").c_str(), 0555), 0);
  PhoneBookPath = drive.Dos("RO\\KEYBOOK.PBK");
  pbtest::WithoutRootRights asUser(drive);
  session.Keys("M-e M-d");  // Edit the first entry, Delete
  session.Do([&] { EXPECT_EQ(Active(), "PhoneBookForm"); });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  EXPECT_EQ(session.MessageBoxes()[0].text,
            "Phone book T:\\RO\\KEYBOOK.PBK is read-only - It cannot be changed");
  EXPECT_EQ(drive.ReadHostFile("RO/KEYBOOK.PBK"), book);
  EXPECT_EQ(drive.ListHost("RO"), "KEYBOOK.PBK");
}

// A book whose reading fails is listed as far as it was read and is never written back over
// the book: Add says that it cannot be changed, and so would a save.
TEST_F(PhoneBookTest, BookThatCannotBeReadToTheEndIsNeverWrittenBack) {
  // A link to a file that fails to read: this process's own memory from address 0 on.
  ASSERT_EQ(symlink("/proc/self/mem", drive.Host("KEYBOOK.PBK").c_str()), 0);
  const std::string incomplete =
      "Phone book T:\\KEYBOOK.PBK was not read completely - It cannot be changed";
  session.Keys("M-a");
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_FALSE(SavePhoneBook());
  });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
  Strings texts;
  for (const auto& box : session.MessageBoxes()) texts.push_back(box.text);
  EXPECT_EQ(texts, (Strings{"Failed to read phone book T:\\KEYBOOK.PBK Error:  57", incomplete,
                            incomplete}));
  char target[64] = {};
  EXPECT_GT(readlink(drive.Host("KEYBOOK.PBK").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/proc/self/mem");
  EXPECT_EQ(drive.ListHost(), "KEYBOOK.PBK");
}

// What PBDetailForm shows in each mode.
TEST_F(PhoneBookTest, DetailFormPreparesItselfForEachCallerMode) {
  WriteBook("pb ^ PB Name ^ PB Co ^ 111 ^ pb info\r\n");
  forms::Ctl("SendForm", "SendNameText").SetText(" Typed Name ");
  forms::Ctl("SendForm", "SendnumberText").SetText(" 222 ");
  forms::ControlRef recipients = forms::Ctl("BroadcastForm", "RecipientList");
  recipients.AddItem("first ^ F ^ FC ^ 1 ^ fi");
  recipients.AddItem("br ^ BR Name ^ BR Co ^ 333 ^ br info");
  recipients.SetListIndex(1);
  CallerMode = "PHONE";
  FillPhoneLists();

  const struct {
    const char* mode;
    bool nicknameShown, deleteShown, deleteEnabled;
    Strings texts;  // nickname, name, company, other, fax
  } cases[] = {
      {"ADD", true, true, false, {"", "", "", "", ""}},
      {"EDIT", true, true, true, {"pb", "PB Name", "PB Co", "pb info", "111"}},
      {"SEND", false, true, false, {"", " Typed Name ", "job co", "job info", " 222 "}},
      {"BROADCAST", false, true, false, {"br", "BR Name", "BR Co", "br info", "333"}},
      {"BROADCASTNEW", false, false, false, {"", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    JobNickname = JobRecipName = JobFax = "job";
    JobRecipComp = "job co";
    JobRecipInfo = "job info";
    CallerMode = c.mode;
    session.OnShow("PBDetailForm", [&] {
      EXPECT_EQ(Detail("NicknameText").Visible(), c.nicknameShown);
      EXPECT_EQ(Detail("NicknameLabel").Visible(), c.nicknameShown);
      EXPECT_EQ(Detail("DeleteButton").Visible(), c.deleteShown);
      EXPECT_EQ(Detail("DeleteButton").Enabled(), c.deleteEnabled);
      EXPECT_EQ(DetailTexts(), c.texts);
      EXPECT_TRUE(Detail(c.nicknameShown ? "NicknameText" : "FullnameText").HasFocus());
    });
    session.Keys("M-c");
    EXPECT_TRUE(session.Show("PBDetailForm"));
    EXPECT_FALSE(forms::Form("PBDetailForm").IsLoaded());
  }
  // Cancel stored nothing anywhere.
  EXPECT_EQ(BookBytes(), "pb ^ PB Name ^ PB Co ^ 111 ^ pb info\r\n");
  EXPECT_EQ(recipients.ListCount(), 2);
  EXPECT_EQ(forms::Ctl("SendForm", "SendNameText").Text(), " Typed Name ");
}

// A "^" in any field would shift the fields of the record (the fax would go to the company's
// text). In every mode OK refuses it with the send form's message, keeps the form open with
// the focus on that field, and stores nothing anywhere.
TEST_F(PhoneBookTest, CaretInAnyFieldIsRefusedInEveryMode) {
  const std::string book = "pb ^ PB Name ^ PB Co ^ 111 ^ pb info\r\n";
  WriteBook(book);
  forms::ControlRef recipients = forms::Ctl("BroadcastForm", "RecipientList");
  recipients.AddItem("br ^ BR Name ^ BR Co ^ 333 ^ br info");
  recipients.SetListIndex(0);
  forms::Ctl("SendForm", "SendNameText").SetText("Typed");
  forms::Ctl("SendForm", "SendnumberText").SetText("222");
  CallerMode = "PHONE";
  FillPhoneLists();
  const struct {
    const char* mode;
    const char* box;
    const char* text;
  } cases[] = {
      {"ADD", "FullnameText", "Smith^Jones"},
      {"ADD", "NicknameText", "^"},
      {"EDIT", "FaxNumberText", "111 ^ 999"},
      {"EDIT", "CompanynameText", "PB^Co"},
      {"BROADCAST", "OtherText", "info^"},
      {"BROADCAST", "FullnameText", "^BR Name"},
      {"BROADCASTNEW", "FaxNumberText", "5^5"},
      {"BROADCASTNEW", "CompanynameText", "^"},
      {"SEND", "FullnameText", "Smith^Jones"},
      {"SEND", "OtherText", "a ^ b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.box);
    session.ClearMessageBoxes();
    JobRecipComp = "job co";
    JobRecipInfo = "job info";
    CallerMode = c.mode;
    session.Do([&] {
      Detail(c.box).SetText(c.text);
      Detail("OKButton").SetFocus();
    });
    session.Keys("M-o");
    session.Do([&] {
      EXPECT_EQ(Active(), "PBDetailForm");  // still open
      EXPECT_TRUE(Detail(c.box).HasFocus());
      EXPECT_EQ(Detail(c.box).Text(), c.text);
    });
    session.Keys("M-c");
    EXPECT_TRUE(session.Show("PBDetailForm"));
    EXPECT_EQ(session.PendingSteps(), 0u);
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, "Recipient details cannot contain ^ - Please remove it");
    EXPECT_EQ(session.MessageBoxes()[0].style, 48);
    EXPECT_EQ(session.MessageBoxes()[0].title, "Norvo");
    EXPECT_EQ(BookBytes(), book);
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{"pb ^ PB Name ^ PB Co ^ 111 ^ pb info"}));
    EXPECT_EQ(Rows("BroadcastForm", "RecipientList"), (Strings{"br ^ BR Name ^ BR Co ^ 333 ^ br info"}));
    EXPECT_EQ(forms::Ctl("SendForm", "SendNameText").Text(), "Typed");
    EXPECT_EQ(forms::Ctl("SendForm", "SendnumberText").Text(), "222");
    if (std::string(c.mode) == "SEND") {  // the other modes fill these on load
      EXPECT_EQ(JobRecipComp, "job co");
      EXPECT_EQ(JobRecipInfo, "job info");
    }
  }
}

TEST_F(PhoneBookTest, SendModeCopiesNameAndNumberAsTypedAndTrimsTheRest) {
  WriteBook("keep ^ K\r\n");
  CallerMode = "SEND";
  session.Do([&] {
    Detail("FullnameText").SetText("  New Name ");
    Detail("FaxNumberText").SetText(" 444 ");
    Detail("CompanynameText").SetText("  Co  ");
    Detail("OtherText").SetText(" note ");
  });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PBDetailForm"));
  EXPECT_EQ(forms::Ctl("SendForm", "SendNameText").Text(), "  New Name ");
  EXPECT_EQ(forms::Ctl("SendForm", "SendnumberText").Text(), " 444 ");
  EXPECT_EQ(JobRecipComp, "Co");
  EXPECT_EQ(JobRecipInfo, "note");
  EXPECT_EQ(BookBytes(), "keep ^ K\r\n");  // the phone book is not touched
}

TEST_F(PhoneBookTest, BroadcastModesReplaceTheSelectedRowOrAddOne) {
  forms::ControlRef recipients = forms::Ctl("BroadcastForm", "RecipientList");
  recipients.AddItem("^ A ^  ^ 1 ^ ");
  recipients.AddItem("old ^ B ^ C ^ 2 ^ D");
  recipients.SetListIndex(1);

  CallerMode = "BROADCAST";
  session.Do([&] { Detail("FullnameText").SetText(" B2 "); });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PBDetailForm"));
  EXPECT_EQ(Rows("BroadcastForm", "RecipientList"),
            (Strings{"^ A ^  ^ 1 ^ ", "old ^ B2 ^ C ^ 2 ^ D"}));  // nickname kept

  CallerMode = "BROADCASTNEW";
  session.Type("New One").Keys("Enter Enter Enter").Type("77").Keys("Enter Enter");
  EXPECT_TRUE(session.Show("PBDetailForm"));
  EXPECT_EQ(Rows("BroadcastForm", "RecipientList"),
            (Strings{"^ A ^  ^ 1 ^ ", "old ^ B2 ^ C ^ 2 ^ D", " ^ New One ^  ^ 77 ^ "}));
  EXPECT_FALSE(drive.HostExists("KEYBOOK.PBK"));
}

TEST_F(PhoneBookTest, SelectAndCreateFromThePhoneBookFormRefillTheList) {
  WriteBook("a ^ 1\r\n");
  drive.WriteHostFile("OTHER.PBK", "o ^ 2\r\n");
  session.Keys("M-p");  // Select Phone Book
  session.Do([&] {
    EXPECT_EQ(forms::Form("SelectPhoneBookForm").Caption(), "Norvo Select Phone Book");
    forms::Ctl("SelectPhoneBookForm", "PhoneBookText").SetText("T:\\OTHER.PBK");
  });
  session.Keys("M-o");
  session.Do([&] {
    EXPECT_EQ(Active(), "PhoneBookForm");
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{"o ^ 2"}));
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "T:\\OTHER.PBK");
  });
  session.Keys("M-c");  // Create New Phone Book
  session.Do([&] {
    EXPECT_EQ(forms::Form("SelectPhoneBookForm").Caption(), "Norvo Create Phone Book");
    forms::Ctl("SelectPhoneBookForm", "PhoneBookText").SetText("T:\\new");
  });
  session.Keys("M-o");
  session.Do([&] {
    EXPECT_EQ(PhoneBookPath, "T:\\new.PBK");
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "PhoneList").ListCount(), 0);
    EXPECT_EQ(forms::Ctl("PhoneBookForm", "CurrentPhoneBookLabel").Caption(), "T:\\NEW.PBK");
    EXPECT_TRUE(forms::Ctl("PhoneBookForm", "AddButton").Enabled());
  });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
  EXPECT_EQ(drive.ReadHostFile("new.PBK"), "");
}

// A folder name with "&" (legal in DOS names) is shown as it is, not taken for an access key.
TEST_F(PhoneBookTest, CurrentPhoneBookShowsAnAmpersandAsItIs) {
  drive.MakeHostDir("R&D");
  drive.WriteHostFile("R&D/BOOK.PBK", "a ^ 1\r\n");
  PhoneBookPath = drive.Dos("r&d\\book.pbk");
  session.Do([&] {
    EXPECT_TRUE(session.ScreenContains("T:\\R&D\\BOOK.PBK")) << session.ScreenText();
    EXPECT_EQ(Rows("PhoneBookForm", "PhoneList"), (Strings{"a ^ 1"}));
  });
  session.Keys("M-o");
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  EXPECT_EQ(session.PendingSteps(), 0u);
}

// A book of 10,000 entries stays usable from the keyboard.
TEST_F(PhoneBookTest, LargeBookKeysReachEveryPartOfTheList) {
  std::string book;
  for (int i = 0; i < 10000; ++i) {
    char nick[16];
    std::snprintf(nick, sizeof nick, "%c%05d", "abkmz"[i % 5], i);
    book += std::string(nick) + " ^ Name ^ Co ^ " + std::to_string(i) + " ^ \r\n";
  }
  WriteBook(book);
  forms::ControlRef list = forms::Ctl("PhoneBookForm", "PhoneList");
  std::vector<int> seen;
  auto note = [&] { seen.push_back(list.ListIndex()); };
  session.Keys("End").Do(note).Keys("Home").Do(note).Keys("PgDn PgDn").Do(note);
  session.Keys("m").Do(note).Keys("m").Do(note).Keys("z").Do(note).Keys("PgUp").Do(note);
  session.Keys("M-o");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.Show("PhoneBookForm"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0], 9999);
  EXPECT_EQ(seen[1], 0);
  EXPECT_GT(seen[2], 10);  // two pages down
  EXPECT_LT(seen[2], 30);
  EXPECT_EQ(seen[3], 6000);  // the first entry beginning with m (a, b, k come first)
  EXPECT_EQ(seen[4], 6001);  // the next one
  EXPECT_EQ(seen[5], 8000);         // the first z
  EXPECT_LT(seen[6], seen[5]);
  // Loading and eleven keys on 10,000 rows: far below what a user would notice, even in a
  // sanitizer build.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1500);
}

// ---- SelectPhoneBookForm ----------------------------------------------------------------------

forms::ControlRef Select(const char* name) { return forms::Ctl("SelectPhoneBookForm", name); }

struct OkCase {
  std::string typed;
  std::string message;  // "" when OK succeeds
  std::string textAfter;
  std::string pathAfter;
};

// Puts `typed` into the path box (over whatever Load put there), presses OK and checks the
// outcome. A failed OK leaves the form open; the script then runs dry, which closes it.
void RunOk(forms::testing::Session& s, const char* mode, const OkCase& c) {
  SCOPED_TRACE(std::string(mode) + " " + c.typed);
  const std::string before = "T:\\KEYBOOK.PBK";
  PhoneBookPath = before;
  CallerMode = mode;
  s.ClearMessageBoxes();
  bool stayed = false;
  s.Do([&] { Select("PhoneBookText").SetText(c.typed); });
  s.Keys("M-o");
  if (!c.message.empty()) {
    s.Do([&] {
      stayed = forms::Form("SelectPhoneBookForm").IsShown();
      EXPECT_EQ(Select("PhoneBookText").Text(), c.textAfter);
    });
  }
  s.Show("SelectPhoneBookForm");
  if (s.PendingSteps() != 0) {  // OK closed the form when it should not have
    ADD_FAILURE() << "the form closed on OK";
    s.Show("SelectPhoneBookForm");
  }
  EXPECT_FALSE(forms::Form("SelectPhoneBookForm").IsLoaded());
  EXPECT_EQ(stayed, !c.message.empty());
  EXPECT_EQ(PhoneBookPath, c.message.empty() ? c.pathAfter : before);
  if (c.message.empty()) {
    EXPECT_TRUE(s.MessageBoxes().empty());
  } else {
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text, c.message);
    EXPECT_EQ(s.MessageBoxes()[0].style, 48);
    EXPECT_EQ(s.MessageBoxes()[0].title, "Norvo");
  }
}

TEST_F(PhoneBookTest, SelectRoleTakesTheNameAsTyped) {
  drive.WriteHostFile("CLIENTS.PBK", "c\r\n");
  drive.MakeHostDir("BOOKS.PBK");
  const OkCase cases[] = {
      {"T:\\CLIENTS", "Phone Book Not Found", "T:\\CLIENTS", ""},
      {"", "Phone Book Not Found", "", ""},
      {"T:\\BOOKS.PBK", "Phone Book Not Found", "T:\\BOOKS.PBK", ""},  // a directory
      {"Q:\\CLIENTS.PBK", "Phone Book Not Found", "Q:\\CLIENTS.PBK", ""},
      {"t:\\clients.pbk", "", "", "t:\\clients.pbk"},  // kept as typed
  };
  for (const OkCase& c : cases) RunOk(session, "SELECTPHONEBOOK", c);
}

TEST_F(PhoneBookTest, CreateRoleGivesTheExtensionAndNeverEmptiesABook) {
  drive.MakeHostDir("BOOKS.OLD");
  drive.WriteHostFile("FULL.PBK", "keep ^ me\r\n");
  const OkCase cases[] = {
      {"T:\\", "Cannot Create Phone Book", "T:\\.PBK", ""},  // the pre-filled folder alone
      {"T:\\CLIENTS.TXT", "", "", "T:\\CLIENTS.PBK"},
      {"T:\\BOOKS.OLD\\CLIENTS", "", "", "T:\\BOOKS.OLD\\CLIENTS.PBK"},
      {"T:\\FULL", "Phone Book Already Exists", "T:\\FULL.PBK", ""},
      {"T:\\NOSUCH\\X", "Cannot Create Phone Book", "T:\\NOSUCH\\X.PBK", ""},
      {"T:\\BAD|NAME", "Cannot Create Phone Book", "T:\\BAD|NAME.PBK", ""},
  };
  for (const OkCase& c : cases) RunOk(session, "CREATEPHONEBOOK", c);
  EXPECT_EQ(drive.ReadHostFile("CLIENTS.PBK"), "");
  EXPECT_EQ(drive.ReadHostFile("BOOKS.OLD/CLIENTS.PBK"), "");
  EXPECT_EQ(drive.ReadHostFile("FULL.PBK"), "keep ^ me\r\n");
  EXPECT_FALSE(drive.HostExists(".PBK"));
}

TEST_F(PhoneBookTest, CreateRoleStartsInTheCurrentDirectory) {
  drive.MakeHostDir("BOOKS");
  ASSERT_EQ(dosfs::ChangeDirectory("T:\\BOOKS"), 0);
  CallerMode = "CREATEPHONEBOOK";
  session.Do([&] {
    EXPECT_EQ(Select("PhoneBookText").Text(), "T:\\BOOKS\\");
    EXPECT_EQ(Select("Dir1").Path(), "T:\\BOOKS");
  });
  session.Keys("M-c");
  session.Show("SelectPhoneBookForm");
  EXPECT_EQ(session.PendingSteps(), 0u);
}

TEST_F(PhoneBookTest, BrowsingOverwritesThePathBox) {
  drive.MakeHostDir("BOOKS");
  drive.WriteHostFile("BOOKS/B.PBK", "");
  drive.WriteHostFile("BOOKS/NOTE.TXT", "");
  CallerMode = "SELECTPHONEBOOK";
  session.Do([&] { EXPECT_EQ(Select("PhoneBookText").Text(), ""); });
  session.Keys("M-b").Type("typed");
  session.Do([&] { Select("Dir1").SetPath("T:\\BOOKS"); });  // the directory changes
  session.Do([&] {
    EXPECT_EQ(Select("PhoneBookText").Text(), "T:\\BOOKS\\");
    EXPECT_EQ(Select("File1").Path(), "T:\\BOOKS");
    EXPECT_EQ(Select("File1").ListCount(), 1);
  });
  session.Do([&] {
    Select("File1").SetFocus();
    Select("File1").SetListIndex(0);
  });
  session.Keys("Enter");  // Enter in the file list chooses B.PBK
  session.Do([&] { EXPECT_EQ(Select("PhoneBookText").Text(), "T:\\BOOKS\\B.PBK"); });
  session.Keys("M-b Enter");  // Enter in the path box only moves to OK
  session.Do([&] {
    EXPECT_TRUE(Select("OKButton").HasFocus());
    EXPECT_TRUE(forms::Form("SelectPhoneBookForm").IsShown());
  });
  session.Keys("Enter");
  session.Show("SelectPhoneBookForm");
  EXPECT_EQ(session.PendingSteps(), 0u);
  EXPECT_EQ(PhoneBookPath, "T:\\BOOKS\\B.PBK");
}

// Choosing a drive whose medium is missing leaves the lists on a drive that works, with no
// message. (The drive list itself refuses such a drive, so the form's own fallback to drive C
// is only reached when a drive fails between the listing and the change.)
TEST_F(PhoneBookTest, DriveWithoutMediumIsNotTaken) {
  std::string table = "C=/;T=" + drive.Root() + ";X=" + drive.Root() + "/no-medium";
  dosfs::ConfigureDrives(table);
  ASSERT_EQ(dosfs::ChangeDrive('T'), 0);
  CallerMode = "SELECTPHONEBOOK";
  session.Keys("M-d").Type("X");  // the drive list, type-ahead to X:
  session.Do([&] {
    EXPECT_TRUE(Select("Drive1").HasFocus());
    EXPECT_NE(Select("Drive1").Drive(), "X:");
    EXPECT_EQ(Select("Dir1").Path(), "T:\\");
    EXPECT_EQ(Select("File1").Path(), "T:\\");
  });
  session.Keys("M-c");
  session.Show("SelectPhoneBookForm");
  EXPECT_EQ(session.PendingSteps(), 0u);
  EXPECT_TRUE(session.MessageBoxes().empty());
  EXPECT_EQ(PhoneBookPath, "T:\\KEYBOOK.PBK");
}

}  // namespace
}  // namespace norvo
