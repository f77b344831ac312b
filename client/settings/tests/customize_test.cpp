// The Customize form: what it shows at load, what OK stores and saves, what Cancel leaves,
// the phone book selection before OK or Cancel, and that it is loaded only once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "client/settings/customize.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace norvo {
namespace {

// Names a control by form and control name, so it also works after Show returns, while the form is
// hidden but loaded.
forms::ControlRef Field(const char* name) { return forms::Ctl(kCustomizeFormName, name); }
// The index counts from 0 while the settings count from 1: Address(0) shows the line that
// SetSenderAddress(1, ...) sets.
forms::ControlRef Address(int i) { return forms::Ctl(kCustomizeFormName, "SenderDetailText", i); }

std::vector<std::string> Items(const char* combo) {
  std::vector<std::string> items;
  for (int i = 0; i < Field(combo).ListCount(); ++i) items.push_back(Field(combo).List(i));
  return items;
}

// Gives a test drive T: without a settings file, the default settings and a scripted session.
// Steps queued with Keys and Do are played in order while Show runs the form, so they are stated
// before the Show that plays them.
class CustomizeTest : public ::testing::Test {
 protected:
  // ResetSharedState comes first because it clears UserDir and SettingsFilePath, which are set
  // next. LoadSettings leaves ConfirmMode as it stands, so it is cleared by hand, or a value from
  // an earlier test would remain. PhoneBookPath comes last because the load gives DefaultPhoneBook
  // its value.
  CustomizeTest() {
    ResetSharedState();
    UserDir = drive.Dos();
    SettingsFilePath = UserDir + "norvo.ini";
    ConfirmMode.clear();
    LoadSettings();  // the defaults: there is no settings file
    PhoneBookPath = DefaultPhoneBook;
  }

  // Splits norvo.ini at CR LF. A final CR LF gives no empty last line, a tail without one is kept
  // as a line, and an absent file gives an empty list. Tests index the result by writing order: 1
  // is COVER-PAGE, 6 ERROR-RETRY, 10 PHONE-BOOK.
  std::vector<std::string> SettingsLines() const {
    std::vector<std::string> lines;
    const std::string bytes = drive.ReadHostFile("norvo.ini").value_or("");
    for (std::size_t at = 0; at < bytes.size();) {
      const auto end = bytes.find("\r\n", at);
      lines.push_back(bytes.substr(at, end - at));
      at = end == std::string::npos ? bytes.size() : end + 2;
    }
    return lines;
  }

