// Start-up: the shared paths from NORVOUSR, the settings, the seed and the command line.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "client/settings/settings.h"
#include "client/shell/startup.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/testing.h"

namespace {

using dosfs::testing::TempDrive;

// Stand-ins for the forms start-up can open; each notes that it was shown and what the
// shared state held at that moment.
struct Shown {
  std::string form, jobOriginal;
  int documentGiven;
};

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    // The shared state outlives each test, so whatever an earlier one left has to go first.
    norvo::ResetSharedState();
    for (const char* name : {"SrMain", "SendForm", "PhoneBookForm", "Statusform", "CustomizeForm"}) {
      const std::string n = name;
      // The vector holds pointers, so when it grows the forms themselves stay where they were
      // built. The handler takes its own copy of n, since the loop's string is gone by the time
      // the form loads.
      fixtures.emplace_back(std::make_unique<forms::testing::ScopedForm>(forms::FormDef{
          .name = n,
          .caption = n,
          .top = 2, .left = 2, .height = 5, .width = 30,
          .controls = {{forms::kButton, "OKButton", "&OK", 1, 1, 1, 10, 0}},
          .handlers = {{n, forms::kOnLoad,
                        [this, n] { shown.push_back({n, norvo::JobOriginal, norvo::DocumentGiven}); }}},
      }));
    }
  }
  // Runs start-up with this command line; true when it ended the program itself.
  bool Start(const std::string& commandLine) {
    // Drops the records of earlier starts, so that shown describes this one alone.
    shown.clear();
    dosfs::SetCommandLineText(commandLine);
    // Run gives false when First_Load ended the program, hence the negation.
    return !session.Run([] { norvo::First_Load(); });
  }

  TempDrive drive;
  forms::testing::Session session;
  std::vector<std::unique_ptr<forms::testing::ScopedForm>> fixtures;
  std::vector<Shown> shown;
};

TEST_F(StartupTest, CommandLineChoosesTheFirstForm) {
  struct Case {
    const char* line;
    const char* form;
    // The expected JobOriginal: upper-cased, with outer blanks gone and inner ones kept, so "SEND
    // a b  " gives "A B".
    const char* document;
    int documentGiven;
    bool ends;  // the program ends when the form closes
  } cases[] = {
      {"", "SrMain", "", 0, false},
      {"    ", "SrMain", "", 0, false},
      {"send c:\\docs\\letter.txt", "SendForm", "C:\\DOCS\\LETTER.TXT", -1, true},
      {"SEND", "SendForm", "", 0, true},
      {"SEND   a b  ", "SendForm", "A B", -1, true},
      {"   Send  x.txt", "SendForm", "X.TXT", -1, true},
      {"send m\x81ller.txt", "SendForm", "M\x81LLER.TXT", -1, true},  // only a-z change case
      {"PHONEBOOK further words", "PhoneBookForm", "", 0, true},
      {"phonebook", "PhoneBookForm", "", 0, true},
      {"status", "Statusform", "", 0, true},
      {"CuStOmIzE now", "CustomizeForm", "", 0, true},
      {"HELP", "SrMain", "", 0, false},
      {"SENDX", "SrMain", "", 0, false},
      {"SENDX letter.txt", "SrMain", "", 0, false},
      {"SEND\tletter.txt", "SrMain", "", 0, false},  // only blanks separate the word
  };
  for (const Case& c : cases) {
    // Clears the previous row's document, so the result of a row does not depend on the rows
    // before it.
    norvo::JobOriginal.clear();
    const bool ended = Start(c.line);
    // An assertion rather than an expectation, because the lines below index shown[0] and must not
    // run when no form was opened.
    ASSERT_EQ(shown.size(), 1u) << c.line;
    EXPECT_EQ(shown[0].form, c.form) << c.line;
    EXPECT_EQ(shown[0].jobOriginal, c.document) << c.line;
    EXPECT_EQ(shown[0].documentGiven, c.documentGiven) << c.line;
    EXPECT_EQ(ended, c.ends) << c.line;
  }
}

