// The rows of a list: many texts in one block of memory.
//
// A list box of a phone book holds every record of the book, and two lists of the Send forms
// hold it at once; a std::string per row would cost more than twice a short record's bytes.
// TextRows keeps the bytes of all rows one after the other in one buffer and, per row, its
// place in it (eight bytes), so a list costs about the bytes of its texts.
//
// A copy shares the buffer with the rows it was made from (the two Send form lists of one
// book, or a list and the book it was filled from, hold its bytes once). Shared bytes never
// change: a row that is added or replaced puts its text after the bytes in use, and a row
// replaced or removed leaves its old bytes unused; a buffer that only this object uses is
// packed again once the unused bytes make up half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

class TextRows {
 public:
  TextRows() = default;
  explicit TextRows(const std::vector<std::string>& texts);
  TextRows(const TextRows&) = default;  // shares the buffer
  TextRows& operator=(const TextRows&) = default;
  TextRows(TextRows&& other) noexcept;
  TextRows& operator=(TextRows&& other) noexcept;

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // Row i as a view into the buffer: valid until the rows are next changed.
  std::string_view operator[](std::size_t i) const {
    const Span& s = spans_[i];
    return std::string_view(bytes_->data() + s.offset, s.length);
  }
  // The bytes of every row together.
  std::size_t TextBytes() const { return live_; }

  // Room for `rows` more rows of `bytes` more bytes in all, taken at once (a list filled from
  // a file knows both, and so never holds a buffer grown by doubling).
  void Reserve(std::size_t rows, std::size_t bytes);
  void push_back(std::string_view text);
  // In front of row `pos` (at size(): at the end).
  void Insert(std::size_t pos, std::string_view text);
  void Erase(std::size_t pos);
  void Set(std::size_t i, std::string_view text);
  void Append(const TextRows& other);
  // Puts the rows in the order `order` gives (row i becomes the old row order[i]); the texts
  // stay where they are. `order` holds every row once.
  void Reorder(const std::vector<std::uint32_t>& order);
  void clear();  // and gives the memory back (what no other copy uses)

  // A row read in pieces: StartRow adds an empty last row, AppendToLastRow adds to its text,
  // RemoveLastRow takes it away again. Between StartRow and the last of these calls nothing
  // else may change the rows.
  void StartRow();
  void AppendToLastRow(std::string_view piece);
  void RemoveLastRow();

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const TextRows* rows, std::size_t i) : rows_(rows), i_(i) {}
    std::string_view operator*() const { return (*rows_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }

   private:
    const TextRows* rows_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, spans_.size()); }

 private:
  struct Span {
    std::uint32_t offset;
    std::uint32_t length;
  };
  // Places `text` after the bytes in use: its span.
  Span Place(std::string_view text);
  // Packs the buffer when unused bytes make up half of it (or moves this object's rows to a
  // buffer of their own, when the buffer is shared).
  void PackIfWasteful();
  void Pack();
  bool Shared() const { return bytes_.use_count() > 1; }

  static const std::shared_ptr<std::string>& Empty();
  std::shared_ptr<std::string> bytes_ = Empty();
  std::vector<Span> spans_;
  std::size_t live_ = 0;  // bytes of the buffer that rows of this object use
};

}  // namespace forms
