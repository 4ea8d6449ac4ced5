#include "shell/dispatch.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "diag/assertion.h"
#include "diag/log.h"
#include "diag/signals.h"
#include "protocol/escape.h"
#include "protocol/messages.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/process_state.h"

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

// The unknown-command error quotes at most this much of the name, so a long line cannot make a
// long message.
constexpr size_t kUnknownNameCharactersMax = 64;

// The command line as received, without its own line end: a log line ends with the log's. A quit
// begins the ending here, so that a parent that no longer reads cannot hold even this line up.
void logProcessing(const char* commandCopy) {
    if (matchCommand(commandCopy) == Command::kQuit) zb_log_keep_only_this_thread();
    printlog("Processing command: %.*s", zb_length_before_line_end(commandCopy), commandCopy);
}

void refuseUnknown(const char* line) {
    printlog("ostrel: unknow command: %.*s", zb_length_before_line_end(line), line);
    writeCommandError(("Unknown command: " + commandNameOf(line)).c_str());
}

bool needsNoSession(Command command) {
    switch (command) {
        case Command::kQuit:
        case Command::kCheckAccounts:
        case Command::kShowVersion:
        case Command::kUnknown:
            return true;
        default:
            return false;
    }
}

// `session` is nullptr while not connected; then only the commands that need none may come.
void dispatchTo(helperClient* session, char* commandCopy) {
    logProcessing(commandCopy);
    const Command command = matchCommand(commandCopy);
    ZB_ASSERT_MSG(session != nullptr || needsNoSession(command), "dispatch: [%s] needs a session",
                  commandCopy);
    switch (command) {
        case Command::kQuit:
            quitProcess();
        case Command::kOpenOrder:
            session->openNewOrders(commandCopy);
            break;
        case Command::kCancelOrder:
            session->cancelOrder(commandCopy);
            break;
        case Command::kChangeOrder:
            session->changeExistingOrder(commandCopy);
            break;
        case Command::kAcknowledgeOrder:
            session->acknowledgeOrder(commandCopy);
            break;
        case Command::kCheckAccounts:
            // Not flushed: the log line after it takes it along.
            if (session == nullptr) {
                writeConnectionMessage(ConnectionStatus::kNotConnected);
                printlog("checkAccounts: not connected, no accounts.");
            } else {
                writeConnectionMessage(connectionStatus);
                session->checkAccounts(commandCopy);
            }
            break;
        case Command::kMonitorETFs:
            session->monitorETFs(commandCopy, 0);
            break;
        case Command::kUpdateMonitoredETFs:
            session->monitorETFs(commandCopy, 1);
            break;
        case Command::kShowVersion:
            writeVersionMessage();
            break;
        case Command::kUnknown:
            refuseUnknown(commandCopy);
            break;
    }
}

}  // namespace

void quitProcess() {
    // The main loop and the quit watch may both get here; the first one ends the process.
    static std::atomic<bool> quitting{false};
    if (quitting.exchange(true)) {
        for (;;) pause();
    }
    zb_log_keep_only_this_thread();
    printlog("quit received, quitting (how unexpected...)");
    zb_exit(0);
}

std::string commandNameOf(const char* line) {
    return utf8Prefix(std::string(line, strcspn(line, "; \t\r\n")), kUnknownNameCharactersMax);
}

bool answeredInEveryState(const char* line) {
    return needsNoSession(matchCommand(line));
}

Command matchCommand(const char* line) {
    for (const Row& row : kCommandTable) {
        if (strncmp(line, row.prefix, strlen(row.prefix)) == 0) return row.command;
    }
    return Command::kUnknown;
}

void dispatchCommand(helperClient& session, char* commandCopy) {
    dispatchTo(&session, commandCopy);
}

void dispatchWhileDisconnected(char* commandCopy) {
    dispatchTo(nullptr, commandCopy);
}
