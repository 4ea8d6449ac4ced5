// Routing of the broker's error callback: connection states, warnings, library failures, and
// reports about an order or a monitored fund.
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// These tests hand error codes to the client through hc.error, as the broker connection would, and
// check the JSON messages sent, the log lines written and the fields left on the order or
// connection. The usual path is to finish the download, build an order or fund subscription, clear
// the captured output, deliver one error and compare what came out. Output accumulates until
// clearOutput, so a step that counts messages has to clear what the setup produced. Order tests
// mostly go through errorFor, which also requires one orderStatus message that agrees with the
// order's record.
const char kAccount[] = "DU111111";

class ErrorRoutingTest : public SessionFixture {
  protected:
    // Starting connected makes a 1100 a real change of state, and lets the other tests show that
    // an ordinary error leaves the state alone.
    ErrorRoutingTest() { connectionStatus = ConnectionStatus::kConnected; }
    // Resets the status so that a state set here, such as the kBrokerLost a 1100 leaves, is not
    // carried over into another test.
    ~ErrorRoutingTest() override { connectionStatus = ConnectionStatus::kNothingYet; }

    // The count check does not stop the test, so callers must expect a null result when no message
    // came. With more than one message the test fails, but the first is still parsed and returned.
    JsonPtr onlyOrderStatus() {
        std::vector<std::string> status = messagesOfType("orderStatus");
        EXPECT_EQ(1u, status.size()) << output();
        return status.empty() ? nullptr : parse(status[0]);
    }
    // An order of 10 shares with one fill "E<id>" of `filled` shares.
    void orderWithFill(int64_t id, const char* status, int32_t filled, double fillCommission) {
        // The total is fixed at 10 shares, so `filled` must lie between 0 and 10. A value of 3
        // leaves 7 remaining.
        ZBOrder& order = addOrder(kAccount, id, "SPY", "BUY", 10);
        order.status = status;
        order.filled = filled;
        order.remaining = 10 - filled;
        order.transactions.emplace_back("E" + std::to_string(id));
        order.transactions.back().quantity = filled;
        order.transactions.back().price = 100;
        // UNSET_DOUBLE here means that the commission has not arrived, which is what keeps an
        // ended order from being completed.
        order.transactions.back().commission = fillCommission;
    }
    // Delivers the error and checks that it is reported, with the order's status, in one
    // orderStatus message.
    const ZBOrder& errorFor(int64_t id, int code, const std::string& text) {
        // Without this, an orderStatus message from the setup would be counted together with the
        // one the error causes.
        clearOutput();
        hc.error(static_cast<int>(id), code, text);
        std::string account;
        // Looks the order up again after the error, so the checks see the record in the book. The
        // returned reference points into the book, so callers finish with it before they add
        // another order.
        const ZBOrder* order = hc.getOrderById(id, account);
        EXPECT_TRUE(order);
        JsonPtr status = onlyOrderStatus();
        if (order && status) {
            // The parameter `text` hides the static helper of the same name, hence the explicit
            // this->.
            EXPECT_EQ(order->status, this->text(status, "status"));
        }
        return *order;
    }
    // TWS's report of the test's limit order to buy 10 SPY.
    static Order brokerOrder(double lmtPrice) {
        // Only the fields that describe the order are set; the order id is passed separately to
        // openOrder.
        Order order;
        order.account = kAccount;
        order.action = "BUY";
        order.totalQuantity = 10;
        order.orderType = "LMT";
        order.lmtPrice = lmtPrice;
        return order;
    }
    static OrderState orderState(const std::string& status) {
        OrderState state;
        state.status = status;
        return state;
    }
    static CommissionReport commission(const std::string& execId, double value) {
        return makeCommission(execId, value);
    }
    static std::string text(const JsonPtr& doc, const char* key) {
        // An absent key gives a null item, for which cJSON_IsString is false. An absent key and a
        // value that is not a string therefore both yield "<missing>", which fails a comparison
        // readably instead of crashing.
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(doc.get(), key);
        return cJSON_IsString(item) ? item->valuestring : "<missing>";
    }
};

