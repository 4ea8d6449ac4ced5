// Broken invariants end the process: the failed check is logged, then SIGABRT's handler logs the
// call stack and exits with status -10.
#pragma once

[[noreturn]] void zb_assertion_failed(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A newly allocated copy of text (caller frees it with free()), or nullptr when memory is out.
char* zb_strdup(const char* text);

#define ZB_ASSERT(cond)                                                \
    do {                                                               \
        if (!(cond)) zb_assertion_failed(__FILE__, __LINE__, nullptr); \
    } while (0)

#define ZB_ASSERT_MSG(cond, ...)                                           \
    do {                                                                   \
        if (!(cond)) zb_assertion_failed(__FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
