// QueueAddEntry on a 59-entry queue and FillHistoryList on 60 entries with their job files,
// each beside the bare file operations it cannot do without (open, read, write a temporary
// file, fsync, rename), and beside the durable form of those operations (the directory
// fsync after the rename that every atomic replace makes). Compare the pairs' times from one
// run:
//   queue_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/queue/queue.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "tests/support/bench_main.h"
#include "platform/forms/testing.h"

namespace {

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

forms::FormDef ListForm(const char* name) {
  forms::FormDef def;
  def.name = name;
  def.controls = {{forms::kListBox, "QueueList", "", 1, 0, 15, 78, 0},
                  {forms::kButton, "DetailsButton", "&Details", 17, 0, 3, 12, 1}};
  return def;
}

struct Fixture {
  Fixture() {
    norvo::UserDir = drive.Dos();
    norvo::QueueFilePath = norvo::UserDir + "norvoq.dat";
    norvo::LockFilePath = norvo::UserDir + "locked.lck";
    norvo::WorkFilePath = norvo::UserDir + "norvoq.wrk";
  }
  dosfs::testing::TempDrive drive;
  forms::testing::Session session;
  forms::testing::ScopedForm history{ListForm("HISTORYFORM")};
};

std::string Queue(int n, const char* kind) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    lines.push_back(
        norvo::FormatQueueLine(std::string(kind) + "T:\\FD" + std::to_string(i) + ".TX"));
  }
  lines.emplace_back("\x1a");
  return Crlf(lines);
}

std::string ReadWhole(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  char buf[4096];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(got));
  close(fd);
  return out;
}

void BM_QueueAddEntry59(benchmark::State& state) {
  Fixture f;
  const std::string q59 = Queue(59, "QN");
  for (auto _ : state) {
    state.PauseTiming();
    f.drive.WriteHostFile("norvoq.dat", q59);
    state.ResumeTiming();
    f.session.Run([] { benchmark::DoNotOptimize(norvo::QueueAddEntry("QNT:\\NEW.TX")); });
  }
}
BENCHMARK(BM_QueueAddEntry59)->Unit(benchmark::kMicrosecond);

void BM_BareRewrite59(benchmark::State& state) {
  Fixture f;
  const std::string q59 = Queue(59, "QN");
  const std::string path = f.drive.Host("norvoq.dat");
  const std::string temp = f.drive.Host(".norvoq.tmp");
  for (auto _ : state) {
    state.PauseTiming();
    f.drive.WriteHostFile("norvoq.dat", q59);
    state.ResumeTiming();
    std::string q = ReadWhole(path);
    q.insert(q.size() - 3, norvo::FormatQueueLine("QNT:\\NEW.TX") + "\r\n");
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, q.data(), q.size()));
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
  }
}
BENCHMARK(BM_BareRewrite59)->Unit(benchmark::kMicrosecond);

// The durable form of the bare rewrite: the rename is made to last by an fsync of the
// directory too, as every atomic replace of a shared file must do.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(fd);
  close(fd);
}

void BM_BareDurableRewrite59(benchmark::State& state) {
  Fixture f;
  const std::string q59 = Queue(59, "QN");
  const std::string dir = f.drive.Host("");
  const std::string path = dir + "/norvoq.dat";
  const std::string temp = dir + "/.norvoq.tmp";
  for (auto _ : state) {
    state.PauseTiming();
    f.drive.WriteHostFile("norvoq.dat", q59);
    state.ResumeTiming();
    std::string q = ReadWhole(path);
    q.insert(q.size() - 3, norvo::FormatQueueLine("QNT:\\NEW.TX") + "\r\n");
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, q.data(), q.size()));
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
    SyncDirectory(dir);
  }
}
BENCHMARK(BM_BareDurableRewrite59)->Unit(benchmark::kMicrosecond);

