// The rewrite journal: names and format, the rewrite in place with a failure or a crash at
// each primitive call, the settle of what a crashed station left by every open, replace and
// delete, races of stations settling one journal, and the refusal a peer meets meanwhile.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"
#include "platform/dosfs/rewrite_journal.h"
#include "platform/dosfs/testing.h"
#include "tests/support/require.h"

namespace {

using dosfs::testing::TempDrive;
namespace rw = dosfs::rewrite;
constexpr dosfs::Sharing kShared = dosfs::Sharing::Compatibility;
constexpr dosfs::Sharing kAlone = dosfs::Sharing::Exclusive;
constexpr dosfs::Links kNoLinks = dosfs::Links::Refuse;
constexpr dosfs::Journal kSettle = dosfs::Journal::Settle;

// The whole journaled file through the file services (so its journal is settled first): the
// bytes, or nothing with the error.
std::optional<std::string> Visit(const std::string& dosPath, int* errOut = nullptr) {
  dosfs::File f;
  const int err = f.OpenBinary(dosPath, dosfs::Access::Read, kShared, kNoLinks, kSettle);
  if (errOut != nullptr) *errOut = err;
  if (err != 0) return std::nullopt;
  std::string out(1 << 16, '\0');
  std::size_t got = 0;
  if (f.Read(out.data(), out.size(), got) != 0) return std::nullopt;
  out.resize(got);
  return out;
}

// ---- Names and format ---------------------------------------------------------------------

TEST(JournalFormat, NamesAreDerivedFromTheFileAndNeverTheFileItself) {
  const std::map<std::string, std::string> cases = {
      {"T:\\NORVOQ.DAT", "T:\\NORVOQ.DA$"}, {"/srv/fax/joe/norvo.ini", "/srv/fax/joe/norvo.in$"},
      {"C:FD4711.TX", "C:FD4711.TX$"},     {"KEYBOOK.PBK", "KEYBOOK.PB$"},
      {"README", "README.$$$"},           {"FD1.TX$", ""},
      {"X.DA$", ""},                      {"T:\\", ""},
  };
  for (const auto& [file, journal] : cases) EXPECT_EQ(rw::JournalPath(file), journal) << file;
}

TEST(JournalFormat, OnlyACompleteJournalNamesItsFile) {
  // The content holds what a careless reader might take for the end.
  const std::string content = std::string("a\r\nNORVOJ1 END\r\nNORVOJ1 9 0 X\r\n\0z", 33);
  for (const std::string& c : {content, std::string()}) {
    const std::string j = dosfs::journal::Encode("FD1.TX", c);
    EXPECT_EQ(rw::CompleteJournalOf(j), "FD1.TX");
    for (std::size_t n = 0; n < j.size(); ++n) {
      EXPECT_EQ(rw::CompleteJournalOf(j.substr(0, n)), "") << "prefix of " << n;
      std::string bad = j;
      bad[n] = static_cast<char>(bad[n] ^ 0x01);
      const std::string named = rw::CompleteJournalOf(bad);
      EXPECT_TRUE(named.empty() || named != "FD1.TX") << "byte " << n << " changed";
    }
    EXPECT_EQ(rw::CompleteJournalOf(j + "x"), "");
  }
  EXPECT_EQ(rw::CompleteJournalOf(dosfs::journal::Encode("BOOK.PBX", "x")), "BOOK.PBX");
}

// ---- Fault injection at each primitive call -----------------------------------------------

// Passes every call to the host's primitives, and at call number `at` fails it: with `die`,
// as if the station died there (a write puts half its bytes first; no later call has any
// effect, only closes, which the system does for a dead process); else that call alone fails.
class FaultyPrimitives final : public rw::Primitives {
 public:
  FaultyPrimitives(int at, bool die) : inner_(dosfs::testing::HostRewritePrimitives()), at_(at), die_(die) {}
  int calls = 0;
  // Called before each call that would write the file `watch` (its handle is learnt from
  // OpenHold), with the call's name.
  std::string watch;
  std::function<void()> duringInPlaceWrite;
  // Writes of the watched file that fail (half of their bytes written first), as a disk
  // error does.
  int failWatchedWrites = 0;

