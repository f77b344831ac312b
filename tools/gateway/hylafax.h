// The gateway's back end: every waiting job of a user directory becomes a HylaFAX job.
//
// HylaFAX is reached through its own client programs for what changes a job (sendfax, which
// runs HylaFAX's file typing, text formatter and cover page program on our side; faxrm) and
// through hfaxd's client protocol for reading job states (one listing of the send and done
// queues per round over the directories, instead of a program per job). The programs run
// with the directory's exclusion released, each bounded by a timeout.
//
// Crash safety: each HylaFAX job carries a tag that names its job file and no other, ever:
// the job file's host path and a random key, which the job file records ("#HYLAFAX-TAG
// <key>", a line the client does not read) before the job is submitted. Once HylaFAX took the
// job the job file gets "#HYLAFAX <id>". A job file with its key and without the id is looked
// up by its whole tag before it is submitted, so a gateway killed between HylaFAX accepting a
// job and the line being written adopts the job instead of submitting it again; a job number
// the client uses again gets a key of its own and never meets an old job. sendfax and faxrm
// die with the gateway (parent-death signal); a submission cut short before hfaxd committed
// it leaves no job.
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
  std::string user;         // HylaFAX user that lists the jobs; empty: the login name
  // The password hfaxd asks of the gateway's logins (the user's above, and the directory's
  // user as whom sendfax and faxrm log in); empty: none is sent.
  std::string password;
  // The HylaFAX user that owns a directory's jobs, by directory (as RunPass is given it);
  // a directory not named here: the owner of its host folder.
  std::map<std::string, std::string> owners;
  std::string spool;        // optional: the spool, read for remote id and speed of sent jobs
  int killMinutes = 0;      // 0: computed from tries and interval
  std::string sendfax = "sendfax", faxrm = "faxrm", textfmt = "/usr/sbin/textfmt";
  std::string faxcover = "faxcover";
  std::string fontDir = "/usr/share/fonts/type1/urw-base35";  // textfmt's font folder
  std::string workDir = "/tmp";  // converted documents live here while sendfax runs
  int timeoutSeconds = 120;  // the longest any HylaFAX program may run
};

// One job as hfaxd lists it.
struct HylafaxJob {
  std::string id;
  char state = '?';  // D done, F failed, R in a call, others still queued
  int tries = 0, maxTries = 0;  // calls in which the fax protocol began
  int dials = 0, maxDials = 0;  // every call, also busy and unanswered ones
  int pagesSent = 0, pagesTotal = 0;
  std::string commId, tag, owner, status;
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
// `coverMade`: the cover page is already the document (a cover page only job). `owner`: the
// HylaFAX user the job belongs to (empty: the options' user).
std::vector<std::string> SendfaxArguments(const faxserver::Job& job, const std::string& tag,
                                          const HylafaxOptions& options, bool coverMade = false,
                                          const std::string& owner = "");

// The retry time sendfax is given for the client's minutes between tries: HylaFAX's client
// protocol holds minutes and seconds below an hour, so longer intervals become the longest
// it holds (59:59); 0 for none (HylaFAX's own schedule).
long RetrySeconds(long minutes);

// A recipient name for sendfax's "NAME@NUMBER": sendfax takes everything after the first
// "@" for the number, so an "@" of the name becomes " at ".
std::string DestinationName(const std::string& name);

// The faxcover arguments of a job's cover page (the same fields sendfax gives it).
std::vector<std::string> FaxcoverArguments(const faxserver::Job& job, const std::string& user);

// Runs a program; its standard output and error in `output`. The exit status, or -1 when it
// did not exit, or kTimedOut when it was still running after `timeoutMs` (0: no limit) and
// was killed with everything it started.
inline constexpr int kTimedOut = -2;
int RunProgram(const std::vector<std::string>& args, std::string& output,
               const std::vector<std::string>& env = {}, int timeoutMs = 0);

class HylafaxBackend : public faxserver::Backend {
 public:
  HylafaxBackend(HylafaxOptions options, faxserver::Log log);
  ~HylafaxBackend() override;
  HylafaxBackend(const HylafaxBackend&) = delete;
  HylafaxBackend& operator=(const HylafaxBackend&) = delete;

  // A round of passes over the directories begins: HylaFAX's jobs are listed (once, when a
  // pass or NeedsPass first needs them) afresh. HylaFAX that cannot be reached is said once
  // a round, and not asked again in that round.
  void BeginRound();
  // Whether HylaFAX could not be reached in this round.
  bool unreachable() const { return unreachable_; }
  // Whether the directory has something new since its last pass: a pass that did not end
  // well or left a job for later, a change in its HylaFAX jobs, or no pass yet. (A client's
  // visit is the work file's signal, which the caller looks at.)
  bool NeedsPass(const std::string& userDir);

  void BeginDirectory(const std::string& userDir) override;
  void EndDirectory(const std::string& userDir, const faxserver::PassReport& report) override;
  faxserver::Decision Waiting(const faxserver::Job& job) override;
  faxserver::Decision Withdrawn(const faxserver::Job* job) override;

  // Submissions made so far, and listings of HylaFAX's jobs (for tests and measurements).
  int submitted() const { return submitted_; }
  int listings() const { return listings_; }

  // What HylaFAX's state of a job means for its entry: done gives the sent lines (pages,
  // remote id and speed), failed gives "Failed: " + HylaFAX's reason (with the last reason a
  // call failed for when HylaFAX names only its kill time), removed gives Deleted, and a job
  // back in the queue after calls that failed adds a status and an attempt line for each new
  // failed call. A job in a call gives nothing until the call has ended. `lines` go first.
  faxserver::Decision Outcome(const faxserver::Job& job, const HylafaxJob& h,
                              std::vector<std::string> lines = {}) const;

 private:
  bool Fresh();
  // A HylaFAX client program's command line, given the password on its standard input when
  // there is one (HylaFAX's clients ask for it there when they have no terminal).
  std::vector<std::string> Authenticated(std::vector<std::string> args) const;
  void Index();
  const HylafaxJob* Find(const faxserver::Job& job, const std::string& tag) const;
  std::string TagOf(const faxserver::Job& job, const std::string& key = "") const;
  std::string DirectoryOf(const std::string& userDir) const;
  std::string DigestOf(const std::string& hostDir) const;
  std::string OwnerOf(const std::string& userDir) const;
  faxserver::Decision Submit(const faxserver::Job& job, const std::string& key);
  faxserver::Decision Submitted(const faxserver::Job* now, const std::string& tag, int rc,
                                const std::string& said);
  void SpoolDetails(const HylafaxJob& h, std::string& csi, std::string& rate) const;
  faxserver::Decision Later(std::string why);  // a job left for a later pass

  HylafaxOptions options_;
  faxserver::Log log_;
  Hfaxd hfaxd_;
  bool stale_ = true, reachable_ = false, unreachable_ = false;
  int passwordFd_ = -1;  // a nameless file that holds the password
  std::vector<HylafaxJob> jobs_;
  std::map<std::string, std::size_t> byId_, byTag_;
  std::map<std::string, std::string> digests_;  // host folder -> its jobs as listed
  std::vector<std::string> inFlight_;            // tags submitted since the listing
  // Per directory: the digest of its jobs at its last pass ("" unknown), whether that pass
  // ended well with nothing left for later.
  struct Seen {
    std::string digest;
    bool clean = false;
  };
  std::map<std::string, Seen> seen_;
  std::string owner_;  // the HylaFAX user of the directory of the pass
  bool later_ = false;       // the pass left a job for later
  int submitted_ = 0, listings_ = 0;
};

}  // namespace gateway