  dosfs::testing::TempDrive drive{'T'};
  forms::testing::Session session;
};

TEST_F(CustomizeTest, LoadShowsTheSettingsAndTheComboItems) {
  SenderName = "Joe Bloggs";
  SetSenderAddress(1, "1 High Street");
  ErrorRetry = 7;
  // The leading blanks must be gone when the combo shows this, so that the text equals its list
  // item.
  ConfirmMode = "  On Failure";
  CoverPage = 1;
  FineResolution = 0;
  session.Do([] {
    EXPECT_EQ(Field("SenderNameText").Text(), "Joe Bloggs");
    EXPECT_EQ(Address(0).Text(), FixWidth("1 High Street", 100));  // trailing blanks kept
    EXPECT_EQ(Address(2).Text(), std::string(100, ' '));
    EXPECT_EQ(Field("RetryCombo").Text(), "7");
    EXPECT_EQ(Field("MinutesCombo").Text(), "5");
    EXPECT_EQ(Field("ConfirmCombo").Text(), "On Failure");
    EXPECT_EQ(Field("IncludeCoverPageBox").Value(), 1);
    EXPECT_EQ(Field("FineModeBox").Value(), 0);
    EXPECT_EQ(Field("PhoneBookText").Text(), "T:\\KEYBOOK.PBK");
    EXPECT_EQ(Items("RetryCombo"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(Items("MinutesCombo"),
              (std::vector<std::string>{"1", "5", "10", "15", "20", "30", "45", "59"}));
    EXPECT_EQ(Items("ConfirmCombo"),
              (std::vector<std::string>{"None", "Always", "On Failure", "On Success"}));
    EXPECT_TRUE(Field("SenderNameText").HasFocus());
  });
  session.Keys("M-c");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_FALSE(drive.HostExists("norvo.ini"));  // Cancel saves nothing
}

TEST_F(CustomizeTest, OKStoresEveryControlAndWritesTheSettingsFile) {
  session.Do([] {
    // Trailing blanks are treated in two ways: the name is stored without them, while an address
    // line is brought to exactly 100 characters.
    Field("SenderNameText").SetText("Joe Bloggs   ");
    Address(0).SetText("1 High Street      ");
    Address(1).SetText(std::string(120, 'x'));  // longer than a line: cut to 100
    Field("RetryCombo").SetText("4");
    Field("MinutesCombo").SetText("15");
    Field("ConfirmCombo").SetText("Maybe Later");  // typed text not in the list
    Field("IncludeCoverPageBox").SetValue(1);
    Field("FineModeBox").SetValue(0);
    Field("PhoneBookText").SetText("T:\\BOOKS\\CLIENTS.PBK");
  });
  // The step after M-o runs only if the form is still taking input, so reaching it means that OK
  // did not hide the form.
  session.Keys("M-o").Do([] { ADD_FAILURE() << "OK should have hidden the form"; });
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_TRUE(forms::Form(kCustomizeFormName).IsLoaded());  // hidden, not unloaded
  EXPECT_FALSE(forms::Form(kCustomizeFormName).IsShown());
  EXPECT_EQ(SenderName, "Joe Bloggs");
  EXPECT_EQ(SenderAddress2, std::string(100, 'x'));
  EXPECT_EQ(ConfirmMode, "Maybe Later");
  // Comparing the whole file also fixes the order of the keys. Positive numbers are written with a
  // blank in front, and the confirmation text is saved as typed although the list does not hold
  // it.
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{
                "[Norvo]", "COVER-PAGE=YES", "SENDER-NAME=Joe Bloggs",
                "ADDRESS1=" + FixWidth("1 High Street", 100), "ADDRESS2=" + std::string(100, 'x'),
                "ADDRESS3=" + std::string(100, ' '), "ERROR-RETRY= 4", "RETRY-INTERVAL= 15",
                "CONFIRM=Maybe Later", "RESOLUTION=STANDARD",
                "PHONE-BOOK=T:\\BOOKS\\CLIENTS.PBK"}));
  EXPECT_TRUE(session.MessageBoxes().empty());
}

// A settings file that exists but could not be read at start-up (another station held it
// for longer than the reading waits; it is a folder) leaves the defaults in force, without a
// word. OK reads it again; when that fails too, nothing is written and the user is told, and
// the settings typed stay in force for this run.
TEST_F(CustomizeTest, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
  const std::string real = "[Norvo]\r\nSENDER-NAME=Real Name\r\nERROR-RETRY=7\r\n";
  const struct {
    const char* what;
    bool folder;
    // Kept with the leading blank it has in the message; atoi skips that blank for the comparison
    // with SettingsReadError.
    const char* error;
  } cases[] = {{"held by another station", false, " 32"}, {"a folder", true, " 75"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forms::testing::Session& s = session;
    s.ClearMessageBoxes();
    dosfs::File hold;
    if (c.folder) {
      drive.MakeHostDir("norvo.ini");
    } else {
      drive.WriteHostFile("norvo.ini", real);
      // The exclusive hold lasts through both LoadSettings and the second reading by OK, so both
      // are refused with error 32.
      ASSERT_EQ(hold.OpenBinary(SettingsFilePath, dosfs::Access::ReadWrite,
                                dosfs::Sharing::Exclusive), 0);
    }
    LoadSettings();
    EXPECT_EQ(SenderName, "");
    EXPECT_EQ(ErrorRetry, 2);
    EXPECT_EQ(SettingsReadError(), std::atoi(c.error));
    s.Do([] { Field("SenderNameText").SetText("Typed"); }).Keys("M-o");
    ASSERT_TRUE(s.Show(kCustomizeFormName));
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text,
              std::string("Could not read the settings from T:\\norvo.ini Error: ") + c.error +
                  " - they were not saved");
    EXPECT_EQ(s.MessageBoxes()[0].title, "Norvo");
    EXPECT_EQ(SenderName, "Typed");
    EXPECT_FALSE(forms::Form(kCustomizeFormName).IsShown());
    if (c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(drive.Host("norvo.ini")));
      std::filesystem::remove(drive.Host("norvo.ini"));
    } else {
      hold.Close();
      // The bytes must be unchanged, with neither the typed name nor the defaults in them.
      // Removing the file then frees its name for the folder of the next case.
      EXPECT_EQ(drive.ReadHostFile("norvo.ini"), real);
      std::filesystem::remove(drive.Host("norvo.ini"));
    }
  }
}

