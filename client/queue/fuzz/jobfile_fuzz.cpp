// Job files as the fax server may leave them: any bytes. Reading never fails, every value is
// at most 100 characters without blanks at its ends, and reading line by line gives the same
// fields as reading the whole text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/queue/formats.h"

namespace {
void Check(const std::string& v) {
  if (v.size() > 100) std::abort();
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const norvo::JobFields f = norvo::ParseJobFileText(bytes);
  for (const std::string* v :
       {&f.recipName, &f.recipComp, &f.fax, &f.original, &f.copy, &f.mail, &f.ref, &f.after,
        &f.status, &f.submit, &f.process, &f.complete, &f.csi, &f.connect, &f.numPage, &f.attempt,
        &f.interval, &f.cov, &f.forText}) {
    Check(*v);
  }
  if (f.comment) Check(*f.comment);

  norvo::JobFields byLine;
  std::string_view rest = bytes.substr(0, bytes.find('\x1a'));
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    norvo::ApplyJobFileLine(line, byLine);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (byLine.status != f.status || byLine.process != f.process || byLine.fax != f.fax ||
      byLine.comment != f.comment) {
    std::abort();
  }
  return 0;
}
