// norvo-smb-requests: what the shared-file operations cost on a file server, counted by the
// server itself (smbd's profiling counters, smbstatus -P), beside the system calls the same
// operations make on a local disk (strace). Prints one table in Markdown.
//
//   norvo-smb-requests            (as root, with smbd and strace installed)
//
// Each operation runs in a child process of its own (this program with "--op NAME"), on a user
// directory of 60 waiting and 60 history entries. The child first reaches the drive (on the
// server: connects) and then runs the operation; the same child without the operation ("none")
// is subtracted, so only the operation's own requests and calls are counted.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/queue/queue.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/testing.h"
#include "tests/support/process.h"
#include "tests/support/smbd.h"
#include "tools/faxserver/server.h"

namespace {

constexpr int kEntries = 60;

forms::FormDef ListForm(const char* name) {
  forms::FormDef def;
  def.name = name;
  def.caption = name;
  def.height = 22;
  def.width = 80;
  def.controls = {{forms::kListBox, "QueueList", "", 1, 0, 15, 78, 0},
                  {forms::kButton, "DetailsButton", "&Details", 17, 0, 3, 12, 1}};
  return def;
}

// A back end with nothing to decide: the pass's file protocol alone.
class Idle final : public faxserver::Backend {
 public:
  faxserver::Decision Waiting(const faxserver::Job&) override { return {}; }
  faxserver::Decision Withdrawn(const faxserver::Job*) override { return {}; }
};

// The child: reach F:, then one operation.
int RunOp(const std::string& op) {
  using namespace norvo;  // NOLINT
  forms::testing::Session session;
  forms::testing::ScopedForm todo{ListForm("ToDoForm")};
  forms::testing::ScopedForm history{ListForm("HISTORYFORM")};
  UserDir = "F:\\";
  QueueFilePath = UserDir + "norvoq.dat";
  LockFilePath = UserDir + "locked.lck";
  WorkFilePath = UserDir + "norvoq.wrk";
  SenderName = "Joe";
  CoverPage = 1;
  if (dosfs::DriveStatus('F') != 0) return 3;
  int result = 0;
  session.Run([&] {
    if (op == "send" || op == "send2") {
      for (int i = 0; i < (op == "send" ? 1 : 2); ++i) {
        ClearJobFields();
        JobOriginal = "F:\\DOC.TXT";
        JobFax = "5550100";
        JobRecipName = "Ann";
        if (!SubmitJob()) result = 4;
      }
    } else if (op == "queued") {
      FillToDoList();
    } else if (op == "history") {
      FillHistoryList();
    } else if (op == "poll") {
      faxserver::TakeWorkSignal("F:\\");
    } else if (op == "pass" || op == "idle-pass") {
      Idle backend;
      faxserver::RunPass({"F:\\", 'B'}, backend, [](const std::string&) {});
    }
  });
  for (const auto& box : session.MessageBoxes()) std::fprintf(stderr, "%s\n", box.text.c_str());
  return result;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A user directory with `waiting` waiting and `done` history entries, their job files and
// copies, a document and a phone book of 50 entries.
void Populate(const std::string& dir, int waiting, int done) {
  std::system(("rm -rf '" + dir + "'/*").c_str());
  std::string queue;
  for (int i = 0; i < waiting + done; ++i) {
    const std::string name = "FD" + std::to_string(1000 + i) + ".TX";
    queue += norvo::FixWidth((i < waiting ? "QN" : "HS") + std::string("F:\\") + name, 30) + "\r\n";
    Write(dir + "/" + name, "#RECIP_NAME Ann " + std::to_string(i) +
                                "\r\n#RECIP_COMP Acme\r\n#FAX 5550100\r\n#SUBMIT 07-Mar-1996 14:05\r\n" +
                                "#COPY F:\\FD" + std::to_string(1000 + i) + ".CPY\r\n" +
                                (i < waiting ? "" : "#STATUS Sent\r\n") + "\x1a\r\n");
    Write(dir + "/FD" + std::to_string(1000 + i) + ".CPY", "text\r\n");
  }
  Write(dir + "/norvoq.dat", queue + "\x1a\r\n");
  Write(dir + "/norvoq.wrk", "idle");
  Write(dir + "/DOC.TXT", "Dear Ann,\r\n");
  std::string book;
  for (int i = 0; i < 50; ++i) {
    book += "n" + std::to_string(i) + "^Name " + std::to_string(i) + "^Co^555" + std::to_string(i) +
            "^^\r\n";
  }
  Write(dir + "/KEYBOOK.PBK", book);
  Write(dir + "/norvo.ini", "[Norvo]\r\nPHONE-BOOK=F:\\KEYBOOK.PBK\r\n");
  Write(dir + "/add.csv", "Nickname,Name,Company,Fax,Other Information\r\nzed,Zed,Co,5559999,\r\n");
}

struct Measure {
  std::map<std::string, long> smb;  // request kind -> count
  long calls = 0;                   // local system calls
  std::map<std::string, int> local;
};

std::vector<std::string> Command(const std::string& self, const std::string& op,
                                 const std::string& dir) {
  if (op == "book-save") {
    return {NORVOCTL_BIN, "phonebook", "import", dir + "/add.csv", "F:\\KEYBOOK.PBK"};
  }
  if (op == "book-load") return {NORVOCTL_BIN, "phonebook", "export", "F:\\KEYBOOK.PBK"};
  return {self, "--op", op};
}

std::map<std::string, long> Diff(const std::map<std::string, long>& a,
                                 const std::map<std::string, long>& b) {
  std::map<std::string, long> d;
  for (const auto& [k, v] : b) {
    const long before = a.count(k) ? a.at(k) : 0;
    if (v != before) d[k] = v - before;
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--op") return RunOp(argv[2]);
  if (geteuid() != 0 || norvo_test::FindSbin("smbd").empty() || !norvo_test::HaveProgram("strace")) {
    std::fprintf(stderr, "norvo-smb-requests needs root, smbd and strace\n");
    return 2;
  }
  const std::string self = argv[0][0] == '/' ? argv[0] : std::string(getcwd(nullptr, 0)) + "/" + argv[0];
  norvo_test::SmbServer smb;
  setenv("NORVOSMBAUTH", smb.AuthFile().c_str(), 1);
  setenv("NORVOUSR", "F:\\", 1);
  char local[] = "/tmp/norvo-requests-XXXXXX";
  if (mkdtemp(local) == nullptr) return 2;
  const std::vector<std::string> ops = {"none", "queued",    "history",   "poll",  "pass",
                                        "idle-pass", "book-load", "book-save", "send", "send2"};
  // The queue of each operation: waiting and history entries (it holds 60 at most).
  auto entries = [&](const std::string& op) -> std::pair<int, int> {
    if (op == "queued" || op == "pass") return {kEntries, 0};
    if (op == "history" || op == "idle-pass") return {0, kEntries};
    if (op == "send" || op == "send2") return {kEntries / 2, kEntries / 2 - 2};
    return {kEntries / 2, kEntries / 2};
  };
  std::map<std::string, Measure> m;
  for (const bool onServer : {true, false}) {
    const std::string dir = onServer ? smb.Share() + "/m" : std::string(local) + "/m";
    ::mkdir(dir.c_str(), 0777);
    const std::string drives = "C=/;F=" + (onServer ? smb.Url() + "/m" : dir);
    setenv("NORVODRIVES", drives.c_str(), 1);
    for (const std::string& op : ops) {
      Populate(dir, entries(op).first, entries(op).second);
      std::vector<std::string> cmd = Command(self, op, dir);
      if (onServer) {
        const auto before = smb.Counters();
        const auto [code, out] = norvo_test::Execute(cmd);
        if (code != 0) std::fprintf(stderr, "%s on the server: exit %d\n%s", op.c_str(), code, out.c_str());
        m[op].smb = Diff(before, smb.Counters());
      } else {
        const std::string trace = std::string(local) + "/trace";
        std::vector<std::string> traced = {"strace", "-f", "-qq", "-o", trace};
        traced.insert(traced.end(), cmd.begin(), cmd.end());
        const auto [code, out] = norvo_test::Execute(traced);
        if (code != 0) std::fprintf(stderr, "%s locally: exit %d\n%s", op.c_str(), code, out.c_str());
        m[op].local = norvo_test::CountTracedCalls(trace);
        for (const auto& [k, v] : m[op].local) m[op].calls += v;
      }
    }
  }
  std::system((std::string("rm -rf ") + local).c_str());

  // The table: each operation less the child that only reached the drive (norvoctl's runs
  // less a whole norvoctl run that loads the book: "book-load").
  std::set<std::string> kinds;
  for (const auto& [op, v] : m) {
    for (const auto& [k, n] : v.smb) kinds.insert(k);
  }
  auto base = [](const std::string& op) {
    if (op == "book-save") return std::string("book-load");
    if (op == "send2") return std::string("send");
    return std::string("none");
  };
  std::printf("| operation | SMB requests | of them | local system calls |\n|---|---|---|---|\n");
  for (const std::string& op : ops) {
    if (op == "none") continue;
    const Measure& a = m[base(op)];
    const Measure& b = m[op];
    const auto d = Diff(a.smb, b.smb);
    long total = 0;
    std::string detail;
    for (const auto& [k, n] : d) {
      if (k == "request_count" || k.rfind("smb2_", 0) != 0) continue;
      total += n;
      std::string name = k.substr(5, k.size() - 5 - 6);
      detail += (detail.empty() ? "" : ", ") + name + " " + std::to_string(n);
    }
    std::printf("| %s | %ld | %s | %ld |\n", op.c_str(), total, detail.c_str(), b.calls - a.calls);
  }
  std::printf("\nreaching the drive (a program's first call on the server):");
  for (const auto& [k, n] : m["none"].smb) {
    if (k.rfind("smb2_", 0) == 0) std::printf(" %s %ld", k.c_str(), n);
  }
  std::printf("\n");
  return 0;
}
