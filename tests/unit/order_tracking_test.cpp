// The broker's order callbacks and the orderStatus message: adoption, updates, the suppression of
// unchanged status reports, and the exact line the parent reads.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// This is the one account these sessions manage. The helpers below stamp it on their orders,
// because an order with another code is refused. The expected lines spell the code out, so a new
// value has to be changed there too.
const char* const kAccount = "DU111111";

// The defaults describe a market order. UNSET_DOUBLE is the TWS API's mark for a field without a
// value, so a market order arrives with that mark as its limit price and not with 0.
Order brokerOrder(const std::string& action = "BUY", double quantity = 10,
                  const std::string& type = "MKT", double lmtPrice = UNSET_DOUBLE) {
    Order order;
    order.account = kAccount;
    order.action = action;
    order.totalQuantity = quantity;
    order.orderType = type;
    order.lmtPrice = lmtPrice;
    return order;
}

// A commission left at UNSET_DOUBLE means that the broker has not told one yet; the orderStatus
// line then carries null.
OrderState state(const std::string& status, double commission = UNSET_DOUBLE) {
    OrderState s;
    s.status = status;
    s.commission = commission;
    return s;
}

// SetUp finishes the start-up download first, so a change is written as soon as its callback has
// run. The tests on FreshSessionTest cover the time before that, when reports are held back.
class OrderTrackingTest : public SessionFixture {
  protected:
    void SetUp() override { completeDownload({kAccount}, 100); }

    // This returns the session's own list, not a copy, so tests can overwrite fields or clear it
    // between cases. A reference to one of its elements is lost once a further order makes the
    // vector grow.
    std::vector<ZBOrder>& orders() { return hc.getAccount(kAccount, 1).orders; }

    // Shortens the API callback to the fields the tracking tests vary. The perm id, parent id,
    // last fill price, client id and the rest go in as 0 or empty.
    void status(OrderId id, const std::string& text, double filled, double remaining,
                double avgFillPrice = 0) {
        hc.orderStatus(id, text, filled, remaining, avgFillPrice, 0, 0, 0, 0, "", 0);
    }
};

TEST_F(OrderTrackingTest, OrderFromTheBrokerIsAdoptedAndReported) {
    hc.openOrder(7, stock("SPY"), brokerOrder("SELL", 25), state("Submitted"));

    ASSERT_EQ(orders().size(), 1u);
    const ZBOrder& adopted = orders()[0];
    EXPECT_EQ(adopted.orderId, 7);
    // The opening time stays 0 because this session did not place the order. An order placed
    // through openNewOrders carries a real time here.
    EXPECT_EQ(adopted.orderOpenedTs, 0);
    EXPECT_GT(adopted.lastChangeTs, 0);
    EXPECT_EQ(adopted.quantity, 25);
    // No orderStatus has arrived yet, so the remaining count comes from the order's total: 25
    // ordered, 0 filled, 25 remaining.
    EXPECT_EQ(adopted.remaining, 25);
    // The unset price is stored as -1.0, and the line below shows it as -1.000000. A later report
    // has to be compared after the same conversion, or UNSET_DOUBLE would differ from -1.0 each
    // time and every repeat would look like a change.
    EXPECT_EQ(adopted.lmtPrice, -1.0);
    EXPECT_EQ(adopted.IB_PrimaryExchange, "");
    EXPECT_EQ(adopted.status, "Submitted");
    EXPECT_TRUE(hasLog("Adding this order to our orders list."));
    EXPECT_EQ(messagesOfType("orderStatus"),
              std::vector<std::string>{
                  "{\"msgType\":\"orderStatus\",\"account\":\"DU111111\",\"orderOpenedTs\":0,"
                  "\"lastChangeTs\":" +
                  std::to_string(adopted.lastChangeTs) +
                  ",\"quantity\":25,\"lmtPrice\":-1.000000,\"IB_Ticker\":\"SPY\","
                  "\"transactionType\":\"SELL\",\"orderType\":\"MKT\",\"orderId\":7,\"filled\":0,"
                  "\"remaining\":25,\"avgFilledPrice\":0.000000,\"commission\":null,"
                  "\"status\":\"Submitted\",\"warning\":\"\",\"warningCode\":0,"
                  "\"completed\":false}"});

    // The same report again, with the unset price: nothing changed, nothing written.
    clearOutput();
    hc.openOrder(7, stock("SPY"), brokerOrder("SELL", 25), state("Submitted"));
    EXPECT_EQ(orders().size(), 1u);
    EXPECT_TRUE(messages().empty());
}

