// Fills that reach ostrel in an order it cannot match at once: executions that come before their
// order enters the book (an order entered in TWS that fills at once), commissions under an id a
// correction replaced, and which fills of an adopted order count as before its adoption.
// Issue 29, items 4 and 7.
#include <algorithm>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

const char* const kAccount = "DU111111";
const OrderId kTwsOrder = 900001;  // an id TWS gave an order entered by hand

Execution execution(OrderId orderId, const std::string& execId, double shares, double cumQty) {
    Execution e = makeExecution(orderId, execId, shares, 100.0, kAccount);
    e.cumQty = cumQty;
    return e;
}

Order twsOrder(double quantity) {
    Order order;
    order.account = kAccount;
    order.action = "BUY";
    order.orderType = "MKT";
    order.totalQuantity = quantity;
    return order;
}

OrderState state(const std::string& status) {
    OrderState s;
    s.status = status;
    return s;
}

class FillsOnTheWayInTest : public SessionFixture {
  protected:
    void SetUp() override { completeDownload({kAccount}, 100); }

    void exec(const std::string& execId, double shares, double cumQty, int reqId = -1,
              OrderId orderId = kTwsOrder) {
        hc.execDetails(reqId, stock("SPY"), execution(orderId, execId, shares, cumQty));
    }
    void commission(const std::string& execId, double amount = 1.0) {
        hc.commissionReport(makeCommission(execId, amount));
    }
    void openOrder(const std::string& status, double quantity = 10, OrderId orderId = kTwsOrder) {
        hc.openOrder(orderId, stock("SPY"), twsOrder(quantity), state(status));
    }
    void status(const std::string& status, double filled, double remaining,
                OrderId orderId = kTwsOrder) {
        hc.orderStatus(orderId, status, filled, remaining, 100.0, 0, 0, 100.0, 0, "", 0);
    }
    ZBOrder* order(OrderId orderId = kTwsOrder) {
        std::string code;
        return hc.getOrderById(orderId, code);
    }

    // The messages about one order, each as "msgType:execId/quantity" for a fill and
    // "orderStatus:completed" or "orderStatus:working", in the order written.
    std::vector<std::string> story(OrderId orderId = kTwsOrder) {
        std::vector<std::string> result;
        for (const std::string& line : messages()) {
            JsonPtr doc = parse(line);
            if (!doc) continue;
            const cJSON* id = cJSON_GetObjectItem(doc.get(), "orderId");
            if (!cJSON_IsNumber(id) || id->valuedouble != static_cast<double>(orderId)) continue;
            const std::string type = cJSON_GetObjectItem(doc.get(), "msgType")->valuestring;
            if (type == "orderStatus") {
                const bool completed = cJSON_IsTrue(cJSON_GetObjectItem(doc.get(), "completed"));
                result.push_back(type + (completed ? ":completed" : ":working"));
            } else {
                result.push_back(type + ":" +
                                 cJSON_GetObjectItem(doc.get(), "execId")->valuestring + "/" +
                                 std::to_string(static_cast<int>(
                                     cJSON_GetObjectItem(doc.get(), "quantity")->valuedouble)));
            }
        }
        return result;
    }
};

