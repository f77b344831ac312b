// The rewrite journal: its format, and the rewrite and replay on a simulated DOS disk that
// stops (a crash or power loss) after any number of operations, or runs full.
#include "platform/dosfs/journal.h"

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace dosfs::journal {
namespace {

TEST(Journal, NamesAndFormat) {
  EXPECT_EQ(PathFor("F:\\FAX\\NORVOQ.DAT"), "F:\\FAX\\NORVOQ.DA$");
  EXPECT_EQ(PathFor("F:\\FAX\\FD17.TX"), "F:\\FAX\\FD17.TX$");
  EXPECT_EQ(PathFor("norvo.ini"), "norvo.in$");
  EXPECT_EQ(PathFor("C:\\A\\NAME"), "C:\\A\\NAME.$$$");
  EXPECT_EQ(PathFor("C:X.P"), "C:X.P$");
  const std::string content = "QN F:\\FAX\\FD1.TX\r\n\x1a\r\n";
  const std::string j = Encode("NORVOQ.DAT", content);
  std::string out;
  ASSERT_TRUE(Decode(j, "norvoq.dat", out));
  EXPECT_EQ(out, content);
  EXPECT_FALSE(Decode(j, "OTHER.DAT", out));
  // Every cut is incomplete, every changed byte is caught.
  for (std::size_t n = 0; n < j.size(); ++n) EXPECT_FALSE(Decode(j.substr(0, n), "NORVOQ.DAT", out)) << n;
  for (std::size_t i = 0; i < j.size(); ++i) {
    std::string bad = j;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(Decode(bad, "NORVOQ.DAT", out) && out == content) << i;
  }
  EXPECT_TRUE(Decode(Encode("E", ""), "E", out));
  EXPECT_EQ(out, "");
}

// A disk of whole files. Every operation that changes something counts as a step; after
// `stopAfter` steps the machine is gone (the operation that would be next does nothing, a
// write may have reached the disk in part), and every later call fails.
class SimDisk final : public Disk {
 public:
  std::map<std::string, std::string> files;
  std::map<int, std::string> open;  // handle -> path
  std::map<std::string, int> held;  // deny-all holds
  std::optional<int> stopAfter;
  int steps = 0;
  bool stopped = false;
  std::optional<std::size_t> freeBytes;  // a disk that fills up
  std::string failing;    // a file whose writes fail (a bad sector), `failures` times after
  int failures = 0;       // the first `sparedWrites`
  int sparedWrites = 0;
  int next = 1;

  bool Step() {
    if (stopped) return false;
    if (stopAfter && steps >= *stopAfter) {
      stopped = true;
      return false;
    }
    ++steps;
    return true;
  }
  std::size_t Used() const {
    std::size_t n = 0;
    for (const auto& [p, d] : files) n += d.size();
    return n;
  }
  int OpenHeld(std::string_view path, int& handle) override {
    if (stopped) return 57;
    const std::string p(path);
    if (held.count(p) != 0) return 32;
    if (files.count(p) == 0) {
      if (!Step()) return 57;
      files[p] = "";
    }
    handle = next++;
    open[handle] = p;
    held[p] = handle;
    return 0;
  }
  int CreateNew(std::string_view path, int& handle) override {
    const std::string p(path);
    if (files.count(p) != 0) return 75;
    if (!Step()) return 57;
    files[p] = "";
    handle = next++;
    open[handle] = p;
    return 0;
  }
  int OpenRead(std::string_view path, int& handle) override {
    if (stopped) return 57;
    if (files.count(std::string(path)) == 0) return 53;
    handle = next++;
    open[handle] = std::string(path);
    return 0;
  }
  int ReadAll(int handle, std::string& data) override {
    if (stopped) return 57;
    data = files[open[handle]];
    return 0;
  }
  int Size(int handle, std::uint32_t& size) override {
    if (stopped) return 57;
    size = static_cast<std::uint32_t>(files[open[handle]].size());
    return 0;
  }
  int WriteAt(int handle, std::uint32_t position, std::string_view data) override {
    if (open[handle] == failing && failures > 0 && sparedWrites-- <= 0) {
      --failures;
      return 57;
    }
    std::string& f = files[open[handle]];
    const std::size_t end = position + data.size();
    if (freeBytes && end > f.size() && Used() + (end - f.size()) > *freeBytes) return 61;
    if (!Step()) {
      // The machine died during this write: a part of it may be on the disk.
      const std::size_t part = data.size() / 2;
      if (f.size() < position + part) f.resize(position + part, '\0');
      f.replace(position, part, data.substr(0, part));
      return 57;
    }
    if (f.size() < end) f.resize(end, '\0');
    f.replace(position, data.size(), data);
    return 0;
  }
  int Truncate(int handle, std::uint32_t size) override {
    if (!Step()) return 57;
    files[open[handle]].resize(size, '\0');
    return 0;
  }
  int Commit(int) override { return Step() ? 0 : 57; }
  int Close(int handle) override {
    const std::string p = open[handle];
    if (held.count(p) != 0 && held[p] == handle) held.erase(p);
    open.erase(handle);
    return stopped ? 57 : 0;
  }
  int Delete(std::string_view path) override {
    if (!Step()) return 57;
    files.erase(std::string(path));
    return 0;
  }
  // After the crash: the machine restarts, no open survives.
  void Restart() {
    open.clear();
    held.clear();
    stopped = false;
    stopAfter.reset();
  }
};

constexpr const char* kPath = "F:\\FAX\\NORVOQ.DAT";
const std::string kOld = "QN F:\\FAX\\FD1.TX              \r\n\x1a\r\n";
const std::string kLonger = "QN F:\\FAX\\FD1.TX              \r\nQN F:\\FAX\\FD2.TX              \r\n\x1a\r\n";
const std::string kShorter = "\x1a\r\n";

TEST(Journal, ACrashAtAnyStepLeavesTheOldOrTheNewContentAfterTheNextVisit) {
  for (const std::string& fresh : {kLonger, kShorter}) {
    SimDisk probe;
    probe.files[kPath] = kOld;
    ASSERT_EQ(Rewrite(probe, kPath, fresh), 0);
    const int total = probe.steps;
    ASSERT_GT(total, 4);
    for (int stop = 0; stop <= total; ++stop) {
      SimDisk disk;
      disk.files[kPath] = kOld;
      disk.stopAfter = stop;
      Rewrite(disk, kPath, fresh);
      disk.Restart();
      Replay(disk, kPath);  // the next visit of any program
      const std::string& now = disk.files[kPath];
      EXPECT_TRUE(now == kOld || now == fresh) << "stopped after " << stop << " steps: " << now;
      if (stop == total) {
        EXPECT_EQ(now, fresh);
      }
      EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u) << "journal left after " << stop;
    }
  }
}

TEST(Journal, ARewriteOverAStoppedWritersJournalNeverLeavesAMix) {
  // A writer stopped in the middle of the in-place rewrite: the file half new, its journal
  // complete. The next writer comes before any replay; stopped at any step, the visit after it
  // finds the stopped writer's content or the new one.
  const std::string mixed = kLonger.substr(0, 20) + kOld.substr(20);
  SimDisk probe;
  probe.files[kPath] = mixed;
  probe.files[PathFor(kPath)] = Encode("NORVOQ.DAT", kLonger);
  ASSERT_EQ(Rewrite(probe, kPath, kShorter), 0);
  EXPECT_EQ(probe.files[kPath], kShorter);
  for (int stop = 0; stop <= probe.steps; ++stop) {
    SimDisk disk;
    disk.files[kPath] = mixed;
    disk.files[PathFor(kPath)] = Encode("NORVOQ.DAT", kLonger);
    disk.stopAfter = stop;
    Rewrite(disk, kPath, kShorter);
    disk.Restart();
    Replay(disk, kPath);
    const std::string& now = disk.files[kPath];
    EXPECT_TRUE(now == kLonger || now == kShorter) << "stopped after " << stop << ": " << now;
    EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u) << "journal left after " << stop;
  }
}

