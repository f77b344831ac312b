// List rows from any field values: always 80 / 75 characters, each column holding its value
// cut to the column's width.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/queue/formats.h"
#include "client/shell/text.h"

// The first input byte becomes the row status and the rest is split at '|' into seven job fields.
// The to-do row is checked before the history row is built, because the history builder can change
// the job it is given. A failed check aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char status = static_cast<char>(data[0]);
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int i = 0; i < 7; ++i) {
    // With too few bars the remaining fields come out empty: "a|b" gives a, b and five empty ones.
    // Text after a seventh bar is ignored.
    const std::size_t cut = rest.find('|');
    parts.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  norvo::JobFields j;
  j.recipName = parts[0];
  j.recipComp = parts[1];
  j.ref = parts[2];
  j.fax = parts[3];
  j.after = parts[4];
  j.submit = parts[5];
  j.status = parts[6];
  j.process = parts[5];

  const std::string todo = norvo::BuildToDoRow(j, status);
  if (todo.size() != norvo::kToDoRowWidth) std::abort();
  if (todo.substr(0, 25) != norvo::FixWidth(j.recipName + "^" + j.recipComp, 25)) std::abort();
  if (todo.substr(36, 13) != norvo::FixWidth(j.fax, 13)) std::abort();
  const std::string when =
      status == 'D' ? "Pending Deletion" : norvo::ListedTime(!j.after.empty() ? j.after : j.submit);
  if (todo.substr(52, 17) != norvo::FixWidth(when, 17)) std::abort();
  // The time column is a beginning of the time (its seconds perhaps dropped) that ends
  // with a whole field.
  if (status != 'D') {
    const std::string& full = !j.after.empty() ? j.after : j.submit;
    if (when.size() > 17 || full.compare(0, when.size(), when) != 0) std::abort();
    // A time shorter than 17 may stop only before a blank or colon: "10:30" from "10:30:15"
    // passes, "10:3" aborts.
    if (when.size() < full.size() && full[when.size()] != ' ' && full[when.size()] != ':' &&
        when.size() != 17) {
      std::abort();
    }
  }

  const std::string history = norvo::BuildHistoryRow(j, status);
  if (history.size() != norvo::kHistoryRowWidth) std::abort();
  if (history.substr(44, 10) != norvo::FixWidth(j.status, 10)) std::abort();
  // Compared after the call, since for status 'F' the builder replaces the process text in j
  // itself.
  if (history.substr(55, 20) != norvo::FixWidth(j.process, 20)) std::abort();
  if (status == 'F' && j.process != "Failed to Queue") std::abort();
  return 0;
}