// The lock file and work file handling of one visit, in bare calls: the lock file made and
// marked "D", and deleted at the end; "work" written into the work file.
void BareLock(const std::string& dir) {
  const int fd = open((dir + "/locked.lck").c_str(), O_RDWR | O_CREAT, 0644);
  char byte = 0;
  benchmark::DoNotOptimize(read(fd, &byte, 1));
  benchmark::DoNotOptimize(pwrite(fd, "D", 1, 0));
  close(fd);
}
void BareRelease(const std::string& dir) {
  const int fd = open((dir + "/norvoq.wrk").c_str(), O_RDWR | O_CREAT, 0644);
  benchmark::DoNotOptimize(pwrite(fd, "work", 4, 0));
  close(fd);
  unlink((dir + "/locked.lck").c_str());
}

// What the protocol itself asks of an addition, in bare calls: two visits, each with the
// lock file and the work file, one read and one atomic rewrite.
void BM_BareProtocolAdd59(benchmark::State& state) {
  Fixture f;
  const std::string q59 = Queue(59, "QN");
  const std::string dir = f.drive.Host("");
  const std::string path = dir + "/norvoq.dat";
  const std::string temp = dir + "/.norvoq.tmp";
  for (auto _ : state) {
    state.PauseTiming();
    f.drive.WriteHostFile("norvoq.dat", q59);
    state.ResumeTiming();
    BareLock(dir);
    std::string q = ReadWhole(path);
    BareRelease(dir);
    BareLock(dir);
    q.insert(q.size() - 3, norvo::FormatQueueLine("QNT:\\NEW.TX") + "\r\n");
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, q.data(), q.size()));
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
    BareRelease(dir);
  }
}
BENCHMARK(BM_BareProtocolAdd59)->Unit(benchmark::kMicrosecond);

// The same protocol with the durable rewrite.
void BM_BareDurableProtocolAdd59(benchmark::State& state) {
  Fixture f;
  const std::string q59 = Queue(59, "QN");
  const std::string dir = f.drive.Host("");
  const std::string path = dir + "/norvoq.dat";
  const std::string temp = dir + "/.norvoq.tmp";
  for (auto _ : state) {
    state.PauseTiming();
    f.drive.WriteHostFile("norvoq.dat", q59);
    state.ResumeTiming();
    BareLock(dir);
    std::string q = ReadWhole(path);
    BareRelease(dir);
    BareLock(dir);
    q.insert(q.size() - 3, norvo::FormatQueueLine("QNT:\\NEW.TX") + "\r\n");
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, q.data(), q.size()));
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
    SyncDirectory(dir);
    BareRelease(dir);
  }
}
BENCHMARK(BM_BareDurableProtocolAdd59)->Unit(benchmark::kMicrosecond);

// The same visits through the file services layer (path resolution, sharing locks, atomic
// replace), without the routine: separates the layer's cost from the routine's.
void LayerLock() {
  dosfs::File lock;
  lock.OpenBinary(norvo::LockFilePath, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive);
  lock.Write("D", 1);
  lock.Close();
}
void LayerRelease() {
  dosfs::File work;
  work.OpenBinary(norvo::WorkFilePath, dosfs::Access::ReadWrite);
  work.Write("work", 4);
  work.Close();
  dosfs::DeleteFile(norvo::LockFilePath);
}
std::vector<std::string> LayerRead(const std::string& path) {
  std::vector<std::string> lines;
  dosfs::File f;
  f.OpenInput(path);
  for (std::string l; f.ReadLine(l) == 0;) lines.push_back(l);
  return lines;
}

void BM_LayerProtocolAdd59(benchmark::State& state) {
  Fixture f;
  const std::string q59 = Queue(59, "QN");
  for (auto _ : state) {
    state.PauseTiming();
    f.drive.WriteHostFile("norvoq.dat", q59);
    state.ResumeTiming();
    LayerLock();
    std::vector<std::string> lines = LayerRead(norvo::QueueFilePath);
    LayerRelease();
    LayerLock();
    dosfs::ReplaceFile out;
    out.Begin(norvo::QueueFilePath);
    for (const std::string& l : lines) out.WriteLine(l);
    out.WriteLine(norvo::FormatQueueLine("QNT:\\NEW.TX"));
    out.WriteLine("\x1a");
    benchmark::DoNotOptimize(out.Commit());
    LayerRelease();
  }
}
BENCHMARK(BM_LayerProtocolAdd59)->Unit(benchmark::kMicrosecond);

