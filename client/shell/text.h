// Small text helpers shared by every part of the client. Texts are byte strings in the
// machine's 8-bit code page; nothing here converts characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo {

// The text filled with blanks on the right to `width`, or cut to `width`.
std::string FixWidth(std::string_view text, std::size_t width);

// Blanks (character 32 only) removed at the left, right or both ends.
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// Letters a to z turned into A to Z; every other byte unchanged.
std::string UpperAscii(std::string_view text);

// A label caption that shows `text` as it is: every "&" doubled, so that none is taken for
// an access key (a company "Smith & Sons" or a folder "R&D" would otherwise lose its "&").
std::string LiteralCaption(std::string_view text);

// A number as the client writes it into messages and files: one leading blank when it is
// not negative, a minus sign otherwise (" 53", "-1").
std::string NumberText(long value);

// The number at the start of `text` (leading blanks skipped, an optional sign, digits and an
// optional fraction), rounded to the nearest whole number with halves going to the even
// neighbour; 0 when the text does not start with a number. The result is clamped to the
// range of a 16-bit signed integer.
std::int16_t LeadingNumber16(std::string_view text);

}  // namespace norvo
