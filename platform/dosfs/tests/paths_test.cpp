// Drive table, DOS path resolution and listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

namespace {

using dosfs::testing::TempDrive;

// Folds a failure into the returned text, so a comparison with a host path that goes wrong prints
// the DOS error number, such as "error 3", instead of an empty string. The number also goes to
// err, which is set to 0 on success.
std::string Resolved(std::string_view dos, int* err = nullptr) {
  std::string host;
  const int e = dosfs::ResolvePath(dos, host);
  if (err != nullptr) *err = e;
  return e == 0 ? host : "error " + std::to_string(e);
}

// Both and both differ only in case, so these tests need a host file system that tells case apart;
// on one that does not, the second write would overwrite the first.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.MakeHostDir("Docs");
    drive.MakeHostDir("Docs/Letters");
    drive.WriteHostFile("Docs/Letters/Dear.txt", "x");
    drive.WriteHostFile("Docs/readme", "x");
    drive.WriteHostFile("Both", "upper");
    drive.WriteHostFile("both", "lower");
  }
  TempDrive drive;
};

TEST_F(PathsTest, ComponentsResolveExactFirstThenIgnoringCase) {
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive's folder
  } cases[] = {
      {"T:\\Docs\\Letters\\Dear.txt", "Docs/Letters/Dear.txt"},
      {"T:\\DOCS\\LETTERS\\DEAR.TXT", "Docs/Letters/Dear.txt"},
      {"t:/docs/letters/dear.txt", "Docs/Letters/Dear.txt"},
      {"T:\\docs\\.\\letters\\..\\README", "Docs/readme"},
      {"T:Docs\\Readme", "Docs/readme"},                // relative to the drive's current directory
      {"\\docs\\readme", "Docs/readme"},                 // root of the current drive
      {"docs//letters\\\\dear.txt", "Docs/Letters/Dear.txt"},
      {"T:\\Both", "Both"},                              // exact match wins
      {"T:\\both", "both"},
      {"T:\\BOTH", "Both"},                              // no exact match: first in byte order
      {"T:\\Docs\\New File.txt", "Docs/New File.txt"},   // a new file keeps its name as given
      {"T:\\DOCS\\Letters\\DEAR.TXT\\", "Docs/Letters/Dear.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolved(c.dos), drive.Host(c.host)) << c.dos;
  }
}

TEST_F(PathsTest, BadPathsGiveTheirErrorNumbers) {
  struct Case {
    // A std::string and not a const char*, because one entry holds a NUL: its explicit length of
    // 11 keeps the "byte" after it, where a C string would end at "nul".
    std::string dos;
    int err;
  } cases[] = {
      {"", dosfs::kErrBadFileName},
      {"T:\\a<b", dosfs::kErrBadFileName},
      {"T:\\a|b", dosfs::kErrBadFileName},
      {"T:\\*.PBK", dosfs::kErrBadFileName},
      {"T:\\what?", dosfs::kErrBadFileName},
      {"T:\\a:b", dosfs::kErrBadFileName},
      {"T:\\tab\there", dosfs::kErrBadFileName},
      {std::string("T:\\nul\0byte", 11), dosfs::kErrBadFileName},
      {"1:\\x", dosfs::kErrBadFileName},
      {"Q:\\x", dosfs::kErrPathNotFound},            // drive not in the table
      {"T:\\nowhere\\x.txt", dosfs::kErrPathNotFound},
      {"T:\\Docs\\readme\\x", dosfs::kErrPathNotFound},  // a file used as a directory
      {"T:\\..\\etc", dosfs::kErrPathNotFound},          // above the root of the drive
      {"T:\\Docs\\..\\..", dosfs::kErrPathNotFound},
      {"T:\\" + std::string(5000, 'a'), dosfs::kErrBadFileName},
  };
  for (const Case& c : cases) {
    int err = 0;
    // The returned text is dropped; only the number matters here. A path that resolves leaves err
    // at 0 and so fails the comparison.
    Resolved(c.dos, &err);
    EXPECT_EQ(err, c.err) << c.dos;
  }
}

