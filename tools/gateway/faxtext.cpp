#include "tools/gateway/faxtext.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "client/queue/formats.h"
#include "platform/dosfs/codepage.h"

namespace gateway {

namespace {

constexpr char kEsc = 0x1B;

// The glyphs the DOS code pages (437 and 850 alike) show for the bytes below 32 and for 127.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t kHouse = 0x2302;  // 127

struct Form {
  char32_t cp;
  const char* text;  // ISO 8859-1
};

// The closest readable ISO 8859-1 form of every character the two code pages hold beyond it.
constexpr Form kForms[] = {
    // Signs and symbols.
    {0x0131, "i"}, {0x0192, "f"}, {0x2017, "_"}, {0x2022, "*"}, {0x203C, "!!"},
    {0x207F, "^n"}, {0x20A7, "Pts"}, {0x2190, "<"}, {0x2191, "^"}, {0x2192, ">"},
    {0x2193, "v"}, {0x2194, "-"}, {0x2195, "|"}, {0x21A8, "|"}, {0x2219, "\xB7"},
    {0x221A, "sqrt"}, {0x221E, "oo"}, {0x221F, "L"}, {0x2229, "^"}, {0x2248, "~"},
    {0x2261, "="}, {0x2264, "<="}, {0x2265, ">="}, {0x2302, "^"}, {0x2310, "\xAC"},
    {0x2320, "|"}, {0x2321, "|"},
    // Box drawing: lines keep their column, every corner, tee and cross is "+".
    {0x2500, "-"}, {0x2502, "|"}, {0x250C, "+"}, {0x2510, "+"}, {0x2514, "+"},
    {0x2518, "+"}, {0x251C, "+"}, {0x2524, "+"}, {0x252C, "+"}, {0x2534, "+"},
    {0x253C, "+"}, {0x2550, "="}, {0x2551, "|"}, {0x2552, "+"}, {0x2553, "+"},
    {0x2554, "+"}, {0x2555, "+"}, {0x2556, "+"}, {0x2557, "+"}, {0x2558, "+"},
    {0x2559, "+"}, {0x255A, "+"}, {0x255B, "+"}, {0x255C, "+"}, {0x255D, "+"},
    {0x255E, "+"}, {0x255F, "+"}, {0x2560, "+"}, {0x2561, "+"}, {0x2562, "+"},
    {0x2563, "+"}, {0x2564, "+"}, {0x2565, "+"}, {0x2566, "+"}, {0x2567, "+"},
    {0x2568, "+"}, {0x2569, "+"}, {0x256A, "+"}, {0x256B, "+"}, {0x256C, "+"},
    // Blocks and shades.
    {0x2580, "\xAF"}, {0x2584, "_"}, {0x2588, "#"}, {0x258C, "|"}, {0x2590, "|"},
    {0x2591, "."}, {0x2592, ":"}, {0x2593, "#"}, {0x25A0, "#"}, {0x25AC, "="},
    {0x25B2, "^"}, {0x25BA, ">"}, {0x25BC, "v"}, {0x25C4, "<"}, {0x25CB, "o"},
    {0x25D8, "*"}, {0x25D9, "o"},
    // Faces, signs, cards and notes.
    {0x263A, "o"}, {0x263B, "o"}, {0x263C, "*"}, {0x2640, "o"}, {0x2642, "o"},
    {0x2660, "*"}, {0x2663, "*"}, {0x2665, "*"}, {0x2666, "*"}, {0x266A, "*"},
    {0x266B, "*"},
    // Greek: the letters' names.
    {0x0393, "Gamma"}, {0x0398, "Theta"}, {0x03A3, "Sigma"}, {0x03A6, "Phi"},
    {0x03A9, "Omega"}, {0x03B1, "alpha"}, {0x03B4, "delta"}, {0x03B5, "epsilon"},
    {0x03C0, "pi"}, {0x03C3, "sigma"}, {0x03C4, "tau"}, {0x03C6, "phi"},
};

char32_t FirstCodePoint(const std::string& utf8) {
  if (utf8.empty()) return 0xFFFD;
  const auto b0 = static_cast<unsigned char>(utf8[0]);
  if (b0 < 0x80) return b0;
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F);
  for (int k = 1; k <= extra && k < static_cast<int>(utf8.size()); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(utf8[static_cast<std::size_t>(k)]) & 0x3F);
  }
  return cp;
}

std::string FormOf(char32_t cp) {
  if (cp < 0x100) return std::string(1, static_cast<char>(cp));
  for (const Form& f : kForms) {
    if (f.cp == cp) return f.text;
  }
  return "?";
}

