// The gateway serving a user directory on a file server, as a fax server elsewhere on the
// network would, with the test HylaFAX (tools/gateway/tests/hylafax_fixture.h): a fax queued by
// a station through the share (norvoctl) is submitted once, and its outcome is written back
// through the share: the user withdraws it (norvoctl, through the share), the gateway removes
// HylaFAX's job and writes the entry and the job file's status back. inotify sees nothing of a
// share, so the gateway polls the work file there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/smbd.h"
#include "tools/gateway/tests/hylafax_fixture.h"

namespace {

using namespace gateway::testing;  // NOLINT

TEST(SmbGatewayTest, AFaxQueuedThroughTheShareIsSubmittedOnceAndItsOutcomeWrittenBack) {
  NORVO_REQUIRE_SMBD();
  for (const char* p : HylaFax::kPrograms) {
    NORVO_REQUIRE(access(p, X_OK) == 0,
                  std::string(p) + " is missing (Debian packages hylafax-server, hylafax-client)");
  }
  norvo_test::SmbServer& smb = norvo_test::SharedSmbServer();
  HylaFax hylafax;
  std::string why;
  ASSERT_TRUE(hylafax.Up(why)) << why;
  const std::string dir = smb.Share() + "/joe";
  ::mkdir(dir.c_str(), 0777);
  WriteAll(dir + "/DOC.TXT", "Dear Ann,\r\nthe fax.\r\n");
  const std::string url = smb.Url() + "/joe";
  setenv("NORVODRIVES", ("C=/;F=" + url).c_str(), 1);
  setenv("NORVOSMBAUTH", smb.AuthFile().c_str(), 1);
  setenv("NORVOUSR", "F:\\", 1);

  // The gateway first: it finds no queue and waits, polling.
  const std::string logFile = hylafax.Logs() + ".gateway.log";
  const pid_t gw = Start({NORVO_GATEWAY_BIN, "--hylafax", hylafax.Address(), "--poll", "100",
                          "--rescan", "400", "F:\\"},
                         logFile);
  for (int i = 0; i < 250 && ReadAll(logFile).find("watching") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string started = ReadAll(logFile);
  EXPECT_NE(started.find("F:\\: no file events here, polling the work file every 100 ms"),
            std::string::npos)
      << started;

  // A station sends through the share.
  const auto [code, said] = norvo_test::Execute(
      {NORVOCTL_BIN, "send", "F:\\DOC.TXT", "--to", "Ann <5550100>"}, true);
  ASSERT_EQ(code, 0) << said;
  std::string queue = ReadAll(dir + "/norvoq.dat");
  const std::size_t at = queue.find("QNF:\\FD");
  ASSERT_NE(at, std::string::npos) << queue;
  const std::string jobPath = queue.substr(at + 2, queue.find(' ', at) - at - 2);
  const std::string name = jobPath.substr(3);
  const std::string tag = url + "/" + name;  // the job's host path: its URL

  // Submitted: the job file names HylaFAX's job, written through the share.
  const auto t0 = std::chrono::steady_clock::now();
  auto waitFor = [&](const std::string& file, const std::string& text) {
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30) &&
           ReadAll(file).find(text) == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReadAll(file).find(text) != std::string::npos;
  };
  EXPECT_TRUE(waitFor(dir + "/" + name, "#HYLAFAX ")) << ReadAll(logFile);
  const double submitted =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Withdrawn by the user: the gateway takes HylaFAX's job back and says so in the queue.
  const auto [wcode, wsaid] = norvo_test::Execute({NORVOCTL_BIN, "withdraw", name}, true);
  EXPECT_EQ(wcode, 0) << wsaid;
  EXPECT_TRUE(waitFor(dir + "/norvoq.dat", "HD" + jobPath)) << ReadAll(logFile);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  kill(gw, SIGTERM);
  int status = 0;
  waitpid(gw, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = ReadAll(logFile);
  queue = ReadAll(dir + "/norvoq.dat");
  EXPECT_NE(queue.find("HD" + jobPath), std::string::npos) << queue << log;
  const std::string job = ReadAll(dir + "/" + name);
  EXPECT_NE(job.find("#STATUS Deleted\r\n"), std::string::npos) << job;
  const std::vector<Record> jobs = hylafax.Tagged(tag);
  ASSERT_EQ(jobs.size(), 1u) << log;
  EXPECT_EQ(log.find("submitted to 5550100"), log.rfind("submitted to 5550100")) << log;
  EXPECT_NE(log.find("submitted to 5550100"), std::string::npos) << log;
  EXPECT_NE(log.find("norvo-gateway: stopped"), std::string::npos) << log;
  std::printf("gateway over the share: submitted %.1f s after the send, withdrawal written back "
              "%.1f s after it\n",
              submitted, seconds);
}

}  // namespace
