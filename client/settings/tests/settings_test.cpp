// The settings file: defaults, the layout byte for byte, the line rules and failed saves.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/testing.h"

namespace {

using dosfs::testing::TempDrive;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norvo::ResetSharedState();
    norvo::UserDir = drive.Dos();
    norvo::SettingsFilePath = norvo::UserDir + "norvo.ini";
    // LoadSettings never resets ConfirmMode, so a value from an earlier test could otherwise carry
    // over.
    norvo::ConfirmMode.clear();
  }
  // Loads a settings file made of `bytes`.
  void LoadFrom(const std::string& bytes) {
    drive.WriteHostFile("norvo.ini", bytes);
    norvo::LoadSettings();
  }
  TempDrive drive;
  forms::testing::Session session;  // the toolkit's virtual clock for the save's retries
};

const std::string kBlank100(100, ' ');

// The values set first differ from the defaults, so the checks show that LoadSettings assigns them
// even with no file: ErrorRetry goes from 9 to 2, and SenderAddress2 from "old" to 100 blanks.
TEST_F(SettingsTest, NoFileLeavesTheDefaults) {
  norvo::CoverPage = 1;
  norvo::ErrorRetry = 9;
  norvo::RetryInterval = 9;
  norvo::FineResolution = 0;
  norvo::CoverPageOnly = 1;
  norvo::SenderName = "old";
  norvo::SetSenderAddress(2, "old");
  norvo::ConfirmMode = "kept";
  norvo::LoadSettings();
  EXPECT_EQ(norvo::CoverPage, 0);
  EXPECT_EQ(norvo::ErrorRetry, 2);
  EXPECT_EQ(norvo::RetryInterval, 5);
  EXPECT_EQ(norvo::FineResolution, 1);
  EXPECT_EQ(norvo::CoverPageOnly, 0);
  EXPECT_EQ(norvo::SenderName, "");
  EXPECT_EQ(norvo::SenderAddress2, kBlank100);
  EXPECT_EQ(norvo::ConfirmMode, "kept");  // loading never resets it
  EXPECT_EQ(norvo::DefaultPhoneBook, drive.Dos("KEYBOOK.PBK"));
}

// Fixes the order and spelling of the lines; CoverPageOnly has none because it is not stored. A
// number of zero or more has a blank where a negative one has its minus: 2 is written as
// ERROR-RETRY= 2 and -3 as ERROR-RETRY=-3.
TEST_F(SettingsTest, SavedLayoutByteForByte) {
  norvo::LoadSettings();
  ASSERT_EQ(norvo::SaveSettings(), 0);
  const std::string expected = "[Norvo]\r\nCOVER-PAGE=NO\r\nSENDER-NAME=\r\nADDRESS1=" + kBlank100 +
                               "\r\nADDRESS2=" + kBlank100 + "\r\nADDRESS3=" + kBlank100 +
                               "\r\nERROR-RETRY= 2\r\nRETRY-INTERVAL= 5\r\nCONFIRM=\r\n"
                               "RESOLUTION=FINE\r\nPHONE-BOOK=" + drive.Dos("KEYBOOK.PBK") + "\r\n";
  EXPECT_EQ(drive.ReadHostFile("norvo.ini"), expected);  // and no end-of-file character

  norvo::CoverPage = 1;
  norvo::SenderName = "Joe Bloggs";
  norvo::SetSenderAddress(1, "1 High Street");
  norvo::ErrorRetry = -3;
  norvo::RetryInterval = 15;
  norvo::ConfirmMode = "Mail on failure";
  norvo::FineResolution = 0;
  norvo::DefaultPhoneBook = "F:\\FAX\\clients.pbk";
  ASSERT_EQ(norvo::SaveSettings(), 0);
  const std::string changed = "[Norvo]\r\nCOVER-PAGE=YES\r\nSENDER-NAME=Joe Bloggs\r\nADDRESS1=" +
                              std::string("1 High Street") + std::string(87, ' ') + "\r\nADDRESS2=" +
                              kBlank100 + "\r\nADDRESS3=" + kBlank100 +
                              "\r\nERROR-RETRY=-3\r\nRETRY-INTERVAL= 15\r\nCONFIRM=Mail on failure\r\n"
                              "RESOLUTION=STANDARD\r\nPHONE-BOOK=F:\\FAX\\clients.pbk\r\n";
  EXPECT_EQ(drive.ReadHostFile("norvo.ini"), changed);
  // The second save replaced the first and left no other file beside it.
  EXPECT_EQ(drive.ListHost(), "norvo.ini");
}

