// Orders that never reach TWS: refused by the client layer itself, or still waiting for the pacer
// when the connection goes. Each is reported once on its own orderStatus message, never as a
// plain error, and a change that stayed behind is undone rather than shown as applied.
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// orderLine spells out the same account inside its JSON, so the two must change together.
const char* const kAccount = "DU111111";
// Compared in full with the "warning" field of the reports, so any change of wording in the client
// layer breaks these tests.
const char* const kLostText = "Not sent: the connection to TWS was lost.";

// Builds an openNewOrders command: a command word, a semicolon, then a JSON object. A negative
// lmtPrice means no limit, and the key is left out. With 10, "LMT" and 400 the text ends in
// "lmtPrice":400.000000, since std::to_string writes six decimals. The type is inserted without
// escaping, so it must not hold quotes.
std::string orderLine(int quantity, const std::string& type = "MKT", double lmtPrice = -1) {
    std::string line = "openOrder; {\"transactionType\":\"SELL\",\"orderType\":\"" + type +
                       "\",\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":" +
                       std::to_string(quantity) + ",\"account\":\"DU111111\"";
    if (lmtPrice >= 0) line += ",\"lmtPrice\":" + std::to_string(lmtPrice);
    return line + "}";
}

class UnsentOrdersTest : public SessionFixture {
  protected:
    // The orderStatus messages about one order, parsed.
    std::vector<JsonPtr> statusesOf(int64_t orderId) {
        std::vector<JsonPtr> result;
        for (const std::string& line : messagesOfType("orderStatus")) {
            JsonPtr doc = parse(line);
            const cJSON* id = cJSON_GetObjectItemCaseSensitive(doc.get(), "orderId");
            // cJSON keeps numbers as doubles, hence the cast before comparing. A message without a
            // numeric orderId is skipped, not counted as a failure.
            if (cJSON_IsNumber(id) && static_cast<int64_t>(id->valuedouble) == orderId)
                result.push_back(std::move(doc));
        }
        return result;
    }
    // A missing or non-string field gives "?", so the comparison fails with readable output
    // instead of building a string from a null pointer.
    static std::string text(const JsonPtr& doc, const char* key) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(doc.get(), key);
        return cJSON_IsString(item) ? item->valuestring : std::string("?");
    }
    // The fallback equals none of the values expected here, so an absent field cannot pass for a
    // real 0 or price.
    static double number(const JsonPtr& doc, const char* key) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(doc.get(), key);
        return cJSON_IsNumber(item) ? item->valuedouble : -12345;
    }
    // An absent field also reads as false, so EXPECT_FALSE on this does not prove that the field
    // was sent.
    static bool completed(const JsonPtr& doc) {
        return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(doc.get(), "completed"));
    }
};

TEST_F(UnsentOrdersTest, PlacementRefusedByTheClientLayerEndsCancelledOnItsOwnStatus) {
    completeDownload({kAccount});
    hc.client->eDisconnect();
    // Read before placing: the new order is expected to take this id.
    const int64_t id = hc.nextOrderId;
    hc.openNewOrders(orderLine(10).c_str());

    EXPECT_TRUE(messagesOfType("error").empty()) << output();
    std::vector<JsonPtr> reports = statusesOf(id);
    ASSERT_EQ(reports.size(), 1u) << output();
    EXPECT_EQ(text(reports[0], "status"), "Cancelled");
    EXPECT_EQ(number(reports[0], "warningCode"), 504);
    EXPECT_EQ(text(reports[0], "warning"), "Not connected to TWS: request not sent.");
    EXPECT_TRUE(completed(reports[0]));
    std::string account;
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_NE(hc.getOrderById(id, account), nullptr);
    EXPECT_TRUE(hc.getOrderById(id, account)->completed);
}

