#include "twsapi/pacer.h"

#include <algorithm>
#include <chrono>

namespace twsapi_detail {

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TokenBucket::TokenBucket(double rate, double burst, MicrosClock clock)
    : rate_(0), burst_(0), tokens_(0), lastUs_(0), clock_(std::move(clock)) {
    configure(rate, burst);
}

void TokenBucket::configure(double rate, double burst) {
    rate_ = rate > 0 ? rate : 0;
    burst_ = std::max(1.0, burst);
    tokens_ = burst_;
    lastUs_ = clock_();
}

void TokenBucket::refill() {
    int64_t now = clock_();
    if (now > lastUs_) {
        tokens_ = std::min(burst_, tokens_ + double(now - lastUs_) * rate_ / 1e6);
        lastUs_ = now;
    }
}

bool TokenBucket::tryTake() {
    if (!enabled()) return true;
    refill();
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

int64_t TokenBucket::microsUntilToken() {
    if (!enabled()) return 0;
    refill();
    if (tokens_ >= 1.0) return 0;
    double us = (1.0 - tokens_) * 1e6 / rate_;
    return int64_t(us) + 1;
}

Pacer::Pacer(double rate, double burst, MicrosClock clock)
    : bucket_(rate, burst, clock), clock_(std::move(clock)) {}

void Pacer::configure(double rate, double burst) { bucket_.configure(rate, burst); }

void Pacer::noteSent(const Pending& p) {
    ++waitedCount_;
    maxWaitUs_ = std::max(maxWaitUs_, clock_() - p.queuedUs);
}

bool Pacer::submit(std::string&& frame, const SendFn& send) {
    if (!queue_.empty() && !pump(send)) return false;
    if (queue_.empty() && bucket_.tryTake()) return send(frame);
    if (queue_.empty()) {
        waitedCount_ = 0;
        maxWaitUs_ = 0;
        if (observer_) observer_("queued", 0, 0);
    }
    queue_.push_back(Pending{std::move(frame), clock_()});
    return true;
}

bool Pacer::pump(const SendFn& send) {
    while (!queue_.empty() && bucket_.tryTake()) {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        noteSent(p);
        if (!send(p.frame)) return false;
        if (queue_.empty() && observer_) observer_("drained", waitedCount_, long(maxWaitUs_ / 1000));
    }
    return true;
}

long Pacer::dueMs() {
    if (queue_.empty()) return -1;
    int64_t us = bucket_.microsUntilToken();
    return long((us + 999) / 1000);
}

void Pacer::clear() {
    if (!queue_.empty() && observer_) observer_("dropped", queue_.size(), 0);
    queue_.clear();
}

}  // namespace twsapi_detail