TEST(DriveTable, ReadFromTheEnvironment) {
  TempDrive t;
  t.MakeHostDir("fax");
  t.MakeHostDir("fax/JOE");
  // Of these entries "bad" has no "=" and "7" is no letter, so both are skipped. The lower-case c
  // is stored as C, F loses its trailing slash, and the second F adds no second drive.
  dosfs::SetFakeEnv("NORVODRIVES", "c=/;F=" + t.Host("fax") + "/;bad;7=/x;M=" + t.Host("missing") +
                                       ";F=" + t.Host("fax"));
  // The reload has to follow the change of the variable, since the expectations below are about
  // the table built from the new value.
  dosfs::ReloadDrives();
  EXPECT_EQ(dosfs::Drives(), (std::vector<char>{'C', 'F', 'M'}));
  EXPECT_EQ(dosfs::DriveRoot('f'), t.Host("fax"));
  EXPECT_EQ(Resolved("F:\\joe"), t.Host("fax/JOE"));
  // C is the host root here, so a host path with "c:" before it is a valid DOS path; forward
  // slashes count as separators.
  EXPECT_EQ(Resolved("c:" + t.Host("fax/JOE")), t.Host("fax/JOE"));
  EXPECT_EQ(dosfs::DriveStatus('F'), 0);
  // A drive whose folder is missing stays in the table and reports not ready, while a letter that
  // was never listed gives path not found.
  EXPECT_EQ(dosfs::DriveStatus('M'), dosfs::kErrDiskNotReady);
  EXPECT_EQ(dosfs::DriveStatus('Z'), dosfs::kErrPathNotFound);
  int err = 0;
  Resolved("M:\\x", &err);
  EXPECT_EQ(err, dosfs::kErrDiskNotReady);
  EXPECT_EQ(dosfs::ChangeDrive('M'), dosfs::kErrDiskNotReady);
  // Both C (/) and F (the fax folder) contain this file. The deeper root must win, or the answer
  // would be a long path on C.
  EXPECT_EQ(dosfs::DosPathOfHost(t.Host("fax/JOE/a.txt")), "F:\\JOE\\a.txt");
  EXPECT_EQ(dosfs::DosPathOfHost("/usr/bin"), "C:\\usr\\bin");
}

