// The send form when leaving a field raises a message box (a time the When to Send box
// refuses): the access key or click that caused the leave must not press its button; the
// user stays on the form.
// test-libs: norvo_client
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/send/tests/send_fixture.h"

namespace norvo::sendtest {
namespace {

// An access key, or a click at a screen cell (the form stands at row 1, column 6; its
// inside one cell further).
struct Leave {
  const char* what;
  const char* keys;
  int row, col;
  friend void PrintTo(const Leave& l, std::ostream* os) { *os << l.what; }
};

class LeaveRaisingAMessage : public SendFixture, public ::testing::WithParamInterface<Leave> {};

TEST_P(LeaveRaisingAMessage, DoesNotPressTheButtonThatCausedIt) {
  const Leave& c = GetParam();
  bool stayed = false;
  s.Do([] {
    SendCtl("SendNameText").SetText("Ann");
    SendCtl("SendnumberText").SetText("555");
  });
  s.Keys("M-w").Type("25:00");
  if (c.keys) {
    s.Keys(c.keys);
  } else {
    s.Click(c.row, c.col);
  }
  s.Do([&] {
    stayed = forms::Form("SendForm").IsShown();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid Time - Specify as HH:MM"});
    EXPECT_EQ(SendCtl("IncludeCoverPageBox").Value(), 0) << "the box was ticked";
    EXPECT_EQ(SendCtl("WhenToSendCombo").Text(), "ASAP");
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_TRUE(stayed) << "the button was pressed and the form closed";
  EXPECT_TRUE(Jobs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    AccessKeysAndClicks, LeaveRaisingAMessage,
    ::testing::Values(Leave{"AltO", "M-o", 0, 0}, Leave{"ClickOK", nullptr, 2 + 19 + 1, 7 + 40 + 5},
                      Leave{"AltC", "M-c", 0, 0},
                      Leave{"ClickCancel", nullptr, 2 + 19 + 1, 7 + 56 + 5},
                      Leave{"AltI", "M-i", 0, 0},
                      Leave{"ClickIncludeCoverPage", nullptr, 2 + 14, 7 + 42}),
    [](const ::testing::TestParamInfo<Leave>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace norvo::sendtest
