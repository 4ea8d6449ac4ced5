// Monitored funds: subscriptions kept by the fund-list commands and the price ticks they bring.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// Drives the fund-list commands and price ticks directly on the session object `hc`, then checks
// three things: the requests sent, the output written and the `monitoredETFs` list left behind.
// Requests and output accumulate, so a test clears them after its setup command to judge the next
// step alone.
class MarketTest : public SessionFixture {
  protected:
    // Request ids are drawn from `nextOrderId`, so the first fund of a test gets 7, the second 8
    // and so on. The literal ids in the tests below depend on this start value.
    MarketTest() { hc.nextOrderId = 7; }

    void command(const std::string& line) {
        // `monitorETFs` is given a mutable, null-terminated buffer, which a const string cannot
        // supply. The copy lives until the call returns.
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The update command passes 1, and any other line passes 0 for a full replacement.
        hc.monitorETFs(copy.data(), line.rfind("updateMonitoredETFs;", 0) == 0 ? 1 : 0);
    }

    // Keeps the order of the list, so comparisons also verify that surviving funds stay ahead of
    // newly added ones.
    std::vector<std::string> tickers() const {
        std::vector<std::string> result;
        for (const ZBMonitoredETF& etf : hc.monitoredETFs) result.push_back(etf.ticker);
        return result;
    }

    // Request id of every reqMktData / cancelMktData sent, with the symbol for subscriptions.
    std::vector<std::string> subscriptions() const {
        std::vector<std::string> result;
        // Gives for example "7 SPY@ARCA". A fund named without an exchange ends in a bare "@", as
        // in "8 QQQ@".
        for (const auto& f : requestsWithId(kReqMktData))
            result.push_back(f.at(2) + " " + f.at(4) + "@" + f.at(11));
        return result;
    }
    std::vector<std::string> cancels() const {
        std::vector<std::string> result;
        for (const auto& f : requestsWithId(kCancelMktData)) result.push_back(f.at(2));
        return result;
    }
};

TEST_F(MarketTest, NewFundsTakeConsecutiveIdsAndARepeatSendsNothing) {
    command("monitorETFs; \"SPY/ARCA,QQQ/\"\n");

    EXPECT_EQ((std::vector<std::string>{"7 SPY@ARCA", "8 QQQ@"}), subscriptions());
    EXPECT_EQ(9, hc.nextOrderId);
    const auto reqs = requestsWithId(kReqMktData);
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("SMART", reqs[0].at(10));
    EXPECT_EQ("USD", reqs[0].at(12));
    EXPECT_EQ("STK", reqs[0].at(5));
    EXPECT_TRUE(hasLog("ETF: SPY, exchange: ARCA"));
    EXPECT_TRUE(hasLog("Monitoring SPY, reqId: 7"));
    EXPECT_TRUE(hasLog("ETF: QQQ, exchange: "));
    EXPECT_TRUE(hasLog("Deleting the ETFs that are NOT monitored: start (total: 2)"));
    EXPECT_TRUE(hasLog("Deleting the ETFs that are NOT monitored: done. Remaining: 2"));
    EXPECT_EQ("", hc.monitoredETFs.at(1).exchange);
    EXPECT_TRUE(messages().empty());

    clearOutput();
    clearRequests();
    command("monitorETFs; \"SPY/ARCA,QQQ/\"\n");
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(9, hc.nextOrderId);
    EXPECT_TRUE(hasLog("mktData: SPY is monitored and will be kept."));
    EXPECT_TRUE(hasLog("mktData: QQQ is monitored and will be kept."));
    EXPECT_EQ(7, hc.monitoredETFs.at(0).reqId);
}

