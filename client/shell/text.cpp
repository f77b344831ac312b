/*
 * Builds each result as a new string or number from a view of the caller's text, and keeps no
 * state between calls. The work goes byte by byte with plain comparisons, so the locale plays no
 * part and code page bytes pass through.
 */
#include "client/shell/text.h"

#include <cmath>
#include <limits>

namespace norvo {

std::string FixWidth(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string TrimLeft(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && text[b] == ' ') ++b;
  // For a text of blanks only, b equals the size and substr gives an empty string.
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && text[e - 1] == ' ') --e;
  return std::string(text.substr(0, e));
}

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LiteralCaption(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    out += ch;
    if (ch == '&') out += '&';
  }
  return out;
}

std::string NumberText(long value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::int16_t LeadingNumber16(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  double value = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Digits past this limit are still consumed but no longer added. The value is by then far
    // beyond 16 bits, so the clamp decides the result.
    if (value < 1e12) value = value * 10 + (text[i] - '0');
    digits = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value += (text[i] - '0') * scale;
      scale /= 10;
      digits = true;
      ++i;
    }
  }
  // A lone sign or point, as in "-" or ".", counts as no number.
  if (!digits) return 0;
  if (negative) value = -value;
  value = std::nearbyint(value);  // round half to even, as the DOS runtime did
  constexpr double lo = std::numeric_limits<std::int16_t>::min();
  constexpr double hi = std::numeric_limits<std::int16_t>::max();
  // Clamping must come before the cast, since converting an out-of-range double to an integer is
  // undefined; 99999 becomes 32767.
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  return static_cast<std::int16_t>(value);
}

}  // namespace norvo