// An order entered in TWS fills at once: its execution and commission may come before its
// openOrder, and its orderStatus before or after. In every ordering the fill is reported once,
// before the order is completed, and nothing is left waiting.
TEST_F(FillsOnTheWayInTest, FillBeforeItsOrderIsReportedOnceAndCompletesIt) {
    struct Case {
        const char* name;
        const char* steps;  // e: execution, c: commission, o: openOrder Filled, s: orderStatus
    };
    const Case cases[] = {
        {"execution and commission before the order", "ecos"},
        {"commission first, then the execution, before the order", "ceos"},
        {"only the execution before the order", "eocs"},
        {"execution, then a status for an order not known yet", "ecso"},
        {"the order's status before the commission", "eosc"},
        {"the order and its status Filled before the fill", "osec"},
        {"the order before the fill, its status after it", "oecs"},
    };
    OrderId orderId = kTwsOrder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++orderId;
        const std::string execId = "0000e0d5.0000000" + std::to_string(orderId % 10) + ".01.01";
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
                case 'e':
                    exec(execId, 10, 10, -1, orderId);
                    break;
                case 'c':
                    commission(execId, 1.25);
                    break;
                case 'o':
                    openOrder("Filled", 10, orderId);
                    break;
                case 's':
                    status("Filled", 10, 0, orderId);
                    break;
            }
        }
        ASSERT_NE(order(orderId), nullptr);
        EXPECT_TRUE(order(orderId)->completed);
        const std::vector<std::string> told = story(orderId);
        const std::string fill = "addTransaction:" + execId + "/10";
        EXPECT_EQ(std::count(told.begin(), told.end(), fill), 1);
        EXPECT_LT(std::find(told.begin(), told.end(), fill),
                  std::find(told.begin(), told.end(), "orderStatus:completed"));
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), "orderStatus:completed");
        EXPECT_TRUE(hc.orphanCommissions.empty());
        EXPECT_TRUE(hc.heldExecutions.empty());
    }
}

// TWS reporting an order again that the parent has acknowledged (its id is known) is adopted anew
// with the shares TWS says it filled: their fills went out before, none is waited for again.
TEST_F(FillsOnTheWayInTest, AnAcknowledgedOrderReportedAgainWaitsForNoFill) {
    openOrder("Filled");
    exec("0001.01.01", 10, 10);
    commission("0001.01.01");
    status("Filled", 10, 0);
    ASSERT_TRUE(order()->completed);
    hc.acknowledgeOrder("acknowledgeOrder; {\"orderId\":900001}");
    ASSERT_EQ(order(), nullptr);
    clearOutput();
    openOrder("Filled");
    status("Filled", 10, 0);
    ASSERT_NE(order(), nullptr);
    EXPECT_TRUE(order()->completed);
    EXPECT_TRUE(messagesOfType("addTransaction").empty());
}

// Executions wait for an order that never comes only up to the bound; the oldest goes first, with
// a log line, and the others are still taken when their order comes.
TEST_F(FillsOnTheWayInTest, HeldExecutionsAreBounded) {
    const int kBound = 1000;
    for (int i = 0; i <= kBound; ++i) {
        exec("0000e0d5." + std::to_string(10000 + i) + ".01.01", 1, 1, -1, 5000 + i);
    }
    EXPECT_EQ(hc.heldExecutions.size(), static_cast<size_t>(kBound));
    EXPECT_TRUE(
        hasLog("execDetails: 1000 executions are held for orders not in the book; the oldest "
               "(execId 0000e0d5.10000.01.01, orderId 5000) is dropped"));
    clearOutput();
    openOrder("Submitted", 1, 5000);
    openOrder("Submitted", 1, 5000 + kBound);
    std::string code;
    EXPECT_TRUE(hc.getOrderById(5000, code)->transactions.empty());
    EXPECT_EQ(hc.getOrderById(5000 + kBound, code)->transactions.size(), 1u);
    EXPECT_EQ(hc.heldExecutions.size(), static_cast<size_t>(kBound - 1));
}

// Answers to a request for executions are not held: TWS sends a fill live as well, and the
// answers are mostly of orders finished before, which never come.
TEST_F(FillsOnTheWayInTest, RequestedExecutionsOfOrdersNotInTheBookAreNotHeld) {
    exec("0001.01.01", 10, 10, 42);
    EXPECT_TRUE(hc.heldExecutions.empty());
    openOrder("Submitted");
    EXPECT_TRUE(order()->transactions.empty());
}

