// The column headings of the queued and history lists stand over the columns of the rows as
// they are drawn: each starts where its column starts, and one longer than its column
// ("Reference" over eight characters) ends where the column ends, a blank before the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/views/tests/views_fixture.h"
#include "client/views/views.h"

namespace norvo::viewstest {
namespace {

struct Column {
  const char* heading;
  char fill;  // the letter the job's field is made of
  std::size_t first, last;  // the row's columns, from 1
};

struct ListCase {
  const char* form;
  const char* queueEntry;
  std::vector<Field> fields;
  std::vector<Column> columns;
};

class HeadingsTest : public ViewsTest {};

TEST_F(HeadingsTest, StandOverTheColumnsOfTheRows) {
  const std::string name(25, 'N'), ref(8, 'R'), fax(13, 'F'), status(10, 'S'), time(17, 'P');
  const ListCase cases[] = {
      {kToDoFormName, "QNT:\\U\\FD1.TX",
       {{"#RECIP_NAME", name}, {"#REF", ref}, {"#FAX", fax}, {"#AFTER", time}},
       {{"Recipient Name", 'N', 1, 25},
        {"Reference", 'R', 28, 35},
        {"Phone Number", 'F', 37, 49},
        {"Date/Time", 'P', 53, 69}}},
      {kHistoryFormName, "HNT:\\U\\FD1.TX",
       {{"#RECIP_NAME", name}, {"#REF", ref}, {"#FAX", fax}, {"#STATUS", status},
        {"#PROCESS", time + "PPP"}},
       {{"Recipient Name", 'N', 1, 20},
        {"Reference", 'R', 22, 29},
        {"Phone Number", 'F', 31, 42},
        {"Status", 'S', 45, 54},
        {"Date/Time", 'P', 56, 75}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.form);
    WriteQueue({c.queueEntry});
    std::string bytes;
    for (const auto& [key, value] : c.fields) bytes += std::string(key) + " " + value + "\r\n";
    drive.WriteHostFile("U/FD1.TX", bytes + "\x1a\r\n");
    std::string headings, row;
    session.Do([&] {
      for (int r = 1; r < 25; ++r) {
        if (session.Row(r).find("NNNNNNNNNN") == std::string::npos) continue;
        headings = session.Row(r - 1);
        row = session.Row(r);
        break;
      }
    });
    session.Keys("M-o");
    ASSERT_TRUE(session.Show(c.form));
    ASSERT_FALSE(row.empty()) << session.ScreenText();
    const std::size_t base = row.find('N');  // the screen column of the row's column 1
    for (const Column& col : c.columns) {
      SCOPED_TRACE(col.heading);
      const std::size_t first = base + col.first - 1, last = base + col.last - 1;
      // The row is drawn in those columns.
      EXPECT_EQ(row.substr(first, last - first + 1), std::string(last - first + 1, col.fill));
      const std::size_t length = std::string(col.heading).size();
      const std::size_t width = col.last - col.first + 1;
      const std::size_t start = first - (length > width ? length - width : 0);
      EXPECT_EQ(headings.substr(start, length), col.heading) << "\n" << headings << "\n" << row;
      const char before = headings[start - 1];
      EXPECT_TRUE(before == ' ' || before == '|') << "nothing apart from the heading before\n"
                                                  << headings;
    }
  }
}

}  // namespace
}  // namespace norvo::viewstest
