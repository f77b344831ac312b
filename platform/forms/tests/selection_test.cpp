// When the focus arrives in a text box or a combo box's edit line by key or by code, its text
// is selected: typing replaces it, Backspace / Delete delete it, the cursor keys cancel the
// selection. A click places the cursor and selects nothing. The selection is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

using forms::testing::ScopedForm;
using forms::testing::Session;

int gChanges = 0;

// Screen geometry: the inside of the frame starts at row 3, column 6; the text box stands on
// row 4 and the combo box on row 5, both from column 14.
constexpr int kTextRow = 4, kComboRow = 5, kBoxCol = 14;

forms::FormDef WhenForm() {
  return {
      .name = "WhenForm",
      .caption = "When",
      .top = 2, .left = 5, .height = 10, .width = 50,
      .controls = {
          {forms::kButton, "FirstButton", "&First", 0, 1, 1, 10, 0},
          {forms::kLabel, "WhenLabel", "&When:", 1, 1, 1, 6, 1},
          {forms::kTextBox, "WhenText", "ASAP", 1, 8, 1, 20, 2},
          {forms::kComboBox, "WhenCombo", "ASAP", 2, 8, 1, 20, 3},
          {forms::kButton, "OKButton", "&OK", 4, 1, 1, 10, 4},
      },
      .handlers = {
          // Pressing the first button puts the focus into the combo box by code.
          {"FirstButton", forms::kOnClick, [] { forms::Ctl("WhenForm", "WhenCombo").SetFocus(); }},
          {"WhenText", forms::kOnChange, [] { ++gChanges; }},
          {"WhenCombo", forms::kOnChange, [] { ++gChanges; }},
      },
  };
}

