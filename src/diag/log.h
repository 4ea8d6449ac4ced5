// The log: one time-stamped line per event, to standard output and to the log file, named by
// OSTREL_LOG_FILE ("ostrel.log" in the working directory by default).
//
// printlog may be called from any thread. The first call starts a new log file (the previous
// one, if any, is kept as "<name>.1") and fixes the origin of the elapsed-time field; every line
// is flushed to both places at once (a broker turn's lines to the file by a writer thread, see
// zb_log_defer_stdout_flush; a command's and a turn's lines to standard output with the next
// flush, see zb_log_hold_stdout_flush), so nothing already logged is lost when the process ends.
// A log line holds no line break of its own: callers logging text as received (a command line)
// leave its line end out, see zb_length_before_line_end.
#pragma once

#include <sys/time.h>

#include <cstddef>

// When non-zero every log line is echoed a second time on standard output, behind "### ".
extern int debugMsgs;

void printlog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While on, log lines of the calling thread are not flushed to standard output one by one: they
// leave with the next flush, which the main loop makes at the end of the turn. The log file keeps
// its flush per line, made by a writer thread as soon as it can, and every flush of standard
// output first waits for the lines logged before it to be in the file. The broker turn sets it,
// so a burst of fills costs the main loop no write per line.
void zb_log_defer_stdout_flush(bool on);
// Whether the calling thread's turn flushes standard output at its end: a message written now
// then leaves with it, one write for the whole turn.
bool zb_log_stdout_flush_deferred();
// While on, log lines of the calling thread are not flushed to standard output one by one either,
// but they go to the log file as they are logged, as ever. The main loop holds them while it runs
// commands: a command's log lines then leave with its answer in one write, and the parent wakes
// once for both.
void zb_log_hold_stdout_flush(bool on);

// The length of `text` without the line breaks at its end, for printlog's "%.*s".
int zb_length_before_line_end(const char* text);

// The same line layout written with async-signal-safe calls only (crash handlers), straight to
// fd 1 and to the log file, bypassing the stdout buffer. The local time uses the UTC offset seen
// by the last ordinary line. `message` holds no line end; it is cut to fit the line limit.
void printlog_signal_safe(const char* message, size_t length);

// Writes the lines still queued for the log file (those of a broker turn), waiting a bounded
// time for a write under way. For the ending thread, before _exit.
void zb_log_file_flush_before_exit();

// The process is ending on the calling thread: from now on only this thread logs, so that its
// closing lines are the last ones of the log. Async-signal-safe.
void zb_log_keep_only_this_thread();

// Tests only: replaces the clock (nullptr restores gettimeofday) and restarts the elapsed field,
// so that the next line fixes a new origin.
void zb_log_set_clock_for_test(void (*clock)(struct timeval* now));
