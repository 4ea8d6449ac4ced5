// Cost of one fill (its execution, then its commission, with the addTransaction line and the
// seven log lines) as the book grows: 1000 working orders, and the time per fill measured over
// each step of the way up to 200 000 fills. A fill must not cost more on a big book than on a small
// one. Run from a scratch directory with stdout to /dev/null (the log file lands there):
//   cd /tmp && build/<dir>/fills_bench [fills [commission-first]] > /dev/null
// With commission-first every commission comes before its execution and waits in the queue.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_fill.h"
#include "bench_timing.h"
#include "diag/log.h"
#include "protocol/output.h"
#include "session/client.h"

int main(int argc, char** argv) {
    const long kFills = argc > 1 ? atol(argv[1]) : 200000;
    const bool commissionFirst = argc > 2 && std::string(argv[2]) == "commission-first";
    const long kOrders = 1000;
    helperClient hc;
    benchSession(hc);
    const std::string line = benchOrderLine(1000000);
    for (long i = 0; i < kOrders; ++i) hc.openNewOrders(line.data());
    const int64_t firstId = hc.getAccount("DU111111", 1).orders.front().orderId;

    // As in a pump turn: log lines leave with the turn's output.
    zb_log_defer_stdout_flush(true);
    long done = 0;
    auto fill = [&](long) {
        benchFill(hc, firstId + done % kOrders, done, commissionFirst);
        if (++done % 256 == 0) zb_out_flush();
    };
    // The CPU split, of this thread and of the whole process: the log file's write() per line is
    // made by the log's writer thread, whose time shows in the second.
    auto cpuMicros = [](const struct timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    struct rusage before;
    struct rusage beforeThread;
    getrusage(RUSAGE_SELF, &before);
    getrusage(RUSAGE_THREAD, &beforeThread);
    const long step = kFills / 10;
    double allNs = 0;
    while (done < kFills) {
        const long n = done + step > kFills ? kFills - done : step;
        const double ns = nanosPerCall(n, fill);
        allNs += ns * static_cast<double>(n);
        fprintf(stderr, "fills %7ld to %7ld on %ld orders: %6.2f us per fill\n", done - n + 1, done,
                kOrders, ns / 1000.0);
    }
    struct rusage after;
    struct rusage afterThread;
    getrusage(RUSAGE_SELF, &after);
    getrusage(RUSAGE_THREAD, &afterThread);
    auto perFill = [&](const struct timeval& from, const struct timeval& to) {
        return (cpuMicros(to) - cpuMicros(from)) / kFills;
    };
    fprintf(stderr, "all %ld fills: %.2f us per fill\n", kFills, allNs / 1000.0 / kFills);
    fprintf(stderr,
            "all %ld fills, CPU per fill: this thread user %.2f us, system %.2f us; the whole "
            "process user %.2f us, system %.2f us\n",
            kFills, perFill(beforeThread.ru_utime, afterThread.ru_utime),
            perFill(beforeThread.ru_stime, afterThread.ru_stime),
            perFill(before.ru_utime, after.ru_utime), perFill(before.ru_stime, after.ru_stime));
    zb_log_defer_stdout_flush(false);
    zb_out_flush();
    return 0;
}
