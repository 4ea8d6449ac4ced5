// Cost of the number text of the messages: "%f" through snprintf, as the templates wrote prices
// before, against zb_put_fixed6 (std::to_chars), which writes the same bytes. Not run by CTest.
//
//   build/<dir>/format_bench [values]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_timing.h"
#include "protocol/numbers.h"

int main(int argc, char** argv) {
    const long values = argc > 1 ? atol(argv[1]) : 5000000;
    // Prices as the broker sends them: cents and eighths around a few hundred dollars.
    auto price = [](long i) { return 100.0 + static_cast<double>(i % 40000) / (i & 1 ? 100 : 8); };
    char text[kFixed6Max + 8];
    unsigned long checksum = 0;
    const double viaPrintf = nanosPerCall(values, [&](long i) {
        checksum += static_cast<unsigned>(snprintf(text, sizeof text, "%f", price(i)));
    });
    const double viaToChars = nanosPerCall(values, [&](long i) {
        checksum += static_cast<unsigned long>(zb_put_fixed6(text, price(i)) - text);
    });
    long mismatches = 0;
    for (long i = 0; i < values; ++i) {
        char a[kFixed6Max + 8];
        snprintf(a, sizeof a, "%f", price(i));
        *zb_put_fixed6(text, price(i)) = '\0';
        if (strcmp(a, text) != 0) ++mismatches;
    }
    std::printf(
        "price as %%f: snprintf %.1f ns, to_chars %.1f ns (%.2fx); %ld values, %ld "
        "differ (checksum %lu)\n",
        viaPrintf, viaToChars, viaPrintf / viaToChars, values, mismatches, checksum);
    return mismatches == 0 ? 0 : 1;
}