TEST_F(OrderTrackingTest, OrderRefIsReadBackAndWrittenAfterTheOrderId) {
    Order tagged = brokerOrder("SELL", 25);
    tagged.orderRef = "tws \"tag\"";
    hc.openOrder(7, stock("SPY"), tagged, state("Submitted"));
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ("tws \"tag\"", orders()[0].orderRef);
    auto reports = messagesOfType("orderStatus");
    ASSERT_EQ(reports.size(), 1u);
    // The quotes inside the tag have to be escaped, or the JSON string would end early at the
    // parent. The neighbouring keys in the pattern also fix the place of the tag, between the
    // order id and the filled count.
    EXPECT_NE(reports[0].find(R"("orderId":7,"orderRef":"tws \"tag\"","filled":0,)"),
              std::string::npos)
        << reports[0];

    // A report without one keeps the tag; a new one from the broker replaces it and is news.
    clearOutput();
    hc.openOrder(7, stock("SPY"), brokerOrder("SELL", 25), state("Submitted"));
    EXPECT_EQ("tws \"tag\"", orders()[0].orderRef);
    EXPECT_TRUE(messages().empty());
    tagged.orderRef = "renamed";
    hc.openOrder(7, stock("SPY"), tagged, state("Submitted"));
    EXPECT_EQ("renamed", orders()[0].orderRef);
    EXPECT_EQ(1u, messagesOfType("orderStatus").size());

    // An order without a tag has no key.
    clearOutput();
    hc.openOrder(8, stock("SPY"), brokerOrder("SELL", 25), state("Submitted"));
    reports = messagesOfType("orderStatus");
    ASSERT_EQ(reports.size(), 1u);
    // The search is for the bare key name, so an empty value such as "orderRef":"" would fail here
    // as well.
    EXPECT_EQ(reports[0].find("orderRef"), std::string::npos) << reports[0];
}

TEST_F(OrderTrackingTest, OpenOrderUpdatesTypeLimitStatusAndCommission) {
    hc.openOrder(7, stock("SPY"), brokerOrder(), state("Submitted"));
    clearOutput();
    // Type, limit price, status and commission all differ from the stored order in this one
    // callback. The record takes all four, and the parent gets a single message for them.
    hc.openOrder(7, stock("SPY"), brokerOrder("BUY", 10, "LMT", 412.5),
                 state("PreSubmitted", 1.25));
    const ZBOrder& stored = orders()[0];
    EXPECT_EQ(stored.orderType, "LMT");
    EXPECT_EQ(stored.lmtPrice, 412.5);
    EXPECT_EQ(stored.status, "PreSubmitted");
    EXPECT_EQ(stored.commission, 1.25);
    EXPECT_EQ(messagesOfType("orderStatus").size(), 1u);
}

// The comparison that decides whether to write a message leaves the profile out, so the record can
// take a new profile in silence.
TEST_F(OrderTrackingTest, ProfileChangeAloneIsStoredButNotReported) {
    hc.openOrder(7, stock("SPY"), brokerOrder(), state("Submitted"));
    clearOutput();
    Order withProfile = brokerOrder();
    withProfile.faProfile = "BUY_SPY";
    hc.openOrder(7, stock("SPY"), withProfile, state("Submitted"));
    EXPECT_EQ(orders()[0].faProfile, "BUY_SPY");
    EXPECT_TRUE(messages().empty());
}

TEST_F(OrderTrackingTest, AdoptedOrderWithAProfileAsksForTheProfiles) {
    Order withProfile = brokerOrder();
    withProfile.faProfile = "BUY_SPY";
    hc.openOrder(7, stock("SPY"), withProfile, state("Submitted"));
    EXPECT_TRUE(hasLog("Detected allocation order placed in TWS, requesting FA profiles..."));
    auto asked = requestsWithId(kReqFa);
    // Comparing the whole list proves that exactly one request went out. Its fields are the
    // message id, the version and the kind of data; in the TWS API kind 2 stands for the profiles.
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"18", "1", "2"}}));
}

