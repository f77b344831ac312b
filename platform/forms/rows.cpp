#include "platform/forms/rows.h"

#include <limits>
#include <stdexcept>

namespace forms {

TextRows::TextRows(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  Reserve(texts.size(), bytes);
  for (const std::string& t : texts) push_back(t);
}

void TextRows::Reserve(std::size_t rows, std::size_t bytes) {
  spans_.reserve(spans_.size() + rows);
  bytes_.reserve(bytes_.size() + bytes);
}

TextRows::Span TextRows::Place(std::string_view text) {
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (text.size() > kLimit - bytes_.size()) {
    const std::string copy(text);  // `text` may lie in the buffer that packing moves
    PackIfWasteful();
    if (copy.size() > kLimit - bytes_.size()) throw std::length_error("list rows over 4 GiB");
    const Span s{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(copy.size())};
    bytes_.append(copy);
    return s;
  }
  const Span s{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())};
  bytes_.append(text.data(), text.size());
  return s;
}

void TextRows::push_back(std::string_view text) {
  const Span s = Place(text);
  spans_.push_back(s);
}

void TextRows::Insert(std::size_t pos, std::string_view text) {
  const Span s = Place(text);
  spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(pos), s);
}

void TextRows::Erase(std::size_t pos) {
  unused_ += spans_[pos].length;
  spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (spans_.empty()) {
    clear();
    return;
  }
  PackIfWasteful();
}

void TextRows::Set(std::size_t i, std::string_view text) {
  if (text.size() <= spans_[i].length) {  // in place: the row's own bytes suffice
    char* at = bytes_.data() + spans_[i].offset;
    if (text.data() != at) std::char_traits<char>::move(at, text.data(), text.size());
    unused_ += spans_[i].length - text.size();
    spans_[i].length = static_cast<std::uint32_t>(text.size());
  } else {
    const std::uint32_t old = spans_[i].length;
    spans_[i] = Place(text);
    unused_ += old;
  }
  PackIfWasteful();
}

void TextRows::Append(const TextRows& other) {
  if (&other == this) {
    const TextRows copy = other;
    Append(copy);
    return;
  }
  Reserve(other.size(), other.TextBytes());
  for (std::string_view t : other) push_back(t);
}

void TextRows::clear() {
  std::string().swap(bytes_);
  std::vector<Span>().swap(spans_);
  unused_ = 0;
}

void TextRows::PackIfWasteful() {
  if (unused_ < 4096 || unused_ * 2 < bytes_.size()) return;
  std::string packed;
  packed.reserve(bytes_.size() - unused_);
  for (Span& s : spans_) {
    const std::uint32_t at = static_cast<std::uint32_t>(packed.size());
    packed.append(bytes_.data() + s.offset, s.length);
    s.offset = at;
  }
  bytes_.swap(packed);
  unused_ = 0;
}

}  // namespace forms
