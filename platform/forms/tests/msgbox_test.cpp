// Message boxes: the button each style returns, default buttons, titles, and the scripted
// answers of the test harness.
#include <gtest/gtest.h>

#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

using forms::testing::Session;

// Checks message boxes through a test session in two modes. With InteractiveMessageBoxes the box
// is drawn and takes queued keys, so the steps must be queued before Run or Show starts the code
// that opens it. Without it, MsgBox takes its answer from the scripted queue. In both modes the
// session records the boxes, and the tests compare that record with the returned answer.
TEST(MsgBox, EachStyleReturnsTheChosenButton) {
  struct Case {
    int style;
    const char* keys;
    int expected;
  };
  const Case cases[] = {
      {0, "Enter", forms::kOK},       {0, "Escape", forms::kOK},
      {0, "Tab Space", forms::kOK},   {1, "Enter", forms::kOK},
      {1, "Tab Enter", forms::kCancel}, {1, "Escape", forms::kCancel},
      {1, "M-c", forms::kCancel},     {48, "Enter", forms::kOK},
      {48, "Escape", forms::kOK},     {289, "Enter", forms::kCancel},  // Cancel is the default
      {289, "Tab Enter", forms::kOK}, {289, "M-o", forms::kOK},
      {289, "Escape", forms::kCancel},
  };
  for (const auto& c : cases) {
    Session s;
    s.InteractiveMessageBoxes().Keys(c.keys);
    int answer = 0;
    s.Run([&] { answer = forms::MsgBox("Delete this entry?", c.style, "Norvo"); });
    EXPECT_EQ(answer, c.expected) << "style " << c.style << " keys " << c.keys;
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].answer, c.expected);
    // No step may be left over: had the box closed on the Tab of "Tab Space", the Space would
    // still be pending.
    EXPECT_EQ(s.PendingSteps(), 0u) << "the box took keys that were not its own";
  }
}

TEST(MsgBox, ShowsTextTitleSymbolAndButtons) {
  struct Case {
    int style;
    const char* title;
    const char* mark;  // what stands on the screen besides the text
    bool cancel;
  };
  const Case cases[] = {{0, "Norvo", "", false},
                        {1, "Norvo", "", true},
                        {48, "Norvo", "(!)", false},
                        {289, "", "(?)", true}};
  for (const auto& c : cases) {
    Session s;
    std::string screen;
    // The screen is copied by a queued step because the box is up only while MsgBox waits for
    // input.
    s.InteractiveMessageBoxes().Do([&] { screen = s.ScreenText(); });
    s.Run([&] { forms::MsgBox("Phone Book Not Found", c.style, c.title); });
    EXPECT_NE(screen.find("Phone Book Not Found"), std::string::npos) << screen;
    EXPECT_NE(screen.find("OK"), std::string::npos);
    // Compared both ways, so a stray Cancel on an OK-only box fails as well as a missing one.
    EXPECT_EQ(screen.find("Cancel") != std::string::npos, c.cancel) << screen;
    // Searching for an empty text succeeds at position 0, so cases without a mark skip the check.
    if (*c.mark) {
      EXPECT_NE(screen.find(c.mark), std::string::npos) << screen;
    }
    if (*c.title) {
      EXPECT_NE(screen.find(std::string(" ") + c.title + " "), std::string::npos) << screen;
    } else {
      // An empty title leaves the top of the frame a plain line.
      const auto top = screen.find("+-");
      ASSERT_NE(top, std::string::npos);
      const auto end = screen.find("-+", top);
      // The piece runs from after the left corner up to the last dash: in "+----+" top is 0 and
      // end is 4, which gives the four dashes.
      EXPECT_EQ(screen.substr(top + 1, end - top).find_first_not_of('-'), std::string::npos)
          << screen;
    }
  }
}

TEST(MsgBox, ScriptedAnswersAndTheRecord) {
  Session s;
  s.Answer(forms::kCancel);
  EXPECT_EQ(forms::MsgBox("first", 289, "Norvo"), forms::kCancel);
  // The one queued answer went to the first box. The style and title left out here are recorded
  // too, the title as empty.
  EXPECT_EQ(forms::MsgBox("second"), forms::kOK);  // an empty queue answers OK
  ASSERT_EQ(s.MessageBoxes().size(), 2u);
  EXPECT_EQ(s.MessageBoxes()[0].text, "first");
  EXPECT_EQ(s.MessageBoxes()[0].style, 289);
  EXPECT_EQ(s.MessageBoxes()[0].title, "Norvo");
  EXPECT_EQ(s.MessageBoxes()[1].text, "second");
  EXPECT_EQ(s.MessageBoxes()[1].title, "");
  s.ClearMessageBoxes();
  EXPECT_TRUE(s.MessageBoxes().empty());
}

TEST(MsgBox, ABoxOverAFormReturnsToIt) {
  Session s;
  forms::testing::ScopedForm form({
      .name = "AskForm",
      .caption = "Ask",
      .controls = {{forms::kButton, "DeleteButton", "&Delete", 0, 0, 1, 12, 0},
                   {forms::kLabel, "ResultLabel", "", 2, 0, 1, 20, 1}},
      .handlers = {{"DeleteButton", forms::kOnClick,
                    [] {
                      int a = forms::MsgBox("Delete?", 289, "Norvo");
                      forms::Ctl("AskForm", "ResultLabel").SetCaption("answer " + std::to_string(a));
                    }}},
  });
  std::string afterwards;
  // The first Enter presses DeleteButton. In the box, Tab moves from Cancel to OK and the second
  // Enter chooses it, hence "answer 1".
  s.InteractiveMessageBoxes().Keys("Enter Tab Enter");
  s.Do([&] { afterwards = s.ScreenText(); });
  s.Show("AskForm");
  EXPECT_NE(afterwards.find("answer 1"), std::string::npos) << afterwards;
  EXPECT_EQ(afterwards.find("Delete?"), std::string::npos) << afterwards;
}

}  // namespace
