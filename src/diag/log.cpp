// First draft: the layout of the line; limits, the log file rules and the debug echo are being
// completed with the diagnostics work.
#include "diag/log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "protocol/output.h"

int debugMsgs = 0;

namespace {
bool logfileOpened = false;
FILE* logfile = nullptr;
struct timeval logStart = {0, 0};
}  // namespace

void printlog(const char* format, ...) {
    if (!logfileOpened) {
        logfileOpened = true;
        logfile = fopen("ostrel.log", "w");
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (logStart.tv_sec == 0) logStart = now;
    time_t secs = now.tv_sec;
    struct tm local;
    localtime_r(&secs, &local);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    long elapsedSec = now.tv_sec - logStart.tv_sec;
    long elapsedUsec = now.tv_usec - logStart.tv_usec;
    if (elapsedUsec < 0) {
        elapsedUsec += 1000000;
        elapsedSec -= 1;
    }
    char lineFormat[4096];
    snprintf(lineFormat, sizeof lineFormat, "[%s   %02d:%02d:%02d:%03d] %s\r\n", when,
             static_cast<int>(elapsedSec / 3600), static_cast<int>((elapsedSec / 60) % 60),
             static_cast<int>(elapsedSec % 60), static_cast<int>(elapsedUsec / 1000), format);
    char line[4096];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vsnprintf(line, sizeof line, lineFormat, args);
#pragma GCC diagnostic pop
    va_end(args);
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
    zb_out_write(line, static_cast<size_t>(n));
    zb_out_flush();
    if (logfile) {
        fwrite(line, 1, static_cast<size_t>(n), logfile);
        fflush(logfile);
    }
    if (debugMsgs) zb_out_printf("### %s", line);
}
