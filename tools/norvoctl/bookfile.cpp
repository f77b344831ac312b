// CSV (RFC 4180) and vCard 3.0 for phone book entries.
#include "tools/norvoctl/bookfile.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace norvoctl {

namespace {

// Turns contacts into CSV or vCard text and back, on UTF-8 strings held in memory. On the way out,
// each contact becomes one CSV row, or one BEGIN to END card whose text values are escaped and
// whose lines are folded. On the way in, ReadCsv takes records one at a time from NextCsvRecord
// and places fields by the header's column order, while ReadVcards first joins folded lines and
// then runs a small state machine over the parsed properties. Both readers return the contacts
// they could read and append the rest to the caller's rejection list, with line numbers counted
// from 1.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- CSV ----------------------------------------------------------------------------------

bool NeedsQuotes(std::string_view f) {
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // A leading or trailing blank is legal without quotes, but some readers trim it, so such a field
  // is quoted as well. The empty test also keeps front() and back() off an empty view.
  return !f.empty() && (f.front() == ' ' || f.back() == ' ');
}

// Inside quotes a quote is doubled, so the field a"b is written as "a""b", and NextCsvRecord folds
// the pair back into one.
void PutCsvField(std::string& out, std::string_view f) {
  if (!NeedsQuotes(f)) {
    out.append(f);
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Takes both the header's string views and a Contact's strings, so header and records share the
// same quoting and the same CR LF ending.
void PutCsvRow(std::string& out, const auto& fields) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ',';
    first = false;
    PutCsvField(out, f);
  }
  out += "\r\n";
}

// One CSV record split into fields, from `pos` on; advances `pos` past its line end and
// counts the lines it spans. Empty on a malformed record (`why` says what), `pos` then at
// the start of the next line. `lineFeed` tells whether the record (or the malformed line)
// ended at a line feed; when not, it ran into the end of `text`, which a reader given the
// file in pieces takes as a sign that the record goes on in the next piece.
struct CsvRecord {
  std::vector<std::string> fields;
  bool blank = false;  // an empty line
};
std::optional<CsvRecord> NextCsvRecord(std::string_view text, std::size_t& pos, int& lines,
                                       std::string& why, bool& lineFeed) {
  CsvRecord rec;
  std::string field;
  bool quoted = false;      // inside a quoted field
  bool wasQuoted = false;   // the current field began with a quote
  bool afterQuote = false;  // the closing quote of the current field has been read
  lineFeed = false;
  auto skipLine = [&] {
    while (pos < text.size() && text[pos] != '\n') ++pos;
    if (pos < text.size()) {
      ++pos;
      lineFeed = true;
    }
    ++lines;
  };
  if (pos < text.size() && (text[pos] == '\n' || text.substr(pos, 2) == "\r\n")) {
    pos += text[pos] == '\n' ? 1 : 2;
    ++lines;
    lineFeed = true;
    rec.blank = true;
    return rec;
  }
  while (pos < text.size()) {
    const char c = text[pos];
    if (quoted) {
      if (c == '"') {
        if (pos + 1 < text.size() && text[pos + 1] == '"') {
          field += '"';
          pos += 2;
          continue;
        }
        quoted = false;
        afterQuote = true;
        ++pos;
        continue;
      }
      // The run up to the next quote, at once.
      std::size_t end = text.find('"', pos);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view run = text.substr(pos, end - pos);
      lines += static_cast<int>(std::count(run.begin(), run.end(), '\n'));
      field.append(run);
      pos = end;
      continue;
    }
    if (c == ',') {
      rec.fields.push_back(std::move(field));
      field.clear();
      wasQuoted = afterQuote = false;
      ++pos;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && (pos + 1 >= text.size() || text[pos + 1] != '\n')) {
        why = "a carriage return outside quotes";
        skipLine();
        return std::nullopt;
      }
      pos += c == '\r' ? 2 : 1;
      ++lines;
      lineFeed = true;
      rec.fields.push_back(std::move(field));
      return rec;
    }
    if (afterQuote) {
      why = "text after a closing quote";
      skipLine();
      return std::nullopt;
    }
    if (c == '"') {
      if (!field.empty() || wasQuoted) {
        why = "a quote inside an unquoted field";
        skipLine();
        return std::nullopt;
      }
      quoted = wasQuoted = true;
      ++pos;
      continue;
    }
    // The run up to the next character that means something, at once.
    std::size_t end = text.find_first_of(",\"\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    field.append(text.substr(pos, end - pos));
    pos = end;
  }
  if (quoted) {
    why = "a quoted field that is never closed";
    ++lines;
    return std::nullopt;
  }
  ++lines;
  rec.fields.push_back(std::move(field));
  return rec;
}

// ---- vCard --------------------------------------------------------------------------------

std::string EscapeText(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      // A CR is dropped and the LF after it is written as \n, so a CR LF inside a value becomes
      // one escaped line break.
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

// Unescapes a text value; of a structured value (`components`), its first component (up to
// the first unescaped ";").
std::string UnescapeText(std::string_view v, bool components) {
  std::string out;
  out.reserve(v.size());  // never longer than the escaped text
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      out += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == ';' && components) {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

// A content line folded at 75 octets (never inside a UTF-8 sequence), CR LF after each.
void PutFolded(std::string& out, const std::string& line) {
  FoldedLine l{out};
  l.Put(line);
  l.End();
}

struct ContentLine {
  std::string name;                 // upper case, group removed
  std::vector<std::string> params;  // upper case, as written ("TYPE=FAX,WORK", "FAX")
  std::string value;
  int line = 0;
};

// Splits one unfolded line, so item1.TEL;type=fax:555 gives the name TEL, the parameter TYPE=FAX
// and the value 555. Returns false when there is no colon, when nothing precedes it, or when the
// name is empty once its group is removed.
bool ParseContentLine(const std::string& text, int line, ContentLine& out) {
  // The value starts after the first ":" outside a quoted parameter value.
  bool inQuotes = false;
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') inQuotes = !inQuotes;
    if (text[i] == ':' && !inQuotes) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos || colon == 0) return false;
  std::string head = text.substr(0, colon);
  out.value = text.substr(colon + 1);
  out.line = line;
  out.params.clear();
  // With no parameters `semi` is npos, so the whole head becomes the name and the loop below does
  // not run.
  std::size_t semi = head.find(';');
  std::string name = head.substr(0, semi);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.erase(0, dot + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.name = name;
  while (semi != std::string::npos) {
    const std::size_t next = head.find(';', semi + 1);
    std::string p = head.substr(semi + 1, next == std::string::npos ? std::string::npos
                                                                    : next - semi - 1);
    for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.params.push_back(p);
    semi = next;
  }
  return !out.name.empty();
}

// Accepts both TYPE=FAX,WORK and the bare FAX of vCard 2.1. Types are compared whole, so a longer
// word that merely contains FAX does not match. Parameters are already upper case here.
bool IsFaxTel(const ContentLine& l) {
  for (const std::string& p : l.params) {
    std::string_view types = p;
    if (types.rfind("TYPE=", 0) == 0) types.remove_prefix(5);
    std::size_t start = 0;
    while (start <= types.size()) {
      const std::size_t comma = types.find(',', start);
      std::string_view t = types.substr(start, comma == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : comma - start);
      // A quoted list such as TYPE="FAX,WORK" is cut at the comma into "FAX and WORK", each with
      // one stray quote, so either end is stripped on its own.
      if (!t.empty() && t.front() == '"') t.remove_prefix(1);
      if (!t.empty() && t.back() == '"') t.remove_suffix(1);
      if (t == "FAX") return true;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

}  // namespace

bool NeedsCsvQuotes(std::string_view field) { return NeedsQuotes(field); }

void PutCsvPiece(std::string& out, std::string_view utf8, bool quoted) {
  if (!quoted) {
    out.append(utf8);
    return;
  }
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
}

void FoldedLine::Put(std::string_view utf8) {
  constexpr std::size_t kWidth = 75;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    n = std::min(n, utf8.size() - i);
    if (used + n > kWidth) {
      out.append("\r\n ");
      used = 1;  // the blank that starts a continuation line counts
    }
    out.append(utf8.substr(i, n));
    used += n;
    i += n;
  }
}

void FoldedLine::PutEscaped(std::string_view utf8) {
  // Runs between the characters that are escaped go in whole, so no character is cut.
  std::size_t from = 0;
  for (std::size_t i = 0; i <= utf8.size(); ++i) {
    const char c = i < utf8.size() ? utf8[i] : '\0';
    const char* escaped = nullptr;
    switch (c) {
      case '\\': escaped = "\\\\"; break;
      case ',': escaped = "\\,"; break;
      case ';': escaped = "\\;"; break;
      case '\n': escaped = "\\n"; break;
      case '\r': escaped = ""; break;  // dropped
      default: break;
    }
    if (escaped == nullptr && i < utf8.size()) continue;
    Put(utf8.substr(from, i - from));
    if (escaped != nullptr) Put(escaped);
    from = i + 1;
  }
}

void FoldedLine::End() {
  out.append("\r\n");
  used = 0;
}

void PutCsvHeader(std::string& out) { PutCsvRow(out, kCsvHeader); }

void PutCsvContact(std::string& out, const Contact& contact) { PutCsvRow(out, contact); }

std::string WriteCsv(const std::vector<Contact>& contacts) {
  std::string out;
  PutCsvHeader(out);
  for (const Contact& c : contacts) PutCsvContact(out, c);
  return out;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A reader's buffer that grew beyond this for a long record shrinks back after it.
constexpr std::size_t kShrinkAbove = 256 * 1024;

class CsvReaderImpl final : public ContactReader {
 public:
  CsvReaderImpl(ContactSink take, RejectionSink reject, std::size_t longest)
      : take_(std::move(take)), reject_(std::move(reject)), longest_(longest) {}

  bool Feed(std::string_view piece) override {
    if (stopped_) return false;
    buf_.append(piece);
    // A record that has gone on too long is given up as soon as it is, not at its next try.
    if (retryAt_ > 0 && buf_.size() - pos_ > longest_) {
      TooLong();
      return false;
    }
    Parse(false);
    return !stopped_;
  }

  void Finish() override {
    if (!stopped_) {
      Parse(true);
      if (!stopped_ && !haveHeader_ && !rejectedAny_) {
        Reject({1, 1, "malformed line: no header row"});
      }
    }
    stopped_ = true;
    std::string().swap(buf_);
  }

 private:
  void Reject(Rejection r) {
    rejectedAny_ = true;
    reject_(std::move(r));
  }

  // The record at pos_ is longer than the longest: the reading ends.
  void TooLong() {
    Reject({lines_ + 1, lines_ + 1,
            "malformed line: longer than " + std::to_string(longest_) + " bytes"});
    stopped_ = true;
    std::string().swap(buf_);
    pos_ = 0;
  }

  void Parse(bool atEnd) {
    if (!started_) {
      if (buf_.size() < kByteOrderMark.size() && !atEnd) return;
      if (std::string_view(buf_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        pos_ = kByteOrderMark.size();
      }
      started_ = true;
    }
    while (!stopped_ && pos_ < buf_.size()) {
      // A record that went on beyond the text so far is read again only once the text after
      // its start has doubled, so a long record costs about its length in all.
      if (!atEnd && buf_.size() - pos_ < retryAt_) break;
      const std::size_t start = pos_;
      const int before = lines_;
      std::string why;
      bool lineFeed = false;
      std::optional<CsvRecord> rec = NextCsvRecord(buf_, pos_, lines_, why, lineFeed);
      if (!lineFeed && !atEnd) {  // it goes on in the next piece
        pos_ = start;
        lines_ = before;
        if (buf_.size() - start > longest_) {
          TooLong();
          return;
        }
        retryAt_ = 2 * (buf_.size() - start);
        break;
      }
      retryAt_ = 0;
      Drop();
      Take(std::move(rec), before + 1, why);
    }
    Drop();
  }

  // Drops what has been read, so the buffer holds about one piece and one record (and gives
  // back the room a long record took).
  void Drop() {
    if (pos_ == 0 || pos_ * 2 < buf_.size()) return;
    buf_.erase(0, pos_);
    pos_ = 0;
    if (buf_.capacity() > 4 * kShrinkAbove && buf_.size() < buf_.capacity() / 4) {
      buf_.shrink_to_fit();
    }
  }

  // One record (or a malformed one) that began on line `first`.
  void Take(std::optional<CsvRecord> rec, int first, const std::string& why) {
    if (!rec) {
      Reject({first, first, "malformed line: " + why});
      if (!haveHeader_) stopped_ = true;
      return;
    }
    if (rec->blank) return;
    if (!haveHeader_) {
      column_.fill(-1);
      for (std::size_t i = 0; i < rec->fields.size(); ++i) {
        const std::string name = Lower(rec->fields[i]);
        bool known = false;
        for (int f = 0; f < kFieldCount; ++f) {
          if (name != Lower(kCsvHeader[static_cast<std::size_t>(f)])) continue;
          known = true;
          if (column_[static_cast<std::size_t>(f)] != -1) {
            Reject({first, first,
                    "malformed line: the header names \"" + rec->fields[i] + "\" twice"});
            stopped_ = true;
            return;
          }
          column_[static_cast<std::size_t>(f)] = static_cast<int>(i);
        }
        if (!known) {
          Reject({first, first, "malformed line: unknown column \"" + rec->fields[i] + "\""});
          stopped_ = true;
          return;
        }
      }
      for (int f = 0; f < kFieldCount; ++f) {
        if (column_[static_cast<std::size_t>(f)] == -1) {
          Reject({first, first,
                  "malformed line: the header has no column \"" +
                      std::string(kCsvHeader[static_cast<std::size_t>(f)]) + "\""});
          stopped_ = true;
          return;
        }
      }
      width_ = rec->fields.size();
      haveHeader_ = true;
      return;
    }
    if (rec->fields.size() != width_) {
      Reject({first, first,
              "malformed line: " + std::to_string(rec->fields.size()) +
                  " fields where the header has " + std::to_string(width_)});
      return;
    }
    ReadContact c;
    c.number = first;
    c.line = first;
    for (int f = 0; f < kFieldCount; ++f) {
      c.fields[static_cast<std::size_t>(f)] = std::move(
          rec->fields[static_cast<std::size_t>(column_[static_cast<std::size_t>(f)])]);
    }
    rec.reset();
    if (!take_(std::move(c))) stopped_ = true;
  }

  ContactSink take_;
  RejectionSink reject_;
  std::size_t longest_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t retryAt_ = 0;  // the text after pos_ that the next attempt waits for
  int lines_ = 0;
  bool started_ = false, stopped_ = false, rejectedAny_ = false, haveHeader_ = false;
  std::array<int, kFieldCount> column_{};
  std::size_t width_ = 0;
};

}  // namespace

std::unique_ptr<ContactReader> CsvReader(ContactSink take, RejectionSink reject,
                                         std::size_t longest) {
  return std::make_unique<CsvReaderImpl>(std::move(take), std::move(reject), longest);
}

void ReadCsv(std::string_view text, const ContactSink& take, const RejectionSink& reject) {
  const std::unique_ptr<ContactReader> reader = CsvReader(take, reject);
  reader->Feed(text);
  reader->Finish();
}

std::vector<ReadContact> ReadCsv(std::string_view text, std::vector<Rejection>& rejected) {
  std::vector<ReadContact> contacts;
  ReadCsv(
      text,
      [&](ReadContact&& c) {
        contacts.push_back(std::move(c));
        return true;
      },
      [&](Rejection&& r) { rejected.push_back(std::move(r)); });
  return contacts;
}

void PutVcard(std::string& out, const Contact& c) {
  PutFolded(out, "BEGIN:VCARD");
  PutFolded(out, "VERSION:3.0");
  PutFolded(out, "N:" + EscapeText(c[kName]) + ";;;;");
  PutFolded(out, "FN:" + EscapeText(c[kName]));
  if (!c[kNickname].empty()) PutFolded(out, "NICKNAME:" + EscapeText(c[kNickname]));
  if (!c[kCompany].empty()) PutFolded(out, "ORG:" + EscapeText(c[kCompany]));
  PutFolded(out, "TEL;TYPE=FAX:" + c[kFax]);
  if (!c[kInfo].empty()) PutFolded(out, "NOTE:" + EscapeText(c[kInfo]));
  PutFolded(out, "END:VCARD");
}

std::string WriteVcards(const std::vector<Contact>& contacts) {
  std::string out;
  for (const Contact& c : contacts) PutVcard(out, c);
  return out;
}

namespace {

class VcardReaderImpl final : public ContactReader {
 public:
  VcardReaderImpl(ContactSink take, RejectionSink reject, std::size_t longest)
      : take_(std::move(take)), reject_(std::move(reject)), longest_(longest) {}

  bool Feed(std::string_view piece) override {
    if (stopped_) return false;
    buf_.append(piece);
    Parse(false);
    return !stopped_;
  }

  void Finish() override {
    if (!stopped_) {
      Parse(true);
      if (!buf_.empty()) Physical(buf_);  // a last line without a line end
      if (havePending_ && !stopped_) Logical(std::move(pending_), pendingLine_);
      if (inCard_ && !cardBad_ && !stopped_) {
        reject_({cards_, current_.line, "malformed card: no END:VCARD"});
      }
    }
    stopped_ = true;
    std::string().swap(buf_);
    std::string().swap(pending_);
  }

 private:
  // Takes every whole line of the buffer.
  void Parse(bool atEnd) {
    std::size_t pos = 0;
    if (!started_) {
      if (buf_.size() < kByteOrderMark.size() && !atEnd) return;
      if (std::string_view(buf_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        pos = kByteOrderMark.size();
      }
      started_ = true;
    }
    while (!stopped_) {
      const std::size_t end = buf_.find('\n', pos);
      if (end == std::string::npos) break;
      Physical(std::string_view(buf_).substr(pos, end - pos));
      pos = end + 1;
    }
    if (stopped_) return;
    buf_.erase(0, pos);
    if (buf_.size() > longest_) TooLong(lineNo_ + 1);
    if (buf_.capacity() > 4 * kShrinkAbove && buf_.size() < buf_.capacity() / 4) {
      buf_.shrink_to_fit();
    }
  }

  // A line longer than the longest ends the reading.
  void TooLong(int line) {
    reject_({cards_, line, "malformed line " + std::to_string(line) + ": longer than " +
                               std::to_string(longest_) + " bytes"});
    stopped_ = true;
    std::string().swap(buf_);
    std::string().swap(pending_);
    havePending_ = false;
  }

  // Unfold: a line that begins with a blank or a tab continues the one before. Each logical
  // line is taken as soon as the next physical line shows that it is complete.
  void Physical(std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++lineNo_;
    if (l.size() > longest_) {
      TooLong(lineNo_);
      return;
    }
    if (!l.empty() && (l.front() == ' ' || l.front() == '\t') && havePending_) {
      if (pending_.size() + l.size() > longest_) {
        TooLong(pendingLine_);
        return;
      }
      pending_.append(l.substr(1));
      return;
    }
    if (havePending_) Logical(std::move(pending_), pendingLine_);
    pending_.assign(l);
    pendingLine_ = lineNo_;
    havePending_ = true;
  }

  // One logical line (its folded continuations joined), from the file's line `line`.
  void Logical(std::string content, int line) {
    if (content.empty() || stopped_) return;
    ContentLine l;
    const bool parsed = ParseContentLine(content, line, l);
    std::string().swap(content);  // the value is held once at a time
    if (!parsed) {
      if (inCard_) {
        if (!cardBad_) reject_({cards_, line, "malformed line " + std::to_string(line)});
        cardBad_ = true;
      } else {
        reject_({0, line, "malformed line outside a card"});
      }
      return;
    }
    if (l.name == "BEGIN" && Lower(l.value) == "vcard") {
      if (inCard_ && !cardBad_) reject_({cards_, current_.line, "malformed card: no END:VCARD"});
      ++cards_;
      inCard_ = true;
      cardBad_ = haveTel_ = haveFn_ = false;
      current_ = ReadContact{};
      current_.number = cards_;
      current_.line = line;
      return;
    }
    if (!inCard_) {
      reject_({0, line, "malformed line outside a card"});
      return;
    }
    if (l.name == "END" && Lower(l.value) == "vcard") {
      inCard_ = false;
      if (cardBad_) return;
      if (!haveFn_) {
        reject_({cards_, current_.line, "malformed card: no FN"});
        return;
      }
      if (!haveTel_) current_.fields[kFax].clear();
      if (!take_(std::move(current_))) stopped_ = true;
      current_ = ReadContact{};
      return;
    }
    if (l.name == "FN") {
      current_.fields[kName] = UnescapeText(l.value, false);
      haveFn_ = true;
    } else if (l.name == "NICKNAME") {
      current_.fields[kNickname] = UnescapeText(l.value, false);
    } else if (l.name == "ORG") {
      current_.fields[kCompany] = UnescapeText(l.value, true);
    } else if (l.name == "NOTE") {
      current_.fields[kInfo] = UnescapeText(l.value, false);
    } else if (l.name == "TEL" && !haveTel_ && IsFaxTel(l)) {
      std::string& v = l.value;
      if (v.starts_with("tel:")) v.erase(0, 4);  // a tel: URI as value
      current_.fields[kFax] = std::move(v);
      haveTel_ = true;
    }
  }

  ContactSink take_;
  RejectionSink reject_;
  std::size_t longest_;
  std::string buf_;      // the part of a line not yet ended
  std::string pending_;  // the logical line being unfolded
  int pendingLine_ = 0;
  bool havePending_ = false;
  int lineNo_ = 0;
  bool started_ = false, stopped_ = false;
  int cards_ = 0;
  bool inCard_ = false, cardBad_ = false, haveTel_ = false, haveFn_ = false;
  ReadContact current_;
};

}  // namespace

std::unique_ptr<ContactReader> VcardReader(ContactSink take, RejectionSink reject,
                                           std::size_t longest) {
  return std::make_unique<VcardReaderImpl>(std::move(take), std::move(reject), longest);
}

void ReadVcards(std::string_view text, const ContactSink& take, const RejectionSink& reject) {
  const std::unique_ptr<ContactReader> reader = VcardReader(take, reject);
  reader->Feed(text);
  reader->Finish();
}

std::vector<ReadContact> ReadVcards(std::string_view text, std::vector<Rejection>& rejected) {
  std::vector<ReadContact> contacts;
  ReadVcards(
      text,
      [&](ReadContact&& c) {
        contacts.push_back(std::move(c));
        return true;
      },
      [&](Rejection&& r) { rejected.push_back(std::move(r)); });
  return contacts;
}

}  // namespace norvoctl
