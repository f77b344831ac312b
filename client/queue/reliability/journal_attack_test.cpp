// What another user of a shared directory can plant at the names of rewrite journals, and
// what the client then does, with real processes: a second user (setpriv) plants, a first one
// sends a document. Only the journal's own file may change; every other file keeps its bytes,
// owner and mode. Also: a journal in the way is named in the message, a committed rewrite in
// place is done even when writing the file fails, and the protocol files written in place are
// never written through a hard link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/queue/formats.h"
#include "client/queue/reliability/fixture.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/journal.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace {

namespace fs = std::filesystem;
using norvo::reliability::L;
using norvo::reliability::Op;
using norvo::reliability::ReadAll;
using norvo::reliability::WriteAll;
using norvo_test::Execute;
using norvo_test::HaveProgram;
using norvo_test::kNoLeakCheck;

constexpr uid_t kVictim = 1001;
constexpr uid_t kPlanter = 1002;
constexpr gid_t kFaxGroup = 1234;
constexpr unsigned kSeed = 4711;  // the job number of a seeded submission is known beforehand

struct TempDir : norvo::reliability::TempDir {
  TempDir() : norvo::reliability::TempDir("ja") {}
};

std::vector<std::string> AsVictim(std::vector<std::string> args) {
  args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(kVictim),
                             "--regid=" + std::to_string(kFaxGroup),
                             "--groups=" + std::to_string(kFaxGroup), "env",
                             "QUEUE_OP_SEED=" + std::to_string(kSeed)});
  return args;
}

// The job number the seeded submission takes.
std::uint32_t SeededJobNumber() {
  dosfs::Randomize(kSeed);
  return dosfs::RandomBelow(norvo::kJobNumberLimit);
}

// A file as another user could see and compare it.
struct Seen {
  std::string bytes;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::map<std::string, Seen> Snapshot(const std::string& dir) {
  std::map<std::string, Seen> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().filename().string()] = {ReadAll(e.path()), st.st_uid, st.st_gid,
                                         st.st_mode & 07777};
  }
  return out;
}

