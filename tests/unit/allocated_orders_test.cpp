// Allocated batches of the advisor account: the profile set read before it is replaced, the
// profile document sent before placing, the placing after the broker confirms, the refusals, and
// the spreading of fills booked on the advisor account over the client accounts.
#include <functional>
#include <string>
#include <vector>

#include "alloc/fa_profiles.h"
#include "session_fixture.h"

namespace {

// SPY is split into 10 and 20, which makes an order of 30. The 5.9 for QQQ shows how fractions are
// treated: the profile is written with 5.
const char* kTwoOrderBatch =
    R"(openOrder; [{"transactionType":"BUY","orderType":"MKT","IB_Ticker":"SPY",)"
    R"("IB_PrimaryExchange":"ARCA","accounts":[{"IBaccount":"U1","quantity":10},)"
    R"({"IBaccount":"U2","quantity":20}]},)"
    R"({"transactionType":"BUY","orderType":"MKT","IB_Ticker":"QQQ",)"
    R"("IB_PrimaryExchange":"NASDAQ","accounts":[{"IBaccount":"U1","quantity":5.9}]}])";

// Entries alternate between account and amount, and a last one without its partner is ignored.
// Amounts are texts so that a test can choose the layout, "10" or "10.000000". Line breaks and
// indentation count, because the result is compared with the sent document character by character.
std::string profileXml(const std::string& name, const std::vector<std::string>& entries) {
    std::string s = "    <AllocationProfile>\n        <name>" + name +
                    "</name>\n        <type>3</type>\n        <ListOfAllocations "
                    "varName=\"listOfAllocations\">\n";
    // Adding to i instead of subtracting from size() keeps the unsigned comparison right for an
    // empty list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        s += "            <Allocation>\n                <acct>" + entries[i] +
             "</acct>\n                <amount>" + entries[i + 1] +
             "</amount>\n            </Allocation>\n";
    }
    return s + "        </ListOfAllocations>\n    </AllocationProfile>\n";
}

// A batch element for the advisor's client accounts; shares: the JSON objects of its accounts.
std::string element(const std::string& side, const std::string& ticker, const std::string& shares) {
    return R"({"transactionType":")" + side + R"(","orderType":"MKT","IB_Ticker":")" + ticker +
           R"(","IB_PrimaryExchange":"ARCA","accounts":[)" + shares + "]}";
}

std::string errorLine(const std::string& text) {
    // The text is not escaped, so a message that contains quotes must be written out by the test
    // itself.
    return R"({"msgType":"error","msg":")" + text + R"("})";
}

std::string documentXml(const std::string& profiles) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListOfAllocationProfiles>\n" + profiles +
           "</ListOfAllocationProfiles>";
}

class AllocatedOrdersTest : public SessionFixture {
  protected:
    void SetUp() override {
        profilesWrittenByOstrel.clear();
        completeDownload({"F100", "U1", "U2"});
    }
    void TearDown() override { profilesWrittenByOstrel.clear(); }

    // The broker's answer to the read that comes before every replacement.
    void answerRead(const std::string& profiles = "") {
        hc.receiveFA(PROFILES, documentXml(profiles));
    }

    // Dereferences a pointer of the session, so it may be used only after SetUp has run.
    ZBAccount& advisor() { return *hc.advisorAccount; }

    // A completed allocated order of the advisor account with fills booked on it.
    ZBOrder& completedOrder(int64_t id, int32_t quantity,
                            const std::vector<std::pair<int32_t, double>>& fills,
                            const std::string& status = "Filled") {
        ZBOrder& order = addOrder("F100", id, "SPY", "BUY", quantity);
        order.faProfile = "BUY_SPY";
        order.status = status;
        order.completed = true;
        int n = 0;
        for (const auto& fill : fills) {
            ZBTransaction t("exec." + std::to_string(++n));
            t.quantity = fill.first;
            t.price = fill.second;
            t.commission = 1.0;
            if (n % 2 == 0) t.beneficiaryAccount = "F100";  // either way it is the advisor's
            order.transactions.push_back(t);
        }
        // Taken from the ordered quantity and not from the fills. A test can thus build an order
        // that claims to be filled while its transactions fall short, such as 60 of 100.
        order.filled = quantity;
        order.remaining = 0;
        return order;
    }
};