// A commission finds its fill by the stem of its id when no execution has the id itself.
TEST_F(FillsOnTheWayInTest, CommissionFindsItsFillByTheStem) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::string>> steps;  // e: execution, c: commission
        std::vector<std::string> told;
        size_t queued;
    };
    const std::string a = "0000e0d5.0000abcd.01.01";
    const std::string b = "0000e0d5.0000abcd.01.02";
    const std::string c = "0000e0d5.0000abcd.01.03";
    const Case cases[] = {
        {"only the correction, then the original's commission",
         {{'e', b}, {'c', a}},
         {"addTransaction:" + b + "/10", "orderStatus:completed"},
         0},
        {"the original's commission first, then only the correction",
         {{'c', a}, {'e', b}},
         {"addTransaction:" + b + "/10", "orderStatus:completed"},
         0},
        {"the correction's own commission first: the original's is out of date",
         {{'e', b}, {'c', b}, {'c', a}},
         {"addTransaction:" + b + "/10", "orderStatus:completed"},
         0},
        {"a later correction's commission stands for the fill",
         {{'e', b}, {'c', b}, {'c', c}},
         {"addTransaction:" + b + "/10", "orderStatus:completed", "updateTransaction:" + b + "/10",
          "orderStatus:completed"},
         0},
        {"another fill's stem is no match", {{'e', b}, {'c', "0000e0d5.0000abce.01.01"}}, {}, 1},
    };
    OrderId orderId = kTwsOrder;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ++orderId;
        hc.orphanCommissions.clear();
        ZBOrder& placed = addOrder(kAccount, orderId);
        placed.status = "Filled";
        placed.filled = 10;
        placed.remaining = 0;
        // Each case has ids of its own: the order's id stands in for the stem's last digit.
        auto own = [&](const std::string& id) {
            std::string mine = id;
            mine[mine.size() - 8] = static_cast<char>('0' + orderId % 10);
            return mine;
        };
        for (const auto& step : k.steps) {
            if (step.first == 'e') {
                exec(own(step.second), 10, 10, -1, orderId);
            } else {
                commission(own(step.second));
            }
        }
        std::vector<std::string> told;
        for (const std::string& line : k.told) {
            const size_t colon = line.find(':');
            const size_t slash = line.find('/');
            told.push_back(slash == std::string::npos
                               ? line
                               : line.substr(0, colon + 1) +
                                     own(line.substr(colon + 1, slash - colon - 1)) +
                                     line.substr(slash));
        }
        EXPECT_EQ(story(orderId), told);
        EXPECT_EQ(hc.orphanCommissions.size(), k.queued);
    }
}

// Ids of two characters have an empty stem: across orders that would match anything.
TEST_F(FillsOnTheWayInTest, ShortIdsOnlyMatchExactly) {
    addOrder(kAccount, kTwsOrder);
    exec("E1", 10, 10);
    commission("E2");
    EXPECT_TRUE(messagesOfType("addTransaction").empty());
    EXPECT_EQ(hc.orphanCommissions.size(), 1u);
}

class AdoptionDuringTheDownloadTest : public SessionFixture {
  protected:
    void SetUp() override {
        hc.nextValidId(100);
        hc.managedAccounts(kAccount);
        ASSERT_GT(hc.accountsDownload, 0);
    }
    void fill(const std::string& execId, double shares, double cumQty) {
        hc.execDetails(-1, stock("SPY"), execution(kTwsOrder, execId, shares, cumQty));
        hc.commissionReport(makeCommission(execId, 1.0));
    }
};

