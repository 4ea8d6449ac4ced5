// How signals end the process.
//
// SIGINT, SIGTERM and SIGPIPE are blocked in every thread and taken by one thread with sigwait,
// so their handler logs from ordinary thread context. SIGABRT, SIGSEGV and SIGFPE arrive on the
// thread that caused them; their handler uses async-signal-safe calls only. Both end the process
// with _exit: the other threads are still running, and static destructors must not race them.
#pragma once

// Call once, before any other thread exists: the blocked mask is inherited by later threads.
void zb_install_signal_handlers();

// The stdout writer found the parent's end closed: the process ends as for SIGPIPE. Nothing
// happens before zb_install_signal_handlers (unit tests).
void zb_broken_pipe();

// Ends the process with `status` once the stdout buffer is out, or after about a second when
// the parent does not read (log lines are written to the log file first, as they come). Like the
// signal paths it skips static destructors, which would race the threads that are still running.
[[noreturn]] void zb_exit(int status);

// Logs "Signal caught: <description>" and "Exiting ostrel", exits with status 0.
[[noreturn]] void sigIntFunction(int signal);
// Logs "Signal caught: <description>", the call stack, exits with status -10.
[[noreturn]] void sigAbortFunction(int signal);
