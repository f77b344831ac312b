// CSV and vCard of phone book entries: what is written, and what a reader makes of files
// other tools write, malformed ones included.
#include "tools/norvoctl/bookfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norvoctl {
namespace {

using ::testing::ElementsAre;

std::vector<Contact> Fields(const std::vector<ReadContact>& read) {
  std::vector<Contact> out;
  for (const ReadContact& r : read) out.push_back(r.fields);
  return out;
}

const std::vector<Contact> kContacts = {
    {"ann", "Ann Archer", "Acme, Inc.", "555-0101", "says \"hi\""},
    {"", "J\xC3\xBCrgen M\xC3\xBCller", "", "+49 711 5550", " padded "},
    {"x;y", "Semi;Colon\\Back", "Org;Unit", "1", ""},
};

TEST(BookFileTest, CsvWritesRfc4180AndReadsItBack) {
  const std::string csv = WriteCsv(kContacts);
  EXPECT_EQ(csv,
            "Nickname,Name,Company,Fax,Other Information\r\n"
            "ann,Ann Archer,\"Acme, Inc.\",555-0101,\"says \"\"hi\"\"\"\r\n"
            ",J\xC3\xBCrgen M\xC3\xBCller,,+49 711 5550,\" padded \"\r\n"
            "x;y,Semi;Colon\\Back,Org;Unit,1,\r\n");
  std::vector<Rejection> rejected;
  EXPECT_EQ(Fields(ReadCsv(csv, rejected)), kContacts);
  EXPECT_TRUE(rejected.empty());
}

// Columns in another order, LF line ends, a quoted field over two lines (kept: the caller
// refuses the line break), blank lines skipped; the line numbers are those of the file.
TEST(BookFileTest, CsvReadsAnyColumnOrderAndCountsLines) {
  const std::string csv =
      "fax,NAME,company,nickname,other information\n"
      "\n"
      "555,Ann,Acme,ann,\n"
      "556,\"Two\nLines\",,,\n"
      "557,Bob,,bob,x\n";
  std::vector<Rejection> rejected;
  const std::vector<ReadContact> read = ReadCsv(csv, rejected);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].fields, (Contact{"ann", "Ann", "Acme", "555", ""}));
  EXPECT_EQ(read[0].number, 3);
  EXPECT_EQ(read[1].fields[kName], "Two\nLines");
  EXPECT_EQ(read[1].number, 4);
  EXPECT_EQ(read[2].number, 6);
  EXPECT_TRUE(rejected.empty());
}

