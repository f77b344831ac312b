// Phone book entries in and out of the formats other tools keep contacts in: CSV (RFC 4180,
// a header row naming the fields) and vCard 3.0. Pure text functions on UTF-8; converting to
// and from the book's code page, and checking the fields a phone record cannot hold, is the
// caller's (norvoctl's) business.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

// The readers hand each contact read, in file order, to a sink, which returns false to stop
// the reading; and each line or card rejected to another. So a file of any size costs no
// more than one record at a time. (The forms returning vectors gather everything.)
using ContactSink = std::function<bool(ReadContact&&)>;
using RejectionSink = std::function<void(Rejection&&)>;

// A reader of a file that comes in pieces (read a block at a time): Feed each piece in
// order, then Finish. It holds no more than the piece and the record or card being read.
// Feed returns false once the contact sink has asked to stop; later pieces are ignored.
class ContactReader {
 public:
  virtual ~ContactReader() = default;
  virtual bool Feed(std::string_view piece) = 0;
  virtual void Finish() = 0;
};
// Readers of CSV and of vCards, which read as ReadCsv and ReadVcards do. A record (CSV) or a
// line (vCard) longer than `longest` bytes ends the reading with a rejection, so a reader
// never holds more than that of the file.
std::unique_ptr<ContactReader> CsvReader(ContactSink take, RejectionSink reject,
                                         std::size_t longest = SIZE_MAX);
std::unique_ptr<ContactReader> VcardReader(ContactSink take, RejectionSink reject,
                                           std::size_t longest = SIZE_MAX);

// CSV: the header row, then one record per contact; CR LF line ends; a field is quoted
// when it holds a comma, a quote, a CR or LF, or begins or ends with a blank.
std::string WriteCsv(const std::vector<Contact>& contacts);
// The same, a row at a time: the header, and one contact's record.
void PutCsvHeader(std::string& out);
void PutCsvContact(std::string& out, const Contact& contact);
// And a field at a time, in pieces (for fields of any length): whether a field is quoted
// (only ASCII decides, so the field may be given in any code page that keeps ASCII), and a
// piece of its UTF-8 text, its quotes doubled when it is quoted. The caller writes the
// commas, the quotes around a quoted field and the line end.
bool NeedsCsvQuotes(std::string_view field);
void PutCsvPiece(std::string& out, std::string_view utf8, bool quoted);

// A vCard content line written in pieces of UTF-8, folded at 75 octets, never inside a
// character; End closes it with CR LF.
struct FoldedLine {
  std::string& out;
  std::size_t used = 0;  // octets on the current physical line
  void Put(std::string_view utf8);
  void PutEscaped(std::string_view utf8);  // as a text value: \ , ; and line breaks escaped
  void End();
};
// Reads a CSV file: the header row must name each of the five fields once (any order, letter
// case ignored); CR LF or LF line ends; empty lines are skipped. Every malformed record is
// added to `rejected` and the rest are still read.
std::vector<ReadContact> ReadCsv(std::string_view text, std::vector<Rejection>& rejected);
void ReadCsv(std::string_view text, const ContactSink& take, const RejectionSink& reject);

// vCard 3.0: per contact BEGIN, VERSION, N and FN (the name), NICKNAME, ORG, NOTE when not
// empty, TEL;TYPE=FAX, END; values escaped, lines folded at 75 octets, CR LF line ends.
std::string WriteVcards(const std::vector<Contact>& contacts);
void PutVcard(std::string& out, const Contact& contact);  // one contact's card
// Reads vCards (3.0, and 2.1's "TEL;FAX"): unfolds lines, takes FN, NICKNAME, ORG (its first
// component), NOTE and the first TEL whose type includes FAX. Other properties are ignored.
// A card without END, or a line outside a card that is not empty, is rejected.
std::vector<ReadContact> ReadVcards(std::string_view text, std::vector<Rejection>& rejected);
void ReadVcards(std::string_view text, const ContactSink& take, const RejectionSink& reject);

}  // namespace norvoctl
