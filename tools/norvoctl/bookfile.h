// Phone book entries in and out of the formats other tools keep contacts in: CSV (RFC 4180,
// a header row naming the fields) and vCard 3.0. Pure text functions on UTF-8; converting to
// and from the book's code page, and checking the fields a phone record cannot hold, is the
// caller's (norvoctl's) business.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace norvoctl {

// The five fields of a phone record, in record order.
enum Field { kNickname, kName, kCompany, kFax, kInfo, kFieldCount };
using Contact = std::array<std::string, kFieldCount>;

// The CSV header names, in record order.
inline constexpr std::array<std::string_view, kFieldCount> kCsvHeader = {
    "Nickname", "Name", "Company", "Fax", "Other Information"};

// A contact read from a file, with where it began (1-based: the line of a CSV record, the
// number of a vCard) and the line of the file it began on.
struct ReadContact {
  Contact fields;
  int number = 0;
  int line = 0;
};

// A line or card that could not be read, and why.
struct Rejection {
  int number = 0;  // CSV: the line; vCard: the card (0 for text outside any card)
  int line = 0;    // the line of the file
  std::string reason;
};

// CSV: the header row, then one record per contact; CR LF line ends; a field is quoted
// when it holds a comma, a quote, a CR or LF, or begins or ends with a blank.
std::string WriteCsv(const std::vector<Contact>& contacts);
// Reads a CSV file: the header row must name each of the five fields once (any order, letter
// case ignored); CR LF or LF line ends; empty lines are skipped. Every malformed record is
// added to `rejected` and the rest are still read.
std::vector<ReadContact> ReadCsv(std::string_view text, std::vector<Rejection>& rejected);

// vCard 3.0: per contact BEGIN, VERSION, N and FN (the name), NICKNAME, ORG, NOTE when not
// empty, TEL;TYPE=FAX, END; values escaped, lines folded at 75 octets, CR LF line ends.
std::string WriteVcards(const std::vector<Contact>& contacts);
// Reads vCards (3.0, and 2.1's "TEL;FAX"): unfolds lines, takes FN, NICKNAME, ORG (its first
// component), NOTE and the first TEL whose type includes FAX. Other properties are ignored.
// A card without END, or a line outside a card that is not empty, is rejected.
std::vector<ReadContact> ReadVcards(std::string_view text, std::vector<Rejection>& rejected);

}  // namespace norvoctl
