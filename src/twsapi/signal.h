// EReaderOSSignal: the one wake-up object of the main loop. The broker reader thread and the stdin
// reader thread both issue it; the main loop waits on it with a timeout.
#pragma once

#include <condition_variable>
#include <mutex>

class EReaderOSSignal {
public:
    explicit EReaderOSSignal(unsigned long waitTimeoutMs = 500);
    ~EReaderOSSignal();

    EReaderOSSignal(const EReaderOSSignal&) = delete;
    EReaderOSSignal& operator=(const EReaderOSSignal&) = delete;

    void issueSignal();
    // Returns when the signal was issued (since the last return) or after the timeout.
    void waitForSignal();
    // As waitForSignal, with a shorter bound for this one wait (for example the next paced send).
    void waitForSignalAtMost(unsigned long timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
    unsigned long waitTimeoutMs_;
};
