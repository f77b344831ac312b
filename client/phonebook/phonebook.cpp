// Phone book files and the phone lists of PhoneBookForm, SendForm and BroadcastForm.

#include "client/phonebook/phonebook.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

// Defined beside each form of this library. Referring to them here keeps the forms (and their
// registration by name) in every program and test that uses the routines of this file, also
// where the library is not linked whole.
extern const char kPhoneBookFormAnchor, kPBDetailFormAnchor, kSelectPhoneBookFormAnchor;
extern const char* const kPhoneBookFormAnchors[];
const char* const kPhoneBookFormAnchors[] = {&kPhoneBookFormAnchor, &kPBDetailFormAnchor,
                                             &kSelectPhoneBookFormAnchor};

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 64 * 1024;

// Phone books carry no lock of their own, but the file layer refuses an open while another
// station's save holds the book (from its reading to the moment its new book is in place) or
// puts a rewrite in place. Such a refusal lasts moments, so it is retried, often, for a few
// seconds on the toolkit's clock before it counts as a failure.
constexpr std::int64_t kShareWaitMs = 5000;
constexpr std::int64_t kShareRetryMs = 20;

template <class Op>
int RetryWhileShared(Op op) {
  int err = op();
  const std::int64_t until = forms::NowMs() + kShareWaitMs;
  while (dosfs::IsSharingConflict(err) && forms::NowMs() < until) {
    forms::Delay(kShareRetryMs);
    err = op();
  }
  return err;
}

// A change refused by the file's rights (access denied, 5) or by a read-only drive
// (write-protected, 19).
bool IsWriteRefusal(int err) {
  return err == dosfs::kErrAccessDenied || err == dosfs::kErrWriteProtected;
}

void ShowReadOnly(const std::string& path) {
  forms::MsgBox("Phone book " + path + " is read-only - It cannot be changed",
                forms::kMsgWarning, "Norvo");
}

// Set when the last loading of PhoneBookForm's list ended early on a read error: the list
// then holds only part of the book and must not be written back over it.
bool phoneListIncomplete = false;
// How that loading ended (PhoneListError).
int phoneListError = 0;

// The records PhoneBookForm's list was last filled with, in file order, and from which book:
// what the book held when the user began the changes that a save writes.
forms::TextRows loadedRecords;
std::string loadedPath;

void ShowReadError(const std::string& path, int err) {
  forms::MsgBox("Failed to read phone book " + path + " Error: " + NumberText(err),
                forms::kMsgOk, "Norvo");
}

void ShowIncomplete(const std::string& path) {
  forms::MsgBox("Phone book " + path + " was not read completely - It cannot be changed",
                forms::kMsgWarning, "Norvo");
}

void ShowTooBig(const std::string& path) {
  forms::MsgBox("Phone book " + path + " is too big - It cannot be read", forms::kMsgWarning,
                "Norvo");
}

void ShowFull(const std::string& path) {
  forms::MsgBox("Phone book " + path + " is full - It cannot be changed", forms::kMsgWarning,
                "Norvo");
}

void ShowSaveError(const std::string& path, int err) {
  forms::MsgBox("Failed to save phone book " + path + " Error: " + NumberText(err),
                forms::kMsgOk, "Norvo");
}

void ShowNotReadAgain(const std::string& path, int err) {
  forms::MsgBox("Could not read the phone book " + path + " Error: " + NumberText(err) +
                    " - the changes were not saved",
                forms::kMsgOk, "Norvo");
}

// Reads every record of an open book into `records`, in file order. Returns 0;
// kErrPhoneBookTooBig for a file, or records, beyond the limits (nothing is kept); or the
// error that stopped the reading (the records read before it stay). The file's size is known
// before a byte is read, so a book too big costs nothing, and the rows take no more memory
// than the file's bytes and a few bytes per record.
int ReadBook(PhoneChannel& channel, forms::TextRows& records) {
  records.clear();
  const std::int64_t size = channel.Size();
  if (size < 0) return dosfs::kErrDeviceIo;
  if (size > kMaxPhoneBookBytes) return kErrPhoneBookTooBig;
  records.Reserve(0, static_cast<std::size_t>(size));
  for (;;) {
    std::int16_t atEnd = 0;
    if (const int err = channel.ReadRecord(records, atEnd); err != 0) return err;
    if (atEnd == -1) return 0;
    // (A book that grew while it was read is held to the same limits.)
    if (records.size() > kMaxPhoneRecords ||
        records.TextBytes() > static_cast<std::size_t>(kMaxPhoneBookBytes)) {
      records.clear();
      return kErrPhoneBookTooBig;
    }
  }
}

