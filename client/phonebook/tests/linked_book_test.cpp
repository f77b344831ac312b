// Phone books a user linked on purpose to share them, and books the user may not change:
// the channel works on what the link points to, and a refusal by the file's permissions comes
// at once, not after the retries meant for a moment's sharing conflict.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/phonebook/phonebook.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace norvo {
namespace {

TEST(LinkedPhoneBook, ReadAndSavedThroughTheLinkWhichStays) {
  dosfs::testing::TempDrive drive;
  drive.MakeHostDir("shared");
  drive.WriteHostFile("shared/TEAM.PBK", "ann^Ann^^1^\r\n");
  ASSERT_EQ(symlink(drive.Host("shared/TEAM.PBK").c_str(), drive.Host("KEYBOOK.PBK").c_str()), 0);
  const std::string book = drive.Dos("KEYBOOK.PBK");

  PhoneChannel ch;
  ASSERT_EQ(ch.OpenRead(book), 0);
  std::string record;
  std::int16_t atEnd = 0;
  ASSERT_EQ(ReadPhoneRecord(ch, record, atEnd), 0);
  EXPECT_EQ(record, "ann^Ann^^1^");
  ASSERT_EQ(ch.OpenReplace(book), 0);
  ASSERT_EQ(WritePhoneRecord(ch, "ann^Ann^^1^"), 0);
  ASSERT_EQ(WritePhoneRecord(ch, "bob^Bob^^2^"), 0);
  ASSERT_EQ(ch.Commit(), 0);

  struct stat st {};
  ASSERT_EQ(lstat(drive.Host("KEYBOOK.PBK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // still the link: the shared book changed
  EXPECT_EQ(drive.ReadHostFile("shared/TEAM.PBK"), "ann^Ann^^1^\r\nbob^Bob^^2^\r\n");
  EXPECT_EQ(drive.ListHost(), "KEYBOOK.PBK shared");
  EXPECT_EQ(drive.ListHost("shared"), "TEAM.PBK");
}

TEST(ReadOnlyPhoneBook, ASaveIsRefusedAtOnceAndTheBookStays) {
  dosfs::testing::TempDrive drive;
  forms::testing::Session session;
  drive.WriteHostFile("RO.PBK", "ann^Ann^^1^\r\n");
  chmod(drive.Host("RO.PBK").c_str(), 0444);
  PhoneChannel ch;
  ASSERT_EQ(ch.OpenRead(drive.Dos("RO.PBK")), 0);  // it can still be read for the lists
  ch.Close();
  const auto before = forms::NowMs();
  EXPECT_EQ(ch.OpenReplace(drive.Dos("RO.PBK")), dosfs::kErrAccessDenied);
  dosfs::File writer;
  EXPECT_EQ(writer.OpenBinary(drive.Dos("RO.PBK"), dosfs::Access::ReadWrite,
                              dosfs::Sharing::Compatibility, dosfs::Links::Follow),
            dosfs::kErrAccessDenied);
  EXPECT_EQ(forms::NowMs(), before);  // no retries
  EXPECT_EQ(drive.ReadHostFile("RO.PBK"), "ann^Ann^^1^\r\n");
}

}  // namespace
}  // namespace norvo
