// Any bytes as a rewrite journal (a planted or damaged one): a journal taken for complete
// encodes back to the same bytes and its header names the same file, any content comes back
// whole from its journal, and a torn journal's header names its file or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dosfs/journal.h"
#include "platform/dosfs/rewrite_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string named = dosfs::rewrite::CompleteJournalOf(bytes);
  std::string content;
  if (!named.empty() && (!dosfs::journal::Decode(bytes, named, content) ||
                         dosfs::journal::Encode(named, content) != bytes)) {
    __builtin_trap();
  }
  if (!named.empty() && dosfs::rewrite::HeaderNameOf(bytes) != named) __builtin_trap();
  const std::string encoded = dosfs::journal::Encode("NORVOQ.DAT", bytes);
  if (dosfs::rewrite::CompleteJournalOf(encoded) != "NORVOQ.DAT" ||
      !dosfs::journal::Decode(encoded, "norvoq.dat", content) || content != bytes) {
    __builtin_trap();
  }
  const std::string torn = encoded.substr(0, size % (encoded.size() + 1));
  const std::string header = dosfs::rewrite::HeaderNameOf(torn);
  if (!header.empty() && header != "NORVOQ.DAT") __builtin_trap();
  return 0;
}
