// EReaderOSSignal: the one wake-up object of the main loop. The stdin reader thread issues it
// when it queues a line, the reader issues it when a turn left work behind; the main loop waits on
// it with a timeout. While a reader is attached, the wait also returns as soon as the TWS socket
// has something to read, so the one thread that does the work sleeps in a single poll.
#pragma once

#include <atomic>

class EReaderOSSignal {
  public:
    explicit EReaderOSSignal(unsigned long waitTimeoutMs = 500);
    ~EReaderOSSignal();

    EReaderOSSignal(const EReaderOSSignal&) = delete;
    EReaderOSSignal& operator=(const EReaderOSSignal&) = delete;

    // Any thread.
    void issueSignal();
    // Returns when the signal was issued (since the last return), when the watched descriptor is
    // readable, or after the timeout.
    void waitForSignal();
    // As waitForSignal, with a shorter bound for this one wait (for example the next paced send).
    void waitForSignalAtMost(unsigned long timeoutMs);

    // The descriptor the wait also watches for input; -1 for none. It must be unwatched before
    // it is closed.
    void watch(int fd) { watched_.store(fd); }
    // A second descriptor the wait watches: the parent's input, which the main loop reads itself
    // when it wakes. -1 for none.
    void watchInput(int fd) { input_.store(fd); }
    // Whether a wait is under way that watches the parent's input: that input then needs no
    // other reader. Any thread.
    bool waitingOnInput() const { return waitingOnInput_.load(); }

  private:
    void drainPipe();

    int pipe_[2] = {-1, -1};  // the self-pipe: issueSignal writes a byte, the wait reads them
    std::atomic<bool> signalled_{false};
    std::atomic<int> watched_{-1};
    std::atomic<int> input_{-1};
    std::atomic<bool> waitingOnInput_{false};
    unsigned long waitTimeoutMs_;
};
