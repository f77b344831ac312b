// The DOS code page of the client's texts and files.
//
// Every text the client keeps (file contents, paths, settings, form fields) is a byte string in
// the 8-bit DOS code page named by the environment variable NORVOCP: 437 (the default) or 850.
// Conversion to and from UTF-8 happens only at the screen and at host file names; file contents
// are never converted. The tables are built once, through iconv, on first use.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace dosfs {

// Code page bytes to UTF-8. Every byte has a character, so nothing is lost.
std::string ToUtf8(std::string_view cpText);

// UTF-8 to code page bytes. A character the code page does not have, and every byte of an
// invalid UTF-8 sequence, becomes "?".
std::string FromUtf8(std::string_view utf8);

// The code page in use (437 or 850): NORVOCP as read through GetEnv on first use; any value
// other than 850 gives 437.
int CodePage();

// Switches the code page (437 or 850; anything else gives 437) and rebuilds the tables. For
// tests and for start-up; not thread-safe against concurrent conversions.
void SetCodePage(int codePage);

// The code page's upper-case form of one byte: a-z and the accented letters that have a
// capital in the same code page. Used for DOS names, which compare without regard to case.
unsigned char UpperCp(unsigned char c);

// The whole UpperCp table (entry b is UpperCp(b)), for loops over many bytes: fetch it once,
// then index it. The reference stays valid for the life of the process and follows
// SetCodePage.
const std::array<unsigned char, 256>& UpperTable();

// True when the two texts are equal with UpperCp applied to every byte.
bool EqualNoCase(std::string_view a, std::string_view b);

// Orders two texts by UpperCp of their bytes, and by the bytes themselves when those are equal,
// so the order is total and stable. Negative, 0 or positive like memcmp.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace dosfs
