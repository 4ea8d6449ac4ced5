// Cost of the book paths: a position report on an account that already holds many tickers (the
// lookup walks them), an accountValue update after the download, and the accounts report of a
// large advisor book. Output goes to standard output; run from a scratch directory with stdout
// to /dev/null (the log file lands there):
//   cd /tmp && /work/main/build/<dir>/book_bench > /dev/null
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "protocol/output.h"
#include "session/client.h"

int main() {
    helperClient hc;
    hc.client->attachTestSink(157, [](const std::string&) {});

    // 100 accounts, 50 positions and 10 orders each.
    const int kAccounts = 100, kPositions = 50, kOrders = 10;
    std::string list;
    for (int a = 0; a < kAccounts; ++a) list += (a ? ",DU" : "DU") + std::to_string(100000 + a);
    hc.nextValidId(1);
    hc.managedAccounts(list);
    for (ZBAccount& account : hc.m_accounts) {
        for (int p = 0; p < kPositions; ++p) {
            Contract contract;
            contract.symbol = "T" + std::to_string(p);
            hc.addOrUpdatePosition(account.name, contract, 100 + p, 10.0 + p);
        }
        for (int o = 0; o < kOrders; ++o) {
            ZBOrder order;
            order.orderId = static_cast<int64_t>(account.orders.size()) + 1;
            order.IB_Ticker = "T1";
            order.transactionType = "BUY";
            order.orderType = "LMT";
            order.status = "Submitted";
            order.warning = "Order held\nwhile checking";
            account.orders.push_back(order);
        }
    }
    hc.positionEnd();
    hc.openOrderEnd();
    for (int a = 0; a < kAccounts; ++a) hc.accountUpdateMultiEnd(2 + a);
    hc.completedOrdersEnd();
    zb_out_flush();

    Contract last;
    last.symbol = "T49";  // the last ticker of the account, so the lookup walks all 50
    const std::string lastAccount = hc.m_accounts.back().name;  // and getAccount all 100
    double position = nanosPerCall(200000, [&](long i) {
        hc.addOrUpdatePosition(lastAccount, last, static_cast<int32_t>(i & 1023), 10.0);
    });
    zb_out_flush();

    double value = nanosPerCall(200000, [&](long) {
        hc.accountUpdateMulti(2, lastAccount, "", "NetLiquidation", "100000.25", "USD");
    });

    double report = nanosPerCall(200, [&](long) { hc.sendAccountsStatus(); });

    fprintf(stderr,
            "position update (account 100 of 100, ticker 50 of 50), log + message: %.0f ns\n",
            position);
    fprintf(stderr, "accountValue after the download, log + message + flush:            %.0f ns\n",
            value);
    fprintf(stderr, "accounts report, 100 accounts x 50 positions x 10 orders:          %.0f us\n",
            report / 1000.0);
    return 0;
}