TEST_F(AllocatedOrdersTest, BatchReplacesProfilesThenPlacesEachOrder) {
    const int64_t requestId = hc.nextOrderId;
    hc.openNewOrders(kTwoOrderBatch);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"18", "1", "2"}}), requests());
    EXPECT_TRUE(hasLog("Reading the advisor's allocation profiles before replacing them"));
    answerRead();

    auto replace = requestsWithId(kReplaceFa);
    ASSERT_EQ(1u, replace.size());
    ASSERT_EQ(5u, replace[0].size());
    EXPECT_EQ("2", replace[0][2]);
    EXPECT_EQ(documentXml(profileXml("BUY_SPY", {"U1", "10", "U2", "20"}) +
                          profileXml("BUY_QQQ", {"U1", "5"})),
              replace[0][3]);
    EXPECT_EQ(std::to_string(requestId), replace[0][4]);
    EXPECT_TRUE(requestsWithId(kPlaceOrder).empty());
    EXPECT_TRUE(hasLogContaining("Replacing allocation profiles with:\\n<?xml"));
    EXPECT_NE(nullptr, hc.ordersArray);

    hc.replaceFAEnd(static_cast<int>(requestId), "");
    EXPECT_TRUE(hasLog("replaceFAEnd: id: " + std::to_string(requestId) + ", msg: "));
    EXPECT_EQ(nullptr, hc.ordersArray);
    auto placed = requestsWithId(kPlaceOrder);
    ASSERT_EQ(2u, placed.size());
    EXPECT_EQ(std::to_string(requestId + 1), placed[0][1]);
    EXPECT_EQ("SPY", placed[0][3]);
    EXPECT_EQ("F100", placed[0][23]);
    EXPECT_EQ("BUY_SPY", placed[0][42]);
    EXPECT_EQ(std::to_string(requestId + 2), placed[1][1]);
    EXPECT_EQ("QQQ", placed[1][3]);
    EXPECT_EQ("BUY_QQQ", placed[1][42]);

    ASSERT_EQ(2u, advisor().orders.size());
    EXPECT_EQ(30, advisor().orders[0].quantity);
    ASSERT_EQ(2u, advisor().orders[0].allocatedAccounts.size());
    EXPECT_EQ("U2", advisor().orders[0].allocatedAccounts[1].IBaccount);

    // The confirmation came once; a repeat finds nothing to place.
    clearRequests();
    hc.replaceFAEnd(static_cast<int>(requestId), "again");
    EXPECT_TRUE(hasLog("replaceFAEnd: there is no ordersArray!! id: " + std::to_string(requestId) +
                       ", msg: again"));
    EXPECT_TRUE(requests().empty());
}

// The replacement is the advisor's whole profile set: profiles of orders still working must be
// written again, and an element that shares such a profile must not overwrite it.
TEST_F(AllocatedOrdersTest, WorkingOrdersKeepTheirProfiles) {
    ZBOrder& working = addOrder("F100", 50, "SPY", "BUY", 30);
    working.faProfile = "BUY_SPY";
    working.allocatedAccounts = {{"U1", 10}, {"U2", 20}};
    ZBOrder& done = addOrder("F100", 51, "IWM", "SELL", 5);
    done.faProfile = "SELL_IWM";
    done.completed = true;
    addOrder("F100", 52, "DIA", "BUY", 5);  // a plain order of the advisor account

    // Another split under the same name would be allocated by the working order's profile.
    hc.openNewOrders(("openOrder; [" +
                      element("SELL", "QQQ", R"({"IBaccount":"U1","quantity":1})") + "," +
                      element("BUY", "SPY", R"({"IBaccount":"U1","quantity":7})") + "]")
                         .c_str());
    EXPECT_EQ(std::vector<std::string>{errorLine("Placing allocated order failed (profile BUY_SPY "
                                                 "is in use by order 50)!, element 1")},
              messages());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(nullptr, hc.ordersArray);

    // The same split, in another order, goes out under the working order's profile.
    hc.openNewOrders(
        ("openOrder; [" +
         element("BUY", "SPY",
                 R"({"IBaccount":"U2","quantity":20},{"IBaccount":"U1","quantity":10})") +
         "]")
            .c_str());
    answerRead();
    auto replace = requestsWithId(kReplaceFa);
    ASSERT_EQ(1u, replace.size());
    EXPECT_EQ(documentXml(profileXml("BUY_SPY", {"U1", "10.000000", "U2", "20.000000"})),
              replace[0][3]);

    hc.replaceFAEnd(0, "");
    auto placed = requestsWithId(kPlaceOrder);
    ASSERT_EQ(1u, placed.size());
    EXPECT_EQ("BUY_SPY", placed[0][42]);
}

