// What the reliability suites share: whole host files, queue lines, a fresh queue directory,
// the queue program's command lines and the protocol files that a planted name may stand at.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/queue/formats.h"
#include "tests/support/process.h"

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

#ifdef QUEUE_OP_BIN
// The queue program's command line on the queue directory `dir` (as the client names it).
inline std::vector<std::string> Op(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {QUEUE_OP_BIN, dir});
  return args;
}

// A file of the queue's protocol in the directory `d`, and the message an add gives when that
// file cannot be opened (empty: the file's failures are not reported).
struct ProtocolFile {
  const char* name;
  std::string message;
};
inline std::vector<ProtocolFile> ProtocolFiles(const std::string& d) {
  return {
      {"locked.lck", "Failed to open file " + d + "locked.lck Error:  5"},
      {"norvoq.lck", "Failed to create queue file - Error  5"},
      {"norvoq.dat", "Failed to open queue file - Error  5"},
      {"norvoq.wrk", ""},
  };
}

// Adds the entry QN<d>FD1.TX with the queue program while something stands in the way of
// `file`: the add reports the file's message, or succeeds where its failures are not reported.
inline void ExpectAddPast(const std::string& d, const ProtocolFile& file) {
  const auto [code, out] = norvo_test::Execute(Op(d, {"add", "QN" + d + "FD1.TX"}));
  if (file.message.empty()) {
    EXPECT_EQ(out, "RESULT added\n");
  } else {
    EXPECT_NE(out.find("MSG " + file.message + "\n"), std::string::npos) << out;
  }
}
#endif

}  // namespace norvo::reliability
