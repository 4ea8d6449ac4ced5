// The command table: which handler a parent line goes to.
#pragma once

#include <string>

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

// True for the lines that need no session ready for orders: quit, showVersion;, checkAccounts;
// and lines that are no command at all. They are answered at once in every state, ahead of the
// commands that wait for the session; while connected they go through dispatchCommand.
bool answeredInEveryState(const char* line);

// Runs such a line while no session is connected: checkAccounts; reports the connection status
// (not connected) and no accounts.
void dispatchWhileDisconnected(char* commandCopy);

// Ends the process as a quit line does, whichever thread calls it first; never returns.
[[noreturn]] void quitProcess();

// The name of a command line as the unknown-command error shows it: what comes before the first
// semicolon, blank or line end, at most 64 characters.
std::string commandNameOf(const char* line);