  int Probe(std::string_view p) override { return Fails() ? kFault : inner_->Probe(p); }
  int OpenRead(std::string_view p, int& h) override {
    if (Fails()) return kFault;
    return inner_->OpenRead(p, h);
  }
  int OpenHold(std::string_view p, int& h, bool create) override {
    if (Fails()) return kFault;
    const int err = inner_->OpenHold(p, h, create);
    if (err == 0 && p == watch) watched_ = h;
    return err;
  }
  // Called before each CreateNew, with its path.
  std::function<void(std::string_view)> beforeCreateNew;
  int CreateNew(std::string_view p, int& h) override {
    if (beforeCreateNew) beforeCreateNew(p);
    if (Fails()) return kFault;
    return inner_->CreateNew(p, h);
  }
  int Read(int h, void* b, std::uint32_t n, std::uint32_t& got) override {
    if (Fails()) return kFault;
    return inner_->Read(h, b, n, got);
  }
  int Write(int h, const void* b, std::uint32_t n) override {
    if (h == watched_ && duringInPlaceWrite) duringInPlaceWrite();
    if (h == watched_ && failWatchedWrites > 0) {
      --failWatchedWrites;
      inner_->Write(h, b, n / 2);
      return kFault;
    }
    if (Fails()) {
      if (die_ && n > 1) inner_->Write(h, b, n / 2);  // torn at death
      return kFault;
    }
    return inner_->Write(h, b, n);
  }
  int Seek(int h, std::uint32_t p) override { return Fails() ? kFault : inner_->Seek(h, p); }
  int Length(int h, std::uint32_t& l) override { return Fails() ? kFault : inner_->Length(h, l); }
  // Reserves that take part of the space and then find the disk full, as an allocation
  // that runs out half-way does.
  bool reserveRunsOut = false;
  int Reserve(int h, std::uint32_t l) override {
    if (Fails()) return kFault;
    if (reserveRunsOut) {
      std::uint32_t old = 0;
      inner_->Length(h, old);
      inner_->Reserve(h, old + (l - old) / 2);
      return dosfs::kErrDiskFull;
    }
    return inner_->Reserve(h, l);
  }
  int Truncate(int h) override { return Fails() ? kFault : inner_->Truncate(h); }
  int Commit(int h) override { return Fails() ? kFault : inner_->Commit(h); }
  int Close(int h) override {
    ++calls;
    return inner_->Close(h);  // the system closes a dead station's files too
  }
  int Delete(std::string_view p) override { return Fails() ? kFault : inner_->Delete(p); }

 private:
  static constexpr int kFault = dosfs::kErrDeviceIo;
  bool Fails() {
    ++calls;
    if (dead_) return true;
    if (calls != at_) return false;
    if (die_) dead_ = true;
    return true;
  }
  std::unique_ptr<rw::Primitives> inner_;
  int at_;
  bool die_;
  bool dead_ = false;
  int watched_ = -1;
};

struct Contents {
  const char* what;
  std::string old, fresh;
};

const Contents kContents[] = {
    {"grows", "QN T:\\FD1.TX\r\n\x1a\r\n", "QN T:\\FD1.TX\r\nQN T:\\FD2.TX\r\nQN T:\\FD3.TX\r\n\x1a\r\n"},
    {"shrinks", "one line\r\ntwo lines\r\nthree lines\r\n", "one\r\n"},
    {"from nothing", "", "[Norvo]\r\nCOVER-PAGE=NO\r\n"},
};

TEST(JournalRewrite, ACrashOrFailureAtAnyCallLeavesOldOrNewForTheNextVisit) {
  for (const Contents& c : kContents) {
    for (const bool die : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (die ? ", killed" : ", one call fails"));
      // An undisturbed run counts the calls.
      int total = 0;
      {
        TempDrive t;
        t.WriteHostFile("norvoq.dat", c.old);
        FaultyPrimitives ops(0, false);
        ASSERT_EQ(rw::Rewrite(ops, t.Host("norvoq.dat"), c.fresh), 0);
        total = ops.calls;
        EXPECT_EQ(t.ReadHostFile("norvoq.dat"), c.fresh);
        EXPECT_EQ(t.ListHost(), "norvoq.dat");
      }
      ASSERT_GT(total, 8);
      std::map<char, int> seen;
      for (int at = 1; at <= total; ++at) {
        SCOPED_TRACE("call " + std::to_string(at));
        TempDrive t;
        t.WriteHostFile("norvoq.dat", c.old);
        FaultyPrimitives ops(at, die);
        const int result = rw::Rewrite(ops, t.Host("norvoq.dat"), c.fresh);
        const std::optional<std::string> next = Visit(t.Dos("norvoq.dat"));
        ASSERT_TRUE(next.has_value());
        if (*next == c.old) {
          ++seen['o'];
          EXPECT_NE(result, 0) << "old content after a rewrite that succeeded";
        } else if (*next == c.fresh) {
          ++seen['n'];
        } else {
          ADD_FAILURE() << "neither old nor new: " << testing::PrintToString(*next);
        }
        EXPECT_EQ(t.ListHost(), "norvoq.dat") << "the visit left the journal";
        EXPECT_EQ(Visit(t.Dos("norvoq.dat")), next) << "a second visit changed the file";
      }
      EXPECT_GT(seen['o'], 0);
      EXPECT_GT(seen['n'], 0);
    }
  }
}

