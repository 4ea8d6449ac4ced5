// When the connection loop logs its "Connection attempt N: port P" line.
//
// While TWS is down the loop tries about four ports a second; a line for each would fill the
// disk (23 MB a day). An outage logs its first attempt, then at most one line a minute that
// counts the attempts made since the last line. A connection ends the outage, so the next
// drop logs its first attempt again.
#pragma once

#include <cstdint>
#include <string>

class ConnectionAttemptLog {
  public:
    // The shortest time between two lines of one outage.
    static constexpr int64_t kIntervalSec = 60;

    // The line to log before attempt number `attempt` (from 1) on `port`, or "" for none.
    // `nowSec` is a monotonic clock in seconds.
    std::string lineBefore(uint64_t attempt, int port, int64_t nowSec);
    // The attempt just made connected (the outage, if any, is over) or failed.
    void attemptMade(bool connected);

  private:
    bool inOutage = false;
    int64_t lastLineSec = 0;
    // Attempts since the last line, this one included once it is counted.
    uint64_t attemptsSinceLine = 0;
};