TEST_F(MarketTest, ReplacingTheListCancelsEveryUnnamedFund) {
    command("monitorETFs; SPY/ARCA,QQQ/NASDAQ,IWM/ARCA");
    clearRequests();

    // The first command used ids 7, 8 and 9, so DIA gets 10 while QQQ keeps 8. DIA is added before
    // the unnamed funds are removed, which is why the log counts 4 at the start and 2 at the end.
    command("monitorETFs; QQQ/NASDAQ,DIA/ARCA");
    EXPECT_EQ((std::vector<std::string>{"10 DIA@ARCA"}), subscriptions());
    EXPECT_EQ((std::vector<std::string>{"7", "9"}), cancels());
    EXPECT_EQ((std::vector<std::string>{"QQQ", "DIA"}), tickers());
    EXPECT_TRUE(hasLog("Deleting the ETFs that are NOT monitored: start (total: 4)"));
    EXPECT_TRUE(hasLog("Deleting the ETFs that are NOT monitored: done. Remaining: 2"));

    clearRequests();
    // An empty list is a valid replacement that names no fund, so both remaining subscriptions are
    // cancelled.
    command("monitorETFs; \n");
    EXPECT_EQ((std::vector<std::string>{"8", "10"}), cancels());
    EXPECT_TRUE(hc.monitoredETFs.empty());
}

TEST_F(MarketTest, UpdateAddsAndCancelsSingleFunds) {
    command("monitorETFs; SPY/ARCA,QQQ/NASDAQ");
    clearRequests();
    clearOutput();

    // A "#" after the ticker asks for cancellation, where "/" asks for a subscription.
    command("updateMonitoredETFs; QQQ#");
    EXPECT_EQ((std::vector<std::string>{"8"}), cancels());
    EXPECT_EQ((std::vector<std::string>{"SPY"}), tickers());
    EXPECT_TRUE(hasLog("mktData: QQQ is monitored and will be deleted."));

    clearRequests();
    clearOutput();
    command("updateMonitoredETFs; IWM#ARCA");  // not subscribed: nothing at all
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(hasLogContaining("mktData:"));

    // DIA appears twice but is subscribed once. Its id is 9 because the cancelled id 8 is not
    // handed out again. SPY is already known, so naming it with another exchange sends neither a
    // cancel nor a new subscription.
    command("updateMonitoredETFs; DIA/ARCA,SPY/NYSE,DIA/ARCA");
    EXPECT_EQ((std::vector<std::string>{"9 DIA@ARCA"}), subscriptions());
    EXPECT_TRUE(cancels().empty());
    EXPECT_EQ((std::vector<std::string>{"SPY", "DIA"}), tickers());
    EXPECT_EQ("ARCA", hc.monitoredETFs.at(0).exchange);  // a known fund keeps its exchange
}

TEST_F(MarketTest, AMalformedListChangesNothing) {
    struct Case {
        const char* name;
        const char* line;
        const char* text;
    };
    // In both rows valid tokens come before the bad one, so a list applied token by token would
    // already have changed something when the error is found.
    const Case kCases[] = {
        {"token without a delimiter", "updateMonitoredETFs; QQQ#,IWM/ARCA,DIA",
         "No exchange delimiter found."},
        {"cancel token in monitorETFs;", "monitorETFs; IWM/ARCA,SPY#",
         "ETF to delete in monitorETFs, this makes no sense. Use updateMonitoredETFs instead"},
    };
    command("monitorETFs; SPY/ARCA,QQQ/NASDAQ");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearRequests();
        clearOutput();
        command(c.line);
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(9, hc.nextOrderId);
        EXPECT_EQ((std::vector<std::string>{"SPY", "QQQ"}), tickers());
        // The funds must also keep their monitored mark, not merely remain in the list.
        for (const ZBMonitoredETF& etf : hc.monitoredETFs) EXPECT_EQ(1, etf.monitored);
        EXPECT_TRUE(hasLog(c.text));
        EXPECT_EQ((std::vector<std::string>{std::string("{\"msgType\":\"error\",\"msg\":\"") +
                                            c.text + "\"}"}),
                  messages());
    }
}