// Orders the book cannot hold are logged and dropped; the process goes on.
TEST_F(OrderTrackingTest, OrdersThatCannotBeAdopted) {
    struct Case {
        const char* name;
        Order order;
        const char* log;
    };
    Order otherAccount = brokerOrder();
    otherAccount.account = "DU999999";
    Order noAccount = brokerOrder();
    noAccount.account = "";
    Order badCode = brokerOrder();
    badCode.account = "DU-1";
    const Case cases[] = {
        {"short sale action", brokerOrder("SSHORT"),
         "NOT adding order 7: its action [SSHORT] is neither BUY nor SELL."},
        {"empty action", brokerOrder(""),
         "NOT adding order 7: its action [] is neither BUY nor SELL."},
        {"account not managed", otherAccount,
         "NOT adding order 7: its account [DU999999] is not one of the managed accounts."},
        {"no account", noAccount,
         "NOT adding order 7: its account [] is not one of the managed accounts."},
        {"account code with other characters", badCode,
         "NOT adding order 7: its account [DU-1] is not one of the managed accounts."},
    };
    // All cases share one session and the same id 7. That works only because none of them is
    // stored: had one been adopted, the next openOrder would update that order instead of being
    // judged as a new one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        hc.openOrder(7, stock("SPY"), c.order, state("Submitted"));
        EXPECT_TRUE(hasLog(c.log)) << output();
        EXPECT_TRUE(orders().empty());
        EXPECT_TRUE(messages().empty());
    }
}

// A session that has not finished (or begun) its start-up download.
class FreshSessionTest : public SessionFixture {};

