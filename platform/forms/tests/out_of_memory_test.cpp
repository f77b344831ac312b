// Memory that runs out while a form is shown: the form whose Show was running is closed, the
// handler tells the user, and the form it was opened from goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace {

using forms::testing::ScopedForm;
using forms::testing::Session;

// Handlers and scripted steps append here in the order they run, so comparing the whole log checks
// the order of events and shows that nothing extra happened.
std::vector<std::string> gLog;
// Read by Inner's Load handler. While it is true, each attempt to open Inner runs out before the
// form is up.
bool gLoadFails = false;

void Log(const std::string& s) { gLog.push_back(s); }
// Throws the exception directly instead of using up memory, so the failure comes at an exact point
// and the handler still has memory to work with.
[[noreturn]] void RunOut() { throw std::bad_alloc(); }

// Outer opens Inner; Inner opens Deep or a message box, or runs out in a handler or in its
// Load. Every way back is logged.
class OutOfMemory : public ::testing::Test {
 protected:
  // Runs after the members below are constructed, so the handler is installed while the session
  // already exists.
  void SetUp() override {
    gLog.clear();
    gLoadFails = false;
    forms::OnOutOfMemory([](std::string_view name, std::string_view caption) {
      Log("closed " + std::string(name) + " (" + std::string(caption) + ")");
      forms::MsgBox("Out of memory in " + std::string(caption), forms::kMsgOk, "Title");
    });
  }
  // Declared before the forms, so it is destroyed after them: each ScopedForm puts its definition
  // back while the session is still there.
  Session s;
  ScopedForm outer{{
      .name = "Outer",
      .caption = "Outer caption",
      .controls = {{forms::kButton, "OpenButton", "&Open", 0, 0, 1, 10, 0},
                   {forms::kButton, "PingButton", "&Ping", 0, 12, 1, 10, 1}},
      .handlers = {{"OpenButton", forms::kOnClick,
                    [] {
                      forms::Form("Inner").Show();
                      // Reached only when Show returns normally. If the exception travelled
                      // through Outer's handler, this entry would be missing from the log.
                      Log("Outer goes on");
                    }},
                   {"PingButton", forms::kOnClick, [] { Log("Outer ping"); }}},
  }};
  // The Unload entry appears when Inner is closed with Esc, but the expected logs have none when
  // Inner is closed because it ran out.
  ScopedForm inner{{
      .name = "Inner",
      .caption = "Inner caption",
      .top = 5, .left = 10, .height = 8, .width = 40,
      .controls = {{forms::kButton, "FailButton", "&Fail", 0, 0, 1, 10, 0},
                   {forms::kButton, "DeepButton", "&Deep", 0, 12, 1, 10, 1},
                   {forms::kButton, "BoxButton", "&Box", 0, 24, 1, 10, 2},
                   {forms::kButton, "PingButton", "&Ping", 2, 0, 1, 10, 3}},
      .handlers = {{"Inner", forms::kOnLoad,
                    [] {
                      // Logged before the throw, so a Load that fails still leaves its entry.
                      Log("Inner Load");
                      if (gLoadFails) RunOut();
                    }},
                   {"Inner", forms::kOnUnload, [] { Log("Inner Unload"); }},
                   {"FailButton", forms::kOnClick,
                    [] {
                      Log("Inner runs out");
                      RunOut();
                    }},
                   {"DeepButton", forms::kOnClick,
                    [] {
                      forms::Form("Deep").Show();
                      Log("Inner goes on");
                    }},
                   {"BoxButton", forms::kOnClick,
                    [] {
                      forms::MsgBox("A question", forms::kMsgOkCancel, "Title");
                      Log("not reached");
                    }},
                   {"PingButton", forms::kOnClick, [] { Log("Inner ping"); }}},
  }};
  ScopedForm deep{{
      .name = "Deep",
      .caption = "Deep caption",
      .top = 8, .left = 20, .height = 5, .width = 30,
      .controls = {{forms::kButton, "FailButton", "&Fail", 0, 0, 1, 10, 0}},
      .handlers = {{"FailButton", forms::kOnClick, [] { RunOut(); }}},
  }};
};

