// Forms at run time: focus order, access keys, modal nesting with hide and unload,
// load-on-touch, the KeyPress rules, Esc, EndProgram, lookup by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

using forms::testing::ScopedForm;
using forms::testing::Session;

// File scope because the captureless handler lambdas of EntryForm and HelperForm can only reach
// globals. It outlives a single test, so the fixture's SetUp empties it; each expected log
// therefore starts with that test's own first event.
std::vector<std::string> gLog;

void Log(const std::string& s) { gLog.push_back(s); }

// A data-entry form like the client's: labels before their boxes, buttons, a disabled and a
// hidden control that the focus must skip.
forms::FormDef EntryForm() {
  // The last number of each control is its place in the tab order, 0 to 8 here. Each label sits
  // directly before its text box, which is what lets Alt+N land in NameText and Alt+X in FaxText.
  return {
      .name = "EntryForm",
      .caption = "Entry",
      .top = 2, .left = 5, .height = 14, .width = 60,
      .controls = {
          {forms::kLabel, "NameLabel", "&Name:", 0, 1, 1, 8, 0},
          {forms::kTextBox, "NameText", "", 0, 10, 1, 30, 1},
          {forms::kLabel, "FaxLabel", "Fa&x:", 1, 1, 1, 8, 2},
          {forms::kTextBox, "FaxText", "", 1, 10, 1, 30, 3},
          {forms::kButton, "GoneButton", "&Gone", 3, 1, 1, 8, 4, {.hidden = true}},
          {forms::kButton, "OffButton", "O&ff", 3, 10, 1, 8, 5, {.disabled = true}},
          {forms::kCheckBox, "CoverBox", "&Cover", 5, 1, 1, 12, 6},
          {forms::kButton, "OKButton", "&OK", 8, 1, 3, 10, 7},
          {forms::kButton, "CancelButton", "&Cancel", 8, 20, 3, 10, 8},
      },
      .handlers = {
          {"EntryForm", forms::kOnLoad, [] { Log("Load"); }},
          {"EntryForm", forms::kOnUnload, [] { Log("Unload"); }},
          {"OKButton", forms::kOnClick, [] { Log("OK"); }},
          {"CancelButton", forms::kOnClick, [] { forms::Form("EntryForm").Unload(); }},
          {"CoverBox", forms::kOnClick,
           [] { Log("Cover=" + std::to_string(forms::Ctl("EntryForm", "CoverBox").Value())); }},
          {"NameText", forms::kOnGotFocus, [] { Log("Name+"); }},
          {"NameText", forms::kOnLostFocus, [] { Log("Name-"); }},
          // Enter moves on to the next field and is swallowed, as the client's forms do.
          {"NameText", forms::kOnKeyPress,
           [](int& key) {
             // The handler gets the key by reference: setting it to 0 swallows it, so Enter is
             // neither typed into NameText nor seen by FaxText after the focus has moved.
             if (key == 13) {
               key = 0;
               forms::Ctl("EntryForm", "FaxText").SetFocus();
             }
           }},
          {"FaxText", forms::kOnKeyPress,
           [](int& key) {
             if (key == 'x') key = 0;  // swallowed: never reaches the text
             // Unlike in NameText, the key stays 13 after the focus moves. This sets up the case
             // where an Enter still in flight must not press the OK button that has just received
             // the focus.
             if (key == 13) forms::Ctl("EntryForm", "OKButton").SetFocus();  // passed on
           }},
      },
  };
}

// Asks each control that could take the focus, including the hidden and disabled ones, so a wrong
// stop shows up by name instead of as "none". Ctl loads a form that is not loaded, so call this
// from a script step while EntryForm is shown; elsewhere it would add a "Load" to the log.
std::string Focused() {
  for (const char* name : {"NameText", "FaxText", "GoneButton", "OffButton", "CoverBox",
                           "OKButton", "CancelButton"}) {
    if (forms::Ctl("EntryForm", name).HasFocus()) return name;
  }
  return "none";
}

// Member order matters: the session is built first and destroyed last, so EntryForm is registered
// and removed while the headless back end is still installed.
class Behaviour : public ::testing::Test {
 protected:
  void SetUp() override { gLog.clear(); }
  Session s;
  ScopedForm entry{EntryForm()};
};

TEST_F(Behaviour, TabOrderSkipsLabelsHiddenAndDisabledControlsBothWays) {
  std::vector<std::string> seen;
  auto note = [&] { seen.push_back(Focused()); };
  // The first note runs before any key and records the initial focus. With four Tabs and two
  // Shift-Tabs that makes the seven names expected below.
  s.Do(note);
  for (int i = 0; i < 4; ++i) s.Keys("Tab").Do(note);
  for (int i = 0; i < 2; ++i) s.Keys("BTab").Do(note);
  s.Show("EntryForm");
  EXPECT_EQ(seen, (std::vector<std::string>{"NameText", "FaxText", "CoverBox", "OKButton",
                                            "CancelButton", "OKButton", "CoverBox"}));
}

