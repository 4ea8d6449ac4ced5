// Cost of the order road: an openOrder command parsed, placed (encoded into a test sink) and
// stored; and one fill (execution, then its commission, with the addTransaction line) on a book
// that already holds many orders (fills_bench takes the book to 200 000 fills). Output goes to
// standard output; run from a scratch directory with stdout to /dev/null (the log file lands
// there):
//   cd /tmp && /work/main/build/<dir>/orders_bench > /dev/null
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_fill.h"
#include "bench_timing.h"
#include "protocol/output.h"
#include "session/client.h"

int main() {
    helperClient hc;
    benchSession(hc);

    const std::string line = benchOrderLine(10);
    const long kOrders = 1000;
    double place = nanosPerCall(kOrders, [&](long) { hc.openNewOrders(line.data()); });

    // Fills spread over all orders (20 each by the end), so commission matching walks a book of
    // up to 20000 transactions.
    const int64_t first = 1;
    const long kFills = 20000;
    double fill = nanosPerCall(kFills, [&](long i) { benchFill(hc, first + i % kOrders, i); });
    zb_out_flush();

    fprintf(stderr, "openOrder command -> placeOrder + stored record:           %.0f ns/order\n",
            place);
    fprintf(
        stderr,
        "execDetails + commissionReport -> addTransaction (%ld orders, %ld fills): %.0f ns/fill\n",
        kOrders, kFills, fill);
    return 0;
}
