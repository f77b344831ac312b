// The terminal input decoder (see decoder.h).
#include "platform/forms/decoder.h"

#include "platform/dosfs/codepage.h"
#include "platform/forms/backend.h"

namespace forms::detail {

void InputDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  Parse(false);
}

void InputDecoder::Flush() { Parse(true); }

std::vector<DecodedInput> InputDecoder::Take() {
  std::vector<DecodedInput> taken;
  taken.swap(out_);
  return taken;
}

void InputDecoder::Key(int key, bool alt) {
  DecodedInput d;
  d.key = key;
  d.alt = alt;
  out_.push_back(d);
}

void InputDecoder::Mouse(int button, int x, int y, bool press) {
  DecodedInput d;
  d.mouse = true;
  d.button = button;
  d.x = x;
  d.y = y;
  d.press = press;
  out_.push_back(d);
}

int InputDecoder::TildeKey(int p) {
  switch (p) {
    case 1: case 7: return kKeyHome;
    case 4: case 8: return kKeyEnd;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 5: return kKeyPgUp;
    case 6: return kKeyPgDn;
    case 11: return kKeyF1;
    case 12: return kKeyF2;
    case 13: return kKeyF3;
    case 14: return kKeyF4;
    case 15: return kKeyF5;
    case 17: return kKeyF6;
    case 18: return kKeyF7;
    case 19: return kKeyF8;
    case 20: return kKeyF9;
    case 21: return kKeyF10;
    default: return 0;
  }
}

int InputDecoder::FinalKey(char f) {
  switch (f) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'Z': return kKeyBackTab;
    case 'P': return kKeyF1;
    case 'Q': return kKeyF2;
    case 'R': return kKeyF3;
    case 'S': return kKeyF4;
    case 'M': return kKeyEnter;  // keypad Enter (SS3 M)
    default: return 0;
  }
}

// Decodes one escape sequence starting at buffer_[i] (an Esc followed by "[" or "O").
// Returns the bytes used, 0 when incomplete, -1 when it is not a sequence we know.
int InputDecoder::Sequence(std::size_t i, bool alt) {
  const std::string& b = buffer_;
  if (i + 2 > b.size()) return 0;
  const char kind = b[i + 1];
  if (kind == 'O') {
    if (i + 3 > b.size()) return 0;
    int key = FinalKey(b[i + 2]);
    if (key) Key(key, alt);
    return 3;
  }
  std::size_t j = i + 2;
  if (j < b.size() && b[j] == 'M') {  // X10 mouse: Esc [ M b x y
    if (j + 4 > b.size()) return 0;
    const int button = static_cast<unsigned char>(b[j + 1]) - 32;
    const int x = static_cast<unsigned char>(b[j + 2]) - 32;
    const int y = static_cast<unsigned char>(b[j + 3]) - 32;
    Mouse(button, x, y, (button & 3) != 3);
    return static_cast<int>(j + 4 - i);
  }
  const bool sgr = j < b.size() && b[j] == '<';
  if (sgr) ++j;
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  bool any = false;
  for (; j < b.size(); ++j) {
    const char ch = b[j];
    if (ch >= '0' && ch <= '9') {
      if (count < 4) params[count] = params[count] * 10 + (ch - '0');
      any = true;
    } else if (ch == ';') {
      ++count;
    } else {
      break;
    }
  }
  if (j >= b.size()) return 0;
  const char final = b[j];
  const int used = static_cast<int>(j + 1 - i);
  if (final < 0x40 || final > 0x7E) return -1;
  if (sgr) {
    if (final == 'M' || final == 'm') Mouse(params[0], params[1], params[2], final == 'M');
    return used;
  }
  const int modifier = count >= 1 ? params[1] : 0;
  const bool withAlt = alt || (modifier > 1 && ((modifier - 1) & 2));
  int key = final == '~' ? TildeKey(any ? params[0] : 0) : FinalKey(final);
  if (key) Key(key, withAlt);
  return used;
}

// Length of the UTF-8 sequence that starts with byte `lead` (1 for anything invalid).
std::size_t InputDecoder::Utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// One typed character at buffer_[i]: returns bytes used (0 when incomplete).
int InputDecoder::Character(std::size_t i, bool alt) {
  const unsigned char lead = static_cast<unsigned char>(buffer_[i]);
  if (lead < 0x80) {
    int key = lead;
    if (lead == 0x7F || lead == 0x08) key = kKeyBackspace;
    if (lead == '\n') key = kKeyEnter;
    Key(key, alt);
    return 1;
  }
  const std::size_t len = Utf8Length(lead);
  if (i + len > buffer_.size()) return 0;
  std::string cp = dosfs::FromUtf8(buffer_.substr(i, len));
  for (char ch : cp) Key(static_cast<unsigned char>(ch), alt);
  return static_cast<int>(len);
}

// Turns the bytes read so far into events; `final` when no more bytes are coming soon, so
// that a lone Esc is the Esc key.
void InputDecoder::Parse(bool final) {
  std::size_t i = 0;
  while (i < buffer_.size()) {
    const unsigned char b = static_cast<unsigned char>(buffer_[i]);
    if (b != 0x1B) {
      int used = Character(i, false);
      if (used == 0) {
        if (!final) break;
        Key('?');
        used = 1;
      }
      i += static_cast<std::size_t>(used);
      continue;
    }
    if (i + 1 >= buffer_.size()) {
      if (!final) break;
      Key(kKeyEsc);
      ++i;
      continue;
    }
    const char next = buffer_[i + 1];
    bool alt = false;
    std::size_t at = i;
    if (next == 0x1B && i + 2 < buffer_.size() &&
        (buffer_[i + 2] == '[' || buffer_[i + 2] == 'O')) {
      alt = true;  // Esc Esc [ B: Alt with a cursor key
      at = i + 1;
    }
    if (buffer_[at + 1] == '[' || buffer_[at + 1] == 'O') {
      int used = Sequence(at, alt);
      if (used == 0 && !final) break;
      if (used > 0) {
        i = at + static_cast<std::size_t>(used);
        continue;
      }
      if (used < 0) {
        i = at + 2;  // unknown sequence: drop its introducer
        continue;
      }
      // Incomplete at the end: Alt+[ or Alt+O.
    }
    if (next == 0x1B) {
      Key(kKeyEsc);
      ++i;
      continue;
    }
    int used = Character(i + 1, true);
    if (used == 0) {
      if (!final) break;
      Key(kKeyEsc);
      ++i;
      continue;
    }
    i += 1 + static_cast<std::size_t>(used);
  }
  buffer_.erase(0, i);
}

}  // namespace forms::detail
