// List boxes, combo boxes and the drive, directory and file lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/dosfs/codepage.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

using forms::testing::ScopedForm;
using forms::testing::Session;

std::vector<std::string> gLog;

// Form at screen row 2, so the inside starts at row 3, column 1; the list's rows are screen
// rows 4 to 8 from column 2, the combo's edit line is row 10, columns 2 to 21 (arrow at 21).
forms::FormDef ListForm() {
  auto log = [](std::string what) { return [what] { gLog.push_back(what); }; };
  return {
      .name = "ListForm",
      .caption = "Lists",
      .top = 2, .left = 0, .height = 20, .width = 60,
      .controls = {
          {forms::kListBox, "PhoneList", "", 1, 1, 5, 30, 0, {.sorted = true}},
          {forms::kListBox, "PlainList", "", 1, 35, 5, 20, 1},
          {forms::kComboBox, "WhenCombo", "ASAP", 7, 1, 1, 20, 2},
          {forms::kButton, "OKButton", "&OK", 12, 1, 1, 10, 3},
      },
      .handlers = {
          {"PhoneList", forms::kOnClick,
           [] { gLog.push_back("Click " + forms::Ctl("ListForm", "PhoneList").Text()); }},
          {"PhoneList", forms::kOnDblClick,
           [] { gLog.push_back("Dbl " + forms::Ctl("ListForm", "PhoneList").Text()); }},
          {"PhoneList", forms::kOnKeyPress,
           [](int& key) {
             gLog.push_back("Key " + std::to_string(key));
             if (key == '!') key = 0;
           }},
          {"WhenCombo", forms::kOnChange,
           [] { gLog.push_back("Change " + forms::Ctl("ListForm", "WhenCombo").Text()); }},
          {"WhenCombo", forms::kOnClick, log("ComboClick")},
      },
  };
}

std::vector<std::string> Items(const forms::ControlRef& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.ListCount(); ++i) items.push_back(list.List(i));
  return items;
}

class Lists : public ::testing::Test {
 protected:
  void SetUp() override { gLog.clear(); }
  Session s;
  ScopedForm form{ListForm()};
  forms::ControlRef phone = forms::Ctl("ListForm", "PhoneList");
  forms::ControlRef plain = forms::Ctl("ListForm", "PlainList");
  forms::ControlRef combo = forms::Ctl("ListForm", "WhenCombo");
};

TEST_F(Lists, SortedInsertGoesInFrontOfTheFirstItemNotLessIgnoringCase) {
  struct Case {
    std::vector<std::string> added;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"bob", "Alice", "alice", "BOB", "carl", "Al"},
       {"Al", "alice", "Alice", "BOB", "bob", "carl"}},
      // Whole phone records: bytes compare by their capitals, so the blank sorts before
      // letters and "^" after them; accented letters of the code page (437: 0x84 and 0x8E are
      // a and A with umlaut) are equal to their capitals.
      {{"smith^John", "Smith ^Ann", "SMITHERS^x", "smith^john"},
       {"Smith ^Ann", "SMITHERS^x", "smith^john", "smith^John"}},
      {{"\x84rger", "Zoe", "\x8E", "\x84"}, {"Zoe", "\x84", "\x8E", "\x84rger"}},
      {{"b", "", "a", ""}, {"", "", "a", "b"}},
  };
  for (const auto& c : cases) {
    phone.Clear();
    for (const auto& item : c.added) phone.AddItem(item);
    EXPECT_EQ(Items(phone), c.expected);
    // Adding them all at once gives the same list.
    phone.Clear();
    phone.AddItems(c.added);
    EXPECT_EQ(Items(phone), c.expected);
  }
}

TEST_F(Lists, SortingFollowsTheCodePageInUse) {
  // 0xA0 is a-acute in both code pages; only 850 has its capital (0xB5), which sorts after
  // 0xB0 (a shade block in both).
  const int was = dosfs::CodePage();
  const std::vector<std::string> added = {"\xB0", "\xA0"};
  for (const auto& [codePage, expected] :
       {std::pair{437, std::vector<std::string>{"\xA0", "\xB0"}},
        std::pair{850, std::vector<std::string>{"\xB0", "\xA0"}},
        std::pair{437, std::vector<std::string>{"\xA0", "\xB0"}}}) {
    dosfs::SetCodePage(codePage);
    phone.Clear();
    for (const auto& item : added) phone.AddItem(item);
    EXPECT_EQ(Items(phone), expected) << codePage;
    phone.Clear();
    phone.AddItems(added);
    EXPECT_EQ(Items(phone), expected) << codePage;
  }
  dosfs::SetCodePage(was);
}

