/*
 * Stores list rows as spans of offset and length into one byte buffer, and keeps live_ equal to
 * the sum of the span lengths. New text reaches the end of the buffer through Place, or piece by
 * piece through StartRow and AppendToLastRow. Erase and Set can leave gaps, which Pack closes by
 * copying the rows still in use to a fresh buffer and giving them new offsets.
 */
#include "platform/forms/rows.h"

#include <limits>
#include <stdexcept>

namespace forms {

namespace {
// Offsets and lengths are 32-bit, so this caps the buffer size.
constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
}  // namespace

// The buffer of every empty TextRows: never written (a row added first gets a buffer of its
// own).
const std::shared_ptr<std::string>& TextRows::Empty() {
  static const std::shared_ptr<std::string> empty = std::make_shared<std::string>();
  return empty;
}

TextRows::TextRows(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  Reserve(texts.size(), bytes);
  for (const std::string& t : texts) push_back(t);
}

TextRows::TextRows(TextRows&& other) noexcept
    : bytes_(std::move(other.bytes_)), spans_(std::move(other.spans_)), live_(other.live_) {
  // The move left a null buffer pointer behind; clear points it at Empty() again, which methods
  // that dereference bytes_ rely on.
  other.clear();
}

TextRows& TextRows::operator=(TextRows&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    spans_ = std::move(other.spans_);
    live_ = other.live_;
    other.clear();
  }
  return *this;
}

void TextRows::Reserve(std::size_t rows, std::size_t bytes) {
  spans_.reserve(spans_.size() + rows);
  if (bytes_ == Empty()) bytes_ = std::make_shared<std::string>();
  bytes_->reserve(bytes_->size() + bytes);
}

TextRows::Span TextRows::Place(std::string_view text) {
  if (bytes_ == Empty()) bytes_ = std::make_shared<std::string>();
  // Subtracting keeps the test from wrapping where size_t has 32 bits. Once packing has made room,
  // the second call goes straight to the append.
  if (text.size() > kLimit - bytes_->size()) {
    const std::string copy(text);  // `text` may lie in the buffer that packing moves
    Pack();
    if (copy.size() > kLimit - bytes_->size()) throw std::length_error("list rows over 4 GiB");
    return Place(copy);
  }
  // (Appending to a shared buffer changes no byte that a copy uses.)
  const Span s{static_cast<std::uint32_t>(bytes_->size()), static_cast<std::uint32_t>(text.size())};
  bytes_->append(text.data(), text.size());
  live_ += text.size();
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
  live_ -= spans_[pos].length;
  spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (spans_.empty()) {
    clear();
    return;
  }
  PackIfWasteful();
}

void TextRows::Set(std::size_t i, std::string_view text) {
  if (!Shared() && bytes_ != Empty() && text.size() <= spans_[i].length) {
    // In place: the row's own bytes suffice, and no copy uses them.
    char* at = bytes_->data() + spans_[i].offset;
    // A move rather than a copy, because text may be a view into this same buffer and overlap the
    // target.
    if (text.data() != at) std::char_traits<char>::move(at, text.data(), text.size());
    live_ -= spans_[i].length - text.size();
    spans_[i].length = static_cast<std::uint32_t>(text.size());
  } else {
    // Read first, since the assignment overwrites the span; Place adds the new length to live_, so
    // only the old one has to come off.
    const std::uint32_t old = spans_[i].length;
    spans_[i] = Place(text);
    live_ -= old;
  }
  PackIfWasteful();
}

void TextRows::Append(const TextRows& other) {
  if (&other == this) {
    // The copy has its own spans, so the loop isn't reading spans_ while push_back grows it.
    const TextRows copy = other;
    Append(copy);
    return;
  }
  Reserve(other.size(), other.TextBytes());
  for (std::string_view t : other) push_back(t);
}

void TextRows::Reorder(const std::vector<std::uint32_t>& order) {
  std::vector<Span> spans;
  spans.reserve(order.size());
  for (std::uint32_t i : order) spans.push_back(spans_[i]);
  spans_.swap(spans);
}

void TextRows::StartRow() {
  if (bytes_ == Empty() || Shared()) Pack();  // a buffer of its own, whose end is this row's
  if (bytes_->size() > kLimit) throw std::length_error("list rows over 4 GiB");
  spans_.push_back({static_cast<std::uint32_t>(bytes_->size()), 0});
}

void TextRows::AppendToLastRow(std::string_view piece) {
  Span& s = spans_.back();
  if (piece.size() > kLimit - bytes_->size()) throw std::length_error("list rows over 4 GiB");
  bytes_->append(piece.data(), piece.size());
  s.length += static_cast<std::uint32_t>(piece.size());
  live_ += piece.size();
}

void TextRows::RemoveLastRow() {
  const Span s = spans_.back();
  spans_.pop_back();
  live_ -= s.length;
  // Cutting the buffer here is right only while this row lies last in it and no copy shares it,
  // which StartRow arranges.
  bytes_->resize(s.offset);
}

void TextRows::clear() {
  bytes_ = Empty();
  // Swapping with a temporary frees the capacity, which vector::clear would keep.
  std::vector<Span>().swap(spans_);
  live_ = 0;
}

void TextRows::PackIfWasteful() {
  const std::size_t unused = bytes_->size() - live_;
  // With 10000 bytes in the buffer, 4000 live leaves 6000 unused and packs; 6000 live leaves 4000,
  // under the floor of 4096, and doesn't.
  if (unused < 4096 || unused * 2 < bytes_->size()) return;
  Pack();
}

// Rows are written in their present order, so a reordered list lies in sequence again. Other
// holders of the old buffer keep it, and their offsets stay valid.
void TextRows::Pack() {
  auto packed = std::make_shared<std::string>();
  packed->reserve(live_);
  for (Span& s : spans_) {
    const std::uint32_t at = static_cast<std::uint32_t>(packed->size());
    packed->append(bytes_->data() + s.offset, s.length);
    s.offset = at;
  }
  bytes_ = std::move(packed);
}

}  // namespace forms
