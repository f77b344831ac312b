#include "client/settings/settings.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

std::int16_t CoverPage = 0;
std::string SenderName;
std::string SenderAddress1(kAddressWidth, ' ');
std::string SenderAddress2(kAddressWidth, ' ');
std::string SenderAddress3(kAddressWidth, ' ');
std::int16_t ErrorRetry = 2;
std::int16_t RetryInterval = 5;
std::string ConfirmMode;
std::int16_t FineResolution = 1;
std::string DefaultPhoneBook;
std::int16_t CoverPageOnly = 0;

namespace {

// A save meets a sharing conflict while another station reads the settings file for a moment;
// it is retried this often, this many milliseconds apart.
constexpr int kSaveTries = 20;
constexpr int kSaveRetryMs = 50;
// A reading meets one while another station rewrites the file; it waits longer, trying
// often, since the rewrite of a DOS station holds the file for the whole rewrite.
constexpr std::int64_t kReadWaitMs = 5000;
constexpr std::int64_t kReadRetryMs = 20;

int settingsReadError = 0;

void SetDefaults() {
  CoverPage = 0;
  ErrorRetry = 2;
  RetryInterval = 5;
  FineResolution = 1;
  CoverPageOnly = 0;
  DefaultPhoneBook = UserDir + "KEYBOOK.PBK";
  SenderName.clear();
  for (int k = 1; k <= 3; ++k) SetSenderAddress(k, "");
}

}  // namespace

void SetSenderAddress(int k, std::string_view text) {
  std::string& line = k == 1 ? SenderAddress1 : (k == 2 ? SenderAddress2 : SenderAddress3);
  line = FixWidth(text, kAddressWidth);
}

void ApplySettingsLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string value = Trim(line.substr(eq + 1, kSettingsValueWidth));
  const std::string key = UpperAscii(line.substr(0, eq));  // not stripped: "KEY =" is another key
  if (key == "COVER-PAGE") {
    CoverPage = UpperAscii(value) == "NO" ? 0 : 1;
  } else if (key == "SENDER-NAME") {
    SenderName = value;
  } else if (key == "ADDRESS1") {
    SetSenderAddress(1, value);
  } else if (key == "ADDRESS2") {
    SetSenderAddress(2, value);
  } else if (key == "ADDRESS3") {
    SetSenderAddress(3, value);
  } else if (key == "ERROR-RETRY") {
    ErrorRetry = LeadingNumber16(value);
  } else if (key == "RETRY-INTERVAL") {
    RetryInterval = LeadingNumber16(value);
  } else if (key == "CONFIRM") {
    ConfirmMode = value;
  } else if (key == "RESOLUTION") {
    FineResolution = UpperAscii(value) == "STANDARD" ? 0 : 1;
  } else if (key == "PHONE-BOOK") {
    DefaultPhoneBook = value;
  }
}

namespace {

// Reads the settings file a block at a time and applies its lines as the text reader ends
// them (CR LF, CR alone, LF alone; a Ctrl-Z ends the text): those that begin within the
// first kSettingsReadLimit bytes, each cut to kSettingsLineLimit bytes, without keeping more
// of any line: each goes to `apply` as soon as it has ended. 0 or the error number.
template <class Apply>
int ReadSettingsLines(Apply apply) {
  dosfs::File file;
  // A user may link the settings on purpose (to share them): read what the link names.
  int err = file.OpenBinary(SettingsFilePath, dosfs::Access::Read, dosfs::Sharing::Compatibility,
                            dosfs::Links::Follow, dosfs::Journal::Settle);
  const std::int64_t until = forms::NowMs() + kReadWaitMs;
  while (dosfs::IsSharingConflict(err) && forms::NowMs() < until) {
    forms::Delay(kReadRetryMs);
    err = file.OpenBinary(SettingsFilePath, dosfs::Access::Read, dosfs::Sharing::Compatibility,
                          dosfs::Links::Follow, dosfs::Journal::Settle);
  }
  if (err != dosfs::kOk) return err;
  std::vector<char> block(64 * 1024);
  std::string line;
  std::uint64_t offset = 0;     // of the next byte
  bool lineBegun = false;       // bytes of a line not yet ended were read
  bool afterCr = false;         // the last line ended in CR: an LF right after belongs to it
  bool counts = true;           // the line being read began within the limit
  // Enough is read that every line beginning within the limit is there for its first
  // kSettingsLineLimit bytes.
  const std::uint64_t readLimit = kSettingsReadLimit + kSettingsLineLimit;
  bool ended = false;
  while (!ended && offset < readLimit) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), readLimit - offset));
    if (err = file.Read(block.data(), want, got); err != dosfs::kOk) break;
    if (got == 0) break;
    for (std::size_t i = 0; i < got && !ended;) {
      const char c = block[i];
      if (afterCr && c == '\n') {
        afterCr = false;
        ++i;
        continue;
      }
      afterCr = false;
      if (c == '\r' || c == '\n' || c == '\x1a') {
        if (counts) apply(line);
        line.clear();
        lineBegun = false;
        counts = offset + i + 1 < kSettingsReadLimit;
        afterCr = c == '\r';
        ended = c == '\x1a';
        ++i;
        continue;
      }
      // The run of the line's bytes in this block, of which at most the limit is kept.
      std::size_t run = i;
      while (run < got && block[run] != '\r' && block[run] != '\n' && block[run] != '\x1a') ++run;
      if (line.size() < kSettingsLineLimit) {
        line.append(block.data() + i, std::min(run - i, kSettingsLineLimit - line.size()));
      }
      lineBegun = true;
      i = run;
    }
    offset += got;
  }
  file.Close();
  if (err != dosfs::kOk) return err;
  if (lineBegun && counts && !ended) apply(line);  // a last line without a line end
  return dosfs::kOk;
}

}  // namespace