// Whether a book of these records (empty ones left out, each with CR LF) stays within the
// limits of a book that can be read.
template <class Texts>
bool FitsInBook(const Texts& texts) {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  for (std::string_view t : texts) {
    if (t.empty()) continue;
    ++count;
    bytes += t.size() + 2;
  }
  return count <= kMaxPhoneRecords && bytes <= static_cast<std::uint64_t>(kMaxPhoneBookBytes);
}

void FillSendLists() {
  forms::ControlRef sendList = forms::Ctl("SendForm", "PHONELIST");
  forms::ControlRef broadcastList = forms::Ctl("BroadcastForm", "PHONELIST");
  sendList.Clear();
  broadcastList.Clear();

  // Only a phone book form that is open already shows that the book is not listed: loading it
  // here would run its Load (which takes over CallerMode) behind the send forms.
  auto noneSelected = [] {
    if (forms::Form("PhoneBookForm").IsLoaded()) {
      forms::Ctl("PhoneBookForm", "CURRENTPHONEBOOKLABEL").SetCaption("(None Selected)");
    }
  };
  // The send forms only read the book, so a book the user may read but not change lists
  // like any other. A missing book is made, empty.
  PhoneChannel channel;
  int openErr = RetryWhileShared([&] { return channel.OpenRead(PhoneBookPath); });
  if (dosfs::IsNotFound(openErr)) {
    const int made = dosfs::CreateNewFile(PhoneBookPath);
    // Another station may have made it first (75: it exists now).
    if (made == 0 || dosfs::FileExists(PhoneBookPath)) {
      openErr = RetryWhileShared([&] { return channel.OpenRead(PhoneBookPath); });
    } else {
      openErr = made;
    }
  }
  if (openErr != 0) {
    noneSelected();
    return;
  }
  forms::TextRows records;
  const int err = ReadBook(channel, records);
  channel.Close();
  if (err == kErrPhoneBookTooBig) {
    noneSelected();
    ShowTooBig(PhoneBookPath);
    return;
  }
  sendList.AddItems(records);                  // sorted
  broadcastList.AddItems(std::move(records));  // file order: the rows themselves
  if (err != 0) ShowReadError(PhoneBookPath, err);
  if (sendList.ListCount() > 0) sendList.SetListIndex(0);
  if (broadcastList.ListCount() > 0) broadcastList.SetListIndex(0);
}

void FillPhoneBookList() {
  forms::ControlRef list = forms::Ctl("PhoneBookForm", "PHONELIST");
  forms::ControlRef editButton = forms::Ctl("PhoneBookForm", "EDITBUTTON");
  forms::ControlRef addButton = forms::Ctl("PhoneBookForm", "ADDBUTTON");
  // Disabling the focused button would push the focus on to the next control; a button that
  // is enabled again at the end gets it back, so Enter keeps meaning what it meant.
  const bool editFocused = editButton.HasFocus(), addFocused = addButton.HasFocus();
  struct FocusBack {
    const forms::ControlRef& button;
    bool had;
    ~FocusBack() {
      if (had && button.Enabled()) button.SetFocus();
    }
  } editBack{editButton, editFocused}, addBack{addButton, addFocused};
  list.Clear();
  editButton.SetEnabled(0);
  addButton.SetEnabled(0);
  phoneListIncomplete = false;
  loadedRecords.clear();
  loadedPath.clear();

  PhoneChannel channel;
  phoneListError = RetryWhileShared([&] { return channel.OpenRead(PhoneBookPath); });
  if (phoneListError != 0) {
    forms::Ctl("PhoneBookForm", "CURRENTPHONEBOOKLABEL").SetCaption("(None Selected)");
    return;
  }
  forms::TextRows records;
  const int err = ReadBook(channel, records);
  channel.Close();
  phoneListError = err;
  if (err == kErrPhoneBookTooBig) {
    forms::Ctl("PhoneBookForm", "CURRENTPHONEBOOKLABEL").SetCaption("(None Selected)");
    ShowTooBig(PhoneBookPath);
    return;
  }
  list.AddItems(records);
  loadedRecords = std::move(records);
  loadedPath = PhoneBookPath;
  if (err != 0) {
    phoneListIncomplete = true;
    ShowReadError(PhoneBookPath, err);
  }
  forms::Ctl("PhoneBookForm", "CURRENTPHONEBOOKLABEL").SetCaption(LiteralCaption(UpperAscii(PhoneBookPath)));
  addButton.SetEnabled(-1);
  if (list.ListCount() > 0) list.SetListIndex(0);
}

