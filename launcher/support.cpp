// The support library: DOS call wrappers, error reports, console output, formatting,
// environment lookup and the key wait.
#include "launcher/support.h"

namespace norvoswp {

// Wraps DOS calls so that each leaves its function word and error code in last_error, and prints a
// report when most of them fail. checked() joins function and error into one word,
// build_system_error looks that word up in the group and message tables, and console_write prints
// the line. Reports, copies and formatted texts are built with Builder, which cuts text instead of
// running past the buffer. The formatter, the environment search and the key wait at the end work
// without last_error.
u16 run_mode = 0;
LastError last_error = {0, 0};

namespace {

// ---- error database -------------------------------------------------------------------

constexpr char kFacilities[] =
    "SYS\0GIO\0RTL\0QEMALLOC\0QEMHASH\0MML\0LNM\0RUNDOWN\0MLD\0RTS\0SRT\0DBM\0CMD\0HLP\0EMM\0"
    "SEC\0SUPPORT\0SPL\0QEM";
// Has to equal the number of texts in kFacilities, because nth_text does not notice the end of the
// list.
constexpr u16 kFacilityCount = 19;

// Message flags.
constexpr u8 kTextParameter = 0x01;
constexpr u8 kNumberParameter = 0x02;
// Has an effect only together with kNumberParameter.
constexpr u8 kHexNumber = 0x04;
constexpr u8 kSecondSource = 0x08;
// checked() passes the handle as the second source, so showing a handle takes both bits.
constexpr u8 kHandle = kNumberParameter | kSecondSource;

// `number` is matched against the low byte of the error code, and `flags` choose the parameter
// printed behind the text.
struct Message {
  u8 number;
  u8 message_class;
  u8 flags;
  const char* text;
};

constexpr char kPathNotFound[] = "Path not found";
constexpr char kTooManyFiles[] = "Too many files open";
constexpr char kAccessDenied[] = "File or directory access denied";
constexpr char kInvalidFunction[] = "System generated invalid function";
constexpr char kInvalidHandle[] = "Invalid handle or file not open";
constexpr char kEndOfFile[] = "End of file";
constexpr char kSubscript[] = "Subscript out of range";
constexpr char kStackOverflow[] = "Internal stack overflow, aborting";

// Supplies two rows that every table but kFatal ends with; a macro can add them inside each
// initialiser.
#define NORVOSWP_COMMON_MESSAGES \
  {20, 0, kNumberParameter, kSubscript}, { 21, 0, kNumberParameter, kStackOverflow }

constexpr Message kChangeDirectory[] = {{3, 0, kTextParameter, kPathNotFound},
                                        NORVOSWP_COMMON_MESSAGES};
constexpr Message kCreateFile[] = {{3, 0, kTextParameter, kPathNotFound},
                                   {4, 0, kTextParameter, kTooManyFiles},
                                   {5, 0, kTextParameter, kAccessDenied},
                                   NORVOSWP_COMMON_MESSAGES};
constexpr Message kOpenFile[] = {{1, 0, kTextParameter, kInvalidFunction},
                                 {2, 0, kTextParameter, "File not found"},
                                 {3, 0, kTextParameter, kPathNotFound},
                                 {4, 0, kTextParameter, kTooManyFiles},
                                 {5, 0, kTextParameter, kAccessDenied},
                                 {12, 0, kTextParameter, "System generated invalid access code"},
                                 NORVOSWP_COMMON_MESSAGES};
constexpr Message kCloseFile[] = {{6, 0, kHandle, kInvalidHandle}, NORVOSWP_COMMON_MESSAGES};
// The same number can read differently in each group: 1 is an end of file here but an invalid
// function in kOpenFile and kMovePointer.
constexpr Message kReadWriteFile[] = {{1, 0, kHandle, kEndOfFile},
                                      {5, 0, kHandle, kAccessDenied},
                                      {6, 0, kHandle, kInvalidHandle},
                                      NORVOSWP_COMMON_MESSAGES};
constexpr Message kMovePointer[] = {{1, 0, kHandle, kInvalidFunction},
                                    {6, 0, kHandle, kInvalidHandle},
                                    NORVOSWP_COMMON_MESSAGES};
constexpr Message kCurrentDirectory[] = {{15, 0, kTextParameter, "Invalid drive"},
                                         NORVOSWP_COMMON_MESSAGES};
constexpr Message kFatal[] = {{1, 0, 0, "Generic error"}};

#undef NORVOSWP_COMMON_MESSAGES

// Message tables by index; group rows refer to them by that index.
struct MessageTable {
  const Message* messages;
  u8 count;
};
#define NORVOSWP_TABLE(t) {t, sizeof(t) / sizeof(t[0])}
// The order must match the enum below, since a group row stores only the index: kOpen is 3 and
// picks kOpenFile. Entry 0 is the empty table for groups without messages of their own.
constexpr MessageTable kTables[] = {
    {nullptr, 0},
    NORVOSWP_TABLE(kChangeDirectory),
    NORVOSWP_TABLE(kCreateFile),
    NORVOSWP_TABLE(kOpenFile),
    NORVOSWP_TABLE(kCloseFile),
    NORVOSWP_TABLE(kReadWriteFile),
    NORVOSWP_TABLE(kMovePointer),
    NORVOSWP_TABLE(kCurrentDirectory),
    NORVOSWP_TABLE(kFatal),
};
#undef NORVOSWP_TABLE
enum : u8 { kNone, kChdir, kCreate, kOpen, kClose, kReadWrite, kSeek, kCurdir, kFatalTable };

// Group rows: number, flags, message table. The names follow in the same order in kGroupNames.
struct Group {
  // Compared with the high byte of the error code, which for a DOS call is the function number in
  // AH.
  u8 number;
  u8 flags;
  u8 table;
};
// Makes build_system_error return false, so that no report is printed for the group.
constexpr u8 kMuted = 0x80;

// Searched from the top until the number matches or is 0, so the fallback row has to stay last.
// Functions without a row, such as 0Eh and 19h, end up there.
constexpr Group kGroups[] = {
    {0x36, 0, kNone},  {0x39, 0, kNone},      {0x3A, 0, kNone},   {0x3B, 0, kChdir},
    {0x3C, 0, kCreate}, {0x3D, 0, kOpen},     {0x3E, 0, kClose},  {0x3F, 0, kReadWrite},
    {0x40, 0, kReadWrite}, {0x41, 0, kNone},  {0x42, 0, kSeek},   {0x43, 0, kNone},
    {0x44, 0, kNone},  {0x47, 0, kCurdir},    {0x48, kMuted, kNone}, {0x49, 0, kNone},
    {0x4A, 0, kNone},  {0x4B, 0, kNone},      {0x4E, 0, kNone},   {0x4F, 0, kNone},
    {0x56, 0, kNone},  {0x57, 0, kNone},      {0x5C, 0, kNone},   {0x80, 0, kNone},
    {0x81, 0, kNone},  {0x82, 0, kNone},      {0x83, 0, kNone},   {0x84, 0, kNone},
    {0x85, 0, kNone},  {0x86, 0, kNone},      {0x87, 0, kNone},   {0x88, 0, kNone},
    {0x89, 0, kNone},  {0x8A, 0, kNone},      {0x8B, 0, kNone},   {0x8C, 0, kNone},
    {0x8D, 0, kNone},  {0x8E, 0, kNone},      {0x8F, 0, kNone},   {0x90, 0, kNone},
    {0x91, 0, kNone},  {0x92, 0, kNone},      {0x93, 0, kNone},   {0x94, 0, kNone},
    {0x95, 0, kNone},  {0x96, 0, kNone},      {0x97, 0, kNone},   {0x98, 0, kNone},
    {0x99, 0, kNone},
    {0x00, 0, kFatalTable},  // the fallback FATAL, ends the table
};
// The row index in kGroups picks the name, and nothing checks the pairing. A row added there needs
// its name at the same place here, or the groups behind it take their neighbours' names. Repeated
// names are intended to stand: OPEN_FILE serves both 3Dh and 80h.
constexpr char kGroupNames[] =
    "DISK_FREE_SPACE\0MAKE_DIRECTORY\0REMOVE_DIRECTORY\0CHANGE_DIRECTORY\0CREATE_FILE\0"
    "OPEN_FILE\0CLOSE_FILE\0READ_FILE\0WRITE_FILE\0DELETE_FILE\0MOVE_I/O_POINTER\0"
    "CHANGE_PROTECTION\0I/O_CONTROL\0CURRENT_DIRECTORY\0ALLOCATE_MEMORY\0FREE_MEMORY\0"
    "MODIFY_MEMORY\0EXECUTE_PROGRAM\0FIND_FIRST\0FIND_NEXT\0RENAME_FILE\0FILE_STATS\0"
    "RECORD_LOCKING\0OPEN_FILE\0CLOSE_FILE\0RESET_CHANNEL\0READ_FILE\0WRITE_FILE\0"
    "LOAD_FILE\0ASSIGN\0XCALL\0MATH\0LOGICAL\0SCRIO\0CRITICAL_ERROR\0MML_MANAGER\0"
    "LNM_MANAGER\0SYS_MANAGER\0RTS_MANAGER\0SORT\0DB_MANAGER\0PARSER\0HELP\0"
    "RECORD_LOCKING\0EMM_MANAGER\0SECURITY_MANAGER\0SPOOLER\0LIST\0QEM_PARSER\0FATAL";

// The n-th text of a list of NUL-separated texts.
const char* nth_text(const char* list, u16 n) {
  // Skips n texts with their NULs: n = 2 in kFacilities passes "SYS" and "GIO" and returns "RTL".
  // There is no bound, so n must be below the number of texts.
  while (n-- > 0) {
    while (*list != '\0') ++list;
    ++list;
  }
  return list;
}

// ---- bounded text building --------------------------------------------------------------

struct Builder {
  char* text;
  u16 capacity;  // bytes, NUL included
  // Characters stored so far, without the NUL; stays below capacity.
  u16 length;
  // Set as soon as one character is dropped, and not cleared by later puts.
  bool cut;