TEST_F(UnsentOrdersTest, ChangeRefusedByTheClientLayerIsUndone) {
    completeDownload({kAccount});
    const int64_t id = hc.nextOrderId;
    // Placed while still connected, so that only the later change is refused.
    hc.openNewOrders(orderLine(10, "LMT", 400).c_str());
    hc.client->eDisconnect();
    // Drops what the placement wrote, so the single report counted below belongs to the change.
    clearOutput();
    hc.changeExistingOrder(("changeOrder; {\"orderId\":" + std::to_string(id) +
                            ",\"quantity\":20,\"lmtPrice\":401,\"orderType\":\"LMT\"}")
                               .c_str());

    std::string account;
    const ZBOrder* order = hc.getOrderById(id, account);
    ASSERT_NE(order, nullptr);
    // The quantity and price of the placement, not the 20 and 401 of the refused change.
    EXPECT_EQ(order->quantity, 10);
    EXPECT_EQ(order->lmtPrice, 400);
    EXPECT_EQ(order->status, "PendingSubmit");
    EXPECT_FALSE(order->completed);
    std::vector<JsonPtr> reports = statusesOf(id);
    ASSERT_EQ(reports.size(), 1u) << output();
    EXPECT_EQ(number(reports[0], "warningCode"), 504);
    EXPECT_EQ(number(reports[0], "quantity"), 10);
    EXPECT_TRUE(messagesOfType("error").empty()) << output();
}

TEST_F(UnsentOrdersTest, RequestsLeftInThePacerAreReportedOnceAlsoDuringTheDownload) {
    // A download still running: the report of an unsent order cannot wait for its end, which a
    // lost connection never brings.
    hc.nextValidId(1);
    hc.managedAccounts(kAccount);
    // Makes sure the download really is running; otherwise the test would pass without covering
    // that case.
    ASSERT_NE(hc.accountsDownload, 0);
    hc.client->setMaxMessageRate(1, 1);
    hc.client->reqCurrentTime();  // takes the one send of the window
    const int64_t first = hc.nextOrderId;
    // Quantities 1, 2 and 3 take the ids first to first + 2, the range checked below.
    for (int i = 0; i < 3; ++i) hc.openNewOrders(orderLine(1 + i).c_str());
    // This waits in the pacer too, behind the placement it refers to. It must show up only as a
    // log line, so the first order still has exactly one status report.
    hc.cancelOrder(("cancelOrder; {\"orderId\":" + std::to_string(first) + "}").c_str());
    hc.client->eDisconnect();
    clearOutput();

    hc.processMessagesAfterClose();
    hc.processMessagesAfterClose();  // given out once

    for (int64_t id = first; id < first + 3; ++id) {
        std::vector<JsonPtr> reports = statusesOf(id);
        ASSERT_EQ(reports.size(), 1u) << "order " << id << "\n" << output();
        EXPECT_EQ(text(reports[0], "status"), "Cancelled");
        EXPECT_EQ(text(reports[0], "warning"), kLostText);
        EXPECT_EQ(number(reports[0], "warningCode"), 504);
        EXPECT_TRUE(completed(reports[0]));
    }
    EXPECT_TRUE(hasLog("Not sent, the connection to TWS was lost: cancelOrder (id " +
                       std::to_string(first) + ")"))
        << output();
}

TEST_F(UnsentOrdersTest, AChangeLeftInThePacerIsUndoneAndTheOrderStaysWorking) {
    completeDownload({kAccount});
    const int64_t id = hc.nextOrderId;
    hc.openNewOrders(orderLine(10, "LMT", 400).c_str());
    // Plays the part of TWS accepting the order: nothing filled, 10 remaining. This gives the
    // order a working status that must survive the lost change.
    hc.orderStatus(id, "Submitted", 0, 10, 0, 7, 0, 0, 0, "", 0);
    // Limited only now, after the placement. The time request then uses up the one send, and the
    // change stays queued.
    hc.client->setMaxMessageRate(1, 1);
    hc.client->reqCurrentTime();
    hc.changeExistingOrder(("changeOrder; {\"orderId\":" + std::to_string(id) +
                            ",\"quantity\":20,\"lmtPrice\":401,\"orderType\":\"LMT\"}")
                               .c_str());
    hc.client->eDisconnect();
    clearOutput();
    hc.processMessagesAfterClose();

    std::vector<JsonPtr> reports = statusesOf(id);
    ASSERT_EQ(reports.size(), 1u) << output();
    // Unlike a lost placement, which ends as Cancelled, a lost change leaves the order as it was
    // before.
    EXPECT_EQ(text(reports[0], "status"), "Submitted");
    EXPECT_EQ(number(reports[0], "quantity"), 10);
    EXPECT_EQ(number(reports[0], "lmtPrice"), 400);
    EXPECT_EQ(text(reports[0], "warning"), kLostText);
    EXPECT_FALSE(completed(reports[0]));
}

}  // namespace