TEST_F(ErrorRoutingTest, ReportsWithoutAnOrderOrFund) {
    struct Case {
        const char* name;
        int id;
        int code;
        std::string msg;
        std::string wantMessage;
        // An empty list demands that nothing was logged, as for code 502.
        std::vector<std::string> wantLog;  // exactly these log lines
    };
    // The codes 2104 and 2158 give a warning while 2200 gives an error, which pins the upper end
    // of the range. Id 42 adds a second log line about tracing, but -1 and 0 do not. Messages and
    // log escape differently: a line feed becomes \n in the JSON but a space in the log, so
    // neither output is split into two lines.
    const Case kCases[] = {
        {"notice",
         -1,
         2104,
         "Market data farm connection is OK:usfarm",
         R"({"msgType":"warning","errCode":2104,"msg":"Market data farm connection is OK:usfarm"})",
         {"Error. Id: -1, Code: 2104, Msg: Market data farm connection is OK:usfarm"}},
        {"connect failure not logged, quotes escaped",
         -1,
         502,
         "Couldn't connect to TWS. Confirm that \"Enable ActiveX and Socket Clients\" is enabled.",
         R"({"msgType":"error","errCode":502,"msg":"Couldn't connect to TWS. Confirm that \"Enable ActiveX and Socket Clients\" is enabled."})",
         {}},
        {"library failure",
         -1,
         504,
         "Not connected",
         R"({"msgType":"error","errCode":504,"msg":"Not connected"})",
         {"Error. Id: -1, Code: 504, Msg: Not connected"}},
        {"untraced request id",
         42,
         200,
         "No security definition has been found for the request",
         R"({"msgType":"error","errCode":200,"msg":"No security definition has been found for the request"})",
         {"Error. Id: 42, Code: 200, Msg: No security definition has been found for the request",
          "WARNING: request with id=42 could not be traced back to an order or market request."}},
        {"id 0 is ordinary",
         0,
         300,
         "Can't find EId with tickerId:0",
         R"({"msgType":"error","errCode":300,"msg":"Can't find EId with tickerId:0"})",
         {"Error. Id: 0, Code: 300, Msg: Can't find EId with tickerId:0"}},
        {"vertical tab escaped",
         -1,
         10167,
         "delayed\vdata",
         R"({"msgType":"error","errCode":10167,"msg":"delayed\u000bdata"})",
         {"Error. Id: -1, Code: 10167, Msg: delayed\\u000bdata"}},
        {"quote, backslash and a control character in a notice",
         -1,
         2158,
         "a\"b\\c\x01",
         R"({"msgType":"warning","errCode":2158,"msg":"a\"b\\c\u0001"})",
         {"Error. Id: -1, Code: 2158, Msg: a\"b\\c\x01"}},
        {"a line break cannot start a message of its own",
         -1,
         2104,
         "ok\n{\"msgType\":\"connection\",\"status\":1}\r",
         R"({"msgType":"warning","errCode":2104,"msg":"ok\n{\"msgType\":\"connection\",\"status\":1}\r"})",
         {"Error. Id: -1, Code: 2104, Msg: ok {\"msgType\":\"connection\",\"status\":1} "}},
        {"notice range ends at 2199",
         -1,
         2200,
         "x",
         R"({"msgType":"error","errCode":2200,"msg":"x"})",
         {"Error. Id: -1, Code: 2200, Msg: x"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        hc.error(c.id, c.code, c.msg);
        // Comparing the whole list also catches an additional message, such as one started by a
        // line break inside the error text.
        EXPECT_EQ((std::vector<std::string>{c.wantMessage}), messages());
        parse(c.wantMessage);
        EXPECT_EQ(c.wantLog, logLines());
        // Even 502 and 504, which speak of a missing connection, must leave the status as it was;
        // here they only produce a message.
        EXPECT_EQ(ConnectionStatus::kConnected, connectionStatus);
    }
}