// The order of the sorted lists: by the code page's capitals, and among records equal in
// those the later one first (as adding them one by one puts them).
struct ListOrder {
  const std::array<unsigned char, 256>& upper = dosfs::UpperTable();
  bool operator()(const std::pair<std::string_view, std::size_t>& x,
                  const std::pair<std::string_view, std::size_t>& y) const {
    const std::string_view a = x.first, b = y.first;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char ca = upper[static_cast<unsigned char>(a[i])];
      const unsigned char cb = upper[static_cast<unsigned char>(b[i])];
      if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return x.second > y.second;
  }
};

// The book as it is now with this station's changes applied, in the order of the sorted
// lists: the records the list lost since it was filled (`base`) are taken out of `current`
// and the rows it gained are added, so every change another station saved meanwhile stays.
// Records are compared as whole texts, and counted (two equal records are two records).
// Empty records are left out. The result is views into `rows` and `current`.
std::vector<std::string_view> MergeChanges(const forms::TextRows& base,
                                           const forms::TextRows& rows,
                                           const forms::TextRows& current) {
  auto sortedIndices = [](const forms::TextRows& t) {
    std::vector<std::uint32_t> order(t.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&t](std::uint32_t a, std::uint32_t b) { return t[a] < t[b]; });
    return order;
  };
  // Walked side by side in byte order: what only the list has was added, what only the
  // base has was taken out.
  std::vector<std::string_view> removed, added;
  {
    const std::vector<std::uint32_t> b = sortedIndices(base), r = sortedIndices(rows);
    std::size_t i = 0, j = 0;
    while (i < b.size() || j < r.size()) {
      if (j == r.size() || (i < b.size() && base[b[i]] < rows[r[j]])) {
        removed.push_back(base[b[i++]]);
      } else if (i == b.size() || rows[r[j]] < base[b[i]]) {
        added.push_back(rows[r[j++]]);
      } else {
        ++i;
        ++j;
      }
    }
  }
  std::vector<bool> taken(removed.size(), false);
  std::vector<std::pair<std::string_view, std::size_t>> merged;
  merged.reserve(current.size() + added.size());
  for (std::string_view r : current) {
    if (r.empty()) continue;
    auto at = std::lower_bound(removed.begin(), removed.end(), r);
    auto index = [&](auto it) { return static_cast<std::size_t>(it - removed.begin()); };
    while (at != removed.end() && *at == r && taken[index(at)]) ++at;
    if (at != removed.end() && *at == r) {
      taken[index(at)] = true;
      continue;
    }
    merged.emplace_back(r, merged.size());
  }
  for (std::string_view r : added) {
    if (!r.empty()) merged.emplace_back(r, merged.size());
  }
  std::sort(merged.begin(), merged.end(), ListOrder{});
  std::vector<std::string_view> out;
  out.reserve(merged.size());
  for (const auto& m : merged) out.push_back(m.first);
  return out;
}

// Compares the records of an open book with `base`, reading on to the book's end: 0 with
// `same` set; kErrPhoneBookTooBig; or the error of a read.
int CompareWithBook(PhoneChannel& channel, const forms::TextRows& base, bool& same) {
  same = true;
  const std::int64_t size = channel.Size();
  if (size < 0) return dosfs::kErrDeviceIo;
  if (size > kMaxPhoneBookBytes) return kErrPhoneBookTooBig;
  for (std::size_t i = 0;; ++i) {
    std::int16_t atEnd = 0;
    bool equal = false;
    const bool present = i < base.size();
    const int err = channel.CompareRecord(present ? base[i] : std::string_view(), present,
                                          equal, atEnd);
    if (err != 0) return err;
    if (atEnd == -1) {
      if (i != base.size()) same = false;
      return 0;
    }
    if (i >= kMaxPhoneRecords) return kErrPhoneBookTooBig;
    if (!equal) same = false;
  }
}

