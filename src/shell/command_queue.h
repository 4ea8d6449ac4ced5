// The queue of parent lines between the stdin reader thread and the main loop.
//
// The reader thread appends; the main thread drains, holding stdinMutex for the whole drain, so
// the reader waits while a command runs. Every append wakes the session the main loop is waiting
// on, so a command does not sit out the rest of the broker wait.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class EReaderOSSignal;

// Lines exactly as read, line end included, oldest first. Guarded by stdinMutex.
extern std::deque<std::string> stdinMessages;
extern std::mutex stdinMutex;

// Appends a copy of `line` and wakes the registered signal, if any.
void addStdinMessage(const char* line);

// The signal of the session the main loop waits on, or nullptr. Must be cleared before that
// session is destroyed; afterwards no append touches it.
void setWakeSignal(EReaderOSSignal* signal);

// Hands every queued line, oldest first, to `handle` as a heap copy (zb_strdup) that `handle`
// may change in place; the copy is freed when `handle` returns. The line leaves the queue before
// `handle` runs.
void drainStdinMessages(const std::function<void(char* commandCopy)>& handle);

// Hands out, oldest first, only the queued lines for which `wanted` is true, the same way as
// drainStdinMessages; the other lines stay queued in their order.
void takeStdinMessages(const std::function<bool(const char* line)>& wanted,
                       const std::function<void(char* commandCopy)>& handle);

// Whether a line for which `wanted` is true (any line, when `wanted` is nullptr) is queued now.
bool stdinMessageWaiting(bool (*wanted)(const char* line));

// Waits until a line for which `wanted` is true is queued, or until `deadline`; true when such a
// line is waiting.
bool waitForStdinMessages(const std::function<bool(const char* line)>& wanted,
                          std::chrono::steady_clock::time_point deadline);

// Body of the reader thread: queues the lines of standard input until a line beginning with
// "quit" or the end of input. A line longer than 10239 characters is refused whole. A quit line
// also starts a watch that ends the process if the main loop is stuck writing to stdout.
void* stdinThread(void* arg);
// Starts the reader thread; from then on the main loop reads standard input too, whenever it is
// awake (in drainStdinMessages, takeStdinMessages, stdinMessageWaiting and the registered
// signal's wait), so that a line is taken at once. Standard input must be unbuffered (stdio
// holds none of it). False when the thread could not start.
bool startStdinThread();
// What standard input holds now, queued without waiting; nothing unless the thread was started.
void readStdinWithoutWaiting();