// Each byte's ISO 8859-1 text in the code page in use (the text controls tab, LF, CR and
// form feed stand for themselves, NUL for nothing).
const std::array<std::string, 256>& Forms() {
  static std::mutex mutex;
  static int built = 0;
  static std::array<std::string, 256> forms;
  std::lock_guard lock(mutex);
  if (built == dosfs::CodePage()) return forms;
  built = dosfs::CodePage();
  for (int b = 0; b < 256; ++b) {
    std::string& f = forms[static_cast<std::size_t>(b)];
    if (b == 0) {
      f.clear();
    } else if (b == '\t' || b == '\n' || b == '\r' || b == '\f') {
      f = std::string(1, static_cast<char>(b));
    } else if (b < 32) {
      f = FormOf(kLowGlyphs[static_cast<std::size_t>(b)]);
    } else if (b == 127) {
      f = FormOf(kHouse);
    } else if (b < 127) {
      f = std::string(1, static_cast<char>(b));
    } else {
      f = FormOf(FirstCodePoint(dosfs::ToUtf8(std::string(1, static_cast<char>(b)))));
    }
  }
  return forms;
}

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The bytes a printer's control sequence takes, ESC included, from `at` (which holds ESC):
// ANSI (ESC [ ... final), HP PCL (ESC & l 1 O, ESC ( s 12 H, ESC * b 40 W and its data, ...)
// and Epson ESC/P (the command's parameters, and the data of its bit images). An unknown
// command is ESC and one byte.
std::size_t SequenceLength(std::string_view b, std::size_t at) {
  const std::size_t n = b.size();
  std::size_t i = at + 1;
  if (i >= n) return n - at;
  const auto c = static_cast<unsigned char>(b[i++]);
  auto u = [&](std::size_t k) -> unsigned { return k < n ? static_cast<unsigned char>(b[k]) : 0u; };
  auto upTo = [&](std::size_t end) { return std::min(end, n) - at; };
  auto digit = [](unsigned x) { return x >= '0' && x <= '9'; };
  if (c == '[') {  // ANSI: parameters and intermediates, then a final byte
    while (i < n && In(static_cast<unsigned char>(u(i)), 0x20, 0x3F)) ++i;
    return upTo(i + 1);
  }
  const unsigned next = u(i);
  const bool group = In(static_cast<unsigned char>(next), 0x60, 0x7E);
  const bool pcl = ((c == '&' || c == '*') && group) || ((c == '(' || c == ')') && (group || digit(next))) ||
                   (c == '%' && (digit(next) || next == '-' || next == '+'));
  if (pcl) {
    // A group character, then value and parameter pairs: a lower-case parameter goes on, an
    // upper-case one ends the sequence; "W" ("w") is followed by as many bytes as its value.
    std::size_t k = group ? i + 1 : i;
    for (;;) {
      std::size_t value = 0;
      if (u(k) == '+' || u(k) == '-') ++k;
      while (k < n && (digit(u(k)) || u(k) == '.')) {
        if (digit(u(k)) && value < 100000000) value = value * 10 + (u(k) - '0');
        ++k;
      }
      const unsigned p = u(k);
      if (p >= 0x60 && p <= 0x7E) {
        k += 1 + (p == 'w' ? value : 0);
        continue;
      }
      if (p >= 0x40 && p <= 0x5E) return upTo(k + 1 + (p == 'W' ? value : 0));
      return upTo(k);  // cut short: what came so far
    }
  }
  // Epson ESC/P: the command's fixed parameters, and the data some of them carry.
  switch (c) {
    case '*': {  // bit image: m nL nH, then columns of 1, 3 or 6 bytes
      const std::size_t cols = u(i + 1) + 256u * u(i + 2);
      const unsigned m = u(i);
      const std::size_t per = m >= 64 ? 6 : m >= 32 ? 3 : 1;
      return upTo(i + 3 + cols * per);
    }
    case 'K': case 'L': case 'Y': case 'Z':  // bit image: nL nH, then that many bytes
      return upTo(i + 2 + u(i) + 256u * u(i + 1));
    case '^':  // nine-pin bit image: m nL nH, two bytes a column
      return upTo(i + 3 + 2 * (u(i + 1) + 256u * u(i + 2)));
    case '(': case '.':  // ESC/P2: a letter, nL nH, then that many bytes
      return upTo(i + 3 + u(i + 1) + 256u * u(i + 2));
    case 'B': case 'D': case 'b':  // tab stops and channels, ended by NUL
      while (i < n && b[i] != '\0') ++i;
      return upTo(i + 1);
    case 'C':  // page length in lines, or NUL and inches
      return upTo(i + (u(i) == 0 ? 2 : 1));
    case '$': case '\\': case 'e': case 'f': case 'X':
      return upTo(i + 2);
    case '&': case ':':
      return upTo(i + 3);
    case '!': case '%': case '+': case '-': case '/': case '3': case 'A': case 'I': case 'J':
    case 'N': case 'Q': case 'R': case 'S': case 'U': case 'W': case 'a': case 'c': case 'i':
    case 'j': case 'k': case 'l': case 'm': case 'p': case 'q': case 'r': case 's': case 't':
    case 'u': case 'w': case 'x':
      return upTo(i + 1);
    default:
      return upTo(i);
  }
}