TEST_F(FreshSessionTest, CallbacksAreDroppedUntilAccountsAndIdAreKnown) {
    // Neither nextValidId nor managedAccounts has been called, which is why the logs show 0
    // accounts and the id -1. Each callback has its own log text, so the two checks tell the paths
    // apart.
    hc.openOrder(7, stock("SPY"), brokerOrder(), state("Submitted"));
    hc.orderStatus(7, "Submitted", 0, 10, 0, 0, 0, 0, 0, "", 0);
    EXPECT_TRUE(
        hasLog("NOT adding order, we do not have accounts yet. nrAccounts: 0, "
               "nextOrderId: -1"))
        << output();
    EXPECT_TRUE(
        hasLog("Ignoring order, we do not have accounts yet. nrAccounts: 0, "
               "nextOrderId: -1"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(FreshSessionTest, AdoptedDuringTheDownloadButNotReported) {
    hc.nextValidId(100);
    hc.managedAccounts(kAccount);
    // The id and the accounts are known now, so orders can be adopted, but the download is still
    // running, so nothing may be reported. The rest of the test depends on being between these two
    // points.
    ASSERT_GT(hc.accountsDownload, 0);
    clearOutput();

    hc.openOrder(7, stock("SPY"), brokerOrder(), state("Submitted"));
    EXPECT_EQ(hc.getAccount(kAccount, 1).orders.size(), 1u);
    EXPECT_TRUE(messages().empty());
    // The adoption alone does not count as a held-back report, so the log must not claim that one
    // was suppressed.
    EXPECT_FALSE(hasLogContaining("NOT sending orderStatus"));

    // Its first orderStatus completes TWS's report of it; a later one is a change, whose report
    // is held back.
    hc.orderStatus(7, "Submitted", 2, 8, 412, 0, 0, 0, 0, "", 0);
    EXPECT_EQ(hc.getAccount(kAccount, 1).orders[0].filled, 2);
    EXPECT_FALSE(hasLogContaining("NOT sending orderStatus"));
    // Filled goes from 2 to 3, a real change after the first status. The record takes it at once;
    // only the message waits for the end of the download.
    hc.orderStatus(7, "Submitted", 3, 7, 412, 0, 0, 0, 0, "", 0);
    EXPECT_EQ(hc.getAccount(kAccount, 1).orders[0].filled, 3);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(
        hasLog("NOT sending orderStatus message because this account (DU111111) did "
               "not finish loading."));
}

// A parent books on orderStatus messages: what changed while the download held them back is
// reported right after the accounts message, once per order, and nothing else is.
TEST_F(FreshSessionTest, ChangesDuringTheDownloadAreReportedAfterTheAccounts) {
    hc.nextValidId(100);
    hc.managedAccounts(kAccount);
    // Order 7 fills during the download; order 8 is only adopted; order 9, adopted Filled with
    // no fill to wait for, completes in its adoption.
    hc.openOrder(7, stock("SPY"), brokerOrder(), state("Submitted"));
    // This uses up the first status, which only completes the broker's report of the adopted
    // order. The Filled status further down then counts as a change and is remembered for
    // reporting.
    hc.orderStatus(7, "Submitted", 0, 10, 0, 0, 0, 0, 0, "", 0);
    hc.openOrder(8, stock("QQQ"), brokerOrder(), state("Submitted"));
    hc.orderStatus(8, "Submitted", 0, 10, 0, 0, 0, 0, 0, "", 0);
    // The execution covers all 10 shares and its commission follows, so the record is already
    // complete in fills when the Filled status arrives.
    hc.execDetails(-1, stock("SPY"), makeExecution(7, "E7", 10, 400, kAccount));
    hc.commissionReport(makeCommission("E7", 1.0));
    hc.orderStatus(7, "Filled", 10, 0, 400, 0, 0, 400, 0, "", 0);
    Order filledBefore = brokerOrder();
    filledBefore.filledQuantity = 10;
    hc.openOrder(9, stock("IWM"), filledBefore, state("Filled"));
    // Order 10 had filled 3 before: its first status completes TWS's report of it, no change.
    Order partlyBefore = brokerOrder();
    partlyBefore.filledQuantity = 3;
    hc.openOrder(10, stock("GLD"), partlyBefore, state("Submitted"));
    hc.orderStatus(10, "Submitted", 3, 7, 401, 0, 0, 401, 0, "", 0);
    // Index 0 is order 7, the first one adopted. The test needs it completed while the download
    // still runs, with no message written so far.
    ASSERT_TRUE(hc.getAccount(kAccount, 1).orders[0].completed);
    EXPECT_TRUE(messagesOfType("orderStatus").empty());
    clearOutput();

    // The download consists of several parts, each with its own end callback. The accounts message
    // and the held-back reports can only be expected after all of these calls, when
    // accountsDownload has reached 0.
    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    hc.accountUpdateMultiEnd(101);
    hc.completedOrdersEnd();
    ASSERT_EQ(hc.accountsDownload, 0);

    // Both lists keep the order in which the lines were written. Comparing them whole proves that
    // the accounts message comes first, and that orders 8 and 10, which were adopted without a
    // later change, are not reported.
    std::vector<std::string> kinds;
    std::vector<int64_t> ids;
    for (const std::string& line : messages()) {
        JsonPtr doc = parse(line);
        kinds.push_back(cJSON_GetObjectItem(doc.get(), "msgType")->valuestring);
        if (kinds.back() == "orderStatus") {
            ids.push_back(
                static_cast<int64_t>(cJSON_GetObjectItem(doc.get(), "orderId")->valuedouble));
            // Order 7 went through several states during the download, but its one report shows
            // the last of them and not the steps between.
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(doc.get(), "completed"))) << line;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"accounts", "orderStatus", "orderStatus"}), kinds);
    EXPECT_EQ((std::vector<int64_t>{7, 9}), ids);

    // Reported once: a later end of the download has nothing more to tell.
    clearOutput();
    hc.completedOrdersEnd();
    EXPECT_TRUE(messagesOfType("orderStatus").empty());
}

