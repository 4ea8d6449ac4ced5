// The callbacks no other part of the session needs. Those that answer requests ostrel never makes,
// or that the broker sends unasked, leave one log line with their arguments so that nothing
// arrives without a trace; the rest do nothing. None of them changes state or writes a message.
#include <string>

#include "diag/log.h"
#include "protocol/escape.h"
#include "protocol/output.h"
#include "session/client.h"

// Size ticks accompany ordinary price subscriptions, so a log line here would be repeated for tick
// after tick. The body has to exist all the same: the API's EWrapper declares its callbacks pure
// virtual, and a class that leaves one out cannot be instantiated. That holds for each empty body
// below.
void helperClient::tickSize(TickerId, TickType, int) {}

void helperClient::tickOptionComputation(TickerId tickerId, TickType tickType, int,
                                         double impliedVol, double delta, double optPrice,
                                         double pvDividend, double gamma, double vega, double theta,
                                         double undPrice) {
    // The API library passes DBL_MAX for a figure that was not computed, and %g prints that as
    // 1.79769e+308. Such a number in the log means "no value", not a real greek or price.
    printlog(
        "TickOptionComputation. Ticker Id: %ld, Type: %d, ImpliedVolatility: %g, Delta: %g, "
        "OptionPrice: %g, pvDividend: %g, Gamma: %g, Vega: %g, Theta: %g, Underlying Price: %g",
        tickerId, tickType, impliedVol, delta, optPrice, pvDividend, gamma, vega, theta, undPrice);
}

// The tick type is logged as its bare enum number, so a reader has to look it up in the API's
// TickType. The value is neither stored nor compared with anything.
void helperClient::tickGeneric(TickerId tickerId, TickType tickType, double value) {
    printlog("Tick Generic. Ticker Id: %ld, Type: %d, Value: %g", tickerId, tickType, value);
}

// Text ticks also arrive as part of ordinary market data and are dropped without a trace, unlike
// the generic ticks above.
void helperClient::tickString(TickerId, TickType, const std::string&) {}

void helperClient::tickEFP(TickerId tickerId, TickType tickType, double basisPoints,
                           const std::string& formattedBasisPoints, double totalDividends,
                           int holdDays, const std::string& futureLastTradeDate,
                           double dividendImpact, double dividendsToLastTradeDate) {
    // The two text fields come from the broker and pass through oneLine, so that a line break
    // inside them cannot split the record. The temporaries behind c_str() live until the printlog
    // call is complete, which is why they can be passed directly but must not be kept as pointers.
    printlog(
        "TickEFP. %ld, Type: %d, BasisPoints: %g, FormattedBasisPoints: %s, Total Dividends: %g, "
        "HoldDays: %d, Future Last Trade Date: %s, Dividend Impact: %g, Dividends To Last Trade "
        "Date: %g",
        tickerId, tickType, basisPoints, oneLine(formattedBasisPoints).c_str(), totalDividends,
        holdDays, oneLine(futureLastTradeDate).c_str(), dividendImpact, dividendsToLastTradeDate);
}

void helperClient::winError(const std::string&, int) {}
void helperClient::updateAccountTime(const std::string&) {}

// Called once for each contract that matches a request, so an ambiguous symbol gives several lines
// with the same ReqId before contractDetailsEnd closes the series.
void helperClient::contractDetails(int reqId, const ContractDetails& details) {
    // Broker text goes in through %s and is not made part of the format string. A percent sign in
    // it, as in "5%d", is therefore printed as it stands and does not consume an argument.
    printlog(
        "ContractDetails. ReqId: %d - %s, %s, ConId: %ld @ %s, Trading Hours: %s, Liquidation "
        "Hours: %s",
        reqId, oneLine(details.contract.symbol).c_str(), oneLine(details.contract.secType).c_str(),
        details.contract.conId, oneLine(details.contract.exchange).c_str(),
        oneLine(details.tradingHours).c_str(), oneLine(details.liquidHours).c_str());
}

