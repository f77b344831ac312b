// NORVO_TEST_SLOW_BUILD is defined in the sanitizer build, where every program runs many
// times slower and with memory of its own: tests measure bounds and sizes on the default
// build and run smaller cases through the same checks there.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVO_TEST_SLOW_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NORVO_TEST_SLOW_BUILD 1
#endif
