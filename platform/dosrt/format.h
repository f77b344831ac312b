// printf-style formatting for the DOS image (snprintf and friends), over stb_sprintf from
// Debian's libstb-dev: freestanding, no locale, C99 results (the length the whole text would
// have, the buffer always ended with a zero when it has room for one).
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace dosrt {

int FormatV(char* buffer, size_t size, const char* format, va_list args);
int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace dosrt