// Adopted while the download runs, with 4 shares filled: a fill of those 4 that came live, here
// before the order, is news and not one of the shares from before the adoption, so the order
// waits for all of its quantity. (Taken as before the adoption, the 4 would let 7 shares
// complete an order of 10.)
TEST_F(AdoptionDuringTheDownloadTest, ALiveFillWithinTheEarlierSharesCountsTowardsCompletion) {
    fill("0001.01.01", 4, 4);
    hc.openOrder(kTwsOrder, stock("SPY"), twsOrder(10), state("Submitted"));
    hc.orderStatus(kTwsOrder, "Submitted", 4, 6, 100.0, 0, 0, 100.0, 0, "", 0);
    std::string code;
    ZBOrder* adopted = hc.getOrderById(kTwsOrder, code);
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->filledAtAdoption, 4);
    EXPECT_EQ(adopted->sharesBeforeAdoption(), 0);
    fill("0002.01.01", 3, 7);
    hc.orderStatus(kTwsOrder, "Filled", 10, 0, 100.0, 0, 0, 100.0, 0, "", 0);
    EXPECT_FALSE(adopted->completed);
    fill("0003.01.01", 3, 10);
    EXPECT_TRUE(adopted->completed);
    EXPECT_EQ(messagesOfType("addTransaction").size(), 3u);
}

// Only the download's request for executions brings fills from before the adoption: a fill it
// brings for an order adopted with 3 shares filled is not counted, the same fill live is.
TEST_F(AdoptionDuringTheDownloadTest, OnlyTheDownloadsExecutionsAreFromBeforeTheAdoption) {
    ASSERT_GE(hc.downloadExecutionsReqId, 0);
    const int fromDownload = static_cast<int>(hc.downloadExecutionsReqId);
    struct Case {
        const char* name;
        OrderId orderId;
        int reqId;
        bool beforeAdoption;
    };
    const Case cases[] = {
        {"brought by the download's request", kTwsOrder, fromDownload, true},
        {"live", kTwsOrder + 1, -1, false},
        {"brought by a later request", kTwsOrder + 2, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hc.openOrder(c.orderId, stock("SPY"), twsOrder(10), state("Submitted"));
        hc.orderStatus(c.orderId, "Submitted", 3, 7, 100.0, 0, 0, 100.0, 0, "", 0);
        // Without the cumulative quantity only where the fill came from tells.
        const std::string execId = "000" + std::to_string(c.orderId % 10) + ".01.01";
        hc.execDetails(c.reqId, stock("SPY"), execution(c.orderId, execId, 3, 0));
        std::string code;
        ZBOrder* adopted = hc.getOrderById(c.orderId, code);
        ASSERT_NE(adopted, nullptr);
        EXPECT_EQ(adopted->transactions.at(0).beforeAdoption, c.beforeAdoption);
    }
}

// On a later connection, an order TWS reports for the first time was entered while ostrel was
// away, after this process started (every order working before was in an earlier download): the
// shares it filled meanwhile are news, and the download's executions of them count.
TEST_F(AdoptionDuringTheDownloadTest, OnALaterConnectionNoFillIsFromBeforeTheProcess) {
    downloadCompletedInProcess = true;  // as an earlier connection's download left it
    Order partly = twsOrder(10);
    partly.filledQuantity = 4;
    hc.openOrder(kTwsOrder, stock("SPY"), partly, state("Submitted"));
    hc.orderStatus(kTwsOrder, "Submitted", 4, 6, 100.0, 0, 0, 100.0, 0, "", 0);
    hc.execDetails(static_cast<int>(hc.downloadExecutionsReqId), stock("SPY"),
                   execution(kTwsOrder, "0001.01.01", 4, 4));
    hc.commissionReport(makeCommission("0001.01.01", 1.0));
    std::string code;
    ZBOrder* adopted = hc.getOrderById(kTwsOrder, code);
    ASSERT_NE(adopted, nullptr);
    EXPECT_FALSE(adopted->transactions.at(0).beforeAdoption);
    EXPECT_EQ(adopted->sharesBeforeAdoption(), 0);
    // The 6 still to come are not enough: all 10 are waited for.
    hc.orderStatus(kTwsOrder, "Filled", 10, 0, 100.0, 0, 0, 100.0, 0, "", 0);
    EXPECT_FALSE(adopted->completed);
    fill("0002.01.01", 6, 10);
    EXPECT_TRUE(adopted->completed);
    EXPECT_EQ(messagesOfType("addTransaction").size(), 2u);
}

}  // namespace
