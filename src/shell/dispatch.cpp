#include "shell/dispatch.h"

#include <cstring>

#include "diag/log.h"
#include "diag/signals.h"
#include "protocol/messages.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

struct Row {
    const char* prefix;
    Command command;
};

// Tried in this order; "quit" matches any line that begins with it, a longer word included.
const Row kCommandTable[] = {
    {"quit", Command::kQuit},
    {"openOrder;", Command::kOpenOrder},
    {"cancelOrder;", Command::kCancelOrder},
    {"changeOrder;", Command::kChangeOrder},
    {"acknowledgeOrder;", Command::kAcknowledgeOrder},
    {"checkAccounts;", Command::kCheckAccounts},
    {"monitorETFs;", Command::kMonitorETFs},
    {"updateMonitoredETFs;", Command::kUpdateMonitoredETFs},
    {"showVersion;", Command::kShowVersion},
};

}  // namespace

Command matchCommand(const char* line) {
    for (const Row& row : kCommandTable) {
        if (strncmp(line, row.prefix, strlen(row.prefix)) == 0) return row.command;
    }
    return Command::kUnknown;
}

void dispatchCommand(helperClient& session, char* commandCopy) {
    printlog("Processing command: %s", commandCopy);
    switch (matchCommand(commandCopy)) {
        case Command::kQuit:
            printlog("quit received, quitting (how unexpected...)");
            zb_exit(0);
        case Command::kOpenOrder:
            session.openNewOrders(commandCopy);
            break;
        case Command::kCancelOrder:
            session.cancelOrder(commandCopy);
            break;
        case Command::kChangeOrder:
            session.changeExistingOrder(commandCopy);
            break;
        case Command::kAcknowledgeOrder:
            session.acknowledgeOrder(commandCopy);
            break;
        case Command::kCheckAccounts:
            // Not flushed: the first log line of checkAccounts takes it along.
            writeConnectionMessage(connectionStatus);
            session.checkAccounts(commandCopy);
            break;
        case Command::kMonitorETFs:
            session.monitorETFs(commandCopy, 0);
            break;
        case Command::kUpdateMonitoredETFs:
            session.monitorETFs(commandCopy, 1);
            break;
        case Command::kShowVersion:
            writeVersionMessage();
            break;
        case Command::kUnknown:
            printlog("ostrel: unknow command: %s", commandCopy);
            break;
    }
}
