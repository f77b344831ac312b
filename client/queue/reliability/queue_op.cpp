// norvo-queue-op: one queue routine run by a headless client, for the crash and fault
// tests. Waits take no real time (the toolkit's virtual clock); every message box is
// answered with OK and printed as a line "MSG <text>", the result as "RESULT <value>", and,
// when the environment has NORVO_QUEUE_OP_PEAK set, the program's peak resident memory as
// "PEAK <KiB>".
//
//   norvo-queue-op <user directory> add <entry>
//   norvo-queue-op <user directory> submit <document> <fax number>
//   norvo-queue-op <user directory> remove <job path> <kind>
//   norvo-queue-op <user directory> purge-history | purge-missing | list-todo | list-history
//
// QUEUE_OP_SEED=<number> in the environment seeds the random job numbers; QUEUE_OP_IN_PLACE=1
// makes the file services rewrite shared files in place through their journal, as on DOS.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/queue/queue.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/testing.h"

namespace {

forms::FormDef ListForm(const char* name) {
  forms::FormDef def;
  def.name = name;
  def.controls = {{forms::kListBox, "QueueList", "", 1, 0, 15, 78, 0},
                  {forms::kButton, "DetailsButton", "&Details", 17, 0, 3, 12, 1}};
  return def;
}

// The high-water mark of this process's resident memory (VmHWM), in KiB; -1 if unknown.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmHWM:" && status >> value) return value;
  }
  return -1;
}

int Usage() {
  std::fprintf(stderr, "usage: norvo-queue-op <user directory> <command> [arguments]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string dir = argv[1];
  const std::string cmd = argv[2];
  norvo::UserDir = dir;
  norvo::QueueFilePath = dir + "norvoq.dat";
  norvo::LockFilePath = dir + "locked.lck";
  norvo::WorkFilePath = dir + "norvoq.wrk";
  norvo::SenderName = "Station";
  norvo::ErrorRetry = 1;
  norvo::RetryInterval = 1;
  // Stations raced for the same job number are given the same seed.
  if (const char* seed = std::getenv("QUEUE_OP_SEED")) {
    dosfs::Randomize(std::strtoull(seed, nullptr, 10));
  } else {
    dosfs::Randomize();
  }

  if (const char* inPlace = std::getenv("QUEUE_OP_IN_PLACE"); inPlace != nullptr && *inPlace == '1') {
    dosfs::testing::SetJournaledRewrite(true);
  }

  forms::testing::Session session;
  forms::testing::ScopedForm todo(ListForm("ToDoForm"));
  forms::testing::ScopedForm history(ListForm("HISTORYFORM"));
  std::string result;
  bool known = true;
  session.Run([&] {
    if (cmd == "add" && argc == 4) {
      result = norvo::QueueAddEntry(argv[3]) ? "added" : "not added";
    } else if (cmd == "submit" && argc == 5) {
      norvo::ClearJobFields();
      norvo::JobOriginal = argv[3];
      norvo::JobFax = argv[4];
      norvo::JobRecipName = "Crash Test";
      result = norvo::SubmitJob() ? "queued " + norvo::JobCopy : "not queued";
    } else if (cmd == "remove" && argc == 5) {
      norvo::RemoveQueueEntry(argv[3], argv[4]);
      result = "done";
    } else if (cmd == "purge-history" && argc == 3) {
      norvo::PurgeHistory();
      result = "done";
    } else if (cmd == "purge-missing" && argc == 3) {
      norvo::PurgeMissingJobs();
      result = "done";
    } else if ((cmd == "list-todo" || cmd == "list-history") && argc == 3) {
      const bool todoList = cmd == "list-todo";
      result = std::to_string(todoList ? norvo::FillToDoList() : norvo::FillHistoryList());
      for (int r = 0; r < norvo::ListedJobCount; ++r) {
        std::printf("ROW %s\n", norvo::ListedJobNames[static_cast<std::size_t>(r)].c_str());
      }
    } else {
      known = false;
    }
  });
  if (!known) return Usage();
  for (const auto& m : session.MessageBoxes()) std::printf("MSG %s\n", m.text.c_str());
  std::printf("RESULT %s\n", result.c_str());
  if (std::getenv("NORVO_QUEUE_OP_PEAK") != nullptr) {
    std::printf("PEAK %ld\n", PeakResidentKiB());
  }
  return 0;
}