void FillHistoryFixture(Fixture& f) {
  f.drive.WriteHostFile("norvoq.dat", Queue(60, "HS"));
  for (int i = 0; i < 60; ++i) {
    f.drive.WriteHostFile(
        "FD" + std::to_string(i) + ".TX",
        "#RECIP_NAME Ann\r\n#RECIP_COMP Acme\r\n#FAX 5550100\r\n#REF R\r\n"
        "#SUBMIT 07-Mar-1996 14:05\r\n#OPSYS MS-DOS\r\n#PROCESS 07-Mar-1996 14:10\r\n"
        "#STATUS Sent\r\n\x1a\r\n");
  }
}

void BM_FillHistoryList60(benchmark::State& state) {
  Fixture f;
  FillHistoryFixture(f);
  for (auto _ : state) {
    f.session.Run([] { benchmark::DoNotOptimize(norvo::FillHistoryList()); });
  }
  if (norvo::ListedJobCount != 60) state.SkipWithError("the list is not full");
}
BENCHMARK(BM_FillHistoryList60)->Unit(benchmark::kMicrosecond);

void BM_BareRead60(benchmark::State& state) {
  Fixture f;
  FillHistoryFixture(f);
  const std::string dir = f.drive.Host("");
  for (auto _ : state) {
    const std::string q = ReadWhole(dir + "/norvoq.dat");
    std::size_t total = q.size();
    for (int i = 0; i < 60; ++i) total += ReadWhole(dir + "/FD" + std::to_string(i) + ".TX").size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareRead60)->Unit(benchmark::kMicrosecond);

// The same reads inside one visit of the protocol (lock file and work file).
void BM_BareProtocolRead60(benchmark::State& state) {
  Fixture f;
  FillHistoryFixture(f);
  const std::string dir = f.drive.Host("");
  for (auto _ : state) {
    BareLock(dir);
    const std::string q = ReadWhole(dir + "/norvoq.dat");
    std::size_t total = q.size();
    for (int i = 0; i < 60; ++i) total += ReadWhole(dir + "/FD" + std::to_string(i) + ".TX").size();
    BareRelease(dir);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareProtocolRead60)->Unit(benchmark::kMicrosecond);

// A read as a station that shares the file must make it, in bare calls: the open, its sharing
// lock (a shared lock on one byte, as ordinary sharing takes it) and the check that the path
// still names the file that was opened, then the read.
std::string SharedReadWhole(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat opened {};
  fstat(fd, &opened);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0x7FFFFF00;
  fl.l_len = 1;
  benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &fl));
  struct stat now {};
  stat(path.c_str(), &now);
  benchmark::DoNotOptimize(now.st_ino == opened.st_ino);
  char buf[4096];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(got));
  close(fd);
  return out;
}

// The protocol's visit with every read made as a sharing station makes it.
void BM_BareSharedProtocolRead60(benchmark::State& state) {
  Fixture f;
  FillHistoryFixture(f);
  const std::string dir = f.drive.Host("");
  for (auto _ : state) {
    BareLock(dir);
    const std::string q = SharedReadWhole(dir + "/norvoq.dat");
    std::size_t total = q.size();
    for (int i = 0; i < 60; ++i)
      total += SharedReadWhole(dir + "/FD" + std::to_string(i) + ".TX").size();
    BareRelease(dir);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareSharedProtocolRead60)->Unit(benchmark::kMicrosecond);

void BM_LayerProtocolRead60(benchmark::State& state) {
  Fixture f;
  FillHistoryFixture(f);
  for (auto _ : state) {
    LayerLock();
    std::size_t total = LayerRead(norvo::QueueFilePath).size();
    for (int i = 0; i < 60; ++i) total += LayerRead("T:\\FD" + std::to_string(i) + ".TX").size();
    LayerRelease();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_LayerProtocolRead60)->Unit(benchmark::kMicrosecond);

}  // namespace

NORVO_BENCHMARK_MAIN();
