#include "client/settings/settings.h"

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

void LoadSettings() {
  SetDefaults();
  dosfs::File file;
  // A user may link the settings on purpose (to share them): read what the link names.
  const int open = file.OpenInput(SettingsFilePath, dosfs::Sharing::Compatibility,
                                  dosfs::Links::Follow, dosfs::Journal::Settle);
  if (open != dosfs::kOk) return;
  std::string line;
  while (file.ReadLine(line) == dosfs::kOk) ApplySettingsLine(line);
  file.Close();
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