// Once the file can be read, OK keeps the settings it holds and applies to them what was
// changed on the form, and the form shows the result from then on.
TEST_F(CustomizeTest, OKOnSettingsReadOnlyNowKeepsThemAndAppliesWhatWasChanged) {
  drive.WriteHostFile("norvo.ini", "[Norvo]\r\nSENDER-NAME=Real Name\r\nERROR-RETRY=7\r\n"
                                   "PHONE-BOOK=T:\\REAL.PBK\r\nRESOLUTION=STANDARD\r\n");
  {
    // The inner block limits the hold to the first reading. Leaving it releases the file, so the
    // form loads with the defaults but OK can read the real values.
    dosfs::File hold;
    ASSERT_EQ(hold.OpenBinary(SettingsFilePath, dosfs::Access::ReadWrite,
                              dosfs::Sharing::Exclusive), 0);
    LoadSettings();
  }
  ASSERT_EQ(SettingsReadError(), 32);
  session.Do([] { Address(0).SetText("1 New Street"); }).Keys("M-o");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_TRUE(session.MessageBoxes().empty());
  EXPECT_EQ(SettingsReadError(), 0);
  EXPECT_EQ(SettingsLines(),
            (std::vector<std::string>{
                "[Norvo]", "COVER-PAGE=NO", "SENDER-NAME=Real Name",
                "ADDRESS1=" + FixWidth("1 New Street", 100), "ADDRESS2=" + std::string(100, ' '),
                "ADDRESS3=" + std::string(100, ' '), "ERROR-RETRY= 7", "RETRY-INTERVAL= 5",
                "CONFIRM=", "RESOLUTION=STANDARD", "PHONE-BOOK=T:\\REAL.PBK"}));
  EXPECT_EQ(Field("SenderNameText").Text(), "Real Name");
  EXPECT_EQ(Field("RetryCombo").Text(), "7");
  EXPECT_EQ(Field("FineModeBox").Value(), 0);
}

struct NumberCase {
  const char* text;
  std::int16_t stored;
};
// GoogleTest finds this through the parameter's type, so a failing case is shown by its text
// instead of as a dump of bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class CustomizeNumberTest : public CustomizeTest,
                            public ::testing::WithParamInterface<NumberCase> {};

TEST_P(CustomizeNumberTest, RetriesAndMinutesStoreTheLeadingNumberRounded) {
  session.Do([] {
    Field("RetryCombo").SetText(GetParam().text);
    Field("MinutesCombo").SetText(GetParam().text);
  });
  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_EQ(ErrorRetry, GetParam().stored);
  EXPECT_EQ(RetryInterval, GetParam().stored);
  EXPECT_EQ(SettingsLines().at(6), "ERROR-RETRY=" + NumberText(GetParam().stored));
}

// "3 times" gives its leading 3, "3.6" rounds to 4, and "abc" and "" have no leading number and
// give 0. "99999" is held at 32767, the largest std::int16_t, while -2 passes unchanged, so
// nothing is raised to 0.
INSTANTIATE_TEST_SUITE_P(Texts, CustomizeNumberTest,
                         ::testing::Values(NumberCase{"abc", 0}, NumberCase{"3 times", 3},
                                           NumberCase{"", 0}, NumberCase{"3.6", 4},
                                           NumberCase{"  12", 12}, NumberCase{"-2", -2},
                                           NumberCase{"99999", 32767}));

TEST_F(CustomizeTest, EnterMovesDownTheAddressLinesAndStaysInTheLast) {
  session.Keys("Tab").Do([] { EXPECT_TRUE(Address(0).HasFocus()); });
  session.Keys("Enter").Do([] { EXPECT_TRUE(Address(1).HasFocus()); });
  session.Keys("Enter").Do([] { EXPECT_TRUE(Address(2).HasFocus()); });
  // In the last line Enter must neither move the focus on nor put anything into the text.
  session.Keys("Enter").Do([] {
    EXPECT_TRUE(Address(2).HasFocus());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Address(i).Text(), std::string(100, ' '));
  });
  session.Keys("M-c");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(CustomizeTest, ChosenPhoneBookIsTakenBeforeCancelAndSavedByALaterOK) {
  forms::testing::ScopedForm select({.name = "SelectPhoneBookForm", .caption = "Select",
                                     .top = 5, .left = 5, .height = 5, .width = 20,
                                     .controls = {}, .handlers = {}});
  std::string modeSeen;
  session.OnShow("SelectPhoneBookForm", [&] {
    modeSeen = CallerMode;
    PhoneBookPath = "T:\\CLIENTS.PBK";  // the user confirmed a book
  });
  // M-p opens the selection and Escape closes it, so the next step already sees the Customize form
  // again, with the new path in its text box.
  session.Keys("M-p Escape").Do([] {
    EXPECT_EQ(Field("PhoneBookText").Text(), "T:\\CLIENTS.PBK");
  });
  session.Keys("M-c");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_EQ(modeSeen, "SELECTPHONEBOOK");
  EXPECT_EQ(CallerMode, "SELECTPHONEBOOK");
  EXPECT_FALSE(drive.HostExists("norvo.ini"));
  // The choice reached DefaultPhoneBook when the selection closed, so Cancel does not undo it;
  // writing it to the file waits for the later OK.
  EXPECT_EQ(DefaultPhoneBook, "T:\\CLIENTS.PBK");
  EXPECT_EQ(PhoneBookPath, "T:\\CLIENTS.PBK");

  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_EQ(SettingsLines().at(10), "PHONE-BOOK=T:\\CLIENTS.PBK");
}