// Once the journal is committed the change is done: a write in place that fails is made again
// at once, and a file that cannot be written now gets the content at the next visit. Either
// way the writer is told it is done, never that it failed.
TEST(JournalRewrite, AWriteInPlaceThatFailsAfterTheCommitIsMadeGoodAndReportedDone) {
  for (const Contents& c : kContents) {
    for (const int failures : {1, 2, 1000}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(failures) + " failed writes");
      TempDrive t;
      t.WriteHostFile("norvoq.dat", c.old);
      FaultyPrimitives ops(0, false);
      ops.watch = t.Host("norvoq.dat");
      ops.failWatchedWrites = failures;
      EXPECT_EQ(rw::Rewrite(ops, t.Host("norvoq.dat"), c.fresh), 0);
      if (failures < 3) {  // made good at once
        EXPECT_EQ(t.ReadHostFile("norvoq.dat"), c.fresh);
        EXPECT_EQ(t.ListHost(), "norvoq.dat");
      } else {
        EXPECT_TRUE(t.HostExists("norvoq.da$")) << "the committed change was lost";
      }
      EXPECT_EQ(Visit(t.Dos("norvoq.dat")), c.fresh);
      EXPECT_EQ(t.ListHost(), "norvoq.dat");
    }
  }
}

// A writer of another file whose journal has the same name takes that name between this
// rewrite's settle and its journal: a sharing conflict (32, retried as any), not an error
// of the journal; the file and the other writer's journal are left as they are.
TEST(JournalRewrite, AJournalNameTakenSinceTheSettleIsASharingConflict) {
  TempDrive t;
  t.WriteHostFile("norvoq.dat", "old\r\n");
  FaultyPrimitives ops(0, false);
  ops.beforeCreateNew = [&](std::string_view p) {
    if (p == t.Host("norvoq.da$")) t.WriteHostFile("norvoq.da$", "another writer's journal");
  };
  bool journalInTheWay = true;
  EXPECT_EQ(rw::Rewrite(ops, t.Host("norvoq.dat"), t.Host("norvoq.da$"), "new\r\n",
                        &journalInTheWay),
            dosfs::kErrSharingViolation);
  EXPECT_FALSE(journalInTheWay);
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "old\r\n");
  EXPECT_EQ(t.ReadHostFile("norvoq.da$"), "another writer's journal");
}

// A station died after its journal's commit, and the file was deleted afterwards: the next
// visit makes the file again with the committed content, and the journal goes.
TEST(JournalSettle, AFileDeletedAfterTheCrashIsMadeAgainFromItsJournal) {
  TempDrive t;
  t.WriteHostFile("norvoq.da$", dosfs::journal::Encode("norvoq.dat", "QN T:\\FD1.TX\r\n"));
  EXPECT_EQ(Visit(t.Dos("norvoq.dat")), "QN T:\\FD1.TX\r\n");
  EXPECT_EQ(t.ListHost(), "norvoq.dat");
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "QN T:\\FD1.TX\r\n");
}

// The disk fills up while a longer content's space is taken: the rewrite says so, the file
// is back at its old length with its old content, and no journal is left.
TEST(JournalRewrite, ADiskThatFillsWhileTheSpaceIsTakenLeavesTheOldFile) {
  TempDrive t;
  const std::string old = "QN T:\\FD1.TX\r\n";
  t.WriteHostFile("norvoq.dat", old);
  FaultyPrimitives ops(0, false);
  ops.reserveRunsOut = true;
  EXPECT_EQ(rw::Rewrite(ops, t.Host("norvoq.dat"), old + std::string(4096, 'x')),
            dosfs::kErrDiskFull);
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), old);
  EXPECT_EQ(t.ListHost(), "norvoq.dat");
}

// The same on a real disk: the journal fits on a small one, the longer content beside the
// old does not. The file keeps its old content and the replace says disk full.
TEST(JournalRewrite, ARealDiskTooSmallForTheLongerContentLeavesTheOldFile) {
  NORVO_REQUIRE_ROOT("mounting a small file system");
  struct InPlaceHere {
    InPlaceHere() { dosfs::testing::SetJournaledRewrite(true); }
    ~InPlaceHere() { dosfs::testing::SetJournaledRewrite(false); }
  } inPlace;
  TempDrive t;
  const std::string small = t.Host("SMALL");
  ASSERT_EQ(mkdir(small.c_str(), 0777), 0);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0777"), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string old(8 * 1024, 'o');
  t.WriteHostFile("SMALL/norvoq.dat", old);
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin(t.Dos("SMALL\\norvoq.dat"), kNoLinks, kSettle), 0);
  ASSERT_EQ(r.WriteText(std::string(40 * 1024, 'n')), 0);
  EXPECT_EQ(r.Commit(), dosfs::kErrDiskFull);
  EXPECT_TRUE(t.ReadHostFile("SMALL/norvoq.dat") == old) << "the old content is not whole";
  EXPECT_TRUE(Visit(t.Dos("SMALL\\norvoq.dat")) == old) << "a visit finds another content";
  EXPECT_EQ(t.ListHost("SMALL"), "norvoq.dat");
}