TEST_F(AllocatedOrdersTest, RefusedBatchesSendNothing) {
    const std::string good = element("BUY", "SPY", R"({"IBaccount":"U1","quantity":5})");
    struct Case {
        const char* name;
        std::string batch;
        const char* error;
    };
    const Case kCases[] = {
        {"no side", R"([{"orderType":"MKT","IB_Ticker":"SPY"}])",
         "Order parsing failed (transactionType)!, element 0"},
        {"side HOLD", "[" + good + "," + element("HOLD", "QQQ", "") + "]",
         "Order parsing failed (transactionType)!, element 1"},
        {"no order type", "[" + good + R"(,{"transactionType":"BUY","IB_Ticker":"SPY"}])",
         "Order parsing failed (orderType)!, element 1"},
        {"ticker not a string", R"([{"transactionType":"BUY","orderType":"MKT","IB_Ticker":5}])",
         "Order parsing failed (IB_Ticker)!, element 0"},
        {"share without quantity", "[" + element("BUY", "SPY", R"({"IBaccount":"U1"})") + "]",
         "Order parsing failed (quantity)!, element 0"},
        {"quantity as text",
         "[" + good + "," + element("BUY", "QQQ", R"({"IBaccount":"U1","quantity":"5"})") + "]",
         "Order parsing failed (quantity)!, element 1"},
        {"share without account", "[" + element("BUY", "SPY", R"({"quantity":5})") + "]",
         "Order parsing failed (account)!, element 0"},
        {"limit order without price",
         "[" + good +
             R"(,{"transactionType":"BUY","orderType":"LMT","IB_Ticker":"QQQ",)"
             R"("IB_PrimaryExchange":"ARCA","accounts":[{"IBaccount":"U1","quantity":5}]}])",
         "Order parsing: LMT order without limit price, cannot place, element 1"},
        {"one name, two splits",
         "[" + good + "," + element("BUY", "SPY", R"({"IBaccount":"U2","quantity":5})") + "]",
         "Placing allocated order failed (profile BUY_SPY is in use by element 0)!, element 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        hc.openNewOrders(("openOrder; " + c.batch).c_str());
        EXPECT_EQ(std::vector<std::string>{errorLine(c.error)}, messages());
        EXPECT_EQ(nullptr, hc.ordersArray);
        EXPECT_TRUE(requests().empty());
    }

    // After the refusals a batch is accepted; while it waits, the next one is refused.
    hc.openNewOrders(kTwoOrderBatch);
    answerRead();
    cJSON* pending = hc.ordersArray;
    ASSERT_NE(nullptr, pending);
    clearOutput();
    hc.openNewOrders(kTwoOrderBatch);
    EXPECT_EQ(std::vector<std::string>{errorLine(
                  "Placing allocated orders failed (ordersArray already has a value)!")},
              messages());
    EXPECT_EQ(pending, hc.ordersArray);
    EXPECT_EQ(1u, requestsWithId(kReplaceFa).size());
}

// Below the version with replaceFAEnd the profiles are read back; the answer that holds the
// batch's profiles confirms it, an older one does not.
TEST_F(AllocatedOrdersTest, OlderServersConfirmByReadingTheProfilesBack) {
    atServerVersion(151);
    hc.openNewOrders(kTwoOrderBatch);
    answerRead();
    EXPECT_EQ((std::vector<int>{kReqFa, kReplaceFa, kReqFa}), requestIds());
    ASSERT_EQ(4u, requests()[1].size());  // no request id at this version
    EXPECT_EQ((std::vector<std::string>{"18", "1", "2"}), requests()[2]);

    hc.receiveFA(PROFILES, documentXml(profileXml("BUY_SPY", {"U1", "10"})));
    EXPECT_TRUE(requestsWithId(kPlaceOrder).empty());
    ASSERT_NE(nullptr, hc.ordersArray);

    // The broker's own layout: other profiles, other order of entries, amounts with decimals.
    hc.receiveFA(PROFILES, documentXml(profileXml("SELL_IWM", {"U2", "3"}) +
                                       profileXml("BUY_QQQ", {"U1", "5.0"}) +
                                       profileXml("BUY_SPY", {"U2", "20.0", "U1", "10.0"})));
    EXPECT_TRUE(hasLog("receiveFA: the allocation profiles hold the pending batch's; placing it"));
    EXPECT_EQ(nullptr, hc.ordersArray);
    EXPECT_EQ(2u, requestsWithId(kPlaceOrder).size());
}

TEST_F(AllocatedOrdersTest, UnconfirmedBatchIsReleasedAfterTenSeconds) {
    atServerVersion(120);
    hc.openNewOrders(kTwoOrderBatch);
    answerRead();
    hc.checkPendingBatchDeadline();
    ASSERT_NE(nullptr, hc.ordersArray);  // not yet
    hc.pendingBatchDeadlineMs -= 10001;
    hc.checkPendingBatchDeadline();
    EXPECT_EQ(nullptr, hc.ordersArray);
    EXPECT_EQ(std::vector<std::string>{errorLine(
                  "Placing allocated orders failed (the allocation profiles were not confirmed "
                  "within 10 s)! Not placed: BUY SPY, BUY QQQ")},
              messages());
    EXPECT_TRUE(requestsWithId(kPlaceOrder).empty());

    // A late answer places nothing; the next batch goes on.
    hc.receiveFA(PROFILES, documentXml(profileXml("BUY_SPY", {"U1", "10", "U2", "20"}) +
                                       profileXml("BUY_QQQ", {"U1", "5"})));
    EXPECT_TRUE(requestsWithId(kPlaceOrder).empty());
    clearRequests();
    hc.openNewOrders(kTwoOrderBatch);
    answerRead();
    EXPECT_EQ(1u, requestsWithId(kReplaceFa).size());
}

// An error carrying the replacement's request id releases the batch with one message; an error
// for another id leaves it pending.
TEST_F(AllocatedOrdersTest, RefusedReplacementReleasesTheBatch) {
    const int requestId = static_cast<int>(hc.nextOrderId);
    hc.openNewOrders(kTwoOrderBatch);
    answerRead();
    hc.error(requestId + 7, 321, "something else");
    ASSERT_NE(nullptr, hc.ordersArray);
    clearOutput();

    hc.error(requestId, 321, "Error processing request: profiles are \"merged\"");
    EXPECT_EQ(nullptr, hc.ordersArray);
    EXPECT_EQ(
        std::vector<std::string>{
            R"({"msgType":"error","errCode":321,"msg":"Placing allocated orders failed )"
            R"((the broker refused the allocation profiles: 321 Error processing request: )"
            R"(profiles are \"merged\")! Not placed: BUY SPY, BUY QQQ"})"},
        messages());
    hc.replaceFAEnd(requestId, "");
    EXPECT_TRUE(requestsWithId(kPlaceOrder).empty());

    clearRequests();
    hc.openNewOrders(kTwoOrderBatch);
    answerRead();
    EXPECT_EQ(1u, requestsWithId(kReplaceFa).size());
    hc.replaceFAEnd(requestId + 3, "");
    EXPECT_EQ(2u, requestsWithId(kPlaceOrder).size());
}

