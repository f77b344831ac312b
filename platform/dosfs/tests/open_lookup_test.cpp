// Opens find their file as resolution does: the name exactly as given when it exists, else a
// case-insensitive match (first in byte order), else a new file under the name as given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

namespace {

using dosfs::testing::TempDrive;

class OpenLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.MakeHostDir("Docs");
    drive.WriteHostFile("Docs/Dear.txt", "dear\r\n");
    drive.WriteHostFile("Both", "upper\r\n");
    drive.WriteHostFile("both", "lower\r\n");
    drive.WriteHostFile("LINK", "not me\r\n");
    ASSERT_EQ(symlink("gone", drive.Host("link").c_str()), 0);  // exact name, no target
  }

  // The first line of the file opened for text input, or "error N".
  static std::string FirstLine(const std::string& dos) {
    dosfs::File f;
    if (const int err = f.OpenInput(dos); err != 0) return "error " + std::to_string(err);
    std::string line;
    f.ReadLine(line);
    return line;
  }

  TempDrive drive;
};

TEST_F(OpenLookupTest, ReadingFindsExactThenCaseInsensitiveMatches) {
  struct Case {
    const char* dos;
    const char* first;
  } cases[] = {
      {"T:\\Docs\\Dear.txt", "dear"},          // exact
      {"T:\\DOCS\\DEAR.TXT", "dear"},          // every component in another case
      {"T:\\Docs\\DEAR.TXT", "dear"},          // only the last one
      {"T:\\Both", "upper"},                   // exact wins over the other case
      {"T:\\both", "lower"},
      {"T:\\BOTH", "upper"},                   // no exact name: first in byte order
      {"T:\\Docs\\Missing.txt", "error 53"},   // not found
      {"T:\\Nowhere\\Dear.txt", "error 76"},   // no such directory
      {"T:\\Docs", "error 75"},                // a directory is no file
      {"T:\\link", "error 5"},  // the exact name is a link (to nothing): refused, no other case
  };
  for (const Case& c : cases) EXPECT_EQ(FirstLine(c.dos), c.first) << c.dos;
}

TEST_F(OpenLookupTest, WritingUsesAnExistingNameInAnyCaseElseTheNameAsGiven) {
  {
    dosfs::File f;
    ASSERT_EQ(f.OpenOutput("T:\\BOTH"), 0);  // replaces "Both", the first match
    ASSERT_EQ(f.WriteLine("new"), 0);
    ASSERT_EQ(f.Close(), 0);
  }
  EXPECT_EQ(drive.ReadHostFile("Both"), "new\r\n");
  EXPECT_EQ(drive.ReadHostFile("both"), "lower\r\n");
  {
    dosfs::File f;
    ASSERT_EQ(f.OpenBinary("T:\\docs\\Fresh.Bin", dosfs::Access::ReadWrite), 0);
    ASSERT_EQ(f.Write("x", 1), 0);
  }
  EXPECT_EQ(drive.ReadHostFile("Docs/Fresh.Bin"), "x");
  EXPECT_EQ(drive.ListHost("Docs"), "Dear.txt Fresh.Bin");
  dosfs::File f;
  EXPECT_EQ(f.OpenBinary("T:\\Nowhere\\x", dosfs::Access::Write), dosfs::kErrPathNotFound);
}

TEST_F(OpenLookupTest, StationLockTakesTheCompanionFileInAnyCase) {
  drive.WriteHostFile("queue.lck", "");
  dosfs::StationLock a, b, c;
  ASSERT_EQ(a.TryAcquire("T:\\queue.lck"), 0);
  EXPECT_EQ(b.TryAcquire("T:\\QUEUE.LCK"), dosfs::kErrSharingViolation);  // the same file
  a.Release();
  EXPECT_EQ(b.TryAcquire("T:\\QUEUE.LCK"), 0);
  EXPECT_EQ(c.TryAcquire("T:\\Other.lck"), 0);  // missing: made under the name as given
  EXPECT_TRUE(drive.HostExists("Other.lck"));
  EXPECT_FALSE(drive.HostExists("QUEUE.LCK"));
}

TEST_F(OpenLookupTest, ReplacingAFileUnderItsExactNameKeepsItsPermissions) {
  ASSERT_EQ(chmod(drive.Host("Docs/Dear.txt").c_str(), 0640), 0);
  ASSERT_EQ(dosfs::ReplaceWithLines("T:\\Docs\\Dear.txt", {"new"}), 0);
  EXPECT_EQ(drive.ReadHostFile("Docs/Dear.txt"), "new\r\n");
  struct stat st {};
  ASSERT_EQ(stat(drive.Host("Docs/Dear.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(drive.ListHost("Docs"), "Dear.txt");
}

}  // namespace
