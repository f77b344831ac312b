#include "platform/dosfs/textreader.h"


#include "platform/dosfs/dosfs.h"

namespace dosfs {

bool TextReader::Fill(int& err) {
  if (pos_ < buffer_.size()) return true;
  if (end_) return false;
  buffer_.resize(chunk_);
  pos_ = 0;
  std::size_t got = 0;
  err = ReadSome(buffer_.data(), chunk_, got);
  buffer_.resize(got);
  if (err != kOk || got == 0) {
    end_ = true;
    return false;
  }
  return true;
}

int TextReader::ReadLine(std::string& line) {
  line.clear();
  if (ctrlZ_) return kErrEndOfFile;
  bool any = false;  // a byte of this line (or its line end) was read
  int err = kOk;
  for (;;) {
    if (!Fill(err)) {
      if (err != kOk) return err;
      break;  // end of the file: a last line without line end still counts
    }
    if (afterCR_) {
      afterCR_ = false;
      if (buffer_[pos_] == '\n') {  // CR LF is one line end
        ++pos_;
        continue;
      }
    }
    const char* begin = buffer_.data() + pos_;
    const std::size_t avail = buffer_.size() - pos_;
    std::size_t k = 0;
    while (k < avail && begin[k] != '\n' && begin[k] != '\r' && begin[k] != '\x1a') ++k;
    if (k == avail && line.capacity() - line.size() < k + chunk_) {
      // The line runs on past the buffer: room for the rest of the file at once.
      const std::uint64_t left = BytesLeft();
      const std::uint64_t want = line.size() + k + left;
      if (left > 0 && want <= line.max_size() && line.capacity() < want)
        line.reserve(static_cast<std::size_t>(want));
    }
    line.append(begin, k);  // whole, however long
    pos_ += k;
    any = any || k > 0;
    if (k < avail) {
      if (begin[k] == '\x1a') {
        ctrlZ_ = true;  // the text ends here, whatever follows
      } else {
        afterCR_ = begin[k] == '\r';
        ++pos_;
        any = true;
      }
      break;
    }
  }
  return any ? kOk : kErrEndOfFile;
}

bool TextReader::AtEnd() {
  if (ctrlZ_) return true;
  int err = kOk;
  if (!Fill(err)) return true;
  if (afterCR_ && buffer_[pos_] == '\n') {
    afterCR_ = false;
    ++pos_;
    if (!Fill(err)) return true;
  }
  return buffer_[pos_] == '\x1a';
}

}  // namespace dosfs
