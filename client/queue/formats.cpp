/*
 * Converts between the text held in queue and job files and the structs the client works with, and
 * lays job fields out as fixed-column list rows. ParseJobFileText hands a job file's lines to
 * ApplyJobFileLine; the resulting JobFields can go to BuildToDoRow or BuildHistoryRow, which place
 * their text with PutColumn. Times pass between text, JobTime and a minute count. The functions
 * share no changeable state, so no order of calls is needed beyond this data flow.
 */
#include "client/queue/formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "client/shell/text.h"

namespace norvo {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Accepts decimal digits alone: an empty text, a sign or a blank fails and leaves out untouched.
// The number must fit an int; ParseJobTime passes at most four digits.
bool Digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool IsLeap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(long y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The key beginnings of the job file, each with the field it sets.
struct KeyRule {
  std::string_view prefix;
  std::string JobFields::*field;
};
// No prefix here begins another one, so a line sets at most one of these fields. A short prefix
// also takes longer keys: "#ORI" matches the "#ORIGINAL" that BuildJobFileLines writes.
const std::array<KeyRule, 19> kKeyRules = {{
    {"#ORI", &JobFields::original},
    {"#COPY", &JobFields::copy},
    {"#FAX", &JobFields::fax},
    {"#RECIP_NAME", &JobFields::recipName},
    {"#RECIP_COMP", &JobFields::recipComp},
    {"#ATT", &JobFields::attempt},
    {"#AFT", &JobFields::after},
    {"#INT", &JobFields::interval},
    {"#REF", &JobFields::ref},
    {"#MAI", &JobFields::mail},
    {"#COV", &JobFields::cov},
    {"#FOR", &JobFields::forText},
    {"#STATUS", &JobFields::status},
    {"#SUBMIT", &JobFields::submit},
    {"#PROCESS", &JobFields::process},
    {"#COMPLETE", &JobFields::complete},
    {"#CSI", &JobFields::csi},
    {"#CONNECT", &JobFields::connect},
    {"#NUMPAGE", &JobFields::numPage},
}};

}  // namespace

QueueLine ParseQueueLine(std::string_view line) {
  QueueLine q;
  // For a line of blanks the search returns npos, which min turns into the full length, so the
  // line becomes empty and the defaults stay.
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
  if (!line.empty()) q.type = line[0];
  if (line.size() > 1) q.status = line[1];
  if (line.size() > 2) q.jobPath = TrimRight(line.substr(2));
  return q;
}

std::string FormatQueueLine(std::string_view entry) {
  return FixWidth(TrimLeft(entry), kQueueEntryWidth);
}

bool EntryFits(std::string_view entry) {
  return TrimRight(TrimLeft(entry)).size() <= kQueueEntryWidth;
}

bool IsBlankQueueLine(std::string_view line) {
  return line.find_first_not_of(' ') == std::string_view::npos;
}

std::string ExclusionPathFor(std::string_view queuePath) {
  std::string p(queuePath);
  if (p.size() >= 4 && UpperAscii(p.substr(p.size() - 4)) == ".DAT") p.resize(p.size() - 4);
  return p + ".lck";
}

std::string FormatJobTime(const JobTime& t) {
  // A month outside 1 to 12 is shown as Jan, which keeps the table index in range.
  const int m = t.month >= 1 && t.month <= 12 ? t.month : 1;
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.year);
  return Two(t.day) + "-" + std::string(kMonths[m - 1]) + "-" + year + " " + Two(t.hour) + ":" +
         Two(t.minute);
}

