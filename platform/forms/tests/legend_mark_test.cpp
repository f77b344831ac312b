// The key legend names what Esc does on the top form; the mark of a list whose selection is
// out of view stands beside the list and covers none of its text.
#include <gtest/gtest.h>

#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

using forms::testing::ScopedForm;
using forms::testing::Session;

TEST(Legend, SaysWhatEscDoesOnTheTopForm) {
  struct Case {
    const char* what;
    bool escapeCloses;
    const char* escapeButton;
    const char* shows;    // in the legend
    const char* hidden;   // not in the legend
    bool shownAfterEsc;   // the form is still shown after Esc
  };
  const Case cases[] = {
      {"closes", true, "", "Esc close", "Esc Cancel", false},
      {"presses Cancel", false, "CancelButton", "Esc Cancel", "Esc close", false},
      {"does nothing", false, "", "F4 list", "Esc", true},
  };
  for (const Case& c : cases) {
    Session s;
    bool cancelled = false;
    ScopedForm form({
        .name = "Box",
        .caption = "Box",
        .top = 3, .left = 10, .height = 6, .width = 30,
        .controls = {{forms::kButton, "OKButton", "&OK", 0, 1, 1, 8, 0},
                     {forms::kButton, "CancelButton", "&Cancel", 0, 12, 1, 10, 1}},
        .handlers = {{"OKButton", forms::kOnClick, [] { forms::Form("Box").Hide(); }},
                     {"CancelButton", forms::kOnClick,
                      [&] {
                        cancelled = true;
                        forms::Form("Box").Hide();
                      }}},
        .escapeCloses = c.escapeCloses,
        .escapeButton = c.escapeButton,
    });
    bool shown = false;
    s.Do([&] {
      const std::string legend = s.Row(0);
      EXPECT_NE(legend.find(c.shows), std::string::npos) << c.what << ": " << legend;
      EXPECT_EQ(legend.find(c.hidden), std::string::npos) << c.what << ": " << legend;
    });
    s.Keys("Escape").Do([&] { shown = forms::Form("Box").IsShown(); });
    s.Keys("M-o");  // ends the show where Esc did not
    s.Show("Box");
    EXPECT_EQ(shown, c.shownAfterEsc) << c.what;
    EXPECT_EQ(cancelled, std::string(c.escapeButton) == "CancelButton") << c.what;
  }
}

TEST(ListMark, StandsBesideTheListAndCoversNoneOfItsText) {
  Session s;
  ScopedForm form({
      .name = "Lists",
      .caption = "Lists",
      .top = 1, .left = 0, .height = 12, .width = 40,
      .controls = {{forms::kListBox, "NamesList", "", 1, 2, 5, 20, 0}},
  });
  s.Do([&] {
    forms::ControlRef list = forms::Ctl("Lists", "NamesList");
    for (int i = 0; i < 20; ++i) list.AddItem("Row" + std::to_string(100 + i));
    list.SetListIndex(15);  // scrolls it into view
  });
  // The wheel scrolls the selection out of view: the list shows Row100 to Row104.
  s.Wheel(3 + 1, 1 + 2 + 3, -9).Do([&] {
    const std::string row = s.Row(2 + 1);  // the list's first row
    EXPECT_EQ(row.substr(3, 6), "Row100") << row;  // its first character is not covered
    EXPECT_EQ(row[2], '>') << row;                 // the mark, in the free cell left of it
  });
  s.Show("Lists");
}

}  // namespace