TEST_F(Behaviour, AccessKeysOfLabelsButtonsAndCheckBoxes) {
  std::vector<std::string> seen;
  auto note = [&] { seen.push_back(Focused()); };
  // A label's access key passes the focus on; a button's presses it; a check box's toggles
  // it; letters of hidden or disabled controls do nothing; case does not matter.
  s.Keys("M-x").Do(note).Keys("M-n").Do(note).Keys("M-C").Do(note).Keys("M-o").Do(note);
  // Alt+G belongs to the hidden button and Alt+F to the disabled one. The focus must stay on
  // OKButton, hence its second entry in the list, and neither key may add to the log.
  s.Keys("M-g M-f").Do(note);
  s.Show("EntryForm");
  EXPECT_EQ(seen, (std::vector<std::string>{"FaxText", "NameText", "CoverBox", "OKButton",
                                            "OKButton"}));
  // Each "Name-" comes from leaving NameText, first by Alt+X and then by Alt+C. The C is shared by
  // CoverBox and CancelButton; from NameText it reaches CoverBox, so the form stays open. The
  // final "Unload" comes from the Esc delivered once the script is dry.
  EXPECT_EQ(gLog, (std::vector<std::string>{"Load", "Name+", "Name-", "Name+", "Name-",
                                            "Cover=1", "OK", "Unload"}));
}

TEST_F(Behaviour, EnterAndSpacePressButtonsButEnterNeverPressesOkFromAField) {
  s.Type("Ann").Keys("Enter").Type("12x3").Keys("Enter");  // Enter in FaxText: focus to OK
  s.Do([] {
    EXPECT_EQ(Focused(), "OKButton");
    // Checked inside the script, before the next keys run, because afterwards the log holds "OK"
    // anyway.
    EXPECT_TRUE(std::find(gLog.begin(), gLog.end(), "OK") == gLog.end());
  });
  // With the focus now on OKButton, Enter and Space press it once each, giving the count of 2.
  s.Keys("Enter Space");
  s.Show("EntryForm");
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "OK"), 2);
}

TEST_F(Behaviour, TextsKeepWhatWasTypedExceptSwallowedKeys) {
  std::string name, fax;
  s.Type("Ann").Keys("Enter").Type("12x3");
  // The texts are copied while the form is still shown. After Show returns, the closing Esc has
  // unloaded it, and reading a control would load it again with the layout's empty text.
  s.Do([&] {
    name = forms::Ctl("EntryForm", "NameText").Text();
    fax = forms::Ctl("EntryForm", "FaxText").Text();
  });
  s.Show("EntryForm");
  EXPECT_EQ(name, "Ann");
  EXPECT_EQ(fax, "123");
}

TEST_F(Behaviour, EscClosesTheTopFormLikeAnUnload) {
  s.Type("abc").Keys("Escape");
  // True because closing by Esc is an ordinary return; false is kept for EndProgram.
  EXPECT_TRUE(s.Show("EntryForm"));
  EXPECT_EQ(gLog.back(), "Unload");
  EXPECT_FALSE(forms::Form("EntryForm").IsLoaded());
  // The next use starts afresh: Load runs again and the text is the layout's.
  EXPECT_EQ(forms::Ctl("EntryForm", "NameText").Text(), "");
  // One Load from Show and one from the Text() call just above, which touched the unloaded form.
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "Load"), 2);
}

TEST_F(Behaviour, TouchingAControlLoadsTheFormWithoutShowingIt) {
  // Form() alone does not load anything, so this query can come first; the control access below is
  // what triggers Load.
  EXPECT_FALSE(forms::Form("entryform").IsLoaded());
  forms::Ctl("ENTRYFORM", "nametext").SetText("x");  // names ignore letter case
  EXPECT_TRUE(forms::Form("EntryForm").IsLoaded());
  EXPECT_FALSE(forms::Form("EntryForm").IsShown());
  // No "Name+" appears: a form that is loaded but not shown gives no control the focus.
  EXPECT_EQ(gLog, (std::vector<std::string>{"Load"}));
  forms::Form("EntryForm").SetCaption("Changed");
  EXPECT_EQ(forms::Form("EntryForm").Caption(), "Changed");
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "Load"), 1);
  EXPECT_EQ(forms::Form("EntryForm").Name(), "EntryForm");  // the registered spelling
}