// Text XML 1.0 cannot hold makes the profile document unreadable for the broker: refused with
// the element's own refusal. What XML can hold is escaped.
TEST_F(AllocatedOrdersTest, TickersAndAccountsMustBeXmlText) {
    struct Case {
        const char* name;
        const char* ticker;   // JSON text
        const char* account;  // JSON text
        const char* error;    // nullptr: accepted
        const char* written;  // accepted: the profile's name as the document holds it
    };
    const Case kCases[] = {
        {"start of heading in the ticker", R"(SP\u0001Y)", "U1",
         "Order parsing failed (IB_Ticker)!", nullptr},
        {"vertical tab in the account", "SPY", R"(U\u000b1)", "Order parsing failed (account)!",
         nullptr},
        {"U+FFFE in the ticker", R"(SPY\ufffe)", "U1", "Order parsing failed (IB_Ticker)!",
         nullptr},
        {"U+FFFF in the account", "SPY", R"(U1\uffff)", "Order parsing failed (account)!", nullptr},
        {"not UTF-8", "SPY\xff", "U1", "Order parsing failed (IB_Ticker)!", nullptr},
        {"escape character", R"(SPY\u001b)", "U1", "Order parsing failed (IB_Ticker)!", nullptr},
        {"NUL in the ticker", R"(Q\u0000QQ)", "U1", "Order parsing failed (IB_Ticker)!", nullptr},
        {"NUL in the account", "SPY", R"(U1\u0000x)", "Order parsing failed (account)!", nullptr},
        {"escaped backslash before u0000", R"(SP\\u0000Y)", "U1", nullptr,
         "<name>BUY_SP\\u0000Y</name>"},
        {"tab, markup and a non-ASCII letter", R"(S\tP<&>\u00e9)", "U1", nullptr,
         "<name>BUY_S&#9;P&lt;&amp;&gt;\xc3\xa9</name>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        clearRequests();
        const std::string share =
            std::string(R"({"IBaccount":")") + c.account + R"(","quantity":5})";
        hc.openNewOrders(("openOrder; [" +
                          element("BUY", "QQQ", R"({"IBaccount":"U1","quantity":1})") + "," +
                          element("BUY", c.ticker, share) + "]")
                             .c_str());
        if (c.error) {
            // A single allocated order is refused alike, without the index.
            hc.openNewOrders(("openOrder; " + element("BUY", c.ticker, share)).c_str());
            EXPECT_EQ((std::vector<std::string>{errorLine(std::string(c.error) + ", element 1"),
                                                errorLine(c.error)}),
                      messages());
            EXPECT_TRUE(requests().empty());
            continue;
        }
        answerRead();
        auto replace = requestsWithId(kReplaceFa);
        ASSERT_EQ(1u, replace.size());
        EXPECT_NE(std::string::npos, replace[0][3].find(c.written)) << replace[0][3];
        FAProfile* profiles = nullptr;
        int32_t count = 0;
        EXPECT_EQ(0, parseXML(replace[0][3].c_str(), &profiles, &count));
        freeProfiles(&profiles, &count);
        cJSON_Delete(hc.ordersArray);
        hc.ordersArray = nullptr;
    }
}

TEST_F(AllocatedOrdersTest, SpreadsAdvisorFillsAtTheirAveragePrice) {
    ZBOrder& order = completedOrder(7, 100, {{60, 10.00}, {40, 10.50}});
    order.allocatedAccounts = {{"U1", 70}, {"U2", 30}};

    hc.processCompletedAllocatedOrder(advisor(), order);
    EXPECT_EQ((std::vector<std::string>{
                  R"({"msgType":"addTransaction","account":"U1","orderId":7,"IB_Ticker":"SPY",)"
                  R"("transactionType":"BUY","orderType":"MKT","lmtPrice":-1.000000,"quantity":70,)"
                  R"("price":10.200000,"commission":1.400000,"zobraId":"F100/U1/SPY/BUY"})",
                  R"({"msgType":"addTransaction","account":"U2","orderId":7,"IB_Ticker":"SPY",)"
                  R"("transactionType":"BUY","orderType":"MKT","lmtPrice":-1.000000,"quantity":30,)"
                  R"("price":10.200000,"commission":0.600000,"zobraId":"F100/U2/SPY/BUY"})",
              }),
              messages());
    EXPECT_TRUE(order.distributed);
    EXPECT_EQ(2u, order.transactions.size());  // the lines are no fills of their own
    ASSERT_EQ(2u, order.allocationLines.size());
    EXPECT_EQ("F100/U2/SPY/BUY", order.allocationLines[1].zobraId);

    // Completion is reported again on later callbacks; nothing changed, nothing is written.
    clearOutput();
    hc.processCompletedAllocatedOrder(advisor(), order);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(hasLog("processCompletedAllocatedOrder-- (sent transactions)"));
}

TEST_F(AllocatedOrdersTest, UnknownAllocationIsAskedForThenSpread) {
    ZBOrder& order = completedOrder(8, 30, {{30, 20.0}});

    hc.processCompletedAllocatedOrder(advisor(), order);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"18", "1", "2"}}), requests());
    EXPECT_TRUE(hasLog("processCompletedAllocatedOrder-- (requestedFA)"));
    EXPECT_TRUE(messages().empty());

    // Only the profiles type counts, a document that does not parse is dropped, and a profile of
    // another name is not the order's.
    hc.receiveFA(GROUPS, documentXml(profileXml("BUY_SPY", {"U1", "30"})));
    hc.receiveFA(PROFILES, "<ListOfAllocationProfiles>");
    EXPECT_TRUE(hasLog("ERROR PARSING FA XML"));
    hc.receiveFA(PROFILES, documentXml(profileXml("SELL_SPY", {"U1", "30"})));
    EXPECT_TRUE(hasLog("FA Profile not found for order. Profile: BUY_SPY, quantity: 30"));
    EXPECT_TRUE(order.allocatedAccounts.empty());
    EXPECT_TRUE(messages().empty());

    // The split is by proportion: a profile of another total (the order was changed) still
    // tells it.
    clearOutput();
    hc.receiveFA(PROFILES, documentXml(profileXml("SELL_SPY", {"U1", "30"}) +
                                       profileXml("BUY_SPY", {"U1", "10", "U2", "10"})));
    EXPECT_TRUE(hasLog("Trying order (id: 8, BUY_SPY, 30) with profile (BUY_SPY, 20)"));
    EXPECT_TRUE(hasLog("Found our FA Profile!!"));
    EXPECT_TRUE(hasLog("\tProfile: BUY_SPY (type: 3), nrAllocations: 2, totalQuantity: 20"));
    EXPECT_TRUE(hasLog("\t\tU2: 10"));
    ASSERT_EQ(2u, order.allocatedAccounts.size());
    auto lines = messagesOfType("addTransaction");
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(R"("account":"U1","orderId":8)"));
    EXPECT_NE(std::string::npos, lines[0].find(R"("quantity":15,"price":20.000000)"));
    EXPECT_NE(std::string::npos, lines[1].find(R"("zobraId":"F100/U2/SPY/BUY")"));
    EXPECT_TRUE(order.distributed);
    EXPECT_EQ(1u, requestsWithId(kReqFa).size());
}

