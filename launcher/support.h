// The launcher's support library: DOS call wrappers that keep the last error state and print
// a standard report on failure, the error reporter and its tables, the console writer, the
// text formatter, the environment lookup and the key wait.
#pragma once

#include "launcher/machine.h"
#include "launcher/types.h"

namespace norvoswp {

// Set once from the command-line switches; bit 0 forces every report to be printed.
extern u16 run_mode;

struct LastError {
  u16 function;  // DOS function number in the high byte, subfunction or mode in the low byte
  u16 code;      // DOS error code, 0 after a call that succeeded
};
extern LastError last_error;

// A report parameter source: a text (path or buffer) and/or a number (file handle). A number
// of 0xFFFF, or a missing text, means that there is no parameter of that kind.
struct ReportSource {
  const char* text;
  u16 number;
};
inline constexpr ReportSource kNoSource{nullptr, 0xFFFF};

inline constexpr u16 kFacilitySys = 0;
inline constexpr u16 kReportCapacity = 94;  // report text plus its NUL

// Builds the report text for a facility and error code into `text` (kReportCapacity bytes)
// and says whether it is to be printed (muted groups are not).
bool build_system_error(char* text, u16 facility, u16 error_code, ReportSource first,
                        ReportSource second);
// Builds and prints one report: a line break, the text, a line break.
void report_system_error(u16 facility, u16 error_code, ReportSource first, ReportSource second);

// The wrapped DOS calls: the result on success, -1 on failure (after the report).
i16 sys_get_drive();
i16 sys_select_drive(u8 drive);
i16 sys_get_directory(u8 drive, char* buffer64);
i16 sys_change_directory(const char* path);
i16 sys_create_file(const char* path);
i16 sys_open_file(const char* path, u8 mode);
i16 sys_close_file(u16 handle);
// TRUENAME: the full form of `path` in `buffer128`. It is recorded in the last error state
// but not reported (its failures have no group of their own): 0, or -1.
i16 sys_true_name(const char* path, char* buffer128);
// Commit (68h): DOS writes what it buffers for the file to the disk. Recorded, not
// reported: DOS before 3.3 lacks the call, and the data is written either way. 0, or -1.
i16 sys_commit_file(u16 handle);
// IOCTL 4400h: the device information word of the handle, or -1.
i32 sys_device_info(u16 handle);
// Seeks to `offset` from the start of the file, then moves `count` bytes between the file
// and memory at `memory`: the number of bytes moved, or -1.
i32 sys_read_at(u16 handle, u32 offset, FarPointer memory, u16 count);
i32 sys_write_at(u16 handle, u32 offset, FarPointer memory, u16 count);

// Console items: texts, line breaks and counted byte runs, each written with one DOS write
// to standard output. A list ends with an item of code kEnd.
struct ConsoleItem {
  u16 code;
  u16 count;
  const char* text;
};
inline constexpr u16 kEnd = 0xFFFF;
inline constexpr u16 kNewLine = 0xFFFE;
inline constexpr u16 kReturn = 0xFFFD;
inline constexpr u16 kCounted = 0xFFF7;
inline constexpr u16 kText = 0;
void console_write(const ConsoleItem* items);
void console_text(const char* text);  // a single text item

// Formats into `destination` (at most capacity - 1 bytes and a NUL). Numbers are passed as
// unsigned (16-bit values) or u32 (with "l"), texts as const char*, characters as unsigned.
u16 format_text(char* destination, u16 capacity, const char* format, ...);

// Copies the rest of the first environment entry that begins with `name` (its NUL included)
// into `destination`. 0 when found, -1 when not found (destination unchanged), -2 when the
// text does not fit in `capacity` bytes (destination holds the empty text).
i16 find_environment_text(const char* name, char* destination, u16 capacity);

// Waits for one key and returns it (scan code in the high byte, character in the low byte).
u16 wait_for_key();

// Small helpers over NUL-terminated byte texts.
u16 text_length(const char* text);
bool texts_equal(const char* a, const char* b);
// Copies at most capacity - 1 bytes and a NUL; false when the text was cut.
bool copy_text(char* destination, const char* source, u16 capacity);

}  // namespace norvoswp
