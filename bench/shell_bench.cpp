// Cost of the paths every command and every event takes: one log line (formatted, written to
// stdout and the log file, both flushed), the JSON escaping of a broker text, and one queued
// command through the queue and the dispatcher. Run with stdout to /dev/null from a scratch
// directory (the log file lands there):
//   cd /tmp && /work/main/build/<dir>/shell_bench > /dev/null
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "diag/log.h"
#include "protocol/escape.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/command_queue.h"
#include "shell/dispatch.h"

int main() {
    const long kLines = 200000;
    double logLine = nanosPerCall(kLines, [](long i) {
        printlog("Order %ld: status Submitted, filled %d of %d at %f", i, 10, 100, 412.5);
    });

    const std::string text =
        "Order rejected - reason:\"The order size exceeds\" the limit\nof 500 shares \xe2\x82\xac.";
    const long kEscapes = 1000000;
    size_t sink = 0;
    double escape = nanosPerCall(kEscapes, [&](long) { sink += escapeJson(text).size(); });

    helperClient session;
    const long kCommands = 200000;
    double command = nanosPerCall(kCommands, [&](long) {
        addStdinMessage("showVersion;\n");
        drainStdinMessages([&](char* copy) { dispatchCommand(session, copy); });
    });
    zb_out_flush();

    fprintf(stderr, "printlog, one line to stdout and ostrel.log:      %.0f ns/line\n", logLine);
    fprintf(stderr, "escapeJson, %zu-byte broker text:                 %.0f ns/text (%zu)\n",
            text.size(), escape, sink % 10);
    fprintf(stderr, "queue + dispatch showVersion (1 log line):        %.0f ns/command\n", command);
    return 0;
}