TEST_F(ErrorRoutingTest, ErrorAboutAnOrderThatLeftTheBookNamesIt) {
    completeDownload({kAccount});
    // Placed, cancelled and acknowledged; a cancel sent for an id the book never held.
    hc.openNewOrders(
        "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"LMT\","
        "\"lmtPrice\":100,\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\","
        "\"quantity\":3,\"account\":\"DU111111\"}\n");
    std::string code;
    // Placing the order took nextOrderId and advanced it, so the order just placed has the id one
    // below.
    ZBOrder* placed = hc.getOrderById(hc.nextOrderId - 1, code);
    ASSERT_NE(nullptr, placed);
    const int placedId = static_cast<int>(placed->orderId);
    // The order ends with 0 filled and 3 remaining before it is acknowledged, so no fill or
    // commission is outstanding.
    hc.orderStatus(placedId, "Cancelled", 0, 3, 0, 0, 0, 0, 0, "", 0);
    hc.acknowledgeOrder(
        ("acknowledgeOrder; {\"orderId\":" + std::to_string(placedId) + "}\n").c_str());
    // Proves that the acknowledgement removed the order. From here on, an orderId in an error
    // message cannot come from a lookup in the book.
    ASSERT_EQ(nullptr, hc.getOrderById(placedId, code));
    // No order 777 exists, yet sending a cancel for it is enough for a later error with that id to
    // be reported as one about an order.
    hc.cancelOrder("cancelOrder; {\"orderId\":777}\n");

    struct Case {
        const char* name;
        int id;
        int code;
        std::string want;
    };
    // The first two ids have been used for an order or a cancel, so their messages carry orderId.
    // The last has not, so the field is left out.
    const Case kCases[] = {
        {"cancel confirmation after the acknowledgement", placedId, 202,
         R"({"msgType":"error","errCode":202,"orderId":)" + std::to_string(placedId) +
             R"(,"msg":"Order Canceled - reason:"})"},
        {"cancel of an order the broker does not know", 777, 10147,
         R"({"msgType":"error","errCode":10147,"orderId":777,"msg":"Order Canceled - reason:"})"},
        {"an id never used for an order", 42, 321,
         R"({"msgType":"error","errCode":321,"msg":"Order Canceled - reason:"})"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        hc.error(c.id, c.code, "Order Canceled - reason:");
        EXPECT_EQ((std::vector<std::string>{c.want}), messages());
        parse(c.want);
        // Compares two booleans: the log line must be present for the first two cases and absent
        // for 42.
        EXPECT_EQ(c.id != 42, hasLog("Error corresponds to order " + std::to_string(c.id) +
                                     ", which is not in the book."));
    }
}

TEST_F(ErrorRoutingTest, AnIdHandedOutAgainForAnotherRequestNamesNoOrder) {
    // Orders 2 and 3 of an earlier connection, acknowledged since; TWS restarted and counts from
    // 1 again: 2 becomes the account request's id, 3 a profile replacement's.
    knownOrderIds = {2, 3, 4};
    completeDownload({kAccount}, 1);
    // The download has already used up id 2, so the next one is 3. Taking it here plays the part
    // of the later request.
    ASSERT_EQ(3, hc.takeNextId());
    // Both ids were known as orders but now belong to other requests, so an orderId in the message
    // would blame an old order for a new request's failure.
    for (int id : {2, 3}) {
        SCOPED_TRACE(id);
        clearOutput();
        hc.error(id, 321, "refused");
        EXPECT_EQ(
            (std::vector<std::string>{R"({"msgType":"error","errCode":321,"msg":"refused"})"}),
            messages());
    }
    clearOutput();
    // Id 4 has not been handed out again since the restart, so it still names the earlier order.
    hc.error(4, 202, "Order Canceled - reason:");
    EXPECT_EQ(
        (std::vector<std::string>{
            R"({"msgType":"error","errCode":202,"orderId":4,"msg":"Order Canceled - reason:"})"}),
        messages());
}

TEST_F(ErrorRoutingTest, ConnectivityLostAndRestored) {
    hc.error(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
    // The repeated report changes nothing, so only the first one may produce a connection message.
    hc.error(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
    EXPECT_EQ((std::vector<std::string>{R"({"msgType":"connection","status":2})"}), messages());
    EXPECT_EQ(ConnectionStatus::kBrokerLost, connectionStatus);

    clearOutput();
    hc.error(-1, 1102,
             "Connectivity between IB and Trader Workstation has been restored - data maintained.");
    // The status is already kConnected after the 1102, so this second restoration sends no
    // message.
    hc.error(-1, 1101,
             "Connectivity between IB and Trader Workstation has been restored - data lost.");
    EXPECT_EQ((std::vector<std::string>{R"({"msgType":"connection","status":3})"}), messages());
    EXPECT_EQ(ConnectionStatus::kConnected, connectionStatus);
    // Shows that the 1101 was still logged although it sent no connection message.
    EXPECT_TRUE(
        hasLog("Error. Id: -1, Code: 1101, Msg: Connectivity between IB and Trader "
               "Workstation has been restored - data lost."));
}

// After 1101 TWS has dropped the market-data subscriptions; after 1102 it has kept them.
TEST_F(ErrorRoutingTest, DataLostRenewsTheFundSubscriptions) {
    // Fixes the ids of the subscriptions: SPY gets 7 and QQQ gets 8, which leaves 9 as the next
    // free id.
    hc.nextOrderId = 7;
    char line[] = "monitorETFs; SPY/ARCA,QQQ/";
    hc.monitorETFs(line, 0);
    hc.error(-1, 1100, "lost");
    hc.error(-1, 1102, "restored - data maintained");
    // Discards the original subscriptions and whatever the first outage caused, so the requests
    // counted below come from the second outage alone.
    clearRequests();
    hc.error(-1, 1100, "lost");
    hc.error(-1, 1101, "restored - data lost");

    std::vector<std::string> renewed;
    // Each renewal is reduced to its id, symbol and exchange. QQQ was given with nothing after its
    // slash, so its exchange field is empty and the result is "8 QQQ@".
    for (const auto& f : requestsWithId(kReqMktData))
        renewed.push_back(f.at(2) + " " + f.at(4) + "@" + f.at(11));
    EXPECT_EQ((std::vector<std::string>{"7 SPY@ARCA", "8 QQQ@"}), renewed);
    // Two requests in total means that nothing else goes out, for example no cancel of the old
    // subscriptions.
    EXPECT_EQ(2u, requests().size());
    // The renewals reuse ids 7 and 8. Had they taken new ones, this would be 11, and errors or
    // ticks for the funds would arrive under other ids.
    EXPECT_EQ(9, hc.nextOrderId);
    EXPECT_EQ(ConnectionStatus::kConnected, connectionStatus);
}

// A broker that breaks the contract of these codes must not be able to end the process.
TEST_F(ErrorRoutingTest, ConnectivityReportWithARequestIdStillCounts) {
    hc.error(5, 1100, "lost");
    EXPECT_EQ((std::vector<std::string>{R"({"msgType":"connection","status":2})"}), messages());
    EXPECT_TRUE(hasLog("WARNING: connectivity report 1100 came with id 5 instead of -1."));
    clearOutput();
    // The restoration also comes with an unexpected id, and must still bring the state back.
    hc.error(5, 1102, "back");
    EXPECT_EQ((std::vector<std::string>{R"({"msgType":"connection","status":3})"}), messages());
}

TEST_F(ErrorRoutingTest, RefusalsCancelAndCompleteTheOrder) {
    struct Case {
        const char* name;
        int code;
        std::string msg;
        std::string wantWarning;
    };
    // The warning on the order is normally the broker's text unchanged. The read-only refusal is
    // the exception: its long validation text is replaced by a short explanation.
    const Case kCases[] = {
        {"refused order", 201, "Order rejected - reason:\"no margin\"",
         "Order rejected - reason:\"no margin\""},
        {"read-only mode", 321,
         "Error validating request.-'bW' : cause - The API interface is currently in Read-Only "
         "mode.",
         "Order was not placed because TSW/Gateway is in read-only mode."},
        {"cancel confirmation", 202, "Order Canceled - reason:", "Order Canceled - reason:"},
    };
    completeDownload({kAccount});
    int64_t id = 10;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        // A new order for each case, because the previous one is now cancelled and completed.
        ZBOrder& order = addOrder(kAccount, id, "SPY", "BUY", 10);
        hc.error(static_cast<int>(id), c.code, c.msg);
        EXPECT_EQ(c.wantWarning, order.warning);
        EXPECT_EQ(c.code, order.warningCode);
        EXPECT_EQ("Cancelled", order.status);
        // The order has no fills, so there is no commission to wait for and it completes together
        // with the cancellation.
        EXPECT_TRUE(order.completed);
        EXPECT_TRUE(hasLog("Error corresponds to an order (SPY, 10)."));
        JsonPtr status = onlyOrderStatus();
        if (status) {
            EXPECT_EQ("Cancelled", text(status, "status"));
        }
        ++id;
    }
}

// Errors about an order that has fills. No error turns Filled into another status, refusals of a
// cancel or notices leave the status alone, and completion waits for every fill's commission
// whatever the error said.
TEST_F(ErrorRoutingTest, ErrorsOnAnOrderWithFills) {
    struct Case {
        int code;
        const char* workingStatus;  // after the error, on a working order 3/10 filled
        bool workingCompleted;
        // on a Filled order whose commission has not come yet: always still Filled, and
        // completed only once the commission is in
    };
    // Only 201 and 202 end the working order. Its one fill already has a commission, so it is then
    // completed at once although 7 shares were never filled.
    const Case kCases[] = {
        {161, "Submitted", false}, {10148, "Submitted", false}, {201, "Cancelled", true},
        {202, "Cancelled", true},  {329, "Submitted", false},   {399, "Submitted", false},
        {404, "Submitted", false},
    };
    completeDownload({kAccount});
    int64_t id = 10;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        const std::string text = "text of " + std::to_string(c.code);

        // Each case uses two ids, for example 10 for the working order and 11 for the filled one,
        // so their fills E10 and E11 stay distinct.
        orderWithFill(id, "Submitted", 3, 1.0);
        const ZBOrder& working = errorFor(id, c.code, text);
        EXPECT_EQ(c.workingStatus, working.status);
        EXPECT_EQ(c.workingCompleted, working.completed);
        EXPECT_EQ(c.code, working.warningCode);
        EXPECT_EQ(text, working.warning);
        ++id;

        // Same error on a fully filled order with its commission outstanding. The warning is
        // recorded, but status and completion must not follow the error.
        orderWithFill(id, "Filled", 10, UNSET_DOUBLE);
        const ZBOrder& filled = errorFor(id, c.code, text);
        EXPECT_EQ("Filled", filled.status);
        EXPECT_FALSE(filled.completed);
        EXPECT_EQ(c.code, filled.warningCode);
        // The commission names only the execution id, so it must match the "E<id>" given to the
        // fill. Its arrival, not the error, completes the order.
        hc.commissionReport(commission("E" + std::to_string(id), 1.25));
        EXPECT_EQ("Filled", filled.status);
        EXPECT_TRUE(filled.completed) << output();
        ++id;
    }
}

// A cancelled order still waits for the commission of the fill it had.
TEST_F(ErrorRoutingTest, CancelledOrderWaitsForItsFills) {
    completeDownload({kAccount});
    // Four of ten shares are filled and their commission is missing. The cancel ends the order,
    // but completing it now would leave that commission out.
    orderWithFill(30, "Submitted", 4, UNSET_DOUBLE);
    const ZBOrder& order = errorFor(30, 202, "Order Canceled - reason:");
    EXPECT_EQ("Cancelled", order.status);
    EXPECT_FALSE(order.completed);
    hc.commissionReport(commission("E30", 1.0));
    EXPECT_TRUE(order.completed);
}

TEST_F(ErrorRoutingTest, RefusedChangeRollsBackOnlyASentChange) {
    completeDownload({kAccount});
    ZBOrder& order = addOrder(kAccount, 10, "SPY", "BUY", 10);
    order.orderType = "LMT";
    order.lmtPrice = 400.0;

    // No change was ever sent: the saved values are the record's initial ones.
    hc.error(10, 329, "Order modify failed.");
    // Restoring the saved values without a change having been sent would overwrite the real LMT,
    // 10 and 400 with meaningless initial ones.
    EXPECT_EQ("LMT", order.orderType);
    EXPECT_EQ(10, order.quantity);
    EXPECT_EQ(400.0, order.lmtPrice);
    EXPECT_EQ(329, order.warningCode);
    EXPECT_EQ("Order modify failed.", order.warning);
    EXPECT_EQ("Submitted", order.status);
    // The client is told of the warning even when nothing was rolled back.
    onlyOrderStatus();

    // A change went out (what changeOrder; leaves behind), and the broker refuses it.
    order.prevOrderType = order.orderType;
    order.prevQuantity = order.quantity;
    order.prevLmtPrice = order.lmtPrice;
    order.orderType = "MKT";
    order.quantity = 20;
    order.lmtPrice = -1.0;
    // Marks the change as unanswered, so the refusal has something to take back: MKT, 20 and -1
    // return to LMT, 10 and 400.
    order.changePending = true;
    clearOutput();
    hc.error(10, 329, "Order modify failed.");
    EXPECT_EQ("LMT", order.orderType);
    EXPECT_EQ(10, order.quantity);
    EXPECT_EQ(400.0, order.lmtPrice);
    // If the flag stayed set after the rollback, a later error could take back values that no
    // longer belong to a pending change.
    EXPECT_FALSE(order.changePending);
    EXPECT_EQ("Submitted", order.status);
    EXPECT_FALSE(order.completed);
    onlyOrderStatus();

    // The broker has since reported the order with new values; a stray second 329 keeps them.
    order.quantity = 15;
    order.lmtPrice = 401.0;
    clearOutput();
    // The earlier 329 used up the saved values. Restoring them again would put back 10 and 400
    // over the broker's newer 15 and 401.
    hc.error(10, 329, "Order modify failed.");
    EXPECT_EQ("LMT", order.orderType);
    EXPECT_EQ(15, order.quantity);
    EXPECT_EQ(401.0, order.lmtPrice);
}

// What an error does depends on whether TWS has accepted the order: before its first report an
// error is the order's refusal; afterwards TWS's own reports tell the status, a confirmed cancel
// (202) and a rejection (201) aside, and with a change pending every error that is no notice
// takes the change back.
TEST_F(ErrorRoutingTest, ErrorsByOrderState) {
    // The values index both kStateNames and each case's `want`, so the three must keep the same
    // order. The last entry is the number of states, which sizes the array and ends the loop.
    enum State {
        kNotAccepted,
        kWorking,
        kChangePending,
        kChangeTaken,
        kPartlyFilled,
        kFilledNoCommission,
        kStates
    };
    const char* const kStateNames[] = {
        "not yet accepted",        "working",
        "working, change pending", "working, change taken by TWS",
        "partly filled",           "Filled waiting for its commission"};
    struct Want {
        const char* status;
        bool completed;
        double lmtPrice;  // the change asks for 101; 100 is the price TWS works with
    };
    // The names combine status, completion and price. A cancelled order is completed because no
    // commission is missing in the states that use it, while kFilled stays incomplete because its
    // commission is.
    const Want kCancelled{"Cancelled", true, 100};
    const Want kUnaccepted{"PendingSubmit", false, 100};
    const Want kWorks{"Submitted", false, 100};
    const Want kChangeStands{"Submitted", false, 101};
    const Want kCancelledAfterChange{"Cancelled", true, 101};
    const Want kFilled{"Filled", false, 100};
    struct Case {
        int code;
        Want want[kStates];
    };
    // A change TWS has taken stands, except for 329, which undoes the last change sent whenever
    // it comes.
    const Case kCases[] = {
        {201, {kCancelled, kCancelled, kWorks, kCancelledAfterChange, kCancelled, kFilled}},
        {202, {kCancelled, kCancelled, kCancelled, kCancelledAfterChange, kCancelled, kFilled}},
        {105, {kCancelled, kWorks, kWorks, kChangeStands, kWorks, kFilled}},
        {110, {kCancelled, kWorks, kWorks, kChangeStands, kWorks, kFilled}},
        {161, {kUnaccepted, kWorks, kChangeStands, kChangeStands, kWorks, kFilled}},
        {329, {kUnaccepted, kWorks, kWorks, kWorks, kWorks, kFilled}},
        {399, {kUnaccepted, kWorks, kChangeStands, kChangeStands, kWorks, kFilled}},
        {10311, {kCancelled, kWorks, kChangeStands, kChangeStands, kWorks, kFilled}},
        {10349, {kCancelled, kWorks, kChangeStands, kChangeStands, kWorks, kFilled}},
        {12345, {kCancelled, kWorks, kWorks, kChangeStands, kWorks, kFilled}},
    };
    completeDownload({kAccount});
    for (const Case& c : kCases) {
        // Every code meets every state on an order of its own. With 201, for example, a pending
        // change is taken back and the order works on at 100, but once TWS has taken the change
        // the same code cancels the order at 101.
        for (int state = kNotAccepted; state < kStates; ++state) {
            SCOPED_TRACE(std::to_string(c.code) + ", " + kStateNames[state]);
            // Read before the order is placed, because placing it uses this id and moves
            // nextOrderId on.
            const int id = static_cast<int>(hc.nextOrderId);
            hc.openNewOrders(
                "openOrder; {\"transactionType\":\"BUY\",\"orderType\":\"LMT\",\"lmtPrice\":100,"
                "\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":10,"
                "\"account\":\"DU111111\"}\n");
            const std::string execId = "E" + std::to_string(id);
            // This first report is what makes the order accepted. Skipping it leaves the order at
            // PendingSubmit, where 105 cancels it instead of only leaving a warning.
            if (state != kNotAccepted) hc.orderStatus(id, "Submitted", 0, 10, 0, 0, 0, 0, 0, "", 0);
            // Only the price differs from the placed order, so lmtPrice alone tells whether the
            // change stood (101) or was taken back (100).
            if (state == kChangePending || state == kChangeTaken) {
                hc.changeExistingOrder(("changeOrder; {\"orderId\":" + std::to_string(id) +
                                        ",\"quantity\":10,\"lmtPrice\":101,\"orderType\":\"LMT\"}")
                                           .c_str());
            }
            if (state == kChangeTaken) {
                // TWS's answer first shows the order as it was, then with the change.
                hc.openOrder(id, stock("SPY"), brokerOrder(100), orderState("Submitted"));
                // Neither this status nor the report at the old price settles the change; the
                // state is reached with the next report, at 101.
                hc.orderStatus(id, "Submitted", 0, 10, 0, 0, 0, 0, 0, "", 0);
                hc.openOrder(id, stock("SPY"), brokerOrder(101), orderState("Submitted"));
            }
            // The commission is delivered as well, so a 201 or 202 on the partly filled order
            // completes it at once.
            if (state == kPartlyFilled) {
                hc.execDetails(-1, stock("SPY"), makeExecution(id, execId, 3, 100, kAccount));
                hc.commissionReport(commission(execId, 1.0));
                hc.orderStatus(id, "Submitted", 3, 7, 100, 0, 0, 100, 0, "", 0);
            }
            // The commission is withheld on purpose, so the order must remain Filled and not
            // completed under every code.
            if (state == kFilledNoCommission) {
                hc.execDetails(-1, stock("SPY"), makeExecution(id, execId, 10, 100, kAccount));
                hc.orderStatus(id, "Filled", 10, 0, 100, 0, 0, 100, 0, "", 0);
            }
            const std::string text = "text of " + std::to_string(c.code);
            const ZBOrder& order = errorFor(id, c.code, text);
            const Want& want = c.want[state];
            EXPECT_EQ(want.status, order.status);
            EXPECT_EQ(want.completed, order.completed);
            EXPECT_EQ(want.lmtPrice, order.lmtPrice);
            EXPECT_EQ("LMT", order.orderType);
            EXPECT_EQ(10, order.quantity);
            EXPECT_EQ(c.code, order.warningCode);
            EXPECT_EQ(text, order.warning);
            // An error must not touch the share counts. They stay as the reports left them: 3 and
            // 7, 10 and 0, or 0 and 10.
            const int32_t filled = state == kPartlyFilled         ? 3
                                   : state == kFilledNoCommission ? 10
                                                                  : 0;
            EXPECT_EQ(filled, order.filled);
            EXPECT_EQ(10 - filled, order.remaining);
        }
    }
}

// Whether TWS has accepted an order is its own report, not the status the record shows: an order
// adopted from TWS, or one of the ledger that TWS has reported again, has been accepted.
TEST_F(ErrorRoutingTest, AnAdoptedOrderHasBeenAccepted) {
    completeDownload({kAccount});
    // Order 40 was not placed from here; the report itself creates its record. The same code 10349
    // cancels an order that TWS has not reported, so this order must be known as accepted even
    // though it shows PreSubmitted.
    hc.openOrder(40, stock("SPY"), brokerOrder(100), orderState("PreSubmitted"));
    const ZBOrder& adopted = errorFor(40, 10349, "Order TIF was set to DAY based on order preset.");
    EXPECT_EQ("PreSubmitted", adopted.status);
    EXPECT_FALSE(adopted.completed);
}

TEST_F(ErrorRoutingTest, ErrorOfAFundSubscription) {
    // The funds take ids 7 and 8 in the order of the list, and the errors below use those ids to
    // name them.
    hc.nextOrderId = 7;
    // The quote inside the second symbol checks that the fund's name is escaped in the JSON, not
    // just the error text.
    char line[] = "monitorETFs; SPY/ARCA,QQ\"Q/NASDAQ";
    hc.monitorETFs(line, 0);
    clearOutput();

    hc.error(7, 200, "No security definition has been found for the request");
    EXPECT_TRUE(hasLog("Error corresponds to a monitored ETF (SPY)."));
    EXPECT_EQ(
        (std::vector<std::string>{
            R"({"msgType":"error","errCode":200,"etf":"SPY","msg":"No security definition has been found for the request"})"}),
        messages());

    clearOutput();
    // The symbol must come out as QQ\"Q, because an unescaped quote would end the JSON string
    // early and make the message unreadable.
    hc.error(8, 354, "Requested market data is not subscribed.");
    EXPECT_EQ(
        (std::vector<std::string>{
            R"({"msgType":"error","errCode":354,"etf":"QQ\"Q","msg":"Requested market data is not subscribed."})"}),
        messages());
}

}  // namespace