TEST_F(OutOfMemory, TheFormThatRanOutIsClosedAndTheOneBelowGoesOn) {
  struct Case {
    const char* what;
    bool loadFails;
    const char* keys;  // in Inner
    std::vector<std::string> log;
  };
  // In the last case M-d opens Deep, M-f runs out there, M-p then pings Inner, and Escape unloads
  // Inner, which lets Outer go on.
  const Case cases[] = {
      {"in a handler", false, "M-f",
       {"Inner Load", "Inner runs out", "closed Inner (Inner caption)", "Outer goes on", "Outer ping"}},
      {"in its Load", true, "",
       {"Inner Load", "closed Inner (Inner caption)", "Outer goes on", "Outer ping"}},
      // Deep is closed; Inner, below it, goes on and takes the next keys.
      {"in a form it opened", false, "M-d M-f M-p Escape",
       {"Inner Load", "closed Deep (Deep caption)", "Inner goes on", "Inner ping", "Inner Unload",
        "Outer goes on", "Outer ping"}},
  };
  // All cases share one session, so the log and the message box record are emptied each round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gLog.clear();
    s.ClearMessageBoxes();
    gLoadFails = c.loadFails;
    std::vector<std::string> screens;
    // The handler's message box is answered OK by default and takes no scripted key, so this step
    // runs once Outer is on top again.
    s.Keys("M-o").Keys(c.keys).Do([&] {
      screens.push_back(s.ScreenText());
      gLoadFails = false;
    });
    // Outer and Inner both have a Ping button on Alt+P, so the log entry tells which of them got
    // the key.
    s.Keys("M-p").Do([&] {
      EXPECT_EQ(forms::ActiveForm().Name(), "Outer");
      EXPECT_FALSE(forms::Form("Inner").IsLoaded());
      EXPECT_FALSE(forms::Form("Deep").IsLoaded());
    });
    s.Keys("Escape");
    // True means that Show returned without EndProgram; an exception that got out would fail the
    // outer check.
    EXPECT_NO_THROW(EXPECT_TRUE(s.Show("Outer")));
    EXPECT_EQ(gLog, c.log);
    // Stops the test here when the count is wrong, because the next checks index the first record.
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].title, "Title");
    EXPECT_EQ(s.MessageBoxes()[0].text,
              std::string("Out of memory in ") + (c.loadFails || std::string(c.keys) == "M-f"
                                                      ? "Inner caption"
                                                      : "Deep caption"));
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].find("Deep caption"), std::string::npos);
    EXPECT_EQ(screens[0].find("Inner caption"), std::string::npos);
    EXPECT_NE(screens[0].find("Outer caption"), std::string::npos);
  }
}

// A message box is not the form that failed: the form that showed it is closed.
TEST_F(OutOfMemory, RunningOutInAMessageBoxClosesTheFormThatShowedIt) {
  // With automatic answers the box would return at once and the failing step would run in Inner's
  // own loop. Now the box runs the script, so the exception starts inside it.
  s.InteractiveMessageBoxes();
  s.Keys("M-o M-b").Do([] {
    Log("box up");
    RunOut();
  });
  s.Keys("Enter M-p Escape");  // OK in the handler's message, then Outer
  EXPECT_NO_THROW(EXPECT_TRUE(s.Show("Outer")));
  // There is no "not reached" entry: the exception leaves MsgBox and abandons the rest of the
  // BoxButton handler.
  EXPECT_EQ(gLog, (std::vector<std::string>{"Inner Load", "box up", "closed Inner (Inner caption)",
                                            "Outer goes on", "Outer ping"}));
}

// When the handler itself runs out, the failure goes on to the next form out.
TEST_F(OutOfMemory, RunningOutInTheHandlerClosesTheNextFormOut) {
  int calls = 0;
  forms::OnOutOfMemory([&](std::string_view name, std::string_view) {
    Log("closed " + std::string(name));
    // The first call, for Inner, throws out of the handler itself. The second, for Outer, returns,
    // so Base goes on.
    if (++calls == 1) RunOut();
  });
  ScopedForm base({
      .name = "Base",
      .caption = "Base",
      .controls = {{forms::kButton, "OpenButton", "&Open", 0, 0, 1, 10, 0}},
      .handlers = {{"OpenButton", forms::kOnClick,
                    [] {
                      forms::Form("Outer").Show();
                      Log("Base goes on");
                    }}},
  });
  s.Keys("M-o M-o M-f Escape");
  EXPECT_NO_THROW(EXPECT_TRUE(s.Show("Base")));
  // "Outer goes on" is missing because Outer's click handler was abandoned when the second failure
  // closed Outer.
  EXPECT_EQ(gLog, (std::vector<std::string>{"Inner Load", "Inner runs out", "closed Inner",
                                            "closed Outer", "Base goes on"}));
}