TEST(BookFileTest, CsvRejectsMalformedLinesAndHeaders) {
  struct Case {
    const char* text;
    std::vector<int> lines;  // the rejected lines
    std::size_t kept;
  };
  const Case cases[] = {
      {"Nickname,Name,Company,Fax,Other Information\r\na,b,c,d\r\na,b,c,d,e\r\n", {2}, 1},
      {"Nickname,Name,Company,Fax,Other Information\r\na,\"b\"x,c,d,e\r\na,b\"c,d,e,f\r\n",
       {2, 3}, 0},
      {"Nickname,Name,Company,Fax,Other Information\r\na,\"open,c,d,e\r\n", {2}, 0},
      {"Nickname,Name,Company,Fax\r\na,b,c,d\r\n", {1}, 0},
      {"Nickname,Name,Company,Fax,Other Information,Email\r\n", {1}, 0},
      {"", {1}, 0},
      // A carriage return alone ends no record: the line is refused whole, "f" included.
      {"Nickname,Name,Company,Fax,Other Information\r\na,b,c,d,e\rf,g,h,i,j\r\nk,l,m,n,o\r\n",
       {2}, 1},
      // A quote after the first character of an unquoted field, with the field count right.
      {"Nickname,Name,Company,Fax,Other Information\r\na,b\"x\",c,d,e\r\n", {2}, 0},
      // A quote left open at the end of the file, with the field count right.
      {"Nickname,Name,Company,Fax,Other Information\r\na,b,c,d,\"e", {2}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Rejection> rejected;
    const std::vector<ReadContact> read = ReadCsv(c.text, rejected);
    std::vector<int> lines;
    for (const Rejection& r : rejected) lines.push_back(r.number);
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(read.size(), c.kept) << c.text;
    for (const Rejection& r : rejected) EXPECT_NE(r.reason.find("malformed"), std::string::npos);
  }
}

TEST(BookFileTest, VcardWritesThreeZeroAndReadsItBack) {
  const std::string v = WriteVcards({kContacts[0]});
  EXPECT_EQ(v,
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ann Archer;;;;\r\nFN:Ann Archer\r\n"
            "NICKNAME:ann\r\nORG:Acme\\, Inc.\r\nTEL;TYPE=FAX:555-0101\r\n"
            "NOTE:says \"hi\"\r\nEND:VCARD\r\n");
  std::vector<Rejection> rejected;
  EXPECT_EQ(Fields(ReadVcards(WriteVcards(kContacts), rejected)), kContacts);
  EXPECT_TRUE(rejected.empty());
}

// Long values are folded at 75 octets without splitting a UTF-8 character, and unfolded.
TEST(BookFileTest, VcardFoldsLongLines) {
  Contact c{"", "", "", "1", ""};
  for (int i = 0; i < 60; ++i) c[kName] += "\xC3\xBC";  // 120 octets of u-umlaut
  const std::string v = WriteVcards({c});
  std::size_t start = 0;
  while (start < v.size()) {
    const std::size_t end = v.find("\r\n", start);
    EXPECT_LE(end - start, 75u);
    start = end + 2;
  }
  EXPECT_NE(v.find("\r\n "), std::string::npos);
  std::vector<Rejection> rejected;
  EXPECT_EQ(Fields(ReadVcards(v, rejected)), std::vector<Contact>{c});
  // Every physical line holds whole characters: none ends in a lead byte, and no
  // continuation line begins with a continuation byte.
  for (std::size_t at = v.find("\r\n"); at != std::string::npos; at = v.find("\r\n", at + 2)) {
    ASSERT_GT(at, 0u);
    EXPECT_NE(static_cast<unsigned char>(v[at - 1]), 0xC3u) << at;
    if (at + 3 < v.size() && v[at + 2] == ' ') {
      EXPECT_NE(static_cast<unsigned char>(v[at + 3]) & 0xC0, 0x80) << at;
    }
  }
}

// Values as other tools escape them: "\N" is a line break as "\n" is; of several fax
// numbers the first one counts.
TEST(BookFileTest, VcardReadsEscapesAndTheFirstFaxNumber) {
  const std::string v =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nNOTE:one\\Ntwo\\nthree\r\n"
      "TEL;TYPE=FAX:111\r\nTEL;TYPE=FAX,HOME:222\r\nTEL;FAX:333\r\nEND:VCARD\r\n";
  std::vector<Rejection> rejected;
  EXPECT_EQ(Fields(ReadVcards(v, rejected)),
            (std::vector<Contact>{{"", "Ann", "", "111", "one\ntwo\nthree"}}));
  EXPECT_TRUE(rejected.empty());
}

// Cards as other tools write them: groups, lower case, 2.1's TEL;FAX, several TEL lines of
// which only the fax one counts, an ORG with units, a card with no fax number (read with an
// empty number, for the caller to refuse), broken cards with their numbers.
TEST(BookFileTest, VcardReadsOtherToolsCardsAndNumbersTheBrokenOnes) {
  const std::string v =
      "BEGIN:VCARD\nVERSION:2.1\nFN:Old Style\nTEL;WORK;FAX:111\nEND:VCARD\n"
      "begin:vcard\nversion:3.0\nitem1.fn:Grouped\nTEL;TYPE=voice:999\n"
      "tel;type=\"work,fax\":222\nORG:Big;Dept\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nFN:No Fax\nTEL;TYPE=CELL:333\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nthis line has no colon\nFN:Broken\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:3.0\nTEL;TYPE=FAX:444\nEND:VCARD\n"
      "stray text\n"
      "BEGIN:VCARD\nFN:Unended\n";
  std::vector<Rejection> rejected;
  const std::vector<ReadContact> read = ReadVcards(v, rejected);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].fields, (Contact{"", "Old Style", "", "111", ""}));
  EXPECT_EQ(read[1].fields, (Contact{"", "Grouped", "Big", "222", ""}));
  EXPECT_EQ(read[2].fields, (Contact{"", "No Fax", "", "", ""}));
  EXPECT_EQ(read[2].number, 3);
  std::vector<int> cards;
  for (const Rejection& r : rejected) cards.push_back(r.number);
  EXPECT_THAT(cards, ElementsAre(4, 5, 0, 6));
}

