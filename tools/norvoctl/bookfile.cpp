// CSV (RFC 4180) and vCard 3.0 for phone book entries.
#include "tools/norvoctl/bookfile.h"

#include <algorithm>
#include <cctype>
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
// the start of the next line.
struct CsvRecord {
  std::vector<std::string> fields;
  bool blank = false;  // an empty line
};
// Scans one character at a time. `quoted` holds while commas and line ends are data, and
// `afterQuote` holds from the closing quote to the next comma or line end. The caller keeps `pos`
// inside the text; at the end of the text this would yield a record with one empty field.
std::optional<CsvRecord> NextCsvRecord(std::string_view text, std::size_t& pos, int& lines,
                                       std::string& why) {
  CsvRecord rec;
  std::string field;
  bool quoted = false;      // inside a quoted field
  bool wasQuoted = false;   // the current field began with a quote
  bool afterQuote = false;  // the closing quote of the current field has been read
  // Resynchronises after a malformed record by dropping everything through the next LF, so the
  // caller resumes at the start of a line and its count stays right.
  auto skipLine = [&] {
    while (pos < text.size() && text[pos] != '\n') ++pos;
    if (pos < text.size()) ++pos;
    ++lines;
  };
  // An empty line is told apart here, because the loop below would turn it into a record with one
  // empty field and the width check would reject it.
  if (pos < text.size() && (text[pos] == '\n' || text.substr(pos, 2) == "\r\n")) {
    pos += text[pos] == '\n' ? 1 : 2;
    ++lines;
    rec.blank = true;
    return rec;
  }
  while (pos < text.size()) {
    const char c = text[pos];
    if (quoted) {
      if (c == '"') {
        // A doubled quote is one literal quote. This has to be tested before the closing quote, or
        // "a""b" would end after the a.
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
      // A line end inside quotes belongs to the field but still counts as a line of the file,
      // which keeps the line numbers of later records correct.
      if (c == '\n') ++lines;
      field += c;
      ++pos;
      continue;
    }
    if (c == ',') {
      rec.fields.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field
      // collects into it.
      field.clear();
      wasQuoted = afterQuote = false;
      ++pos;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Outside quotes a CR is accepted only as the first half of CR LF.
      if (c == '\r' && (pos + 1 >= text.size() || text[pos + 1] != '\n')) {
        why = "a carriage return outside quotes";
        skipLine();
        return std::nullopt;
      }
      pos += c == '\r' ? 2 : 1;
      ++lines;
      rec.fields.push_back(std::move(field));
      return rec;
    }
    // After a closing quote only a comma or a line end may follow, and both were handled above, so
    // "ab"c stops here.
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
    field += c;
    ++pos;
  }
  // The scan ran to the end of the text looking for the closing quote, so everything after the
  // opening one is lost to this single rejection and the caller's loop ends.
  if (quoted) {
    why = "a quoted field that is never closed";
    ++lines;
    return std::nullopt;
  }
  // The last record may lack a line end. It still counts as a line, and its last field, possibly
  // empty as in "a,", is still added.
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

// Unescapes a text value; `components` splits at unescaped ";" (structured values).
std::vector<std::string> UnescapeText(std::string_view v, bool components) {
  // Starts with one empty part, so the result has at least one element and callers may take [0]
  // even for an empty value.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    // A backslash takes the next character with it, so with `components` set, a\;b;c gives "a;b"
    // and "c". A backslash at the very end has nothing to escape and is kept as it is.
    if (c == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      parts.back() += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == ';' && components) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A content line folded at 75 octets (never inside a UTF-8 sequence), CR LF after each.
void PutFolded(std::string& out, const std::string& line) {
  std::size_t pos = 0;
  std::size_t limit = 75;
  // A line of exactly 75 octets is not folded. A plain line of 160 splits into 75, 74 and 11
  // octets, and the blank in front of the last two makes them 75 and 12 on paper.
  while (line.size() - pos > limit) {
    std::size_t cut = pos + limit;
    while (cut > pos && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    // The cut has been moved back off any continuation byte. If a two-byte character sits at
    // offsets 74 and 75, the cut falls at 74 and the whole character opens the next line.
    out.append(line, pos, cut - pos).append("\r\n ");
    pos = cut;
    limit = 74;  // the blank that starts a continuation line counts
  }
  out.append(line, pos, std::string::npos).append("\r\n");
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

std::string WriteCsv(const std::vector<Contact>& contacts) {
  std::string out;
  PutCsvRow(out, kCsvHeader);
  for (const Contact& c : contacts) PutCsvRow(out, c);
  return out;
}

std::vector<ReadContact> ReadCsv(std::string_view text, std::vector<Rejection>& rejected) {
  std::vector<ReadContact> contacts;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
  std::size_t pos = 0;
  int lines = 0;
  std::array<int, kFieldCount> column{};
  bool haveHeader = false;
  std::size_t width = 0;
  while (pos < text.size()) {
    const int first = lines + 1;
    std::string why;
    const std::optional<CsvRecord> rec = NextCsvRecord(text, pos, lines, why);
    if (!rec) {
      rejected.push_back({first, first, "malformed line: " + why});
      // Without a usable header no column can be assigned, so reading stops here; a malformed
      // record after the header costs just itself.
      if (!haveHeader) return contacts;
      continue;
    }
    if (rec->blank) continue;
    if (!haveHeader) {
      // column[f] is the position in the file of record field f, with -1 for not seen yet. The
      // header Fax,Name,Nickname,Company,Other Information gives 2, 1, 3, 0, 4 in record order.
      column.fill(-1);
      for (std::size_t i = 0; i < rec->fields.size(); ++i) {
        const std::string name = Lower(rec->fields[i]);
        bool known = false;
        for (int f = 0; f < kFieldCount; ++f) {
          if (name != Lower(kCsvHeader[static_cast<std::size_t>(f)])) continue;
          known = true;
          if (column[static_cast<std::size_t>(f)] != -1) {
            rejected.push_back({first, first, "malformed line: the header names \"" +
                                                  rec->fields[i] + "\" twice"});
            return contacts;
          }
          column[static_cast<std::size_t>(f)] = static_cast<int>(i);
        }
        if (!known) {
          rejected.push_back(
              {first, first, "malformed line: unknown column \"" + rec->fields[i] + "\""});
          return contacts;
        }
      }
      for (int f = 0; f < kFieldCount; ++f) {
        if (column[static_cast<std::size_t>(f)] == -1) {
          rejected.push_back({first, first,
                              "malformed line: the header has no column \"" +
                                  std::string(kCsvHeader[static_cast<std::size_t>(f)]) + "\""});
          return contacts;
        }
      }
      width = rec->fields.size();
      haveHeader = true;
      continue;
    }
    // This check is what makes the indexing through `column` below stay in range, since each
    // stored position is less than the header's width.
    if (rec->fields.size() != width) {
      rejected.push_back({first, first,
                          "malformed line: " + std::to_string(rec->fields.size()) +
                              " fields where the header has " + std::to_string(width)});
      continue;
    }
    ReadContact c;
    c.number = first;
    c.line = first;
    for (int f = 0; f < kFieldCount; ++f) {
      c.fields[static_cast<std::size_t>(f)] =
          rec->fields[static_cast<std::size_t>(column[static_cast<std::size_t>(f)])];
    }
    contacts.push_back(std::move(c));
  }
  // Reached for an empty file or one made up of empty lines, which would otherwise look like a
  // successful read of no contacts.
  if (!haveHeader && rejected.empty()) {
    rejected.push_back({1, 1, "malformed line: no header row"});
  }
  return contacts;
}

std::string WriteVcards(const std::vector<Contact>& contacts) {
  std::string out;
  for (const Contact& c : contacts) {
    PutFolded(out, "BEGIN:VCARD");
    PutFolded(out, "VERSION:3.0");
    // The book keeps a name as one string, so all of it goes into the first of N's five components
    // and the other four stay empty.
    PutFolded(out, "N:" + EscapeText(c[kName]) + ";;;;");
    PutFolded(out, "FN:" + EscapeText(c[kName]));
    if (!c[kNickname].empty()) PutFolded(out, "NICKNAME:" + EscapeText(c[kNickname]));
    if (!c[kCompany].empty()) PutFolded(out, "ORG:" + EscapeText(c[kCompany]));
    PutFolded(out, "TEL;TYPE=FAX:" + c[kFax]);
    if (!c[kInfo].empty()) PutFolded(out, "NOTE:" + EscapeText(c[kInfo]));
    PutFolded(out, "END:VCARD");
  }
  return out;
}

std::vector<ReadContact> ReadVcards(std::string_view text, std::vector<Rejection>& rejected) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Unfold: a line that begins with a blank or a tab continues the one before.
  struct Physical {
    std::string text;
    int line;
  };
  std::vector<Physical> logical;
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++lineNo;
    pos = end + 1;
    if (!l.empty() && (l.front() == ' ' || l.front() == '\t') && !logical.empty()) {
      // Unfolding removes exactly one leading blank or tab, so a second one is part of the value.
      // The joined line keeps the number of its first physical line.
      logical.back().text.append(l.substr(1));
    } else {
      logical.push_back({std::string(l), lineNo});
    }
  }

  // A card is open between BEGIN and END. `cardBad` means it already has its rejection, so further
  // bad lines in it are not reported and its END drops it.
  std::vector<ReadContact> contacts;
  int cards = 0;
  bool inCard = false;
  bool cardBad = false;
  bool haveTel = false;
  bool haveFn = false;
  ReadContact current;
  for (const Physical& p : logical) {
    if (p.text.empty()) continue;
    ContentLine l;
    if (!ParseContentLine(p.text, p.line, l)) {
      if (inCard) {
        if (!cardBad) {
          rejected.push_back({cards, p.line, "malformed line " + std::to_string(p.line)});
        }
        cardBad = true;
      } else {
        rejected.push_back({0, p.line, "malformed line outside a card"});
      }
      continue;
    }
    if (l.name == "BEGIN" && Lower(l.value) == "vcard") {
      // A BEGIN while a card is open means the earlier card was never ended. It is rejected before
      // the counter moves on, so the message carries that card's own number and first line.
      if (inCard && !cardBad) {
        rejected.push_back({cards, current.line, "malformed card: no END:VCARD"});
      }
      ++cards;
      inCard = true;
      cardBad = haveTel = haveFn = false;
      current = ReadContact{};
      current.number = cards;
      current.line = p.line;
      continue;
    }
    if (!inCard) {
      rejected.push_back({0, p.line, "malformed line outside a card"});
      continue;
    }
    if (l.name == "END" && Lower(l.value) == "vcard") {
      // The card is closed before it is judged, so a dropped card does not leave the following
      // lines counted as part of it.
      inCard = false;
      if (cardBad) continue;
      if (!haveFn) {
        rejected.push_back({cards, current.line, "malformed card: no FN"});
        continue;
      }
      if (!haveTel) current.fields[kFax].clear();
      contacts.push_back(current);
      continue;
    }
    if (l.name == "FN") {
      current.fields[kName] = UnescapeText(l.value, false)[0];
      haveFn = true;
    } else if (l.name == "NICKNAME") {
      current.fields[kNickname] = UnescapeText(l.value, false)[0];
    } else if (l.name == "ORG") {
      // ORG is structured, so it is split at unescaped semicolons and the part before the first
      // one is kept as the company.
      current.fields[kCompany] = UnescapeText(l.value, true)[0];
    } else if (l.name == "NOTE") {
      current.fields[kInfo] = UnescapeText(l.value, false)[0];
    } else if (l.name == "TEL" && !haveTel && IsFaxTel(l)) {
      std::string v = l.value;
      if (v.rfind("tel:", 0) == 0) v.erase(0, 4);  // a tel: URI as value
      current.fields[kFax] = v;
      haveTel = true;
    }
  }
  // The text ended inside a card; one that is already marked bad has been reported.
  if (inCard && !cardBad) {
    rejected.push_back({cards, current.line, "malformed card: no END:VCARD"});
  }
  return contacts;
}

}  // namespace norvoctl
