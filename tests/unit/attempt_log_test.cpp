// When the connection loop logs its attempt line: the first attempt of an outage, then at most
// once a minute with the count, and again first thing after a connection.
#include "shell/attempt_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Attempt {
    int64_t atSec;
    bool connects;
    const char* want;  // the line before it, "" for none
};

void play(const std::vector<Attempt>& attempts) {
    ConnectionAttemptLog log;
    uint64_t number = 0;
    for (const Attempt& a : attempts) {
        ++number;
        SCOPED_TRACE("attempt " + std::to_string(number));
        EXPECT_EQ(a.want, log.lineBefore(number, 7496, a.atSec));
        log.attemptMade(a.connects);
    }
}

}  // namespace

TEST(AttemptLogTest, AnOutageLogsItsFirstAttemptThenOnceAMinute) {
    std::vector<Attempt> attempts = {{1000, false, "Connection attempt 1: port 7496"}};
    // Four attempts a second for just under a minute: silent.
    for (int i = 0; i < 235; ++i) attempts.push_back({1000 + 1 + i / 4, false, ""});
    // 60 s after the last line: the count covers every attempt since it, this one included.
    attempts.push_back(
        {1060, false, "Connection attempt 237: port 7496 (236 attempts since the last line)"});
    attempts.push_back({1061, false, ""});
    attempts.push_back({1119, false, ""});
    attempts.push_back(
        {1120, false, "Connection attempt 240: port 7496 (3 attempts since the last line)"});
    play(attempts);
}

TEST(AttemptLogTest, AConnectionEndsTheOutage) {
    play({
        {10, true, "Connection attempt 1: port 7496"},
        // The connection dropped: the first attempt of the new outage is logged at once.
        {20, false, "Connection attempt 2: port 7496"},
        {21, false, ""},
        // An attempt inside an outage that connects is not logged ("Connected to" says it).
        {22, true, ""},
        {23, false, "Connection attempt 5: port 7496"},
        {24, false, ""},
    });
}