TEST_F(Lists, BulkAddMatchesOneByOneOnAFilledListAndKeepsTheSelection) {
  std::mt19937 rng(7);
  const char* words[] = {"ann", "Ann", "ANN", "bert", "Bert", "carla", "dan", "Dan ", "eve"};
  auto pick = [&] { return std::string(words[rng() % std::size(words)]) + std::to_string(rng() % 3); };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> first, more;
    for (int i = 0; i < 15; ++i) first.push_back(pick());
    for (int i = 0; i < 25; ++i) more.push_back(pick());
    phone.Clear();
    plain.Clear();
    for (const auto& t : first) phone.AddItem(t);
    phone.SetListIndex(round % 15);
    const std::string selected = phone.Text();
    for (const auto& t : more) phone.AddItem(t);
    const auto oneByOne = Items(phone);
    const int index = phone.ListIndex();
    phone.Clear();
    phone.AddItems(first);
    phone.SetListIndex(round % 15);
    phone.AddItems(more);
    ASSERT_EQ(Items(phone), oneByOne) << "round " << round;
    EXPECT_EQ(phone.ListIndex(), index);
    EXPECT_EQ(phone.Text(), selected);
  }
  // An unsorted list appends, in both forms.
  plain.AddItem("b");
  plain.AddItems({"c", "a"});
  plain.AddItem("first", 0);
  EXPECT_EQ(Items(plain), (std::vector<std::string>{"first", "b", "c", "a"}));
}

TEST_F(Lists, TakenOverTextsGoInAsAddItemPutsThemAndTheListStaysInOrder) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Already in order but for letter case: equal ones (ignoring case) as AddItem one by
      // one puts them, the later one first.
      {{"", "a", "BOB", "Bob", "bob", "bobby", "\x8E", "\x84"}, {"", "a", "bob", "Bob", "BOB", "bobby", "\x84", "\x8E"}},
      // Not in order: as AddItem one by one.
      {{"bob", "Alice", "alice", "BOB", "carl", "Al"}, {"Al", "alice", "Alice", "BOB", "bob", "carl"}},
  };
  for (const auto& c : cases) {
    phone.Clear();
    phone.AddItems(std::vector<std::string>(c.texts));
    EXPECT_EQ(Items(phone), c.expected);
    // The list is in order afterwards: the next item finds its place.
    phone.AddItem("BOBB");
    auto with = c.expected;
    with.insert(std::find(with.begin(), with.end(), "bobby") != with.end()
                    ? std::find(with.begin(), with.end(), "bobby")
                    : std::find(with.begin(), with.end(), "carl"),
                "BOBB");
    EXPECT_EQ(Items(phone), with);
  }
}

TEST_F(Lists, ListIndexFromCodeRaisesClickAndRemovalKeepsTheSelectionRight) {
  phone.AddItems({"a", "b", "c", "d"});
  phone.SetListIndex(2);
  phone.SetListIndex(2);  // the same index again: Click again
  EXPECT_EQ(gLog, (std::vector<std::string>{"Click c", "Click c"}));
  phone.RemoveItem(0);  // in front of the selection: it follows its item, no Click
  EXPECT_EQ(phone.ListIndex(), 1);
  EXPECT_EQ(phone.Text(), "c");
  phone.SetList(1, "C!");
  EXPECT_EQ(phone.List(1), "C!");
  phone.RemoveItem(1);  // the selected item itself: nothing selected
  EXPECT_EQ(phone.ListIndex(), -1);
  EXPECT_EQ(phone.Text(), "");
  EXPECT_EQ(phone.List(-1), "");
  EXPECT_EQ(phone.ListCount(), 2);
  EXPECT_EQ(gLog.size(), 2u);
  EXPECT_DEATH(phone.RemoveItem(2), "RemoveItem with index 2 outside the list of 2 items");
  EXPECT_DEATH(phone.SetListIndex(5), "ListIndex");
}

