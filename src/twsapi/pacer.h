// Outgoing pacing: TWS accepts 50 messages a second from a client and answers more with error
// 100 and a disconnect. Every request passes a rate window; one that finds it full waits
// in a FIFO queue (so a change or cancellation never overtakes its order) until the main loop's
// next sendPacedRequests(). Callers never block. Internal to twsapi/; single-threaded (main
// thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace twsapi_detail {

// Microseconds on a monotonic clock; injectable so tests need no sleeps.
using MicrosClock = std::function<int64_t()>;
int64_t steadyMicros();

// At most `burst` sends in any window of burst / rate seconds (50 in any second by default). A
// plain token bucket would let a full bucket go out and then refill at the rate, so one second
// could carry burst + rate messages: TWS counts every second and drops the connection for that.
// The window is a little longer than its nominal length, because TWS stamps messages when it reads
// them, and a delayed first batch must not meet the next batch in its second.
class RateWindow {
  public:
    // rate in sends per second; rate <= 0 turns the limit off (every take succeeds).
    RateWindow(double rate, double burst, MicrosClock clock);

    void configure(double rate, double burst);
    bool enabled() const { return capacity_ > 0; }
    bool tryTake();
    // Records a send that was not asked (the hand-shake's startApi): it still counts.
    void record();
    // Microseconds until a take would succeed; 0 when it would now.
    int64_t microsUntilFree();

  private:
    size_t capacity_ = 0;  // sends per window; 0: off
    int64_t windowUs_ = 0;
    std::deque<int64_t> sentUs_;  // the last capacity_ send times, oldest first
    MicrosClock clock_;
};

// What the pacer tells its observer.
enum class PacingEvent {
    kQueued,   // a request first has to wait
    kDrained,  // the queue is empty again: waited = requests that waited, maxWaitMs = the longest
    kDropped,  // the connection went away with requests queued: waited = how many were never sent
};

// What a queued frame is: the request's name and the id it carries (-1: none), so that a frame a
// lost connection leaves unsent can be reported for what it was.
struct RequestTag {
    const char* request = "";
    long id = -1;
};

class Pacer {
  public:
    using Observer = std::function<void(PacingEvent event, size_t waited, long maxWaitMs)>;
    // Sends one whole frame; false when the connection failed.
    using SendFn = std::function<bool(const std::string& frame)>;

    Pacer(double rate, double burst, MicrosClock clock);

    void configure(double rate, double burst);
    void setObserver(Observer o) { observer_ = std::move(o); }

    // Sends the frame now if the window has room and nothing waits, else queues it. False only
    // when a send failed.
    bool submit(std::string&& frame, const SendFn& send, RequestTag tag = RequestTag());
    // Sends every queued frame the window has room for now. False only when a send failed.
    bool pump(const SendFn& send);
    // Milliseconds until the next queued frame may go, rounded up; -1 when nothing waits.
    long dueMs();
    // Counts a frame sent past the queue (startApi) in the window.
    void recordUnpaced() { window_.record(); }
    // Forgets queued frames (the connection is gone) and tells what they were, oldest first.
    std::vector<RequestTag> clear();
    size_t queued() const { return queue_.size(); }

  private:
    struct Pending {
        std::string frame;
        int64_t queuedUs;
        RequestTag tag;
    };
    void noteSent(const Pending& p);

    RateWindow window_;
    MicrosClock clock_;
    std::deque<Pending> queue_;
    Observer observer_;
    size_t waitedCount_ = 0;
    int64_t maxWaitUs_ = 0;
};

}  // namespace twsapi_detail
