#include "protocol/output.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "diag/signals.h"

namespace {

std::mutex outMutex;
std::string pending;
bool capturing = false;
std::string captured;

// When the write() under way began (monotonic ns), 0 between writes: a quit that the main loop
// cannot reach because it waits here is run by another thread.
std::atomic<int64_t> writeBeganNs{0};

void writeAll(const char* data, size_t length) {
    writeBeganNs.store(zb_monotonic_ns(), std::memory_order_relaxed);
    struct Done {
        ~Done() { writeBeganNs.store(0, std::memory_order_relaxed); }
    } done;
    while (length > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            // SIGPIPE is blocked in every thread, so a closed parent shows up here.
            if (errno == EPIPE) zb_broken_pipe();
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// How long an ending process keeps trying to get its last lines to the parent.
constexpr int64_t kEndingStdoutBudgetNs = 1000 * 1000 * 1000;

// Monotonic nanoseconds at which the ending gives up on stdout; 0 while the process is not ending.
std::atomic<int64_t> endingDeadlineNs{0};
// Set on threads whose output the main loop writes (zb_out_leave_flushing_to_other_threads).
thread_local bool flushesLeftToOthers = false;

// Run before each flush writes (the log file's queued lines go first).
std::atomic<void (*)()> beforeFlush{nullptr};

// Set when stdout was given up: the remaining lines go to the log file only.
std::atomic<bool> stdoutAbandoned{false};

}  // namespace

bool zb_write_fd_until(int fd, const char* data, size_t length, int64_t deadlineNs) {
    while (length > 0) {
        const int64_t left = deadlineNs - zb_monotonic_ns();
        if (left <= 0) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
        // A pipe that polls writable has room for PIPE_BUF bytes, so this write does not block.
        const size_t chunk = length < PIPE_BUF ? length : PIPE_BUF;
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int64_t zb_monotonic_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void zb_out_begin_ending() {
    int64_t unset = 0;
    endingDeadlineNs.compare_exchange_strong(unset, zb_monotonic_ns() + kEndingStdoutBudgetNs);
}

int64_t zb_out_ending_deadline_ns() {
    return endingDeadlineNs.load();
}

int64_t zb_out_write_stuck_ns() {
    const int64_t began = writeBeganNs.load(std::memory_order_relaxed);
    return began == 0 ? 0 : zb_monotonic_ns() - began;
}

void zb_out_write_before_exit(const char* data, size_t length) {
    if (stdoutAbandoned.load()) return;
    const int64_t deadline = endingDeadlineNs.load();
    // Tried rather than waited for: a writer stuck in write() with the lock holds it for good.
    std::unique_lock<std::mutex> lock(outMutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (zb_monotonic_ns() >= deadline) {
            stdoutAbandoned.store(true);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    pending.append(data, length);
    if (capturing) {
        captured += pending;
    } else if (!zb_write_fd_until(STDOUT_FILENO, pending.data(), pending.size(), deadline)) {
        stdoutAbandoned.store(true);
    }
    pending.clear();
}

void zb_out_write(const char* data, size_t length) {
    std::lock_guard<std::mutex> lock(outMutex);
    pending.append(data, length);
}

void zb_out_printf(const char* format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(copy);
        zb_out_write(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, copy);
    va_end(copy);
    zb_out_write(big.data(), static_cast<size_t>(n));
}

void zb_out_leave_flushing_to_other_threads(bool on) {
    flushesLeftToOthers = on;
}

void zb_out_set_before_flush(void (*hook)()) {
    beforeFlush.store(hook);
}

void zb_out_flush() {
    if (flushesLeftToOthers) return;
    if (void (*hook)() = beforeFlush.load(std::memory_order_relaxed)) hook();
    std::lock_guard<std::mutex> lock(outMutex);
    if (pending.empty()) return;
    if (capturing) {
        captured += pending;
    } else {
        writeAll(pending.data(), pending.size());
    }
    pending.clear();
}

bool zb_out_flush_if_pending() {
    {
        std::lock_guard<std::mutex> lock(outMutex);
        if (pending.empty()) return false;
    }
    zb_out_flush();
    return true;
}

size_t zb_out_pending_bytes() {
    std::lock_guard<std::mutex> lock(outMutex);
    return pending.size();
}

void zb_out_capture_begin() {
    zb_out_flush();
    std::lock_guard<std::mutex> lock(outMutex);
    capturing = true;
    captured.clear();
}

std::string zb_out_capture_end() {
    zb_out_flush();
    std::lock_guard<std::mutex> lock(outMutex);
    capturing = false;
    std::string result;
    result.swap(captured);
    return result;
}