TEST(Journal, AnotherFilesJournalUnderTheSameNameIsLeftToThatFile) {
  // BOOK.PBK and BOOK.PBX share the journal name BOOK.PB$.
  SimDisk disk;
  disk.files["BOOK.PBK"] = "mine\r\n";
  disk.files["BOOK.PBX"] = "theirs, half";
  disk.files["BOOK.PB$"] = Encode("BOOK.PBX", "theirs\r\n");
  Replay(disk, "BOOK.PBK");  // a reader of BOOK.PBK is not concerned
  EXPECT_EQ(disk.files.count("BOOK.PB$"), 1u);
  EXPECT_EQ(disk.files["BOOK.PBK"], "mine\r\n");
  // A writer of BOOK.PBK needs the name, but never writes BOOK.PBX through it: refused, with
  // the journal named as what is in the way.
  bool inTheWay = false;
  EXPECT_EQ(Rewrite(disk, "BOOK.PBK", "mine too\r\n", &inTheWay), 5);
  EXPECT_TRUE(inTheWay);
  EXPECT_EQ(disk.files["BOOK.PBK"], "mine\r\n");
  EXPECT_EQ(disk.files["BOOK.PBX"], "theirs, half");
  EXPECT_EQ(disk.files.count("BOOK.PB$"), 1u);
  // BOOK.PBX's own visit puts it in place; then the name is free.
  EXPECT_EQ(Replay(disk, "BOOK.PBX"), 0);
  EXPECT_EQ(disk.files["BOOK.PBX"], "theirs\r\n");
  EXPECT_EQ(Rewrite(disk, "BOOK.PBK", "mine too\r\n", &inTheWay), 0);
  EXPECT_FALSE(inTheWay);
  EXPECT_EQ(disk.files["BOOK.PBK"], "mine too\r\n");
  EXPECT_EQ(disk.files.count("BOOK.PB$"), 0u);
  // A file whose journal name is its own has none: never rewritten over itself.
  disk.files["X.DA$"] = "x";
  EXPECT_EQ(Rewrite(disk, "X.DA$", "y"), 75);
  Replay(disk, "X.DA$");
  EXPECT_EQ(disk.files["X.DA$"], "x");
}