// Bonds have their own callback in the API but share the ContractDetails type. The line gives the
// currency where the one for other contracts gives the contract id and exchange.
void helperClient::bondContractDetails(int reqId, const ContractDetails& details) {
    printlog(
        "Bond. ReqId: %d, Symbol: %s, Security Type: %s, Currency: %s, Trading Hours: %s, "
        "Liquidation Hours: %s",
        reqId, oneLine(details.contract.symbol).c_str(), oneLine(details.contract.secType).c_str(),
        oneLine(details.contract.currency).c_str(), oneLine(details.tradingHours).c_str(),
        oneLine(details.liquidHours).c_str());
}

void helperClient::contractDetailsEnd(int reqId) {
    printlog("ContractDetailsEnd. %d", reqId);
}

// No book is kept: each call describes one change to one row, so a line makes sense only together
// with the earlier lines of the same id. Operation and side are logged as the raw numbers
// received.
void helperClient::updateMktDepth(TickerId id, int position, int operation, int side, double price,
                                  int size) {
    printlog("UpdateMarketDepth. %ld - Position: %d, Operation: %d, Side: %d, Price: %g, Size: %d",
             id, position, operation, side, price, size);
}

void helperClient::updateMktDepthL2(TickerId id, int position, const std::string&, int operation,
                                    int side, double price, int size, bool) {
    // The string and the flag that distinguish this callback from updateMktDepth are unnamed above
    // and left out of the line. Two updates that differ only in those look identical in the log.
    printlog(
        "UpdateMarketDepthL2. %ld - Position: %d, Operation: %d, Side: %d, Price: %g, Size: %d", id,
        position, operation, side, price, size);
}

void helperClient::updateNewsBulletin(int msgId, int msgType, const std::string& newsMessage,
                                      const std::string& originExch) {
    printlog("News Bulletins. %d - Type: %d, Message: %s, Exchange of Origin: %s", msgId, msgType,
             oneLine(newsMessage).c_str(), oneLine(originExch).c_str());
}

void helperClient::historicalData(TickerId reqId, const Bar& bar) {
    // %g keeps six significant digits: a price of 12345.678 is logged as 12345.7. The line is good
    // for tracing, not for recovering exact prices. The volume is a long long and needs %lld.
    printlog(
        "HistoricalData. ReqId: %ld - Date: %s, Open: %g, High: %g, Low: %g, Close: %g, Volume: "
        "%lld, Count: %d",
        reqId, oneLine(bar.time).c_str(), bar.open, bar.high, bar.low, bar.close, bar.volume,
        bar.count);
}

// The two strings, the limits of the period covered, are dropped; the ReqId is enough to match
// this line to the bars before it.
void helperClient::historicalDataEnd(int reqId, const std::string&, const std::string&) {
    printlog("HistoricalDataEnd. ReqId: %d", reqId);
}

// The argument is a whole XML document, normally of many lines. oneLine turns it into one log
// record, which can be very long.
void helperClient::scannerParameters(const std::string& xml) {
    printlog("ScannerParameters. %s", oneLine(xml).c_str());
}

void helperClient::scannerData(int reqId, int rank, const ContractDetails& details,
                               const std::string& distance, const std::string& benchmark,
                               const std::string& projection, const std::string& legsStr) {
    printlog(
        "ScannerData. %d - Rank: %d, Symbol: %s, SecType: %s, Currency: %s, Distance: %s, "
        "Benchmark: %s, Projection: %s, Legs String: %s",
        reqId, rank, oneLine(details.contract.symbol).c_str(),
        oneLine(details.contract.secType).c_str(), oneLine(details.contract.currency).c_str(),
        oneLine(distance).c_str(), oneLine(benchmark).c_str(), oneLine(projection).c_str(),
        oneLine(legsStr).c_str());
}

void helperClient::scannerDataEnd(int reqId) {
    printlog("ScannerDataEnd. %d", reqId);
}