// Opens the book for a save's hold; a missing book is made first (`made`). 0 or the error.
int HoldBook(const std::string& path, PhoneChannel& held, bool& made) {
  made = false;
  int err = RetryWhileShared([&] { return held.OpenHold(path); });
  if (dosfs::IsNotFound(err)) {
    const int create = dosfs::CreateNewFile(path);
    if (create != 0 && !dosfs::FileExists(path)) return create;
    made = create == 0;
    err = RetryWhileShared([&] { return held.OpenHold(path); });
  }
  return err;
}

// The separator between the folders of a path: "\" as DOS writes it, and "/", which the file
// layer accepts as well.
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// ---- PhoneChannel ---------------------------------------------------------------------------

struct PhoneChannel::Impl {
  dosfs::File file;
  dosfs::ReplaceFile replacement;
  bool replacing = false;
  bool open = false;
  // Read buffer: bytes [pos, len) not yet handed out; eof once a read came up short.
  std::vector<char> in;
  std::size_t pos = 0, len = 0;
  bool eof = false;
  std::uint64_t consumed = 0;  // bytes read from the file so far
  // How the book ends its records, found by the first read: at line feeds (carriage returns
  // dropped), or, in a book without a single line feed, at carriage returns.
  enum class Ends { Unknown, LineFeed, CarriageReturn } ends = Ends::Unknown;
  // Write buffer of a replacement.
  std::string out;

  int FlushOut() {
    if (out.empty()) return 0;
    int err = replacing ? replacement.Write(out.data(), out.size()) : file.Write(out);
    out.clear();
    return err;
  }

  // Reads the next block into the empty buffer.
  int ReadBlock() {
    pos = len = 0;
    std::size_t got = 0;
    int err = file.Read(in.data(), in.size(), got);
    if (err != 0) return err;
    if (got == 0) eof = true;
    len = got;
    consumed += got;
    return 0;
  }

  // Settles how records end before the first one is handed out: the first block is read, and
  // when it holds no line feed the rest of the book is looked through block by block (keeping
  // none of it) and reading starts again at its first byte.
  int FindLineEnds() {
    if (int err = ReadBlock(); err != 0) return err;
    if (std::memchr(in.data(), '\n', len) != nullptr) {
      ends = Ends::LineFeed;
      return 0;
    }
    if (eof) {
      ends = Ends::CarriageReturn;
      return 0;
    }
    ends = Ends::CarriageReturn;
    for (;;) {
      if (int err = ReadBlock(); err != 0) return err;
      if (len == 0) break;
      if (std::memchr(in.data(), '\n', len) != nullptr) {
        ends = Ends::LineFeed;
        break;
      }
    }
    return Restart();
  }

  // Back to the first byte of the file (the way records end stays known).
  int Restart() {
    pos = len = 0;
    eof = false;
    consumed = 0;
    return file.Seek(0);
  }

  // The bytes of the file not yet read, or 0 when its size cannot be learnt.
  std::uint64_t Unread() {
    const std::int64_t size = file.Size();
    return size > 0 && static_cast<std::uint64_t>(size) > consumed
               ? static_cast<std::uint64_t>(size) - consumed
               : 0;
  }
};

PhoneChannel::PhoneChannel() : impl_(std::make_unique<Impl>()) {}
PhoneChannel::~PhoneChannel() { Close(); }
PhoneChannel::PhoneChannel(PhoneChannel&&) noexcept = default;
PhoneChannel& PhoneChannel::operator=(PhoneChannel&&) noexcept = default;

int PhoneChannel::OpenRead(const std::string& path) {
  Close();
  int err = impl_->file.OpenBinary(path, dosfs::Access::Read, dosfs::Sharing::Compatibility,
                                   dosfs::Links::Follow, RewrittenFileJournal(path));
  impl_->open = err == 0;
  return err;
}

int PhoneChannel::OpenHold(const std::string& path) {
  Close();
  int err = impl_->file.OpenBinary(path, dosfs::Access::Read, dosfs::Sharing::Exclusive,
                                   dosfs::Links::Follow, RewrittenFileJournal(path));
  impl_->open = err == 0;
  return err;
}

int PhoneChannel::OpenReplace(const std::string& path) {
  Close();
  int err = impl_->replacement.Begin(path, dosfs::Links::Follow, RewrittenFileJournal(path));
  impl_->open = err == 0;
  impl_->replacing = err == 0;
  return err;
}