// Read a piece at a time (as norvoctl reads a file, a block at a time), every file gives the
// contacts and rejections it gives whole, however the pieces cut it: inside a CR LF, a quoted
// field of several lines, a folded vCard line, a UTF-8 character, the byte order mark.
TEST(BookFileTest, ReadersGivenPiecesReadAsTheyReadTheWhole) {
  const std::string longName(3000, 'n');
  const std::vector<std::string> csvFiles = {
      "\xEF\xBB\xBF" + WriteCsv(kContacts),
      "Name,Fax,Nickname,Company,Other Information\r\n\"multi\r\nline\",1,a,,\r\n"
      "x\"y,2,b,,\r\nshort\r\n\"open,3\r\n" + longName + ",4,c,,\r\n\r\nlast,5,d,,",
      "Nickname,Bad\r\nx,y\r\n",
      "",
  };
  const std::vector<std::string> vcardFiles = {
      "\xEF\xBB\xBF" + WriteVcards(kContacts),
      WriteVcards({{"n", longName + "\xC3\xBC" + longName, "c", "1", "info"}}),
      "BEGIN:VCARD\nFN:No End\nTEL;FAX:1\nBEGIN:VCARD\r\nFN:Two\r\nTEL;TYPE=fax:2\r\nEND:VCARD\r\n"
      "stray\r\nBEGIN:VCARD\r\nN:\r\n",
  };
  auto whole = [](bool csv, const std::string& text) {
    std::vector<Rejection> rejected;
    const std::vector<ReadContact> read =
        csv ? ReadCsv(text, rejected) : ReadVcards(text, rejected);
    return std::make_pair(read, rejected);
  };
  auto pieces = [](bool csv, const std::string& text, std::size_t size) {
    std::vector<ReadContact> read;
    std::vector<Rejection> rejected;
    auto take = [&](ReadContact&& c) {
      read.push_back(std::move(c));
      return true;
    };
    auto reject = [&](Rejection&& r) { rejected.push_back(std::move(r)); };
    const std::unique_ptr<ContactReader> reader =
        csv ? CsvReader(take, reject) : VcardReader(take, reject);
    for (std::size_t at = 0; at < text.size(); at += size) {
      reader->Feed(std::string_view(text).substr(at, size));
    }
    reader->Finish();
    return std::make_pair(read, rejected);
  };
  auto same = [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size() || a.second.size() != b.second.size()) return false;
    for (std::size_t i = 0; i < a.first.size(); ++i) {
      if (a.first[i].fields != b.first[i].fields || a.first[i].number != b.first[i].number ||
          a.first[i].line != b.first[i].line) {
        return false;
      }
    }
    for (std::size_t i = 0; i < a.second.size(); ++i) {
      if (a.second[i].number != b.second[i].number || a.second[i].line != b.second[i].line ||
          a.second[i].reason != b.second[i].reason) {
        return false;
      }
    }
    return true;
  };
  for (const bool csv : {true, false}) {
    for (const std::string& text : csv ? csvFiles : vcardFiles) {
      const auto expected = whole(csv, text);
      for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 64u, 1000u, 4096u}) {
        EXPECT_TRUE(same(pieces(csv, text, size), expected))
            << (csv ? "CSV" : "vCard") << " in pieces of " << size << ": " << text.substr(0, 60);
      }
    }
  }
  // A record or line longer than the reader takes ends the reading, however it comes.
  for (std::size_t size : {1u, 7u, 4096u}) {
    for (const bool csv : {true, false}) {
      const std::string text = csv ? "Nickname,Name,Company,Fax,Other Information\r\n\"" +
                                         std::string(5000, 'q') + "\r\nx,y,z,1,\r\n"
                                   : "BEGIN:VCARD\r\nFN:" + std::string(5000, 'q') + "\r\n";
      std::vector<Rejection> rejected;
      int taken = 0;
      const auto reader =
          csv ? CsvReader([&](ReadContact&&) { return ++taken > 0; },
                          [&](Rejection&& r) { rejected.push_back(std::move(r)); }, 1000)
              : VcardReader([&](ReadContact&&) { return ++taken > 0; },
                            [&](Rejection&& r) { rejected.push_back(std::move(r)); }, 1000);
      for (std::size_t at = 0; at < text.size(); at += size) {
        reader->Feed(std::string_view(text).substr(at, size));
      }
      reader->Finish();
      EXPECT_EQ(taken, 0);
      ASSERT_EQ(rejected.size(), 1u) << csv << " " << size;
      EXPECT_EQ(rejected[0].line, 2);
      EXPECT_THAT(rejected[0].reason, ::testing::HasSubstr("longer than 1000 bytes"));
    }
  }
  // A sink that asks to stop ends the reading.
  int taken = 0;
  const auto reader = CsvReader([&](ReadContact&&) { return ++taken < 2; }, [](Rejection&&) {});
  const std::string three = WriteCsv(kContacts);
  EXPECT_TRUE(reader->Feed(three.substr(0, 10)));
  EXPECT_FALSE(reader->Feed(three.substr(10)));
  reader->Finish();
  EXPECT_EQ(taken, 2);
}

// A content line written in pieces folds where the whole line folds, never inside a
// character, and escapes as a whole value escapes.
TEST(BookFileTest, FoldedLinesWrittenInPiecesFoldAsWhole) {
  std::string value;
  for (int i = 0; i < 60; ++i) value += i % 3 == 0 ? "\xC3\xBC" : i % 7 == 0 ? "a;b,c\\" : "xyz";
  const std::string whole = WriteVcards({{"", value, "", "1", ""}});
  for (std::size_t size : {1u, 2u, 3u, 10u, 100u}) {
    std::string out;
    FoldedLine begin{out};
    begin.Put("BEGIN:VCARD");
    begin.End();
    FoldedLine version{out};
    version.Put("VERSION:3.0");
    version.End();
    for (const char* name : {"N:", "FN:"}) {
      FoldedLine l{out};
      l.Put(name);
      // Pieces cut only between characters, as norvoctl's conversion makes them.
      for (std::size_t at = 0; at < value.size();) {
        std::size_t end = std::min(value.size(), at + size);
        while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) ++end;
        l.PutEscaped(std::string_view(value).substr(at, end - at));
        at = end;
      }
      if (std::string(name) == "N:") l.Put(";;;;");
      l.End();
    }
    FoldedLine tel{out};
    tel.Put("TEL;TYPE=FAX:");
    tel.Put("1");
    tel.End();
    FoldedLine end{out};
    end.Put("END:VCARD");
    end.End();
    EXPECT_EQ(out, whole) << "pieces of " << size;
  }
}

}  // namespace
}  // namespace norvoctl