// A profile made in TWS may state its amounts with a fraction (percentages): the split follows
// them as stated, not cut to whole numbers (2:7 would give 22 and 78).
TEST_F(AllocatedOrdersTest, FractionalProfileAmountsSplitAsStated) {
    ZBOrder& order = completedOrder(8, 100, {{100, 20.0}});
    hc.processCompletedAllocatedOrder(advisor(), order);
    hc.receiveFA(PROFILES, documentXml(profileXml("BUY_SPY", {"U1", "2.5", "U2", "7.5"})));
    auto lines = messagesOfType("addTransaction");
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(R"("account":"U1")"));
    EXPECT_NE(std::string::npos, lines[0].find(R"("quantity":25,)"));
    EXPECT_NE(std::string::npos, lines[1].find(R"("account":"U2")"));
    EXPECT_NE(std::string::npos, lines[1].find(R"("quantity":75,)"));
}

// A cancelled order's fills were bought all the same: what filled is spread.
TEST_F(AllocatedOrdersTest, CancelledOrderSpreadsWhatFilled) {
    ZBOrder& order = completedOrder(9, 100, {{30, 20.0}}, "Cancelled");
    order.filled = 30;
    order.remaining = 70;
    order.allocatedAccounts = {{"U1", 10}, {"U2", 20}};
    hc.processCompletedAllocatedOrder(advisor(), order);
    auto lines = messagesOfType("addTransaction");
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(R"("quantity":10,"price":20.000000,"commission":0.333333)"));
    EXPECT_NE(std::string::npos,
              lines[1].find(R"("quantity":20,"price":20.000000,"commission":0.666667)"));
}