  void put(char c) {
    // One byte is kept for the NUL, so a capacity of 4 holds three characters. The capacity must
    // be at least 1, because the NUL is written in either case.
    if (length + 1 < capacity) {
      text[length++] = c;
    } else {
      cut = true;
    }
    text[length] = '\0';
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void put_count(const char* s, u16 n) {
    for (u16 i = 0; i < n; ++i) put(s[i]);
  }
};

// Digits of `value` in `base` (upper case), least significant first; returns the count.
u16 digits_of(u32 value, u16 base, char* out) {
  u16 n = 0;
  // The body runs once even for 0, which therefore gives "0". The digits come out reversed (1234
  // as "4321"), so callers print them from the end. A 32-bit value has at most 10 decimal digits,
  // which fit the callers' 12 bytes.
  do {
    const u32 d = value % base;
    out[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
    value /= base;
  } while (value != 0);
  return n;
}

void put_decimal(Builder& b, u32 value) {
  char digits[12];
  u16 n = digits_of(value, 10, digits);
  while (n > 0) b.put(digits[--n]);
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// " (parameter)" as the message flags ask for it; nothing when the source has none.
void put_parameter(Builder& b, u8 flags, ReportSource first, ReportSource second) {
  if ((flags & (kTextParameter | kNumberParameter)) == 0) return;
  // The flags choose one source and there is no falling back to the other; if the chosen one is
  // empty, the parentheses are left out too.
  const ReportSource& source = (flags & kSecondSource) != 0 ? second : first;
  if ((flags & kNumberParameter) != 0) {
    // FFFFh stands for "no number", which is why the wrappers pass it when a call has no handle.
    if (source.number == 0xFFFF) return;
    b.put(" (");
    if ((flags & kHexNumber) != 0) {
      char digits[12];
      u16 n = digits_of(source.number, 16, digits);
      // Pads to at least four digits: 1Fh is shown as 001F.
      for (u16 pad = n; pad < 4; ++pad) b.put('0');
      while (n > 0) b.put(digits[--n]);
    } else {
      put_decimal(b, source.number);
    }
    b.put(')');
  } else if (source.text != nullptr) {
    b.put(" (");
    b.put(source.text);
    b.put(')');
  }
}

}  // namespace

// ---- texts -----------------------------------------------------------------------------------

u16 text_length(const char* text) {
  u16 n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool texts_equal(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // True only if both texts ended together: for "ab" and "abc" the loop stops at a NUL against
  // "c".
  return *a == *b;
}

bool copy_text(char* destination, const char* source, u16 capacity) {
  Builder b{destination, capacity, 0, false};
  // An empty source makes put() write nothing, so the NUL has to be set here. When the source is
  // too long, the part that fits is kept and the result is false.
  b.text[0] = '\0';
  b.put(source);
  return !b.cut;
}

// ---- reports -----------------------------------------------------------------------------

bool build_system_error(char* text, u16 facility, u16 error_code, ReportSource first,
                        ReportSource second) {
  Builder b{text, kReportCapacity, 0, false};
  text[0] = '\0';
  b.put('%');
  b.put(facility < kFacilityCount ? nth_text(kFacilities, facility) : "?");
  b.put('-');

  // The high byte is the group and the low byte the message. With facility 0, code 3D02h and the
  // path A:\X, the text becomes "%SYS-OPEN_FILE:  File not found (A:\X)".
  const u8 group_number = static_cast<u8>(error_code >> 8);
  u8 message_number = static_cast<u8>(error_code & 0xFF);
  u16 row = 0;
  while (kGroups[row].number != 0 && kGroups[row].number != group_number) ++row;
  const Group& group = kGroups[row];
  // The original number is lost in this group: 0E0Fh reads "FATAL:  Generic error".
  if (group.number == 0) message_number = 1;  // the fallback group FATAL

  b.put(nth_text(kGroupNames, row));
  // The buffer holds an unfinished text at this point, so the caller must not use it after false.
  if ((group.flags & kMuted) != 0) return false;

  const MessageTable& table = kTables[group.table];
  const Message* message = nullptr;
  for (u8 i = 0; i < table.count; ++i) {
    if (table.messages[i].number == message_number) message = &table.messages[i];
  }
  b.put(":  ");
  if (message == nullptr) {
    // A number that the group's table does not list: say which one it was, with the
    // parameter that the group's messages show (the first row's), or the call's own.
    b.put("Error code ");
    put_decimal(b, message_number);
    // For a close of handle 7 that fails with 5, which its table does not list, the first row's
    // flags give "Error code 5 (7)".
    const u8 flags = table.count > 0 ? table.messages[0].flags
                     : first.text != nullptr ? kTextParameter
                                             : kHandle;
    put_parameter(b, flags, first, second);
  } else {
    b.put(message->text);
    put_parameter(b, message->flags, first, second);
  }
  // After a cut, length is the last index of the buffer, where the NUL stands; the dots replace
  // the three characters before it.
  if (b.cut) {
    // Too long for the report buffer: keep what fits and show that it was shortened.
    for (u16 i = 1; i <= 3; ++i) text[b.length - i] = '.';
  }
  return true;
}

void report_system_error(u16 facility, u16 error_code, ReportSource first, ReportSource second) {
  char text[kReportCapacity];
  if (!build_system_error(text, facility, error_code, first, second)) return;
  // Bit 0 of the run mode forces the report; the launcher has no setting that mutes
  // reports, so it is printed either way.
  const ConsoleItem items[] = {
      {kNewLine, 0, nullptr}, {kText, 0, text}, {kNewLine, 0, nullptr}, {kEnd, 0, nullptr}};
  console_write(items);
}

// ---- wrapped DOS calls ----------------------------------------------------------------------

namespace {

// Records the call in the last error state (the function word, and the error code or 0) and,
// when it failed, prints its report: the path or buffer text first, the handle second.
i32 checked(u16 function, DosReply r, const char* text, u16 handle) {
  // Stored before the report is printed. Printing does not disturb it, because console_write calls
  // dos_write without going through checked().
  last_error.function = function;
  last_error.code = r.failed ? r.ax : 0;
  // The wider return type keeps large results apart from the -1 for failure: a count of FFFFh
  // comes back as 65535.
  if (!r.failed) return r.ax;
  // The first source is the call's text only: the messages that would show it as a number
  // (20 and 21) would show its address, so they go without a parameter.
  const ReportSource first = text == nullptr ? kNoSource : ReportSource{text, 0xFFFF};
  // Only the function's high byte goes into the report code: an open with function word 3D02h that
  // fails with error 5 is looked up as 3D05h.
  report_system_error(kFacilitySys, static_cast<u16>((function & 0xFF00) | (r.ax & 0xFF)), first,
                      {nullptr, handle});
  return -1;
}

}  // namespace

i16 sys_get_drive() {
  const i32 r = checked(0x1900, dos_get_drive(), nullptr, 0xFFFF);
  // DOS returns the drive in AL, so AH is removed; -1 passes through unmasked.
  return static_cast<i16>(r < 0 ? r : r & 0xFF);
}

i16 sys_select_drive(u8 drive) {
  const i32 r = checked(0x0E00, dos_select_drive(drive), nullptr, 0xFFFF);
  return static_cast<i16>(r < 0 ? r : r & 0xFF);
}

i16 sys_get_directory(u8 drive, char* buffer64) {
  // The buffer also serves as the text of a failure report, so it must hold a terminated text
  // before the call.
  return checked(0x4700, dos_get_directory(drive, buffer64), buffer64, 0xFFFF) < 0 ? -1 : 0;
}

i16 sys_change_directory(const char* path) {
  return checked(0x3B00, dos_change_directory(path), path, 0xFFFF) < 0 ? -1 : 0;
}

i16 sys_create_file(const char* path) {
  return static_cast<i16>(checked(0x3C00, dos_create_file(path, 0), path, 0xFFFF));
}

i16 sys_open_file(const char* path, u8 mode) {
  // last_error keeps the access mode in the low byte of the function word, which the report leaves
  // out.
  return static_cast<i16>(checked(static_cast<u16>(0x3D00 | mode), dos_open_file(path, mode), path, 0xFFFF));
}

i16 sys_close_file(u16 handle) {
  return checked(0x3E00, dos_close_file(handle), nullptr, handle) < 0 ? -1 : 0;
}

i16 sys_true_name(const char* path, char* buffer128) {
  const DosReply r = dos_true_name(path, buffer128);
  // Records the outcome as checked() does but prints nothing, so it is up to the caller to react
  // to -1.
  last_error.function = 0x6000;
  last_error.code = r.failed ? r.ax : 0;
  return r.failed ? -1 : 0;
}

i16 sys_commit_file(u16 handle) {
  const DosReply r = dos_commit_file(handle);
  // Silent like sys_true_name: a failure shows only in the result and in last_error.
  last_error.function = 0x6800;
  last_error.code = r.failed ? r.ax : 0;
  return r.failed ? -1 : 0;
}

i32 sys_device_info(u16 handle) {
  const DosReply r = dos_device_info(handle);
  // The device word comes in DX while checked() returns AX, so the reply is kept and only the sign
  // of the result is used.
  if (checked(0x4400, r, nullptr, handle) < 0) return -1;
  return r.dx;
}

namespace {

i32 transfer_at(u16 handle, u32 offset, FarPointer memory, u16 count, bool write) {
  // Method 0 counts from the start of the file, so the earlier file position does not matter. If
  // the seek fails, nothing is transferred. A short transfer is no failure here: a read of 512
  // bytes that finds 100 returns 100, and the caller has to compare the counts.
  if (checked(0x4200, dos_seek(handle, 0, offset), nullptr, handle) < 0) return -1;
  return write ? checked(0x4000, dos_write_far(handle, memory, count), nullptr, handle)
               : checked(0x3F00, dos_read_far(handle, memory, count), nullptr, handle);
}

}  // namespace

i32 sys_read_at(u16 handle, u32 offset, FarPointer memory, u16 count) {
  return transfer_at(handle, offset, memory, count, false);
}

i32 sys_write_at(u16 handle, u32 offset, FarPointer memory, u16 count) {
  return transfer_at(handle, offset, memory, count, true);
}

// ---- console -------------------------------------------------------------------------------

void console_write(const ConsoleItem* items) {
  // The list has no length, so it must end with a kEnd item.
  for (; items->code != kEnd; ++items) {
    switch (items->code) {
      case kNewLine:
        // Written with dos_write and the reply dropped: a checked write that failed would try to
        // report itself through this function.
        dos_write(1, "\r\n", 2);
        break;
      case kReturn:
        // Goes back to the start of the line without a line feed, so the next text overwrites the
        // line.
        dos_write(1, "\r", 1);
        break;
      case kCounted:
        // The count decides here, so the text needs no NUL.
        dos_write(1, items->text, items->count);
        break;
      default:
        dos_write(1, items->text, text_length(items->text));
        break;
    }
  }
}

void console_text(const char* text) {
  const ConsoleItem items[] = {{kText, 0, text}, {kEnd, 0, nullptr}};
  console_write(items);
}

// ---- formatter -----------------------------------------------------------------------------

u16 format_text(char* destination, u16 capacity, const char* format, ...) {
  // A conversion reads "%", an optional "-", a width, an optional "l", the letter and, for
  // numbers, an optional "0" behind the letter. "%4d0" with 7 gives "0007".
  __builtin_va_list args;
  __builtin_va_start(args, format);
  Builder b{destination, capacity, 0, false};
  destination[0] = '\0';
  const char* f = format;
  while (*f != '\0') {
    if (*f != '%') {
      b.put(*f++);
      continue;
    }
    ++f;
    if (*f == '%') {
      b.put('%');
      ++f;
      continue;
    }
    bool is_signed = false;
    if (*f == '-') {
      // The minus asks for a signed 16-bit number; it does not align to the left as in printf.
      is_signed = true;
      ++f;
    }
    u16 width = 0;
    bool has_width = false;
    while (*f >= '0' && *f <= '9') {
      width = static_cast<u16>(width * 10 + (*f - '0'));
      has_width = true;
      ++f;
    }
    bool is_long = false;
    if (*f == 'l') {
      is_long = true;
      ++f;
    }
    const char letter = *f;
    // A format that ends inside a conversion stops the output before an argument is taken.
    if (letter == '\0') break;
    ++f;
    switch (letter) {
      case 'd':
      case 'x': {
        u32 value;
        bool negative = false;
        if (is_long) {
          value = __builtin_va_arg(args, u32);
          // A long decimal is signed even without the minus, while a long hexadecimal number is
          // not.
          if (letter == 'd' && (value & 0x80000000u) != 0) {
            negative = true;
            value = 0u - value;
          }
        } else {
          // Keeps 16 bits, as a negative argument arrives widened: -1 becomes FFFFh and "%d"
          // prints 65535. With "%-d" the line below turns it into 10000h - FFFFh = 1 with a minus
          // sign.
          value = __builtin_va_arg(args, unsigned) & 0xFFFFu;
          if (is_signed && (value & 0x8000u) != 0) {  // "%-d" and "%-x" alike
            negative = true;
            value = 0x10000u - value;
          }
        }
        bool zeros = false;
        // This "0" belongs to the conversion and is not printed, so a literal zero cannot directly
        // follow a number.
        if (*f == '0') {
          zeros = true;
          ++f;
        }
        char digits[12];
        u16 n = digits_of(value, letter == 'd' ? 10 : 16, digits);
        // The sign counts towards the width and stands before zeros but after blanks: -42 in width
        // 5 gives "-0042" or "  -42".
        const u16 used = static_cast<u16>(n + (negative ? 1 : 0));
        if (!zeros) {
          for (u16 pad = used; pad < width; ++pad) b.put(' ');
        }
        if (negative) b.put('-');
        if (zeros) {
          for (u16 pad = used; pad < width; ++pad) b.put('0');
        }
        while (n > 0) b.put(digits[--n]);
        break;
      }
      case 's':
      case 'S': {
        const char* s = __builtin_va_arg(args, const char*);
        if (!has_width) {
          for (; *s != '\0'; ++s) b.put(letter == 'S' ? upper(*s) : *s);
        } else {
          // Exactly `width` bytes; a shorter text is filled with blanks.
          bool ended = false;
          // Nothing is read behind the NUL once it was seen. "%5s" turns "AB" into "AB" and three
          // blanks, and a longer text is cut to five.
          for (u16 i = 0; i < width; ++i) {
            if (!ended && s[i] == '\0') ended = true;
            const char c = ended ? ' ' : s[i];
            b.put(letter == 'S' ? upper(c) : c);
          }
        }
        break;
      }
      case 'c':
      case 'C': {
        char c = static_cast<char>(__builtin_va_arg(args, unsigned));
        if (letter == 'C') c = upper(c);
        // With a width the character is repeated: "%20c" with "-" draws a line of twenty.
        const u16 times = has_width ? width : 1;
        for (u16 i = 0; i < times; ++i) b.put(c);
        break;
      }
      // Fills with blanks up to column `width`, counted from the start of the destination, and
      // takes no argument. The test of `cut` ends the loop in a full buffer, where the length no
      // longer grows.
      case 't':
        while (b.length < width && !b.cut) b.put(' ');
        break;
      // No argument is taken either, so the next conversion reads the one meant for this letter.
      default:
        break;  // unknown conversion: consumed, writes nothing
    }
  }
  __builtin_va_end(args);
  return b.length;
}

// ---- environment -----------------------------------------------------------------------------

i16 find_environment_text(const char* name, char* destination, u16 capacity) {
  const u16 prefix = dos_prefix_segment();
  u16 environment = 0;
  // The word at offset 2Ch of the program prefix is the segment of the environment.
  far_read({prefix, 0x2C}, &environment, 2);
  constexpr u16 kLimit = 0x8000;  // an environment block never exceeds 32 KiB
  u16 at = 0;
  auto byte_at = [&](u16 offset) {
    char c = 0;
    far_read({environment, offset}, &c, 1);
    return c;
  };
  // Each text ends in a NUL, so a NUL where a text should begin marks the end of the list.
  while (at < kLimit && byte_at(at) != '\0') {
    // Compares only the start of each text, so `name` has to include its "=": "PATH" alone would
    // also match "PATHX=1". The first match wins.
    u16 i = 0;
    while (name[i] != '\0' && byte_at(static_cast<u16>(at + i)) == name[i]) ++i;
    if (name[i] == '\0') {
      u16 from = static_cast<u16>(at + i);
      u16 n = 0;
      while (from < kLimit && byte_at(from) != '\0') {
        // A value that does not fit is dropped whole: the destination becomes empty and the result
        // is -2. A capacity of 80 takes up to 79 characters.
        if (n + 1 >= capacity) {
          destination[0] = '\0';
          return -2;
        }
        destination[n++] = byte_at(from++);
      }
      destination[n] = '\0';
      return 0;
    }
    while (at < kLimit && byte_at(at) != '\0') ++at;
    // Steps over the NUL to the next text.
    ++at;
  }
  // Not found; the destination has not been touched.
  return -1;
}

// ---- keyboard ------------------------------------------------------------------------------

u16 wait_for_key() {
  u16 key = 0;
  // The scan code is in the high byte, so keys without a character count too: F1 arrives as 3B00h.
  // Only a word of 0 is skipped.
  while ((key = bios_read_key()) == 0) {
  }
  (void)bios_shift_state();
  return key;
}

}  // namespace norvoswp
