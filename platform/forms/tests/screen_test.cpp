// What the screen shows, how little a keystroke redraws, text editing in a narrow box, and
// timers on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"
#include "platform/forms/tests/sample_form.h"

namespace {

using forms::testing::ScopedForm;
using forms::testing::Session;

TEST(Screen, LegendOnTopAndAFormFromRowOneFillsTheScreen) {
  Session s;
  std::string screen;
  s.Do([&] { screen = s.ScreenText(); });
  s.Show(sample::kFormName);  // top 1, left 0, height 24, width 80
  ASSERT_EQ(screen.size(), 25u * 81u - 1u);
  auto row = [&](int r) { return screen.substr(static_cast<std::size_t>(r) * 81u, 80); };
  EXPECT_NE(row(0).find("Tab/Shift+Tab"), std::string::npos);
  EXPECT_EQ(row(1).front(), '+');
  EXPECT_EQ(row(1).back(), '+');
  EXPECT_NE(row(1).find(" Sample Of Every Control "), std::string::npos);
  EXPECT_EQ(row(24).front(), '+');
  EXPECT_EQ(row(2).substr(0, 9), "| Name:  ");  // the caption without its "&"
  EXPECT_NE(row(2).find("[ ] Urgent"), std::string::npos);
  EXPECT_NE(row(4).find("Nowhere"), std::string::npos);  // the combo's initial text
  EXPECT_EQ(row(7).substr(2, 4), "alan");                // the sorted list
  EXPECT_EQ(row(8).substr(2, 5), "Alice");
}

TEST(Screen, FramesShadowsFocusAndDisabledControls) {
  Session s;
  ScopedForm form({
      .name = "Small",
      .caption = "Small",
      .top = 0, .left = 10, .height = 6, .width = 30,  // a top of 0 is moved below the legend
      .controls = {{forms::kButton, "OKButton", "&OK", 0, 1, 1, 8, 0},
                   {forms::kButton, "OffButton", "Off", 0, 12, 1, 8, 1, {.disabled = true}},
                   {forms::kLabel, "HiddenLabel", "secret", 2, 1, 1, 10, 2, {.hidden = true}}},
  });
  s.Do([&] {
    EXPECT_EQ(s.Row(1).substr(10, 30), "+---------- Small -----------+");
    EXPECT_EQ(s.CellAt(2, 12).attr, forms::kAttrFocus);      // the focused button
    EXPECT_EQ(s.CellAt(2, 23).attr, forms::kAttrDisabled);
    EXPECT_EQ(s.CellAt(7, 13).attr, forms::kAttrShadow);     // below the frame
    EXPECT_EQ(s.CellAt(3, 40).attr, forms::kAttrShadow);     // right of it
    EXPECT_FALSE(s.ScreenContains("secret"));
    forms::Ctl("Small", "HiddenLabel").SetVisible(-1);
    EXPECT_TRUE(s.ScreenContains("secret"));
  });
  s.Show("Small");
}

TEST(Screen, AKeystrokeRedrawsOnlyTheCellsItChanges) {
  Session s;
  std::int64_t oneKey = 0, resize = 0;
  s.Do([&] { s.TakePresentedCells(); });
  s.Type("A");
  s.Do([&] { oneKey = s.TakePresentedCells(); });
  s.Resize();
  s.Do([&] { resize = s.TakePresentedCells(); });
  s.Show(sample::kFormName);
  EXPECT_GE(oneKey, 1);
  EXPECT_LE(oneKey, 2);  // the new letter (and at most the cell the cursor left)
  EXPECT_EQ(resize, 25 * 80);
}

// Every cell with its attribute and glyph, as one text.
std::string Cells(const Session& s) {
  std::string all;
  for (int row = 0; row < forms::kScreenRows; ++row) {
    for (int col = 0; col < forms::kScreenCols; ++col) {
      const forms::Cell c = s.CellAt(row, col);
      all += static_cast<char>(c.ch);
      all += static_cast<char>('A' + c.attr);
      all += static_cast<char>('a' + c.line);
    }
  }
  return all;
}

// Whatever the user does, the screen redrawn piece by piece equals a redraw from scratch.
TEST(Screen, PartialRedrawsAgreeWithAFullRedraw) {
  Session s;
  const char* steps[] = {"x", "y", "BSpace", "Tab", "Space", "Tab", "Down", "F4", "Down",
                         "Enter", "Tab", "End", "Up", "b", "Tab", "Tab", "Down", "Tab",
                         "Tab", "Down", "Tab", "z", "Right", "q", "BTab", "Home"};
  int checked = 0;
  for (const char* step : steps) {
    s.Keys(step).Do([&, step] {
      const std::string partial = Cells(s);
      const int row = s.CursorRow(), col = s.CursorCol();
      forms::RedrawAll();
      EXPECT_EQ(partial, Cells(s)) << "after " << step;
      EXPECT_EQ(row, s.CursorRow());
      EXPECT_EQ(col, s.CursorCol());
      ++checked;
    });
  }
  s.Show(sample::kFormName);
  EXPECT_EQ(checked, static_cast<int>(std::size(steps)));
}

TEST(Screen, NarrowTextBoxScrollsAndPlacesTheCursor) {
  Session s;
  ScopedForm form({
      .name = "Narrow",
      .caption = "Narrow",
      .top = 2, .left = 0, .height = 5, .width = 20,
      .controls = {{forms::kTextBox, "DocText", "", 0, 2, 1, 10, 0}},
  });
  // Inside row 3, box at columns 3 to 12.
  auto box = [&] { return s.Row(3).substr(3, 10); };
  s.Type("ABCDEFGHIJKLMNO");
  s.Do([&] {
    EXPECT_EQ(box(), "GHIJKLMNO ");  // the end in view, the cursor after it
    EXPECT_EQ(s.CursorRow(), 3);
    EXPECT_EQ(s.CursorCol(), 12);
  });
  s.Keys("Home").Do([&] {
    EXPECT_EQ(box(), "ABCDEFGHIJ");
    EXPECT_EQ(s.CursorCol(), 3);
  });
  s.Keys("Right Right DC BSpace").Type("x").Keys("IC").Type("yz");
  s.Do([&] { EXPECT_EQ(forms::Ctl("Narrow", "DocText").Text(), "AxyzFGHIJKLMNO"); });
  // Code-page bytes (here 0x84, a-umlaut in code page 437) go into the text as they are.
  s.Keys("End").Key(0x84).Do([&] {
    const std::string text = forms::Ctl("Narrow", "DocText").Text();
    EXPECT_EQ(static_cast<unsigned char>(text.back()), 0x84);
    EXPECT_EQ(s.CellAt(3, 11).ch, 0x84);
  });
  s.Show("Narrow");
}

TEST(Screen, TimersRunOnTheVirtualClockWhileTheirFormIsLoaded) {
  Session s(5000);
  int fast = 0, stopped = 0, below = 0;
  ScopedForm top({
      .name = "TimerTop",
      .caption = "Top",
      .controls = {{forms::kTimer, "Fast", "", 0, 0, 1, 1, 0, {.interval = 250}},
                   {forms::kTimer, "Stopped", "", 0, 0, 1, 1, 0, {.disabled = true, .interval = 100}}},
      .handlers = {{"Fast", forms::kOnTimer, [&] { ++fast; }},
                   {"Stopped", forms::kOnTimer, [&] { ++stopped; }}},
  });
  ScopedForm under({
      .name = "TimerBelow",
      .caption = "Below",
      .controls = {{forms::kTimer, "Slow", "", 0, 0, 1, 1, 0, {.interval = 1000}}},
      .handlers = {{"Slow", forms::kOnTimer, [&] { ++below; }},
                   {"TimerBelow", forms::kOnLoad, [] {}}},
  });
  s.Do([] { forms::Form("TimerTop").Show(); });  // above the other, which keeps its timer
  s.Wait(1000).Do([&] {
    EXPECT_EQ(fast, 4);
    EXPECT_EQ(below, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(s.NowMs(), 6000);
    forms::Ctl("TimerTop", "Fast").SetEnabled(false);
  });
  s.Wait(2000).Do([&] {
    EXPECT_EQ(fast, 4);
    EXPECT_EQ(below, 3);
    forms::Form("TimerTop").Unload();
    forms::Form("TimerBelow").Unload();
  });
  s.Show("TimerBelow");
  EXPECT_EQ(s.NowMs(), 8000);
  forms::Delay(1500);  // a plain wait moves the clock without handling input
  EXPECT_EQ(forms::NowMs(), 9500);
}

}  // namespace
