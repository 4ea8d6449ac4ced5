#include "shell/command_queue.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/assertion.h"
#include "diag/log.h"
#include "protocol/output.h"
#include "shell/dispatch.h"
#include "shell/line_reader.h"
#include "twsapi/signal.h"

std::deque<std::string> stdinMessages;
std::mutex stdinMutex;

namespace {

// Notified with every queued line, for the waits between connection attempts. Used with
// stdinMutex.
std::condition_variable stdinQueued;

// Guards wakeSignal, so that the main loop can clear it before destroying its session while the
// reader thread is about to issue it.
std::mutex wakeMutex;
EReaderOSSignal* wakeSignal = nullptr;

void wakeMainLoop() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    if (wakeSignal) wakeSignal->issueSignal();
}

// Standard input has one reader at a time: the reader thread, or the main loop in its wait and
// between the slices of a turn, whichever is awake first. A command is then taken at once by a
// main loop that is busy or waiting, with no thread to wake on the way.
std::mutex stdinReadMutex;
CommandLineSplitter stdinSplitter;  // guarded by stdinReadMutex
// Set once the reader thread runs; the main loop reads only then (never in unit tests).
std::atomic<bool> stdinShared{false};
// When the main loop last looked at standard input itself (steady clock, ns). The reader thread
// keeps off it while the main loop looks often or sleeps watching it: two threads woken by one
// line can land on one CPU, and then one of them waits out the other's time slice, milliseconds
// on a command that should take a hundred microseconds.
std::atomic<int64_t> mainLoopLookedNs{0};
// How long the main loop may go without looking at standard input before the reader thread
// reads it: the waits between connection attempts, or a main loop stuck in a write to stdout
// with a quit on its way.
constexpr int kHandOverMs = 20;
// Set while the main loop reads standard input itself: it takes the lines it queues before it
// waits again, so they need no wake-up (three system calls a command).
thread_local bool mainLoopReading = false;

bool mainLoopTakesInput() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        if (wakeSignal && wakeSignal->waitingOnInput()) return true;
    }
    return zb_monotonic_ns() - mainLoopLookedNs.load() < int64_t{kHandOverMs} * 1000000;
}
// False after the end of input or a quit line: nothing more is read.
std::atomic<bool> stdinOpen{true};

void endInput() {
    stdinOpen.store(false);
    printlog("stdinThread: exiting.");
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        if (wakeSignal) wakeSignal->watchInput(-1);
    }
    wakeMainLoop();
}

// A quit waits its turn behind the commands before it, but not behind a parent that no longer
// reads: when the main loop has been stuck in a write to stdout for this long, this thread ends
// the process itself, and the commands still queued are not run.
constexpr int64_t kQuitStuckWriteNs = 500 * 1000 * 1000;
constexpr useconds_t kQuitWatchPeriodUs = 20 * 1000;

void* quitWatch(void*) {
    for (;;) {
        usleep(kQuitWatchPeriodUs);
        // The main loop took the quit: its ending is bounded on its own.
        if (zb_out_ending_deadline_ns() != 0) return nullptr;
        if (zb_out_write_stuck_ns() >= kQuitStuckWriteNs) {
            zb_log_keep_only_this_thread();
            printlog(
                "quit: standard output has taken no line for %d ms; the commands queued "
                "before the quit are not run",
                static_cast<int>(kQuitStuckWriteNs / 1000000));
            quitProcess();
        }
    }
}

void watchTheQuit() {
    static std::atomic<bool> watching{false};
    if (watching.exchange(true)) return;
    pthread_t watch;
    // Without the watch the quit still comes whenever the parent reads again.
    if (pthread_create(&watch, nullptr, quitWatch, nullptr) == 0) pthread_detach(watch);
}

// Queues the line the splitter just ended, or refuses it; false for a quit line.
bool takeLine() {
    if (stdinSplitter.tooLong()) {
        refuseLongCommandLine(stdinSplitter.length());
        wakeMainLoop();
        return true;
    }
    const std::string& line = stdinSplitter.line();
    const bool quit = strncmp(line.c_str(), "quit", 4) == 0;
    // First: the queue's lock may be held by a main loop that is stuck in a write.
    if (quit) watchTheQuit();
    addStdinMessage(line.c_str());
    return !quit;
}