// A station rewriting the file in place died after its journal's commit while this replace
// was being written: Commit settles that journal first, so the new content is the last word
// and no later visit brings the other station's back.
TEST(JournalSettle, AReplaceSettlesAJournalThatAppearedAfterItsBegin) {
  TempDrive t;
  t.WriteHostFile("KEYBOOK.PBK", "old\r\n");
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin(t.Dos("KEYBOOK.PBK"), kNoLinks, kSettle), 0);
  ASSERT_EQ(r.WriteText("mine\r\n"), 0);
  t.WriteHostFile("KEYBOOK.PB$", dosfs::journal::Encode("KEYBOOK.PBK", "theirs\r\n"));
  ASSERT_EQ(r.Commit(), 0);
  EXPECT_EQ(t.ListHost(), "KEYBOOK.PBK");
  EXPECT_EQ(Visit(t.Dos("KEYBOOK.PBK")), "mine\r\n");
}

TEST(JournalRewrite, APeerMeetsARefusalDuringTheRewriteAndAHeldFileIsLeftAlone) {
  TempDrive t;
  t.WriteHostFile("FD1.TX", "#FAX 1\r\n\x1a\r\n");
  // During the in-place write every other open, delete and replace is refused.
  FaultyPrimitives ops(0, false);
  ops.watch = t.Host("FD1.TX");
  int checks = 0;
  ops.duringInPlaceWrite = [&] {
    ++checks;
    dosfs::File peer;
    EXPECT_EQ(peer.OpenInput(t.Dos("FD1.TX"), kShared, kNoLinks, kSettle),
              dosfs::kErrSharingViolation);
    EXPECT_EQ(
        peer.OpenBinary(t.Dos("FD1.TX"), dosfs::Access::ReadWrite, kShared, kNoLinks, kSettle),
        dosfs::kErrSharingViolation);
    EXPECT_EQ(dosfs::DeleteFile(t.Dos("FD1.TX"), kSettle), dosfs::kErrSharingViolation);
    EXPECT_EQ(dosfs::ReplaceWithLines(t.Dos("FD1.TX"), {"#FAX 3"}, kSettle),
              dosfs::kErrSharingViolation);
    EXPECT_EQ(t.ReadHostFile("FD1.TX$").has_value(), true) << "no journal while in place";
  };
  ASSERT_EQ(rw::Rewrite(ops, t.Host("FD1.TX"), "#FAX 2\r\n\x1a\r\n"), 0);
  EXPECT_GT(checks, 0);
  EXPECT_EQ(t.ReadHostFile("FD1.TX"), "#FAX 2\r\n\x1a\r\n");
  EXPECT_EQ(t.ListHost(), "FD1.TX");

  // A station that holds the file open keeps the rewrite out: nothing changes.
  dosfs::File reader;
  ASSERT_EQ(reader.OpenInput(t.Dos("FD1.TX"), kShared, kNoLinks, kSettle), 0);
  auto host = dosfs::testing::HostRewritePrimitives();
  EXPECT_EQ(rw::Rewrite(*host, t.Host("FD1.TX"), "#FAX 4\r\n"), dosfs::kErrSharingViolation);
  EXPECT_EQ(t.ReadHostFile("FD1.TX"), "#FAX 2\r\n\x1a\r\n");
  EXPECT_EQ(t.ListHost(), "FD1.TX");
}

// ---- What a crashed station left, and who settles it --------------------------------------

// The state a station that died half-way through the in-place rewrite leaves: the new
// content committed in the journal, the file a mix of new and old.
void LeaveCrashedRewrite(const TempDrive& t, const std::string& name, const std::string& journal,
                         const std::string& fresh) {
  t.WriteHostFile(name, fresh.substr(0, fresh.size() / 2) + "OLD OLD OLD");
  t.WriteHostFile(journal, dosfs::journal::Encode(name, fresh));
}

