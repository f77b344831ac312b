/*
 * Converts between code page 437 or 850 and UTF-8, and maps bytes to upper case, through one
 * shared set of tables. The first call of any public function reaches T(), which runs Build once;
 * later calls only index or search the result. Build works in a fixed order: byte to UTF-8, then
 * the sorted reverse list, then the upper-case map, which needs both. SetCodePage refills the same
 * object in place, so references stay valid but no reader may run meanwhile.
 */
#include "platform/dosfs/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/internal.h"

namespace dosfs {
namespace {

struct Tables {
  int codePage = 437;
  std::array<std::string, 256> utf8;                        // byte -> its character in UTF-8
  std::vector<std::pair<char32_t, unsigned char>> reverse;  // sorted by code point
  std::array<unsigned char, 256> upper{};
};

// Decodes one UTF-8 sequence at text[i] and advances i past it. An invalid sequence (overlong,
// surrogate, out of range, truncated) gives 0xFFFFFFFF.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
  constexpr char32_t bad = 0xFFFFFFFF;
  // Requires i to be inside the text. At least this byte is consumed even when it is invalid, so a
  // caller's loop always advances.
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  // C0 and C1 are left out because they could only begin overlong forms. That is why the check at
  // the end needs no case for two-byte sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return bad;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return bad;
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return bad;  // the byte starts the next sequence; not consumed
    // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return bad;
  }
  return cp;
}

// Capital of a letter in the ranges the DOS Western code pages hold.
char32_t UpperCodePoint(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // 0xF7 is the division sign, which sits among the small letters but has no capital.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  // The excluded code points have no partner next to them in this block.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // Latin Extended-A: pairs capital/small, even/odd except in 0x139-0x148 and 0x179-0x17E.
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // 0x153 is odd and becomes 0x152; 0x17E lies in an odd-pair range, where the small letter is
    // even, and becomes 0x17D.
    if (oddPairs ? (c % 2 == 0) : (c % 2 == 1)) return c - 1;
    return c;
  }
  if (c == 0x192) return 0x191;
  // 0x3C2 is the final sigma; subtracting 32 would give an unassigned code point.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 32;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

void Build(Tables& t, int codePage) {
  t.codePage = codePage == 850 ? 850 : 437;
  const char* name = t.codePage == 850 ? "IBM850" : "IBM437";
  iconv_t cd = iconv_open("UTF-8", name);
  for (int b = 0; b < 256; ++b) {
    std::string& out = t.utf8[static_cast<std::size_t>(b)];
    // Build also runs on tables that are already filled, and the ASCII branch appends.
    out.clear();
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      out = "\xEF\xBF\xBD";  // no converter installed: only ASCII is known
      continue;
    }
    char in = static_cast<char>(b);
    char buf[8];
    char* inp = &in;
    std::size_t inLeft = 1;
    char* outp = buf;
    std::size_t outLeft = sizeof buf;
    // Returns the converter to its initial state, so a byte that failed cannot affect the next
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
      out = "\xEF\xBF\xBD";
    } else {
      out.assign(buf, static_cast<std::size_t>(outp - buf));
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);

  t.reverse.clear();
  std::array<char32_t, 256> cps{};
  for (int b = 0; b < 256; ++b) {
    std::size_t i = 0;
    const std::string& s = t.utf8[static_cast<std::size_t>(b)];
    cps[static_cast<std::size_t>(b)] = DecodeUtf8(s, i);
    // Bytes without a known character stay out of the reverse list; otherwise U+FFFD in a text
    // would turn into one of them instead of "?".
    if (s != "\xEF\xBF\xBD")
      t.reverse.emplace_back(cps[static_cast<std::size_t>(b)], static_cast<unsigned char>(b));
  }
  // FromUtf8 and the loop below search this list by halves, so it must be sorted. Stability keeps
  // the lowest byte first if two share a character.
  std::stable_sort(t.reverse.begin(), t.reverse.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (int b = 0; b < 256; ++b) {
    const char32_t up = UpperCodePoint(cps[static_cast<std::size_t>(b)]);
    unsigned char result = static_cast<unsigned char>(b);
    auto it = std::lower_bound(t.reverse.begin(), t.reverse.end(), up,
                               [](const auto& e, char32_t v) { return e.first < v; });
    // A byte changes only if its capital exists in the same code page. In 437, 0x82 (é) becomes
    // 0x90 (É), but 0xA0 (á) stays as it is because that page has no Á.
    if (up != cps[static_cast<std::size_t>(b)] && it != t.reverse.end() && it->first == up)
      result = it->second;
    t.upper[static_cast<std::size_t>(b)] = result;
  }
}

std::once_flag g_once;
Tables g_tables;

const Tables& T() {
  std::call_once(g_once, [] {
    bool fake = false;
    const std::string env = RawEnv("NORVOCP", fake).value_or("");
    Build(g_tables, env == "850" ? 850 : 437);
  });
  return g_tables;
}

}  // namespace

std::string ToUtf8(std::string_view cpText) {
  const Tables& t = T();
  std::string out;
  out.reserve(cpText.size());
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (char c : cpText) out += t.utf8[static_cast<unsigned char>(c)];
  return out;
}

std::string FromUtf8(std::string_view utf8) {
  const Tables& t = T();
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    auto it = std::lower_bound(t.reverse.begin(), t.reverse.end(), cp,
                               [](const auto& e, char32_t v) { return e.first < v; });
    // An invalid sequence decodes to 0xFFFFFFFF, which is above every entry, so the search runs
    // off the end and gives "?".
    out += (it != t.reverse.end() && it->first == cp) ? static_cast<char>(it->second) : '?';
  }
  return out;
}

int CodePage() { return T().codePage; }

void SetCodePage(int codePage) {
  // Uses up the one-time initialisation first; otherwise the next lookup would run it and replace
  // this choice with the one from NORVOCP.
  T();
  Build(g_tables, codePage);
}

unsigned char UpperCp(unsigned char c) { return T().upper[c]; }

const std::array<unsigned char, 256>& UpperTable() { return T().upper; }

}  // namespace dosfs