// The form closed is gone for good: its timers fire no more, and the handler is told the
// caption the form showed, not the one it was made with.
TEST_F(OutOfMemory, TheClosedFormsTimersStopAndItsShownCaptionIsTold) {
  int ticks = 0;
  ScopedForm timed({
      .name = "Timed",
      .caption = "Made caption",
      .controls = {{forms::kTimer, "Tick", "", 0, 0, 1, 1, 0, {.interval = 1000}},
                   {forms::kButton, "FailButton", "&Fail", 0, 0, 1, 10, 1}},
      .handlers = {{"Tick", forms::kOnTimer, [&] { ++ticks; }},
                   {"FailButton", forms::kOnClick,
                    [] {
                      // Changed just before the failure, so the made caption and the shown one
                      // differ when the handler is called.
                      forms::Form("Timed").SetCaption("Shown caption");
                      RunOut();
                    }}},
  });
  ScopedForm base({
      .name = "Base",
      .caption = "Base",
      .controls = {{forms::kButton, "OpenButton", "&Open", 0, 0, 1, 10, 0}},
      .handlers = {{"OpenButton", forms::kOnClick, [] { forms::Form("Timed").Show(); }}},
  });
  // Stays -1 if the step that sets it does not run, which fails the check for at least 2 ticks.
  int ticksWhenClosed = -1;
  // With a 1000 ms interval, 2500 ms give ticks at about 1000 and 2000. The later 5000 ms would
  // add about five more if the timer were still alive.
  s.Keys("M-o").Wait(2500).Keys("M-f").Do([&] { ticksWhenClosed = ticks; }).Wait(5000);
  s.Keys("Escape");
  EXPECT_NO_THROW(EXPECT_TRUE(s.Show("Base")));
  EXPECT_GE(ticksWhenClosed, 2);
  EXPECT_EQ(ticks, ticksWhenClosed);
  EXPECT_EQ(gLog, std::vector<std::string>{"closed Timed (Shown caption)"});
}

TEST_F(OutOfMemory, WithoutAHandlerAndForOtherExceptionsNothingIsCaught) {
  // Thrown while Inner is shown over Outer, so it has to pass through both Show calls to reach the
  // test.
  s.Keys("M-o").Do([] { throw std::runtime_error("other"); });
  EXPECT_THROW(s.Show("Outer"), std::runtime_error);
  // Each part starts with no form loaded, since an exception ended the Show before it.
  forms::UnloadAll();
  forms::OnOutOfMemory(nullptr);
  s.Keys("M-o M-f");
  EXPECT_THROW(s.Show("Outer"), std::bad_alloc);
  // The handler from SetUp shows a box whenever it is called, so an empty record means neither
  // exception reached it.
  EXPECT_TRUE(s.MessageBoxes().empty());
  forms::UnloadAll();
  // EndProgram still ends the program through every form.
  forms::OnOutOfMemory([](std::string_view, std::string_view) { Log("not expected"); });
  s.Keys("M-o").Do([] { forms::EndProgram(); });
  EXPECT_FALSE(s.Show("Outer"));
  // Counts one entry instead of comparing the whole log, which also holds the Inner Load entries
  // of all three parts.
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "not expected"), 0);
}

// A test session leaves no handler behind.
TEST(OutOfMemorySession, EndsWithTheHandler) {
  {
    // The inner block ends this session before the next one starts, as only one may exist at a
    // time.
    Session s;
    forms::OnOutOfMemory([](std::string_view, std::string_view) {});
  }
  Session s;
  ScopedForm f({
      .name = "Lone",
      .caption = "Lone",
      .controls = {{forms::kButton, "OKButton", "&OK", 0, 0, 1, 10, 0}},
  });
  s.Do([] { RunOut(); });
  // Had the empty handler survived, Lone would be closed quietly and Show would return instead of
  // throwing.
  EXPECT_THROW(s.Show("Lone"), std::bad_alloc);
}

}  // namespace
