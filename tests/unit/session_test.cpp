/*
 * Drives a helperClient by hand through the broker's callbacks and checks what it sends, logs and
 * reports during start-up. The download starts once both a valid next id and an account list have
 * arrived, in either order. The requests that go out are counted in accountsDownload, and the
 * matching end callbacks count it down. At 0 the accounts report is written at once, or, when an
 * account update ends the download on a server that has completed orders, after
 * completedOrdersEnd. Later tests check that the order id counter never falls back and skips ids
 * the book already holds.
 */
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

class SessionTest : public SessionFixture {};

using Fields = std::vector<std::string>;

// Accounts alone must send nothing: the requests take their ids from the broker's next id, so
// readyForCommands stays false until that arrives.
TEST_F(SessionTest, AccountsBeforeNextIdWaitForTheId) {
    hc.managedAccounts("DU111111");
    EXPECT_TRUE(hasLog("requestStuff (called from managedAccounts): no orderId yet"));
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(hc.readyForCommands());

    // The second of the two preconditions triggers the requests, and the log names the callback
    // that did it. In the next test, with the order reversed, it is managedAccounts.
    hc.nextValidId(1000);
    EXPECT_TRUE(
        hasLog("requestStuff called from nextValidId: Requesting OpenOrders and Positions"));
    EXPECT_TRUE(hc.readyForCommands());
    // One account: 3 + 1 - 1, and the end of the executions.
    EXPECT_EQ(hc.accountsDownload, 4);
    EXPECT_FALSE(hasLog("More than one account found!"));
}

TEST_F(SessionTest, NextIdBeforeAccountsWaitsForTheAccounts) {
    hc.nextValidId(1000);
    EXPECT_TRUE(hasLog("Next Valid Id: 1000"));
    EXPECT_TRUE(
        hasLog("requestStuff (called from nextValidId): no accounts yet (m_accounts.size()==0)"));
    // No partial start: even the requests that name no account are held back until the list is
    // there.
    EXPECT_TRUE(requests().empty());

    hc.managedAccounts("DU1,DU2");
    EXPECT_TRUE(hasLog("Account List: DU1,DU2"));
    EXPECT_TRUE(hasLog("More than one account found!"));
    EXPECT_TRUE(
        hasLog("requestStuff called from managedAccounts: Requesting OpenOrders and Positions"));
    EXPECT_TRUE(hasLog("RequestedMarkedDataType: 3"));
    // Positions, open orders and executions make 3, and each of the two accounts adds one account
    // update: 3 + 2 = 5.
    EXPECT_EQ(hc.accountsDownload, 5);

    // Later calls are refused once the download is complete.
    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    // Account requests are numbered from the announced id plus one, so 1000 gives 1001 for DU1 and
    // 1002 for DU2.
    hc.accountUpdateMultiEnd(1001);
    hc.accountUpdateMultiEnd(1002);
    EXPECT_EQ(hc.accountsDownload, 0);
    clearOutput();
    // A finished download cannot be started again: the call returns -1 and logs who asked.
    EXPECT_EQ(hc.requestStuff("test"), -1);
    EXPECT_TRUE(hasLog("requestStuff (called from test): accountsDownloaded already!"));
}

TEST_F(SessionTest, StartUpRequestsAndAccountRequestIds) {
    hc.nextValidId(1000);
    hc.managedAccounts("DU1,DU2");
    // One row per request, message id first. The whole list is compared, so a changed order, an
    // extra request or a different field fails as well.
    const std::vector<std::vector<std::string>> want = {
        {"49", "1"},
        {"61", "1"},
        {"16", "1"},
        {"15", "1", "1"},
        {"59", "1", "3"},
        {"76", "1", "1001", "DU1", "", "0"},
        {"76", "1", "1002", "DU2", "", "0"},
        // The day's executions, under a request id no order takes.
        {"7", "3", "2147483647", "0", "", "", "", "", "", ""},
    };
    EXPECT_EQ(requests(), want);
    // 1000 was announced and 1001 and 1002 went to the two account requests, which leaves 1003 as
    // the first free id.
    EXPECT_EQ(hc.nextOrderId, 1003);

    // The first order takes the id after the last account request: an error about that request
    // must never be taken for one about the order.
    clearRequests();
    hc.openNewOrders(
        "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"IB_Ticker\":\"SPY\","
        "\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":10,\"account\":\"DU1\"}\n");
    const auto placed = requestsWithId(kPlaceOrder);
    ASSERT_EQ(placed.size(), 1u);
    // Field 0 is the message id and field 1 the order id. The size check above must come first,
    // because placed[0] does not exist when nothing was sent.
    EXPECT_EQ(placed[0].at(1), "1003");
}

