// The settings file as a user may have it: with CR line ends as DOS line input reads them,
// linked on purpose to a shared one, or write-protected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/testing.h"

namespace {

using dosfs::testing::TempDrive;

class SettingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvo::ResetSharedState();
    norvo::UserDir = drive.Dos();
    norvo::SettingsFilePath = norvo::UserDir + "norvo.ini";
  }
  TempDrive drive;
  forms::testing::Session session;
};

// A CR ends a line by itself, so in CR CR LF the spare characters must neither reach the value nor
// disturb the lines after it: SENDER-NAME=Ann followed by CR CR LF gives just Ann.
TEST_F(SettingsFilesTest, CrLineEndsEndLinesAndLeaveNoCrInAValue) {
  struct Case {
    const char* bytes;
    std::int16_t coverPage;
    const char* sender;
  } cases[] = {
      {"[Norvo]\r\rCOVER-PAGE=NO\r\r\nSENDER-NAME=Ann\r\r\n", 0, "Ann"},  // CR CR LF
      {"[Norvo]\rCOVER-PAGE=YES\rSENDER-NAME=Bob\r", 1, "Bob"},        // CR only
      {"COVER-PAGE=NO\r\nSENDER-NAME=Cy\n", 0, "Cy"},                   // CR LF and LF
  };
  for (const Case& c : cases) {
    drive.WriteHostFile("norvo.ini", c.bytes);
    // Starts from the opposite value, 1 where 0 is expected, so a result left by the case before
    // cannot pass.
    norvo::CoverPage = 1 - c.coverPage;
    norvo::LoadSettings();
    EXPECT_EQ(norvo::CoverPage, c.coverPage) << c.bytes;
    EXPECT_EQ(norvo::SenderName, c.sender) << c.bytes;
  }
}

TEST_F(SettingsFilesTest, ALinkedSettingsFileIsSavedIntoWhatItNames) {
  drive.MakeHostDir("team");
  drive.WriteHostFile("team/norvo.ini", "[Norvo]\r\nSENDER-NAME=Team\r\n");
  // The relative target is resolved from the directory of the link, so it names the file in team
  // on the same drive.
  ASSERT_EQ(symlink("team/norvo.ini", drive.Host("norvo.ini").c_str()), 0);
  norvo::LoadSettings();
  EXPECT_EQ(norvo::SenderName, "Team");
  norvo::SenderName = "Team Two";
  ASSERT_EQ(norvo::SaveSettings(), 0);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not show that the save kept the
  // link.
  ASSERT_EQ(lstat(drive.Host("norvo.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(drive.ReadHostFile("team/norvo.ini")->find("SENDER-NAME=Team Two\r\n"),
            std::string::npos);
}

TEST_F(SettingsFilesTest, AWriteProtectedSettingsFileIsLeftAsItWas) {
  drive.WriteHostFile("norvo.ini", "[Norvo]\r\nSENDER-NAME=Kept\r\n");
  // Mode 0444 refuses writing. Renaming a new file over this one would need only a writable
  // directory, so the save has to honour the file's own mode, and the refusal must leave both
  // content and mode unchanged.
  chmod(drive.Host("norvo.ini").c_str(), 0444);
  norvo::SenderName = "Changed";
  EXPECT_EQ(norvo::SaveSettings(), dosfs::kErrAccessDenied);
  EXPECT_EQ(drive.ReadHostFile("norvo.ini"), "[Norvo]\r\nSENDER-NAME=Kept\r\n");
  struct stat st {};
  ASSERT_EQ(stat(drive.Host("norvo.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

}  // namespace
