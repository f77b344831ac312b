// The main menu and the status menu: each button opens its form modally, the document left
// in JobOriginal is forgotten after the send form and the two views, Exit ends the program
// without saving, and OK closes the status menu.
#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "client/shell/menus.h"
#include "client/shell/state.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace norvo {
namespace {

using forms::testing::ScopedForm;

// A working form that, like the real ones may, leaves a document path in JobOriginal.
forms::FormDef Working(const char* name) {
  // The handler runs on loading, so JobOriginal is filled after the menu's button is pressed and
  // before the form closes. Whatever the menu does to the field afterwards shows up as a change
  // from C:\LEFT.TXT.
  return {.name = name, .caption = name, .top = 5, .left = 10, .height = 5, .width = 30,
          .controls = {{forms::kButton, "OKButton", "&OK", 0, 0, 1, 6, 0}},
          .handlers = {{name, forms::kOnLoad, [] { JobOriginal = "C:\\LEFT.TXT"; }}}};
}

class MenusTest : public ::testing::Test {
 protected:
  MenusTest() {
    ResetSharedState();
    UserDir = drive.Dos();
    // A save would create norvo.ini on the temporary drive, where the Exit test looks for it.
    SettingsFilePath = UserDir + "norvo.ini";
  }

  dosfs::testing::TempDrive drive{'T'};
  forms::testing::Session session;
  // A list builds each ScopedForm in place and does not move it when more are added, as a growing
  // vector would.
  std::list<ScopedForm> fixtures = [] {
    std::list<ScopedForm> v;
    for (const char* n : {"SendForm", "ToDoForm", "PhoneBookForm", "HISTORYFORM", "CustomizeForm"})
      v.emplace_back(Working(n));
    return v;
  }();
};

struct ButtonCase {
  const char* key;
  const char* form;
  // True when the menu is expected to empty JobOriginal once the form has closed.
  bool forgetsDocument;
};
// GoogleTest finds this by name and uses it to print the parameter of a failing case, such as "M-s
// SendForm".
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.key << " " << c.form; }

class MainMenuButtonTest : public MenusTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MainMenuButtonTest, OpensItsFormAndReturnsToTheMenu) {
  const ButtonCase& c = GetParam();
  // Stays empty if the form never opens, which makes the last check of the test fail.
  std::string shownAbove;
  session.OnShow(c.form, [&] { shownAbove = forms::ActiveForm().Name(); });
  // The first key opens the form and Escape closes it, so the checks run with the menu active
  // again. After M-s the document must be gone; after M-p it must still be C:\LEFT.TXT.
  session.Keys(c.key).Keys("Escape").Do([&] {
    EXPECT_EQ(forms::ActiveForm().Name(), kMainMenuName);
    EXPECT_EQ(JobOriginal, c.forgetsDocument ? "" : "C:\\LEFT.TXT");
  });
  session.Keys("M-x");
  EXPECT_FALSE(session.Show(kMainMenuName));  // Exit ended the program
  EXPECT_EQ(shownAbove, c.form);
}

// The form name becomes the last part of the test name, which must be unique within the suite;
// each form occurs once here.
INSTANTIATE_TEST_SUITE_P(Buttons, MainMenuButtonTest,
                         ::testing::Values(ButtonCase{"M-s", "SendForm", true},
                                           ButtonCase{"M-q", "ToDoForm", true},
                                           ButtonCase{"M-p", "PhoneBookForm", false},
                                           ButtonCase{"M-h", "HISTORYFORM", true},
                                           ButtonCase{"M-c", "CustomizeForm", false}),
                         [](const auto& tc) { return std::string(tc.param.form); });

TEST_F(MenusTest, MainMenuShowsItsCaptionAndButtons) {
  session.Do([this] {
    for (const char* text : {"Norvo Velk for MS-DOS V2.1-3", "Send A Fax",
                             "Faxes Queued for Sending", "Phone Book",
                             "History of Success and Failure", "Customize", "Exit"}) {
      EXPECT_TRUE(session.ScreenContains(text)) << text;
    }
    EXPECT_TRUE(forms::Ctl(kMainMenuName, "SendButton").HasFocus());
  });
  EXPECT_TRUE(session.Show(kMainMenuName));  // Esc ends the menu's modal show, not the program
  EXPECT_FALSE(session.ProgramEnded());
}

TEST_F(MenusTest, ExitEndsAtOnceWithoutAskingOrSaving) {
  // Focus starts on SendButton, so five Tabs pass the four buttons between and land on the sixth,
  // ExitButton.
  session.Keys("Tab Tab Tab Tab Tab").Do([] {
    EXPECT_TRUE(forms::Ctl(kMainMenuName, "ExitButton").HasFocus());
  });
  session.Keys("Enter");
  EXPECT_FALSE(session.Show(kMainMenuName));
  EXPECT_TRUE(session.ProgramEnded());
  EXPECT_TRUE(session.MessageBoxes().empty());
  EXPECT_FALSE(drive.HostExists("norvo.ini"));
}

TEST_F(MenusTest, StatusMenuOffersBothViewsAndOKCloses) {
  // Collects the names in the order shown, so the final comparison catches a swapped, missing or
  // repeated view.
  std::vector<std::string> shown;
  session.OnShow("ToDoForm", [&] { shown.push_back(forms::ActiveForm().Name()); });
  session.OnShow("HISTORYFORM", [&] { shown.push_back(forms::ActiveForm().Name()); });
  session.Do([this] {
    EXPECT_TRUE(session.ScreenContains("Norvo Status"));
    EXPECT_TRUE(session.ScreenContains("Faxes Queued For Sending"));
    EXPECT_TRUE(session.ScreenContains("History of Success And Failures"));
  });
  session.Keys("M-q Escape M-h Escape").Do([] {
    EXPECT_EQ(forms::ActiveForm().Name(), kStatusMenuName);
  });
  // This step should stay in the queue: OK closes the menu and Show returns before it can run. The
  // count of one pending step at the end confirms that.
  session.Keys("M-o").Do([] { ADD_FAILURE() << "OK should have closed the status menu"; });
  EXPECT_TRUE(session.Show(kStatusMenuName));
  EXPECT_EQ(shown, (std::vector<std::string>{"ToDoForm", "HISTORYFORM"}));
  EXPECT_FALSE(forms::Form(kStatusMenuName).IsLoaded());
  EXPECT_EQ(session.PendingSteps(), 1u);
}

}  // namespace
}  // namespace norvo
