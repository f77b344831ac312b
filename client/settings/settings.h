// The user's settings: held in memory for the whole run and kept in the text file norvo.ini
// in the user's directory (SettingsFilePath).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo {

// Width of the sender address lines, kept blank-filled.
inline constexpr std::size_t kAddressWidth = 100;
// Longest value taken from a settings line.
inline constexpr std::size_t kSettingsValueWidth = 100;

extern std::int16_t CoverPage;       // 1 = send a cover page, 0 = none
extern std::string SenderName;
extern std::string SenderAddress1;   // each exactly kAddressWidth characters
extern std::string SenderAddress2;
extern std::string SenderAddress3;
extern std::int16_t ErrorRetry;      // attempts the fax server makes
extern std::int16_t RetryInterval;   // minutes between attempts
extern std::string ConfirmMode;      // the confirmation choice as the Customize form shows it
extern std::int16_t FineResolution;  // 1 = fine, 0 = standard
extern std::string DefaultPhoneBook; // phone book used at start
extern std::int16_t CoverPageOnly;   // 1 = the job has no document (not stored)

// Sets an address line, cut or blank-filled to kAddressWidth (k = 1, 2 or 3).
void SetSenderAddress(int k, std::string_view text);

// Sets the defaults (ConfirmMode stays), then reads SettingsFilePath if it can be opened.
// Never reports anything: a missing or unreadable file leaves the defaults. A refusal while
// another station rewrites the file is waited for and tried again (for a few seconds) first.
// Only the lines that begin within the first kSettingsReadLimit bytes of the file count, and
// of each line its first kSettingsLineLimit bytes (more than any key, "=" and value the
// client takes, so a longer line loads as it would whole); the rest of the file is never read.
// A file that exists but cannot be read (SettingsReadError) has nothing of it applied.
void LoadSettings();

inline constexpr std::size_t kSettingsReadLimit = 4 << 20;
inline constexpr std::size_t kSettingsLineLimit = 128;

// 0 when the settings in force came from SettingsFilePath or there is no such file; else the
// DOS error number of the reading that failed (the file exists, but its settings are not in
// force), until a later reading succeeds.
int SettingsReadError();

// The settings that the file holds, as one value.
struct SettingsValues {
  std::int16_t coverPage = 0;
  std::string senderName;
  std::string senderAddress[3];
  std::int16_t errorRetry = 2;
  std::int16_t retryInterval = 5;
  std::string confirmMode;
  std::int16_t fineResolution = 1;
  std::string defaultPhoneBook;
  bool operator==(const SettingsValues&) const = default;
};
// The values of the settings state / puts values into it.
SettingsValues CurrentSettings();
void ApplySettings(const SettingsValues& values);
// Reads SettingsFilePath as LoadSettings does, without touching the settings state: `values`
// are the defaults (ConfirmMode as it stands) with the file's lines applied. Returns 0; 2, 53
// or 76 when there is no such file; or the error number of the open or the read (refusals are
// waited for as LoadSettings does). On success SettingsReadError becomes 0.
int ReadSettings(SettingsValues& values);
// 2, 53 or 76: the reading found no settings file.
bool IsNoSettingsFile(int err);

// Applies one line of a settings file to the state, as LoadSettings does for each line.
void ApplySettingsLine(std::string_view line);

// Writes the whole state to SettingsFilePath. Shows no message. Returns 0, or the DOS error
// number when the file could not be written; the old file then stays as it was (or absent),
// never truncated.
int SaveSettings();

}  // namespace norvo
