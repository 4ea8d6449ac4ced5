// The command table and the queue between the stdin reader and the main loop.
#include "shell/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "diag/signals.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/command_queue.h"
#include "shell/process_state.h"
#include "twsapi/signal.h"

namespace {

// Pins how matchCommand compares: from the first character, case-sensitively, with the semicolon
// as part of each name except quit. So "quitter" still quits, while " quit", "showVersion" without
// its semicolon and "ShowVersion;" are unknown.
TEST(DispatchTest, Prefixes) {
    struct Case {
        const char* line;
        Command want;
    };
    const Case kCases[] = {
        {"quit\n", Command::kQuit},
        {"quitter\n", Command::kQuit},
        {"quit", Command::kQuit},
        {"qui\n", Command::kUnknown},
        {" quit\n", Command::kUnknown},
        {"openOrder; {}\n", Command::kOpenOrder},
        {"openOrder;{}\n", Command::kOpenOrder},
        {"openOrder {}\n", Command::kUnknown},
        {"cancelOrder; {}\n", Command::kCancelOrder},
        {"changeOrder; {}\n", Command::kChangeOrder},
        {"acknowledgeOrder; {}\n", Command::kAcknowledgeOrder},
        {"checkAccounts;\n", Command::kCheckAccounts},
        {"monitorETFs; SPY\n", Command::kMonitorETFs},
        {"updateMonitoredETFs; SPY\n", Command::kUpdateMonitoredETFs},
        {"showVersion;\n", Command::kShowVersion},
        {"showVersion\n", Command::kUnknown},
        {"ShowVersion;\n", Command::kUnknown},
        {"\n", Command::kUnknown},
        {"", Command::kUnknown},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.want, matchCommand(c.line));
    }
}