// The rows pin down how the list is split and which name counts as an advisor: F2 and DF2 do,
// while D1 and U1 do not. Names are compared in list order.
TEST_F(SessionTest, AccountListsAndAdvisorDetection) {
    struct Case {
        const char* name;
        const char* list;
        std::vector<std::string> accounts;
        const char* advisor;  // nullptr: none
    };
    const std::vector<Case> kCases = {
        {"one account", "DU1", {"DU1"}, nullptr},
        {"trailing comma", "DU1,", {"DU1"}, nullptr},
        {"empty pieces skipped", ",DU1,,DU2", {"DU1", "DU2"}, nullptr},
        {"only the second is F", "DU1,F2,DU3", {"DU1", "F2", "DU3"}, "F2"},
        {"U then DF", "U1,DF2", {"U1", "DF2"}, "DF2"},
        {"D and a digit", "D1", {"D1"}, nullptr},
        {"first advisor wins", "F1,F2", {"F1", "F2"}, "F1"},
        {"blanks trimmed", " DU1 , F2", {"DU1", "F2"}, "F2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each row, so that accounts and the advisor found in one row cannot
        // carry over into the next.
        helperClient session;
        session.managedAccounts(c.list);
        std::vector<std::string> names;
        for (const ZBAccount& account : session.m_accounts) names.push_back(account.name);
        EXPECT_EQ(names, c.accounts);
        if (c.advisor) {
            ASSERT_NE(session.advisorAccount, nullptr);
            EXPECT_EQ(session.advisorAccount->name, c.advisor);
            EXPECT_TRUE(session.advisorAccount->isAdvisor);
        } else {
            EXPECT_EQ(session.advisorAccount, nullptr);
        }
    }
    // The log shows the list as the broker sent it, trailing comma included. Output is not cleared
    // between the rows, so the line from the second row is still there.
    EXPECT_TRUE(hasLog("Account List: DU1,"));
    // The advisor reference survives later growth of the book.
    helperClient session;
    session.managedAccounts("F1,DU2");
    ZBAccount* advisor = session.advisorAccount;
    // Adds DU100 to DU149. advisorAccount is a plain pointer into the book, so a container that
    // moves its elements when it grows would leave it dangling; comparing addresses catches that.
    for (int i = 0; i < 50; ++i) session.getAccount("DU" + std::to_string(100 + i), 0);
    EXPECT_EQ(&session.getAccount("F1", 1), advisor);
}

// The counter starts at 4 for one account, and the four ends arrive here with the account update
// last. That order matters, because it is the one that leads to the completed orders request.
TEST_F(SessionTest, SingleAccountDownloadCompletesWithFourEnds) {
    hc.nextValidId(5);
    hc.managedAccounts("DU1");
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    EXPECT_TRUE(hasLog("Received execDetailsEnd. accountsDownload status: 3"));
    hc.openOrderEnd();
    EXPECT_TRUE(hasLog("Received openOrderEnd. accountsDownload status: 2"));
    hc.positionEnd();
    EXPECT_TRUE(hasLog("Received positionEnd. accountsDownload status: 1"));
    EXPECT_TRUE(messagesOfType("accounts").empty());
    clearRequests();
    // Request id 6 is the announced 5 plus one for the only account.
    hc.accountUpdateMultiEnd(6);
    EXPECT_TRUE(hasLog("Received accountUpdateMultiEnd.  accountsDownload status: 0"));
    EXPECT_TRUE(hasLog("Requested completed orders (reqCompletedOrders)"));
    EXPECT_EQ(requests(), (std::vector<Fields>{{"99", "0"}}));
    // The report waits for the completed orders.
    EXPECT_TRUE(messagesOfType("accounts").empty());
    hc.completedOrdersEnd();
    EXPECT_TRUE(hasLog("completedOrdersEnd"));
    EXPECT_EQ(messagesOfType("accounts").size(), 1u);

    // With the counter at 0 every further end reports or requests again.
    clearOutput();
    clearRequests();
    hc.accountUpdateMultiEnd(6);
    EXPECT_EQ(requests(), (std::vector<Fields>{{"99", "0"}}));
    hc.positionEnd();
    hc.openOrderEnd();
    EXPECT_EQ(messagesOfType("accounts").size(), 2u);
    // Late ends must leave the counter at 0. A negative value would no longer match the test for a
    // finished download.
    EXPECT_EQ(hc.accountsDownload, 0);
}

// Counterpart of the test above: here openOrderEnd brings the counter from 1 to 0, so the report
// is written straight away and no completed orders are requested.
TEST_F(SessionTest, DownloadEndingWithOpenOrderEndReportsAtOnce) {
    hc.managedAccounts("DU1");
    hc.nextValidId(5);
    hc.accountUpdateMultiEnd(6);
    hc.positionEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    clearRequests();
    hc.openOrderEnd();
    EXPECT_EQ(messagesOfType("accounts").size(), 1u);
    EXPECT_TRUE(requestsWithId(kReqCompletedOrders).empty());
}

// completedOrdersEnd is not one of the counted answers. Arriving early, it must neither lower the
// counter from 4 nor release the report.
TEST_F(SessionTest, CompletedOrdersEndDuringTheDownloadIsNotTheEnd) {
    hc.nextValidId(5);
    hc.managedAccounts("DU1");
    hc.completedOrdersEnd();
    EXPECT_TRUE(messagesOfType("accounts").empty());
    EXPECT_EQ(hc.accountsDownload, 4);
}

// The counter waits only for the answers of requests that went out at the negotiated version,
// and completes whatever the order of those answers.
TEST_F(SessionTest, DownloadCompletesAtEveryServerVersion) {
    struct Case {
        int version;
        bool completedOrders;  // the version has the completed-orders request
    };
    const Case kCases[] = {{103, false}, {120, false}, {144, false}, {149, false},
                           {150, true},  {155, true},  {157, true}};
    for (const Case& c : kCases) {
        // Each version runs four times, so that each kind of end callback gets its turn as the one
        // that reaches 0.
        for (int last = 0; last < 4; ++last) {  // which end callback comes last
            SCOPED_TRACE("version " + std::to_string(c.version) + ", last " + std::to_string(last));
            helperClient session;
            session.client->attachTestSink(c.version, [](const std::string&) {});
            session.nextValidId(10);
            session.managedAccounts("DU1,DU2");
            EXPECT_EQ(session.accountsDownload, 5);
            auto ends = std::vector<std::function<void()>>{
                [&] { session.openOrderEnd(); }, [&] { session.positionEnd(); },
                [&] { session.execDetailsEnd(INT32_MAX); },
                [&] {
                    session.accountUpdateMultiEnd(11);
                    session.accountUpdateMultiEnd(12);
                }};
            // Moves the chosen callback to the end by swapping. With last = 0 the order becomes
            // account updates, positionEnd, execDetailsEnd, openOrderEnd; with last = 3 nothing
            // changes.
            std::swap(ends[static_cast<size_t>(last)], ends.back());
            // The captured output is shared by all the sessions in this loop, so it is emptied
            // before the ends run; otherwise reports from earlier rounds would be counted.
            clearOutput();
            for (const auto& end : ends) end();
            EXPECT_EQ(session.accountsDownload, 0);
            // Only when the account updates come last (last == 3) and the version has the request
            // does the report wait for completedOrdersEnd. In the other rounds it is already
            // written.
            if (c.completedOrders && last == 3) {
                EXPECT_TRUE(hasLog("Requested completed orders (reqCompletedOrders)"));
                EXPECT_TRUE(messagesOfType("accounts").empty());
                session.completedOrdersEnd();
            }
            EXPECT_EQ(messagesOfType("accounts").size(), 1u);
            EXPECT_TRUE(messagesOfType("error").empty());
        }
    }
}

TEST_F(SessionTest, WhatAnOldServerLacksIsLoggedOnce) {
    atServerVersion(144);
    hc.nextValidId(1);
    hc.managedAccounts("DU1");
    hc.managedAccounts("DU1");  // a second announcement during the download sends again
    const std::string completed =
        "Server version 144 has no completed orders (from 150): orders that were filled or "
        "cancelled while ostrel was not connected are not reported";
    // A comparison adds 1 or 0, so this counts exact matches. The download is sent twice, yet the
    // notice may appear once.
    int times = 0;
    for (const std::string& line : logLines()) times += line == completed;
    EXPECT_EQ(times, 1);
    EXPECT_TRUE(hasLogContaining("Server version 144 does not confirm replaced allocation"));
    EXPECT_TRUE(requestsWithId(kReqCompletedOrders).empty());
    // One account is worth 4 answers, and the second announcement sends the same requests again: 4
    // + 4 = 8.
    EXPECT_EQ(hc.accountsDownload, 8);  // everything sent twice is answered twice
}

// A request the version lacks is refused by the client layer; the counter does not wait for it.
TEST_F(SessionTest, RefusedRequestsAreNotWaitedFor) {
    atServerVersion(100);
    hc.nextValidId(1);
    hc.managedAccounts("DU1,DU2");
    EXPECT_TRUE(requestsWithId(kReqAccountUpdatesMulti).empty());
    // Two accounts would normally give 5. The two refused account updates are not counted, leaving
    // positions, open orders and executions; waiting for 5 would hang the download.
    EXPECT_EQ(hc.accountsDownload, 3);
    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(INT32_MAX);
    EXPECT_EQ(messagesOfType("accounts").size(), 1u);
}

TEST_F(SessionTest, DebugAccountCodesTurnOnTheEcho) {
    // The blank after the comma must be trimmed for DU2 to match. DU9 is in the setting but not in
    // the session, and DU1 the other way round, so neither is reported.
    setenv("OSTREL_DEBUG_ACCOUNTS", "DU9, DU2", 1);
    hc.managedAccounts("DU1,DU2");
    // The environment belongs to the whole process, so the setting is removed before other
    // sessions read it.
    unsetenv("OSTREL_DEBUG_ACCOUNTS");
    EXPECT_EQ(debugMsgs, 1);
    EXPECT_TRUE(hasLog("Session started [DU2]"));
    EXPECT_FALSE(hasLogContaining("Session started [DU1]"));

    // A single code is never compared; an unset setting leaves the echo off.
    debugMsgs = 0;
    setenv("OSTREL_DEBUG_ACCOUNTS", "DU1", 1);
    helperClient single;
    single.managedAccounts("DU1");
    unsetenv("OSTREL_DEBUG_ACCOUNTS");
    EXPECT_EQ(debugMsgs, 0);
    helperClient unset;
    unset.managedAccounts("DU1,DU2");
    EXPECT_EQ(debugMsgs, 0);
}

TEST_F(SessionTest, HeldBackRequestsShowInTheLog) {
    hc.client->setMaxMessageRate(1, 1);
    hc.nextValidId(1);
    hc.managedAccounts("DU1");
    EXPECT_TRUE(hasLog("Pacing: requests wait for the TWS message rate limit"));
    // The sink records what has actually left the client, so with a limit of one message the rest
    // of the start-up requests are missing here.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(SessionTest, LoggedCallbacks) {
    setenv("TZ", "UTC", 1);
    // The expected date is written for UTC, and tzset makes the C library pick up the changed TZ
    // at once.
    tzset();
    hc.currentTime(1700000000);
    hc.connectAck();
    hc.accountDownloadEnd("DU1");
    hc.connectionClosed();
    const std::string out = output();
    // Checked against the raw output, because hasLog works on lines whose line end has been
    // removed and could not see the "\r\n".
    EXPECT_NE(out.find("] Server's current date/time is: Tue Nov 14 22:13:20 2023\r\n"),
              std::string::npos);
    EXPECT_TRUE(hasLog("connectAck()"));
    EXPECT_TRUE(hasLog("XXX Account download finished: DU1"));
    EXPECT_TRUE(hasLog("Connection Closed"));
}

}  // namespace