// The single-byte controls of a printer (bell, backspace, shift out and in, device controls,
// cancel, delete): in a document that holds a printer's control sequences they are controls,
// in any other they are the code page's glyphs.
bool PrinterControl(unsigned char c) {
  return c == 0x07 || c == 0x08 || c == 0x0E || c == 0x0F || (c >= 0x11 && c <= 0x14) ||
         c == 0x18 || c == 0x7F;
}

// The text of a DOS document as the code page shows it: up to the Ctrl-Z, without the
// printer's control sequences and NULs. True when a NUL stood elsewhere than in a control
// sequence: no text, then.
bool Visible(std::string_view b, std::string& out) {
  out.clear();
  out.reserve(b.size());
  const bool printer = b.find(kEsc) < b.find(norvo::kCtrlZ);
  bool nul = false;
  for (std::size_t i = 0; i < b.size();) {
    const char c = b[i];
    if (c == norvo::kCtrlZ) break;
    if (c == kEsc) {
      i += SequenceLength(b, i);
      continue;
    }
    if (c == '\0') {  // dropped; but no text holds one
      nul = true;
      ++i;
      continue;
    }
    if (printer && PrinterControl(static_cast<unsigned char>(c))) {
      i += c == 0x08 ? 2 : 1;  // a backspace strikes the next character over the last
      if (c == 0x08 && i - 1 < b.size() && b[i - 1] == norvo::kCtrlZ) break;
      continue;
    }
    out += c;
    ++i;
  }
  return nul;
}

std::string Convert(std::string_view visible, bool lineEndsToLf) {
  const auto& forms = Forms();
  std::string out;
  out.reserve(visible.size() + visible.size() / 8);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const char c = visible[i];
    if (lineEndsToLf && c == '\r') {
      out += '\n';
      if (i + 1 < visible.size() && visible[i + 1] == '\n') ++i;
      continue;
    }
    out += forms[static_cast<unsigned char>(c)];
  }
  return out;
}

bool StartsWith(const std::string& b, std::string_view magic) {
  return b.size() >= magic.size() && std::string_view(b).substr(0, magic.size()) == magic;
}

}  // namespace

DocumentKind KindOf(const std::string& b) {
  if (StartsWith(b, "%!")) return DocumentKind::kPostScript;
  if (StartsWith(b, "%PDF-")) return DocumentKind::kPdf;
  if (StartsWith(b, std::string_view("II*\0", 4)) || StartsWith(b, std::string_view("MM\0*", 4))) {
    return DocumentKind::kTiff;
  }
  // Images and archives that a reader would take for text up to an early Ctrl-Z or NUL.
  for (std::string_view magic : {std::string_view("\x89PNG\r\n\x1a\n"), std::string_view("GIF87a"),
                                 std::string_view("GIF89a"), std::string_view("\xFF\xD8\xFF"),
                                 std::string_view("PK\x03\x04"), std::string_view("\x1F\x8B"),
                                 std::string_view("\x7F" "ELF")}) {
    if (StartsWith(b, magic)) return DocumentKind::kOther;
  }
  std::string visible;
  if (Visible(b, visible)) return DocumentKind::kOther;
  // Blanks (0xFF is the code pages' no-break space), tabs, line and page ends print nothing.
  const bool blank = visible.find_first_not_of(" \t\n\r\f\xFF") == std::string::npos;
  return blank ? DocumentKind::kEmpty : DocumentKind::kText;
}

std::string TextForFormatter(const std::string& cpText) {
  std::string visible;
  Visible(cpText, visible);
  return Convert(visible, true);
}

std::string Latin1Of(std::string_view cpText) {
  std::string visible;
  Visible(cpText, visible);
  return Convert(visible, true);
}

}  // namespace gateway
