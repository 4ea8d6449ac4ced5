/*
 * Sorts the command line into four cases and acts on it before the rest of start-up runs.
 * parseArguments only classifies and writes nothing; handleArguments takes its choice and either
 * returns, so that main goes on, or writes one answer to standard output and ends the process.
 * Since main calls it first, the start-up line is still unread and no signal handler is installed
 * at that point.
 */
#include "shell/arguments.h"

#include <cstring>

#include "diag/signals.h"
#include "protocol/messages.h"
#include "protocol/output.h"

namespace {

// Refusals of the command line, as for the start-up line.
constexpr int kRefusedStatus = 255;

}  // namespace

// The 255 here is typed by hand and has to change together with kRefusedStatus.
const char kUsageText[] =
    "Usage: ostrel              (run; the parent writes on stdin and reads stdout)\n"
    "       ostrel --help | --version\n"
    "\n"
    "ostrel links a parent application to TWS or IB Gateway on 127.0.0.1. The parent writes\n"
    "the start-up line, then one command per line on standard input, and reads one JSON\n"
    "message per line on standard output: only lines that begin with \"{\" are messages,\n"
    "the others are the log.\n"
    "\n"
    "Start-up line: empty (normal mode), \"sellAll\" (sell every account at market) or\n"
    "\"sellAll CODE\" (one account).\n"
    "Commands: quit, showVersion;, checkAccounts;, openOrder; {...}, changeOrder; {...},\n"
    "  cancelOrder; {...}, acknowledgeOrder; {...}, monitorETFs; LIST,\n"
    "  updateMonitoredETFs; LIST\n"
    "\n"
    "Settings (environment):\n"
    "  OSTREL_TWS_PORTS         ports tried in turn (7496,4001,7497,4002; paper first:\n"
    "                           7497,4002)\n"
    "  OSTREL_LOG_FILE          the log file (ostrel.log in the working directory); the\n"
    "                           previous run's log is kept as FILE.1\n"
    "  OSTREL_DEBUG_ACCOUNTS    debug account codes: log lines echoed behind \"### \"\n"
    "  OSTREL_TWS_MAX_MSG_RATE  most messages a second sent to TWS (50; 0: no limit)\n"
    "\n"
    "Exit status: 0 after quit, SIGINT, SIGTERM or SIGPIPE; 255 for a refused argument,\n"
    "setting or start-up line; 246 after a crash or a failed internal check.\n"
    "\n"
    "See ostrel(1), the protocol reference (protocol.md in ostrel's documentation) and\n"
    "ostrel-demo, which runs a short session against the bundled simulator.\n";

// The count is checked before argv[1] is read, so an argc of 0 is refused without touching argv.
// The match is exact: "--help" alone gives kHelp, but "--help x" has argc 3 and is refused.
ArgumentsChoice parseArguments(int argc, const char* const* argv) {
    if (argc == 1) return ArgumentsChoice::kRun;
    if (argc == 2 && strcmp(argv[1], "--help") == 0) return ArgumentsChoice::kHelp;
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return ArgumentsChoice::kVersion;
    return ArgumentsChoice::kRefused;
}

void handleArguments(int argc, const char* const* argv) {
    switch (parseArguments(argc, argv)) {
        case ArgumentsChoice::kRun:
            return;
        case ArgumentsChoice::kHelp:
            // The size of the array counts its terminating zero, which the - 1 keeps out of the
            // output.
            zb_out_write(kUsageText, sizeof kUsageText - 1);
            // No break follows: the cases rely on zb_exit never returning.
            zb_exit(0);
        case ArgumentsChoice::kVersion:
            zb_out_printf("ostrel %d.%d\n", kProtocolMajor, kProtocolMinor);
            zb_exit(0);
        case ArgumentsChoice::kRefused:
            zb_out_printf("Wrong number of arguments!\n");
            zb_exit(kRefusedStatus);
    }
}
