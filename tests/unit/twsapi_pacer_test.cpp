// The outgoing pacer with a fake clock: no sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twsapi/pacer.h"

using namespace twsapi_detail;

namespace {

// Drives RateWindow and Pacer on time that is moved by hand, so limits can be checked to the
// millisecond. A window admits a set number of sends and then refuses until they have aged out; a
// pacer adds a queue, sending from submit while there is room and from pump once time has passed.
// FakeClock gives the time both to the code under test and to Recorder, which stamps each frame it
// receives, so tests advance the clock before they pump.
struct FakeClock {
    int64_t us = 1000000;
    MicrosClock fn() {
        return [this] { return us; };
    }
    void advanceMs(double ms) { us += int64_t(ms * 1000); }
};

struct Recorder {
    explicit Recorder(FakeClock* c) : clock(c) {}
    FakeClock* clock;
    std::vector<std::string> sent;
    std::vector<int64_t> sentUs;
    Pacer::SendFn fn() {
        return [this](const std::string& f) {
            sent.push_back(f);
            sentUs.push_back(clock->us);
            return true;
        };
    }
    // The most frames any one-second window carried.
    size_t busiestSecond() const {
        // Slides a window over the stamps, which must not decrease: j moves up until it is less
        // than a second behind i. Stamps 0, 999999 and 1000000 give 2, because frames exactly one
        // second apart fall in different windows.
        size_t worst = 0;
        for (size_t i = 0, j = 0; i < sentUs.size(); ++i) {
            while (sentUs[i] - sentUs[j] >= 1000000) ++j;
            worst = std::max(worst, i - j + 1);
        }
        return worst;
    }
};

TEST(RateWindow, BurstThenWaitsForTheWindow) {
    FakeClock clock;
    RateWindow w(50, 50, clock.fn());
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(w.tryTake()) << i;
    EXPECT_FALSE(w.tryTake());
    EXPECT_EQ(1050000, w.microsUntilFree());  // one second and its margin
    clock.advanceMs(1049);
    // Still closed at 1049 ms, open at 1050. Refused tries take no slot, or the next 50 would not
    // all fit.
    EXPECT_FALSE(w.tryTake());
    clock.advanceMs(1);
    // The whole first batch has left the window: the next 50 may go.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(w.tryTake()) << i;
    EXPECT_FALSE(w.tryTake());
}

TEST(RateWindow, UnaskedSendsCountAndZeroRateIsOff) {
    FakeClock clock;
    RateWindow w(2, 2, clock.fn());
    // A recorded send takes a slot without asking, so one of the two is left.
    w.record();
    EXPECT_TRUE(w.tryTake());
    EXPECT_FALSE(w.tryTake());

    RateWindow off(0, 0, clock.fn());
    EXPECT_FALSE(off.enabled());
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(off.tryTake());
    EXPECT_EQ(0, off.microsUntilFree());
}

// The property TWS enforces: whatever the pump timing, no second carries more than 50.
TEST(Pacer, NoSecondCarriesMoreThanTheRate) {
    for (double pumpMs : {0.5, 7.0, 20.0, 333.0}) {
        SCOPED_TRACE(pumpMs);
        FakeClock clock;
        Recorder out(&clock);
        Pacer p(50, 50, clock.fn());
        for (int i = 0; i < 500; ++i) p.submit(std::to_string(i), out.fn());
        // The turn limit ends the loop if the queue never empties. At 0.5 ms a pump, nine waits of
        // 1050 ms take 18900 turns, well below it.
        for (int turn = 0; turn < 100000 && p.dueMs() >= 0; ++turn) {
            clock.advanceMs(pumpMs);
            p.pump(out.fn());
        }
        ASSERT_EQ(500u, out.sent.size());
        // Equality also shows that the full rate is used, not merely respected.
        EXPECT_EQ(50u, out.busiestSecond());
        for (int i = 0; i < 500; ++i) ASSERT_EQ(std::to_string(i), out.sent[size_t(i)]);
    }
}

TEST(Pacer, QueuesInOrderAndDrains) {
    FakeClock clock;
    Recorder out(&clock);
    Pacer p(50, 50, clock.fn());
    std::vector<std::string> events;
    p.setObserver([&](PacingEvent e, size_t waited, long maxWaitMs) {
        const char* name = e == PacingEvent::kQueued    ? "queued"
                           : e == PacingEvent::kDrained ? "drained"
                                                        : "dropped";
        events.push_back(std::string(name) + " " + std::to_string(waited) + " " +
                         std::to_string(maxWaitMs));
    });
    EXPECT_EQ(-1, p.dueMs());
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(p.submit(std::to_string(i), out.fn()));
    EXPECT_EQ(50u, out.sent.size());
    EXPECT_EQ(150u, p.queued());
    // One event marks the start of queueing, not one per waiting request.
    EXPECT_EQ((std::vector<std::string>{"queued 0 0"}), events);
    EXPECT_EQ(1050, p.dueMs());

    // Nothing due yet: pumping sends nothing.
    clock.advanceMs(1000);
    p.pump(out.fn());
    EXPECT_EQ(50u, out.sent.size());
    EXPECT_EQ(50, p.dueMs());

    // The main loop waits exactly until due each turn: 150 more in three windows.
    int turns = 0;
    // The clock moves by 50, 1050 and 1050 ms and ends 3150 ms after submission. That is the
    // longest wait in the drained event, next to the 150 requests that waited.
    while (p.dueMs() >= 0) {
        clock.advanceMs(double(p.dueMs()));
        p.pump(out.fn());
        ++turns;
    }
    EXPECT_EQ(3, turns);
    ASSERT_EQ(200u, out.sent.size());
    for (int i = 0; i < 200; ++i) ASSERT_EQ(std::to_string(i), out.sent[size_t(i)]);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("drained 150 3150", events[1]);
}

// A request made while others wait must go behind them, even when the window has room by then.
TEST(Pacer, NewRequestNeverOvertakesTheQueue) {
    FakeClock clock;
    Recorder out(&clock);
    Pacer p(1, 1, clock.fn());
    p.submit("place 5", out.fn());
    p.submit("place 6", out.fn());
    clock.advanceMs(1050);
    // submit itself gives the free slot to place 6, the head of the queue, and leaves cancel 6
    // waiting for another window.
    p.submit("cancel 6", out.fn());
    EXPECT_EQ((std::vector<std::string>{"place 5", "place 6"}), out.sent);
    clock.advanceMs(1050);
    p.pump(out.fn());
    EXPECT_EQ((std::vector<std::string>{"place 5", "place 6", "cancel 6"}), out.sent);
}

TEST(Pacer, TurningPacingOffSendsEverything) {
    FakeClock clock;
    Recorder out(&clock);
    Pacer p(0, 0, clock.fn());
    for (int i = 0; i < 500; ++i) p.submit("x", out.fn());
    EXPECT_EQ(500u, out.sent.size());
    EXPECT_EQ(-1, p.dueMs());
}

TEST(Pacer, FailedSendAndClear) {
    FakeClock clock;
    Pacer p(1, 1, clock.fn());
    size_t dropped = 0;
    p.setObserver([&](PacingEvent e, size_t n, long) {
        if (e == PacingEvent::kDropped) dropped = n;
    });
    EXPECT_FALSE(p.submit("a", [](const std::string&) { return false; }));
    Recorder out(&clock);
    p.submit("b", out.fn());
    p.submit("c", out.fn());
    // Both wait because the failed send of "a" still used up the single slot.
    EXPECT_EQ(2u, p.queued());
    p.clear();
    EXPECT_EQ(2u, dropped);
    EXPECT_EQ(-1, p.dueMs());
}

}  // namespace
