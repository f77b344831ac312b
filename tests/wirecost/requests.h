// The requests a program makes of the file server that holds one directory, counted.
//
// On the local disk they are the program's system calls on that directory and the files in it,
// as strace shows them (-f -y: every descriptor with its path): opens, look-ups (stat, lstat,
// fstat, access), locks, reads and writes of file data, syncs, renames, unlinks, links,
// directory reads, truncations and the setting of a file's mode, owner or time. Left out are
// the calls that no server sees: close (a client's redirector may batch it), lseek (the offset
// is the client's). A counter for a drive on a file server counts the same visits by the
// server's own figures, behind the same interface.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace wirecost {

struct Requests {
  int total = 0;
  std::map<std::string, int> byCall;
  std::map<std::string, int> byFile;  // by the name in the directory (the first a call names)

  std::string Describe() const {
    std::ostringstream out;
    out << total << " (";
    const char* sep = "";
    for (const auto& [call, n] : byCall) {
      out << sep << call << " " << n;
      sep = ", ";
    }
    out << ")";
    return out.str();
  }
};

// Whether a line of strace output is a call on `root` or a file in it.
inline bool OnDirectory(const std::string& line, const std::string& root) {
  for (const std::string& mark : {root + "/", root + ">", root + "\""}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The calls that would go to a server, in strace output from line `from` on (-f -y -qq).
inline Requests CountServerCalls(const std::string& trace, const std::string& root,
                                 std::size_t from = 0) {
  static const std::set<std::string> kServer = {
      "open",      "openat",     "openat2",  "creat",     "stat",      "lstat",
      "fstat",     "newfstatat", "statx",    "access",    "faccessat", "faccessat2",
      "fcntl",     "flock",      "read",     "pread64",   "readv",     "preadv",
      "write",     "pwrite64",   "writev",   "pwritev",   "fsync",     "fdatasync",
      "rename",    "renameat",   "renameat2", "unlink",   "unlinkat",  "link",
      "linkat",    "getdents",   "getdents64", "ftruncate", "truncate", "fallocate",
      "fchmod",    "fchmodat",   "fchown",   "fchownat",  "utimensat", "mkdir",
      "mkdirat",   "rmdir",      "symlink",  "symlinkat", "readlink",  "readlinkat"};
  Requests r;
  std::ifstream in(trace);
  std::string line;
  for (std::size_t n = 0; std::getline(in, line); ++n) {
    if (n < from) continue;
    std::size_t b = line.find_first_not_of("0123456789");
    b = line.find_first_not_of(' ', b);
    const std::size_t paren = line.find('(', b);
    if (b == std::string::npos || paren == std::string::npos) continue;
    const std::string call = line.substr(b, paren - b);
    if (kServer.count(call) == 0 || !OnDirectory(line, root)) continue;
    // fcntl counts as a request only as a lock; its other uses stay with the client.
    if (call == "fcntl" && line.find("LK") == std::string::npos) continue;
    ++r.total;
    ++r.byCall[call];
    const std::size_t at = line.find(root + "/");
    if (at != std::string::npos) {
      const std::size_t nameAt = at + root.size() + 1;
      ++r.byFile[line.substr(nameAt, line.find_first_of("\">,) ", nameAt) - nameAt)];
    }
  }
  return r;
}

inline std::size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Runs `args` to their end under strace: the requests on `root`, and what they printed
// (standard output and error) in `output`.
inline Requests Traced(const std::vector<std::string>& args, const std::string& root,
                       std::string* output = nullptr, int* exitCode = nullptr) {
  const std::string trace = root + ".trace";
  std::vector<std::string> all = {"strace", "-f", "-y", "-qq", "-E", norvo_test::kNoLeakCheck,
                                  "-o", trace};
  all.insert(all.end(), args.begin(), args.end());
  const auto [code, out] = norvo_test::Execute(all, true);
  if (output != nullptr) *output = out;
  if (exitCode != nullptr) *exitCode = code;
  Requests r = CountServerCalls(trace, root);
  std::remove(trace.c_str());
  return r;
}

}  // namespace wirecost