int PhoneChannel::Commit() {
  if (!impl_ || !impl_->open || !impl_->replacing) return dosfs::kErrPathFileAccess;
  int err = impl_->FlushOut();
  if (err != 0) {
    Close();
    return err;
  }
  err = RetryWhileShared([&] { return impl_->replacement.Commit(); });
  Close();
  return err;
}

int PhoneChannel::Commit(PhoneChannel& held) {
  if (!impl_ || !impl_->open || !impl_->replacing) return dosfs::kErrPathFileAccess;
  int err = impl_->FlushOut();
  if (err != 0) {
    Close();
    held.Close();
    return err;
  }
  // The first call puts the new copy in place under the hold and closes it; should it be
  // refused all the same (where the new copy is written in place and so needs the file to
  // itself), the later calls claim the file as Commit does.
  err = RetryWhileShared([&] { return impl_->replacement.Commit(held.impl_->file); });
  Close();
  held.Close();
  return err;
}

int PhoneChannel::Rewind() {
  if (!impl_ || !impl_->open || impl_->replacing) return dosfs::kErrPathFileAccess;
  return impl_->Restart();
}

std::int64_t PhoneChannel::Size() {
  if (!impl_ || !impl_->open || impl_->replacing) return -1;
  return impl_->file.Size();
}

void PhoneChannel::Close() {
  if (!impl_) return;  // moved from
  if (impl_->replacing) {
    impl_->out.clear();
    impl_->replacement.Abandon();  // no effect after a successful Commit
  } else if (impl_->open) {
    impl_->FlushOut();
    impl_->file.Close();
  }
  impl_->open = impl_->replacing = impl_->eof = false;
  impl_->pos = impl_->len = 0;
  impl_->consumed = 0;
  impl_->ends = Impl::Ends::Unknown;
}

bool PhoneChannel::IsOpen() const { return impl_ && impl_->open; }

// ---- Records --------------------------------------------------------------------------------

namespace {

// The record being read: its text so far, where it is kept (a string, or the last row of a
// list's rows).
struct StringRecord {
  std::string& text;
  void Begin() { text.clear(); }
  std::size_t Size() const { return text.size(); }
  bool IsEndMark() const { return text == "\x1a"; }
  void Append(const char* p, std::size_t n) { text.append(p, n); }
  void Reserve(std::uint64_t want) {
    if (want <= text.max_size() && text.capacity() < want) {
      text.reserve(static_cast<std::size_t>(want));
    }
  }
  void Drop() { text.clear(); }
};

struct RowRecord {
  forms::TextRows& rows;
  void Begin() { rows.StartRow(); }
  std::size_t Size() const { return rows[rows.size() - 1].size(); }
  bool IsEndMark() const { return rows[rows.size() - 1] == "\x1a"; }
  void Append(const char* p, std::size_t n) { rows.AppendToLastRow(std::string_view(p, n)); }
  void Reserve(std::uint64_t) {}  // the rows' buffer has room for the whole file already
  void Drop() { rows.RemoveLastRow(); }
};

// Nothing kept: the record is only compared with `expected` (when there is one), piece by
// piece as it is read.
struct ComparedRecord {
  const std::string_view* expected;
  std::size_t size = 0;
  bool same = true;
  char first = 0;
  void Begin() {
    size = 0;
    same = expected != nullptr;
  }
  std::size_t Size() const { return size; }
  bool IsEndMark() const { return size == 1 && first == '\x1a'; }
  void Append(const char* p, std::size_t n) {
    if (n == 0) return;
    if (size == 0) first = p[0];
    if (same && (size + n > expected->size() || std::memcmp(expected->data() + size, p, n) != 0)) {
      same = false;
    }
    size += n;
  }
  void Reserve(std::uint64_t) {}
  void Drop() { size = 0; }
  bool Same() const { return same && size == expected->size(); }
};

// ReadPhoneRecord's rules, into either kind of record.
template <class Record>
int ReadRecord(PhoneChannel::Impl& ch, Record& record, std::int16_t& atEnd) {
  atEnd = 0;
  record.Begin();
  if (!ch.open || ch.replacing) {
    record.Drop();
    atEnd = -1;
    return dosfs::kErrPathFileAccess;
  }
  if (ch.in.empty()) ch.in.resize(kReadBlock);
  if (ch.ends == PhoneChannel::Impl::Ends::Unknown) {
    if (int err = ch.FindLineEnds(); err != 0) {
      record.Drop();
      atEnd = -1;
      return err;
    }
  }
  const bool lineFeeds = ch.ends == PhoneChannel::Impl::Ends::LineFeed;
  const char end = lineFeeds ? '\n' : '\r';
  for (;;) {
    if (ch.pos == ch.len) {
      if (!ch.eof) {
        if (int err = ch.ReadBlock(); err != 0) {
          record.Drop();
          atEnd = -1;
          return err;
        }
      }
      if (ch.pos == ch.len) {  // the end of the file
        // Bytes after the last record end are a record of their own, unless there are none
        // (or only the Ctrl-Z a DOS editor may leave at the end of what it writes). The
        // record is handed out now and the end on the next call.
        if (record.Size() == 0 || record.IsEndMark()) {
          record.Drop();
          atEnd = -1;
        }
        return 0;
      }
    }
    const char* start = ch.in.data() + ch.pos;
    std::size_t avail = ch.len - ch.pos;
    const void* stop = std::memchr(start, end, avail);
    std::size_t take =
        stop ? static_cast<std::size_t>(static_cast<const char*>(stop) - start) : avail;
    // A record that runs on beyond a block gets room for the rest of the file at once, so a
    // record of megabytes costs its own size and not the leftovers of repeated doubling.
    if (!stop && record.Size() + take > kReadBlock) {
      record.Reserve(record.Size() + take + ch.Unread());
    }
    if (lineFeeds) {
      // Carriage returns are dropped wherever they stand.
      for (std::size_t i = 0; i < take;) {
        const void* cr = std::memchr(start + i, '\r', take - i);
        std::size_t upto =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : take;
        record.Append(start + i, upto - i);
        i = upto + (cr ? 1 : 0);
      }
    } else {
      record.Append(start, take);
    }
    ch.pos += take;
    if (stop) {
      ++ch.pos;  // the line end ends the record
      return 0;
    }
  }
}

}  // namespace

