// A whole transmission: a job queued in a user directory goes through the gateway to HylaFAX,
// out through one iaxmodem software modem, across a small IAX2 relay on loopback
// (iax2_relay), into a second iaxmodem whose faxgetty receives it. The received TIFF is
// checked with HylaFAX's faxinfo, the job file with what the client reads back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/support/require.h"
#include "tools/gateway/tests/hylafax_fixture.h"

namespace gateway {
namespace {

using namespace gateway::testing;  // NOLINT
namespace fs = std::filesystem;

constexpr int kRelayPort = 4569;  // iaxmodem calls its server on the IAX2 port

bool UdpPortFree(int port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Two software modems behind the relay, each with a faxgetty of the test spool.
struct Line {
  std::vector<std::string> names, configs, logs;
  std::vector<pid_t> pids;
  ~Line() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) Stop(*it);
    std::error_code ec;
    for (const auto& c : configs) fs::remove(c, ec);
    for (const auto& l : logs) fs::remove(l, ec);
    for (const auto& n : names) fs::remove("/dev/ttyIAX" + n, ec);
  }
};

bool WaitFor(const std::function<bool()>& done, int seconds, int periodMs = 100) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
  return done();
}

TEST(GatewayModemTest, AFaxThroughTheGatewayArrivesOnTheOtherModem) {
  for (const char* p : {"/usr/bin/iaxmodem", "/usr/sbin/faxgetty", "/usr/sbin/faxinfo",
                        "/usr/sbin/faxq", "/usr/sbin/hfaxd", "/usr/bin/sendfax"}) {
    NORVO_REQUIRE(access(p, X_OK) == 0,
                  std::string(p) + " is missing (Debian packages iaxmodem, hylafax-server, "
                                   "hylafax-client)");
  }
  NORVO_REQUIRE_ROOT("iaxmodem, which reads its configuration from /etc/iaxmodem only,");
  // The IAX2 port is the machine's: another run of this test (a second build tree) may hold
  // it for the length of its call.
  ASSERT_TRUE(WaitFor([] { return UdpPortFree(kRelayPort); }, 180, 500))
      << "UDP port 4569 is taken";
  std::string why;
  HylaFax hylafax;
  ASSERT_TRUE(hylafax.Up(why)) << why;
  const std::string base = fs::path(hylafax.spool).parent_path().string();
  const std::string relayLog = hylafax.Logs() + ".relay.log";
  Line line;
  line.logs.push_back(relayLog);
  line.pids.push_back(Start({IAX2_RELAY_BIN, std::to_string(kRelayPort), relayLog}, "/dev/null"));

  const std::string stem = "norvo" + std::to_string(getpid());
  const char* ids[] = {"A", "B"};
  for (int i = 0; i < 2; ++i) {
    const std::string name = stem + ids[i];
    const std::string config = "/etc/iaxmodem/" + name;
    fs::create_directories("/etc/iaxmodem");
    WriteAll(config, "device /dev/ttyIAX" + name + "\nowner uucp:uucp\nmode 660\nport " +
                         std::to_string(FreePort(SOCK_DGRAM)) +
                         "\nrefresh 60\nserver 127.0.0.1\npeername " + name +
                         "\nsecret x\ncidname " + ids[i] + "\ncidnumber 55" + std::to_string(i) +
                         "\ncodec slinear\n");
    line.names.push_back(name);
    line.configs.push_back(config);
    // HylaFAX's modem configuration: its iaxmodem template and who the modem is.
    WriteAll(hylafax.spool + "/etc/config.ttyIAX" + name,
             "CountryCode: 1\nAreaCode: 555\nFAXNumber: +1.555.55" + std::to_string(i) +
                 "\nLongDistancePrefix: 1\nInternationalPrefix: 011\n"
                 "DialStringRules: etc/dialrules\nServerTracing: 1\nRecvFileMode: 0644\n"
                 "LogFileMode: 0644\nDeviceMode: 0600\nRingsBeforeAnswer: 1\n"
                 "SpeakerVolume: off\nGettyArgs: \"\"\nLocalIdentifier: \"Norvo " +
                 ids[i] + "\"\nMaxRecvPages: 25\n" +
                 // The answering modem takes no outbound jobs: the scheduler would otherwise
                 // give it the next job, and its calls fail "No answer from remote".
                 (i == 1 ? "ModemReadyState: D\n" : "") +
                 ReadAll("/var/spool/hylafax/config/iaxmodem"));
    line.logs.push_back(base + "/" + name + ".iaxmodem.log");
    line.pids.push_back(Start({"/usr/bin/iaxmodem", name}, line.logs.back()));
  }
  std::string out;
  RunProgram({"chown", "-R", "uucp:uucp", hylafax.spool + "/etc"}, out);
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = ReadAll(relayLog);
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find("register ", at)) != std::string::npos; ++at) ++n;
        return n >= 2;
      },
      20))
      << "the modems did not register: " << ReadAll(relayLog);
  for (const auto& name : line.names) {
    line.logs.push_back(base + "/" + name + ".faxgetty.log");
    line.pids.push_back(
        Start({"/usr/sbin/faxgetty", "-q", hylafax.spool, "ttyIAX" + name}, line.logs.back()));
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& name : line.names) {
          if (ReadAll(hylafax.spool + "/status/ttyIAX" + name).find("Running and idle") ==
              std::string::npos) {
            return false;
          }
        }
        return true;
      },
      60))
      << "the modems did not come ready";

  // The job, as the client queues it: two pages of text, fine resolution, no cover page;
  // two retries a minute apart, should a call fail to train.
  char tmpl[] = "/tmp/norvo-gateway-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  WriteAll(dir + "/FD1.TX", JobFile(dir, 1, {{"#FINE", "Y"}, {"#FAX", "5550001"},
                                             {"#INTERVAL", "0 00:1:00"}}));
  WriteAll(dir + "/FD1.CPY", "The first page.\r\n\fThe second page.\r\n\x1a");
  WriteAll(dir + "/norvoq.dat", Crlf({L("QN" + dir + "/FD1.TX"), "\x1a"}));
  std::string log;
  const bool sent = WaitFor(
      [&] {
        std::string once;
        RunProgram({NORVO_GATEWAY_BIN, "--once", "--hylafax", hylafax.Address(), "--spool",
                    hylafax.spool, dir},
                   once);
        log += once;
        return ReadAll(dir + "/norvoq.dat").rfind("HS", 0) == 0;
      },
      240, 2000);  // a pass every two seconds, as a watching gateway's rescan would
  EXPECT_TRUE(sent) << log << ReadAll(relayLog);
  const std::string job = ReadAll(dir + "/FD1.TX");
  auto value = [&](const std::string& key) {
    std::string v;
    std::istringstream in(job);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.rfind(key + " ", 0) == 0) v = l.substr(key.size() + 1);
    }
    return v;
  };
  EXPECT_EQ(value("#STATUS"), "Sent") << job;
  EXPECT_EQ(value("#NUMPAGE"), "2");
  EXPECT_EQ(value("#CSI").rfind("Norvo ", 0), 0u) << value("#CSI");  // the receiving modem
  EXPECT_FALSE(value("#CONNECT").empty());
  EXPECT_EQ(value("#COV"), "N");

  // What the other modem received.
  std::vector<std::string> received;
  for (const auto& e : fs::directory_iterator(hylafax.spool + "/recvq")) {
    if (e.path().extension() == ".tif") received.push_back(e.path().string());
  }
  ASSERT_EQ(received.size(), 1u);
  std::string info;
  ASSERT_EQ(RunProgram({"/usr/sbin/faxinfo", received[0]}, info), 0) << info;
  std::printf("received:\n%s", info.c_str());
  EXPECT_NE(info.find("Pages: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Quality: Fine"), std::string::npos) << info;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace gateway