void helperClient::realtimeBar(TickerId reqId, long time, double open, double high, double low,
                               double close, long volume, double wap, int count) {
    // The text puts Count before WAP while the signature has wap first, so the last two arguments
    // are swapped on purpose. Passing them in signature order would hand a double to %d, which is
    // undefined behaviour. The time is logged as the number received, in seconds since 1970,
    // without conversion to a date.
    printlog(
        "RealTimeBars. %ld - Time: %ld, Open: %g, High: %g, Low: %g, Close: %g, Volume: %ld, "
        "Count: %d, WAP: %g",
        reqId, time, open, high, low, close, volume, count, wap);
}

void helperClient::fundamentalData(TickerId reqId, const std::string& data) {
    printlog("FundamentalData. ReqId: %ld, %s", reqId, oneLine(data).c_str());
}

void helperClient::deltaNeutralValidation(int, const DeltaNeutralContract&) {}

void helperClient::tickSnapshotEnd(int reqId) {
    printlog("TickSnapshotEnd: %d", reqId);
}

void helperClient::marketDataType(TickerId reqId, int marketDataType) {
    printlog("MarketDataType. ReqId: %ld, Type: %d", reqId, marketDataType);
}

// One call brings one tag of one account, so a single request produces many lines. The value stays
// text because a tag need not be numeric; nothing here parses it or stores it with the account.
void helperClient::accountSummary(int reqId, const std::string& account, const std::string& tag,
                                  const std::string& value, const std::string& curency) {
    printlog("Acct Summary. ReqId: %d, Account: %s, Tag: %s, Value: %s, Currency: %s", reqId,
             oneLine(account).c_str(), oneLine(tag).c_str(), oneLine(value).c_str(),
             oneLine(curency).c_str());
}

void helperClient::accountSummaryEnd(int reqId) {
    printlog("AccountSummaryEnd. Req Id: %d", reqId);
}

void helperClient::verifyMessageAPI(const std::string& apiData) {
    // The backspace after the text belongs to the fixed format of this line.
    printlog("verifyMessageAPI: %s\b", oneLine(apiData).c_str());
}

// Success and failure are treated alike here: both are logged, and the API is not started, unlike
// in verifyAndAuthCompleted.
void helperClient::verifyCompleted(bool isSuccessful, const std::string& errorText) {
    printlog("verifyCompleted. IsSuccessfule: %d - Error: %s", isSuccessful ? 1 : 0,
             oneLine(errorText).c_str());
}

void helperClient::displayGroupList(int reqId, const std::string& groups) {
    printlog("Display Group List. ReqId: %d, Groups: %s", reqId, oneLine(groups).c_str());
}

void helperClient::displayGroupUpdated(int reqId, const std::string& contractInfo) {
    // A plain line for a human reader, not a log line: nothing escapes the broker's text on its
    // way to stdout but this, so no line end of any splitter may stay raw.
    std::string line = "Display Group Updated. ReqId: " + std::to_string(reqId) +
                       ", Contract Info: " + oneLine(contractInfo, LineBreaks::kEscaped) + "\n";
    // The finished line is written by pointer and length and not used as a format for
    // zb_out_printf, so percent signs in the group text stay ordinary characters.
    zb_out_write(line.data(), line.size());
    // Nothing later in this callback writes output, so without the flush the line could sit in the
    // buffer until some other message pushes it out.
    zb_out_flush();
}

void helperClient::verifyAndAuthMessageAPI(const std::string& apiData,
                                           const std::string& xyzChallange) {
    printlog("verifyAndAuthMessageAPI: %s %s", oneLine(apiData).c_str(),
             oneLine(xyzChallange).c_str());
}

void helperClient::verifyAndAuthCompleted(bool isSuccessful, const std::string& errorText) {
    printlog("verifyAndAuthCompleted. IsSuccessful: %d - Error: %s", isSuccessful ? 1 : 0,
             oneLine(errorText).c_str());
    // The one callback in this file that calls back into the client. After an accepted
    // authentication the session still has to be started with startApi; after a refused one the
    // log line above is all that happens here.
    if (isSuccessful) client->startApi();
}