TEST(JournalSettle, EveryOpenReplayDeleteAndReplaceFindsTheCommittedContent) {
  const std::string fresh = "[Norvo]\r\nCOVER-PAGE=YES\r\nSENDER-NAME=Joe\r\n";
  // The journal as this system names it, and as a DOS station makes it through a server that
  // keeps its upper-case names.
  for (const char* journal : {"norvo.in$", "NORVO.IN$"}) {
    SCOPED_TRACE(journal);
    struct Case {
      const char* what;
      std::function<void(const TempDrive&)> act;
      std::function<void(const TempDrive&)> check;
    };
    const Case cases[] = {
        {"text input",
         [](const TempDrive& t) {
           dosfs::File f;
           // another case than on disk
           ASSERT_EQ(f.OpenInput(t.Dos("NORVO.INI"), kShared, kNoLinks, kSettle), 0);
           std::string line;
           ASSERT_EQ(f.ReadLine(line), 0);
           ASSERT_EQ(f.ReadLine(line), 0);
           EXPECT_EQ(line, "COVER-PAGE=YES");
         },
         [&](const TempDrive& t) { EXPECT_EQ(t.ReadHostFile("norvo.ini"), fresh); }},
        {"deny-all input, as the queue's rewrite reads it",
         [](const TempDrive& t) {
           dosfs::File f;
           ASSERT_EQ(f.OpenInput(t.Dos("norvo.ini"), kAlone, kNoLinks, kSettle), 0);
           std::string line;
           ASSERT_EQ(f.ReadLine(line), 0);
           ASSERT_EQ(f.ReadLine(line), 0);
           EXPECT_EQ(line, "COVER-PAGE=YES");
         },
         [&](const TempDrive& t) { EXPECT_EQ(t.ReadHostFile("norvo.ini"), fresh); }},
        {"append",
         [](const TempDrive& t) {
           dosfs::File f;
           ASSERT_EQ(f.OpenAppend(t.Dos("norvo.ini"), kShared, kNoLinks, kSettle), 0);
           ASSERT_EQ(f.WriteLine("CONFIRM=x"), 0);
         },
         [&](const TempDrive& t) { EXPECT_EQ(t.ReadHostFile("norvo.ini"), fresh + "CONFIRM=x\r\n"); }},
        {"replace by rename",
         [](const TempDrive& t) {
           ASSERT_EQ(dosfs::ReplaceWithLines(t.Dos("norvo.ini"), {"[Norvo]"}, kSettle), 0);
         },
         [](const TempDrive& t) {
           EXPECT_EQ(t.ReadHostFile("norvo.ini"), "[Norvo]\r\n");
           EXPECT_EQ(Visit(t.Dos("norvo.ini")), "[Norvo]\r\n") << "the journal came back";
         }},
        {"delete",
         [](const TempDrive& t) { ASSERT_EQ(dosfs::DeleteFile(t.Dos("norvo.ini"), kSettle), 0); },
         [](const TempDrive& t) {
           int err = 0;
           EXPECT_FALSE(Visit(t.Dos("norvo.ini"), &err).has_value()) << "the file came back";
           EXPECT_EQ(err, dosfs::kErrFileNotFound);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempDrive t;
      LeaveCrashedRewrite(t, "norvo.ini", journal, fresh);
      c.act(t);
      c.check(t);
      EXPECT_EQ(t.ListHost(), c.what == std::string("delete") ? "" : "norvo.ini");
    }
  }
}

TEST(JournalSettle, ATornJournalIsIgnoredAndRemovedUnlessItsWriterIsAtWork) {
  const std::string old = "Zed ^ Zed Smith ^ ^ 123 ^\r\n";
  const std::string full = dosfs::journal::Encode("KEYBOOK.PBK", "adam ^ ^ ^ 1 ^\r\n");
  for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, full.size() / 2, full.size() - 1}) {
    TempDrive t;
    t.WriteHostFile("KEYBOOK.PBK", old);
    t.WriteHostFile("KEYBOOK.PB$", full.substr(0, cut));
    EXPECT_EQ(Visit(t.Dos("KEYBOOK.PBK")), old) << cut;
    EXPECT_EQ(t.ListHost(), "KEYBOOK.PBK") << cut;
  }
  // A journal still being written (its writer has it open) is left to its writer.
  TempDrive t;
  t.WriteHostFile("KEYBOOK.PBK", old);
  auto writer = dosfs::testing::HostRewritePrimitives();
  int h = -1;
  ASSERT_EQ(writer->CreateNew(t.Host("KEYBOOK.PB$"), h), 0);
  ASSERT_EQ(writer->Write(h, full.data(), 20), 0);
  EXPECT_EQ(Visit(t.Dos("KEYBOOK.PBK")), old);
  EXPECT_TRUE(t.HostExists("KEYBOOK.PB$"));
  writer->Close(h);
  EXPECT_EQ(Visit(t.Dos("KEYBOOK.PBK")), old);
  EXPECT_EQ(t.ListHost(), "KEYBOOK.PBK");
}

// The switch of the in-place rewrite, on for one scope.
struct InPlace {
  InPlace() { dosfs::testing::SetJournaledRewrite(true); }
  ~InPlace() { dosfs::testing::SetJournaledRewrite(false); }
};

