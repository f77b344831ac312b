// The gateway's back end: every waiting job of a user directory becomes a HylaFAX job.
//
// HylaFAX is reached through its own client programs for what changes a job (sendfax, which
// runs HylaFAX's file typing, text formatter and cover page program on our side; faxrm) and
// through hfaxd's client protocol for reading job states (one listing of the send and done
// queues per directory pass, instead of a program per job).
//
// Crash safety: each HylaFAX job carries the job file's host path as its job tag, and the
// job file gets the line "#HYLAFAX <id>" (a key the client does not read) once HylaFAX took
// the job. A job file without that line is looked up by tag before it is submitted, so a
// gateway killed between HylaFAX accepting a job and the line being written adopts the job
// instead of submitting it again. sendfax and faxrm die with the gateway (parent-death
// signal); a submission cut short before hfaxd committed it leaves no job.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/faxserver/server.h"
#include "tools/gateway/faxtext.h"

namespace gateway {

struct HylafaxOptions {
  std::string host = "localhost";
  int port = 4559;
  std::string user;         // HylaFAX user (owner of the jobs); empty: the login name
  std::string password;     // the user's password for hfaxd; empty: none is sent
  std::string spool;        // optional: the spool, read for remote id and speed of sent jobs
  int killMinutes = 0;      // 0: computed from tries and interval
  std::string sendfax = "sendfax", faxrm = "faxrm", textfmt = "/usr/sbin/textfmt";
  std::string faxcover = "faxcover";
  std::string fontDir = "/usr/share/fonts/type1/urw-base35";  // textfmt's font folder
  std::string workDir = "/tmp";  // converted documents live here while sendfax runs
};

// One job as hfaxd lists it.
struct HylafaxJob {
  std::string id;
  char state = '?';  // D done, F failed, others still queued
  int tries = 0, maxTries = 0;
  int pagesSent = 0, pagesTotal = 0;
  std::string commId, tag, status;
};

// The client side of hfaxd's protocol that the gateway needs: log in, list the send and
// done queues.
class Hfaxd {
 public:
  explicit Hfaxd(const HylafaxOptions& options) : options_(options) {}
  // Fills `jobs` from both queues; false (with `error`) when hfaxd cannot be reached.
  bool List(std::vector<HylafaxJob>& jobs, std::string& error);

 private:
  const HylafaxOptions& options_;
};

// The sendfax arguments for one job (before the document), for tests and the gateway.
// `coverMade`: the cover page is already the document (a cover page only job).
std::vector<std::string> SendfaxArguments(const faxserver::Job& job, const std::string& tag,
                                          const HylafaxOptions& options, bool coverMade = false);

// The faxcover arguments of a job's cover page (the same fields sendfax gives it).
std::vector<std::string> FaxcoverArguments(const faxserver::Job& job, const std::string& user);

// Runs a program; its standard output and error in `output`. The exit status, or -1.
int RunProgram(const std::vector<std::string>& args, std::string& output,
               const std::vector<std::string>& env = {});

class HylafaxBackend : public faxserver::Backend {
 public:
  HylafaxBackend(HylafaxOptions options, faxserver::Log log);
  ~HylafaxBackend() override;
  HylafaxBackend(const HylafaxBackend&) = delete;
  HylafaxBackend& operator=(const HylafaxBackend&) = delete;

  // A round of passes over the directories begins. HylaFAX that cannot be reached is said
  // once a round, and not asked again in that round.
  void BeginRound() { unreachable_ = false; }
  // Whether HylaFAX could not be reached in this round.
  bool unreachable() const { return unreachable_; }

  void BeginDirectory(const std::string& userDir) override;
  faxserver::Decision Waiting(const faxserver::Job& job) override;
  faxserver::Decision Withdrawn(const faxserver::Job* job) override;

  // Submissions made so far (for the measurements).
  int submitted() const { return submitted_; }

  // What HylaFAX's state of a job means for its entry: done gives the sent lines (pages,
  // remote id and speed), failed gives "Failed: " + HylaFAX's reason, removed gives
  // Deleted, and a job still queued after tries adds a status and an attempt line for each
  // new try. `lines` go first.
  faxserver::Decision Outcome(const faxserver::Job& job, const HylafaxJob& h,
                              std::vector<std::string> lines = {}) const;

 private:
  bool Fresh();
  // A HylaFAX client program's command line, given the password on its standard input when
  // there is one (HylaFAX's clients ask for it there when they have no terminal).
  std::vector<std::string> Authenticated(std::vector<std::string> args) const;
  const HylafaxJob* Find(const faxserver::Job& job, std::string& tag);
  std::string TagOf(const std::string& jobPath) const;
  faxserver::Decision Submit(const faxserver::Job& job, const std::string& tag);
  void SpoolDetails(const HylafaxJob& h, std::string& csi, std::string& rate) const;

  HylafaxOptions options_;
  faxserver::Log log_;
  Hfaxd hfaxd_;
  bool stale_ = true, reachable_ = false, unreachable_ = false;
  int passwordFd_ = -1;  // a nameless file that holds the password
  std::vector<HylafaxJob> jobs_;
  std::map<std::string, std::size_t> byId_, byTag_;
  int submitted_ = 0;
};

}  // namespace gateway
