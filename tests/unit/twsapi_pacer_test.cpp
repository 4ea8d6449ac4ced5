// The outgoing pacer with a fake clock: no sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twsapi/pacer.h"

using namespace twsapi_detail;

namespace {

struct FakeClock {
    int64_t us = 1000000;
    MicrosClock fn() {
        return [this] { return us; };
    }
    void advanceMs(double ms) { us += int64_t(ms * 1000); }
};

struct Recorder {
    std::vector<std::string> sent;
    Pacer::SendFn fn() {
        return [this](const std::string& f) {
            sent.push_back(f);
            return true;
        };
    }
};

TEST(TokenBucket, BurstThenSteadyRate) {
    FakeClock clock;
    TokenBucket b(50, 50, clock.fn());
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(b.tryTake()) << i;
    EXPECT_FALSE(b.tryTake());
    EXPECT_EQ(20001, b.microsUntilToken());  // one token every 20 ms
    clock.advanceMs(19.9);
    EXPECT_FALSE(b.tryTake());
    clock.advanceMs(0.1);
    EXPECT_TRUE(b.tryTake());
    EXPECT_FALSE(b.tryTake());
    // A long pause refills only up to the burst.
    clock.advanceMs(10000);
    int taken = 0;
    while (b.tryTake()) ++taken;
    EXPECT_EQ(50, taken);
}

TEST(TokenBucket, ZeroRateIsOff) {
    FakeClock clock;
    TokenBucket b(0, 0, clock.fn());
    EXPECT_FALSE(b.enabled());
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(b.tryTake());
    EXPECT_EQ(0, b.microsUntilToken());
}

TEST(Pacer, QueuesInOrderAndDrainsAtTheRate) {
    FakeClock clock;
    Recorder out;
    Pacer p(50, 50, clock.fn());
    std::vector<std::string> events;
    p.setObserver([&](const char* e, size_t waited, long maxWaitMs) {
        events.push_back(std::string(e) + " " + std::to_string(waited) + " " +
                         std::to_string(maxWaitMs));
    });
    EXPECT_EQ(-1, p.dueMs());
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(p.submit(std::to_string(i), out.fn()));
    EXPECT_EQ(50u, out.sent.size());
    EXPECT_EQ(150u, p.queued());
    EXPECT_EQ((std::vector<std::string>{"queued 0 0"}), events);
    EXPECT_EQ(21, p.dueMs());  // 20 ms and a microsecond, rounded up

    // Nothing due yet: pumping sends nothing.
    clock.advanceMs(10);
    p.pump(out.fn());
    EXPECT_EQ(50u, out.sent.size());

    // Pump every 20 ms as the main loop would: one frame each turn, 150 turns = 3 s.
    for (int turn = 0; turn < 150; ++turn) {
        clock.advanceMs(20);
        p.pump(out.fn());
    }
    ASSERT_EQ(200u, out.sent.size());
    for (int i = 0; i < 200; ++i) ASSERT_EQ(std::to_string(i), out.sent[size_t(i)]);
    EXPECT_EQ(-1, p.dueMs());
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("drained 150 3010", events[1]);
}

// A request made while others wait must go behind them, even when a token is free by then.
TEST(Pacer, NewRequestNeverOvertakesTheQueue) {
    FakeClock clock;
    Recorder out;
    Pacer p(1, 1, clock.fn());
    p.submit("place 5", out.fn());
    p.submit("place 6", out.fn());
    clock.advanceMs(1000);
    p.submit("cancel 6", out.fn());
    EXPECT_EQ((std::vector<std::string>{"place 5", "place 6"}), out.sent);
    clock.advanceMs(1000);
    p.pump(out.fn());
    EXPECT_EQ((std::vector<std::string>{"place 5", "place 6", "cancel 6"}), out.sent);
}

TEST(Pacer, TurningPacingOffSendsEverything) {
    FakeClock clock;
    Recorder out;
    Pacer p(0, 0, clock.fn());
    for (int i = 0; i < 500; ++i) p.submit("x", out.fn());
    EXPECT_EQ(500u, out.sent.size());
    EXPECT_EQ(-1, p.dueMs());
}

TEST(Pacer, FailedSendAndClear) {
    FakeClock clock;
    Pacer p(1, 1, clock.fn());
    size_t dropped = 0;
    p.setObserver([&](const char* e, size_t n, long) {
        if (std::string(e) == "dropped") dropped = n;
    });
    EXPECT_FALSE(p.submit("a", [](const std::string&) { return false; }));
    Recorder out;
    p.submit("b", out.fn());
    p.submit("c", out.fn());
    EXPECT_EQ(2u, p.queued());
    p.clear();
    EXPECT_EQ(2u, dropped);
    EXPECT_EQ(-1, p.dueMs());
}

}  // namespace
