// Outgoing pacing: TWS accepts about 50 messages a second from a client and answers more with
// error 100 and a disconnect. Every request passes a token bucket; one that finds no token waits
// in a FIFO queue (so a change or cancellation never overtakes its order) until the main loop's
// next sendPacedRequests(). Callers never block. Internal to twsapi/; single-threaded (main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace twsapi_detail {

// Microseconds on a monotonic clock; injectable so tests need no sleeps.
using MicrosClock = std::function<int64_t()>;
int64_t steadyMicros();

class TokenBucket {
public:
    // rate in tokens per second; rate <= 0 turns the bucket off (every take succeeds).
    TokenBucket(double rate, double burst, MicrosClock clock);

    void configure(double rate, double burst);
    bool enabled() const { return rate_ > 0; }
    bool tryTake();
    // Microseconds until a token is there; 0 when one is there now.
    int64_t microsUntilToken();

private:
    void refill();

    double rate_;
    double burst_;
    double tokens_;
    int64_t lastUs_;
    MicrosClock clock_;
};

class Pacer {
public:
    // event is "queued" when a request first has to wait, "drained" when the queue is empty
    // again (waited = requests that waited, maxWaitMs = the longest wait) and "dropped" when the
    // connection went away with requests still queued (waited = how many were never sent).
    using Observer = std::function<void(const char* event, size_t waited, long maxWaitMs)>;
    // Sends one whole frame; false when the connection failed.
    using SendFn = std::function<bool(const std::string& frame)>;

    Pacer(double rate, double burst, MicrosClock clock);

    void configure(double rate, double burst);
    void setObserver(Observer o) { observer_ = std::move(o); }

    // Sends the frame now if a token is free and nothing waits, else queues it. False only when a
    // send failed.
    bool submit(std::string&& frame, const SendFn& send);
    // Sends every queued frame that has a token now. False only when a send failed.
    bool pump(const SendFn& send);
    // Milliseconds until the next queued frame may go, rounded up; -1 when nothing waits.
    long dueMs();
    // Forgets queued frames (the connection is gone).
    void clear();
    size_t queued() const { return queue_.size(); }

private:
    struct Pending {
        std::string frame;
        int64_t queuedUs;
    };
    void noteSent(const Pending& p);

    TokenBucket bucket_;
    MicrosClock clock_;
    std::deque<Pending> queue_;
    Observer observer_;
    size_t waitedCount_ = 0;
    int64_t maxWaitUs_ = 0;
};

}  // namespace twsapi_detail
