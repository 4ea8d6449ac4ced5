// Sell-all mode: which positions are flattened and how, that the orders go out once, and when
// the mode ends.
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

struct Held {
    const char* account;
    const char* ticker;
    const char* primaryExchange;
    double quantity;
};

// A placed order as the broker sees it: symbol, primary exchange, side, quantity, account.
std::string describe(const std::vector<std::string>& placeOrder) {
    return placeOrder[3] + "@" + placeOrder[10] + " " + placeOrder[16] + " " + placeOrder[17] +
           " " + placeOrder[23];
}

const std::vector<Held> kBook = {
    {"DU111111", "SPY", "ARCA", 10}, {"DU111111", "GDX", "", 5},
    {"DU111111", "GLD", "ARCA", 8},  {"DU111111", "QQQ", "NASDAQ", -7},
    {"DU111111", "IWM", "", 3},      {"DU222222", "SPY", "ARCA", 4},
    {"DU222222", "GDX", "NYSE", 6},  {"DU111111", "GLD", "ARCA", 0},  // sold before the start
};

class SellAllTest : public SessionFixture {
  protected:
    static void deliverDownload(helperClient& session, const std::vector<Held>& positions) {
        session.nextValidId(1);
        session.managedAccounts("DU111111,DU222222");
        for (const Held& p : positions) {
            session.position(p.account, stock(p.ticker, p.primaryExchange), p.quantity, 100.0);
        }
        endDownload(session, 2);
    }
    // Every end of the download of two accounts, whose requests took these ids.
    static void endDownload(helperClient& session, int firstAccountRequest) {
        session.positionEnd();
        session.openOrderEnd();
        session.execDetailsEnd(static_cast<int>(session.downloadExecutionsReqId));
        session.accountUpdateMultiEnd(firstAccountRequest);
        session.accountUpdateMultiEnd(firstAccountRequest + 1);
        session.completedOrdersEnd();
    }

    std::vector<std::string> placed() {
        std::vector<std::string> result;
        for (const auto& fields : requestsWithId(kPlaceOrder)) result.push_back(describe(fields));
        return result;
    }
    int soldLines() {
        int n = 0;
        for (const std::string& line : logLines())
            if (line == "!!!!!!!!!!!!!!!!!!!!!!!! SOLD EVERYTHING !!!!!!!!!!!!!!!!!!!!!!!!") n++;
        return n;
    }
    void arm(const char* account) {
        sellAll = SellAllMode::kArmed;
        snprintf(sellAllAccount, sizeof sellAllAccount, "%s", account);
    }
};

TEST_F(SellAllTest, FlattensEveryPositionOfTheChosenAccountOnce) {
    arm("DU111111");
    deliverDownload(hc, kBook);

    EXPECT_EQ((std::vector<std::string>{
                  "SPY@ARCA SELL 10 DU111111",
                  "GDX@ARCA SELL 5 DU111111",
                  "QQQ@NASDAQ BUY 7 DU111111",  // a short position is covered
                  "IWM@ SELL 3 DU111111",
              }),
              placed());
    EXPECT_TRUE(hasLog("Selling account <<DU111111>>. Placing orders..."));
    EXPECT_TRUE(hasLog("Placing orders (for selling everything) done."));
    EXPECT_EQ("ARCA", hc.getAccount("DU111111", 1).positions[1].primaryExchange);
    EXPECT_EQ(4u, hc.getAccount("DU111111", 1).orders.size());
    EXPECT_EQ(SellAllMode::kSelling, sellAll);

    // Later end-of-download callbacks find the mode no longer armed.
    clearRequests();
    hc.completedOrdersEnd();
    hc.openOrderEnd();
    hc.positionEnd();
    EXPECT_TRUE(placed().empty());
    EXPECT_EQ(0, soldLines());
}

TEST_F(SellAllTest, FlattensEveryAccountWhenNoneIsNamed) {
    arm("");
    deliverDownload(hc, kBook);
    EXPECT_EQ((std::vector<std::string>{
                  "SPY@ARCA SELL 10 DU111111", "GDX@ARCA SELL 5 DU111111",
                  "QQQ@NASDAQ BUY 7 DU111111", "IWM@ SELL 3 DU111111", "SPY@ARCA SELL 4 DU222222",
                  "GDX@NYSE SELL 6 DU222222",  // its own primary exchange is kept
              }),
              placed());
    EXPECT_TRUE(hasLog("Selling everything. Placing orders..."));
}