// Two forms: a helper form opened modally from the first one, closed by hiding (keeps its
// contents, no Load when shown again) or by unloading (starts afresh).
forms::FormDef HelperForm() {
  return {
      .name = "HelperForm",
      .caption = "Helper",
      .top = 6, .left = 10, .height = 8, .width = 40,
      .controls = {
          {forms::kTextBox, "NoteText", "start", 0, 1, 1, 30, 0},
          {forms::kButton, "HideButton", "&Hide", 2, 1, 1, 10, 1},
          {forms::kButton, "UnloadButton", "&Unload", 2, 15, 1, 12, 2},
      },
      .handlers = {
          {"HelperForm", forms::kOnLoad, [] { Log("Helper Load"); }},
          {"HideButton", forms::kOnClick, [] { forms::Form("HelperForm").Hide(); }},
          {"UnloadButton", forms::kOnClick, [] { forms::Form("HelperForm").Unload(); }},
      },
  };
}

TEST_F(Behaviour, ModalShowReturnsOnHideOrUnloadAndHideKeepsContents) {
  ScopedForm helper(HelperForm());
  ScopedForm opener({
      .name = "Opener",
      .caption = "Opener",
      .controls = {{forms::kButton, "OpenButton", "&Open", 0, 0, 1, 10, 0}},
      .handlers = {{"OpenButton", forms::kOnClick, [] {
                      // Show blocks here until the helper is hidden or unloaded, so the line
                      // logged after it marks the end of each modal run.
                      forms::Form("HelperForm").Show();
                      Log("returned, helper shown=" +
                          std::to_string(forms::Form("HelperForm").IsShown()));
                    }}},
  });
  std::vector<std::string> texts;
  auto noteText = [&] { texts.push_back(forms::Ctl("HelperForm", "NoteText").Text()); };
  // Open, type, hide; open again: no Load, the text kept. Then unload; open: Load, fresh.
  s.Keys("Enter").Do(noteText).Keys("End").Type("+1").Keys("M-h");
  s.Keys("Enter").Do(noteText).Keys("M-u");
  s.Keys("Enter").Do(noteText).Keys("Escape");
  // Hooks are not steps of the queue. Though set after all the keys, it fires at the helper's
  // first show, and only there, so the log holds it once for three shows.
  s.OnShow("HelperForm", [&] { Log("hook: helper on top"); });
  s.Show("Opener");
  EXPECT_EQ(texts, (std::vector<std::string>{"start", "start+1", "start"}));
  EXPECT_EQ(gLog, (std::vector<std::string>{"Helper Load", "hook: helper on top",
                                            "returned, helper shown=0",
                                            "returned, helper shown=0", "Helper Load",
                                            "returned, helper shown=0"}));
  EXPECT_FALSE(forms::Form("Opener").IsLoaded());  // the dry script's Esc closed it too
}

TEST_F(Behaviour, EndProgramUnwindsEveryModalLoop) {
  ScopedForm helper({
      .name = "Inner",
      .caption = "Inner",
      .controls = {{forms::kButton, "ExitButton", "E&xit", 0, 0, 1, 10, 0}},
      .handlers = {{"ExitButton", forms::kOnClick, [] { forms::EndProgram(); }}},
  });
  // The step itself opens Inner, so a second modal loop runs inside EntryForm's. The following
  // Alt+X is consumed by that inner loop and presses Exit, not EntryForm's Fax label. EndProgram
  // then leaves both loops, skipping the Log call.
  s.Keys("M-o").Do([] { forms::Form("Inner").Show(); Log("not reached"); });
  s.Keys("M-x");
  EXPECT_FALSE(s.Show("EntryForm"));
  EXPECT_TRUE(s.ProgramEnded());
  EXPECT_TRUE(std::find(gLog.begin(), gLog.end(), "not reached") == gLog.end());
  EXPECT_FALSE(forms::Form("Inner").IsShown());
  EXPECT_FALSE(forms::Form("EntryForm").IsShown());
  // RunProgram absorbs EndProgram itself and returns 0 as the exit status.
  EXPECT_EQ(forms::RunProgram([] { forms::EndProgram(); }), 0);
}

