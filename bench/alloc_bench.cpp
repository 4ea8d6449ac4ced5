// Cost of one fill of an allocated order booked on a client account (its execution, then its
// commission, which rewrites that client's line), as the order's executions grow: 10 client
// accounts, and the time per fill over each step up to 20 000 executions; then the cost of
// spreading an order of 10 000 fills booked on the advisor account. Run from a scratch directory
// with stdout to /dev/null (the log file lands there):
//   cd /tmp && build/<dir>/alloc_bench [fills] > /dev/null
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"
#include "diag/log.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

const int kClients = 10;

ZBOrder& allocatedOrder(helperClient& hc, int64_t id) {
    ZBOrder order;
    order.orderId = id;
    order.IB_Ticker = "SPY";
    order.transactionType = "BUY";
    order.orderType = "MKT";
    order.faProfile = "BUY_SPY";
    order.quantity = 1000000;
    order.remaining = order.quantity;
    order.status = "Submitted";
    for (int c = 0; c < kClients; ++c) {
        order.allocatedAccounts.emplace_back("U" + std::to_string(100 + c), 1 + c);
    }
    ZBAccount& advisor = *hc.advisorAccount;
    advisor.orders.push_back(order);
    return advisor.orders.back();
}

void fill(helperClient& hc, int64_t id, long n, const std::string& account) {
    Execution e;
    e.orderId = id;
    e.execId = "0000e0d5." + std::to_string(id) + "." + std::to_string(n) + ".01";
    e.shares = 10;
    e.price = 100.0 + static_cast<double>(n % 7) / 100.0;
    e.acctNumber = account;
    Contract contract;
    contract.symbol = "SPY";
    hc.execDetails(-1, contract, e);
    CommissionReport report;
    report.execId = e.execId;
    report.commission = 1.0;
    hc.commissionReport(report);
}

}  // namespace

int main(int argc, char** argv) {
    const long kFills = argc > 1 ? atol(argv[1]) : 20000;
    helperClient hc;
    hc.client->attachTestSink(157, [](const std::string&) {});
    std::string list = "F100";
    for (int c = 0; c < kClients; ++c) list += ",U" + std::to_string(100 + c);
    hc.nextValidId(1);
    hc.managedAccounts(list);
    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    for (int a = 0; a <= kClients; ++a) hc.accountUpdateMultiEnd(2 + a);
    hc.completedOrdersEnd();
    zb_out_flush();

    allocatedOrder(hc, 500);
    zb_log_defer_stdout_flush(true);
    long done = 0;
    auto clientFill = [&](long) {
        fill(hc, 500, done, "U" + std::to_string(100 + done % kClients));
        if (++done % 256 == 0) zb_out_flush();
    };
    const long step = kFills / 10;
    while (done < kFills) {
        const long n = done + step > kFills ? kFills - done : step;
        const double ns = nanosPerCall(n, clientFill);
        fprintf(stderr, "client fills %6ld to %6ld of one order: %7.2f us per fill\n", done - n + 1,
                done, ns / 1000.0);
    }

    // The spread: 10 000 fills on the advisor account, then the status that completes the order.
    const int kAdvisorFills = 10000;
    ZBOrder& spread = allocatedOrder(hc, 501);
    spread.quantity = kAdvisorFills * 10;
    for (long n = 0; n < kAdvisorFills; ++n) fill(hc, 501, n, "F100");
    zb_out_flush();
    const double ns = nanosPerCall(1, [&](long) {
        hc.orderStatus(501, "Filled", spread.quantity, 0, 100.0, 0, 0, 100.0, 0, "", 0);
    });
    fprintf(stderr, "spreading %d advisor fills over %d clients: %.2f ms\n", kAdvisorFills,
            kClients, ns / 1e6);
    zb_log_defer_stdout_flush(false);
    zb_out_flush();
    return 0;
}
