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
// Never reports anything: a missing or unreadable file leaves the defaults.
void LoadSettings();

// Applies one line of a settings file to the state, as LoadSettings does for each line.
void ApplySettingsLine(std::string_view line);

// Writes the whole state to SettingsFilePath. Shows no message. Returns 0, or the DOS error
// number when the file could not be written; the old file then stays as it was (or absent),
// never truncated.
int SaveSettings();

}  // namespace norvo