TEST(DriveTable, WithoutTheVariableCIsTheHostRootAndTheCurrentDirectoryTheHosts) {
  TempDrive t;
  t.MakeHostDir("Home");
  t.WriteHostFile("Home/Letter.txt", "x");
  dosfs::SetFakeEnv("NORVODRIVES", std::nullopt);
  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that run later.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // Must come before ReloadDrives, as the drive's current directory is expected to be the host's
  // at that moment.
  ASSERT_EQ(chdir(t.Host("Home").c_str()), 0);
  dosfs::ReloadDrives();
  EXPECT_EQ(dosfs::Drives(), std::vector<char>{'C'});
  EXPECT_EQ(dosfs::CurrentDrive(), 'C');
  EXPECT_EQ(dosfs::CurrentDirectory(), dosfs::DosPathOfHost(t.Host("Home")));
  EXPECT_EQ(Resolved("LETTER.TXT"), t.Host("Home/Letter.txt"));
  // A host path starts with a slash, which in DOS terms means the root of the current drive. With
  // C at the host root it resolves to itself.
  EXPECT_EQ(Resolved(t.Host("Home/Letter.txt")), t.Host("Home/Letter.txt"));
  EXPECT_EQ(Resolved("..\\home\\letter.txt"), t.Host("Home/Letter.txt"));
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(PathsTest, CurrentDirectoryPerDrive) {
  EXPECT_EQ(dosfs::CurrentDrive(), 'T');
  EXPECT_EQ(dosfs::CurrentDirectory(), "T:\\");
  EXPECT_EQ(dosfs::ChangeDirectory("docs\\LETTERS"), 0);
  EXPECT_EQ(dosfs::CurrentDirectory(), "T:\\Docs\\Letters");  // names as on disk
  EXPECT_EQ(Resolved("dear.txt"), drive.Host("Docs/Letters/Dear.txt"));
  EXPECT_EQ(Resolved("..\\readme"), drive.Host("Docs/readme"));
  // A file is no directory to change to. This refusal and the next must leave the current
  // directory as it was, which is checked right after them.
  EXPECT_EQ(dosfs::ChangeDirectory("T:\\Docs\\readme"), dosfs::kErrPathNotFound);
  EXPECT_EQ(dosfs::ChangeDirectory("T:\\nothing"), dosfs::kErrPathNotFound);
  EXPECT_EQ(dosfs::CurrentDirectory(), "T:\\Docs\\Letters");
  // Changing the directory of another drive does not change the current drive.
  EXPECT_EQ(dosfs::ChangeDirectory("C:\\"), 0);
  EXPECT_EQ(dosfs::CurrentDrive(), 'T');
  EXPECT_EQ(dosfs::ChangeDrive('c'), 0);
  EXPECT_EQ(dosfs::CurrentDirectory(), "C:\\");
  // T keeps its own directory while C is current; the relative T: paths below start from there.
  EXPECT_EQ(dosfs::CurrentDirectory('T'), "T:\\Docs\\Letters");
  std::string full;
  // From T:\Docs\Letters the first ".." gives Docs, the second the root, and the third would climb
  // above it, so the path fails although DOCS exists.
  EXPECT_EQ(dosfs::FullPath("T:..\\..\\..\\DOCS", full), dosfs::kErrPathNotFound);
  EXPECT_EQ(dosfs::FullPath("T:..\\README", full), 0);
  EXPECT_EQ(full, "T:\\Docs\\readme");
}

TEST(CodePageNames, HostNamesAreUtf8AndDosNamesCodePageBytes) {
  TempDrive t;
  dosfs::SetCodePage(437);
  // A hex escape takes in every hex digit that follows it. The letters after the escapes in this
  // test (l, L, r) are none; before a letter from a to f the literal would have to be split.
  t.WriteHostFile("M\xC3\xBCller.pbk", "x");  // "Müller.pbk" in UTF-8
  // CP437: 0x81 is u-umlaut, 0x9A its capital.
  EXPECT_EQ(Resolved("T:\\M\x81ller.pbk"), t.Host("M\xC3\xBCller.pbk"));
  // Case is ignored for accented letters too: 0x9A has to match the name on disk that holds the
  // small letter.
  EXPECT_EQ(Resolved("T:\\M\x9ALLER.PBK"), t.Host("M\xC3\xBCller.pbk"));
  std::vector<std::string> files;
  ASSERT_EQ(dosfs::ListFiles("T:\\", "*.PBK", files), 0);
  EXPECT_EQ(files, std::vector<std::string>{"M\x81ller.pbk"});
  EXPECT_EQ(dosfs::CreateNewFile("T:\\\x84rger.txt"), 0);  // a-umlaut
  EXPECT_TRUE(t.HostExists("\xC3\xA4rger.txt"));
}

TEST(Listing, DirectoriesAndFilesMatchingAPatternSortedIgnoringCase) {
  TempDrive t;
  for (const char* d : {"zeta", "Alpha", "beta", ".hidden"}) t.MakeHostDir(d);
  for (const char* f : {"keybook.PBK", "Clients.pbk", "a.pbk.txt", "notes.txt", "B.PBK", ".x.pbk",
                        "NOEXT"}) {
    t.WriteHostFile(f, "");
  }
  t.MakeHostDir("dir.pbk");
  // Host names that no DOS path can name: each would be a dead entry in a file list.
  // (Made directly: the fixture's helpers read a backslash as a separator.)
  ASSERT_EQ(mkdir((t.Root() + "/sub\\dir").c_str(), 0755), 0);
  for (const char* f : {"back\\slash.pbk", "colon:.pbk", "star*.pbk", "tab\t.pbk"}) {
    std::ofstream(t.Root() + "/" + f) << "";
    // Proves the file was really made; otherwise its absence from the listings below would show
    // nothing.
    ASSERT_TRUE(std::ifstream(t.Root() + "/" + f)) << f;
  }
  std::vector<std::string> names;
  ASSERT_EQ(dosfs::ListDirectories("T:\\", names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "dir.pbk", "zeta"}));
  // Without a backslash this means T's current directory, still the root here. The vector is
  // reused, so the listing must replace the directory names already in it.
  ASSERT_EQ(dosfs::ListFiles("t:", "*.PBK", names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"B.PBK", "Clients.pbk", "keybook.PBK"}));
  // Each listed name must also open as a path, which is why names holding a backslash, colon, star
  // or tab are left out.
  for (const std::string& n : names) EXPECT_TRUE(dosfs::FileExists("T:\\" + n)) << n;
  ASSERT_EQ(dosfs::ListFiles("T:\\", "*.*", names), 0);
  // Seven ordinary files were made and .x.pbk is hidden, which leaves six. NOEXT is among them, as
  // *.* also takes names without a dot.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(dosfs::ListFiles("T:\\nothing", "*.*", names), dosfs::kErrPathNotFound);
  EXPECT_EQ(dosfs::ListFiles("T:\\notes.txt", "*.*", names), dosfs::kErrPathNotFound);
}

TEST(Listing, DosPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"KEYBOOK.PBK", "*.PBK", true},   {"keybook.pbk", "*.PBK", true},
      {"KEYBOOK.PBKX", "*.PBK", false}, {"PBK", "*.PBK", false},
      {"A.B.PBK", "*.PBK", true},       {"ABC.TXT", "A?C.*", true},
      {"AC.TXT", "A?C.*", false},       {"NOEXT", "*.*", true},
      {"X", "*", true},                 {"FD12.TX", "FD*.TX", true},
      {"FD12.TXT", "FD*.TX", false},    {"\x81.pbk", "\x9A.PBK", true},
  };
  for (const Case& c : cases) {
    // The pattern must cover the whole name: *.PBK refuses KEYBOOK.PBKX for its extra letter and
    // PBK for its missing dot. A "?" between letters stands for exactly one character, so A?C.*
    // takes ABC.TXT but not AC.TXT.
    EXPECT_EQ(dosfs::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
  }
}

}  // namespace
