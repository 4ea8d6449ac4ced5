// Cost of the order road: an openOrder command parsed, placed (encoded into a test sink) and
// stored; and one fill (execution, then its commission, with the addTransaction line) on a book
// that already holds many orders, where matching walks the book. Output goes to standard output;
// run from a scratch directory with stdout to /dev/null (the log file lands there):
//   cd /tmp && /work/main/build/<dir>/orders_bench > /dev/null
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "protocol/output.h"
#include "session/client.h"

int main() {
    helperClient hc;
    hc.client->attachTestSink(157, [](const std::string&) {});
    hc.nextOrderId = 1;
    hc.accountsDownload = 0;
    hc.getAccount("DU111111", 0);

    const char* line =
        "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"LMT\",\"lmtPrice\":412.5,"
        "\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":10,"
        "\"account\":\"DU111111\"}\n";
    const long kOrders = 1000;
    double place = nanosPerCall(kOrders, [&](long) { hc.openNewOrders(line); });

    // Fills spread over all orders (20 each by the end), so commission matching walks a book of
    // up to 20000 transactions.
    const int64_t first = 1;
    const long kFills = 20000;
    Contract contract;
    contract.symbol = "SPY";
    double fill = nanosPerCall(kFills, [&](long i) {
        Execution execution;
        execution.orderId = first + i % kOrders;
        execution.execId = "0000e0d5." + std::to_string(100000000 + i) + ".01.01";
        execution.shares = 1;
        execution.price = 412.5;
        execution.acctNumber = "DU111111";
        hc.execDetails(-1, contract, execution);
        CommissionReport report;
        report.execId = execution.execId;
        report.commission = 1.0;
        hc.commissionReport(report);
    });
    zb_out_flush();

    fprintf(stderr, "openOrder command -> placeOrder + stored record:           %.0f ns/order\n",
            place);
    fprintf(stderr,
            "execDetails + commissionReport -> addTransaction (%ld orders, %ld fills): %.0f ns/fill\n",
            kOrders, kFills, fill);
    return 0;
}
