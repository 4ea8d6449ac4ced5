#include "diag/assertion.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/log.h"
#include "protocol/output.h"

void zb_assertion_failed(const char* file, int line, const char* format, ...) {
    char text[4096];
    int n = snprintf(text, sizeof text, "Assertion failed in %s, line %d: ", file, line);
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
        va_end(args);
    } else {
        snprintf(text + n, sizeof text - static_cast<size_t>(n), "(no description)");
    }
    printlog("%s", text);
    // The crash path cannot flush standard output; what the turn wrote before must not be lost.
    zb_out_flush();
    // SIGABRT's handler logs the call stack and ends the process with status -10.
    abort();
}

char* zb_strdup(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(length));
    if (copy) memcpy(copy, text, length);
    return copy;
}