// Reads what standard input holds now, at most `reads` times, without waiting, and queues its
// lines. Called with stdinReadMutex held.
void readAvailableInput(int reads) {
    while (reads-- > 0 && stdinOpen.load()) {
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&ready, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A last line without its line end still counts.
            if (stdinSplitter.finish()) takeLine();
            endInput();
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (stdinSplitter.push(buffer[i]) && !takeLine()) {
                endInput();
                return;
            }
        }
    }
}

}  // namespace

void readStdinWithoutWaiting() {
    if (!stdinShared.load() || !stdinOpen.load()) return;
    mainLoopLookedNs.store(zb_monotonic_ns());
    std::unique_lock<std::mutex> lock(stdinReadMutex, std::try_to_lock);
    // The reader thread is at it: the lines are on their way.
    if (!lock.owns_lock()) return;
    // As on the reader thread, a refusal or the closing log line only joins the stdout buffer:
    // a parent that stops reading must not hold up the quit that may come behind it.
    zb_out_leave_flushing_to_other_threads(true);
    mainLoopReading = true;
    readAvailableInput(1);
    mainLoopReading = false;
    zb_out_leave_flushing_to_other_threads(false);
}

void addStdinMessage(const char* line) {
    {
        std::lock_guard<std::mutex> lock(stdinMutex);
        stdinMessages.emplace_back(line);
    }
    stdinQueued.notify_all();
    if (!mainLoopReading) wakeMainLoop();
}

void setWakeSignal(EReaderOSSignal* signal) {
    std::lock_guard<std::mutex> lock(wakeMutex);
    wakeSignal = signal;
    if (signal && stdinShared.load() && stdinOpen.load()) signal->watchInput(STDIN_FILENO);
}

void drainStdinMessages(const std::function<void(char* commandCopy)>& handle) {
    readStdinWithoutWaiting();
    std::lock_guard<std::mutex> lock(stdinMutex);
    while (!stdinMessages.empty()) {
        char* commandCopy = zb_strdup(stdinMessages.front().c_str());
        ZB_ASSERT_MSG(commandCopy != nullptr, "out of memory copying a command");
        stdinMessages.pop_front();
        handle(commandCopy);
        free(commandCopy);
    }
}

void takeStdinMessages(const std::function<bool(const char* line)>& wanted,
                       const std::function<void(char* commandCopy)>& handle) {
    readStdinWithoutWaiting();
    std::lock_guard<std::mutex> lock(stdinMutex);
    for (auto it = stdinMessages.begin(); it != stdinMessages.end();) {
        if (!wanted(it->c_str())) {
            ++it;
            continue;
        }
        char* commandCopy = zb_strdup(it->c_str());
        ZB_ASSERT_MSG(commandCopy != nullptr, "out of memory copying a command");
        it = stdinMessages.erase(it);
        handle(commandCopy);
        free(commandCopy);
    }
}

bool stdinMessageWaiting(bool (*wanted)(const char* line)) {
    readStdinWithoutWaiting();
    std::lock_guard<std::mutex> lock(stdinMutex);
    if (wanted == nullptr) return !stdinMessages.empty();
    for (const std::string& line : stdinMessages) {
        if (wanted(line.c_str())) return true;
    }
    return false;
}

bool waitForStdinMessages(const std::function<bool(const char* line)>& wanted,
                          std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(stdinMutex);
    return stdinQueued.wait_until(lock, deadline, [&wanted] {
        for (const std::string& line : stdinMessages) {
            if (wanted(line.c_str())) return true;
        }
        return false;
    });
}

void* stdinThread(void*) {
    // This thread's lines and refusals only join the stdout buffer; the main loop writes them. A
    // parent that stops reading then blocks the main loop alone, never this thread inside the
    // writer's lock, which a quit that is on its way must be able to take.
    zb_out_leave_flushing_to_other_threads();
    while (stdinOpen.load()) {
        if (mainLoopTakesInput()) {
            usleep(kHandOverMs * 1000);
            continue;
        }
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&ready, 1, kHandOverMs);
        if (n < 0 && errno != EINTR) {
            endInput();
            break;
        }
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(stdinReadMutex);
        readAvailableInput(64);
    }
    return nullptr;
}

bool startStdinThread() {
    stdinShared.store(true);
    pthread_t reader;
    if (pthread_create(&reader, nullptr, stdinThread, nullptr) != 0) return false;
    pthread_detach(reader);
    return true;
}
