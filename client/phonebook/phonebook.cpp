// Phone book files and the phone lists of PhoneBookForm, SendForm and BroadcastForm.

#include "client/phonebook/phonebook.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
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

// Phone books carry no lock of their own, but the file layer still refuses an open while a
// rewrite is being put in place (or the other way round). Such a refusal lasts moments, so it
// is retried a few times on the toolkit's clock before it counts as a failure.
constexpr int kShareTries = 10;
constexpr std::int64_t kShareRetryMs = 100;

template <class Op>
int RetryWhileShared(Op op) {
  int err = op();
  for (int tries = 1; dosfs::IsSharingConflict(err) && tries < kShareTries; ++tries) {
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

// The records PhoneBookForm's list was last filled with, and from which book: what the book
// held when the user began the changes that a save writes.
std::vector<std::string> loadedRecords;
std::string loadedPath;

void ShowReadError(const std::string& path, int err) {
  forms::MsgBox("Failed to read phone book " + path + " Error: " + NumberText(err),
                forms::kMsgOk, "Norvo");
}

void ShowIncomplete(const std::string& path) {
  forms::MsgBox("Phone book " + path + " was not read completely - It cannot be changed",
                forms::kMsgWarning, "Norvo");
}

// Reads every record of an open phone book. Returns 0, or the error of a failed read; the
// records read before it stay in `records`.
int ReadAllRecords(PhoneChannel& channel, std::vector<std::string>& records) {
  for (;;) {
    std::string record;
    std::int16_t atEnd = 0;
    int err = ReadPhoneRecord(channel, record, atEnd);
    if (err != 0) return err;
    if (atEnd == -1) return 0;
    records.push_back(std::move(record));
  }
}

// Fills an empty sorted list with `records` in the order that adding them one by one would
// give: ascending by the code page's capital form of their bytes and, among rows equal in that
// form, the later one first (each new row goes in front of the first row >= it). The keys'
// leading 8 capital bytes are sorted by a radix sort (stable, a byte at a time, a byte that
// all keys share skipped), then each run of keys with equal leading bytes by the whole
// comparison; appending in order then keeps a large book quick to load.
void FillSortedList(const forms::ControlRef& list, const std::vector<std::string>& records) {
  std::array<unsigned char, 256> upper{};
  for (int b = 0; b < 256; ++b) upper[b] = dosfs::UpperCp(static_cast<unsigned char>(b));
  struct Key {
    std::uint32_t high, low;  // the first 8 capital bytes, big-endian, 0-filled
    const std::string* text;
    std::size_t seq;
  };
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& r = records[i];
    const auto* p = reinterpret_cast<const unsigned char*>(r.data());
    std::uint32_t half[2] = {0, 0};
    if (r.size() >= 8) {
      half[0] = (std::uint32_t{upper[p[0]]} << 24) | (std::uint32_t{upper[p[1]]} << 16) |
                (std::uint32_t{upper[p[2]]} << 8) | upper[p[3]];
      half[1] = (std::uint32_t{upper[p[4]]} << 24) | (std::uint32_t{upper[p[5]]} << 16) |
                (std::uint32_t{upper[p[6]]} << 8) | upper[p[7]];
    } else {
      for (std::size_t k = 0; k < 8; ++k) {
        half[k / 4] = (half[k / 4] << 8) | (k < r.size() ? upper[p[k]] : 0u);
      }
    }
    keys.push_back({half[0], half[1], &r, i});
  }
  std::vector<Key> spare(keys.size());
  for (int byte = 0; byte < 8; ++byte) {  // the last byte first
    auto digit = [byte](const Key& k) {
      return byte < 4 ? (k.low >> (8 * byte)) & 0xFF : (k.high >> (8 * (byte - 4))) & 0xFF;
    };
    std::array<std::size_t, 257> at{};
    for (const Key& k : keys) ++at[digit(k) + 1];
    if (std::find(at.begin() + 1, at.end(), keys.size()) != at.end()) continue;
    for (int d = 0; d < 256; ++d) at[d + 1] += at[d];
    for (const Key& k : keys) spare[at[digit(k)]++] = k;
    keys.swap(spare);
  }
  auto less = [&upper](const Key& x, const Key& y) {
    const std::string& a = *x.text;
    const std::string& b = *y.text;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = std::min<std::size_t>(8, n); i < n; ++i) {
      unsigned char ca = upper[static_cast<unsigned char>(a[i])];
      unsigned char cb = upper[static_cast<unsigned char>(b[i])];
      if (ca != cb) return ca < cb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return x.seq > y.seq;
  };
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j].high == keys[i].high && keys[j].low == keys[i].low) ++j;
    if (j - i > 1) std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.begin() + static_cast<std::ptrdiff_t>(j), less);
    i = j;
  }
  std::vector<std::string> sorted;
  sorted.reserve(keys.size());
  for (const Key& k : keys) sorted.push_back(*k.text);
  list.AddItems(std::move(sorted));
}


