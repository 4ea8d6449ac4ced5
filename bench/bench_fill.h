// The order road as the benchmarks drive it: a session without a socket, with one account and
// the download done; a limit order command; and one fill as the broker reports it.
#pragma once

#include <cstdio>
#include <string>

#include "session/client.h"

inline void benchSession(helperClient& hc) {
    hc.client->attachTestSink(157, [](const std::string&) {});
    hc.nextOrderId = 1;
    hc.accountsDownload = 0;
    hc.getAccount("DU111111", 0);
}

// An openOrder; line buying `quantity` SPY at 412.5 for the account.
inline std::string benchOrderLine(long quantity) {
    return "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"LMT\",\"lmtPrice\":412.5,"
           "\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":" +
           std::to_string(quantity) + ",\"account\":\"DU111111\"}\n";
}

// The execution with id number `n` for the order, then its commission, which writes the
// addTransaction line. The two records are filled in place, as a decoder would fill them: what is
// timed is the fill, not the building of the bench's own strings.
// With `commissionFirst`, the commission comes first: it waits in the queue, and the execution
// takes it from there.
inline void benchFill(helperClient& hc, int64_t orderId, long n, bool commissionFirst = false) {
    static const Contract contract = [] {
        Contract c;
        c.symbol = "SPY";
        return c;
    }();
    static Execution execution;
    static CommissionReport report;
    char id[32];
    const int length = snprintf(id, sizeof id, "0000e0d5.%ld.01.01", 100000000 + n);
    execution.orderId = orderId;
    execution.execId.assign(id, static_cast<size_t>(length));
    execution.shares = 1;
    execution.price = 412.5;
    execution.acctNumber = "DU111111";
    report.execId = execution.execId;
    report.commission = 1.0;
    if (commissionFirst) hc.commissionReport(report);
    hc.execDetails(-1, contract, execution);
    if (!commissionFirst) hc.commissionReport(report);
}