std::optional<JobTime> ParseJobTime(std::string_view text) {
  const std::string s = Trim(text);
  // dd-mmm-yyyy hh:mm
  if (s.size() != 17 || s[2] != '-' || s[6] != '-' || s[11] != ' ' || s[14] != ':') {
    return std::nullopt;
  }
  JobTime t;
  if (!Digits(std::string_view(s).substr(0, 2), t.day) ||
      !Digits(std::string_view(s).substr(7, 4), t.year) ||
      !Digits(std::string_view(s).substr(12, 2), t.hour) ||
      !Digits(std::string_view(s).substr(15, 2), t.minute)) {
    return std::nullopt;
  }
  const std::string mon = UpperAscii(std::string_view(s).substr(3, 3));
  // JobTime starts with month 1, so without this reset an unknown abbreviation would pass as
  // January.
  t.month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (UpperAscii(kMonths[i]) == mon) t.month = static_cast<int>(i) + 1;
  }
  // The month test has to come first: with month 0, DaysInMonth would read before its table. Hour
  // and minute need no lower bound because Digits admits no sign.
  if (t.month == 0 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
      t.minute > 59) {
    return std::nullopt;
  }
  return t;
}

// For 02-Jan-1900 01:05 one full day has passed, so the result is (1 * 24 + 1) * 60 + 5 = 1505.
// Years before 1900 add no days, so times compare correctly from 1900 on.
long JobTimeMinutes(const JobTime& t) {
  long days = 0;
  for (long y = 1900; y < t.year; ++y) days += IsLeap(y) ? 366 : 365;
  for (int m = 1; m < t.month; ++m) days += DaysInMonth(t.year, m);
  days += t.day - 1;
  return (days * 24 + t.hour) * 60 + t.minute;
}

// Undoes JobTimeMinutes by taking off whole years, then whole months: 1505 gives minute 5, hour 25
// % 24 = 1 and one day left, hence 02-Jan-1900 01:05. A negative count becomes the start of 1900.
JobTime JobTimeFromMinutes(long minutes) {
  JobTime t;
  if (minutes < 0) minutes = 0;
  t.minute = static_cast<int>(minutes % 60);
  t.hour = static_cast<int>(minutes / 60 % 24);
  long days = minutes / (60 * 24);
  long y = 1900;
  while (days >= (IsLeap(y) ? 366 : 365)) days -= IsLeap(y++) ? 366 : 365;
  // Fewer days are left than year y has, so the month loop stops by December.
  int m = 1;
  while (days >= DaysInMonth(y, m)) days -= DaysInMonth(y, m++);
  t.year = static_cast<int>(y);
  t.month = m;
  t.day = static_cast<int>(days) + 1;
  return t;
}

std::vector<std::string> BuildJobFileLines(const JobRequest& s) {
  std::vector<std::string> lines;
  lines.push_back("#RECIP_NAME " + s.recipName);
  lines.push_back("#RECIP_COMP " + s.recipComp);
  lines.push_back("#RECIP_INFO " + s.recipInfo);
  lines.push_back("#FAX " + s.fax);
  if (!s.original.empty()) lines.push_back("#ORIGINAL " + s.original);
  if (!s.copy.empty()) lines.push_back("#COPY " + s.copy);
  if (!s.mail.empty()) lines.push_back("#MAIL " + s.mail);
  lines.push_back("#SENDER " + s.senderName);
  lines.push_back("#ADDRESS1 " + TrimRight(s.address1));
  lines.push_back("#ADDRESS2 " + TrimRight(s.address2));
  lines.push_back("#ADDRESS3 " + TrimRight(s.address3));
  lines.push_back("#SUBMIT " + s.submit);
  if (!s.ref.empty()) lines.push_back("#REF " + s.ref);
  lines.push_back("#AFTER " + s.after);
  lines.push_back(s.fine ? "#FINE Y" : "#FINE N");
  lines.push_back(s.coverPage ? "#CP Y" : "#CP N");
  if (s.retryInterval != 0) {
    lines.push_back("#INTERVAL 0 00:" + std::to_string(s.retryInterval) + ":00");
  }
  if (s.errorRetry != 0) lines.push_back("#ATTEMPT " + NumberText(s.errorRetry));
  // The key number is one above the index: comments[1] becomes "#COMMENT2" and comments[7]
  // "#COMMENT8". Slot 0 is not written.
  for (std::size_t k = 1; k <= 7; ++k) {
    const std::string text = TrimRight(s.comments[k]);
    if (!text.empty()) lines.push_back("#COMMENT" + std::to_string(k + 1) + " " + text);
  }
  lines.push_back("#OPSYS MS-DOS");
  lines.emplace_back(kCtrlZLine);
  return lines;
}