TEST_F(Lists, KeysTypeAheadEnterAndTheMouse) {
  phone.AddItems({"Anna", "bob", "Bea", "Carl", "dora", "Dirk", "Eve", "Fay"});
  // Sorted: Anna Bea bob Carl Dirk dora Eve Fay.
  std::vector<std::string> picked;
  auto note = [&] { picked.push_back(phone.Text() + "@" + std::to_string(phone.TopIndex())); };
  s.Keys("Down").Do(note).Keys("End").Do(note).Keys("Home").Do(note);
  s.Keys("b").Do(note).Keys("B").Do(note).Keys("b").Do(note);  // type-ahead cycles
  s.Keys("PgDn").Do(note).Keys("Up").Do(note);
  s.Keys("Enter");   // KeyPress, then DblClick
  s.Keys("!");       // swallowed by KeyPress: no type-ahead
  s.Click(5, 4).Do(note);        // the second visible row
  s.DoubleClick(6, 4).Do(note);  // select and double-click the third
  s.Wheel(5, 4, 1).Do(note);     // scrolls without selecting
  s.Wheel(5, 4, -5).Do(note);
  s.Keys("Tab");
  s.Show("ListForm");
  EXPECT_EQ(picked, (std::vector<std::string>{"Anna@0", "Fay@3", "Anna@0", "Bea@0", "bob@0",
                                              "Bea@0", "Eve@2", "dora@2", "Carl@2", "Dirk@2",
                                              "Dirk@3", "Dirk@0"}));
  auto dbl = std::find(gLog.begin(), gLog.end(), "Dbl dora");
  ASSERT_NE(dbl, gLog.end());
  EXPECT_EQ(*(dbl - 1), "Key 13");  // KeyPress came first
  EXPECT_NE(std::find(gLog.begin(), gLog.end(), "Dbl Dirk"), gLog.end());
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "Key 33"), 1);
}

TEST_F(Lists, EnterSwallowedByKeyPressIsNoDoubleClick) {
  ScopedForm swallowing([] {
    auto def = ListForm();
    def.handlers.erase(def.handlers.begin() + 2);
    def.handlers.push_back({"PhoneList", forms::kOnKeyPress, [](int& key) { key = 0; }});
    return def;
  }());
  phone.AddItems({"a", "b"});
  s.Keys("Down Enter");
  s.Show("ListForm");
  EXPECT_EQ(gLog, (std::vector<std::string>{"Click a"}));
}

TEST_F(Lists, ComboListIndexSetsTextAndTheDropDownPicksItems) {
  for (const char* t : {"ASAP", "17:00:00", "23:00:00"}) combo.AddItem(t);
  EXPECT_EQ(combo.ListIndex(), -1);
  combo.SetListIndex(1);
  EXPECT_EQ(combo.Text(), "17:00:00");
  EXPECT_EQ(gLog, (std::vector<std::string>{"ComboClick"}));  // Click, and no Change
  gLog.clear();
  combo.SetText("17:00:00");  // unchanged: no Change
  combo.SetText("9:30");
  EXPECT_EQ(gLog, (std::vector<std::string>{"Change 9:30"}));
  EXPECT_EQ(combo.ListIndex(), 1);  // typed or set text leaves the list index
  gLog.clear();

  std::vector<std::string> seen;
  auto note = [&] { seen.push_back(combo.Text() + "#" + std::to_string(combo.ListIndex())); };
  s.Keys("Tab Tab");                                  // to the combo
  s.Keys("F4 Down Down Enter").Do(note);              // the list opens on the selected item
  s.Keys("M-Down Up Escape").Do(note);                // Esc closes the list, nothing changes
  s.Keys("Up").Do(note);                              // closed: Up takes the previous item
  s.Keys("End BSpace BSpace").Type("15").Do(note);    // editing the line
  s.Click(10, 21).Do([&] { seen.push_back(s.ScreenContains("23:00:00") ? "open" : "shut"); });
  s.Click(12, 3).Do(note);                            // the list's first row: "ASAP"
  s.Keys("Tab");
  s.Show("ListForm");
  EXPECT_EQ(seen, (std::vector<std::string>{"23:00:00#2", "23:00:00#2", "17:00:00#1",
                                            "17:00:15#1", "open", "ASAP#0"}));
  EXPECT_EQ(gLog, (std::vector<std::string>{"ComboClick", "ComboClick", "Change 17:00:0",
                                            "Change 17:00:", "Change 17:00:1", "Change 17:00:15",
                                            "ComboClick"}));
}

