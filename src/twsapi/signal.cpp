#include "twsapi/signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

EReaderOSSignal::EReaderOSSignal(unsigned long waitTimeoutMs) : waitTimeoutMs_(waitTimeoutMs) {
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

EReaderOSSignal::~EReaderOSSignal() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
}

void EReaderOSSignal::issueSignal() {
    // One byte in the pipe is enough to end a wait; later ones are only written when the waiter
    // has taken the signal since.
    if (signalled_.exchange(true)) return;
    if (pipe_[1] >= 0) {
        const char byte = 1;
        ssize_t n;
        do {
            n = ::write(pipe_[1], &byte, 1);
        } while (n < 0 && errno == EINTR);
    }
}

void EReaderOSSignal::drainPipe() {
    char bytes[64];
    while (pipe_[0] >= 0 && ::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
}

void EReaderOSSignal::waitForSignal() {
    waitForSignalAtMost(waitTimeoutMs_);
}

void EReaderOSSignal::waitForSignalAtMost(unsigned long timeoutMs) {
    if (timeoutMs > waitTimeoutMs_) timeoutMs = waitTimeoutMs_;
    const bool wasSignalled = signalled_.load();
    bool pipeReadable = false;
    if (!wasSignalled) {
        struct pollfd fds[3] = {{pipe_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        const int watched = watched_.load();
        const int input = input_.load();
        if (watched >= 0) fds[count++].fd = watched;
        if (input >= 0) fds[count++].fd = input;
        if (input >= 0) waitingOnInput_.store(true);
        int n;
        do {
            n = ::poll(fds, count, static_cast<int>(timeoutMs));
        } while (n < 0 && errno == EINTR);
        waitingOnInput_.store(false);
        pipeReadable = n > 0 && fds[0].revents != 0;
    }
    // The flag goes before the pipe is emptied: a byte written after the flag was taken stays for
    // the next wait, which then returns once without cause; a signal is never lost.
    signalled_.store(false);
    if (wasSignalled || pipeReadable) drainPipe();
}
