#include "protocol/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "diag/signals.h"

namespace {

std::mutex outMutex;
std::string pending;
bool capturing = false;
std::string captured;

void writeAll(const char* data, size_t length) {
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

}  // namespace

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

void zb_out_flush() {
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
