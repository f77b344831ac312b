// Any bytes as a settings file: LoadSettings loads what it can, never crashes, and leaves the
// state within its bounds (values of at most 100 characters, address lines of exactly 100,
// flags 0 or 1).
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dosfs::testing::TempDrive tempDrive('T');  // removed again when the fuzzer exits
  dosfs::testing::TempDrive* drive = &tempDrive;
  norvo::UserDir = drive->Dos();
  norvo::SettingsFilePath = drive->Dos("norvo.ini");
  drive->WriteHostFile("norvo.ini", std::string(reinterpret_cast<const char*>(data), size));
  norvo::LoadSettings();
  if (norvo::SenderName.size() > 100 || norvo::SenderAddress1.size() != 100 ||
      norvo::SenderAddress2.size() != 100 || norvo::SenderAddress3.size() != 100 ||
      norvo::ConfirmMode.size() > 100 || norvo::DefaultPhoneBook.size() > 100 ||
      (norvo::CoverPage != 0 && norvo::CoverPage != 1) ||
      (norvo::FineResolution != 0 && norvo::FineResolution != 1)) {
    __builtin_trap();
  }
  return 0;
}
