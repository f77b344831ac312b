// A queue file of any content, rewritten by QueueAddEntry and read by ReadJobFile through
// the real file routines: nothing crashes, every entry of the old queue is written back,
// the new entry is added when there is room, and the queue ends with its Ctrl-Z line.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/queue/queue.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/forms/testing.h"

namespace {

// A folder of its own for the run, removed when the fuzzer exits.
struct Folder {
  Folder() {
    char name[] = "/tmp/nqfzXXXXXX";
    path = std::string(mkdtemp(name)) + "/";
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

std::string Dir() {
  static const Folder folder;
  return folder.path;
}

void WriteHost(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines a rewrite writes back before its Ctrl-Z line: the non-blank lines up to the
// 60th, and every line (blank or not) from the 61st non-blank one on. `full` is set when
// there is no room for another entry.
int ExpectedLines(std::string_view bytes, bool& full) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  int held = 0, rest = 0;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const bool blank = norvo::Trim(bytes.substr(0, nl)).empty();
    if (rest > 0 || (!blank && held == norvo::kQueueCapacity)) {
      ++rest;
    } else if (!blank) {
      ++held;
    }
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  full = held == norvo::kQueueCapacity;
  return held + rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;
  // Line ends are LF alone here, so that a CR cannot make a line blank for one reader only.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (char& c : bytes) {
    if (c == '\r') c = 'x';
  }
  const std::string dir = Dir();
  norvo::UserDir = dir;
  norvo::QueueFilePath = dir + "norvoq.dat";
  norvo::LockFilePath = dir + "locked.lck";
  norvo::WorkFilePath = dir + "norvoq.wrk";
  WriteHost(norvo::QueueFilePath, bytes);
  WriteHost(dir + "FD1.TX", bytes);
  std::remove(norvo::LockFilePath.c_str());

  const std::string entry = "QN" + dir + "FD1.TX";
  bool added = false;
  forms::testing::Session session;
  session.Run([&] {
    added = norvo::QueueAddEntry(entry);
    if (norvo::OpenJobFile("INPUT", norvo::kJobChannel, dir + "FD1.TX") == 0) {
      norvo::ReadJobFile(norvo::kJobChannel);
      norvo::CloseChannel(norvo::kJobChannel);
    }
  });
  for (const std::string* v : {&norvo::JobFax, &norvo::JobStatus, &norvo::JobProcess}) {
    if (v->size() > 100) std::abort();
  }

  bool full = false;
  const int before = ExpectedLines(bytes, full);
  if (added == full) std::abort();
  const std::string after = ReadHost(norvo::QueueFilePath);
  if (after.size() < 3 || after.substr(after.size() - 3) != "\x1a\r\n") std::abort();
  int lines = 0;
  for (std::size_t at = 0; (at = after.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  if (lines - 1 != before + (added ? 1 : 0)) std::abort();
  if (added && after.find(norvo::FormatQueueLine(entry) + "\r\n") == std::string::npos) {
    std::abort();
  }
  return 0;
}
