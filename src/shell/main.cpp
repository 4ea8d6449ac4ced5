// Process entry: start-up, the stdin reader thread and the endless connection loop.
//
// Everything the process does for the parent happens on this thread: commands are dispatched
// here and every broker callback runs inside processMessages(). The session object lives for
// one connection attempt; what outlives it is in process_state.cpp and the command queue.
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/log.h"
#include "diag/signals.h"
#include "protocol/messages.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/arguments.h"
#include "shell/attempt_log.h"
#include "shell/command_queue.h"
#include "shell/dispatch.h"
#include "shell/line_reader.h"
#include "shell/process_state.h"
#include "shell/startup.h"

namespace {

// After every full rotation over the default four ports the loop rests this long, so a machine
// without TWS is not hammered.
constexpr int kAttemptsPerPause = 4;
constexpr unsigned kPauseSec = 1;
// Refusals of the command line and of the start-up line.
constexpr int kRefusedStatus = 255;

// quit, showVersion;, checkAccounts; and lines that are no command need no session ready for
// orders: they are answered at once in every state, while the other commands wait, in order,
// for a ready session. `session` is nullptr while not connected.
void answerCommandsOfEveryState(helperClient* session) {
    zb_log_hold_stdout_flush(true);
    takeStdinMessages(answeredInEveryState, [session](char* commandCopy) {
        if (session) {
            dispatchCommand(*session, commandCopy);
        } else {
            dispatchWhileDisconnected(commandCopy);
        }
    });
    zb_log_hold_stdout_flush(false);
    zb_out_flush_if_pending();
}

// The rest between rotations; those commands are still answered at once meanwhile.
void pauseAnsweringCommands(unsigned seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        answerCommandsOfEveryState(nullptr);
    } while (waitForStdinMessages(answeredInEveryState, deadline));
}

int64_t monotonicSec() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    handleArguments(argc, argv);
    std::vector<int> IBports;
    std::string portsError;
    if (!parseTwsPorts(getenv("OSTREL_TWS_PORTS"), &IBports, &portsError)) {
        zb_out_printf("%s\n", portsError.c_str());
        zb_exit(kRefusedStatus);
    }
    std::string rateError;
    if (!checkMaxMessageRate(getenv("OSTREL_TWS_MAX_MSG_RATE"), &rateError)) {
        zb_out_printf("%s\n", rateError.c_str());
        zb_exit(kRefusedStatus);
    }

    zb_install_signal_handlers();
    // Read a byte at a time, the start-up line leaves the rest of the input where the readers of
    // the commands find it.
    setvbuf(stdin, nullptr, _IONBF, 0);
    printlog("Press ENTER to continue (or command+ENTER):");

    // A start-up line too long to be one is dropped like a command line that long: normal mode,
    // and the parent hears of it after the version message, which always comes first.
    size_t startupLineLength = 0;
    bool startupLineTooLong = false;
    {
        std::string startupLine;
        const LineRead read = readCommandLine(stdin, &startupLine, &startupLineLength);
        startupLineTooLong = read == LineRead::kTooLong;
        if (!applyStartupLine(startupLine.c_str())) zb_exit(kRefusedStatus);
    }

    printlog("ostrel version %d.%d", kProtocolMajor, kProtocolMinor);
    printlog("sizeof(long): %u, sizeof(long long): %u, sizeof(unsigned long long): %u.",
             static_cast<unsigned>(sizeof(long)), static_cast<unsigned>(sizeof(long long)),
             static_cast<unsigned>(sizeof(unsigned long long)));
    writeVersionMessage();
    zb_out_flush();
    if (startupLineTooLong) refuseLongCommandLine(startupLineLength);

    if (!startStdinThread()) {
        printlog("Starting the stdin reader thread failed!");
        zb_exit(kRefusedStatus);
    }

    // Unsigned, so the count wraps instead of overflowing; 2^64 is a multiple of any rotation
    // length that matters here.
    uint64_t connectionAttempts = 0;
    ConnectionAttemptLog attemptLog;
    for (;;) {
        helperClient* session = new helperClient();
        setWakeSignal(&session->signal);
        // A command that can run now ends the broker turn early, so it never waits behind a
        // burst.
        session->commandsWaiting = [session] {
            return stdinMessageWaiting(session->readyForCommands() ? nullptr
                                                                   : answeredInEveryState);
        };
        const int port = IBports[connectionAttempts % IBports.size()];
        const std::string attemptLine =
            attemptLog.lineBefore(connectionAttempts + 1, port, monotonicSec());
        if (!attemptLine.empty()) printlog("%s", attemptLine.c_str());
        // A TWS that is starting may take seconds to answer the hand-shake.
        session->client->setConnectWaitHook([] { answerCommandsOfEveryState(nullptr); });
        session->connect("", port, 0);
        ++connectionAttempts;
        attemptLog.attemptMade(session->isConnected());

        while (session->isConnected()) {
            if (connectionStatus == ConnectionStatus::kNothingYet ||
                connectionStatus == ConnectionStatus::kNotConnected) {
                changeConnectionStatus(ConnectionStatus::kConnected);
            }
            // Commands wait, in order, until the session knows its next order id and its
            // accounts: before that an order would take a wrong id and find no account.
            if (session->readyForCommands()) {
                // A command's log lines leave with its answer, in the flush below.
                zb_log_hold_stdout_flush(true);
                drainStdinMessages(
                    [session](char* commandCopy) { dispatchCommand(*session, commandCopy); });
                zb_log_hold_stdout_flush(false);
            } else {
                answerCommandsOfEveryState(session);
            }
            // One flush a turn, after the commands and before the broker wait: the answers and
            // the previous broker turn's output do not sit out the wait, and a quit that came
            // with the wake-up ends the process before anything waits on a parent that no
            // longer reads.
            zb_out_flush_if_pending();
            session->processMessages();
        }
        // What TWS sent before the end is news for the parent, and so are the orders that never
        // left: all of it comes before the parent hears that the connection is gone.
        session->processMessagesAfterClose();
        zb_out_flush_if_pending();
        changeConnectionStatus(ConnectionStatus::kNotConnected);
        answerCommandsOfEveryState(nullptr);

        if (connectionAttempts % kAttemptsPerPause == 0) pauseAnsweringCommands(kPauseSec);
        setWakeSignal(nullptr);
        delete session;
    }
}
