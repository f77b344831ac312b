// The wait box: its dots, its timing on the toolkit's virtual clock, and that each wait
// starts again from the layout's caption.
#include "client/shell/waitbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

// The wait label's text in each repainted frame (row 11 is the box's first inside row).
std::vector<std::string> LabelFrames(forms::testing::Session& s) {
  std::vector<std::string> labels;
  for (const auto& frame : s.TakeRefreshFrames()) {
    std::string row = frame.substr(11 * 81 + 27, 30);
    labels.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  }
  return labels;
}

TEST(WaitBox, AddsADotEachSecondAndClosesWhenTheTicksRunOut) {
  struct Case {
    std::int16_t seconds;
    int dots;
    std::int16_t ticksAfter;
  };
  // 0 or less closes at the first tick as well.
  const Case cases[] = {{1, 1, 0}, {0, 1, -1}, {-3, 1, -4}, {10, 10, 0}, {INT16_MIN, 1, INT16_MIN}};
  for (const auto& c : cases) {
    forms::testing::Session s(1000);
    std::string screen;
    s.OnShow("Plswait", [&] { screen = s.ScreenText(); });
    const auto realStart = std::chrono::steady_clock::now();
    norvo::ShowWaitBox(7, c.seconds);
    const auto real = std::chrono::steady_clock::now() - realStart;

    EXPECT_EQ(s.NowMs() - 1000, 1000 * c.dots) << "seconds " << c.seconds;
    EXPECT_LT(real, std::chrono::milliseconds(500));
    EXPECT_EQ(norvo::WaitAttempt, 7);
    EXPECT_EQ(norvo::WaitTicks, c.ticksAfter);
    EXPECT_FALSE(forms::Form("Plswait").IsLoaded());
    std::vector<std::string> expected;
    for (int k = 1; k <= c.dots; ++k) expected.push_back("  Please Wait ..." + std::string(k, '.'));
    EXPECT_EQ(LabelFrames(s), expected) << "seconds " << c.seconds;
    // The box at row 10, column 26, with its caption and the label's layout text.
    EXPECT_NE(screen.find("Norvo Velk Access"), std::string::npos);
    EXPECT_EQ(screen.substr(10 * 81 + 26, 1), "+");
    EXPECT_EQ(screen.substr(11 * 81 + 27, 17), "  Please Wait ...");
  }
}

TEST(WaitBox, EachWaitStartsFromTheLayoutCaptionAndEscDoesNotCutItShort) {
  forms::testing::Session s;
  norvo::ShowWaitBox(1, 2);
  s.TakeRefreshFrames();
  s.Keys("Escape Escape");  // the box closes itself only
  norvo::ShowWaitBox(2, 3);
  EXPECT_EQ(LabelFrames(s), (std::vector<std::string>{"  Please Wait ....",
                                                      "  Please Wait .....",
                                                      "  Please Wait ......"}));
  EXPECT_EQ(s.NowMs(), 5000);
  EXPECT_EQ(s.PendingSteps(), 0u);
}

TEST(WaitBox, TimeSpentByTheScriptCountsTowardsTheWait) {
  forms::testing::Session s;
  std::vector<int> ticksSeen;
  s.Wait(2500).Do([&] { ticksSeen.push_back(norvo::WaitTicks); });
  norvo::ShowWaitBox(1, 4);
  EXPECT_EQ(ticksSeen, (std::vector<int>{2}));  // two ticks had passed after 2.5 seconds
  EXPECT_EQ(s.NowMs(), 4000);
}

}  // namespace
