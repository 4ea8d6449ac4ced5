// The command table: which handler a parent line goes to.
#pragma once

class helperClient;

enum class Command {
    kQuit,
    kOpenOrder,
    kCancelOrder,
    kChangeOrder,
    kAcknowledgeOrder,
    kCheckAccounts,
    kMonitorETFs,
    kUpdateMonitoredETFs,
    kShowVersion,
    kUnknown,
};

// The first row of the table whose prefix begins `line` (rows in dispatch order).
Command matchCommand(const char* line);

// Logs "Processing command: ..." and runs the line's handler on `session`. `commandCopy` is the
// caller's; handlers may change it in place and keep no pointer into it. "quit" ends the process.
void dispatchCommand(helperClient& session, char* commandCopy);
