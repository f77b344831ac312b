// A phone book keeps a rewrite journal only in the user's directory: there a journal a stopped
// station left is settled when the book is read or saved; a book anywhere else never looks
// at what lies at its journal name.
#include <gtest/gtest.h>

#include <string>

#include "client/phonebook/phonebook.h"
#include "client/shell/state.h"
#include "platform/dosfs/journal.h"
#include "platform/dosfs/testing.h"

namespace norvo {
namespace {

std::string ReadBook(const std::string& path) {
  PhoneChannel ch;
  EXPECT_EQ(ch.OpenRead(path), 0);
  std::string all, record;
  std::int16_t atEnd = 0;
  while (ReadPhoneRecord(ch, record, atEnd) == 0 && atEnd == 0) all += record + "\n";
  return all;
}

TEST(BookJournal, OnlyABookInTheUserDirectoryHasItsJournalSettled) {
  dosfs::testing::TempDrive t;
  t.MakeHostDir("user");
  t.MakeHostDir("shared");
  UserDir = t.Dos("user\\");
  const std::string committed = dosfs::journal::Encode("KEYBOOK.PBK", "NEW ^ New ^ ^ 1 ^\r\n");
  const std::string torn = committed.substr(0, committed.size() / 2);
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete journal" : "torn journal");
    for (const char* dir : {"user", "shared"}) {
      SCOPED_TRACE(dir);
      const std::string book = std::string(dir) + "\\KEYBOOK.PBK";
      const std::string journal = std::string(dir) + "\\KEYBOOK.PB$";
      t.WriteHostFile(book, "OLD ^ Old ^ ^ 0 ^\r\n");
      t.WriteHostFile(journal, complete ? committed : torn);
      const bool own = std::string(dir) == "user";
      EXPECT_EQ(ReadBook(t.Dos(book)),
                own && complete ? "NEW ^ New ^ ^ 1 ^\n" : "OLD ^ Old ^ ^ 0 ^\n");
      EXPECT_EQ(t.HostExists(journal), !own);
      if (!own) {
        EXPECT_EQ(t.ReadHostFile(journal), complete ? committed : torn);
      }
      // A save of a book elsewhere leaves it too.
      PhoneChannel out;
      ASSERT_EQ(out.OpenReplace(t.Dos(book)), 0);
      ASSERT_EQ(WritePhoneRecord(out, "SAVED ^ Saved ^ ^ 2 ^"), 0);
      ASSERT_EQ(out.Commit(), 0);
      EXPECT_EQ(ReadBook(t.Dos(book)), "SAVED ^ Saved ^ ^ 2 ^\n");
      EXPECT_EQ(t.HostExists(journal), !own);
      unlink(t.Host(journal).c_str());
    }
  }
  ResetSharedState();
}

}  // namespace
}  // namespace norvo
