#include "diag/signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "diag/log.h"
#include "protocol/output.h"

namespace {

constexpr int kStackFramesMax = 20;
// -10 as the process status the parent sees.
constexpr int kCrashExitStatus = 246;

std::atomic<bool> installed{false};
std::atomic<bool> crashing{false};

// backtrace_symbols_fd writes here and the crash handler reads each frame back, to log it as a
// line of its own without calling malloc.
int framePipe[2] = {-1, -1};

// strsignal is not async-signal-safe, so the crash signals' descriptions are taken beforehand.
char abortText[64];
char segvText[64];
char fpeText[64];

void copyDescription(char* to, size_t size, int signal) {
    const char* text = strsignal(signal);
    snprintf(to, size, "%s", text ? text : "Unknown signal");
}

void sigaddAll(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGPIPE);
}

void signalThreadBody() {
    sigset_t set;
    sigaddAll(&set);
    for (;;) {
        int caught = 0;
        if (sigwait(&set, &caught) == 0) sigIntFunction(caught);
    }
}

size_t appendText(char* out, size_t at, size_t size, const char* text) {
    while (*text && at < size) out[at++] = *text++;
    return at;
}

size_t appendNumber(char* out, size_t at, size_t size, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0 && at < size) out[at++] = digits[--n];
    return at;
}

}  // namespace

void zb_install_signal_handlers() {
    if (installed.exchange(true)) return;

    copyDescription(abortText, sizeof abortText, SIGABRT);
    copyDescription(segvText, sizeof segvText, SIGSEGV);
    copyDescription(fpeText, sizeof fpeText, SIGFPE);
    if (pipe2(framePipe, O_CLOEXEC) == 0) {
        fcntl(framePipe[0], F_SETFL, O_NONBLOCK);
        fcntl(framePipe[1], F_SETFL, O_NONBLOCK);
    } else {
        framePipe[0] = framePipe[1] = -1;
    }
    // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    sigset_t set;
    sigaddAll(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signalThreadBody).detach();

    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    action.sa_handler = sigAbortFunction;
    sigaction(SIGABRT, &action, nullptr);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGFPE, &action, nullptr);
}

void zb_broken_pipe() {
    // Process-directed, so the sigwait thread takes it whichever thread wrote.
    if (installed.load()) kill(getpid(), SIGPIPE);
}

void zb_exit(int status) {
    zb_log_keep_only_this_thread();
    // What waits goes out too, but never at the price of an exit that does not come; the log
    // file's queued lines first, as before any stdout write.
    zb_log_file_flush_before_exit();
    zb_out_write_before_exit("", 0);
    _exit(status);
}

void sigIntFunction(int signal) {
    zb_log_keep_only_this_thread();
    printlog("Signal caught: %s", strsignal(signal));
    printlog("Exiting ostrel");
    zb_exit(0);
}

void sigAbortFunction(int signal) {
    // A second crash on another thread waits for the first one to end the process.
    if (crashing.exchange(true)) {
        for (;;) pause();
    }
    zb_log_keep_only_this_thread();

    char text[256];
    size_t n = appendText(text, 0, sizeof text, "Signal caught: ");
    const char* description = signal == SIGSEGV ? segvText : signal == SIGFPE ? fpeText : abortText;
    n = appendText(text, n, sizeof text, description);
    printlog_signal_safe(text, n);

    void* frames[kStackFramesMax];
    int count = backtrace(frames, kStackFramesMax);
    if (count < 0) count = 0;
    n = appendText(text, 0, sizeof text, "Obtained ");
    n = appendNumber(text, n, sizeof text, static_cast<unsigned long>(count));
    n = appendText(text, n, sizeof text, " stack frames.");
    printlog_signal_safe(text, n);

    if (framePipe[1] >= 0) {
        char frame[4096];
        for (int i = 0; i < count; ++i) {
            backtrace_symbols_fd(&frames[i], 1, framePipe[1]);
            ssize_t got = read(framePipe[0], frame, sizeof frame);
            if (got <= 0) continue;
            // A description longer than the buffer is cut; its rest must not become the next frame.
            char rest[256];
            while (read(framePipe[0], rest, sizeof rest) > 0) {
            }
            size_t length = static_cast<size_t>(got);
            while (length > 0 && (frame[length - 1] == '\n' || frame[length - 1] == '\r')) --length;
            printlog_signal_safe(frame, length);
        }
    }
    _exit(kCrashExitStatus);
}