TEST_F(OrderTrackingTest, OrderStatusForAnUnknownOrderOnlyWarns) {
    // An orderStatus callback brings no contract, action or account, so there is nothing to build
    // an order from. Only openOrder can adopt one.
    status(55, "Submitted", 0, 10);
    EXPECT_TRUE(hasLog("WARNING: order not found! Assumption about messages order is not valid!!"));
    EXPECT_TRUE(orders().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(OrderTrackingTest, IdenticalStatusOnAWorkingOrderIsSuppressed) {
    addOrder(kAccount, 7);
    status(7, "Submitted", 3, 7, 412.5);
    ASSERT_EQ(messagesOfType("orderStatus").size(), 1u);
    // A made-up time shows whether the second status touches the field. With the real time a
    // rewrite could go unnoticed, because both calls may fall within the same second.
    orders()[0].lastChangeTs = 12345;
    clearOutput();

    status(7, "Submitted", 3, 7, 412.5);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(hasLog("Nothing changed. Will not send a status message."));
    EXPECT_EQ(orders()[0].lastChangeTs, 12345);
}

TEST_F(OrderTrackingTest, AnsweredChangeIsReportedOnceWithItsTime) {
    // The record holds the new values from the command on, so the broker's answer equals it.
    enum Answer { kOpenOrder, kOrderStatus, kRefusal };
    const struct {
        const char* name;
        Answer answer;
        size_t reports;
    } kCases[] = {
        {"openOrder answers", kOpenOrder, 1},
        {"orderStatus answers", kOrderStatus, 1},
        {"refused: only the refusal's own report", kRefusal, 1},
    };
    // The orders of earlier cases stay in the book, so each case takes its own id: 7, 8 and 9.
    // This also makes orders().back() the order of the current case.
    OrderId id = 7;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ZBOrder& placed = addOrder(kAccount, id);
        placed.orderType = "LMT";
        placed.lmtPrice = 400.0;
        placed.lastChangeTs = 12345;
        // The commission starts unset, as in the broker's answers below, so that it cannot be the
        // difference that causes a report.
        placed.commission = UNSET_DOUBLE;
        hc.changeExistingOrder(("changeOrder; {\"orderId\":" + std::to_string(id) +
                                ",\"quantity\":10,\"lmtPrice\":401.5,\"orderType\":\"LMT\"}\n")
                                   .c_str());
        clearOutput();
        // Round 0 brings the answer and its report. In the first two cases round 1 repeats the
        // same answer, which must stay silent, so one report is expected from the two rounds.
        for (int round = 0; round < 2; ++round) {
            if (c.answer == kOpenOrder) {
                hc.openOrder(id, stock("SPY"), brokerOrder("BUY", 10, "LMT", 401.5),
                             state("Submitted"));
            } else if (c.answer == kOrderStatus) {
                status(id, "Submitted", 0, 10);
            } else if (round == 0) {
                // The refusal puts the old price back, 400 in place of 401.5, and writes its own
                // report.
                hc.error(static_cast<int>(id), 329, "Order modify failed.");
            } else {
                // The broker then shows the order at 400, which equals the restored record, so no
                // second report follows. If the record still held 401.5, this callback would be a
                // change.
                hc.openOrder(id, stock("SPY"), brokerOrder("BUY", 10, "LMT", 400.0),
                             state("Submitted"));
            }
        }
        const ZBOrder& stored = orders().back();
        auto reports = messagesOfType("orderStatus");
        ASSERT_EQ(c.reports, reports.size());
        const std::string price = c.answer == kRefusal ? "400.000000" : "401.500000";
        EXPECT_NE(reports[0].find("\"lmtPrice\":" + price), std::string::npos) << reports[0];
        if (c.answer != kRefusal) {
            EXPECT_NE(12345, stored.lastChangeTs);
            EXPECT_NE(reports[0].find("\"lastChangeTs\":" + std::to_string(stored.lastChangeTs)),
                      std::string::npos);
        }
        // Each of the three answers has to end the wait for the change. A flag left set would keep
        // a settled change open.
        EXPECT_FALSE(stored.changeUnconfirmed);
        ++id;
    }
}

TEST_F(OrderTrackingTest, CompletedOrderIsReportedOnEveryStatus) {
    // The order gets a fill of all 10 shares with a known commission, which matches the filled
    // count of the status below, so that status finds the order complete.
    addOrder(kAccount, 7).transactions.emplace_back("E1");
    orders()[0].transactions[0].quantity = 10;
    orders()[0].transactions[0].commission = 1.0;
    // The second round sends exactly the same status. For a working order that would be
    // suppressed, but a completed one is reported again with a new time; resetting lastChangeTs in
    // each round makes that visible.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        orders()[0].lastChangeTs = 12345;
        clearOutput();
        status(7, "Filled", 10, 0, 412.5);
        auto reports = messagesOfType("orderStatus");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("\"completed\":true"), std::string::npos) << reports[0];
        EXPECT_NE(orders()[0].lastChangeTs, 12345);
        EXPECT_TRUE(
            hasLog("Order 7 is complete (in orderStatus). isAdvisor: 0, faProfile: []. ia "
                   "account: DU111111"));
    }
}

