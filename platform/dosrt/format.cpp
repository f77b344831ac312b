#include "platform/dosrt/format.h"

#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_STATIC
#include <stb/stb_sprintf.h>

namespace dosrt {

int FormatV(char* buffer, size_t size, const char* format, va_list args) {
  // stb counts in int; a larger buffer is as good as the largest int.
  const int count = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  if (count == 0) {
    char dummy[1];
    va_list copy;
    va_copy(copy, args);
    const int n = stbsp_vsnprintf(dummy, 0, format, copy);
    va_end(copy);
    return n;
  }
  return stbsp_vsnprintf(buffer, count, format, args);
}

int Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace dosrt