TEST(JournalSettle, AJournalOfAnotherFileWithTheSameJournalNameIsThatFilesAlone) {
  TempDrive t;
  const std::string theirs = dosfs::journal::Encode("BOOK.PBX", "theirs\r\n");
  t.WriteHostFile("BOOK.PBK", "mine\r\n");
  t.WriteHostFile("BOOK.PBX", "theirs, torn");
  t.WriteHostFile("BOOK.PB$", theirs);
  // Neither a reader of BOOK.PBK nor one that replaces it by rename is concerned.
  EXPECT_EQ(Visit(t.Dos("BOOK.PBK")), "mine\r\n");
  ASSERT_EQ(dosfs::ReplaceWithLines(t.Dos("BOOK.PBK"), {"mine too"}, kSettle), 0);
  EXPECT_EQ(t.ReadHostFile("BOOK.PBX"), "theirs, torn");
  EXPECT_EQ(t.ReadHostFile("BOOK.PB$"), theirs);
  {
    // A writer in place needs the name, but never writes BOOK.PBX: it is refused, and told
    // which journal is in the way.
    InPlace inPlace;
    dosfs::ReplaceFile rf;
    ASSERT_EQ(rf.Begin(t.Dos("BOOK.PBK"), kNoLinks, kSettle), 0);
    ASSERT_EQ(rf.WriteLine("mine again"), 0);
    EXPECT_EQ(rf.Commit(), dosfs::kErrAccessDenied);
    EXPECT_EQ(rf.BlockingJournal(), t.Dos("BOOK.PB$"));
    EXPECT_EQ(t.ReadHostFile("BOOK.PBK"), "mine too\r\n");
    EXPECT_EQ(t.ReadHostFile("BOOK.PBX"), "theirs, torn");
    EXPECT_EQ(t.ReadHostFile("BOOK.PB$"), theirs);
    // BOOK.PBX's own visit puts it in place; then the name is free.
    EXPECT_EQ(Visit(t.Dos("BOOK.PBX")), "theirs\r\n");
    EXPECT_EQ(dosfs::ReplaceWithLines(t.Dos("BOOK.PBK"), {"mine again"}, kSettle), 0);
  }
  EXPECT_EQ(t.ReadHostFile("BOOK.PBK"), "mine again\r\n");
  EXPECT_EQ(t.ListHost(), "BOOK.PBK BOOK.PBX");
}

// ---- Whose journal it is --------------------------------------------------------------------

// One call of the file services on a file, and the error it should give.
struct Call {
  const char* what;
  std::function<int(const std::string& dosPath)> run;
  int expected;
};

int ReadAllOf(dosfs::File& f) {
  std::string line;
  while (f.ReadLine(line) == 0) {
  }
  return f.Close();
}

// Replaces the file by a settling rewrite with the one line `line`; when that fails, the
// rewrite must name `blocking` as the journal in its way.
int ReplaceSettledWith(const std::string& p, const char* line, const char* blocking) {
  dosfs::ReplaceFile rf;
  int err = rf.Begin(p, kNoLinks, kSettle);
  if (err == 0) err = rf.WriteLine(line);
  if (err == 0) err = rf.Commit();
  if (err != 0) {
    EXPECT_EQ(rf.BlockingJournal(), blocking);
  }
  return err;
}

// A planted journal at the queue's journal name whose header names another file: no call on
// the queue ever writes, creates or deletes that file, nor touches the journal.
TEST(JournalConfinement, AJournalNamingAnotherFileIsNeverSettledThrough) {
  const std::string vic = "VIC ^ Vic Tim ^ ^ 0101 ^\r\n";
  const std::string planted = "EVE ^ Eve ^ ^ 0666 ^\r\n";
  const std::pair<const char*, std::string> journals[] = {
      {"another file", dosfs::journal::Encode("VIC.PBK", planted)},
      {"a missing file of the same journal name", dosfs::journal::Encode("NORVOQ.DAX", planted)},
      {"another file, torn", dosfs::journal::Encode("VIC.PBK", planted).substr(0, 50)},
  };
  const Call calls[] = {
      {"input",
       [](const std::string& p) {
         dosfs::File f;
         const int err = f.OpenInput(p, kShared, kNoLinks, kSettle);
         return err != 0 ? err : ReadAllOf(f);
       },
       0},
      {"deny-all input",
       [](const std::string& p) {
         dosfs::File f;
         return f.OpenInput(p, kAlone, kNoLinks, kSettle);
       },
       0},
      {"append",
       [](const std::string& p) {
         dosfs::File f;
         return f.OpenAppend(p, kShared, kNoLinks, kSettle);
       },
       0},
      {"replace",
       [](const std::string& p) { return dosfs::ReplaceWithLines(p, {"QN"}, kSettle); }, 0},
      {"delete", [](const std::string& p) { return dosfs::DeleteFile(p, kSettle); }, 0},
      {"replace in place",
       [](const std::string& p) {
         InPlace inPlace;
         return ReplaceSettledWith(p, "QN", "T:\\norvoq.da$");
       },
       dosfs::kErrAccessDenied},
  };
  for (const auto& [what, journal] : journals) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(what) + ", " + c.what);
      TempDrive t;
      t.WriteHostFile("norvoq.dat", "QN T:\\FD1.TX\r\n");
      t.WriteHostFile("VIC.PBK", vic);
      chmod(t.Host("VIC.PBK").c_str(), 0600);
      t.WriteHostFile("norvoq.da$", journal);
      EXPECT_EQ(c.run(t.Dos("norvoq.dat")), c.expected);
      EXPECT_EQ(t.ReadHostFile("VIC.PBK"), vic);
      struct stat st {};
      ASSERT_EQ(stat(t.Host("VIC.PBK").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_FALSE(t.HostExists("NORVOQ.DAX")) << "made through the journal";
      EXPECT_EQ(t.ReadHostFile("norvoq.da$"), journal) << "the journal was touched";
    }
  }
}

