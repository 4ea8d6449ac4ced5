// Throughput of the market-data paths: a price tick turned into its priceUpdated line, a broker
// notice routed to a warning, and a fund list parsed. Output goes to standard output; run with
// stdout to /dev/null from a scratch directory (the log file lands there):
//   cd /tmp && /work/main/build/<dir>/market_bench > /dev/null
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "market/fund_list.h"
#include "protocol/output.h"
#include "session/client.h"

int main() {
    helperClient hc;
    hc.client->attachTestSink(157, [](const std::string&) {});
    hc.nextOrderId = 1;

    std::string list = "monitorETFs; ";
    for (int i = 0; i < 100; ++i)
        list += (i ? "," : "") + std::string("F") + std::to_string(i) + "/ARCA";
    std::vector<char> line(list.begin(), list.end());
    line.push_back('\0');
    hc.monitorETFs(line.data(), 0);

    const long kTicks = 2000000;
    TickAttrib attrib;
    double tick = nanosPerCall(kTicks, [&](long i) {
        // the last fund of 100, so the lookup walks the whole list
        hc.tickPrice(100, (i & 1) ? 1 : 2, 400.0 + (i & 255) * 0.01, attrib);
        if ((i & 63) == 63) zb_out_flush();  // a pump turn's worth of ticks per flush
    });
    zb_out_flush();

    const long kNotices = 200000;
    double notice = nanosPerCall(
        kNotices, [&](long) { hc.error(-1, 2104, "Market data farm connection is OK:usfarm"); });

    const long kParses = 20000;
    std::vector<FundToken> tokens;
    const char* error = nullptr;
    double parse = nanosPerCall(kParses, [&](long) {
        if (!parseFundList(list.c_str(), 0, &tokens, &error)) std::abort();
    });

    fprintf(stderr, "tickPrice (100 funds, last one) + priceUpdated line: %.0f ns/tick\n", tick);
    fprintf(stderr, "error 2104 -> log line + warning message:           %.0f ns/report\n", notice);
    fprintf(stderr, "parseFundList, 100 tokens:                          %.0f ns/list\n", parse);
    return 0;
}
