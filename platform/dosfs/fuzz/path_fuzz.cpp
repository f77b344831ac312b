// Any bytes as a DOS path: resolution, opening and listing return an error number or succeed,
// never crash, and never name a host path outside the drive's folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static dosfs::testing::TempDrive tempDrive('T');  // removed again when the fuzzer exits
  static dosfs::testing::TempDrive* drive = [] {
    tempDrive.MakeHostDir("Sub");
    tempDrive.WriteHostFile("Sub/File.txt", "line\r\n\x1a");
    dosfs::ConfigureDrives("T=" + tempDrive.Root());
    return &tempDrive;
  }();
  const std::string path(reinterpret_cast<const char*>(data), size);
  std::string host;
  if (dosfs::ResolvePath(path, host) == 0 && host.compare(0, drive->Root().size(), drive->Root()) != 0) {
    __builtin_trap();
  }
  dosfs::File f;
  if (f.OpenInput(path) == 0) {
    std::string line;
    while (f.ReadLine(line) == 0) {
    }
  }
  std::vector<std::string> names;
  dosfs::ListFiles(path.substr(0, path.size() / 2), path.substr(path.size() / 2), names);
  dosfs::MatchesPattern(path, path.substr(path.size() / 3));
  std::string full;
  dosfs::FullPath(path, full);
  return 0;
}