TEST_F(SettingsTest, SaveThenLoadGivesBackTheState) {
  norvo::CoverPage = 1;
  norvo::SenderName = "M\x81ller & Sons";  // code page bytes stay as they are
  // The literal is split because a hex escape takes every hex digit that follows: \xE1e would be
  // read as one character code.
  norvo::SetSenderAddress(1, "Hauptstra\xE1" "e 5");
  norvo::SetSenderAddress(3, std::string(100, 'x'));
  norvo::ErrorRetry = 7;
  norvo::RetryInterval = -1;
  norvo::ConfirmMode = "Never";
  norvo::FineResolution = 0;
  norvo::DefaultPhoneBook = "C:\\BOOKS\\KEYBOOK.PBK";
  ASSERT_EQ(norvo::SaveSettings(), 0);
  const auto saved = std::make_tuple(norvo::CoverPage, norvo::SenderName, norvo::SenderAddress1,
                                     norvo::SenderAddress2, norvo::SenderAddress3, norvo::ErrorRetry,
                                     norvo::RetryInterval, norvo::ConfirmMode, norvo::FineResolution,
                                     norvo::DefaultPhoneBook);
  // The other values go through their defaults inside LoadSettings, but ConfirmMode would keep
  // "Never" and pass without being read from the file.
  norvo::ConfirmMode.clear();
  norvo::LoadSettings();
  EXPECT_EQ(std::make_tuple(norvo::CoverPage, norvo::SenderName, norvo::SenderAddress1,
                            norvo::SenderAddress2, norvo::SenderAddress3, norvo::ErrorRetry,
                            norvo::RetryInterval, norvo::ConfirmMode, norvo::FineResolution,
                            norvo::DefaultPhoneBook),
            saved);
}

// Each row is loaded as a file of its own, and LoadSettings sets the defaults first, so no row
// depends on the one before. Rows for skipped lines check a default, such as ErrorRetry 2 after
// UNKNOWN=1. Reading a number stops at the first character that does not fit: -1e9 gives -1, while
// a value with its exponent would have been clamped to -32768.
TEST_F(SettingsTest, LineRules) {
  struct Case {
    const char* line;
    std::function<bool()> holds;
    const char* what;
  } cases[] = {
      {"cover-page=no", [] { return norvo::CoverPage == 0; }, "key and value in any case"},
      {"COVER-PAGE=YES\r\nCOVER-PAGE = NO", [] { return norvo::CoverPage == 1; }, "a key ending in a blank is skipped"},
      {"COVER-PAGE=MAYBE", [] { return norvo::CoverPage == 1; }, "anything but NO is yes"},
      {"COVER-PAGE=  no  ", [] { return norvo::CoverPage == 0; }, "values are stripped"},
      {"RESOLUTION=LOW", [] { return norvo::FineResolution == 1; }, "anything but STANDARD is fine"},
      {"resolution=Standard", [] { return norvo::FineResolution == 0; }, "STANDARD in any case"},
      {"ERROR-RETRY=3 tries", [] { return norvo::ErrorRetry == 3; }, "number at the start"},
      {"ERROR-RETRY=x", [] { return norvo::ErrorRetry == 0; }, "no number gives 0"},
      {"ERROR-RETRY=3.4", [] { return norvo::ErrorRetry == 3; }, "rounded down"},
      {"ERROR-RETRY=3.6", [] { return norvo::ErrorRetry == 4; }, "rounded up"},
      {"RETRY-INTERVAL=2.5", [] { return norvo::RetryInterval == 2; }, "halves to even"},
      {"RETRY-INTERVAL= -7", [] { return norvo::RetryInterval == -7; }, "negative"},
      {"RETRY-INTERVAL=99999", [] { return norvo::RetryInterval == 32767; }, "clamped to 16 bits"},
      {"ERROR-RETRY=-1e9", [] { return norvo::ErrorRetry == -1; }, "no exponent: -1"},
      {"ERROR-RETRY=-99999999999999999999", [] { return norvo::ErrorRetry == -32768; }, "clamped"},
      {"SENDER-NAME=  Joe  Bloggs ", [] { return norvo::SenderName == "Joe  Bloggs"; }, "inner blanks kept"},
      {"SENDER-NAME=a=b", [] { return norvo::SenderName == "a=b"; }, "the first = splits"},
      {"sender-name=lower Case", [] { return norvo::SenderName == "lower Case"; }, "value keeps its case"},
      {"ADDRESS2=  Flat 3", [] { return norvo::SenderAddress2 == "Flat 3" + std::string(94, ' '); }, "blank-filled"},
      {"CONFIRM=On Failure", [] { return norvo::ConfirmMode == "On Failure"; }, "confirm"},
      {"PHONE-BOOK=c:\\Books\\a.pbk", [] { return norvo::DefaultPhoneBook == "c:\\Books\\a.pbk"; }, "book"},
      {"PHONE-BOOK=", [] { return norvo::DefaultPhoneBook.empty(); }, "an empty value is a value"},
      {"[Norvo]", [] { return norvo::SenderName.empty() && norvo::CoverPage == 0; }, "section line"},
      {"UNKNOWN=1", [] { return norvo::ErrorRetry == 2; }, "other keys skipped"},
      {"=5", [] { return norvo::ErrorRetry == 2; }, "empty key"},
  };
  for (const Case& c : cases) {
    LoadFrom(std::string(c.line) + "\r\n");
    EXPECT_TRUE(c.holds()) << c.line << ": " << c.what;
  }
}