void ApplyJobFileLine(std::string_view line, JobFields& fields) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  // The 100 characters include the blank itself, so at most 99 characters of value remain.
  const std::string value = Trim(line.substr(blank, 100));
  for (const KeyRule& rule : kKeyRules) {
    // Every key begins with "#": its second character rules most keys out at once.
    if (line.size() >= rule.prefix.size() && line[1] == rule.prefix[1] &&
        line.compare(0, rule.prefix.size(), rule.prefix) == 0) {
      fields.*rule.field = value;
    }
  }
  if (line.substr(0, 8) == "#COMMENT") fields.comment = value;
}

JobFields ParseJobFileText(std::string_view bytes) {
  JobFields fields;
  const std::size_t end = bytes.find(kCtrlZ);
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ApplyJobFileLine(line, fields);
    // Without this stop, a last line with no line feed would loop forever: npos + 1 wraps to 0 and
    // nothing is removed.
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  return fields;
}

// Columns 28 to 35 mean 8 characters at offset 27. The row must already reach column last to keep
// its length, and first must be at least 1.
void PutColumn(std::string& row, std::size_t first, std::size_t last, std::string_view text) {
  const std::size_t width = last - first + 1;
  row.replace(first - 1, width, FixWidth(text, width));
}

std::string ListedTime(std::string_view when) {
  constexpr std::size_t kWidth = 17;  // columns 53 to 69
  std::string text(when);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // "h:mm:ss" at the end: the seconds go.
  const std::size_t field = text.rfind(' ') == std::string::npos ? 0 : text.rfind(' ') + 1;
  const std::size_t first = text.find(':', field);
  const std::size_t last = text.rfind(':');
  // In "22-Dec-2026 9:30:00" first is 13 and last is 16; 16 + 3 equals the size 19, so 16
  // characters stay. A time with one colon has first equal to last and keeps its minutes.
  if (first != std::string::npos && last != first && last + 3 == text.size() &&
      std::isdigit(static_cast<unsigned char>(text[last + 1])) &&
      std::isdigit(static_cast<unsigned char>(text[last + 2]))) {
    text.resize(last);
  }
  if (text.size() <= kWidth) return text;
  // Searching from index 17, one past the column, keeps a field that ends exactly at the 17th
  // character.
  const std::size_t cut = text.rfind(' ', kWidth);
  if (cut == std::string::npos) return text.substr(0, kWidth);  // one field longer than the column
  text.resize(cut);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string BuildToDoRow(const JobFields& job, char status) {
  std::string row(kToDoRowWidth, ' ');
  PutColumn(row, 1, 25, job.recipName + "^" + job.recipComp);
  PutColumn(row, 28, 35, job.ref);
  PutColumn(row, 37, 49, job.fax);
  std::string when;
  if (status == 'D') {
    when = "Pending Deletion";
  } else if (!job.after.empty()) {
    when = ListedTime(job.after);
  } else {
    when = ListedTime(job.submit);
  }
  PutColumn(row, 53, 69, when);
  return row;
}

// The replacement text goes into the caller's job, so job.process stays changed after the call.
std::string BuildHistoryRow(JobFields& job, char status) {
  if (status == 'F') job.process = "Failed to Queue";
  if (status == 'D') job.process = "Deleted before sent";
  std::string row(kHistoryRowWidth, ' ');
  PutColumn(row, 1, 20, job.recipName + "^" + job.recipComp);
  PutColumn(row, 22, 29, job.ref);
  PutColumn(row, 31, 42, job.fax);
  PutColumn(row, 45, 54, job.status);
  PutColumn(row, 56, 75, job.process);
  return row;
}

}  // namespace norvo