TEST_F(MarketTest, PriceTicksOfSubscribedFunds) {
    command("monitorETFs; SPY/ARCA");
    clearOutput();
    struct Case {
        TickType type;
        double price;
        const char* want;
        // A member pointer lets each row name the field its tick must update. Types 1 and 66 both
        // store into `bid`, and 2 and 67 into `ask`, although their JSON keys differ.
        double ZBMonitoredETF::*field;
    };
    // Only exactly -1 is written as null; -1.5 is printed as an ordinary price. The stored field
    // receives the raw value either way, including -1.
    const Case kCases[] = {
        {1, 412.5, R"({"msgType":"priceUpdated","ticker":"SPY","bid":412.500000})",
         &ZBMonitoredETF::bid},
        {2, 412.75, R"({"msgType":"priceUpdated","ticker":"SPY","ask":412.750000})",
         &ZBMonitoredETF::ask},
        {66, 411.25, R"({"msgType":"priceUpdated","ticker":"SPY","bidD":411.250000})",
         &ZBMonitoredETF::bid},
        {67, 413.0, R"({"msgType":"priceUpdated","ticker":"SPY","askD":413.000000})",
         &ZBMonitoredETF::ask},
        // TWS's "no price" for the side.
        {1, -1.0, R"({"msgType":"priceUpdated","ticker":"SPY","bid":null})", &ZBMonitoredETF::bid},
        {67, -1.0, R"({"msgType":"priceUpdated","ticker":"SPY","askD":null})",
         &ZBMonitoredETF::ask},
        {2, -1.5, R"({"msgType":"priceUpdated","ticker":"SPY","ask":-1.500000})",
         &ZBMonitoredETF::ask},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        clearOutput();
        hc.tickPrice(7, c.type, c.price, TickAttrib());
        EXPECT_EQ((std::vector<std::string>{c.want}), lines());
        EXPECT_EQ(c.price, hc.monitoredETFs.at(0).*(c.field));
    }

    clearOutput();
    // An unchanged price is reported again, so two equal ticks give two identical messages.
    hc.tickPrice(7, 1, 400.0, TickAttrib());
    hc.tickPrice(7, 1, 400.0, TickAttrib());
    EXPECT_EQ(2u, messagesOfType("priceUpdated").size());
    EXPECT_EQ(messages().at(0), messages().at(1));
}

TEST_F(MarketTest, OtherTicksAndUnknownIds) {
    command("monitorETFs; SPY/ARCA");
    clearOutput();

    hc.tickPrice(7, 45, 1700000000.0, TickAttrib());
    EXPECT_EQ((std::vector<std::string>{"TIMESTAMP: SPY, 1700000000.000000"}), logLines());
    EXPECT_TRUE(messages().empty());

    clearOutput();
    // These types produce no output even for a subscribed fund. With type 4 the unknown id 99 is
    // silent too, whereas the bid tick below logs a warning for it.
    for (TickType type : {0, 4, 6, 7, 9, 14, 68, 72}) hc.tickPrice(7, type, 1.0, TickAttrib());
    hc.tickPrice(99, 4, 1.0, TickAttrib());
    EXPECT_EQ("", output());

    hc.tickPrice(99, 1, 1.0, TickAttrib());
    EXPECT_EQ(
        (std::vector<std::string>{"WARNING: ticker with reqId 99 not found in monitoredETFs."}),
        logLines());
    EXPECT_TRUE(messages().empty());
}

TEST_F(MarketTest, EveryPriceLineIsValidJson) {
    // After C++ unescaping the ticker is A"B\C, so both the quote and the backslash need escaping
    // in the JSON.
    command("monitorETFs; A\"B\\C/ARCA");
    clearOutput();
    hc.tickPrice(7, 1, 10.0, TickAttrib());
    // JSON has no notation for NaN or infinity, so neither tick may produce a message and only the
    // 10.0 bid remains.
    hc.tickPrice(7, 2, std::numeric_limits<double>::quiet_NaN(), TickAttrib());
    hc.tickPrice(7, 66, std::numeric_limits<double>::infinity(), TickAttrib());
    EXPECT_EQ((std::vector<std::string>{
                  R"({"msgType":"priceUpdated","ticker":"A\"B\\C","bid":10.000000})"}),
              messages());
    EXPECT_EQ(1u, messagesOfType("priceUpdated").size());
}

TEST_F(MarketTest, LookupByRequestId) {
    command("monitorETFs; SPY/ARCA,QQQ/NASDAQ");
    ASSERT_NE(nullptr, hc.getMonitoredEtfById(8));
    EXPECT_EQ("QQQ", hc.getMonitoredEtfById(8)->ticker);
    EXPECT_EQ(nullptr, hc.getMonitoredEtfById(9));
    // INT64_MIN never matches, even when a fund in the list holds that very value as its request
    // id.
    hc.monitoredETFs.at(0).reqId = INT64_MIN;
    EXPECT_EQ(nullptr, hc.getMonitoredEtfById(INT64_MIN));
}

}  // namespace