TEST_F(OrderTrackingTest, QuantityFollowsFilledPlusRemaining) {
    struct Case {
        const char* name;
        double filled, remaining;
        int32_t quantity;
        double storedFilled, storedRemaining;
    };
    // The quantity follows the broker's sum, not the size first stored: 3 + 5 gives 8 although the
    // order was for 10. A fractional sum loses its fraction, so 0.5 + 2.2 = 2.7 gives 2. A NaN
    // filled count is stored as 0, and 0 + 10 leaves the quantity at 10.
    const Case cases[] = {
        {"sum equals the order", 3, 7, 10, 3, 7},
        {"sum below the order", 3, 5, 8, 3, 5},
        {"fractions are kept, the quantity is whole", 2.5, 7.5, 10, 2.5, 7.5},
        {"a fractional sum is cut to whole shares", 0.5, 2.2, 2, 0.5, 2.2},
        {"NaN from the broker", NAN, 10, 10, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status overwrites the quantity, so each case needs a fresh order of 10; otherwise
        // the 8 from one case would be the starting point of the next.
        orders().clear();
        addOrder(kAccount, 7);
        status(7, "Submitted", c.filled, c.remaining);
        EXPECT_EQ(orders()[0].quantity, c.quantity);
        // Exact comparison of doubles works here because the counts are stored as they came and
        // are not recomputed.
        EXPECT_EQ(orders()[0].filled, c.storedFilled);
        EXPECT_EQ(orders()[0].remaining, c.storedRemaining);
    }
}

TEST_F(OrderTrackingTest, FractionalFillIsReportedWithItsFractionOnce) {
    addOrder(kAccount, 7);
    status(7, "Submitted", 2.5, 7.5);
    auto reports = messagesOfType("orderStatus");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("\"quantity\":10,"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("\"filled\":2.5,\"remaining\":7.5,"), std::string::npos)
        << reports[0];
    clearOutput();
    // The repeat is recognised only because the record keeps 2.5 and 7.5. Were the counts cut to 2
    // and 7, the same status would differ from the record each time and be reported again.
    status(7, "Submitted", 2.5, 7.5);
    EXPECT_TRUE(messagesOfType("orderStatus").empty());
}

TEST_F(OrderTrackingTest, CompletedOrderLogsOnlyItsLines) {
    Contract contract = stock("SPY");
    Order order = brokerOrder();
    order.orderId = 9;
    OrderState done = state("Filled");
    done.completedTime = "20240102 10:00:00";
    done.completedStatus = "Filled Size: 10";
    // A finished order from the broker's list is written to the log only. It is not adopted into
    // the book, and the parent hears nothing of it.
    hc.completedOrder(contract, order, done);
    EXPECT_TRUE(
        hasLog("completedOrder [DU111111/, id: 9]: SPY, (STK@SMART): BUY, MKT, (quantity: "
               "10, Status: Filled). Completed time:20240102 10:00:00, completed status: "
               "Filled Size: 10."));
    EXPECT_TRUE(
        hasLog("completedOrder [DU111111/, id: 9]: commission, minCommission and "
               "maxCommission are all UNSET_DOUBLE"));
    EXPECT_TRUE(hasLog("completedOrder has NO fa data."));
    EXPECT_TRUE(orders().empty());
    EXPECT_TRUE(messages().empty());
}

// ---- the orderStatus line ----

TEST_F(OrderTrackingTest, PlacedOrderLineBeforeAnyBrokerReport) {
    hc.openNewOrders(
        "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"IB_Ticker\":"
        "\"SPY\",\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":10,\"account\":"
        "\"DU111111\"}\n");
    ZBOrder& placed = orders().at(0);
    const std::string id = std::to_string(placed.orderId);
    // Whatever the placing itself wrote is dropped, so that the direct call below yields exactly
    // one line to compare.
    clearOutput();
    hc.sendOrderStatus(placed, kAccount);
    // The opening time serves for both time fields of the expected line: until the broker answers,
    // the last change is the opening itself.
    const std::string ts = std::to_string(placed.orderOpenedTs);
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "{\"msgType\":\"orderStatus\",\"account\":\"DU111111\",\"orderOpenedTs\":" + ts +
                  ",\"lastChangeTs\":" + ts +
                  ",\"quantity\":10,\"lmtPrice\":-1.000000,\"IB_Ticker\":\"SPY\","
                  "\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"orderId\":" +
                  id +
                  ",\"filled\":0,\"remaining\":10,\"avgFilledPrice\":0.000000,\"commission\":null,"
                  "\"status\":\"PendingSubmit\",\"warning\":\"\",\"warningCode\":0,"
                  "\"completed\":false}"});
    EXPECT_TRUE(hasLog("orderStatus, id=" + id +
                       " [DU111111]: BUY MKT SPY, q: 0/10, commission: null, "
                       "status: PendingSubmit, completed:false"));
}