// The mode waits for the selected account only: its open orders, including one that was working
// before the mode started, and its positions.
TEST_F(SellAllTest, EndsOnceTheChosenAccountIsFlatAndIdle) {
    arm("DU111111");
    hc.nextValidId(1);
    hc.managedAccounts("DU111111,DU222222");
    hc.position("DU111111", stock("SPY"), 10, 100.0);
    hc.position("DU222222", stock("SPY"), 4, 100.0);
    addOrder("DU111111", 90, "QQQ", "BUY", 1);
    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    hc.accountUpdateMultiEnd(2);
    hc.accountUpdateMultiEnd(3);
    hc.completedOrdersEnd();
    ASSERT_EQ(std::vector<std::string>{"SPY@ARCA SELL 10 DU111111"}, placed());
    const OrderId sellId = hc.getAccount("DU111111", 1).orders[1].orderId;

    hc.position("DU111111", stock("SPY"), 0, 0.0);
    Execution sold;
    sold.orderId = sellId;
    sold.execId = "E1";
    sold.shares = 10;
    sold.price = 500.0;
    sold.acctNumber = "DU111111";
    hc.execDetails(-1, stock("SPY"), sold);
    CommissionReport commission;
    commission.execId = "E1";
    commission.commission = 1.0;
    hc.commissionReport(commission);
    hc.orderStatus(sellId, "Filled", 10, 0, 500.0, 0, 0, 500.0, 0, "", 0);
    ASSERT_TRUE(hc.getAccount("DU111111", 1).orders[1].completed);
    EXPECT_EQ(0, soldLines());  // order 90 is still working
    EXPECT_EQ(SellAllMode::kSelling, sellAll);

    hc.orderStatus(90, "Cancelled", 0, 1, 0, 0, 0, 0, 0, "", 0);
    EXPECT_EQ(10, soldLines());
    EXPECT_EQ(SellAllMode::kOff, sellAll);

    // The lines are written once; the session goes on as usual.
    hc.position("DU111111", stock("SPY"), 0, 0.0);
    hc.completedOrdersEnd();
    EXPECT_EQ(10, soldLines());
    EXPECT_EQ(1u, placed().size());
}

// Nothing can be sold: the parent is told, and no "SOLD EVERYTHING" claims a success.
TEST_F(SellAllTest, AccountThatMatchesNothingIsRefused) {
    arm("DU999999");
    deliverDownload(hc, kBook);
    EXPECT_TRUE(placed().empty());
    EXPECT_TRUE(hasLog("Selling account <<DU999999>>. Placing orders..."));
    EXPECT_EQ(
        (std::vector<std::string>{
            R"({"msgType":"error","msg":"Selling account DU999999 failed: no managed account has that code!"})"}),
        messagesOfType("error"));
    EXPECT_EQ(SellAllMode::kOff, sellAll);

    hc.position("DU111111", stock("SPY"), 10, 100.0);
    hc.completedOrdersEnd();
    EXPECT_EQ(0, soldLines());
    EXPECT_TRUE(placed().empty());
    EXPECT_EQ(1u, messagesOfType("error").size());
}

// After a reconnection the new session rebuilds the book one callback at a time: a partial book
// must not look sold, and the orders of the first session are not placed again.
TEST_F(SellAllTest, ReconnectionKeepsWatchingWithoutPlacingAgain) {
    arm("DU111111");
    deliverDownload(hc, {{"DU111111", "SPY", "ARCA", 10}, {"DU111111", "QQQ", "NASDAQ", 5}});
    ASSERT_EQ(2u, placed().size());

    std::vector<std::string> secondRequests;
    helperClient second;
    second.client->attachTestSink(157, [&](const std::string& frame) {
        secondRequests.push_back(frame.substr(0, frame.find('\0')));
    });
    second.nextValidId(20);
    second.managedAccounts("DU111111,DU222222");
    second.position("DU111111", stock("SPY"), 0, 0.0);  // QQQ not reported yet
    EXPECT_EQ(0, soldLines());
    second.position("DU111111", stock("QQQ"), 5, 100.0);
    second.position("DU111111", stock("QQQ"), 0, 0.0);
    EXPECT_EQ(0, soldLines());

    // Download complete and the rebuilt book is flat.
    endDownload(second, 21);
    EXPECT_EQ(10, soldLines());
    for (const std::string& id : secondRequests) EXPECT_NE(std::to_string(kPlaceOrder), id);
}

// What the first session's orders did not sell is sold once after the reconnection: a position
// still held with no working order for it, but not one that a working order still covers.
TEST_F(SellAllTest, ReconnectionSellsOnlyWhatNoWorkingOrderCovers) {
    arm("DU111111");
    deliverDownload(hc, {{"DU111111", "SPY", "ARCA", 10}, {"DU111111", "QQQ", "NASDAQ", -5}});
    ASSERT_EQ(2u, placed().size());

    std::vector<std::vector<std::string>> secondPlaced;
    helperClient second;
    second.client->attachTestSink(157, [&](const std::string& frame) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t end; (end = frame.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(frame.substr(start, end - start));
        if (!fields.empty() && fields[0] == std::to_string(kPlaceOrder))
            secondPlaced.push_back(fields);
    });
    second.nextValidId(20);
    second.managedAccounts("DU111111,DU222222");
    second.position("DU111111", stock("SPY"), 10, 100.0);
    second.position("DU111111", stock("QQQ"), -5, 100.0);
    // The first session's QQQ buy is still working at the broker.
    Order cover;
    cover.action = "BUY";
    cover.orderType = "MKT";
    cover.totalQuantity = 5;
    cover.account = "DU111111";
    OrderState working;
    working.status = "Submitted";
    second.openOrder(3, stock("QQQ", "NASDAQ"), cover, working);
    endDownload(second, 21);
    ASSERT_EQ(1u, secondPlaced.size());
    EXPECT_EQ("SPY@ARCA SELL 10 DU111111", describe(secondPlaced[0]));

    // A later end of the download finds SPY covered by that order: nothing is sold twice.
    second.openOrderEnd();
    EXPECT_EQ(1u, secondPlaced.size());
    EXPECT_EQ(0, soldLines());
}