int ReadPhoneRecord(PhoneChannel& channel, std::string& record, std::int16_t& atEnd) {
  StringRecord r{record};
  return ReadRecord(*channel.impl_, r, atEnd);
}

int PhoneChannel::ReadRecord(forms::TextRows& rows, std::int16_t& atEnd) {
  RowRecord r{rows};
  return norvo::ReadRecord(*impl_, r, atEnd);
}

int PhoneChannel::CompareRecord(std::string_view expected, bool present, bool& same,
                                std::int16_t& atEnd) {
  ComparedRecord r{present ? &expected : nullptr};
  const int err = norvo::ReadRecord(*impl_, r, atEnd);
  same = present && r.Same();
  return err;
}

int WritePhoneRecord(PhoneChannel& channel, std::string_view record) {
  PhoneChannel::Impl& ch = *channel.impl_;
  if (!ch.open) return dosfs::kErrPathFileAccess;
  if (ch.replacing && record.size() >= kWriteBlock) {
    // A long record goes out as it is, never through a copy in the buffer.
    if (int err = ch.FlushOut(); err != 0) return err;
    if (int err = ch.replacement.Write(record.data(), record.size()); err != 0) return err;
    ch.out.append("\r\n");
    return 0;
  }
  ch.out.append(record);
  ch.out.append("\r\n");
  if (!ch.replacing || ch.out.size() >= kWriteBlock) return ch.FlushOut();
  return 0;
}

void SplitPhoneRecord(const std::string& record) {
  std::string* fields[] = {&JobNickname, &JobRecipName, &JobRecipComp, &JobFax, &JobRecipInfo};
  for (std::string* f : fields) f->clear();
  std::size_t start = 0;
  for (std::string* f : fields) {
    std::size_t caret = record.find('^', start);
    if (caret == std::string::npos) {
      *f = Trim(std::string_view(record).substr(start));
      return;
    }
    *f = Trim(std::string_view(record).substr(start, caret - start));
    start = caret + 1;
  }
}