TEST_F(OrderTrackingTest, LineWithAllocatedSharesWarningAndCommission) {
    ZBOrder& order = addOrder(kAccount, 8, "QQQ", "SELL", 100);
    order.lmtPrice = 350.5;
    order.filled = 100;
    order.remaining = 0;
    order.avgFilledPrice = 350.75;
    order.commission = 1.5;
    order.status = "Filled";
    order.completed = true;
    // The blanks at both ends are trimmed, and the carriage return and the line feed each become a
    // space, which leaves two spaces before "then". The tab stays and is escaped as \t in the
    // JSON.
    order.warning = "  he said \"no\"\r\nthen\tleft ";
    order.warningCode = 399;
    // Each allocated account is written with its share count twice, as "quantity" and as "shares",
    // both with six decimals. An order without allocations has no "accounts" key at all.
    order.allocatedAccounts.emplace_back("DU222222", 60);
    order.allocatedAccounts.emplace_back("DU333333", 40);
    order.lastChangeTs = 1700000000;
    hc.sendOrderStatus(order, kAccount);
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "{\"msgType\":\"orderStatus\",\"account\":\"DU111111\",\"orderOpenedTs\":0,"
                  "\"lastChangeTs\":1700000000,\"quantity\":100,\"lmtPrice\":350.500000,"
                  "\"IB_Ticker\":\"QQQ\",\"transactionType\":\"SELL\",\"orderType\":\"MKT\","
                  "\"orderId\":8,\"filled\":100,\"remaining\":0,\"avgFilledPrice\":350.750000,"
                  "\"commission\":1.500000,\"status\":\"Filled\","
                  "\"warning\":\"he said \\\"no\\\"  then\\tleft\",\"warningCode\":399,"
                  "\"completed\":true,\"accounts\":[{\"IBaccount\":\"DU222222\","
                  "\"quantity\":60.000000,\"shares\":60.000000},{\"IBaccount\":\"DU333333\","
                  "\"quantity\":40.000000,\"shares\":40.000000}]}"});
    // sendOrderStatus cleans the warning in the order itself and not in a copy, so the caller's
    // record changes. The JSON escaping appears in the written line only; the stored quotes have
    // no backslashes.
    EXPECT_EQ(order.warning, "he said \"no\"  then\tleft");
}

// Whatever numbers the broker reports, the line stays JSON.
TEST_F(OrderTrackingTest, NumbersThatAreNoJsonNumbersAreWrittenAsNull) {
    // JSON has no literal for NaN or infinity, and one such word would make the whole line
    // unreadable for the parser. Since an unset commission is also written as null, the parent
    // cannot tell it from a NaN.
    ZBOrder& order = addOrder(kAccount, 8);
    order.avgFilledPrice = NAN;
    order.commission = NAN;
    order.lmtPrice = INFINITY;
    hc.sendOrderStatus(order, kAccount);
    auto lines = messagesOfType("orderStatus");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"lmtPrice\":null,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"avgFilledPrice\":null,\"commission\":null,"), std::string::npos);
}

}  // namespace