void FillSendLists() {
  forms::ControlRef sendList = forms::Ctl("SendForm", "PHONELIST");
  forms::ControlRef broadcastList = forms::Ctl("BroadcastForm", "PHONELIST");
  sendList.Clear();
  broadcastList.Clear();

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
    // Only a phone book form that is open already shows the failure: loading it here would
    // run its Load (which takes over CallerMode) behind the send forms.
    if (forms::Form("PhoneBookForm").IsLoaded()) {
      forms::Ctl("PhoneBookForm", "CURRENTPHONEBOOKLABEL").SetCaption("(None Selected)");
    }
    return;
  }
  std::vector<std::string> records;
  int err = ReadAllRecords(channel, records);
  channel.Close();
  FillSortedList(sendList, records);
  broadcastList.AddItems(std::move(records));  // file order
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
  if (RetryWhileShared([&] { return channel.OpenRead(PhoneBookPath); }) != 0) {
    forms::Ctl("PhoneBookForm", "CURRENTPHONEBOOKLABEL").SetCaption("(None Selected)");
    return;
  }
  std::vector<std::string> records;
  int err = ReadAllRecords(channel, records);
  channel.Close();
  FillSortedList(list, records);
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

// The book as it is now with this station's changes applied: the records the list lost since
// it was filled (`loaded`) are taken out of `current` and the rows it gained are added, so
// every change another station saved meanwhile stays. Records are compared as whole texts,
// and counted (two equal records are two records). Empty records are left out.
std::vector<std::string> MergeChanges(const std::vector<std::string>& loaded,
                                      const std::vector<std::string>& rows,
                                      const std::vector<std::string>& current) {
  std::map<std::string, int> change;  // > 0 added by this station, < 0 taken out
  for (const std::string& r : rows) ++change[r];
  for (const std::string& r : loaded) --change[r];
  std::vector<std::string> merged;
  merged.reserve(current.size() + rows.size());
  for (const std::string& r : current) {
    auto it = change.find(r);
    if (it != change.end() && it->second < 0) {
      ++it->second;
      continue;
    }
    if (!r.empty()) merged.push_back(r);
  }
  for (const auto& [r, n] : change) {
    for (int k = 0; k < n && !r.empty(); ++k) merged.push_back(r);
  }
  return merged;
}

