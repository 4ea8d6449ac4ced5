/*
 * Holds the request rate under the limit without blocking. A frame goes out at once if nothing
 * waits and the window has room; otherwise it is queued, and later pump() calls send it in order.
 * Both routes take their slot from the same window, and the injected clock times both slots and
 * waits.
 */
#include "twsapi/pacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace twsapi_detail {

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// The window is this much longer than burst / rate (see RateWindow).
const double kWindowMargin = 0.05;

}  // namespace

RateWindow::RateWindow(double rate, double burst, MicrosClock clock) : clock_(std::move(clock)) {
    configure(rate, burst);
}

void RateWindow::configure(double rate, double burst) {
    sentUs_.clear();
    // Written as a negation so that a NaN rate also turns the limit off.
    if (!(rate > 0)) {
        capacity_ = 0;
        return;
    }
    // At least 1, because a capacity of 0 means off. Rate 50 and burst 50 give 50 sends per 1.05
    // seconds.
    capacity_ = size_t(std::max(1.0, std::floor(burst)));
    windowUs_ = int64_t(double(capacity_) / rate * 1e6 * (1.0 + kWindowMargin));
}

void RateWindow::record() {
    if (!enabled()) return;
    sentUs_.push_back(clock_());
    while (sentUs_.size() > capacity_) sentUs_.pop_front();
}

int64_t RateWindow::microsUntilFree() {
    if (!enabled() || sentUs_.size() < capacity_) return 0;
    // The front is the oldest of the last capacity_ sends; once it leaves the window, a slot is
    // free.
    int64_t until = sentUs_.front() + windowUs_ - clock_();
    return until > 0 ? until : 0;
}

bool RateWindow::tryTake() {
    if (!enabled()) return true;
    if (microsUntilFree() > 0) return false;
    record();
    return true;
}

// window_ is declared first and so copies clock before clock_ moves from it.
Pacer::Pacer(double rate, double burst, MicrosClock clock)
    : window_(rate, burst, clock), clock_(std::move(clock)) {}

void Pacer::configure(double rate, double burst) {
    window_.configure(rate, burst);
}

void Pacer::noteSent(const Pending& p) {
    ++waitedCount_;
    maxWaitUs_ = std::max(maxWaitUs_, clock_() - p.queuedUs);
}

bool Pacer::submit(std::string&& frame, const SendFn& send, RequestTag tag) {
    // Older frames go first, so the new one cannot overtake them.
    if (!queue_.empty() && !pump(send)) return false;
    if (queue_.empty() && window_.tryTake()) return send(frame);
    if (queue_.empty()) {
        waitedCount_ = 0;
        maxWaitUs_ = 0;
        if (observer_) observer_(PacingEvent::kQueued, 0, 0);
    }
    queue_.push_back(Pending{std::move(frame), clock_(), tag});
    return true;
}

bool Pacer::pump(const SendFn& send) {
    while (!queue_.empty() && window_.tryTake()) {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        noteSent(p);
        if (!send(p.frame)) return false;
        if (queue_.empty() && observer_)
            observer_(PacingEvent::kDrained, waitedCount_, long(maxWaitUs_ / 1000));
    }
    return true;
}

long Pacer::dueMs() {
    if (queue_.empty()) return -1;
    int64_t us = window_.microsUntilFree();
    // Rounds up, so 1 microsecond gives 1 ms and the caller does not wake too early.
    return long((us + 999) / 1000);
}

std::vector<RequestTag> Pacer::clear() {
    std::vector<RequestTag> dropped;
    if (queue_.empty()) return dropped;
    if (observer_) observer_(PacingEvent::kDropped, queue_.size(), 0);
    dropped.reserve(queue_.size());
    for (const Pending& p : queue_) dropped.push_back(p.tag);
    queue_.clear();
    return dropped;
}

}  // namespace twsapi_detail