TEST_F(Behaviour, ControlArraysPassTheElementIndexFirst) {
  // Declared before the form because its handlers hold a reference to this vector, which must
  // outlive them.
  std::vector<std::string> seen;
  ScopedForm comments({
      .name = "Comments",
      .caption = "Comments",
      .controls = {{forms::kTextBox, "Comment(0)", "", 0, 0, 1, 20, 0},
                   {forms::kTextBox, "Comment(1)", "", 1, 0, 1, 20, 1},
                   {forms::kTextBox, "Comment(2)", "", 2, 0, 1, 20, 2}},
      .handlers = {{"Comment", forms::kOnKeyPress,
                    [&](int index, int& key) {
                      seen.push_back(std::to_string(index) + ":" + std::to_string(key));
                      // The event is logged before the key is zeroed, so Enter appears as 13. The
                      // modulo wraps the focus round: from element 2, (2 + 1) % 3 gives 0.
                      if (key == 13) {
                        key = 0;
                        forms::Ctl("Comments", "Comment", (index + 1) % 3).SetFocus();
                      }
                    }},
                   {"Comment", forms::kOnGotFocus,
                    [&](int index) { seen.push_back("got " + std::to_string(index)); }}},
  });
  s.Type("a").Keys("Enter").Type("b").Keys("Enter Enter").Type("c");  // "c" replaces "a"
  s.Do([] {
    // The lookups mix the spellings that must reach the same array: base name with an index, full
    // name with the index in brackets, and differing letter case.
    EXPECT_EQ(forms::Form("Comments").ElementCount("COMMENT"), 3);
    EXPECT_EQ(forms::Ctl("Comments", "Comment(0)").Text(), "c");
    EXPECT_EQ(forms::Ctl("Comments", "comment", 1).Text(), "b");
    EXPECT_EQ(forms::Ctl("Comments", "Comment", 2).Text(), "");
  });
  s.Show("Comments");
  EXPECT_EQ(seen, (std::vector<std::string>{"got 0", "0:97", "0:13", "got 1", "1:98", "1:13",
                                            "got 2", "2:13", "got 0", "0:99"}));
}

TEST_F(Behaviour, DisablingOrHidingTheFocusedControlMovesTheFocusOn) {
  s.Do([] {
    // Focus moves forward past each control that drops out: NameText to FaxText, then FaxText to
    // CoverBox. The flags read back as 0 for off and -1 for on.
    forms::Ctl("EntryForm", "NameText").SetEnabled(0);
    EXPECT_EQ(Focused(), "FaxText");
    forms::Ctl("EntryForm", "FaxText").SetVisible(false);
    EXPECT_EQ(Focused(), "CoverBox");
    EXPECT_EQ(forms::Ctl("EntryForm", "FaxText").VisibleFlag(), 0);
    forms::Ctl("EntryForm", "OffButton").SetEnabled(-1);
    EXPECT_EQ(forms::Ctl("EntryForm", "OffButton").EnabledFlag(), -1);
  });
  // OffButton stands just before CoverBox in the tab order, so a single Shift-Tab reaches it now
  // that it is enabled.
  s.Keys("BTab").Do([] { EXPECT_EQ(Focused(), "OffButton"); });
  s.Show("EntryForm");
}

TEST(Registry, MisuseIsAClearProgrammingError) {
  Session s;
  ScopedForm entry(EntryForm());
  // Each death check runs its statement in a child process, so the registry here stays unchanged
  // for the next one. The pattern requires the message to name the form, the missing control and
  // then an existing one.
  EXPECT_DEATH(forms::Ctl("EntryForm", "NoSuchList"), "EntryForm.*NoSuchList.*NameText");
  EXPECT_DEATH(forms::Form("NoSuchForm"), "NoSuchForm");
  EXPECT_DEATH(forms::Ctl("EntryForm", "NameText").ListIndex(), "text box.*NameText.*ListIndex");
  // "A" and "a" collide because control names ignore letter case.
  EXPECT_DEATH(forms::Register({.name = "Twice",
                                .controls = {{forms::kLabel, "A", "", 0, 0, 1, 1, 0},
                                             {forms::kLabel, "a", "", 0, 0, 1, 1, 1}}}),
               "two controls");
  EXPECT_DEATH(forms::Register({.name = "Dangling",
                                .handlers = {{"Missing", forms::kOnClick, [] {}}}}),
               "Missing");
}

TEST(Registry, ScopedFormsReplaceAndRestoreDefinitions) {
  Session s;
  {
    ScopedForm first(EntryForm());
    {
      auto def = EntryForm();
      def.caption = "Replaced";
      ScopedForm second(def);
      // Checked through the live form, which is built from the replacing definition.
      EXPECT_EQ(forms::Form("EntryForm").Caption(), "Replaced");
    }
    // The inner scope has ended, so the first definition must be back. Definition reads the
    // registry without going through a form.
    EXPECT_EQ(forms::Definition("EntryForm").caption, "Entry");
  }
  // Nothing was registered under this name before the outer object, so its end removes the entry
  // instead of restoring one.
  EXPECT_FALSE(forms::IsRegistered("EntryForm"));
}

}  // namespace