TEST(Journal, APeerIsRefusedDuringTheRewriteAndAHeldFileIsNotReplayed) {
  SimDisk disk;
  disk.files[kPath] = kOld;
  int peer = -1;
  ASSERT_EQ(disk.OpenHeld(kPath, peer), 0);
  EXPECT_EQ(Rewrite(disk, kPath, kLonger), 32);  // held elsewhere: nothing changed
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u);
  // A complete journal whose writer still holds the file: left alone.
  disk.files[PathFor(kPath)] = Encode("NORVOQ.DAT", kLonger);
  Replay(disk, kPath);
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files.count(PathFor(kPath)), 1u);
  disk.Close(peer);
  Replay(disk, kPath);
  EXPECT_EQ(disk.files[kPath], kLonger);
  EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u);
}

TEST(Journal, AFullDiskFailsBeforeTheFileChanges) {
  SimDisk disk;
  disk.files[kPath] = kOld;
  disk.freeBytes = kOld.size() + 20;  // neither the longer content nor its journal fit
  EXPECT_EQ(Rewrite(disk, kPath, kLonger), 61);
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u);
  disk.freeBytes = kOld.size() + kLonger.size() + 10;  // room for the file, not the journal
  EXPECT_EQ(Rewrite(disk, kPath, kLonger), 61);
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u);
}