// An order sells whole shares only: a fractional position is sold down to its remainder below
// one share, which the parent hears of once, and which does not hold the end of the mode up.
TEST_F(SellAllTest, SellsWholeSharesAndReportsTheRemainderOnce) {
    arm("");
    deliverDownload(hc, {{"DU111111", "SPY", "ARCA", 2.7},
                         {"DU111111", "QQQ", "NASDAQ", -2.7},
                         {"DU111111", "IWM", "ARCA", 0.4},
                         {"DU222222", "GLD", "ARCA", 3},
                         // a rounding error away from 3 is 3
                         {"DU222222", "TLT", "NASDAQ", 2.9999999999999996}});
    EXPECT_EQ((std::vector<std::string>{"SPY@ARCA SELL 2 DU111111", "QQQ@NASDAQ BUY 2 DU111111",
                                        "GLD@ARCA SELL 3 DU222222", "TLT@NASDAQ SELL 3 DU222222"}),
              placed());
    EXPECT_EQ(messagesOfType("warning"),
              (std::vector<std::string>{
                  R"({"msgType":"warning","account":"DU111111","ticker":"SPY","quantity":0.7,)"
                  R"("msg":"Sell-all of account DU111111 leaves 0.7 shares of SPY: an order )"
                  R"(cannot sell less than one share"})",
                  R"({"msgType":"warning","account":"DU111111","ticker":"QQQ","quantity":-0.7,)"
                  R"("msg":"Sell-all of account DU111111 leaves -0.7 shares of QQQ: an order )"
                  R"(cannot sell less than one share"})",
                  R"({"msgType":"warning","account":"DU111111","ticker":"IWM","quantity":0.4,)"
                  R"("msg":"Sell-all of account DU111111 leaves 0.4 shares of IWM: an order )"
                  R"(cannot sell less than one share"})",
              }));
    clearOutput();

    // After a reconnection the remainders are there again, and TLT's order still works: nothing
    // is reported or placed again. Once TLT is sold only the remainders are left: the mode ends.
    std::vector<std::string> secondRequests;
    helperClient second;
    second.client->attachTestSink(157, [&](const std::string& frame) {
        secondRequests.push_back(frame.substr(0, frame.find('\0')));
    });
    second.nextValidId(20);
    second.managedAccounts("DU111111,DU222222");
    second.position("DU111111", stock("SPY"), 0.7, 100.0);
    second.position("DU111111", stock("QQQ"), -0.7, 100.0);
    second.position("DU111111", stock("IWM"), 0.4, 100.0);
    second.position("DU222222", stock("TLT"), 3, 100.0);
    Order sell;
    sell.action = "SELL";
    sell.orderType = "MKT";
    sell.totalQuantity = 3;
    sell.account = "DU222222";
    OrderState working;
    working.status = "Submitted";
    second.openOrder(4, stock("TLT", "NASDAQ"), sell, working);
    endDownload(second, 21);
    for (const std::string& id : secondRequests) EXPECT_NE(std::to_string(kPlaceOrder), id);
    second.orderStatus(4, "Filled", 3, 0, 100, 0, 0, 100, 0, "", 0);
    EXPECT_EQ(0, soldLines());  // TLT is still held
    second.position("DU222222", stock("TLT"), 0, 100.0);
    EXPECT_EQ(10, soldLines());
    EXPECT_EQ(SellAllMode::kOff, sellAll);
    EXPECT_TRUE(messagesOfType("warning").empty()) << output();
}

// Nothing to sell but a remainder below one share: no order, one warning, and the mode ends at
// once rather than waiting for a report that may never come.
TEST_F(SellAllTest, OnlyARemainderEndsTheModeAtOnce) {
    arm("DU111111");
    deliverDownload(hc, {{"DU111111", "SPY", "ARCA", 0.25}});
    EXPECT_TRUE(placed().empty());
    EXPECT_EQ(messagesOfType("warning").size(), 1u);
    EXPECT_EQ(10, soldLines());
    EXPECT_EQ(SellAllMode::kOff, sellAll);
}

}  // namespace
