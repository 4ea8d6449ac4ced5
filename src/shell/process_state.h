// Process-wide state that outlives every session object: the connection state last reported to
// the parent and the sell-all mode. Defined in shell/process_state.cpp; main thread only.
#pragma once

#include <cstdint>

// The status of the connection message. The parent reads these numbers: do not change them.
enum class ConnectionStatus : int32_t {
    kNothingYet = 0,    // nothing reported since the process started
    kNotConnected = 1,  // no connection to TWS or IB Gateway
    kBrokerLost = 2,    // connected, while TWS reports its own link to the broker as lost
    kConnected = 3,
};

// Sell-all mode. Armed by the start-up line; selling once the orders are placed, until the
// selected accounts hold nothing and have no unfinished order.
enum class SellAllMode : int32_t {
    kOff = 0,
    kSelling = 1,
    kArmed = 2,
};

extern ConnectionStatus connectionStatus;
extern SellAllMode sellAll;
// The account to liquidate; empty: every account. 11 characters and the terminator.
extern char sellAllAccount[12];
