// Phone book files and the routines that move them in and out of the phone lists.
//
// A phone book is a file of records, one per line, each written as its text followed by
// CR LF, in the machine's 8-bit code page, with no header and no end-of-file character. A
// record is five fields joined by " ^ ": nickname, full name, company, fax number, other
// information. The record text is what the lists show, one row per record. A field itself
// never holds "^" (the recipient details refuse it): it would shift the later fields.
//
// The routines reach the controls by name (letter case ignored), so they serve whichever
// form is concerned:
//   PhoneBookForm: PhoneList (sorted), EditButton, AddButton, CurrentPhoneBookLabel
//   SendForm:      PhoneList (sorted)
//   BroadcastForm: PhoneList (file order), RecipientList, DeleteButton, EditButton
//
// The current phone book is the file named by norvo::PhoneBookPath; norvo::CallerMode tells
// FillPhoneLists which lists to fill. Phone books are not protected by any lock. A save
// holds the book open, denying every other open, from the moment it reads the book again
// until the new book is in place; it applies to the book as it finds it only this station's
// changes (what another station saved since the list was filled stays), and a rewrite always
// replaces the whole file at once. So a reader never meets a half-written book, and of two
// saves in the same moment the second waits for the first and keeps its changes.
//
// Memory. A book is read into the lists and nowhere else at full size: the list rows keep
// their bytes in one block (forms::TextRows), a save merges through views of them. A book
// larger than kMaxPhoneBookBytes, or of more than kMaxPhoneRecords records, is too big: no
// reader takes it (each says so), and no save writes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace forms {
class TextRows;
}

namespace norvo {

// The largest phone book the routines read or write: its file's size, and its records (the
// rows of a list, counted in 16 bits as the client counts everything).
inline constexpr std::int64_t kMaxPhoneBookBytes = 8 << 20;
inline constexpr std::size_t kMaxPhoneRecords = 32767;
// The error number of a book that is too big, as PhoneListError gives it: DOS's "not enough
// memory" (8).
inline constexpr int kErrPhoneBookTooBig = 8;

// A phone book open in binary mode inside one routine. Reads are buffered in blocks; the
// record rules of ReadPhoneRecord are those of a byte-by-byte read (the first read looks
// ahead to the first line feed, or through the whole of a book without one). A channel
// opened with
// OpenReplace writes a new copy of the file beside it and puts it in place only on Commit;
// closing or destroying it without Commit leaves the old file untouched. Move-only; the file
// is closed when the channel is destroyed.
class PhoneChannel {
 public:
  PhoneChannel();
  ~PhoneChannel();
  PhoneChannel(PhoneChannel&&) noexcept;
  PhoneChannel& operator=(PhoneChannel&&) noexcept;
  PhoneChannel(const PhoneChannel&) = delete;
  PhoneChannel& operator=(const PhoneChannel&) = delete;