namespace {

// The broker's next valid id cannot shut the readiness gate again nor make an id go out twice.
TEST_F(SessionTest, NextValidIdIsAFloorThatOnlyRises) {
    completeDownload({"DU111111"}, 10);
    // Read from the session rather than written as a number, because the account request has
    // already moved the counter past the announced 10.
    const int64_t next = hc.nextOrderId;
    struct Case {
        const char* name;
        OrderId id;
        const char* log;
    };
    const Case kCases[] = {
        {"minus one", -1, "nextValidId -1 is below 1, ignored"},
        {"zero", 0, "nextValidId 0 is below 1, ignored"},
        {"an id already used", 10, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        hc.nextValidId(c.id);
        EXPECT_TRUE(hc.readyForCommands());
        // Taking over a lower id would make the counter hand out numbers that were already used,
        // such as 10.
        EXPECT_EQ(next, hc.nextOrderId);
        if (c.log) {
            EXPECT_TRUE(hasLog(c.log)) << output();
        }
    }
    hc.nextValidId(next + 100);
    EXPECT_EQ(next + 100, hc.nextOrderId);
}

// Orders the book holds keep their ids: an adopted order above the counter, or one the counter was
// sent back to, is never numbered again.
TEST_F(SessionTest, NoIdTheBookHoldsIsHandedOut) {
    completeDownload({"DU111111"}, 10);
    const int64_t next = hc.nextOrderId;
    // The order sits exactly on the next free id, so takeNextId has to step over it and return
    // next + 1.
    addOrder("DU111111", next, "SPY");
    EXPECT_EQ(next + 1, hc.takeNextId());
    addOrder("DU111111", 500, "QQQ");
    // Order 500 lies far above the counter, which jumps past the highest id in the book instead of
    // counting up towards it; 502 then follows without a gap.
    EXPECT_EQ(501, hc.takeNextId());
    EXPECT_EQ(502, hc.takeNextId());
}

TEST_F(SessionTest, AnIdBelowOneBeforeAnyValidOneKeepsTheGateShut) {
    hc.managedAccounts("DU111111");
    hc.nextValidId(-1);
    // -1 must not count as an announced id. If it did, the account list already present would
    // start the requests with unusable ids.
    EXPECT_FALSE(hc.readyForCommands());
    EXPECT_TRUE(requests().empty());
    hc.nextValidId(7);
    EXPECT_TRUE(hc.readyForCommands());
}

}  // namespace
