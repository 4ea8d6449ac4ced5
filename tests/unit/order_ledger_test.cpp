// The order ledger across a reconnection: an order the parent was told about comes back in the
// next session's book with the fills it already reported, gets the fills made while ostrel was
// away exactly once, and ends by what the broker reports: open, completed (matched by perm id),
// or neither.
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

const char* const kAccount = "DU111111";
// The request id that marks executions as part of the download at the start of a session. Fills
// that arrive live carry -1 instead, as in firstSession().
const int kDownloadExecutions = INT32_MAX;
// The broker's permanent id, the same in both sessions. It is what ties a completed order to its
// ledger entry when no order id is given.
const int kPermId = 555001;

Execution execution(OrderId orderId, const std::string& execId, double shares) {
    // The price is the same for every fill. The perm id is added here because makeExecution() does
    // not take one.
    Execution e = makeExecution(orderId, execId, shares, 412.5, kAccount);
    e.permId = kPermId;
    return e;
}

CommissionReport commission(const std::string& execId, double amount) {
    return makeCommission(execId, amount);
}

class OrderLedgerTest : public SessionFixture {
  protected:
    // The first session: a limit order of 10 placed and Submitted, 4 shares of it filled and
    // reported; then the connection ends.
    void firstSession() {
        completeDownload({kAccount});
        // Read before placing, since the order takes the next id and moves the counter on.
        orderId = hc.nextOrderId;
        hc.openNewOrders(
            "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"LMT\","
            "\"lmtPrice\":400,\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\","
            "\"quantity\":10,\"account\":\"DU111111\"}");
        std::string account;
        // Kept so that the tests can check that the next session reports the original opening time
        // and not the time of the reconnection.
        openedTs = hc.getOrderById(orderId, account)->orderOpenedTs;
        Order order;
        order.action = "BUY";
        order.orderType = "LMT";
        order.lmtPrice = 400;
        order.totalQuantity = 10;
        order.account = kAccount;
        order.permId = kPermId;
        OrderState state;
        state.status = "Submitted";
        hc.openOrder(orderId, stock("SPY"), order, state);
        // 4 shares filled and 6 remaining out of 10, which agrees with the execution of 4 that
        // follows.
        hc.orderStatus(orderId, "Submitted", 4, 6, 412.5, kPermId, 0, 412.5, 0, "", 0);
        hc.execDetails(-1, stock("SPY"), execution(orderId, "e1.01", 4));
        hc.commissionReport(commission("e1.01", 1.0));
        hc.client->eDisconnect();
        // The ledger is checked only after this call, which follows the disconnect.
        hc.processMessagesAfterClose();
        ASSERT_EQ(orderLedger.size(), 1u);
        ASSERT_EQ(messagesOfType("addTransaction").size(), 1u) << output();
        // Without this the addTransaction of the first fill would be counted in the next session,
        // where the tests expect only new ones.
        clearOutput();
    }

    // The next session, at the given server version, up to the end of its executions: the
    // first of the two fills again, and the second one when `secondFill`.
    helperClient& nextSession(int serverVersion, bool secondFill) {
        next.reset(new helperClient());
        // The sink throws away what the client sends, as these tests check only what it reports.
        // The version picks the path: 149 has no completed orders to ask for, 157 has.
        next->client->attachTestSink(serverVersion, [](const std::string&) {});
        // A restarted TWS may count its ids from lower down again.
        next->nextValidId(1);
        next->managedAccounts(kAccount);
        // The same execId as in the first session, so the client can tell that this fill was
        // already reported.
        next->execDetails(kDownloadExecutions, stock("SPY"), execution(orderId, "e1.01", 4));
        next->commissionReport(commission("e1.01", 1.0));
        if (secondFill) {
            next->execDetails(kDownloadExecutions, stock("SPY"), execution(orderId, "e2.01", 6));
            next->commissionReport(commission("e2.01", 1.0));
        }
        next->execDetailsEnd(kDownloadExecutions);
        next->positionEnd();
        // No openOrder came before this, so the broker does not list the order as open. The tests
        // send accountUpdateMultiEnd themselves as the last step, since the outcome is settled
        // from there on.
        next->openOrderEnd();
        return *next;
    }

    std::vector<JsonPtr> completedReports() {
        std::vector<JsonPtr> result;
        for (const std::string& line : messagesOfType("orderStatus")) {
            JsonPtr doc = parse(line);
            // cJSON_IsTrue is false for a missing key, so ordinary status lines are skipped.
            if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(doc.get(), "completed")))
                result.push_back(std::move(doc));
        }
        return result;
    }
    static double number(const JsonPtr& doc, const char* key) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(doc.get(), key);
        // A missing or mistyped key gives a number that no test expects and so fails the
        // comparison. text() does the same with "?", which keeps a missing warning apart from an
        // empty one.
        return cJSON_IsNumber(item) ? item->valuedouble : -12345;
    }
    static std::string text(const JsonPtr& doc, const char* key) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(doc.get(), key);
        return cJSON_IsString(item) ? item->valuestring : std::string("?");
    }

    int64_t orderId = 0;
    int32_t openedTs = 0;
    std::unique_ptr<helperClient> next;
};