// Writes a file as `uid` of the fax group would make it in the shared directory.
void Plant(const std::string& path, const std::string& bytes, uid_t uid, mode_t mode) {
  WriteAll(path, bytes);
  ASSERT_EQ(chown(path.c_str(), uid, kFaxGroup), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

bool IsOwnNewFile(const std::string& name) {
  static const std::set<std::string> kProtocol = {"locked.lck", "norvoq.lck", "norvoq.wrk"};
  return kProtocol.count(name) != 0 ||
         (name.starts_with("FD") && (name.ends_with(".TX") || name.ends_with(".CPY")));
}

// Each attack is met by a station that replaces files by rename (the Linux client) and by one
// that rewrites them in place through their journals (as a DOS station does); then the fax
// server simulator visits the directory. `inPlace` gives what the station rewriting in place
// meets where that differs: a journal of another file at the name it needs is in the way.
TEST(JournalAttacks, APlantedJournalChangesNoFileButItsOwn) {
  NORVO_REQUIRE_ROOT("acting as two users of a shared directory");
  NORVO_REQUIRE_PROGRAM("setpriv");
  const std::string planted = "EVE ^ Eve Planted ^ ^ 0666 ^\r\n";
  const std::string job = "FD" + std::to_string(SeededJobNumber()) + ".TX";
  struct Outcome {
    bool queued;          // the send goes through
    std::string message;  // the one message shown ("%" stands for the directory)
  };
  const Outcome sent{true, ""};
  const Outcome refused{false, "Failed to open file %norvoq.da$ Error:  5"};
  struct Attack {
    const char* what;
    std::string name;   // planted at this name
    std::string bytes;  // with these bytes ("%" stands for the directory)
    mode_t mode;
    std::string document;  // the victim sends this document
    Outcome byRename, inPlace;
    bool journalGoes;  // the planted file is taken away (a torn journal of the queue)
  };
  const Attack attacks[] = {
      {"the lock file's journal names a phone book", "locked.lc$",
       dosfs::journal::Encode("VIC.PBK", planted), 0660, "LETTER.TXT", sent, sent, false},
      {"the queue's journal names a phone book", "norvoq.da$",
       dosfs::journal::Encode("VIC.PBK", planted), 0660, "LETTER.TXT", sent, refused, false},
      {"the new job file's journal names a phone book", job + "$",
       dosfs::journal::Encode("VIC.PBK", planted), 0660, "LETTER.TXT", sent,
       {false, "Failed to open file %" + job + "$ Error:  5"}, false},
      {"the queue's journal names a missing file of its journal name", "norvoq.da$",
       dosfs::journal::Encode("NORVOQ.DAX", planted), 0660, "LETTER.TXT", sent, refused, false},
      {"a $ file beside the document", "LETTER.TX$", "my notes on the letter\r\n", 0660,
       "LETTER.TXT", sent, sent, false},
      {"a $$$ file beside a document without extension", "notes.$$$", "draft\r\n", 0660, "notes",
       sent, sent, false},
      {"a journal of the document", "LETTER.TX$", dosfs::journal::Encode("LETTER.TXT", planted),
       0660, "LETTER.TXT", sent, sent, false},
      {"a mode 000 journal of the queue", "norvoq.da$",
       dosfs::journal::Encode("NORVOQ.DAT", L("QN%FD9.TX") + "\r\n\x1a\r\n"), 0000, "LETTER.TXT",
       refused, refused, false},
      {"a torn journal of the queue that the victim may not remove", "norvoq.da$",
       dosfs::journal::Encode("NORVOQ.DAT", L("QN%FD9.TX") + "\r\n\x1a\r\n").substr(0, 60), 0640,
       "LETTER.TXT", refused, refused, false},
      {"a torn journal of the queue", "norvoq.da$",
       dosfs::journal::Encode("NORVOQ.DAT", L("QN%FD9.TX") + "\r\n\x1a\r\n").substr(0, 60), 0660,
       "LETTER.TXT", sent, sent, true},
  };
  for (const bool inPlace : {false, true}) {
    for (const Attack& a : attacks) {
      SCOPED_TRACE(std::string(a.what) + (inPlace ? ", rewriting in place" : ", by rename"));
      const Outcome& expected = inPlace ? a.inPlace : a.byRename;
      TempDir dir;
      ASSERT_EQ(chown(dir.path.c_str(), 0, kFaxGroup), 0);
      ASSERT_EQ(chmod(dir.path.c_str(), 02770), 0);
      const std::string d = dir.Dos();
      auto here = [&](std::string text) {
        for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, d);
        return text;
      };
      // The victim's files, as its client made them in the shared directory.
      const std::string queue = L("HS" + d + "FD1.TX") + "\r\n\x1a\r\n";
      Plant(dir.path + "/norvoq.dat", queue, kVictim, 0660);
      Plant(dir.path + "/FD1.TX", "#RECIP_NAME Old\r\n#FAX 1\r\n#STATUS Sent\r\n\x1a\r\n", kVictim,
            0660);
      Plant(dir.path + "/VIC.PBK", "VIC ^ Vic Tim ^ ^ 0101 ^\r\n", kVictim, 0600);
      // The planter's documents and what it plants beside them.
      Plant(dir.path + "/LETTER.TXT", "Dear Sir,\r\n", kPlanter, 0660);
      Plant(dir.path + "/notes", "Notes\r\n", kPlanter, 0660);
      Plant(dir.path + "/" + a.name, here(a.bytes), kPlanter, a.mode);
      const std::map<std::string, Seen> before = Snapshot(dir.path);

      std::vector<std::string> send = Op(d, {"submit", d + a.document, "0404"});
      if (inPlace) send.insert(send.begin(), "QUEUE_OP_IN_PLACE=1");
      const auto [code, out] = Execute(AsVictim(send));
      ASSERT_EQ(code, 0) << out;
      const std::string copy = job.substr(0, job.size() - 2) + "CPY";
      EXPECT_NE(out.find(expected.queued ? "RESULT queued " + d + copy : "RESULT not queued"),
                std::string::npos)
          << out;
      const std::string shown =
          expected.message.empty() ? "" : "MSG " + here(expected.message) + "\n";
      EXPECT_EQ(out.substr(0, out.find("RESULT")), shown);
      // The server's visit, which sends the job and rewrites its job file and the queue.
      const auto [scode, slog] = Execute(AsVictim({FAXSIM_BIN, "--once", d}), true);
      EXPECT_EQ(scode, 0) << slog;

      const std::map<std::string, Seen> after = Snapshot(dir.path);
      for (const auto& [name, seen] : before) {
        if (name == "norvoq.dat") continue;  // the journal's own file, and the send's
        if (name == a.name && a.journalGoes) {
          EXPECT_EQ(after.count(name), 0u) << name << " was left";
          continue;
        }
        if (after.count(name) == 0) {
          ADD_FAILURE() << name << " is gone";
          continue;
        }
        EXPECT_TRUE(after.at(name) == seen) << name << " was changed";
      }
      for (const auto& [name, seen] : after) {
        if (before.count(name) == 0) {
          EXPECT_TRUE(IsOwnNewFile(name)) << name << " was made";
        }
      }
      const std::string now = ReadAll(dir.path + "/norvoq.dat");
      EXPECT_EQ(now.find("FD9.TX"), std::string::npos) << "a planted entry came in";
      EXPECT_EQ(now.substr(0, 30), L("HS" + d + "FD1.TX"));
      const std::size_t entry = now.find(d + job);
      EXPECT_EQ(entry != std::string::npos, expected.queued) << now;
      if (expected.queued && entry != std::string::npos) {
        EXPECT_EQ(now[entry - 2], 'H') << "the server did not send it: " << now << slog;
      }
    }
  }
}

// A queue entry may name any path. Only a job file of the user's directory has its journal
// settled when the lists and the purge open it; a file in another folder, or a document of
// the user's directory, keeps whatever lies at its journal name.
TEST(JournalAttacks, OnlyJobFilesOfTheUserDirectoryHaveTheirJournalsSettled) {
  TempDir dir;
  TempDir elsewhere;
  const std::string d = dir.Dos();
  const std::string e = elsewhere.Dos();
  const std::string job = "#RECIP_NAME Old\r\n#FAX 1\r\n\x1a\r\n";
  WriteAll(elsewhere.path + "/FD5.TX", job);
  WriteAll(dir.path + "/notes", job);
  WriteAll(dir.path + "/FD1.TX", job);
  const std::string queue = L("QN" + e + "FD5.TX") + "\r\n" + L("QN" + d + "notes") + "\r\n" +
                            L("QN" + d + "FD1.TX") + "\r\n\x1a\r\n";
  const std::string torn = dosfs::journal::Encode("FD1.TX", job).substr(0, 30);
  for (const char* op : {"list-todo", "purge-missing"}) {
    SCOPED_TRACE(op);
    WriteAll(dir.path + "/norvoq.dat", queue);
    WriteAll(elsewhere.path + "/FD5.TX$", "theirs\r\n");
    WriteAll(dir.path + "/notes.$$$", "draft\r\n");
    WriteAll(dir.path + "/FD1.TX$", torn);
    const auto [code, out] = Execute(Op(d, {op}));
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("MSG"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(elsewhere.path + "/FD5.TX$"), "theirs\r\n");
    EXPECT_EQ(ReadAll(dir.path + "/notes.$$$"), "draft\r\n");
    EXPECT_FALSE(fs::exists(dir.path + "/FD1.TX$")) << "the job file's torn journal was left";
    EXPECT_EQ(ReadAll(dir.path + "/norvoq.dat"), queue);
  }
}

// Writing the queue in place fails after its journal is committed: the change is done, so the
// user is told nothing else; the entry is in the queue at once, or at the next visit.
TEST(JournalAttacks, AFailureWritingTheQueueInPlaceAfterItsCommitIsNoFailure) {
  NORVO_REQUIRE_PROGRAM("strace");
  for (const char* when : {"1", "1+"}) {
    SCOPED_TRACE(std::string("writes of the queue failing: ") + when);
    TempDir dir;
    const std::string d = dir.Dos();
    const std::string queue = L("QN" + d + "FD1.TX") + "\r\n\x1a\r\n";
    WriteAll(dir.path + "/norvoq.dat", queue);
    WriteAll(dir.path + "/FD1.TX", "#RECIP_NAME Old\r\n#FAX 1\r\n\x1a\r\n");
    WriteAll(dir.path + "/doc.txt", "document");
    std::vector<std::string> args = {
        "strace", "-f", "-qq", "-E", kNoLeakCheck, "-E", "QUEUE_OP_IN_PLACE=1",
        "-o", "/dev/null", "-P", dir.path + "/norvoq.dat", "-e", "trace=write,pwrite64",
        "-e", std::string("inject=write,pwrite64:error=EIO:when=") + when};
    for (const std::string& s : Op(d, {"submit", d + "doc.txt", "0404"})) args.push_back(s);
    const auto [code, out] = Execute(args);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("RESULT queued " + d + "FD"), std::string::npos) << out;
    EXPECT_EQ(out.find("MSG"), std::string::npos) << out;
    // The next visit finds the entry, and no journal is left.
    const auto [lcode, list] = Execute(Op(d, {"list-todo"}));
    EXPECT_NE(list.find("ROW " + d + "FD1.TX"), std::string::npos) << list;
    std::size_t rows = 0;
    for (std::size_t at = 0; (at = list.find("ROW ", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(list.find("MSG"), std::string::npos) << list;
    EXPECT_EQ(rows, 2u) << list;
    EXPECT_FALSE(fs::exists(dir.path + "/norvoq.da$"));
  }
}

// A hard link at a protocol file's name (where the kernel lets users make them): the client
// never writes the file at the other name.
TEST(JournalAttacks, ProtocolFilesAreNeverWrittenThroughAHardLink) {
  TempDir dir;
  TempDir elsewhere;
  const std::string d = dir.Dos();
  const std::string target = elsewhere.path + "/target";
  for (const norvo::reliability::ProtocolFile& c : norvo::reliability::ProtocolFiles(d)) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path)) fs::remove(e.path());
    const bool queue = c.name == std::string("norvoq.dat");
    WriteAll(target, queue ? L("QN" + d + "FD7.TX") + "\r\n" : "theirs");
    const std::string before = ReadAll(target);
    fs::create_hard_link(target, dir.path + "/" + c.name);
    norvo::reliability::ExpectAddPast(d, c);
    EXPECT_EQ(ReadAll(target), before);
    EXPECT_EQ(fs::hard_link_count(target), 2u);
  }
}

}  // namespace