// The Linux programs (client, simulator) finish a DOS station's rewrite before they read.
TEST(Journal, LinuxOpensReplayADosStationsJournal) {
  dosfs::testing::TempDrive drive;
  const std::string queue = drive.Dos("norvoq.dat");
  drive.WriteHostFile("norvoq.dat", kOld);
  // Complete, named as DOS stores it: the next read sees the new content, the journal goes.
  drive.WriteHostFile("NORVOQ.DA$", Encode("norvoq.dat", kLonger));
  dosfs::File in;
  constexpr auto kShared = dosfs::Sharing::Compatibility;
  constexpr auto kNoLinks = dosfs::Links::Refuse;
  constexpr auto kSettle = dosfs::Journal::Settle;
  ASSERT_EQ(in.OpenInput(queue, kShared, kNoLinks, kSettle), 0);
  std::string line;
  ASSERT_EQ(in.ReadLine(line), 0);
  ASSERT_EQ(in.ReadLine(line), 0);
  EXPECT_EQ(line, "QN F:\\FAX\\FD2.TX              ");
  in.Close();
  EXPECT_FALSE(drive.HostExists("NORVOQ.DA$"));
  EXPECT_EQ(drive.ReadHostFile("norvoq.dat"), kLonger);
  // Incomplete (its writer stopped before touching the file): dropped, the file as it was.
  const std::string full = Encode("norvoq.dat", kShorter);
  drive.WriteHostFile("norvoq.da$", full.substr(0, full.size() - 3));
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin(queue, kNoLinks, kSettle), 0);
  EXPECT_FALSE(drive.HostExists("norvoq.da$"));
  EXPECT_EQ(drive.ReadHostFile("norvoq.dat"), kLonger);
  // A writer that holds the file keeps its journal.
  dosfs::File writer;
  ASSERT_EQ(writer.OpenBinary(queue, dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive, kNoLinks,
                              kSettle),
            0);
  drive.WriteHostFile("NORVOQ.DA$", Encode("norvoq.dat", kShorter));
  dosfs::File reader;
  EXPECT_NE(reader.OpenInput(queue, kShared, kNoLinks, kSettle), 0);
  EXPECT_TRUE(drive.HostExists("NORVOQ.DA$"));
  writer.Close();
  ASSERT_EQ(reader.OpenInput(queue, kShared, kNoLinks, kSettle), 0);
  EXPECT_EQ(drive.ReadHostFile("norvoq.dat"), kShorter);
}

// A committed rewrite is done: the write in place that fails is made again at once, and one
// that cannot be made now is made by the next visit. The writer is never told it failed.
TEST(Journal, AFailureAfterTheCommitIsMadeGoodAndReportedDone) {
  for (const int failures : {1, 2, 100}) {
    SimDisk disk;
    disk.files[kPath] = kOld;
    disk.failing = kPath;
    disk.failures = failures;
    disk.sparedWrites = 1;  // the write that takes the longer content's space
    EXPECT_EQ(Rewrite(disk, kPath, kLonger), 0) << failures;
    if (failures < 3) {
      EXPECT_EQ(disk.files[kPath], kLonger) << failures;
      EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u) << failures;
    } else {
      EXPECT_EQ(disk.files.count(PathFor(kPath)), 1u) << "the committed change was lost";
    }
    disk.failures = 0;
    EXPECT_EQ(Replay(disk, kPath), 0);
    EXPECT_EQ(disk.files[kPath], kLonger) << failures;
    EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u) << failures;
  }
}

TEST(Journal, ADiskFullWhileTakingTheSpaceRollsBack) {
  SimDisk disk;
  disk.files[kPath] = kOld;
  disk.freeBytes = kOld.size() + Encode("NORVOQ.DAT", kLonger).size() + (kLonger.size() - kOld.size()) / 2;
  EXPECT_EQ(Rewrite(disk, kPath, kLonger), 61);
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files.count(PathFor(kPath)), 0u);
}

}  // namespace
}  // namespace dosfs::journal