TEST_F(OrderLedgerTest, WithoutCompletedOrdersTheExecutionsThatCoverTheOrderComplete) {
    firstSession();
    helperClient& session = nextSession(149, true);
    session.accountUpdateMultiEnd(2);

    // The broker offered 1 as the next id, but the counter has to stay above the id of the
    // restored order.
    EXPECT_GT(session.nextOrderId, orderId) << "new ids never meet the ledger's";
    std::vector<std::string> fills = messagesOfType("addTransaction");
    // Both fills came in again, yet only e2.01 is new. With it 4 + 6 shares cover the 10 ordered,
    // which makes the order Filled.
    ASSERT_EQ(fills.size(), 1u) << output();
    EXPECT_NE(fills[0].find("\"execId\":\"e2.01\""), std::string::npos) << fills[0];
    EXPECT_TRUE(messagesOfType("updateTransaction").empty()) << output();
    std::vector<JsonPtr> done = completedReports();
    ASSERT_EQ(done.size(), 1u) << output();
    EXPECT_EQ(number(done[0], "orderId"), orderId);
    EXPECT_EQ(text(done[0], "status"), "Filled");
    EXPECT_EQ(number(done[0], "orderOpenedTs"), openedTs);
    EXPECT_EQ(messagesOfType("accounts").size(), 1u);
}

TEST_F(OrderLedgerTest, AnOrderTheBrokerDoesNotKnowIsCompletedWithAWarning) {
    firstSession();
    helperClient& session = nextSession(149, false);
    session.accountUpdateMultiEnd(2);

    EXPECT_TRUE(messagesOfType("addTransaction").empty()) << output();
    std::vector<JsonPtr> done = completedReports();
    ASSERT_EQ(done.size(), 1u) << output();
    EXPECT_EQ(text(done[0], "warning"), "Not found at the broker after the reconnection");
    // Only the 4 shares of the first session are known, too few to call the order Filled, so it
    // ends with the warning instead.
    EXPECT_EQ(number(done[0], "filled"), 4);
}

// An order entered in TWS, adopted with 4 of its 8 shares filled, whose execution of those 4 came
// live: when the broker reports it neither working nor finished after a reconnection, its fills
// cover 4 shares, not the 4 of the adoption and the same 4 again.
TEST_F(OrderLedgerTest, AnAdoptedOrdersSharesFromBeforeTheAdoptionCountOnce) {
    completeDownload({kAccount});
    orderId = 900001;
    Order order;
    order.action = "BUY";
    order.orderType = "MKT";
    order.totalQuantity = 8;
    order.account = kAccount;
    order.permId = kPermId;
    OrderState state;
    state.status = "Submitted";
    hc.openOrder(orderId, stock("SPY"), order, state);
    hc.orderStatus(orderId, "Submitted", 4, 4, 412.5, kPermId, 0, 412.5, 0, "", 0);
    Execution first = execution(orderId, "e1.01", 4);
    first.cumQty = 4;
    hc.execDetails(-1, stock("SPY"), first);
    hc.commissionReport(commission("e1.01", 1.0));
    hc.client->eDisconnect();
    hc.processMessagesAfterClose();
    ASSERT_EQ(orderLedger.size(), 1u);
    clearOutput();

    helperClient& session = nextSession(149, false);
    session.accountUpdateMultiEnd(2);
    std::vector<JsonPtr> done = completedReports();
    ASSERT_EQ(done.size(), 1u) << output();
    EXPECT_EQ(text(done[0], "warning"), "Not found at the broker after the reconnection");
    EXPECT_EQ(number(done[0], "filled"), 4);
}

TEST_F(OrderLedgerTest, ACompletedOrderIsMatchedByItsPermId) {
    firstSession();
    helperClient& session = nextSession(157, true);
    session.accountUpdateMultiEnd(2);  // asks for the completed orders
    // At this version nothing is decided yet; the client waits for the broker's completed orders.
    EXPECT_TRUE(completedReports().empty());

    Order other;
    other.permId = kPermId + 1;
    other.action = "SELL";
    session.completedOrder(stock("QQQ"), other, OrderState());
    EXPECT_TRUE(completedReports().empty()) << "someone else's order is only logged";

    Order mine;
    mine.permId = kPermId;
    mine.action = "BUY";
    mine.filledQuantity = 10;
    OrderState filled;
    filled.status = "Filled";
    // No order id is passed here, so only the perm id can lead to the right record.
    session.completedOrder(stock("SPY"), mine, filled);
    session.completedOrdersEnd();

    std::vector<JsonPtr> done = completedReports();
    ASSERT_EQ(done.size(), 1u) << output();
    EXPECT_EQ(text(done[0], "status"), "Filled");
    EXPECT_EQ(text(done[0], "warning"), "");
    EXPECT_EQ(number(done[0], "orderOpenedTs"), openedTs);
    EXPECT_EQ(messagesOfType("addTransaction").size(), 1u) << output();
}

TEST_F(OrderLedgerTest, AnAcknowledgedOrderLeavesTheLedger) {
    firstSession();
    helperClient& session = nextSession(149, true);
    session.accountUpdateMultiEnd(2);
    ASSERT_EQ(completedReports().size(), 1u);
    session.acknowledgeOrder(
        ("acknowledgeOrder; {\"orderId\":" + std::to_string(orderId) + "}").c_str());
    // The same two steps that left one entry in the ledger after the first session must now leave
    // none.
    session.client->eDisconnect();
    session.processMessagesAfterClose();
    EXPECT_TRUE(orderLedger.empty());
}

}  // namespace
