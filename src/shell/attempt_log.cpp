/*
 * Thins out the log of connection attempts; attemptMade must follow each lineBefore, because its
 * result decides how the next attempt is logged.
 */
#include "shell/attempt_log.h"

#include <cstdio>

std::string ConnectionAttemptLog::lineBefore(uint64_t attempt, int port, int64_t nowSec) {
    char line[128];
    if (!inOutage) {
        snprintf(line, sizeof line, "Connection attempt %llu: port %d",
                 static_cast<unsigned long long>(attempt), port);
    } else {
        // Counted before the check: after a line at second 100, failed attempts at 130 and 160
        // give none, then "2 attempts".
        ++attemptsSinceLine;
        if (nowSec - lastLineSec < kIntervalSec) return std::string();
        snprintf(line, sizeof line,
                 "Connection attempt %llu: port %d (%llu attempts since the last line)",
                 static_cast<unsigned long long>(attempt), port,
                 static_cast<unsigned long long>(attemptsSinceLine));
    }
    lastLineSec = nowSec;
    attemptsSinceLine = 0;
    return line;
}

void ConnectionAttemptLog::attemptMade(bool connected) {
    inOutage = !connected;
}