TEST_F(CustomizeTest, LoadedOnceEditsSurviveCancelAndLaterChangesElsewhereAreNotShown) {
  session.Do([] { Field("SenderNameText").SetText("Draft"); }).Keys("M-c");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_EQ(SenderName, "");  // Cancel left the state alone
  // Esc does what Cancel does: the form is hidden, not unloaded, and keeps what was typed.
  session.Keys("Tab Escape");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_TRUE(forms::Form(kCustomizeFormName).IsLoaded());
  EXPECT_FALSE(forms::Form(kCustomizeFormName).IsShown());
  EXPECT_EQ(SenderName, "");
  EXPECT_FALSE(drive.HostExists("norvo.ini"));
  CoverPage = 1;              // as the send form may set it
  // The box was filled at the single load, when CoverPage was 0, so the 1 set above does not show.
  // OK then stores the box's 0 over it, and the file says NO.
  session.Do([] {
    EXPECT_EQ(Field("SenderNameText").Text(), "Draft");
    EXPECT_EQ(Field("IncludeCoverPageBox").Value(), 0);
  });
  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_EQ(SenderName, "Draft");
  EXPECT_EQ(CoverPage, 0);
  EXPECT_EQ(SettingsLines().at(1), "COVER-PAGE=NO");
}

TEST_F(CustomizeTest, AFailedSaveIsReportedAndTheSettingsStayInForce) {
  // Changed after the fixture's load, which found no file and left SettingsReadError at 0. The
  // missing directory therefore shows up as a failed save, with the save message and not the
  // reading one.
  SettingsFilePath = "T:\\NOPE\\norvo.ini";
  session.Do([] { Field("SenderNameText").SetText("Joe"); }).Keys("M-o");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  ASSERT_EQ(session.MessageBoxes().size(), 1u);
  EXPECT_EQ(session.MessageBoxes()[0].text,
            "Could not save the settings to T:\\NOPE\\norvo.ini Error:  76");
  EXPECT_EQ(SenderName, "Joe");
  EXPECT_FALSE(forms::Form(kCustomizeFormName).IsShown());
}

TEST_F(CustomizeTest, AddressLinesTakeAHundredCharactersOfTextAndRefuseMore) {
  // The line holds 100 characters, blanks included: End goes to the end of the text, typing
  // uses up the blanks, and the 101st character of text is refused with a beep.
  SetSenderAddress(1, "1 High Street");
  const std::string typed = ", Springfield" + std::string(74, 'x');  // 13 + 87 = 100
  // M-d goes to the first address line, and End stops after its 13 characters of text, not after
  // the blank fill. The 87 typed characters bring it to 100, so "y" and "z" are both refused: two
  // beeps.
  session.Keys("M-d End").Type(typed).Type("yz").Do([&] {
    EXPECT_EQ(Address(0).Text(), "1 High Street" + typed);
    EXPECT_EQ(session.Beeps(), 2);
  });
  session.Keys("M-o");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_EQ(SenderAddress1, "1 High Street" + typed);  // nothing typed was cut away
}

TEST_F(CustomizeTest, CombosWhoseTextWasSetAtLoadStartFromThatItem) {
  ErrorRetry = 2;
  RetryInterval = 15;
  // Down steps from the item equal to "2" to "3", and Up twice then passes "2" to reach "1". This
  // needs the combo to know the place of its text in the list.
  session.Keys("M-r Down").Do([] { EXPECT_EQ(Field("RetryCombo").Text(), "3"); });
  session.Keys("Up Up").Do([] { EXPECT_EQ(Field("RetryCombo").Text(), "1"); });
  // The drop-down opens at the item equal to the text.
  session.Keys("M-m F4 Down Enter").Do([] { EXPECT_EQ(Field("MinutesCombo").Text(), "20"); });
  session.Keys("M-c");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
}

TEST_F(CustomizeTest, TheLegendSaysWhatEscDoesHere) {
  // Both checks are needed: the first wants this form's own wording, the second rules out "Esc
  // close" in the same row.
  session.Do([&] {
    EXPECT_NE(session.Row(0).find("Esc Cancel"), std::string::npos) << session.Row(0);
    EXPECT_EQ(session.Row(0).find("Esc close"), std::string::npos) << session.Row(0);
  });
  session.Keys("Escape");
  ASSERT_TRUE(session.Show(kCustomizeFormName));
  EXPECT_FALSE(forms::Form(kCustomizeFormName).IsShown());
  EXPECT_FALSE(drive.HostExists("norvo.ini"));  // as Cancel: nothing saved
}

}  // namespace
}  // namespace norvo
