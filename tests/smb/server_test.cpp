// The file services on a file server, against a private smbd: what only a server has. Sharing
// with a station written without Norvo's code (smb-hold, a libsmbclient program that opens a
// file as a DOS program does), the error numbers of the table in docs/ARCHITECTURE.md, a server
// restarted under open files, credentials, and the drive table's refusals. The behaviour tests
// of the shared files run on the server through norvo-smb-run (CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "tests/support/process.h"
#include "tests/support/smbd.h"

namespace {

using norvo_test::SharedSmbServer;
using norvo_test::SmbServer;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteHost(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A folder of its own on the share, mapped as F: (C: is the host's root), with the test's
// credentials in the environment of this process and of the programs it starts.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_SMBD();
    SmbServer& smb = SharedSmbServer();
    static int serial = 0;
    name = "t" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    host = smb.Share() + "/" + name;
    ::mkdir(host.c_str(), 0777);
    ::chmod(host.c_str(), 0777);
    url = smb.Url() + "/" + name;
    table = "C=/;F=" + url;
    setenv("NORVOSMBAUTH", smb.AuthFile().c_str(), 1);
    setenv("NORVODRIVES", table.c_str(), 1);
    dosfs::ClearFakeEnv();
    dosfs::ReloadDrives();
  }
  void TearDown() override {
    unsetenv("NORVODRIVES");
    dosfs::ReloadDrives();
  }

  // smb-hold on `file` of this test's folder: started, and "held" or "refused ..." read.
  struct Holder {
    pid_t pid = -1;
    FILE* in = nullptr;   // its standard input: closing it releases the file
    std::string said;
    ~Holder() { Release(); }
    void Release() {
      if (in != nullptr) std::fclose(in);
      in = nullptr;
      if (pid > 0) waitpid(pid, nullptr, 0);
      pid = -1;
    }
  };
  void Hold(Holder& h, const std::string& file, const char* share, const char* access) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const std::string target = url + "/" + file;
    const std::string user = SharedSmbServer().User();
    const std::string password = SmbPassword();
    h.pid = fork();
    if (h.pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      setenv("SMB_HOLD_USER", user.c_str(), 1);
      setenv("SMB_HOLD_PASSWORD", password.c_str(), 1);
      execl(SMB_HOLD_BIN, SMB_HOLD_BIN, target.c_str(), share, access, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    h.in = fdopen(toChild[1], "w");
    char line[128] = {};
    FILE* out = fdopen(fromChild[0], "r");
    if (std::fgets(line, sizeof line, out) != nullptr) h.said = line;
    std::fclose(out);
    while (!h.said.empty() && h.said.back() == '\n') h.said.pop_back();
  }
  static std::string SmbPassword() {
    const std::string auth = ReadHost(SharedSmbServer().AuthFile());
    const std::size_t at = auth.find("password = ");
    return auth.substr(at + 11, auth.find('\n', at) - at - 11);
  }

  // One file services call in a process of its own (dosfs-op), with `env` added: its result.
  static int Op(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> cmd = {"env"};
    cmd.insert(cmd.end(), env.begin(), env.end());
    cmd.push_back(DOSFS_OP_BIN);
    cmd.insert(cmd.end(), args.begin(), args.end());
    const auto [code, out] = norvo_test::Execute(cmd);
    const std::size_t at = out.find("RESULT ");
    return at == std::string::npos ? -1000 - code : std::atoi(out.c_str() + at + 7);
  }

  std::string name, host, url, table;
};

// A DOS station's deny-all open, made through the server by a program that knows nothing of
// Norvo, keeps norvoctl out: --no-wait gives up at once (2) and changes nothing; after the
// release the fax is queued, once.
TEST_F(ServerTest, AStationWithoutNorvosCodeHoldingTheQueueKeepsNorvoctlOut) {
  WriteHost(host + "/DOC.TXT", "Hello\r\n");
  WriteHost(host + "/norvoq.dat", "\x1a\r\n");
  const std::vector<std::string> env = {"NORVODRIVES=" + table, "NORVOUSR=F:\\"};
  auto send = [&](bool noWait) {
    std::vector<std::string> cmd = {"env"};
    cmd.insert(cmd.end(), env.begin(), env.end());
    cmd.push_back(NORVOCTL_BIN);
    if (noWait) cmd.push_back("--no-wait");
    for (const char* a : {"send", "F:\\DOC.TXT", "--to", "Ann <5550100>"}) cmd.push_back(a);
    return norvo_test::Execute(cmd, true);
  };
  {
    Holder dos;
    Hold(dos, "NORVOQ.DAT", "deny-all", "rw");  // as DOS names it: the server ignores case
    ASSERT_EQ(dos.said, "held");
    const auto start = std::chrono::steady_clock::now();
    const auto [code, said] = send(true);
    EXPECT_EQ(code, 2) << said;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadHost(host + "/norvoq.dat"), "\x1a\r\n");
    dos.Release();
  }
  const auto [code, said] = send(true);
  EXPECT_EQ(code, 0) << said;
  const std::string queue = ReadHost(host + "/norvoq.dat");
  std::size_t entries = 0;
  for (std::size_t at = queue.find("QNF:\\FD"); at != std::string::npos;
       at = queue.find("QNF:\\FD", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << queue;
  EXPECT_EQ(queue.substr(queue.size() - 3), "\x1a\r\n");
}

// The share modes Norvo asks are the ones a DOS station's are checked against, both ways.
TEST_F(ServerTest, SharingWithAForeignStationGoesBothWays) {
  WriteHost(host + "/JOB.TX", "job\r\n");
  const std::string path = "F:\\job.tx";
  {
    Holder reader;  // a DOS reader: deny-write
    Hold(reader, "JOB.TX", "deny-write", "r");
    ASSERT_EQ(reader.said, "held");
    dosfs::File mine;
    EXPECT_EQ(mine.OpenInput(path), 0);  // readers share
    mine.Close();
    EXPECT_EQ(mine.OpenBinary(path, dosfs::Access::ReadWrite), dosfs::kErrSharingViolation);
    EXPECT_EQ(mine.OpenInput(path, dosfs::Sharing::Exclusive), dosfs::kErrSharingViolation);
    EXPECT_EQ(dosfs::DeleteFile(path), dosfs::kErrSharingViolation);
    dosfs::ReplaceFile r;
    ASSERT_EQ(r.Begin(path), 0);
    ASSERT_EQ(r.WriteLine("new"), 0);
    EXPECT_EQ(r.Commit(), dosfs::kErrSharingViolation);  // kept: may be committed later
    reader.Release();
    EXPECT_EQ(r.Commit(), 0);
    EXPECT_EQ(ReadHost(host + "/JOB.TX"), "new\r\n");
  }
  {
    dosfs::File mine;  // Norvo reading: the foreign writer is refused, a foreign reader not
    ASSERT_EQ(mine.OpenInput(path), 0);
    Holder writer;
    Hold(writer, "JOB.TX", "deny-none", "rw");
    EXPECT_EQ(writer.said, "refused 16");
    Holder reader;
    Hold(reader, "JOB.TX", "deny-write", "r");
    EXPECT_EQ(reader.said, "held");
  }
  {
    dosfs::StationLock exclusion;  // the stations' exclusion is a deny-all open
    ASSERT_EQ(exclusion.TryAcquire("F:\\norvoq.lck"), 0);
    Holder other;
    Hold(other, "NORVOQ.LCK", "deny-none", "r");
    EXPECT_EQ(other.said, "refused 16");
    exclusion.Release();
    Holder again;
    Hold(again, "norvoq.lck", "deny-all", "rw");
    ASSERT_EQ(again.said, "held");
    EXPECT_EQ(exclusion.TryAcquire("F:\\NORVOQ.LCK"), dosfs::kErrSharingViolation);
  }
}

// Why every station and the fax server of a directory must go through the server: what a
// station holds through the server is not seen on the server's own disk, and what the host
// back end holds there (its OFD locks) is not seen through the server.
TEST_F(ServerTest, SharingOnTheServerAndOnItsOwnDiskDoNotSeeEachOther) {
  WriteHost(host + "/norvoq.dat", "q\r\n");
  setenv("NORVODRIVES", (table + ";L=" + host).c_str(), 1);
  dosfs::ReloadDrives();
  {
    dosfs::File onServer;  // a station on the share
    ASSERT_EQ(onServer.OpenBinary("F:\\norvoq.dat", dosfs::Access::ReadWrite,
                                  dosfs::Sharing::Exclusive),
              0);
    dosfs::File onDisk;  // a program on the server's disk: not refused
    EXPECT_EQ(onDisk.OpenBinary("L:\\norvoq.dat", dosfs::Access::ReadWrite,
                                dosfs::Sharing::Exclusive),
              0);
  }
  dosfs::StationLock onDisk;
  ASSERT_EQ(onDisk.TryAcquire("L:\\norvoq.lck"), 0);
  dosfs::StationLock onServer;
  EXPECT_EQ(onServer.TryAcquire("F:\\norvoq.lck"), 0);
}

// Two stations rewriting one book over and over through the server: a reader through the
// server finds one station's whole book or is refused for a moment, never a mix (the rewrite
// is in place under the journal and the writer's deny-all hold).
TEST_F(ServerTest, ReadersThroughTheServerNeverSeeAHalfDoneRewrite) {
  auto book = [](char c) {
    std::string b;
    for (int i = 0; i < 2000; ++i) b += std::string(40, c) + "\r\n";
    return b;
  };
  const std::string a = book('a'), b = book('b');
  WriteHost(host + "/C.PBK", a);
  const std::string path = "F:\\C.PBK";
  auto save = [&](const std::string& content) {
    for (int round = 0; round < 20; ++round) {
      dosfs::ReplaceFile r;
      if (r.Begin(path) != 0 || r.WriteText(content) != 0) return false;
      const int err = r.Commit();
      if (err != 0 && !dosfs::IsSharingConflict(err)) return false;
    }
    return true;
  };
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(save(b) ? 0 : 1);
  const pid_t reader = fork();
  ASSERT_NE(reader, -1);
  if (reader == 0) {
    int mixed = 0, whole = 0;
    for (int i = 0; i < 80; ++i) {
      dosfs::File f;
      if (f.OpenBinary(path, dosfs::Access::Read) != 0) continue;  // refused meanwhile
      // In small pieces, as a DOS program reads: each one a request of its own.
      std::string now;
      char piece[2048];
      std::size_t got = 0;
      bool failed = false;
      do {
        failed = f.Read(piece, sizeof piece, got) != 0;
        now.append(piece, got);
      } while (!failed && got > 0);
      if (failed) continue;
      (now == a || now == b ? whole : mixed) += 1;
    }
    _exit(mixed == 0 && whole > 0 ? 0 : 1);
  }
  EXPECT_TRUE(save(a));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader saw a mix";
  const std::string last = ReadHost(host + "/C.PBK");
  EXPECT_TRUE(last == a || last == b);
  EXPECT_FALSE(dosfs::FileExists("F:\\C.PB$"));
}

// The numbers of the table in docs/ARCHITECTURE.md, each from a real failure of the server.
TEST_F(ServerTest, ErrorNumbersOfTheServersFailures) {
  WriteHost(host + "/THERE.TXT", "x");
  ::mkdir((host + "/SUB").c_str(), 0777);
  dosfs::File f;
  EXPECT_EQ(f.OpenInput("F:\\missing.txt"), dosfs::kErrFileNotFound);
  EXPECT_EQ(f.OpenInput("F:\\NODIR\\missing.txt"), dosfs::kErrPathNotFound);
  EXPECT_EQ(f.OpenBinary("F:\\NODIR\\new.bin", dosfs::Access::Write), dosfs::kErrPathNotFound);
  EXPECT_EQ(f.OpenInput("F:\\SUB"), dosfs::kErrPathFileAccess);
  EXPECT_EQ(dosfs::CreateNewFile("F:\\there.txt"), dosfs::kErrPathFileAccess);
  EXPECT_EQ(dosfs::DeleteFile("F:\\missing.txt"), dosfs::kErrFileNotFound);
  EXPECT_EQ(dosfs::DeleteFile("F:\\SUB"), dosfs::kErrPathFileAccess);
  EXPECT_EQ(f.OpenInput("F:\\..\\..\\x"), dosfs::kErrPathNotFound);
  EXPECT_TRUE(dosfs::FileExists("F:\\THERE.TXT"));
  EXPECT_TRUE(dosfs::DirectoryExists("F:\\sub"));
  EXPECT_EQ(dosfs::DriveStatus('F'), 0);
  // A read-only file (the attribute the server reports) is not replaced.
  WriteHost(host + "/RO.PBK", "ro");
  ::chmod((host + "/RO.PBK").c_str(), 0444);
  dosfs::ReplaceFile r;
  EXPECT_EQ(r.Begin("F:\\ro.pbk"), dosfs::kErrAccessDenied);
  // A server nobody answers for, and a share that is not there: "disk not ready".
  // (A server is told apart by its name: libsmbclient keeps one connection per name and
  // share, whatever the port, so the server nobody answers for has a name of its own.)
  const std::string gone = ";G=smb://127.0.0.2:1/fax;H=" + SharedSmbServer().Url() + "x";
  setenv("NORVODRIVES", (table + gone).c_str(), 1);
  dosfs::ReloadDrives();
  EXPECT_EQ(dosfs::DriveStatus('G'), dosfs::kErrDiskNotReady);
  EXPECT_EQ(f.OpenInput("G:\\norvoq.dat"), dosfs::kErrDiskNotReady);
  EXPECT_EQ(f.OpenInput("H:\\norvoq.dat"), dosfs::kErrDiskNotReady);
  std::vector<std::string> names;
  EXPECT_EQ(dosfs::ListFiles("F:\\", "*.TXT", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"THERE.TXT"});
  EXPECT_EQ(dosfs::ListDirectories("F:\\", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"SUB"});
}

// A full disk on the server is "disk full", and the rewrite leaves the old content.
TEST_F(ServerTest, AFullShareIsDiskFullAndTheOldContentStays) {
  const std::string small = host + "/SMALL";
  ::mkdir(small.c_str(), 0777);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0777"), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  WriteHost(small + "/norvoq.dat", "old\r\n");
  dosfs::ReplaceFile r;
  ASSERT_EQ(r.Begin("F:\\SMALL\\norvoq.dat"), 0);
  ASSERT_EQ(r.WriteText(std::string(200 * 1024, 'x')), 0);
  EXPECT_EQ(r.Commit(), dosfs::kErrDiskFull);
  EXPECT_EQ(ReadHost(small + "/norvoq.dat"), "old\r\n");
  dosfs::File f;  // and the next visit finds the old content, no journal left over
  ASSERT_EQ(f.OpenInput("F:\\SMALL\\norvoq.dat"), 0);
  std::string line;
  EXPECT_EQ(f.ReadLine(line), 0);
  EXPECT_EQ(line, "old");
}

// A server restarted under open files: the operation under way fails with a network error,
// the next one connects again. The exclusion the old server held is gone with it.
TEST_F(ServerTest, AfterTheServerRestartedTheNextOperationConnectsAgain) {
  WriteHost(host + "/norvoq.dat", "QN line\r\n");
  dosfs::File held;
  ASSERT_EQ(held.OpenBinary("F:\\norvoq.dat", dosfs::Access::ReadWrite, dosfs::Sharing::Exclusive),
            0);
  dosfs::StationLock exclusion;
  ASSERT_EQ(exclusion.TryAcquire("F:\\norvoq.lck"), 0);
  SharedSmbServer().Restart();
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(held.Read(&byte, 1, got), dosfs::kErrDiskNotReady);
  EXPECT_EQ(held.Close(), 0);  // the server holds nothing of it any more
  dosfs::File again;
  ASSERT_EQ(again.OpenInput("F:\\NORVOQ.DAT"), 0);
  std::string line;
  EXPECT_EQ(again.ReadLine(line), 0);
  EXPECT_EQ(line, "QN line");
  dosfs::StationLock other;
  EXPECT_EQ(other.TryAcquire("F:\\norvoq.lck"), 0);
  exclusion.Release();
}

// A station whose holds the restarted server forgot does not commit what it read under them:
// another station may have changed the file meanwhile, and libsmbclient connects again without
// a word. Its rewrite fails with the network's error and the other station's change stays.
TEST_F(ServerTest, ARewriteReadUnderHoldsTheServerForgotIsNotCommitted) {
  WriteHost(host + "/norvoq.dat", "old\r\n");
  const std::string queue = "F:\\norvoq.dat";
  for (const bool throughTheHold : {true, false}) {
    SCOPED_TRACE(throughTheHold ? "Commit(held)" : "Commit()");
    dosfs::StationLock exclusion;
    ASSERT_EQ(exclusion.TryAcquire("F:\\norvoq.lck"), 0);
    dosfs::File held;
    ASSERT_EQ(held.OpenInput(queue, dosfs::Sharing::Exclusive), 0);
    std::string line;
    ASSERT_EQ(held.ReadLine(line), 0);
    SharedSmbServer().Restart();
    // Another station, after the restart: the exclusion and the queue are free for it.
    EXPECT_EQ(Op({"station", "F:\\norvoq.lck"}, {"NORVODRIVES=" + table}), 0);
    EXPECT_EQ(Op({"replace", queue, "theirs\r\n"}, {"NORVODRIVES=" + table}), 0);
    dosfs::ReplaceFile mine;
    ASSERT_EQ(mine.Begin(queue, dosfs::Links::Refuse, dosfs::Journal::Settle), 0);
    ASSERT_EQ(mine.WriteLine(line + " and mine"), 0);
    if (!throughTheHold) held.Close();
    EXPECT_EQ(throughTheHold ? mine.Commit(held) : mine.Commit(), dosfs::kErrDiskNotReady);
    EXPECT_EQ(ReadHost(host + "/norvoq.dat"), "theirs\r\n");
    EXPECT_FALSE(dosfs::FileExists("F:\\norvoq.da$"));
    held.Close();
    exclusion.Release();
    // The next visit, with holds of its own, commits.
    dosfs::ReplaceFile next;
    ASSERT_EQ(next.Begin(queue), 0);
    ASSERT_EQ(next.WriteLine("next"), 0);
    EXPECT_EQ(next.Commit(), 0);
    EXPECT_EQ(ReadHost(host + "/norvoq.dat"), "next\r\n");
    WriteHost(host + "/norvoq.dat", "old\r\n");
  }
}

// Credentials come only from the authentication file, which is refused when others may read
// it; without one the server is asked for guest access, which a guest share gives. A drive
// entry that carries a user or password is no drive.
TEST_F(ServerTest, CredentialsFromAPrivateFileOrGuest) {
  WriteHost(host + "/norvoq.dat", "q\r\n");
  const std::string auth = SharedSmbServer().AuthFile();
  const std::string open = host + "/open.auth";
  WriteHost(open, ReadHost(auth));
  ::chmod(open.c_str(), 0644);
  const std::string drives = "NORVODRIVES=" + table;
  EXPECT_EQ(Op({"read", "F:\\norvoq.dat"}, {drives, "NORVOSMBAUTH=" + auth}), 0);
  EXPECT_EQ(Op({"read", "F:\\norvoq.dat"}, {drives, "NORVOSMBAUTH=" + open}),
            dosfs::kErrAccessDenied);
  EXPECT_EQ(Op({"read", "F:\\norvoq.dat"}, {drives, "NORVOSMBAUTH=" + host + "/none"}),
            dosfs::kErrAccessDenied);
  const std::string wrong = host + "/wrong.auth";
  WriteHost(wrong, "username = " + SharedSmbServer().User() + "\npassword = not" + SmbPassword() + "\n");
  ::chmod(wrong.c_str(), 0600);
  EXPECT_EQ(Op({"read", "F:\\norvoq.dat"}, {drives, "NORVOSMBAUTH=" + wrong}),
            dosfs::kErrAccessDenied);
  const std::string guest =
      "NORVODRIVES=C=/;F=smb://127.0.0.1:" + std::to_string(SharedSmbServer().Port()) +
      "/guest/" + name;
  EXPECT_EQ(Op({"read", "F:\\norvoq.dat"}, {"-u", "NORVOSMBAUTH", guest}), 0);
  // In the drive table a user or password makes the entry no drive at all.
  const std::string withUser = "C=/;F=smb://" + SharedSmbServer().User() + ":" + SmbPassword() +
                               "@127.0.0.1:" + std::to_string(SharedSmbServer().Port()) + "/fax";
  setenv("NORVODRIVES", withUser.c_str(), 1);
  dosfs::ReloadDrives();
  EXPECT_EQ(dosfs::Drives(), std::vector<char>{'C'});
  EXPECT_EQ(dosfs::DriveStatus('F'), dosfs::kErrPathNotFound);
}

// A local drive and a server's drive in one table: each goes to its own back end, and a file
// copied from one to the other arrives whole.
TEST_F(ServerTest, LocalAndServerDrivesInOneTable) {
  char local[] = "/tmp/norvo-local-XXXXXX";
  ASSERT_NE(mkdtemp(local), nullptr);
  setenv("NORVODRIVES", (table + ";L=" + local).c_str(), 1);
  dosfs::ReloadDrives();
  WriteHost(std::string(local) + "/doc.txt", std::string(100000, 'd'));
  EXPECT_EQ(dosfs::CopyFile("L:\\doc.txt", "F:\\FD1.CPY"), 0);
  EXPECT_EQ(ReadHost(host + "/FD1.CPY"), std::string(100000, 'd'));
  EXPECT_EQ(dosfs::CopyFile("F:\\fd1.cpy", "L:\\back.txt"), 0);
  EXPECT_EQ(ReadHost(std::string(local) + "/back.txt"), std::string(100000, 'd'));
  dosfs::StationLock onServer, onDisk;  // one companion name, two drives: no conflict
  EXPECT_EQ(onServer.TryAcquire("F:\\norvoq.lck"), 0);
  EXPECT_EQ(onDisk.TryAcquire("L:\\norvoq.lck"), 0);
  std::system((std::string("rm -rf ") + local).c_str());
}

}  // namespace