// Log lines begin with "[...] "; this keeps the message and line end.
std::vector<std::string> linesOf(const std::string& out) {
    // Splits at '\n' and keeps it, along with a '\r' before it, so the tests can tell log lines,
    // which end in "\r\n", from messages, which end in "\n".
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // For a last line without '\n', end becomes the last character. With "ab", end is 1, the
        // line is the whole text and start becomes 2, which ends the loop.
        if (end == std::string::npos) end = out.size() - 1;
        std::string line = out.substr(start, end + 1 - start);
        // The log prefix has a fixed length of 37 characters. Messages begin with '{' and pass
        // unchanged. If the prefix format changes, this number has to change with it, or the
        // comparisons below fail.
        if (line[0] == '[') line = line.substr(37);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Uses a session that was never connected: these answers come from the shell itself. Whole output
// is compared, so an extra line or a different order fails too.
TEST(DispatchTest, AnswersOfTheShell) {
    helperClient session;
    struct Case {
        std::string line;
        std::vector<std::string> want;
    };
    const Case kCases[] = {
        // The command's own line end stays out of the log line: no blank line follows it.
        {"showVersion;\n",
         {"Processing command: showVersion;\r\n",
          "{\"msgType\":\"version\",\"major\":3,\"minor\":2}\n"}},
        {"showVersion\r\n",
         {"Processing command: showVersion\r\n", "ostrel: unknow command: showVersion\r\n",
          "{\"msgType\":\"error\",\"msg\":\"Unknown command: showVersion\"}\n"}},
        {"\n",
         {"Processing command: \r\n", "ostrel: unknow command: \r\n",
          "{\"msgType\":\"error\",\"msg\":\"Unknown command: \"}\n"}},
        // A piece of a longer line has no line end to leave out.
        {"showVersion",
         {"Processing command: showVersion\r\n", "ostrel: unknow command: showVersion\r\n",
          "{\"msgType\":\"error\",\"msg\":\"Unknown command: showVersion\"}\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        zb_out_capture_begin();
        // dispatchCommand takes a writable buffer, so each row hands it a copy and the table stays
        // as it is.
        std::string copy = c.line;
        dispatchCommand(session, &copy[0]);
        EXPECT_EQ(c.want, linesOf(zb_out_capture_end()));
    }
}

TEST(DispatchTest, UnknownCommandNames) {
    struct Case {
        std::string line;
        std::string want;
    };
    // The name ends at a semicolon, at white space including a tab, or after 64 bytes. A quote
    // does not end it and is returned unescaped. The cut may go one byte past the limit to keep a
    // character whole: 63 letters and the two bytes of the last one give 65.
    const Case kCases[] = {
        {"hello\n", "hello"},
        {"showversion;\n", "showversion"},
        {"checkAccounts\r\n", "checkAccounts"},
        {"openOrder {\"a\":1}\n", "openOrder"},
        {"say\"hi\tthere\n", "say\"hi"},
        {std::string(70, 'x') + "\n", std::string(64, 'x')},
        // 63 ASCII characters and a two-byte one: the cut keeps the sequence whole.
        {std::string(63, 'x') + "\xc3\xa9zz\n", std::string(63, 'x') + "\xc3\xa9"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.want, commandNameOf(c.line.c_str()));
    }
}

// Splits the commands into those the shell can answer without a broker and those that have to wait
// for a session. Unknown and empty lines belong to the first group, so their sender gets an error
// at once and not after the connection is up.
TEST(DispatchTest, ShellCommandsAreAnsweredInEveryState) {
    for (const char* line : {"quit\n", "showVersion;\n", "checkAccounts;\n", "hello\n", "\n"}) {
        EXPECT_TRUE(answeredInEveryState(line)) << line;
    }
    // These act on orders or market data, so the predicate has to leave them to be handled with a
    // session.
    for (const char* line :
         {"openOrder; {}\n", "cancelOrder; {}\n", "changeOrder; {}\n", "acknowledgeOrder; {}\n",
          "monitorETFs; SPY/ARCA\n", "updateMonitoredETFs; SPY#\n"}) {
        EXPECT_FALSE(answeredInEveryState(line)) << line;
    }

    struct Case {
        const char* line;
        std::vector<std::string> want;
    };
    // The disconnected path takes no session. Its replies to showVersion and to an unknown command
    // match those of dispatchCommand; checkAccounts repeats the connection status and then logs
    // that there are no accounts.
    const Case kCases[] = {
        {"checkAccounts;\n",
         {"Processing command: checkAccounts;\r\n", "{\"msgType\":\"connection\",\"status\":1}\n",
          "checkAccounts: not connected, no accounts.\r\n"}},
        {"showVersion;\n",
         {"Processing command: showVersion;\r\n",
          "{\"msgType\":\"version\",\"major\":3,\"minor\":2}\n"}},
        {"hello\n",
         {"Processing command: hello\r\n", "ostrel: unknow command: hello\r\n",
          "{\"msgType\":\"error\",\"msg\":\"Unknown command: hello\"}\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        zb_out_capture_begin();
        std::string copy = c.line;
        dispatchWhileDisconnected(&copy[0]);
        EXPECT_EQ(c.want, linesOf(zb_out_capture_end()));
    }
}

TEST(DispatchTest, QuitWhileDisconnectedEndsTheProcessWithStatus0) {
    // The command really ends the process, so it runs in a child. The threadsafe style starts that
    // child by running the test program again instead of continuing in a plain fork, which matters
    // because other tests here start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An array rather than a string literal, since the function takes a char*.
    char line[] = "quit\n";
    EXPECT_EXIT(dispatchWhileDisconnected(line), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchTest, CheckAccountsRepeatsTheConnectionStatusFirst) {
    helperClient session;
    // A status other than the initial one, so the message below has to come from the current value
    // of this variable.
    connectionStatus = ConnectionStatus::kBrokerLost;
    zb_out_capture_begin();
    char line[] = "checkAccounts;\n";
    dispatchCommand(session, line);
    std::vector<std::string> lines = linesOf(zb_out_capture_end());
    // The variable is shared by the whole process. It is restored before the assertions, because a
    // failing ASSERT_GE leaves the test at once and would pass kBrokerLost on to later tests.
    connectionStatus = ConnectionStatus::kNothingYet;
    // Guards the two indexed reads below. More lines may follow them and are not checked here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("Processing command: checkAccounts;\r\n", lines[0]);
    EXPECT_EQ("{\"msgType\":\"connection\",\"status\":2}\n", lines[1]);
}

// The same exit as while disconnected, but through the path that has a session.
TEST(DispatchTest, QuitEndsTheProcessWithStatus0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    helperClient session;
    char line[] = "quit\n";
    EXPECT_EXIT(dispatchCommand(session, line), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchTest, QueueKeepsOrderAndHandsOutOwnCopies) {
    addStdinMessage("first\n");
    addStdinMessage("second\n");
    addStdinMessage("quit\n");
    std::vector<std::string> seen;
    // The handler notes each line before overwriting its first character, so the comparison shows
    // what was handed out. A queued "quit" has no special meaning for the queue: it comes out in
    // its place like any other line.
    drainStdinMessages([&seen](char* commandCopy) {
        seen.push_back(commandCopy);
        commandCopy[0] = 'X';  // handlers may change their copy
    });
    EXPECT_EQ((std::vector<std::string>{"first\n", "second\n", "quit\n"}), seen);
    EXPECT_TRUE(stdinMessages.empty());
}

TEST(DispatchTest, TakingSomeLinesLeavesTheOthersInOrder) {
    for (const char* line :
         {"openOrder; 1\n", "showVersion;\n", "monitorETFs; 2\n", "quit\n", "cancelOrder; 3\n"}) {
        addStdinMessage(line);
    }
    std::vector<std::string> taken;
    // Takes just the lines the predicate accepts. The rest must keep their relative order, since
    // they are commands that will be carried out later in the order they were typed.
    takeStdinMessages(answeredInEveryState,
                      [&taken](char* commandCopy) { taken.push_back(commandCopy); });
    EXPECT_EQ((std::vector<std::string>{"showVersion;\n", "quit\n"}), taken);
    EXPECT_EQ((std::deque<std::string>{"openOrder; 1\n", "monitorETFs; 2\n", "cancelOrder; 3\n"}),
              stdinMessages);

    // Lines that are not wanted do not end the wait; a wanted one does, at once.
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Three lines are still queued, but the predicate rejects them all, so the wait has to run to
    // its deadline and return false.
    EXPECT_FALSE(waitForStdinMessages(answeredInEveryState, soon));
    // The deadline is ten minutes away while the check allows 30 seconds, so a pass means that the
    // new line ended the wait and not the timeout.
    auto waited = std::async(std::launch::async, [] {
        return waitForStdinMessages(answeredInEveryState,
                                    std::chrono::steady_clock::now() + std::chrono::minutes(10));
    });
    addStdinMessage("checkAccounts;\n");
    ASSERT_EQ(std::future_status::ready, waited.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(waited.get());
    // The queue is shared by the tests of this process; leftover lines would show up in the next
    // test that drains it.
    drainStdinMessages([](char*) {});
}

TEST(DispatchTest, QueuedLineWakesTheRegisteredSignal) {
    // The timeout is far beyond the bound below, so only the wake-up can end the wait in time.
    EReaderOSSignal signal(600000);
    // From here on each queued line is to wake this signal. The line may be queued before the
    // other thread has begun to wait, so the wake-up must not be lost in that order either.
    setWakeSignal(&signal);
    auto waited = std::async(std::launch::async, [&signal] { signal.waitForSignal(); });
    addStdinMessage("showVersion;\n");
    EXPECT_EQ(std::future_status::ready, waited.wait_for(std::chrono::seconds(30)))
        << "the queued line did not wake the main loop";
    // The signal is a local variable, so it has to be unregistered before it goes out of scope, or
    // the queue would keep a dangling pointer.
    setWakeSignal(nullptr);
    addStdinMessage("after\n");  // must not touch the signal any more
    drainStdinMessages([](char*) {});
    // If the wake-up failed, the thread is still waiting, and the destructor of a future from
    // std::async blocks until its task ends. Releasing the thread here lets the test fail now and
    // not after the ten-minute timeout.
    if (waited.wait_for(std::chrono::seconds(0)) != std::future_status::ready) signal.issueSignal();
}

}  // namespace
