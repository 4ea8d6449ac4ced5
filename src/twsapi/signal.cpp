#include "twsapi/signal.h"

#include <chrono>

EReaderOSSignal::EReaderOSSignal(unsigned long waitTimeoutMs) : waitTimeoutMs_(waitTimeoutMs) {}
EReaderOSSignal::~EReaderOSSignal() = default;

void EReaderOSSignal::issueSignal() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cond_.notify_one();
}

void EReaderOSSignal::waitForSignal() { waitForSignalAtMost(waitTimeoutMs_); }

void EReaderOSSignal::waitForSignalAtMost(unsigned long timeoutMs) {
    if (timeoutMs > waitTimeoutMs_) timeoutMs = waitTimeoutMs_;
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
    signalled_ = false;
}
