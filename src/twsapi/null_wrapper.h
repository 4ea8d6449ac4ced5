// An EWrapper whose callbacks all do nothing: a test or benchmark wrapper derives from it and
// overrides only the callbacks it looks at.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "twsapi/records.h"
#include "twsapi/wrapper.h"

// Holds no state and gives each callback an empty body, so an event leaves no trace unless a
// derived class overrides its callback. Each method is marked override, so a signature changed in
// EWrapper stops compiling here instead of quietly becoming an unrelated function. A derived class
// should mark its own methods the same way: with a slightly different parameter list it would
// declare a new function, and the empty body here would go on taking the calls. Parameters are
// unnamed because no body reads them, which avoids unused-parameter warnings.
class NullEWrapper : public EWrapper {
  public:
    void tickPrice(TickerId, TickType, double, const TickAttrib&) override {}
    void tickSize(TickerId, TickType, int) override {}
    // Eight doubles follow the int, so an override that names them in the wrong order still
    // compiles and just reads the wrong values.
    void tickOptionComputation(TickerId, TickType, int, double, double, double, double, double,
                               double, double, double) override {}
    void tickGeneric(TickerId, TickType, double) override {}
    void tickString(TickerId, TickType, const std::string&) override {}
    void tickEFP(TickerId, TickType, double, const std::string&, double, int, const std::string&,
                 double, double) override {}
    // TWS may report the same status more than once, so an override that counts fills or
    // transitions has to tolerate duplicates.
    void orderStatus(OrderId, const std::string&, double, double, double, int, int, double, int,
                     const std::string&, double) override {}
    void openOrder(OrderId, const Contract&, const Order&, const OrderState&) override {}
    // Takes no arguments, so an override that collects openOrder calls has to keep the batch
    // itself and treat this call as its end.
    void openOrderEnd() override {}
    void winError(const std::string&, int) override {}
    // With this empty body a lost connection goes unnoticed by the wrapper; a loop that waits for
    // some other callback needs an override here or its own time limit.
    void connectionClosed() override {}
    void updateAccountValue(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {}
    void updatePortfolio(const Contract&, double, double, double, double, double, double,
                         const std::string&) override {}
    void updateAccountTime(const std::string&) override {}
    void accountDownloadEnd(const std::string&) override {}
    // The order id TWS hands out is dropped here, so a derived class that places orders must
    // override this to learn where its ids may start.
    void nextValidId(OrderId) override {}
    void contractDetails(int, const ContractDetails&) override {}
    void bondContractDetails(int, const ContractDetails&) override {}
    // One request can match several contracts and so produce several contractDetails calls; this
    // one, carrying the request id, tells an override that the list is complete, even when it is
    // empty.
    void contractDetailsEnd(int) override {}
    void execDetails(int, const Contract&, const Execution&) override {}
    void execDetailsEnd(int) override {}
    // Swallows failures as well as the plain notices TWS sends by the same route. A test that
    // expects no errors must override this, or a rejected request passes unseen; the code tells
    // notices from failures.
    void error(int, int, const std::string&) override {}
    void updateMktDepth(TickerId, int, int, int, double, int) override {}
    void updateMktDepthL2(TickerId, int, const std::string&, int, int, double, int, bool) override {
    }
    void updateNewsBulletin(int, int, const std::string&, const std::string&) override {}
    void managedAccounts(const std::string&) override {}
    void receiveFA(faDataType, const std::string&) override {}
    void historicalData(TickerId, const Bar&) override {}
    // Bars arrive one per historicalData call, so an override that gathers them can only take the
    // series as complete here.
    void historicalDataEnd(int, const std::string&, const std::string&) override {}
    void scannerParameters(const std::string&) override {}
    void scannerData(int, int, const ContractDetails&, const std::string&, const std::string&,
                     const std::string&, const std::string&) override {}
    void scannerDataEnd(int) override {}
    void realtimeBar(TickerId, long, double, double, double, double, long, double, int) override {}
    void currentTime(long) override {}
    void fundamentalData(TickerId, const std::string&) override {}
    void deltaNeutralValidation(int, const DeltaNeutralContract&) override {}
    void tickSnapshotEnd(int) override {}
    void marketDataType(TickerId, int) override {}
    // Carries no contract or order; an override has to match it to an earlier execDetails by the
    // execution id in both records.
    void commissionReport(const CommissionReport&) override {}
    void position(const std::string&, const Contract&, double, double) override {}
    void positionEnd() override {}
    void accountSummary(int, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void accountSummaryEnd(int) override {}
    void verifyMessageAPI(const std::string&) override {}
    void verifyCompleted(bool, const std::string&) override {}
    void displayGroupList(int, const std::string&) override {}
    void displayGroupUpdated(int, const std::string&) override {}
    void verifyAndAuthMessageAPI(const std::string&, const std::string&) override {}
    void verifyAndAuthCompleted(bool, const std::string&) override {}
    void connectAck() override {}
    void positionMulti(int, const std::string&, const std::string&, const Contract&, double,
                       double) override {}
    void positionMultiEnd(int) override {}
    void accountUpdateMulti(int, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&) override {}
    void accountUpdateMultiEnd(int) override {}
    // The two sets reach an override sorted and without duplicates, whatever order the values came
    // in, so a test cannot use them to check wire order.
    void securityDefinitionOptionalParameter(int, const std::string&, int, const std::string&,
                                             const std::string&, const std::set<std::string>&,
                                             const std::set<double>&) override {}
    void securityDefinitionOptionalParameterEnd(int) override {}
    void softDollarTiers(int, const std::vector<SoftDollarTier>&) override {}
    void familyCodes(const std::vector<FamilyCode>&) override {}
    void symbolSamples(int, const std::vector<ContractDescription>&) override {}
    void mktDepthExchanges(const std::vector<DepthMktDataDescription>&) override {}
    void tickNews(int, time_t, const std::string&, const std::string&, const std::string&,
                  const std::string&) override {}
    void smartComponents(int, const SmartComponentsMap&) override {}
    void tickReqParams(int, double, const std::string&, int) override {}
    void newsProviders(const std::vector<NewsProvider>&) override {}
    void newsArticle(int, int, const std::string&) override {}
    void historicalNews(int, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void historicalNewsEnd(int, bool) override {}
    void headTimestamp(int, const std::string&) override {}
    void histogramData(int, const HistogramDataVector&) override {}
    // Takes the same arguments as historicalData but is a separate callback: an override of that
    // one alone misses bars that are updated after the initial series.
    void historicalDataUpdate(TickerId, const Bar&) override {}
    void rerouteMktDataReq(int, int, const std::string&) override {}
    void rerouteMktDepthReq(int, int, const std::string&) override {}
    void marketRule(int, const std::vector<PriceIncrement>&) override {}
    void pnl(int, double, double, double) override {}
    void pnlSingle(int, int, double, double, double, double) override {}
    void historicalTicks(int, const std::vector<HistoricalTick>&, bool) override {}
    void historicalTicksBidAsk(int, const std::vector<HistoricalTickBidAsk>&, bool) override {}
    // The three historical tick callbacks differ in the record type of their vector, and a request
    // is answered through the one that fits the kind of tick asked for. The bool marks the last
    // batch, so an override may be called several times before it is true.
    void historicalTicksLast(int, const std::vector<HistoricalTickLast>&, bool) override {}
    void tickByTickAllLast(int, int, time_t, double, int, const TickAttribLast&, const std::string&,
                           const std::string&) override {}
    void tickByTickBidAsk(int, time_t, double, double, int, int, const TickAttribBidAsk&) override {
    }
    void tickByTickMidPoint(int, time_t, double) override {}
    // The first argument is long long because long has only 32 bits on Windows; an override that
    // declares long does not match.
    void orderBound(long long, int, int) override {}
    void completedOrder(const Contract&, const Order&, const OrderState&) override {}
    void completedOrdersEnd() override {}
    void replaceFAEnd(int, const std::string&) override {}
};
