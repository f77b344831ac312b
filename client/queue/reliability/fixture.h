// What the reliability suites share: whole host files, queue lines, a fresh queue directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/queue/formats.h"

namespace norvo::reliability {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
inline std::string L(const std::string& e) { return norvo::FormatQueueLine(e); }

// A fresh directory "/tmp/<tag>XXXXXX" (a two-letter tag: the path, with the job file names,
// fits a queue entry), removed with all it holds.
struct TempDir {
  explicit TempDir(const std::string& tag) {
    std::string name = "/tmp/" + tag + "XXXXXX";
    path = mkdtemp(name.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Dos() const { return path + "/"; }
  std::string path;
};

}  // namespace norvo::reliability
