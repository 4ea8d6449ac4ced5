// The callbacks that only leave a trace: their log formats, the one that writes a plain line, the
// silent ones, and the authentication answer that starts the API.
#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// Calls broker callbacks directly on the fixture's hc and compares what each one leaves behind:
// log lines, one plain output line, or nothing at all. Requests are checked where a callback must
// send none, or where a successful authentication must send one. Captured output builds up over a
// test, so clearOutput() has to come before each call whose output is compared as a whole.
class LoggedCallbacksTest : public SessionFixture {};

TEST_F(LoggedCallbacksTest, LogFormats) {
    ContractDetails details;
    details.contract.symbol = "SPY";
    details.contract.secType = "STK";
    details.contract.conId = 756733;
    details.contract.exchange = "SMART";
    details.contract.currency = "USD";
    details.tradingHours = "20240102:0930-20240102:1600";
    details.liquidHours = "20240102:0930-20240102:1600";
    Bar bar;
    bar.time = "20240102 10:00:00";
    bar.open = 470.5;
    bar.high = 471;
    bar.low = 470;
    bar.close = 470.25;
    bar.volume = 1234567890123LL;
    bar.count = 42;

    // The call is a std::function because some entries capture details and bar by reference; both
    // are declared before the table and outlive it.
    struct Case {
        std::function<void(helperClient&)> call;
        std::string want;
    };
    // Expected text follows the log format, not the argument order: realtimeBar takes 1.25 before
    // 9, yet the line shows the count 9 first. In the scanner text each line-end character becomes
    // one space, so "\n" gives one and "\r\n" gives two.
    const Case kCases[] = {
        {[](helperClient& h) { h.tickGeneric(7, 49, 0.5); },
         "Tick Generic. Ticker Id: 7, Type: 49, Value: 0.5"},
        {[](helperClient& h) {
             // The third argument, 0, has no place in the line; the 0 shown as pvDividend is the
             // seventh.
             h.tickOptionComputation(7, 13, 0, 0.25, 0.5, 3.5, 0, 0.1, 0.2, -0.3, 470);
         },
         "TickOptionComputation. Ticker Id: 7, Type: 13, ImpliedVolatility: 0.25, Delta: 0.5, "
         "OptionPrice: 3.5, pvDividend: 0, Gamma: 0.1, Vega: 0.2, Theta: -0.3, Underlying Price: "
         "470"},
        {[&](helperClient& h) { h.contractDetails(3, details); },
         "ContractDetails. ReqId: 3 - SPY, STK, ConId: 756733 @ SMART, Trading Hours: "
         "20240102:0930-20240102:1600, Liquidation Hours: 20240102:0930-20240102:1600"},
        {[&](helperClient& h) { h.historicalData(4, bar); },
         "HistoricalData. ReqId: 4 - Date: 20240102 10:00:00, Open: 470.5, High: 471, Low: 470, "
         "Close: 470.25, Volume: 1234567890123, Count: 42"},
        {[](helperClient& h) { h.realtimeBar(5, 1704207600, 1, 2, 0.5, 1.5, 300, 1.25, 9); },
         "RealTimeBars. 5 - Time: 1704207600, Open: 1, High: 2, Low: 0.5, Close: 1.5, Volume: 300, "
         "Count: 9, WAP: 1.25"},
        {[](helperClient& h) { h.updateMktDepthL2(6, 0, "NSDQ", 1, 0, 470.1, 300, true); },
         "UpdateMarketDepthL2. 6 - Position: 0, Operation: 1, Side: 0, Price: 470.1, Size: 300"},
        {[](helperClient& h) { h.scannerParameters("<A>\n{\"msgType\":\"x\"}\r\n</A>"); },
         "ScannerParameters. <A> {\"msgType\":\"x\"}  </A>"},
        {[](helperClient& h) { h.marketDataType(7, 3); }, "MarketDataType. ReqId: 7, Type: 3"},
        {[](helperClient& h) { h.verifyMessageAPI("data"); }, "verifyMessageAPI: data\b"},
        {[](helperClient& h) { h.verifyCompleted(true, ""); },
         "verifyCompleted. IsSuccessfule: 1 - Error: "},
        {[](helperClient& h) {
             // The exchange, the underlying's id, the expirations and the strikes are passed but
             // do not appear in the line.
             h.securityDefinitionOptionalParameter(8, "CBOE", 756733, "SPY", "100", {"20240119"},
                                                   {470.0});
         },
         "Security Definition Optional Parameter. Request: 8, Trading Class: SPY, Multiplier: 100"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.want);
        clearOutput();
        c.call(hc);
        // Comparing the whole vector also fails on a second log line, which a search for the text
        // would miss.
        EXPECT_EQ((std::vector<std::string>{c.want}), logLines());
        // The scanner text carries a msgType object after a line feed, and it must not come out as
        // a message of its own.
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(LoggedCallbacksTest, DisplayGroupUpdateIsAPlainLine) {
    // output() gives the raw bytes, so this also pins that the line has no time prefix and ends in
    // a single line feed.
    hc.displayGroupUpdated(4, "265598@SMART");
    EXPECT_EQ("Display Group Updated. ReqId: 4, Contract Info: 265598@SMART\n", output());

    // The broker's text cannot start a line of its own, which the parent would read as a message.
    clearOutput();
    hc.displayGroupUpdated(4, "x\n{\"msgType\":\"connection\",\"status\":1}\r\n");
    EXPECT_EQ(1u, lines().size());
    EXPECT_TRUE(messages().empty());
    // nor after a line end of another splitter
    clearOutput();
    hc.displayGroupUpdated(4, "x\v{}\x1e{}\xc2\x85{}\xe2\x80\xa8{}");
    EXPECT_EQ("Display Group Updated. ReqId: 4, Contract Info: x\\x0b{}\\x1e{}\\u0085{}\\u2028{}\n",
              output());
}

TEST_F(LoggedCallbacksTest, SilentCallbacks) {
    hc.tickSize(7, 0, 100);
    hc.tickString(7, 45, "1704207600");
    hc.updateAccountTime("10:00");
    hc.winError("x", 1);
    hc.pnl(1, 1.0, 2.0, 3.0);
    hc.orderBound(1, 0, 1);
    EXPECT_EQ("", output());
    EXPECT_TRUE(requests().empty());
}

TEST_F(LoggedCallbacksTest, SuccessfulAuthenticationStartsTheApi) {
    hc.verifyAndAuthCompleted(false, "denied");
    EXPECT_EQ((std::vector<std::string>{"verifyAndAuthCompleted. IsSuccessful: 0 - Error: denied"}),
              logLines());
    // Requests are not cleared after this check, so the list compared at the end covers both
    // answers.
    EXPECT_TRUE(requests().empty());

    clearOutput();
    hc.verifyAndAuthCompleted(true, "");
    EXPECT_EQ((std::vector<std::string>{"verifyAndAuthCompleted. IsSuccessful: 1 - Error: "}),
              logLines());
    EXPECT_EQ((std::vector<int>{71}), requestIds());
}

}  // namespace
