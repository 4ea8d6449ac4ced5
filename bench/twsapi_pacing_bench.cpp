// Outgoing pacing at the default rate: how long a burst of 500 requests takes to leave, pumped the
// way the session's main loop pumps, and what pacing adds to a single request when no burst is in
// progress. Not run by CTest.
//
//   build/<dir>/twsapi_pacing_bench [burst]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/unit/twsapi_wire_wrapper.h"
#include "twsapi/client.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Per-request cost of placeOrder through the client into a sink, bucket never empty.
double nsPerRequest(EClientSocket& client, bool paced, int rounds) {
    Contract c;
    c.symbol = "SPY";
    c.secType = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    Order o;
    o.action = "BUY";
    o.totalQuantity = 10;
    o.orderType = "MKT";
    o.account = "DU123456";
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
        // Refill outside the timed part: 40 requests stay within the burst of 50.
        client.setMaxMessageRate(paced ? 50 : 0, 50);
        auto t = Clock::now();
        for (int i = 0; i < 40; ++i) client.placeOrder(i, c, o);
        total += std::chrono::duration<double, std::nano>(Clock::now() - t).count();
    }
    return total / (40.0 * rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int burst = argc > 1 ? std::atoi(argv[1]) : 500;
    WireTestWrapper wrapper;
    EReaderOSSignal signal(500);
    EClientSocket client(&wrapper, &signal);
    std::vector<Clock::time_point> sentAt;
    sentAt.reserve(size_t(burst));
    bool recording = false;
    client.attachTestSink(157, [&](const std::string&) {
        if (recording) sentAt.push_back(Clock::now());
    });

    nsPerRequest(client, false, 2000);  // warm-up
    double paced = 1e18, unpaced = 1e18;
    for (int i = 0; i < 5; ++i) {
        paced = std::min(paced, nsPerRequest(client, true, 2000));
        unpaced = std::min(unpaced, nsPerRequest(client, false, 2000));
    }
    std::printf(
        "single placeOrder, no burst in progress: %.0f ns paced, %.0f ns unpaced, %.0f ns added\n",
        paced, unpaced, paced - unpaced);

    client.setMaxMessageRate(50, 50);
    recording = true;
    auto start = Clock::now();
    for (int i = 0; i < burst; ++i) client.cancelOrder(i);
    size_t turns = 0;
    while (client.nextPacedSendDueMs() >= 0) {
        signal.waitForSignalAtMost(static_cast<unsigned long>(client.nextPacedSendDueMs()));
        client.sendPacedRequests();
        ++turns;
    }
    double drained = secondsSince(start);
    // The worst one-second window must stay at burst + rate.
    size_t worst = 0;
    for (size_t i = 0, j = 0; i < sentAt.size(); ++i) {
        while (sentAt[i] - sentAt[j] >= std::chrono::seconds(1)) ++j;
        if (i - j + 1 > worst) worst = i - j + 1;
    }
    std::printf(
        "burst of %d requests at 50 a second: drained in %.3f s over %zu pump turns; "
        "busiest second carried %zu requests\n",
        burst, drained, turns, worst);
    return sentAt.size() == size_t(burst) ? 0 : 1;
}
