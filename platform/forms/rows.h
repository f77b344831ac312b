// The rows of a list: many texts in one block of memory.
//
// A list box of a phone book holds every record of the book, and two lists of the Send forms
// hold it at once; a std::string per row would cost more than twice a short record's bytes.
// TextRows keeps the bytes of all rows one after the other in one buffer and, per row, its
// place in it (eight bytes), so a list costs about the bytes of its texts. Replacing or
// removing a row leaves its old bytes unused until they make up half of the buffer, when the
// buffer is packed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

class TextRows {
 public:
  TextRows() = default;
  explicit TextRows(const std::vector<std::string>& texts);

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // Row i as a view into the buffer: valid until the rows are next changed.
  std::string_view operator[](std::size_t i) const {
    const Span& s = spans_[i];
    return std::string_view(bytes_.data() + s.offset, s.length);
  }
  // The bytes of every row together.
  std::size_t TextBytes() const { return bytes_.size() - unused_; }

  // Room for `rows` more rows of `bytes` more bytes in all, taken at once (a list filled from
  // a file knows both, and so never holds a buffer grown by doubling).
  void Reserve(std::size_t rows, std::size_t bytes);
  void push_back(std::string_view text);
  void Insert(std::size_t pos, std::string_view text);  // in front of row `pos` (size(): at the end)
  void Erase(std::size_t pos);
  void Set(std::size_t i, std::string_view text);
  void Append(const TextRows& other);
  void clear();  // and gives the memory back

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
  // Places `text` at the end of the buffer: its span.
  Span Place(std::string_view text);
  // Packs the buffer when unused bytes make up half of it.
  void PackIfWasteful();

  std::string bytes_;
  std::vector<Span> spans_;
  std::size_t unused_ = 0;  // bytes of the buffer that belong to no row
};

}  // namespace forms