bool IsNoSettingsFile(int err) { return dosfs::IsNotFound(err) || err == dosfs::kErrPathNotFound; }

int SettingsReadError() { return settingsReadError; }

SettingsValues CurrentSettings() {
  return {CoverPage,    SenderName, {SenderAddress1, SenderAddress2, SenderAddress3},
          ErrorRetry,   RetryInterval, ConfirmMode, FineResolution, DefaultPhoneBook};
}

void ApplySettings(const SettingsValues& v) {
  CoverPage = v.coverPage;
  SenderName = v.senderName;
  for (int k = 1; k <= 3; ++k) SetSenderAddress(k, v.senderAddress[k - 1]);
  ErrorRetry = v.errorRetry;
  RetryInterval = v.retryInterval;
  ConfirmMode = v.confirmMode;
  FineResolution = v.fineResolution;
  DefaultPhoneBook = v.defaultPhoneBook;
}

int ReadSettings(SettingsValues& values) {
  // The lines are applied to the defaults through the state, which is put back afterwards;
  // a file that cannot be read to its end gives nothing.
  const SettingsValues before = CurrentSettings();
  const std::int16_t coverPageOnly = CoverPageOnly;
  SetDefaults();
  const int err = ReadSettingsLines([](const std::string& line) { ApplySettingsLine(line); });
  if (err == dosfs::kOk) values = CurrentSettings();
  ApplySettings(before);
  CoverPageOnly = coverPageOnly;
  if (err == dosfs::kOk || IsNoSettingsFile(err)) settingsReadError = 0;
  return err;
}

void LoadSettings() {
  SetDefaults();
  SettingsValues values;
  const int err = ReadSettings(values);
  if (err == dosfs::kOk) {
    ApplySettings(values);
  } else if (!IsNoSettingsFile(err)) {
    settingsReadError = err;  // nothing is said at start-up; Customize reads it again
  }
}

int SaveSettings() {
  const std::string lines[] = {
      "[Norvo]",
      CoverPage == 1 ? "COVER-PAGE=YES" : "COVER-PAGE=NO",
      "SENDER-NAME=" + SenderName,
      "ADDRESS1=" + FixWidth(SenderAddress1, kAddressWidth),
      "ADDRESS2=" + FixWidth(SenderAddress2, kAddressWidth),
      "ADDRESS3=" + FixWidth(SenderAddress3, kAddressWidth),
      "ERROR-RETRY=" + NumberText(ErrorRetry),
      "RETRY-INTERVAL=" + NumberText(RetryInterval),
      "CONFIRM=" + ConfirmMode,
      FineResolution == 1 ? "RESOLUTION=FINE" : "RESOLUTION=STANDARD",
      "PHONE-BOOK=" + DefaultPhoneBook,
  };
  // The new file is written beside the old one and put in its place only when complete, so a
  // failure part-way (a full disk) leaves the old settings.
  dosfs::ReplaceFile file;
  int err = file.Begin(SettingsFilePath, dosfs::Links::Follow, dosfs::Journal::Settle);
  for (const std::string& line : lines) {
    if (err != dosfs::kOk) break;
    err = file.WriteLine(line);
  }
  if (err != dosfs::kOk) return err;
  for (int attempt = 0; attempt < kSaveTries; ++attempt) {
    if (attempt > 0) forms::Delay(kSaveRetryMs);
    err = file.Commit();
    if (err != dosfs::kErrSharingViolation) break;
  }
  return err;
}

}  // namespace norvo
