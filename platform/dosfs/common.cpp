// The parts of the file services that do not touch the operating system, built into both back
// ends (file.cpp and friends on Linux, dos/dosfs_dos.cpp in NORVO.EXE).
#include <algorithm>

#include "platform/dosfs/dosfs.h"

namespace dosfs {

int File::WriteLine(std::string_view text) {
  // Stopping here on an error keeps a line end from being written after text that failed.
  if (const int err = WriteText(text); err != kOk) return err;
  return WriteText("\r\n");
}

int ReplaceFile::WriteLine(std::string_view text) {
  if (const int err = WriteText(text); err != kOk) return err;
  return WriteText("\r\n");
}

int ReplaceFile::WriteText(std::string_view text) { return Write(text.data(), text.size()); }

int ReplaceWithLines(std::string_view dosPath, const std::vector<std::string>& lines,
                     Journal journal) {
  ReplaceFile rf;
  // With no lines at all, the commit below still runs and leaves an empty file.
  if (const int err = rf.Begin(dosPath, Links::Refuse, journal); err != kOk) return err;
  for (const std::string& line : lines) {
    // Returning early drops the uncommitted replacement; on DOS the lines have only gathered in
    // memory by then.
    if (const int err = rf.WriteLine(line); err != kOk) return err;
  }
  return rf.Commit();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Upper-casing maps one byte to one byte, so texts of different lengths can't match.
  if (a.size() != b.size()) return false;
  const auto& upper = UpperTable();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
      return false;
  }
  return true;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  const auto& upper = UpperTable();
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Without the unsigned cast, bytes from 80h up could give a negative index where char is
    // signed.
    const int x = upper[static_cast<unsigned char>(a[i])];
    const int y = upper[static_cast<unsigned char>(b[i])];
    if (x != y) return x - y;
  }
  // The shorter text is a prefix here, so "AB" sorts before "abc".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Only texts differing at most in case get here: "ABC" against "abc" gives -1, since 65 < 97.
  const int raw = a.compare(b);
  return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}

}  // namespace dosfs
