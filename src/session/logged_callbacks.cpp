// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::tickSize(TickerId, TickType, int) {}
void helperClient::tickOptionComputation(TickerId, TickType, int, double, double, double, double, double, double, double, double) {}
void helperClient::tickGeneric(TickerId, TickType, double) {}
void helperClient::tickString(TickerId, TickType, const std::string&) {}
void helperClient::tickEFP(TickerId, TickType, double, const std::string&, double, int, const std::string&, double, double) {}
void helperClient::winError(const std::string&, int) {}
void helperClient::updateAccountTime(const std::string&) {}
void helperClient::contractDetails(int, const ContractDetails&) {}
void helperClient::bondContractDetails(int, const ContractDetails&) {}
void helperClient::contractDetailsEnd(int) {}
void helperClient::updateMktDepth(TickerId, int, int, int, double, int) {}
void helperClient::updateMktDepthL2(TickerId, int, const std::string&, int, int, double, int, bool) {}
void helperClient::updateNewsBulletin(int, int, const std::string&, const std::string&) {}
void helperClient::historicalData(TickerId, const Bar&) {}
void helperClient::historicalDataEnd(int, const std::string&, const std::string&) {}
void helperClient::scannerParameters(const std::string&) {}
void helperClient::scannerData(int, int, const ContractDetails&, const std::string&, const std::string&, const std::string&, const std::string&) {}
void helperClient::scannerDataEnd(int) {}
void helperClient::realtimeBar(TickerId, long, double, double, double, double, long, double, int) {}
void helperClient::fundamentalData(TickerId, const std::string&) {}
void helperClient::deltaNeutralValidation(int, const DeltaNeutralContract&) {}
void helperClient::tickSnapshotEnd(int) {}
void helperClient::marketDataType(TickerId, int) {}
void helperClient::accountSummary(int, const std::string&, const std::string&, const std::string&, const std::string&) {}
void helperClient::accountSummaryEnd(int) {}
void helperClient::verifyMessageAPI(const std::string&) {}
void helperClient::verifyCompleted(bool, const std::string&) {}
void helperClient::displayGroupList(int, const std::string&) {}
void helperClient::displayGroupUpdated(int, const std::string&) {}
void helperClient::verifyAndAuthMessageAPI(const std::string&, const std::string&) {}
void helperClient::verifyAndAuthCompleted(bool, const std::string&) {}
void helperClient::positionMulti(int, const std::string&, const std::string&, const Contract&, double, double) {}
void helperClient::positionMultiEnd(int) {}
void helperClient::securityDefinitionOptionalParameter(int, const std::string&, int, const std::string&, const std::string&, const std::set<std::string>&, const std::set<double>&) {}
void helperClient::securityDefinitionOptionalParameterEnd(int) {}
void helperClient::softDollarTiers(int, const std::vector<SoftDollarTier>&) {}
void helperClient::familyCodes(const std::vector<FamilyCode>&) {}
void helperClient::symbolSamples(int, const std::vector<ContractDescription>&) {}
void helperClient::mktDepthExchanges(const std::vector<DepthMktDataDescription>&) {}
void helperClient::tickNews(int, time_t, const std::string&, const std::string&, const std::string&, const std::string&) {}
void helperClient::smartComponents(int, const SmartComponentsMap&) {}
void helperClient::tickReqParams(int, double, const std::string&, int) {}
void helperClient::newsProviders(const std::vector<NewsProvider>&) {}
void helperClient::newsArticle(int, int, const std::string&) {}
void helperClient::historicalNews(int, const std::string&, const std::string&, const std::string&, const std::string&) {}
void helperClient::historicalNewsEnd(int, bool) {}
void helperClient::headTimestamp(int, const std::string&) {}
void helperClient::histogramData(int, const HistogramDataVector&) {}
void helperClient::historicalDataUpdate(TickerId, const Bar&) {}
void helperClient::rerouteMktDataReq(int, int, const std::string&) {}
void helperClient::rerouteMktDepthReq(int, int, const std::string&) {}
void helperClient::marketRule(int, const std::vector<PriceIncrement>&) {}
void helperClient::pnl(int, double, double, double) {}
void helperClient::pnlSingle(int, int, double, double, double, double) {}
void helperClient::historicalTicks(int, const std::vector<HistoricalTick>&, bool) {}
void helperClient::historicalTicksBidAsk(int, const std::vector<HistoricalTickBidAsk>&, bool) {}
void helperClient::historicalTicksLast(int, const std::vector<HistoricalTickLast>&, bool) {}
void helperClient::tickByTickAllLast(int, int, time_t, double, int, const TickAttribLast&, const std::string&, const std::string&) {}
void helperClient::tickByTickBidAsk(int, time_t, double, double, int, int, const TickAttribBidAsk&) {}
void helperClient::tickByTickMidPoint(int, time_t, double) {}
void helperClient::orderBound(long long, int, int) {}