// Fills that come after the order's lines were written (missed while the session was down, or
// reported late) change the lines: each key is updated, never added twice.
TEST_F(AllocatedOrdersTest, LateAdvisorFillsUpdateTheLines) {
    ZBOrder& order = completedOrder(10, 100, {{60, 10.00}});
    order.allocatedAccounts = {{"U1", 70}, {"U2", 30}};

    hc.processCompletedAllocatedOrder(advisor(), order);
    auto added = messagesOfType("addTransaction");
    ASSERT_EQ(2u, added.size());
    EXPECT_NE(std::string::npos,
              added[0].find(R"("quantity":42,"price":10.000000,"commission":0.700000)"));

    ZBTransaction late("exec.late");
    late.quantity = 40;
    late.price = 10.50;
    late.commission = 1.0;
    order.transactions.push_back(late);
    clearOutput();
    hc.processCompletedAllocatedOrder(advisor(), order);
    EXPECT_TRUE(messagesOfType("addTransaction").empty());
    auto updated = messagesOfType("updateTransaction");
    ASSERT_EQ(2u, updated.size());
    EXPECT_NE(std::string::npos,
              updated[1].find(R"("quantity":30,"price":10.200000,"commission":0.600000,)"
                              R"("zobraId":"F100/U2/SPY/BUY")"));
}

// The replacement is the advisor's whole set: it is read first, and every profile ostrel did not
// write goes back as it was read, beside the batch's.
TEST_F(AllocatedOrdersTest, ReplacementKeepsProfilesMadeElsewhere) {
    const std::string handMade =
        "<AllocationProfile><name>Growth</name><type>1</type><ListOfAllocations "
        "varName=\"listOfAllocations\"><Allocation><acct>U1</acct><amount>33.3</amount>"
        "</Allocation></ListOfAllocations></AllocationProfile>";
    hc.openNewOrders(kTwoOrderBatch);
    EXPECT_TRUE(requestsWithId(kReplaceFa).empty());
    // The broker's set: a profile made by hand, and an older BUY_SPY the batch replaces.
    hc.receiveFA(PROFILES, documentXml(handMade + profileXml("BUY_SPY", {"U2", "5"})));
    auto replace = requestsWithId(kReplaceFa);
    ASSERT_EQ(1u, replace.size());
    EXPECT_EQ(
        documentXml("    " + handMade + "\n" + profileXml("BUY_SPY", {"U1", "10", "U2", "20"}) +
                    profileXml("BUY_QQQ", {"U1", "5"})),
        replace[0][3]);
    hc.replaceFAEnd(0, "");
    ASSERT_EQ(2u, requestsWithId(kPlaceOrder).size());

    // Once ostrel's orders are done, the profiles it wrote for them are left out; the one made
    // by hand stays.
    for (ZBOrder& order : advisor().orders) order.completed = true;
    clearRequests();
    hc.openNewOrders(
        ("openOrder; [" + element("SELL", "IWM", R"({"IBaccount":"U2","quantity":3})") + "]")
            .c_str());
    hc.receiveFA(PROFILES, replace[0][3]);
    replace = requestsWithId(kReplaceFa);
    ASSERT_EQ(1u, replace.size());
    EXPECT_EQ(documentXml("    " + handMade + "\n" + profileXml("SELL_IWM", {"U2", "3"})),
              replace[0][3]);
}