// Memory that runs out in the first form closes it with a message and goes on as after its
// close: back from SrMain, or the end of the program after a form the command line named.
TEST_F(StartupTest, RunningOutOfMemoryInAFormClosesItWithAMessage) {
  struct Case {
    const char* line;
    const char* form;
    bool ends;
    const char* shownCaption = nullptr;  // the caption the form shows when memory runs out
    const char* named = nullptr;         // what the message calls it, when not its name
  } cases[] = {{"", "SrMain", false},
               {"PHONEBOOK", "PhoneBookForm", true},
               {"", "SrMain", false, "Main Menu", "Main Menu"},
               {"", "SrMain", false, "", "The window"}};
  for (const Case& c : cases) {
    session.ClearMessageBoxes();
    std::string top;
    session.Do([&] {
      top = forms::ActiveForm().Name();
      if (c.shownCaption) forms::ActiveForm().SetCaption(c.shownCaption);
      throw std::bad_alloc();
    });
    bool ended = false;
    EXPECT_NO_THROW(ended = Start(c.line)) << c.line;
    EXPECT_EQ(top, c.form);
    EXPECT_EQ(ended, c.ends) << c.line;
    EXPECT_FALSE(forms::Form(c.form).IsLoaded()) << c.line;
    ASSERT_EQ(session.MessageBoxes().size(), 1u) << c.line;
    const forms::testing::MsgBoxRecord& box = session.MessageBoxes()[0];
    // (The stand-in forms' captions are their names.)
    EXPECT_EQ(box.text,
              "Not enough memory - " + std::string(c.named ? c.named : c.form) + " was closed");
    EXPECT_EQ(box.title, "Norvo");
    EXPECT_EQ(box.style, forms::kMsgOk);
  }
}

TEST_F(StartupTest, PathsAreTheUserDirectoryAsAPlainPrefix) {
  struct Case {
    // An empty optional stands for a variable that is not set; the paths are then bare file names
    // such as norvoq.dat.
    std::optional<std::string> norvousr;
    std::string prefix;
  } cases[] = {
      {"F:\\FAX\\JOE\\", "F:\\FAX\\JOE\\"},
      {"F:\\FAX\\JOE", "F:\\FAX\\JOE"},  // no separator is added
      {std::nullopt, ""},
      {"  spaced\\ ", "  spaced\\ "},  // taken unchanged
  };
  for (const Case& c : cases) {
    dosfs::SetFakeEnv("NORVOUSR", c.norvousr);
    Start("");
    EXPECT_EQ(norvo::UserDir, c.prefix);
    // With F:\FAX\JOE, which lacks the final backslash, the expected path is F:\FAX\JOEnorvoq.dat.
    EXPECT_EQ(norvo::QueueFilePath, c.prefix + "norvoq.dat");
    EXPECT_EQ(norvo::LockFilePath, c.prefix + "locked.lck");
    EXPECT_EQ(norvo::WorkFilePath, c.prefix + "norvoq.wrk");
    EXPECT_EQ(norvo::SettingsFilePath, c.prefix + "norvo.ini");
    EXPECT_EQ(norvo::PhoneBookPath, c.prefix + "KEYBOOK.PBK");  // no settings file: the default
    // With no settings file to read, the retry count is its default.
    EXPECT_EQ(norvo::ErrorRetry, 2);
    EXPECT_TRUE(session.MessageBoxes().empty());
  }
}

TEST_F(StartupTest, SettingsAreLoadedAndGiveThePhoneBook) {
  drive.MakeHostDir("joe");
  // The file is made as joe/NORVO.INI while start-up asks for norvo.ini under JOE\, so the lookup
  // has to ignore case. The blank before the 4 must not spoil the number.
  drive.WriteHostFile("joe/NORVO.INI", "[Norvo]\r\nERROR-RETRY= 4\r\nPHONE-BOOK=T:\\joe\\CLIENTS.PBK\r\n");
  dosfs::SetFakeEnv("NORVOUSR", drive.Dos("JOE\\"));
  // A stale value from before the start. SEND without a document must leave 0, which shows that
  // start-up clears the flag itself.
  norvo::DocumentGiven = -1;
  Start("SEND");
  EXPECT_EQ(norvo::ErrorRetry, 4);
  EXPECT_EQ(norvo::DefaultPhoneBook, "T:\\joe\\CLIENTS.PBK");
  EXPECT_EQ(norvo::PhoneBookPath, "T:\\joe\\CLIENTS.PBK");
  EXPECT_EQ(norvo::DocumentGiven, 0);
}

TEST_F(StartupTest, TheRandomGeneratorIsSeededFromTheTimeOfDay) {
  auto firstNumberAt = [&](int hour, int minute) {
    dosfs::SetFixedTime({2026, 12, 22, hour, minute, 0});
    // Puts the generator in the same state before each start. If start-up did not seed it, 9:30
    // and 9:31 would draw the same number and the last check would fail.
    dosfs::Randomize(1);  // whatever came before
    Start("");
    // The wide range makes it unlikely that two different seeds give the same first number.
    return dosfs::RandomBelow(50000);
  };
  const std::uint32_t a = firstNumberAt(9, 30);
  // The same time must repeat the number, which shows that the seed depends on the clock alone.
  EXPECT_EQ(firstNumberAt(9, 30), a);
  EXPECT_NE(firstNumberAt(9, 31), a);
}

}  // namespace