TEST(Selection, KeysAfterTheFocusArrives) {
  struct Case {
    const char* what;
    const char* keys;     // from the first button; single characters are typed
    const char* control;  // the box that ends with the focus
    const char* text;     // its text afterwards
    int changes;          // Change events raised
  };
  const Case cases[] = {
      {"Tab, then typing replaces", "Tab 2 5 : 0 0", "WhenText", "25:00", 5},
      {"Shift-Tab arrival selects too", "Tab Tab BTab 9", "WhenText", "9", 1},
      {"a label's access key", "M-w 9", "WhenText", "9", 1},
      {"SetFocus from code", "Enter 9", "WhenCombo", "9", 1},
      {"the combo's edit line", "Tab Tab 2 5", "WhenCombo", "25", 2},
      {"End, then typing appends", "Tab End 9", "WhenText", "ASAP9", 1},
      {"End in the combo", "Tab Tab End 9", "WhenCombo", "ASAP9", 1},
      {"Home moves to the start", "Tab Home 9", "WhenText", "9ASAP", 1},
      {"Left moves back one", "Tab Left 9", "WhenText", "ASA9P", 1},
      {"Right stays at the end", "Tab Right 9", "WhenText", "ASAP9", 1},
      {"Backspace empties", "Tab BSpace", "WhenText", "", 1},
      {"Delete empties", "Tab DC", "WhenText", "", 1},
      {"Delete in the combo", "Tab Tab DC", "WhenCombo", "", 1},
      {"Backspace, then typing", "Tab BSpace 9", "WhenText", "9", 2},
      {"overtype also replaces the selection", "Tab IC 9 8", "WhenText", "98", 2},
      {"leaving and coming back selects again", "Tab End 9 Tab BTab 8", "WhenText", "8", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session run;
    ScopedForm form(WhenForm());
    gChanges = 0;
    std::string text, other;
    bool focused = false;
    run.Keys(c.keys).Do([&] {
      text = forms::Ctl("WhenForm", c.control).Text();
      focused = forms::Ctl("WhenForm", c.control).HasFocus();
      const char* otherName = std::string(c.control) == "WhenText" ? "WhenCombo" : "WhenText";
      other = forms::Ctl("WhenForm", otherName).Text();
    });
    run.Show("WhenForm");
    EXPECT_TRUE(focused);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(other, "ASAP");  // the other box is never touched
    EXPECT_EQ(gChanges, c.changes);
  }
}

TEST(Selection, AClickPlacesTheCursorAndSelectsNothing) {
  Session s;
  ScopedForm form(WhenForm());
  gChanges = 0;
  std::string fromButton, intoSelection;
  // From the button: a click on the second "A" of "ASAP" puts the cursor before it.
  s.Click(kTextRow, kBoxCol + 2).Keys("9").Do([&] {
    fromButton = forms::Ctl("WhenForm", "WhenText").Text();
  });
  // Into a combo whose text the Tab selected: the click cancels the selection.
  s.Keys("Tab").Click(kComboRow, kBoxCol + 1).Keys("9").Do([&] {
    intoSelection = forms::Ctl("WhenForm", "WhenCombo").Text();
  });
  s.Show("WhenForm");
  EXPECT_EQ(fromButton, "AS9AP");
  EXPECT_EQ(intoSelection, "A9SAP");
  EXPECT_EQ(gChanges, 2);
}

TEST(Selection, TheSelectedTextIsHighlighted) {
  Session s;
  ScopedForm form(WhenForm());
  gChanges = 0;
  auto attrs = [&](int row) {
    std::string out;
    for (int col = kBoxCol; col < kBoxCol + 6; ++col) {
      out += s.CellAt(row, col).attr == forms::kAttrFocus ? 'H' : '.';
    }
    return out;
  };
  // Partial redraws must show the same as a redraw from scratch at every step.
  auto same = [&] {
    std::string before;
    for (int row = 0; row < forms::kScreenRows; ++row) before += s.Row(row);
    const std::string a = attrs(kTextRow) + attrs(kComboRow);
    forms::RedrawAll();
    std::string after;
    for (int row = 0; row < forms::kScreenRows; ++row) after += s.Row(row);
    EXPECT_EQ(before, after);
    EXPECT_EQ(a, attrs(kTextRow) + attrs(kComboRow));
  };
  std::vector<std::string> seen;
  auto note = [&] {
    same();
    seen.push_back(attrs(kTextRow) + "|" + attrs(kComboRow));
  };
  s.Do(note).Keys("Tab").Do(note).Keys("End").Do(note).Keys("Tab").Do(note);
  s.Do([&] {
    EXPECT_EQ(s.CursorRow(), kComboRow);
    EXPECT_EQ(s.CursorCol(), kBoxCol + 4);  // after the selected text
  });
  s.Keys("BTab").Do(note).Keys("Tab").Do(note);
  s.Show("WhenForm");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "......|......",   // the focus on the button
                      "HHHH..|......",   // Tab: the text box's text selected
                      "......|......",   // End cancels it
                      "......|HHHH..",   // into the combo box
                      "HHHH..|......",   // back again: selected again
                      "......|HHHH..",   // leaving drops the selection
                  }));
}

TEST(Selection, TextSetByCodeIsNotSelectedButAFormShownLaterSelectsItsFocus) {
  {
    Session s;
    ScopedForm form(WhenForm());
    std::string typed;
    s.Keys("Tab").Do([] { forms::Ctl("WhenForm", "WhenText").SetText("10:30"); });
    s.Keys("9").Do([&] { typed = forms::Ctl("WhenForm", "WhenText").Text(); });
    s.Show("WhenForm");
    EXPECT_EQ(typed, "910:30");  // the cursor stands at the start of a text set by code
  }
  {
    // The focus placed and the text set while the form is loaded but not shown: showing it
    // brings the focus, and the text is selected.
    Session s;
    ScopedForm form(WhenForm());
    forms::Ctl("WhenForm", "WhenCombo").SetFocus();
    forms::Ctl("WhenForm", "WhenCombo").SetText("12:00");
    std::string typed;
    s.Keys("9").Do([&] { typed = forms::Ctl("WhenForm", "WhenCombo").Text(); });
    s.Show("WhenForm");
    EXPECT_EQ(typed, "9");
  }
}

}  // namespace
