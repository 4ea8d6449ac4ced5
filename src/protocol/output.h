// The one writer of standard output. Messages and log lines are assembled in memory and appended
// whole, so nothing can split a line; the buffer leaves with zb_out_flush(), which every log line
// calls and which the main loop calls at the end of every turn that wrote something.
#pragma once

#include <cstddef>
#include <string>

void zb_out_write(const char* data, size_t length);
void zb_out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zb_out_flush();
// Flushes only when something was written since the last flush; returns whether it did.
bool zb_out_flush_if_pending();
// Bytes written and not yet flushed: the main loop ends a turn when they reach its bound.
size_t zb_out_pending_bytes();

// Tests: from begin on, flushed output is collected in memory instead of going to fd 1.
void zb_out_capture_begin();
std::string zb_out_capture_end();