TEST_F(Lists, SortedInsertStaysRightAfterARowIsRewrittenOutOfOrder) {
  phone.AddItems({"Anna", "Carl", "Eve", "Gus"});
  phone.SetList(0, "Zed");  // a record edited in place: the list no longer stands in order
  phone.AddItem("Fay");     // in front of the first row >= it, which is now the first row
  EXPECT_EQ(Items(phone), (std::vector<std::string>{"Fay", "Zed", "Carl", "Eve", "Gus"}));
  phone.AddItems({"Dan", "bea"});
  EXPECT_EQ(Items(phone),
            (std::vector<std::string>{"bea", "Dan", "Fay", "Zed", "Carl", "Eve", "Gus"}));
  // Inserting at an index out of order counts the same way; Clear starts an ordered list.
  phone.Clear();
  phone.AddItems({"Anna", "Carl"});
  phone.AddItem("Zed", 0);
  phone.AddItem("Bob");
  EXPECT_EQ(Items(phone), (std::vector<std::string>{"Bob", "Zed", "Anna", "Carl"}));
  phone.Clear();
  phone.AddItem("b", 0);
  phone.AddItem("b", 1);  // equal neighbours are in order
  phone.AddItem("B");
  phone.AddItem("a");
  EXPECT_EQ(Items(phone), (std::vector<std::string>{"a", "B", "b", "b"}));
}

// A handler that runs while a combo box's list is open (a timer's) empties, disables or
// hides the combo box: the keys that follow neither pick a row that is gone nor raise Click
// on a control that cannot be used.
TEST(DropDown, ClosesWhenATimerTakesItsControlAway) {
  const std::function<void(const forms::ControlRef&)> actions[] = {
      [](const forms::ControlRef& c) { c.Clear(); },
      [](const forms::ControlRef& c) { c.SetEnabled(0); },
      [](const forms::ControlRef& c) { c.SetVisible(0); },
      [](const forms::ControlRef& c) { c.RemoveItem(2); },
  };
  for (std::size_t k = 0; k < std::size(actions); ++k) {
    Session s;
    std::vector<std::string> log;
    ScopedForm form{{
        .name = "DropForm",
        .caption = "Drop",
        .controls = {{forms::kComboBox, "WhenCombo", "", 1, 1, 1, 20, 0},
                     {forms::kTimer, "Timer1", "", 0, 0, 1, 1, 1, {.interval = 1000}}},
        .handlers = {{"WhenCombo", forms::kOnClick,
                      [&] { log.push_back(forms::Ctl("DropForm", "WhenCombo").Text()); }},
                     {"Timer1", forms::kOnTimer,
                      [&] {
                        forms::Ctl("DropForm", "Timer1").SetEnabled(0);
                        actions[k](forms::Ctl("DropForm", "WhenCombo"));
                      }}},
    }};
    auto combo = forms::Ctl("DropForm", "WhenCombo");
    for (const char* t : {"ASAP", "17:00:00", "23:00:00"}) combo.AddItem(t);
    s.Keys("M-Down End").Wait(1000).Keys("Enter");
    s.Show("DropForm");
    // Only the shrunk list still picks, and then a row that exists.
    EXPECT_EQ(log, k == 3 ? std::vector<std::string>{"17:00:00"} : std::vector<std::string>{})
        << "action " << k;
  }
}