TEST_F(SettingsTest, LongValuesAreCutToTheirFirst100Characters) {
  const std::string name(150, 'n');
  // The address value has 103 characters. The cut to 100 leaves 99 times a and one blank,
  // stripping removes that blank, and filling puts one back; bc is lost.
  LoadFrom("SENDER-NAME=" + name + "\r\nADDRESS1=" + std::string(99, 'a') + "  bc\r\n");
  EXPECT_EQ(norvo::SenderName, std::string(100, 'n'));
  EXPECT_EQ(norvo::SenderAddress1, std::string(99, 'a') + " ");  // cut, then stripped, then filled
  // Blanks in front count towards the 100: 98 blanks and ab are kept, and stripping leaves ab.
  // Stripping before the cut would have given abcdef.
  LoadFrom("SENDER-NAME=" + std::string(98, ' ') + "abcdef\r\n");
  EXPECT_EQ(norvo::SenderName, "ab");
}

TEST_F(SettingsTest, LaterLinesOverrideAndBadInputLoadsWhatItCan) {
  LoadFrom("ERROR-RETRY=4\r\nERROR-RETRY=6\r\n");
  EXPECT_EQ(norvo::ErrorRetry, 6);
  // Ctrl-Z ends the file; binary bytes and a missing last line end are no obstacle.
  LoadFrom(std::string("SENDER-NAME=Joe\x01\xFF\0x\nRETRY-INTERVAL=9\x1a\r\nERROR-RETRY=8\r\n", 46));
  // The length 7 is given because of the zero byte: J, o, e, \x01, \xFF, \0 and x. Without it the
  // expected string would end after 5 bytes.
  EXPECT_EQ(norvo::SenderName, std::string("Joe\x01\xFF\0x", 7));
  EXPECT_EQ(norvo::RetryInterval, 9);
  EXPECT_EQ(norvo::ErrorRetry, 2);
  LoadFrom("COVER-PAGE=YES");  // no line end at all
  EXPECT_EQ(norvo::CoverPage, 1);
  // The key alone is 1,048,576 characters long. It matches no setting, so the line is skipped and
  // the CONFIRM line after it is still found.
  LoadFrom(std::string(1 << 20, 'k') + "=v\r\nCONFIRM=after a huge line");
  EXPECT_EQ(norvo::ConfirmMode, "after a huge line");
  LoadFrom("CONFIRM=lf only\nSENDER-NAME=x\n");
  EXPECT_EQ(norvo::ConfirmMode, "lf only");
  EXPECT_EQ(norvo::SenderName, "x");
}

TEST_F(SettingsTest, AFailedSaveLeavesTheOldFile) {
  LoadFrom("SENDER-NAME=Old Name\r\n");
  const std::string old = *drive.ReadHostFile("norvo.ini");
  norvo::SenderName = "New Name";

  // The disk fills up half-way through the file.
  const pid_t pid = fork();
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
    // the write fails with an error that SaveSettings can return.
    signal(SIGXFSZ, SIG_IGN);
    // 200 bytes is less than the file needs, since the three address lines alone hold 300
    // characters.
    rlimit lim{200, 200};
    setrlimit(RLIMIT_FSIZE, &lim);
    // _exit skips the exit handlers and stream buffers copied from the parent. The result travels
    // as the exit status, of which the parent sees only the low 8 bits.
    _exit(norvo::SaveSettings());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), dosfs::kErrDiskFull);
  EXPECT_EQ(drive.ReadHostFile("norvo.ini"), old);
  EXPECT_EQ(drive.ListHost(), "norvo.ini");

  // Another station keeps the file open throughout: the save gives up with the conflict.
  {
    // The reader has its own scope so that it is closed before the next save, which then succeeds.
    // The retries run on the session's virtual clock.
    dosfs::File reader;
    ASSERT_EQ(reader.OpenInput(norvo::SettingsFilePath), 0);
    EXPECT_EQ(norvo::SaveSettings(), dosfs::kErrSharingViolation);
    EXPECT_EQ(drive.ReadHostFile("norvo.ini"), old);
  }
  EXPECT_EQ(norvo::SaveSettings(), 0);
  norvo::LoadSettings();
  EXPECT_EQ(norvo::SenderName, "New Name");

  // A user directory that does not exist: nothing is made, and no message.
  norvo::SettingsFilePath = drive.Dos("nodir\\norvo.ini");
  EXPECT_EQ(norvo::SaveSettings(), dosfs::kErrPathNotFound);
  // Holds for the whole test: SaveSettings only returns the number, and telling the user is left
  // to the caller, as the Customize form does.
  EXPECT_TRUE(session.MessageBoxes().empty());
}

}  // namespace