// A set that cannot be read cannot be written back whole: the batch is released with an error,
// as a refused replacement is, and nothing is replaced or placed.
TEST_F(AllocatedOrdersTest, FailedReadReleasesTheBatch) {
    struct Case {
        const char* name;
        int version;
        std::function<void()> answer;
        std::string error;
    };
    const Case kCases[] = {
        {"refused", 157, [this] { hc.error(-1, 321, "profiles are merged"); },
         R"({"msgType":"error","errCode":321,"msg":"Placing allocated orders failed (the broker )"
         R"(refused to read the allocation profiles: 321 profiles are merged)! Not placed: BUY )"
         R"(SPY, BUY QQQ"})"},
        {"not well-formed", 157, [this] { hc.receiveFA(PROFILES, "<ListOfAllocationProfiles>"); },
         errorLine("Placing allocated orders failed (the advisor's allocation profiles could not "
                   "be read)! Not placed: BUY SPY, BUY QQQ")},
        {"a profile in a comment", 157,
         [this] {
             hc.receiveFA(PROFILES, documentXml("<!-- <AllocationProfile> -->" +
                                                profileXml("X", {"U1", "1"})));
         },
         errorLine("Placing allocated orders failed (the advisor's allocation profiles could not "
                   "be read)! Not placed: BUY SPY, BUY QQQ")},
        {"no answer", 157,
         [this] {
             hc.pendingBatchDeadlineMs -= 10001;
             hc.checkPendingBatchDeadline();
         },
         errorLine("Placing allocated orders failed (the advisor's allocation profiles were not "
                   "read within 10 s)! Not placed: BUY SPY, BUY QQQ")},
        {"refused read-back below 157", 151,
         [this] {
             answerRead();
             hc.error(-1, 321, "no");
         },
         R"({"msgType":"error","errCode":321,"msg":"Placing allocated orders failed (the broker )"
         R"(refused the allocation profiles: 321 no)! Not placed: BUY SPY, BUY QQQ"})"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        atServerVersion(c.version);
        hc.openNewOrders(kTwoOrderBatch);
        clearOutput();
        c.answer();
        EXPECT_EQ(nullptr, hc.ordersArray);
        EXPECT_EQ(std::vector<std::string>{c.error}, messages());
        EXPECT_TRUE(requestsWithId(kPlaceOrder).empty());
        if (c.version >= 157) {
            EXPECT_TRUE(requestsWithId(kReplaceFa).empty());
        }
        clearRequests();
    }
}

// Profile names, account codes and the confirmation text come from the broker and may hold line
// breaks; in a log line they must not start a line of their own.
TEST_F(AllocatedOrdersTest, BrokerTextStaysInsideItsLogLine) {
    // An order that names a profile but has no split gives the incoming document something to be
    // searched for.
    addOrder("F100", 12, "SPY", "BUY", 1).faProfile = "BUY_SPY";
    // The character references turn into real line breaks when parsed. Logged as they are, the
    // rest of the name would start a line with '{', just as a message does.
    hc.receiveFA(PROFILES, documentXml(profileXml("X&#10;{\"a\":", {"U1&#13;&#10;{", "1"})));
    hc.replaceFAEnd(1, "done\n{not json");
    EXPECT_TRUE(hasLogContaining("Profile: X\\n{\"a\": (type: 3)"));
    EXPECT_TRUE(hasLog("replaceFAEnd: there is no ordersArray!! id: 1, msg: done\\n{not json"));
    // A line that begins with '{' has to be valid JSON, so broken log text posing as a message
    // would fail here.
    for (const std::string& line : lines()) {
        if (!line.empty() && line[0] == '{') {
            EXPECT_TRUE(parse(line) != nullptr);
        }
    }
    EXPECT_TRUE(messages().empty());
}