class DiskLists : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.MakeHostDir("BOOKS");
    drive.MakeHostDir("BOOKS/OLD");
    drive.MakeHostDir("MAIL");
    drive.WriteHostFile("BOOKS/CLIENTS.PBK", "");
    drive.WriteHostFile("BOOKS/keybook.pbk", "");
    drive.WriteHostFile("BOOKS/NOTES.TXT", "");
    ASSERT_EQ(dosfs::ChangeDirectory("T:\\BOOKS"), 0);
  }
  dosfs::testing::TempDrive drive{'T'};
  Session s;
  ScopedForm form{{
      .name = "PickForm",
      .caption = "Pick",
      .controls = {{forms::kDriveList, "Drive1", "", 0, 0, 1, 20, 0},
                   {forms::kDirList, "Dir1", "", 2, 0, 6, 30, 1},
                   {forms::kFileList, "File1", "", 2, 35, 6, 30, 2, {.pattern = "*.PBK"}}},
      .handlers = {{"Drive1", forms::kOnChange,
                    [] { gLog.push_back("Drive " + forms::Ctl("PickForm", "Drive1").Drive()); }},
                   {"Dir1", forms::kOnChange,
                    [] {
                      gLog.push_back("Dir " + forms::Ctl("PickForm", "Dir1").Path());
                      forms::Ctl("PickForm", "File1").SetPath(forms::Ctl("PickForm", "Dir1").Path());
                    }},
                   {"File1", forms::kOnClick,
                    [] { gLog.push_back("File " + forms::Ctl("PickForm", "File1").FileName()); }}},
  }};
  forms::ControlRef drive1 = forms::Ctl("PickForm", "Drive1");
  forms::ControlRef dir1 = forms::Ctl("PickForm", "Dir1");
  forms::ControlRef file1 = forms::Ctl("PickForm", "File1");
};

TEST_F(DiskLists, StartAtTheCurrentDriveAndDirectoryAndFollowTheUser) {
  gLog.clear();
  EXPECT_EQ(drive1.Drive(), "T:");
  EXPECT_EQ(dir1.Path(), "T:\\BOOKS");
  EXPECT_EQ(file1.Path(), "T:\\BOOKS");
  EXPECT_EQ(file1.Pattern(), "*.PBK");
  EXPECT_EQ(Items(file1), (std::vector<std::string>{"CLIENTS.PBK", "keybook.pbk"}));
  // The directory list: the root, the current folder, then its subfolders.
  EXPECT_EQ(Items(dir1), (std::vector<std::string>{"T:\\", "T:\\BOOKS", "T:\\BOOKS\\OLD"}));
  EXPECT_EQ(dir1.ListIndex(), 1);
  EXPECT_EQ(file1.FileName(), "");

  s.Keys("Tab Tab Down");                            // file list: first file selected
  s.Keys("BTab Down Enter");                         // directory list: open OLD
  s.Keys("Home Enter");                              // and the root
  s.Do([&] {
    EXPECT_EQ(Items(dir1), (std::vector<std::string>{"T:\\", "T:\\BOOKS", "T:\\MAIL"}));
    EXPECT_EQ(file1.Path(), "T:\\");
  });
  s.Show("PickForm");
  EXPECT_EQ(gLog, (std::vector<std::string>{"File CLIENTS.PBK", "Dir T:\\BOOKS\\OLD", "Dir T:\\"}));
}

TEST_F(DiskLists, DrivesAndPathsThatCannotBeUsedChangeNothing) {
  gLog.clear();
  EXPECT_EQ(drive1.TrySetDrive("Q:"), dosfs::kErrPathNotFound);  // not mapped
  EXPECT_NE(dir1.TrySetPath("T:\\NOWHERE"), 0);
  EXPECT_EQ(drive1.Drive(), "T:");
  EXPECT_EQ(dir1.Path(), "T:\\BOOKS");
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(dir1.TrySetPath("t:\\mail"), 0);  // names as on disk
  EXPECT_EQ(gLog, (std::vector<std::string>{"Dir T:\\MAIL"}));
  EXPECT_EQ(file1.ListCount(), 0);
  file1.SetPath("T:\\BOOKS");
  file1.SetFileName("clients.pbk");
  EXPECT_EQ(file1.FileName(), "CLIENTS.PBK");
  EXPECT_EQ(file1.ListIndex(), 0);
}

}  // namespace
