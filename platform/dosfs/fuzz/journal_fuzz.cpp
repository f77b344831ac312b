// Any bytes as a rewrite journal (a planted or damaged one): the decoder accepts exactly what
// the encoder writes, and a journal it accepts encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dosfs/rewrite_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  dosfs::rewrite::Journal j;
  if (dosfs::rewrite::DecodeJournal(bytes, j) &&
      dosfs::rewrite::EncodeJournal(j.fileName, j.content) != bytes) {
    __builtin_trap();
  }
  // The same bytes as the content of a journal always come back whole.
  const std::string encoded = dosfs::rewrite::EncodeJournal("NORVOQ.DAT", bytes);
  if (!dosfs::rewrite::DecodeJournal(encoded, j) || j.content != bytes ||
      j.fileName != "NORVOQ.DAT") {
    __builtin_trap();
  }
  return 0;
}