// Reads the whole current book: 0, or the error of the open or of a read.
int ReadCurrentBook(std::vector<std::string>& records) {
  PhoneChannel channel;
  int err = RetryWhileShared([&] { return channel.OpenRead(PhoneBookPath); });
  if (err == 0) err = ReadAllRecords(channel, records);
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

  // Reads more of the file behind the bytes not yet handed out (moving those to the front).
  int ReadMore() {
    if (pos > 0) {
      std::memmove(in.data(), in.data() + pos, len - pos);
      len -= pos;
      pos = 0;
    }
    if (len == in.size()) in.resize(in.size() * 2);
    std::size_t got = 0;
    int err = file.Read(in.data() + len, in.size() - len, got);
    if (err != 0) return err;
    if (got == 0) eof = true;
    len += got;
    return 0;
  }

  // Reads on until the first line feed or the end of the file, keeping every byte read, and
  // settles how records end.
  int FindLineEnds() {
    std::size_t scanned = pos;
    for (;;) {
      if (std::memchr(in.data() + scanned, '\n', len - scanned) != nullptr) {
        ends = Ends::LineFeed;
        return 0;
      }
      if (eof) {
        ends = Ends::CarriageReturn;
        return 0;
      }
      scanned = len - pos;  // ReadMore moves the unread bytes to the front
      if (int err = ReadMore(); err != 0) return err;
    }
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
  impl_->ends = Impl::Ends::Unknown;
}

bool PhoneChannel::IsOpen() const { return impl_ && impl_->open; }

// ---- Records --------------------------------------------------------------------------------

int ReadPhoneRecord(PhoneChannel& channel, std::string& record, std::int16_t& atEnd) {
  atEnd = 0;
  record.clear();
  PhoneChannel::Impl& ch = *channel.impl_;
  if (!ch.open || ch.replacing) {
    atEnd = -1;
    return dosfs::kErrPathFileAccess;
  }
  if (ch.in.empty()) ch.in.resize(kReadBlock);
  if (ch.ends == PhoneChannel::Impl::Ends::Unknown) {
    if (int err = ch.FindLineEnds(); err != 0) {
      atEnd = -1;
      return err;
    }
  }
  const bool lineFeeds = ch.ends == PhoneChannel::Impl::Ends::LineFeed;
  const char end = lineFeeds ? '\n' : '\r';
  for (;;) {
    if (ch.pos == ch.len) {
      if (!ch.eof) {
        ch.pos = ch.len = 0;
        if (int err = ch.ReadMore(); err != 0) {
          atEnd = -1;
          return err;
        }
      }
      if (ch.pos == ch.len) {  // the end of the file
        // Bytes after the last record end are a record of their own, unless there are none
        // (or only the Ctrl-Z a DOS editor may leave at the end of what it writes). The
        // record is handed out now and the end on the next call.
        if (record.empty() || record == "\x1a") {
          record.clear();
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
    if (lineFeeds) {
      // Carriage returns are dropped wherever they stand.
      for (std::size_t i = 0; i < take;) {
        const void* cr = std::memchr(start + i, '\r', take - i);
        std::size_t upto =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : take;
        record.append(start + i, upto - i);
        i = upto + (cr ? 1 : 0);
      }
    } else {
      record.append(start, take);
    }
    ch.pos += take;
    if (stop) {
      ++ch.pos;  // the line end ends the record
      return 0;
    }
  }
}

int WritePhoneRecord(PhoneChannel& channel, const std::string& record) {
  PhoneChannel::Impl& ch = *channel.impl_;
  if (!ch.open) return dosfs::kErrPathFileAccess;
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

bool SavePhoneBook() {
  forms::ControlRef list = forms::Ctl("PhoneBookForm", "PHONELIST");
  if (phoneListIncomplete) {
    ShowIncomplete(PhoneBookPath);
    return false;
  }
  // Another station may have saved the book since the list was filled: its changes are
  // merged into the list first, so that this save does not undo them. (When the book cannot
  // be read now, the list is written as it is, and the write reports what is wrong.)
  std::vector<std::string> current;
  if (loadedPath == PhoneBookPath && ReadCurrentBook(current) == 0 && current != loadedRecords) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(list.ListCount()));
    for (int i = 0, n = list.ListCount(); i < n; ++i) rows.push_back(list.List(i));
    std::vector<std::string> merged = MergeChanges(loadedRecords, rows, current);
    list.Clear();
    FillSortedList(list, merged);
    loadedRecords = std::move(current);  // the list now holds this station's changes to it
  }
  PhoneChannel channel;
  int err = channel.OpenReplace(PhoneBookPath);
  for (int i = 0, n = list.ListCount(); err == 0 && i < n; ++i) {
    std::string row = list.List(i);
    if (!row.empty()) err = WritePhoneRecord(channel, row);
  }
  if (err == 0) err = channel.Commit();
  if (err != 0) {
    channel.Close();  // the old book stays as it was
    if (IsWriteRefusal(err)) {
      ShowReadOnly(PhoneBookPath);
      return false;
    }
    forms::MsgBox("Failed to save phone book " + PhoneBookPath + " Error: " + NumberText(err),
                  forms::kMsgOk, "Norvo");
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