  // Each open returns 0 or a DOS file error number (53 not found, 70/32 in use, 76 path not
  // found, ...); on failure the channel stays closed.
  int OpenRead(const std::string& path);     // binary, reading only
  int OpenReplace(const std::string& path);  // binary, writing a whole new copy of the file
  // Binary, reading only, and denying every other open until Close: the hold a save keeps
  // on the book from its reading to the moment the new copy is in place.
  int OpenHold(const std::string& path);
  int Commit();        // OpenReplace only: puts the new copy in place; 0 or an error number
  // As Commit, while `held` (OpenHold of the same book) still holds it: no other open of the
  // old book can begin before the new copy is in place. `held` is closed.
  int Commit(PhoneChannel& held);
  // Reading channels: back to the first record (0 or an error number).
  int Rewind();
  // Reading channels: the size of the file in bytes, or -1 when it cannot be learnt.
  std::int64_t Size();
  // Reads the next record as ReadPhoneRecord does, into a new last row of `rows` (none is
  // added at the end of the file or on an error). The rows take the record's bytes straight
  // from the read buffer.
  int ReadRecord(forms::TextRows& rows, std::int16_t& atEnd);
  // Reads the next record as ReadPhoneRecord does, keeping nothing: `same` tells whether it
  // is `expected` (never when not `present`).
  int CompareRecord(std::string_view expected, bool present, bool& same, std::int16_t& atEnd);
  void Close();        // without Commit a replacement is thrown away
  bool IsOpen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend int ReadPhoneRecord(PhoneChannel&, std::string&, std::int16_t&);
  friend int WritePhoneRecord(PhoneChannel&, std::string_view);
};

// Loads the current phone book (PhoneBookPath) into the lists.
//   CallerMode "SEND": empties the PhoneList of SendForm, then of BroadcastForm; opens the
//     book for reading only (a missing file is created empty, a book the user may not
//     change lists like any other) and adds every record
//     to both lists (sorted on SendForm, file order on BroadcastForm); selects row 0 of each
//     list that has rows. When the book cannot be opened the lists stay empty and, if
//     PhoneBookForm is loaded, its CurrentPhoneBookLabel shows "(None Selected)".
//   any other value: empties PhoneBookForm's PhoneList, disables EditButton and AddButton;
//     when the book cannot be opened for reading, CurrentPhoneBookLabel shows
//     "(None Selected)" and nothing more happens (no message). Otherwise every record
//     (empty ones too) goes into the sorted list, the label shows PhoneBookPath in upper
//     case, AddButton is enabled and row 0 is selected when there are rows (its Click keeps
//     EditButton in step).
// A read error ends the loading: the rows read so far stay, a message box says so, and
// neither PhoneBookCanBeChanged nor SavePhoneBook lets that incomplete list be written back
// over the book ("Phone book <path> was not read completely - It cannot be changed").
// A book that is too big (see the top) is not read: "Phone book <path> is too big - It
// cannot be read", the lists stay empty, and PhoneBookForm shows "(None Selected)" as for a
// book that cannot be opened.
void FillPhoneLists();

// How the last FillPhoneLists for PhoneBookForm (CallerMode other than "SEND") ended: 0 when
// the whole book was read; 2 or 53 when it does not exist; kErrPhoneBookTooBig; else the DOS
// error number of the open (no message was shown) or of the read (a message was shown).
int PhoneListError();

// Writes the current phone book from the rows of PhoneBookForm's PhoneList, first to last,
// leaving out empty rows, replacing the file at once (never half-written), then calls
// FillPhoneLists. The book is held (OpenHold) and read again first. When it changed since the
// list was filled (another station saved it), what is written is the book as it is now with
// this station's changes applied, in the list's order: the records the list lost are taken
// out of it and the rows it gained are added. A book missing by now is made again from the
// list. Nothing is written, the old file stays as it was and the list keeps its rows when the
// book cannot be held ("Failed to save phone book <path> Error: n"; for a book whose rights or
// drive refuse writing "Phone book <path> is read-only - It cannot be changed"), cannot be
// read again ("Could not read the phone book <path> Error: n - the changes were not saved"),
// is too big to be read, or would be too big ("Phone book <path> is full - It cannot be
// changed"), or cannot be written ("Failed to save phone book <path> Error: n"). Returns true
// when the book was written.
bool SavePhoneBook();

// Whether the current phone book may be changed, asked before a change is begun (Add, Edit):
// false, after SavePhoneBook's message, when PhoneBookForm's list holds only part of the book
// or the file's rights or a read-only drive refuse writing it. A book that is missing, or in use by another station for the
// moment, counts as changeable: the save reports its own failures.
bool PhoneBookCanBeChanged();

// Reads the next record from `channel`: a line feed ends the record, carriage returns are
// dropped wherever they stand, every other byte belongs to the record. A book without a
// single line feed (as some DOS editors and converters write them) has its records ended by
// carriage returns instead. Bytes after the last record end are the last record (a save
// then writes it with CR LF), unless they are nothing but one Ctrl-Z. atEnd is 0 while a
// record comes back and -1 (with an empty record) once the end of the file was met.
// Returns 0, or the DOS error number of a failed read (atEnd is then -1).
int ReadPhoneRecord(PhoneChannel& channel, std::string& record, std::int16_t& atEnd);

// Writes record + CR + LF at the current position. Returns 0 or a DOS error number.
int WritePhoneRecord(PhoneChannel& channel, std::string_view record);

// Fills JobNickname, JobRecipName, JobRecipComp, JobFax and JobRecipInfo from a record: the
// text is cut at each "^", each field stripped of blanks at both ends; missing fields stay
// empty and anything after a fifth "^" is ignored.
void SplitPhoneRecord(const std::string& record);

// Gives `name` the extension `extension` (".PBK"): when the part after the last "\" has no
// ".", the extension is appended; when it has one and replace is 1, everything from its
// first "." on is replaced; otherwise name is left unchanged.
void ApplyExtension(std::string& name, const std::string& extension, std::int16_t replace);

// PhoneBookForm.EditButton enabled (-1) exactly when a row of its PhoneList is selected.
void UpdatePhoneBookEditButton();

// BroadcastForm.DeleteButton and EditButton enabled (-1) exactly when a row of its
// RecipientList is selected.
void UpdateRecipientButtons();

}  // namespace norvo
