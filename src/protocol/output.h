// The one writer of standard output. Messages and log lines are assembled in memory and appended
// whole, so nothing can split a line; the buffer leaves with zb_out_flush(), which every log line
// calls and which the main loop calls at the end of every turn that wrote something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void zb_out_write(const char* data, size_t length);
void zb_out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zb_out_flush();
// Run by every flush before it writes: the log uses it so that its file never lags behind what
// standard output shows. Set once, at start-up.
void zb_out_set_before_flush(void (*hook)());
// From now on zb_out_flush does nothing on the calling thread: what it writes leaves with the
// next flush of another thread (the main loop's). Such a thread never waits inside write().
// With false, the thread flushes again (the main loop after reading its input itself).
void zb_out_leave_flushing_to_other_threads(bool on = true);
// Flushes only when something was written since the last flush; returns whether it did.
bool zb_out_flush_if_pending();
// Bytes written and not yet flushed: the main loop ends a turn when they reach its bound.
size_t zb_out_pending_bytes();

// The process is ending (a signal, a crash, quit): from now on stdout only gets bounded attempts,
// which share one deadline about a second from the first call. A parent that does not read, or a
// writer stuck in write() with the lock, cannot hold the ending up longer. Async-signal-safe.
void zb_out_begin_ending();
// Monotonic nanoseconds (CLOCK_MONOTONIC) of that deadline; 0 before the ending began.
int64_t zb_out_ending_deadline_ns();
// The clock of those deadlines, for the other waits that count in nanoseconds. Async-signal-safe.
int64_t zb_monotonic_ns();
// How long the write() to stdout under way has lasted, in nanoseconds; 0 when none is.
int64_t zb_out_write_stuck_ns();
// Ending path: appends `data` to what waits and writes it all, unless the writer's lock or the
// pipe is not free before the deadline; then stdout is given up for good.
void zb_out_write_before_exit(const char* data, size_t length);
// Writes to `fd` until everything is out or the monotonic deadline passes; false when it did not
// all go. Never blocks past the deadline on a pipe. Async-signal-safe.
bool zb_write_fd_until(int fd, const char* data, size_t length, int64_t deadlineNs);

// Tests: from begin on, flushed output is collected in memory instead of going to fd 1.
void zb_out_capture_begin();
std::string zb_out_capture_end();
