// Queue lines of any content: parsing never fails, and an entry that fits a line survives
// being written and read back (type, status and path).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/queue/formats.h"
#include "client/shell/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const norvo::QueueLine q = norvo::ParseQueueLine(line);
    if (!q.jobPath.empty() && q.jobPath.back() == ' ') std::abort();
    if (norvo::EntryFits(line)) {
      const std::string written = norvo::FormatQueueLine(line);
      if (written.size() != norvo::kQueueEntryWidth) std::abort();
      const std::string entry = norvo::TrimLeft(line);
      const norvo::QueueLine back = norvo::ParseQueueLine(written);
      const norvo::QueueLine want = norvo::ParseQueueLine(entry);
      if (back.type != want.type || back.status != want.status || back.jobPath != want.jobPath) {
        std::abort();
      }
      if (norvo::IsBlankQueueLine(written) != norvo::Trim(line).empty()) std::abort();
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