// The whole road through the broker's callbacks, both ways the broker may book the fills.
class AllocatedRoadTest : public AllocatedOrdersTest {
  protected:
    int64_t placeSpyBatch() {
        hc.openNewOrders(
            R"(openOrder; [{"transactionType":"BUY","orderType":"MKT","IB_Ticker":"SPY",)"
            R"("IB_PrimaryExchange":"ARCA","accounts":[{"IBaccount":"U1","quantity":10},)"
            R"({"IBaccount":"U2","quantity":20}]}])");
        answerRead();
        hc.replaceFAEnd(0, "");
        return advisor().orders.at(0).orderId;
    }
    void fill(int64_t id, const std::string& execId, const std::string& account, double shares,
              double price) {
        Execution e;
        e.execId = execId;
        e.orderId = static_cast<long>(id);
        e.acctNumber = account;
        e.shares = shares;
        e.price = price;
        e.side = "BOT";
        hc.execDetails(-1, stock("SPY"), e);
    }
    void commission(const std::string& execId) {
        CommissionReport r;
        r.execId = execId;
        r.commission = 1.0;
        hc.commissionReport(r);
    }
    void filledStatus(int64_t id, double avgPrice) {
        hc.orderStatus(id, "Filled", 30, 0, avgPrice, 0, 0, avgPrice, 0, "", 0);
    }
    std::vector<std::string> transactionLinesFor(const std::string& account) {
        std::vector<std::string> result;
        for (const std::string& line : messagesOfType("addTransaction"))
            if (line.find("\"account\":\"" + account + "\"") != std::string::npos)
                result.push_back(line);
        return result;
    }
};

TEST_F(AllocatedRoadTest, FillsBookedPerClientAccount) {
    int64_t id = placeSpyBatch();
    filledStatus(id, 20.0);  // an immediate fill may be announced before its executions
    fill(id, "0001.01", "U1", 10, 20.0);
    filledStatus(id, 20.0);  // repeated while the first commission is still out
    // The order is announced as filled, but 20 shares and both commissions are still missing, so
    // it must not count as completed.
    EXPECT_FALSE(advisor().orders[0].completed);
    fill(id, "0002.01", "U2", 20, 20.0);
    commission("0001.01");
    // All 30 shares are there now, yet the commission of the second fill is still out.
    EXPECT_FALSE(advisor().orders[0].completed);
    commission("0002.01");
    EXPECT_TRUE(advisor().orders[0].completed);

    auto u1 = transactionLinesFor("U1");
    auto u2 = transactionLinesFor("U2");
    ASSERT_EQ(1u, u1.size());
    ASSERT_EQ(1u, u2.size());
    // Each client's own fill is reported with its real commission of 1.0, unlike the 0 of a fill
    // that was spread.
    EXPECT_NE(
        std::string::npos,
        u1[0].find(
            R"("quantity":10,"price":20.000000,"commission":1.000000,"zobraId":"F100/U1/SPY/BUY")"));
    EXPECT_NE(std::string::npos, u2[0].find(R"("zobraId":"F100/U2/SPY/BUY")"));
    EXPECT_TRUE(advisor().orders[0].distributed);
    // The fills already belong to the clients. Spreading them again at an average price would book
    // the shares twice.
    EXPECT_FALSE(hasLogContaining("distributeAllocatedOrder: average price"));
}

TEST_F(AllocatedRoadTest, FillsBookedOnTheAdvisorAccount) {
    int64_t id = placeSpyBatch();
    fill(id, "0001.01", "F100", 12, 20.0);
    fill(id, "0002.01", "F100", 18, 21.0);
    commission("0001.01");
    filledStatus(id, 20.6);
    EXPECT_TRUE(messagesOfType("addTransaction").empty());
    commission("0002.01");

    // 12 * 20 + 18 * 21 = 618 over 30 shares; the commissions of 2.00 split 1:2.
    auto u1 = transactionLinesFor("U1");
    auto u2 = transactionLinesFor("U2");
    ASSERT_EQ(1u, u1.size());
    ASSERT_EQ(1u, u2.size());
    EXPECT_NE(
        std::string::npos,
        u1[0].find(
            R"("quantity":10,"price":20.600000,"commission":0.666667,"zobraId":"F100/U1/SPY/BUY")"));
    EXPECT_NE(std::string::npos,
              u2[0].find(R"("quantity":20,"price":20.600000,"commission":1.333333)"));
    // The lines come before the status that says the order is complete.
    const std::vector<std::string> all = messages();
    EXPECT_NE(std::string::npos, all.back().find(R"("completed":true)")) << all.back();
}

}  // namespace