// A file that keeps no journal (a document, a copy's source, the lock file) never looks at
// what lies at its journal name: the user's own files stay, and nothing is put in place.
TEST(JournalConfinement, AFileWithoutAJournalLeavesWhatLiesAtItsJournalName) {
  struct Beside {
    const char* file;
    const char* dollar;
    std::string bytes;
  };
  const Beside besides[] = {
      {"LETTER.TXT", "LETTER.TX$", "my own notes on the letter\r\n"},
      {"notes", "notes.$$$", "more notes\r\n"},
      {"LETTER.TXT", "LETTER.TX$", dosfs::journal::Encode("LETTER.TXT", "planted\r\n")},
  };
  const Call calls[] = {
      {"input",
       [](const std::string& p) {
         dosfs::File f;
         const int err = f.OpenInput(p);
         return err != 0 ? err : ReadAllOf(f);
       },
       0},
      {"binary read",
       [](const std::string& p) {
         dosfs::File f;
         return f.OpenBinary(p, dosfs::Access::Read);
       },
       0},
      {"binary read-write exclusive",
       [](const std::string& p) {
         dosfs::File f;
         return f.OpenBinary(p, dosfs::Access::ReadWrite, kAlone);
       },
       0},
      {"append", [](const std::string& p) { dosfs::File f; return f.OpenAppend(p); }, 0},
      {"probe", [](const std::string& p) { return dosfs::TestOpen(p); }, 0},
      {"copy's source", [](const std::string& p) { return dosfs::CopyFile(p, "T:\\FD1.CPY"); }, 0},
      {"delete", [](const std::string& p) { return dosfs::DeleteFile(p); }, 0},
      {"replace", [](const std::string& p) { return dosfs::ReplaceWithLines(p, {"new"}); }, 0},
      {"replace with the in-place switch",
       [](const std::string& p) {
         InPlace inPlace;
         return dosfs::ReplaceWithLines(p, {"new"});
       },
       0},
  };
  for (const Beside& b : besides) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(b.dollar) + ", " + c.what);
      TempDrive t;
      t.WriteHostFile(b.file, "Dear Sir,\r\n");
      t.WriteHostFile(b.dollar, b.bytes);
      EXPECT_EQ(c.run(t.Dos(b.file)), c.expected);
      EXPECT_EQ(t.ReadHostFile(b.dollar), b.bytes);
      const std::string now = t.ReadHostFile(b.file).value_or("(gone)");
      EXPECT_TRUE(now == "Dear Sir,\r\n" || now == "new\r\n" || now == "(gone)") << now;
    }
  }
}

// A journal that counts but cannot be settled (here: one that cannot be removed) blocks its
// file: every call fails, naming the journal as it lies on the disk. Replaced by rename and
// left, a put-in-place journal would bring its content back over the new file at the next
// visit.
TEST(JournalSettle, AJournalThatCannotBeSettledBlocksItsFileAndIsNamed) {
  const std::string old = "QN T:\\FD1.TX\r\n\x1a\r\n";
  const std::string committed = "QN T:\\FD1.TX\r\nQN T:\\FD2.TX\r\n\x1a\r\n";
  const std::string full = dosfs::journal::Encode("NORVOQ.DAT", committed);
  const Call calls[] = {
      {"input",
       [](const std::string& p) {
         dosfs::File f;
         const int err = f.OpenInput(p, kShared, kNoLinks, kSettle);
         if (err != 0) {
           EXPECT_EQ(f.BlockingJournal(), "T:\\NORVOQ.DA$");
         }
         return err;
       },
       dosfs::kErrAccessDenied},
      {"deny-all binary",
       [](const std::string& p) {
         dosfs::File f;
         const int err = f.OpenBinary(p, dosfs::Access::ReadWrite, kAlone, kNoLinks, kSettle);
         if (err != 0) {
           EXPECT_EQ(f.BlockingJournal(), "T:\\NORVOQ.DA$");
         }
         return err;
       },
       dosfs::kErrAccessDenied},
      {"replace",
       [](const std::string& p) {
         return ReplaceSettledWith(p, "QN T:\\FD3.TX", "T:\\NORVOQ.DA$");
       },
       dosfs::kErrAccessDenied},
      {"replace in place",
       [](const std::string& p) {
         InPlace inPlace;
         return ReplaceSettledWith(p, "QN T:\\FD3.TX", "T:\\NORVOQ.DA$");
       },
       dosfs::kErrAccessDenied},
      {"delete", [](const std::string& p) { return dosfs::DeleteFile(p, kSettle); },
       dosfs::kErrAccessDenied},
  };
  for (const bool complete : {false, true}) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(complete ? "complete, " : "torn, ") + c.what);
      TempDrive t;
      t.WriteHostFile("norvoq.dat", old);
      const std::string journal = complete ? full : full.substr(0, full.size() / 2);
      t.WriteHostFile("NORVOQ.DA$", journal);
      chmod(t.Host("NORVOQ.DA$").c_str(), 0444);  // read-only: not even root removes it
      EXPECT_EQ(c.run(t.Dos("norvoq.dat")), c.expected);
      EXPECT_EQ(t.ReadHostFile("NORVOQ.DA$"), journal);
      // What the file holds is old, or the journal's own committed content; never a third.
      const std::string now = t.ReadHostFile("norvoq.dat").value_or("(gone)");
      EXPECT_EQ(now, complete ? committed : old);
      // Once the journal may go, the next visit settles it.
      chmod(t.Host("NORVOQ.DA$").c_str(), 0644);
      EXPECT_EQ(Visit(t.Dos("norvoq.dat")), complete ? committed : old);
      EXPECT_EQ(t.ListHost(), "norvoq.dat");
    }
  }
}