void ApplyExtension(std::string& name, const std::string& extension, std::int16_t replace) {
  std::size_t base = 0;
  for (std::size_t i = name.size(); i > 0; --i) {
    if (IsPathSeparator(name[i - 1])) {
      base = i;
      break;
    }
  }
  std::size_t dot = name.find('.', base);
  if (dot == std::string::npos) {
    name += extension;
  } else if (replace == 1) {
    name = name.substr(0, dot) + extension;
  }
}

// ---- The lists --------------------------------------------------------------------------------

void FillPhoneLists() {
  if (CallerMode == "SEND") {
    FillSendLists();
  } else {
    FillPhoneBookList();
  }
}

int PhoneListError() { return phoneListError; }

bool SavePhoneBook() {
  forms::ControlRef list = forms::Ctl("PhoneBookForm", "PHONELIST");
  const std::string path = PhoneBookPath;
  if (phoneListIncomplete) {
    ShowIncomplete(path);
    return false;
  }
  // From here until the new book is in place no other station opens the book: of two saves
  // at once the second reads the first one's book and applies its own changes to it.
  PhoneChannel held;
  bool made = false;
  if (const int err = HoldBook(path, held, made); err != 0) {
    if (IsWriteRefusal(err)) {
      ShowReadOnly(path);
    } else {
      ShowSaveError(path, err);
    }
    return false;
  }
  // What the list was filled with: nothing when it was filled from another book (or none).
  static const forms::TextRows kNothing;
  const forms::TextRows& base = loadedPath == path ? loadedRecords : kNothing;
  const forms::TextRows& rows = list.Items();
  // The book as it is now: when it is what the list was filled with (the usual case), the
  // rows are written as they stand; when another station saved meanwhile, its book with this
  // station's changes applied. A book made again just now counts as unchanged.
  bool same = true;
  int err = made && held.Size() == 0 ? 0 : CompareWithBook(held, base, same);
  forms::TextRows current;
  std::vector<std::string_view> merged;
  if (err == 0 && !same) {
    err = held.Rewind();
    if (err == 0) err = ReadBook(held, current);
    if (err == 0) merged = MergeChanges(base, rows, current);
  }
  if (err == kErrPhoneBookTooBig) {
    ShowTooBig(path);
    return false;
  }
  if (err != 0) {
    ShowNotReadAgain(path, err);
    return false;
  }
  if (!(same ? FitsInBook(rows) : FitsInBook(merged))) {
    ShowFull(path);
    return false;
  }
  PhoneChannel channel;
  err = channel.OpenReplace(path);
  auto write = [&](const auto& texts) {
    for (std::string_view r : texts) {
      if (err != 0) return;
      if (!r.empty()) err = WritePhoneRecord(channel, r);
    }
  };
  if (same) {
    write(rows);
  } else {
    write(merged);
  }
  if (err == 0) err = channel.Commit(held);
  if (err != 0) {
    channel.Close();  // the old book stays as it was
    if (IsWriteRefusal(err)) {
      ShowReadOnly(path);
    } else {
      ShowSaveError(path, err);
    }
    return false;
  }
  FillPhoneLists();
  return true;
}

bool PhoneBookCanBeChanged() {
  if (phoneListIncomplete) {
    ShowIncomplete(PhoneBookPath);
    return false;
  }
  if (!dosfs::FileExists(PhoneBookPath)) return true;  // a save makes it anew
  dosfs::File probe;
  const int err =
      RetryWhileShared([&] {
        return probe.OpenBinary(PhoneBookPath, dosfs::Access::ReadWrite,
                                dosfs::Sharing::Compatibility, dosfs::Links::Follow,
                                RewrittenFileJournal(PhoneBookPath));
      });
  probe.Close();
  if (IsWriteRefusal(err)) {
    ShowReadOnly(PhoneBookPath);
    return false;
  }
  return true;
}

void UpdatePhoneBookEditButton() {
  bool selected = forms::Ctl("PhoneBookForm", "PHONELIST").ListIndex() != -1;
  forms::Ctl("PhoneBookForm", "EDITBUTTON").SetEnabled(selected ? -1 : 0);
}

void UpdateRecipientButtons() {
  bool selected = forms::Ctl("BroadcastForm", "RECIPIENTLIST").ListIndex() != -1;
  forms::Ctl("BroadcastForm", "DELETEBUTTON").SetEnabled(selected ? -1 : 0);
  forms::Ctl("BroadcastForm", "EDITBUTTON").SetEnabled(selected ? -1 : 0);
}

}  // namespace norvo
