// The callback interface: every message TWS can send reaches the program through one of these 85
// operations, in the library's order. They run on the thread that calls EReader::processMsgs(),
// and during the hand-shake inside EClientSocket::eConnect().
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "twsapi/records.h"

// The destructor is the one operation with a body. The rest are pure virtual, so a class can be
// instantiated only once it overrides them all, and adding or changing an operation here stops
// existing implementations from building. Texts, structs and lists arrive as const references with
// no promise about their lifetime after the call, so copy what must be kept.
class EWrapper {
  public:
    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~EWrapper() {}

    // There is no size in this call. Sizes come through tickSize under the same tickerId, so a
    // full quote is put together from several callbacks.
    virtual void tickPrice(TickerId tickerId, TickType field, double price,
                           const TickAttrib& attrib) = 0;
    virtual void tickSize(TickerId tickerId, TickType field, int size) = 0;
    // In the TWS library a value that could not be computed arrives as DBL_MAX, so compare before
    // doing arithmetic with it.
    virtual void tickOptionComputation(TickerId tickerId, TickType tickType, int tickAttrib,
                                       double impliedVol, double delta, double optPrice,
                                       double pvDividend, double gamma, double vega, double theta,
                                       double undPrice) = 0;
    virtual void tickGeneric(TickerId tickerId, TickType tickType, double value) = 0;
    virtual void tickString(TickerId tickerId, TickType tickType, const std::string& value) = 0;
    virtual void tickEFP(TickerId tickerId, TickType tickType, double basisPoints,
                         const std::string& formattedBasisPoints, double totalDividends,
                         int holdDays, const std::string& futureLastTradeDate,
                         double dividendImpact, double dividendsToLastTradeDate) = 0;
    // Reports the order's running totals, not one fill. The same state can be announced more than
    // once, and "Filled" can come before the execDetails of the fills it counts, so a handler must
    // bear repeats and must not assume the executions are already known.
    virtual void orderStatus(OrderId orderId, const std::string& status, double filled,
                             double remaining, double avgFillPrice, int permId, int parentId,
                             double lastFillPrice, int clientId, const std::string& whyHeld,
                             double mktCapPrice) = 0;
    virtual void openOrder(OrderId orderId, const Contract& contract, const Order& order,
                           const OrderState& orderState) = 0;
    // Carries no request id, so it cannot be tied to one particular request for orders.
    virtual void openOrderEnd() = 0;
    virtual void winError(const std::string& str, int lastError) = 0;
    virtual void connectionClosed() = 0;
    // Values travel as text because numeric and non-numeric keys share this one operation. Check
    // the result of a conversion before using it as a number.
    virtual void updateAccountValue(const std::string& key, const std::string& val,
                                    const std::string& currency,
                                    const std::string& accountName) = 0;
    virtual void updatePortfolio(const Contract& contract, double position, double marketPrice,
                                 double marketValue, double averageCost, double unrealizedPNL,
                                 double realizedPNL, const std::string& accountName) = 0;
    virtual void updateAccountTime(const std::string& timeStamp) = 0;
    virtual void accountDownloadEnd(const std::string& accountName) = 0;
    // Gives the first id the program may use for its own orders. Ids must keep growing from there,
    // since TWS refuses an order id it has already seen.
    virtual void nextValidId(OrderId orderId) = 0;
    // One request may match several contracts, with one call for each. Collect them under reqId
    // until contractDetailsEnd, which also closes the answers delivered through
    // bondContractDetails.
    virtual void contractDetails(int reqId, const ContractDetails& contractDetails) = 0;
    virtual void bondContractDetails(int reqId, const ContractDetails& contractDetails) = 0;
    virtual void contractDetailsEnd(int reqId) = 0;
    // Executions that were not asked for arrive with reqId -1. The commission is not part of this
    // call: it follows in commissionReport and is joined to the fill by execId.
    virtual void execDetails(int reqId, const Contract& contract, const Execution& execution) = 0;
    virtual void execDetailsEnd(int reqId) = 0;
    // The id may be that of an order or of another request, and is -1 for messages about the
    // connection as a whole. Look it up among both kinds before deciding what has failed.
    virtual void error(int id, int errorCode, const std::string& errorString) = 0;
    // Each call changes one row of the book, addressed by its position. Inserts and deletes shift
    // the rows behind them, so the calls must be applied in order and without gaps.
    virtual void updateMktDepth(TickerId id, int position, int operation, int side, double price,
                                int size) = 0;
    virtual void updateMktDepthL2(TickerId id, int position, const std::string& marketMaker,
                                  int operation, int side, double price, int size,
                                  bool isSmartDepth) = 0;
    virtual void updateNewsBulletin(int msgId, int msgType, const std::string& newsMessage,
                                    const std::string& originExch) = 0;
    // All account codes come in one comma-separated text, such as "DU1,DU2".
    virtual void managedAccounts(const std::string& accountsList) = 0;
    // The XML is the complete document of the given type. Check the type first, because groups and
    // profiles arrive through the same operation.
    virtual void receiveFA(faDataType pFaDataType, const std::string& cxml) = 0;
    // Delivers one bar per call. The series is complete when historicalDataEnd comes with the same
    // id.
    virtual void historicalData(TickerId reqId, const Bar& bar) = 0;
    virtual void historicalDataEnd(int reqId, const std::string& startDateStr,
                                   const std::string& endDateStr) = 0;
    virtual void scannerParameters(const std::string& xml) = 0;
    virtual void scannerData(int reqId, int rank, const ContractDetails& contractDetails,
                             const std::string& distance, const std::string& benchmark,
                             const std::string& projection, const std::string& legsStr) = 0;
    virtual void scannerDataEnd(int reqId) = 0;
    virtual void realtimeBar(TickerId reqId, long time, double open, double high, double low,
                             double close, long volume, double wap, int count) = 0;
    virtual void currentTime(long time) = 0;
    virtual void fundamentalData(TickerId reqId, const std::string& data) = 0;
    virtual void deltaNeutralValidation(int reqId,
                                        const DeltaNeutralContract& deltaNeutralContract) = 0;
    virtual void tickSnapshotEnd(int reqId) = 0;
    virtual void marketDataType(TickerId reqId, int marketDataType) = 0;
    // Has neither a request id nor an order id: execId inside the report is the sole link to the
    // fill it belongs to.
    virtual void commissionReport(const CommissionReport& commissionReport) = 0;
    // States the whole current position, not a change to it. A later call for the same account and
    // contract replaces the earlier one, and a quantity of 0 means the position was closed.
    virtual void position(const std::string& account, const Contract& contract, double position,
                          double avgCost) = 0;
    virtual void positionEnd() = 0;
    virtual void accountSummary(int reqId, const std::string& account, const std::string& tag,
                                const std::string& value, const std::string& curency) = 0;
    virtual void accountSummaryEnd(int reqId) = 0;
    virtual void verifyMessageAPI(const std::string& apiData) = 0;
    virtual void verifyCompleted(bool isSuccessful, const std::string& errorText) = 0;
    virtual void displayGroupList(int reqId, const std::string& groups) = 0;
    virtual void displayGroupUpdated(int reqId, const std::string& contractInfo) = 0;
    virtual void verifyAndAuthMessageAPI(const std::string& apiData,
                                         const std::string& xyzChallange) = 0;
    virtual void verifyAndAuthCompleted(bool isSuccessful, const std::string& errorText) = 0;
    virtual void connectAck() = 0;
    virtual void positionMulti(int reqId, const std::string& account, const std::string& modelCode,
                               const Contract& contract, double pos, double avgCost) = 0;
    virtual void positionMultiEnd(int reqId) = 0;
    // One key and value per call, with the value as text even for amounts. Match
    // accountUpdateMultiEnd by reqId when several accounts are being downloaded at once.
    virtual void accountUpdateMulti(int reqId, const std::string& account,
                                    const std::string& modelCode, const std::string& key,
                                    const std::string& value, const std::string& currency) = 0;
    virtual void accountUpdateMultiEnd(int reqId) = 0;
    // Describes one exchange and trading class per call, so a full chain is the union of the calls
    // up to the End callback. The sets hold no duplicates and iterate in ascending order, the
    // expirations as text.
    virtual void securityDefinitionOptionalParameter(int reqId, const std::string& exchange,
                                                     int underlyingConId,
                                                     const std::string& tradingClass,
                                                     const std::string& multiplier,
                                                     const std::set<std::string>& expirations,
                                                     const std::set<double>& strikes) = 0;
    virtual void securityDefinitionOptionalParameterEnd(int reqId) = 0;
    virtual void softDollarTiers(int reqId, const std::vector<SoftDollarTier>& tiers) = 0;
    virtual void familyCodes(const std::vector<FamilyCode>& familyCodes) = 0;
    virtual void symbolSamples(int reqId,
                               const std::vector<ContractDescription>& contractDescriptions) = 0;
    virtual void mktDepthExchanges(
        const std::vector<DepthMktDataDescription>& depthMktDataDescriptions) = 0;
    virtual void tickNews(int tickerId, time_t timeStamp, const std::string& providerCode,
                          const std::string& articleId, const std::string& headline,
                          const std::string& extraData) = 0;
    virtual void smartComponents(int reqId, const SmartComponentsMap& theMap) = 0;
    virtual void tickReqParams(int tickerId, double minTick, const std::string& bboExchange,
                               int snapshotPermissions) = 0;
    virtual void newsProviders(const std::vector<NewsProvider>& newsProviders) = 0;
    virtual void newsArticle(int requestId, int articleType, const std::string& articleText) = 0;
    virtual void historicalNews(int requestId, const std::string& time,
                                const std::string& providerCode, const std::string& articleId,
                                const std::string& headline) = 0;
    // When hasMore is true the list was cut short, and older headlines need another request.
    virtual void historicalNewsEnd(int requestId, bool hasMore) = 0;
    virtual void headTimestamp(int reqId, const std::string& headTimestamp) = 0;
    virtual void histogramData(int reqId, const HistogramDataVector& data) = 0;
    // Follows the initial series when updates were requested. The bar may be a newer state of the
    // last one, so compare times before appending.
    virtual void historicalDataUpdate(TickerId reqId, const Bar& bar) = 0;
    // TWS does not serve the request as sent. The program has to ask again with this conid and
    // exchange.
    virtual void rerouteMktDataReq(int reqId, int conid, const std::string& exchange) = 0;
    virtual void rerouteMktDepthReq(int reqId, int conid, const std::string& exchange) = 0;
    virtual void marketRule(int marketRuleId,
                            const std::vector<PriceIncrement>& priceIncrements) = 0;
    virtual void pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) = 0;
    virtual void pnlSingle(int reqId, int pos, double dailyPnL, double unrealizedPnL,
                           double realizedPnL, double value) = 0;
    // Ticks come in batches, and the answer is complete with the batch whose done is true.
    virtual void historicalTicks(int reqId, const std::vector<HistoricalTick>& ticks,
                                 bool done) = 0;
    virtual void historicalTicksBidAsk(int reqId, const std::vector<HistoricalTickBidAsk>& ticks,
                                       bool done) = 0;
    virtual void historicalTicksLast(int reqId, const std::vector<HistoricalTickLast>& ticks,
                                     bool done) = 0;
    virtual void tickByTickAllLast(int reqId, int tickType, time_t time, double price, int size,
                                   const TickAttribLast& tickAttribLast,
                                   const std::string& exchange,
                                   const std::string& specialConditions) = 0;
    virtual void tickByTickBidAsk(int reqId, time_t time, double bidPrice, double askPrice,
                                  int bidSize, int askSize,
                                  const TickAttribBidAsk& tickAttribBidAsk) = 0;
    virtual void tickByTickMidPoint(int reqId, time_t time, double midPoint) = 0;
    // Here orderId is 64 bits wide, unlike the long that other order ids may be. Do not narrow it.
    virtual void orderBound(long long orderId, int apiClientId, int apiOrderId) = 0;
    virtual void completedOrder(const Contract& contract, const Order& order,
                                const OrderState& orderState) = 0;
    virtual void completedOrdersEnd() = 0;
    // Answers a profile replacement with the request's id. Servers below the version that has it
    // never send this, so waiting for it alone would hang there. The text is the broker's and may
    // hold line breaks.
    virtual void replaceFAEnd(int reqId, const std::string& text) = 0;
};
