// The log: one time-stamped line per event, to standard output and to "ostrel.log".
#pragma once

// When non-zero every log line is echoed a second time on standard output, behind "### ".
extern int debugMsgs;

void printlog(const char* format, ...) __attribute__((format(printf, 1, 2)));