void helperClient::positionMulti(int reqId, const std::string& account,
                                 const std::string& modelCode, const Contract& contract, double pos,
                                 double avgCost) {
    // Position is a double and printed with %g, so fractional holdings show up: 0.5 stays 0.5.
    // Large ones are shortened, 1234567 becoming 1.23457e+06.
    printlog(
        "Position Multi. Request: %d, Account: %s, ModelCode: %s, Symbol: %s, SecType: %s, "
        "Currency: %s, Position: %g, Avg Cost: %g",
        reqId, oneLine(account).c_str(), oneLine(modelCode).c_str(),
        oneLine(contract.symbol).c_str(), oneLine(contract.secType).c_str(),
        oneLine(contract.currency).c_str(), pos, avgCost);
}

void helperClient::positionMultiEnd(int reqId) {
    printlog("Position Multi End. Request: %d", reqId);
}

void helperClient::securityDefinitionOptionalParameter(int reqId, const std::string&, int,
                                                       const std::string& tradingClass,
                                                       const std::string& multiplier,
                                                       const std::set<std::string>&,
                                                       const std::set<double>&) {
    // The exchange, the underlying's id and the sets of expirations and strikes are left out. The
    // broker answers per exchange and trading class, so several lines with the same text are
    // normal and not a sign of a repeated request.
    printlog(
        "Security Definition Optional Parameter. Request: %d, Trading Class: %s, Multiplier: %s",
        reqId, oneLine(tradingClass).c_str(), oneLine(multiplier).c_str());
}

void helperClient::securityDefinitionOptionalParameterEnd(int reqId) {
    printlog("Security Definition Optional Parameter End. Request: %d", reqId);
}

// From here to the end the callbacks discard their arguments without a log line. Anyone who starts
// making one of these requests has to fill in the matching body first, or the answer disappears
// unseen.
void helperClient::softDollarTiers(int, const std::vector<SoftDollarTier>&) {}
void helperClient::familyCodes(const std::vector<FamilyCode>&) {}
void helperClient::symbolSamples(int, const std::vector<ContractDescription>&) {}
void helperClient::mktDepthExchanges(const std::vector<DepthMktDataDescription>&) {}
void helperClient::tickNews(int, time_t, const std::string&, const std::string&, const std::string&,
                            const std::string&) {}
void helperClient::smartComponents(int, const SmartComponentsMap&) {}
void helperClient::tickReqParams(int, double, const std::string&, int) {}
void helperClient::newsProviders(const std::vector<NewsProvider>&) {}
void helperClient::newsArticle(int, int, const std::string&) {}
void helperClient::historicalNews(int, const std::string&, const std::string&, const std::string&,
                                  const std::string&) {}
void helperClient::historicalNewsEnd(int, bool) {}
void helperClient::headTimestamp(int, const std::string&) {}
void helperClient::histogramData(int, const HistogramDataVector&) {}
// Bars sent after the initial history, for a request that asked to be kept up to date, are
// dropped, although historicalData logs those of the initial set.
void helperClient::historicalDataUpdate(TickerId, const Bar&) {}
void helperClient::rerouteMktDataReq(int, int, const std::string&) {}
void helperClient::rerouteMktDepthReq(int, int, const std::string&) {}
void helperClient::marketRule(int, const std::vector<PriceIncrement>&) {}
void helperClient::pnl(int, double, double, double) {}
void helperClient::pnlSingle(int, int, double, double, double, double) {}
void helperClient::historicalTicks(int, const std::vector<HistoricalTick>&, bool) {}
void helperClient::historicalTicksBidAsk(int, const std::vector<HistoricalTickBidAsk>&, bool) {}
void helperClient::historicalTicksLast(int, const std::vector<HistoricalTickLast>&, bool) {}
void helperClient::tickByTickAllLast(int, int, time_t, double, int, const TickAttribLast&,
                                     const std::string&, const std::string&) {}
void helperClient::tickByTickBidAsk(int, time_t, double, double, int, int,
                                    const TickAttribBidAsk&) {}
void helperClient::tickByTickMidPoint(int, time_t, double) {}
void helperClient::orderBound(long long, int, int) {}