TEST(JournalSettle, StationsRacingToReplayOneJournalAllReadTheNewContent) {
  const std::string fresh = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "QN T:\\FD" + std::to_string(i) + ".TX                  \r\n";
    return s + "\x1a\r\n";
  }();
  for (int round = 0; round < 20; ++round) {
    TempDrive t;
    LeaveCrashedRewrite(t, "norvoq.dat", "norvoq.da$", fresh);
    constexpr int kStations = 8;
    std::atomic<int> go{0}, wrong{0}, failed{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
      stations.emplace_back([&] {
        ++go;
        while (go < kStations) {
        }
        for (int tries = 0; tries < 10000; ++tries) {
          int err = 0;
          const std::optional<std::string> got = Visit(t.Dos("norvoq.dat"), &err);
          if (err == dosfs::kErrSharingViolation) continue;  // another station replays: retry
          if (!got) ++failed;
          else if (*got != fresh) ++wrong;
          return;
        }
        ++failed;
      });
    }
    for (std::thread& s : stations) s.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(t.ReadHostFile("norvoq.dat"), fresh);
    EXPECT_EQ(t.ListHost(), "norvoq.dat");
  }
}

TEST(JournalSettle, AJournalWhoseOwnerMayNotWriteTheFileIsNotReplayed) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to give the journal another owner";
  TempDrive t;
  t.WriteHostFile("norvo.ini", "[Norvo]\r\n");
  chmod(t.Host("norvo.ini").c_str(), 0644);
  t.WriteHostFile("norvo.in$", dosfs::journal::Encode("norvo.ini", "PHONE-BOOK=/etc/x\r\n"));
  ASSERT_EQ(chown(t.Host("norvo.in$").c_str(), 1001, 1001), 0);
  EXPECT_EQ(Visit(t.Dos("norvo.ini")), "[Norvo]\r\n");
  // Once the file lets that user write it (the group of a shared directory), it is theirs to
  // change.
  ASSERT_EQ(chown(t.Host("norvo.ini").c_str(), 0, 1001), 0);
  chmod(t.Host("norvo.ini").c_str(), 0664);
  EXPECT_EQ(Visit(t.Dos("norvo.ini")), "PHONE-BOOK=/etc/x\r\n");
  EXPECT_EQ(t.ListHost(), "norvo.ini");
}

// The file services' own replace in the journaled mode, as the DOS back end does it.
TEST(JournalRewrite, TheJournaledReplaceKeepsTheReplaceContract) {
  dosfs::testing::SetJournaledRewrite(true);
  TempDrive t;
  t.WriteHostFile("norvoq.dat", "QN T:\\FD1.TX\r\n");
  chmod(t.Host("norvoq.dat").c_str(), 0660);
  {
    dosfs::ReplaceFile rf;
    ASSERT_EQ(rf.Begin(t.Dos("norvoq.dat"), kNoLinks, kSettle), 0);
    ASSERT_EQ(rf.WriteLine("QN T:\\FD2.TX"), 0);
    EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "QN T:\\FD1.TX\r\n") << "written before Commit";
    dosfs::File holder;
    ASSERT_EQ(holder.OpenInput(t.Dos("norvoq.dat"), kShared, kNoLinks, kSettle), 0);
    EXPECT_EQ(rf.Commit(), dosfs::kErrSharingViolation);
    holder.Close();
    EXPECT_EQ(rf.Commit(), 0) << "a refused Commit may be called again";
  }
  EXPECT_EQ(t.ReadHostFile("norvoq.dat"), "QN T:\\FD2.TX\r\n");
  struct stat st {};
  ASSERT_EQ(stat(t.Host("norvoq.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(dosfs::ReplaceWithLines(t.Dos("new.ini"), {"[Norvo]"}, kSettle), 0);
  EXPECT_EQ(t.ReadHostFile("new.ini"), "[Norvo]\r\n");
  std::string copied;
  t.WriteHostFile("doc.txt", "document");
  EXPECT_EQ(dosfs::CopyFile(t.Dos("doc.txt"), t.Dos("FD2.CPY")), 0);
  EXPECT_EQ(t.ReadHostFile("FD2.CPY"), "document");
  EXPECT_EQ(t.ListHost(), "FD2.CPY doc.txt new.ini norvoq.dat");
  dosfs::testing::SetJournaledRewrite(false);
}

}  // namespace
