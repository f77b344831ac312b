// norvo-peer: a peer that follows only the queue's written protocol: the lock byte and an
// ordinary (compatibility) open of the queue file. It knows nothing of the stations'
// exclusion on the companion file. It waits until a station is in the middle of a rewrite
// (the station's hidden temporary queue file exists), then does what the fax server does
// when it has sent a job: marks the lock byte, opens the queue for writing (retrying, 1 ms
// apart, while the open is refused with a sharing error), turns the job's waiting entry
// "QN" into the history entry "HS" in place, closes the queue and frees the lock byte.
//
//   norvo-peer <user directory> <job path>
//
// Prints "REFUSED <n>" (opens refused by sharing) and "RESULT changed", "RESULT no entry",
// "RESULT no rewrite seen" or "RESULT error <n>".
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "client/queue/formats.h"
#include "platform/dosfs/dosfs.h"

namespace {

using Clock = std::chrono::steady_clock;

bool RewriteUnderWay(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    if (std::string(e->d_name).rfind(".norvoq.dat.", 0) == 0) found = true;
  }
  closedir(d);
  return found;
}

// Opens the lock file exclusively (retrying a moment's refusal) and sets its first byte.
int MarkLock(const std::string& path, char byte) {
  for (int i = 0; i < 1000; ++i) {
    dosfs::File lock;
    const int err = lock.OpenBinary(path, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
    if (dosfs::IsSharingConflict(err)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (err != 0) return err;
    if (const int w = lock.Write(&byte, 1); w != 0) return w;
    return lock.Close();
  }
  return dosfs::kErrSharingViolation;
}

int Result(long refused, const std::string& what) {
  std::printf("REFUSED %ld\nRESULT %s\n", refused, what.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: norvo-peer <user directory> <job path>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string entry = norvo::FormatQueueLine(std::string("QN") + argv[2]);
  const std::string queue = dir + "norvoq.dat";
  const std::string lockPath = dir + "locked.lck";

  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!RewriteUnderWay(dir)) {
    if (Clock::now() > deadline) return Result(0, "no rewrite seen");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (const int err = MarkLock(lockPath, 'S'); err != 0) {
    return Result(0, "error " + std::to_string(err));
  }
  long refused = 0;
  dosfs::File q;
  for (;;) {
    const int err = q.OpenBinary(queue, dosfs::Access::ReadWrite, dosfs::Sharing::Compatibility);
    if (err == 0) break;
    if (!dosfs::IsSharingConflict(err) || Clock::now() > deadline) {
      return Result(refused, "error " + std::to_string(err));
    }
    ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    std::size_t got = 0;
    if (const int err = q.Read(buf, sizeof buf, got); err != 0) {
      return Result(refused, "error " + std::to_string(err));
    }
    if (got == 0) break;
    bytes.append(buf, got);
  }
  const std::size_t at = bytes.find(entry);
  std::string result = "no entry";
  if (at != std::string::npos) {
    int err = q.Seek(at);
    if (err == 0) err = q.Write("HS", 2);
    result = err == 0 ? "changed" : "error " + std::to_string(err);
  }
  q.Close();
  MarkLock(lockPath, 'D');
  return Result(refused, result);
}
