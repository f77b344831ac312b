// DOS line input over a source of bytes: the text reader of the DOS back end (File::ReadLine
// and File::AtEnd on INT 21h), kept apart from the INT 21h calls so that the host tests run it.
//
// Lines end as DOS's line input ends them: at CR LF, at a CR alone and at an LF alone (so
// CR CR LF is two line ends and no line holds a CR); the text stops at the first Ctrl-Z (26)
// as at the end of the file. Every line is returned whole, however long: a rewrite that passes
// on a line it read keeps all of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dosfs {

class TextReader {
 public:
  // `chunk`: how many bytes one ReadSome asks for.
  explicit TextReader(std::size_t chunk) : chunk_(chunk) {}
  virtual ~TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The next line, whole, without its line end: 0, kErrEndOfFile when no line is left, or the
  // error of a read.
  int ReadLine(std::string& line);
  // True when no line is left (end of file or Ctrl-Z next), as DOS EOF().
  bool AtEnd();

 protected:
  // Reads up to `size` bytes at the source's position into `to`: 0 (`got` 0 at the end) or an
  // error number.
  virtual int ReadSome(char* to, std::size_t size, std::size_t& got) = 0;
  // The bytes from the source's position to its end, or 0 when that is not known. A line that
  // runs on past the buffer takes room for them at once, so a line of megabytes costs its own
  // size and not the leftovers of repeated growth.
  virtual std::uint64_t BytesLeft() { return 0; }

 private:
  bool Fill(int& err);  // false at the end of the source or on an error

  std::size_t chunk_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool end_ = false;
  bool ctrlZ_ = false;
  bool afterCR_ = false;  // the last line ended at a CR: an LF right after it is the same end
};

}  // namespace dosfs
