// The decoders against the recorded wire vectors, at 157 and at lower server versions, and against
// broken frames: truncated at every field, bad numbers, unknown ids, and a bounded random-frame
// run.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "twsapi/decoder.h"
#include "twsapi/protocol.h"

namespace {

using twsapi_detail::DecodeResult;

// Every number is compared in one canonical text, so an int delivered for a decimal field, or a
// double for an int, compares by value.
std::string num(double v) {
    // Seventeen significant digits tell any two finite doubles apart, so equal texts mean equal
    // values. The sign of zero shows too: -0.0 prints as "-0" and 0 as "0", which the "-0" case of
    // NumberForms relies on. The longest text, such as "-1.7976931348623157e+308", is 24
    // characters, well inside the buffer.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// One callback as it arrived: its name, and its arguments as text keyed by label. A second put
// under the same key replaces the first, so a label must be unique within one callback.
struct Call {
    std::string name;
    std::map<std::string, std::string> values;
};

// Takes int, long, bool and enum arguments too, since they convert to double: true becomes "1" and
// an enum its number. A long beyond 2^53 is rounded to the nearest double here, so both sides of a
// comparison have to go through num.
void put(Call& c, const std::string& key, double v) {
    c.values[key] = num(v);
}
// Text is kept byte for byte, so an empty string stays different from "0". A string field and a
// number field with the same digits can still compare equal.
void put(Call& c, const std::string& key, const std::string& v) {
    c.values[key] = v;
}

// Flattens a contract into keys such as "contract.conId". The F macro builds the key from the
// member's own name, so key and value cannot drift apart; the price is that the member names must
// equal the labels used in the vectors file.
void recordContract(Call& c, const Contract& k) {
    const std::string p = "contract.";
    // clang-format off
#define F(x) put(c, p + #x, k.x)
    // A contract member that is left out of this list is invisible to the checks: if a frame
    // labels it, the test reports it as not delivered, and if no frame does, a wrong value in it
    // goes unnoticed.
    F(conId); F(symbol); F(secType); F(lastTradeDateOrContractMonth); F(strike); F(right);
    F(multiplier); F(exchange); F(primaryExchange); F(currency); F(localSymbol); F(tradingClass);
    F(includeExpired); F(secIdType); F(secId); F(comboLegsDescrip);
#undef F
    // clang-format on
    if (k.comboLegs) {
        // The position of a leg is part of its key, as in "contract.comboLegs.0.conId", so swapped
        // legs show as wrong values. An absent list and an empty one both leave no keys.
        for (size_t i = 0; i < k.comboLegs->size(); ++i) {
            const ComboLeg& leg = *(*k.comboLegs)[i];
            const std::string q = p + "comboLegs." + std::to_string(i) + ".";
            // clang-format off
#define F(x) put(c, q + #x, leg.x)
            F(conId); F(ratio); F(action); F(exchange); F(openClose); F(shortSaleSlot);
            F(designatedLocation); F(exemptCode);
#undef F
            // clang-format on
        }
    }
    // The flag is written in both cases, so recordDefaults() holds it as 0, while the three values
    // below exist as keys just when the pointer is set. A delta neutral contract that no label
    // announces therefore fails twice: the flag differs from its default, and its values have no
    // default to match.
    put(c, p + "deltaNeutralContract.present", k.deltaNeutralContract != nullptr);
    if (k.deltaNeutralContract) {
        put(c, p + "deltaNeutralContract.conId", k.deltaNeutralContract->conId);
        put(c, p + "deltaNeutralContract.delta", k.deltaNeutralContract->delta);
        put(c, p + "deltaNeutralContract.price", k.deltaNeutralContract->price);
    }
}

// The caller's prefix has to end with a dot: "order.algoParams." gives "order.algoParams.0.tag"
// and "order.algoParams.0.value". A null list and an empty list record the same, namely nothing,
// so the tests do not tell them apart.
void recordTagValues(Call& c, const std::string& p, const TagValueListSPtr& list) {
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) {
        put(c, p + std::to_string(i) + ".tag", (*list)[i]->tag);
        put(c, p + std::to_string(i) + ".value", (*list)[i]->value);
    }
}

// Flattens an order under "order.", nested parts included. The same function records decoded
// orders and the default Order() in recordDefaults(), so a member added to the list is at once
// checked both ways: against its label when the frame carries it, and against its default when it
// does not.
void recordOrder(Call& c, const Order& o) {
    const std::string p = "order.";
    // clang-format off
#define F(x) put(c, p + #x, o.x)
    F(orderId); F(clientId); F(permId); F(action); F(totalQuantity); F(orderType);
    F(lmtPrice); F(auxPrice); F(tif); F(activeStartTime); F(activeStopTime); F(ocaGroup);
    F(ocaType); F(orderRef); F(transmit); F(parentId); F(blockOrder); F(sweepToFill);
    F(displaySize); F(triggerMethod); F(outsideRth); F(hidden); F(goodAfterTime); F(goodTillDate);
    F(rule80A); F(allOrNone); F(minQty); F(percentOffset); F(overridePercentageConstraints); F(trailStopPrice);
    F(trailingPercent); F(faGroup); F(faProfile); F(faMethod); F(faPercentage); F(openClose);
    F(origin); F(shortSaleSlot); F(designatedLocation); F(exemptCode); F(discretionaryAmt); F(eTradeOnly);
    F(firmQuoteOnly); F(nbboPriceCap); F(optOutSmartRouting); F(auctionStrategy); F(startingPrice); F(stockRefPrice);
    F(delta); F(stockRangeLower); F(stockRangeUpper); F(randomizeSize); F(randomizePrice); F(volatility);
    F(volatilityType); F(deltaNeutralOrderType); F(deltaNeutralAuxPrice); F(deltaNeutralConId); F(deltaNeutralSettlingFirm); F(deltaNeutralClearingAccount);
    F(deltaNeutralClearingIntent); F(deltaNeutralOpenClose); F(deltaNeutralShortSale); F(deltaNeutralShortSaleSlot); F(deltaNeutralDesignatedLocation); F(continuousUpdate);
    F(referencePriceType); F(basisPoints); F(basisPointsType); F(scaleInitLevelSize); F(scaleSubsLevelSize); F(scalePriceIncrement);
    F(scalePriceAdjustValue); F(scalePriceAdjustInterval); F(scaleProfitOffset); F(scaleAutoReset); F(scaleInitPosition); F(scaleInitFillQty);
    F(scaleRandomPercent); F(scaleTable); F(hedgeType); F(hedgeParam); F(account); F(settlingFirm);
    F(clearingAccount); F(clearingIntent); F(algoStrategy); F(algoId); F(whatIf); F(notHeld);
    F(solicited); F(modelCode); F(referenceContractId); F(peggedChangeAmount); F(isPeggedChangeAmountDecrease); F(referenceChangeAmount);
    F(referenceExchangeId); F(adjustedOrderType); F(triggerPrice); F(adjustedStopPrice); F(adjustedStopLimitPrice); F(adjustedTrailingAmount);
    F(adjustableTrailingUnit); F(lmtPriceOffset); F(conditionsCancelOrder); F(conditionsIgnoreRth); F(extOperator); F(cashQty);
    F(mifid2DecisionMaker); F(mifid2DecisionAlgo); F(mifid2ExecutionTrader); F(mifid2ExecutionAlgo); F(dontUseAutoPriceForHedge); F(isOmsContainer);
    F(discretionaryUpToLimitPrice); F(autoCancelDate); F(filledQuantity); F(refFuturesConId); F(autoCancelParent); F(shareholder);
    F(imbalanceOnly); F(routeMarketableToBbo); F(parentPermId); F(usePriceMgmtAlgo);
#undef F
    // clang-format on
    put(c, p + "softDollarTier.name", o.softDollarTier.name);
    put(c, p + "softDollarTier.value", o.softDollarTier.value);
    put(c, p + "softDollarTier.displayName", o.softDollarTier.displayName);
    recordTagValues(c, p + "algoParams.", o.algoParams);
    recordTagValues(c, p + "smartComboRoutingParams.", o.smartComboRoutingParams);
    recordTagValues(c, p + "orderMiscOptions.", o.orderMiscOptions);
    if (o.orderComboLegs) {
        // Order combo legs carry a price of their own, apart from the contract's legs, so they get
        // their own keys, for example "order.orderComboLegs.0.price".
        for (size_t i = 0; i < o.orderComboLegs->size(); ++i)
            put(c, p + "orderComboLegs." + std::to_string(i) + ".price",
                (*o.orderComboLegs)[i]->price);
    }
}

// The prefix keeps these keys apart from the order's own. That matters because openOrder and
// completedOrder record contract, order and state into one map, where equal keys would overwrite
// one another.
void recordOrderState(Call& c, const OrderState& s) {
    const std::string p = "orderState.";
    // clang-format off
#define F(x) put(c, p + #x, s.x)
    F(status); F(initMarginBefore); F(maintMarginBefore); F(equityWithLoanBefore); F(initMarginChange); F(maintMarginChange);
    F(equityWithLoanChange); F(initMarginAfter); F(maintMarginAfter); F(equityWithLoanAfter); F(commission); F(minCommission);
    F(maxCommission); F(commissionCurrency); F(warningText); F(completedTime); F(completedStatus);
#undef F
    // clang-format on
}

// Uses "execution." because some members share a name with members of other records: exchange is
// in the contract, orderId, clientId and permId are in the order, and without a prefix one would
// hide the other.
void recordExecution(Call& c, const Execution& e) {
    const std::string p = "execution.";
    // clang-format off
#define F(x) put(c, p + #x, e.x)
    F(execId); F(time); F(acctNumber); F(exchange); F(side); F(shares);
    F(price); F(permId); F(clientId); F(orderId); F(liquidation); F(cumQty);
    F(avgPrice); F(orderRef); F(evRule); F(evMultiplier); F(modelCode); F(lastLiquidity);
#undef F
    // clang-format on
}

// The callback has no arguments besides the record, so these prefixed keys are all that a
// commissionReport call holds.
void recordCommissionReport(Call& c, const CommissionReport& r) {
    const std::string p = "commissionReport.";
    // clang-format off
#define F(x) put(c, p + #x, r.x)
    F(execId); F(commission); F(currency); F(realizedPNL); F(yield); F(yieldRedemptionDate);
#undef F
    // clang-format on
}

// Records every callback by name; those the vectors cover also record their values under the
// vectors' labels (argument names, and "<record>.<field>" for records).
class Recorder : public EWrapper {
  public:
    // Callbacks in the order the decoder made them. The checks depend on that order: calls[0] is
    // the message's own callback, and calls[1], when there is one, is the size tick that follows a
    // price tick.
    std::vector<Call> calls;
    bool namesOnly = false;  // the random-frame run only counts

    // The returned reference points into the vector and is good until the next add, which may move
    // the elements. Each callback fills in its call before it returns, so no reference outlives
    // that point.
    Call& add(const char* name) {
        calls.push_back(Call{name, {}});
        return calls.back();
    }
    // The call to fill in, or a scratch one when values are not wanted.
    Call& valued(const char* name) {
        // The name is added in both modes, so the number of calls is the same whether or not
        // values are recorded.
        Call& c = add(name);
        // The assignment yields scratch_ itself, emptied for each callback, so values written in
        // the names-only mode go there and do not pile up over a long run. The entry in calls then
        // keeps an empty value map.
        return namesOnly ? scratch_ = Call() : c;
    }

    // The callback has no size argument. A price frame that carries a size delivers it through a
    // following tickSize, and expectDecodedAsLabelled joins the two again.
    void tickPrice(TickerId tickerId, TickType field, double price,
                   const TickAttrib& attrib) override {
        Call& c = valued("tickPrice");
        put(c, "tickerId", tickerId);
        put(c, "field", field);
        put(c, "price", price);
        // Packs the three flags back into the number the frame carried, so they can be compared
        // with one field: canAutoExecute is 1, pastLimit 2, preOpen 4. A frame mask of 6 that is
        // fully read gives 0 + 2 + 4 = 6; if preOpen is not read, it gives 2.
        put(c, "attrMask", attrib.canAutoExecute + 2 * attrib.pastLimit + 4 * attrib.preOpen);
    }
    // In these tests this arrives as the second half of a price tick. The size tick message
    // itself, id 2, is among the skipped ones and makes no call.
    void tickSize(TickerId tickerId, TickType field, int size) override {
        Call& c = valued("tickSize");
        put(c, "tickerId", tickerId);
        put(c, "field", field);
        put(c, "size", size);
    }
    void tickOptionComputation(TickerId tickerId, TickType tickType, int tickAttrib,
                               double impliedVol, double delta, double optPrice, double pvDividend,
                               double gamma, double vega, double theta, double undPrice) override {
        Call& c = valued("tickOptionComputation");
        put(c, "tickerId", tickerId);
        put(c, "tickType", tickType);
        put(c, "tickAttrib", tickAttrib);
        put(c, "impliedVol", impliedVol);
        put(c, "delta", delta);
        put(c, "optPrice", optPrice);
        put(c, "pvDividend", pvDividend);
        put(c, "gamma", gamma);
        put(c, "vega", vega);
        put(c, "theta", theta);
        put(c, "undPrice", undPrice);
    }
    void tickGeneric(TickerId tickerId, TickType tickType, double value) override {
        Call& c = valued("tickGeneric");
        put(c, "tickerId", tickerId);
        put(c, "tickType", tickType);
        put(c, "value", value);
    }
    void tickString(TickerId tickerId, TickType tickType, const std::string& value) override {
        Call& c = valued("tickString");
        put(c, "tickerId", tickerId);
        put(c, "tickType", tickType);
        put(c, "value", value);
    }
    void tickEFP(TickerId tickerId, TickType tickType, double basisPoints,
                 const std::string& formattedBasisPoints, double totalDividends, int holdDays,
                 const std::string& futureLastTradeDate, double dividendImpact,
                 double dividendsToLastTradeDate) override {
        Call& c = valued("tickEFP");
        put(c, "tickerId", tickerId);
        put(c, "tickType", tickType);
        put(c, "basisPoints", basisPoints);
        put(c, "formattedBasisPoints", formattedBasisPoints);
        put(c, "totalDividends", totalDividends);
        put(c, "holdDays", holdDays);
        put(c, "futureLastTradeDate", futureLastTradeDate);
        put(c, "dividendImpact", dividendImpact);
        put(c, "dividendsToLastTradeDate", dividendsToLastTradeDate);
    }
    void orderStatus(OrderId orderId, const std::string& status, double filled, double remaining,
                     double avgFillPrice, int permId, int parentId, double lastFillPrice,
                     int clientId, const std::string& whyHeld, double mktCapPrice) override {
        Call& c = valued("orderStatus");
        put(c, "orderId", orderId);
        put(c, "status", status);
        put(c, "filled", filled);
        put(c, "remaining", remaining);
        put(c, "avgFillPrice", avgFillPrice);
        put(c, "permId", permId);
        put(c, "parentId", parentId);
        put(c, "lastFillPrice", lastFillPrice);
        put(c, "clientId", clientId);
        put(c, "whyHeld", whyHeld);
        put(c, "mktCapPrice", mktCapPrice);
    }
    // The order id is recorded twice, as the argument "orderId" and inside the record as
    // "order.orderId". The frame labels it once, so expectedFor adds the second expectation.
    void openOrder(OrderId orderId, const Contract& contract, const Order& order,
                   const OrderState& orderState) override {
        Call& c = valued("openOrder");
        put(c, "orderId", orderId);
        recordContract(c, contract);
        recordOrder(c, order);
        recordOrderState(c, orderState);
    }
    // With no arguments there is nothing to record but the name, so add is enough and the value
    // map stays empty.
    void openOrderEnd() override { add("openOrderEnd"); }
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency, const std::string& accountName) override {
        Call& c = valued("updateAccountValue");
        put(c, "key", key);
        put(c, "val", val);
        put(c, "currency", currency);
        put(c, "accountName", accountName);
    }
    void updatePortfolio(const Contract& contract, double position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& accountName) override {
        Call& c = valued("updatePortfolio");
        recordContract(c, contract);
        put(c, "position", position);
        put(c, "marketPrice", marketPrice);
        put(c, "marketValue", marketValue);
        put(c, "averageCost", averageCost);
        put(c, "unrealizedPNL", unrealizedPNL);
        put(c, "realizedPNL", realizedPNL);
        put(c, "accountName", accountName);
    }
    void updateAccountTime(const std::string& timeStamp) override {
        put(valued("updateAccountTime"), "timeStamp", timeStamp);
    }
    void accountDownloadEnd(const std::string& accountName) override {
        put(valued("accountDownloadEnd"), "accountName", accountName);
    }
    void nextValidId(OrderId orderId) override { put(valued("nextValidId"), "orderId", orderId); }
    void contractDetailsEnd(int reqId) override {
        put(valued("contractDetailsEnd"), "reqId", reqId);
    }
    // The reqId argument is a plain key, while the two records bring their prefixes. Execution
    // reports of an older message version have no request id, and the callback then gets -1, as
    // the gate table expects.
    void execDetails(int reqId, const Contract& contract, const Execution& execution) override {
        Call& c = valued("execDetails");
        put(c, "reqId", reqId);
        recordContract(c, contract);
        recordExecution(c, execution);
    }
    void execDetailsEnd(int reqId) override { put(valued("execDetailsEnd"), "reqId", reqId); }
    void error(int id, int errorCode, const std::string& errorString) override {
        Call& c = valued("error");
        put(c, "id", id);
        put(c, "errorCode", errorCode);
        put(c, "errorString", errorString);
    }
    void updateNewsBulletin(int msgId, int msgType, const std::string& newsMessage,
                            const std::string& originExch) override {
        Call& c = valued("updateNewsBulletin");
        put(c, "msgId", msgId);
        put(c, "msgType", msgType);
        put(c, "newsMessage", newsMessage);
        put(c, "originExch", originExch);
    }
    void managedAccounts(const std::string& accountsList) override {
        put(valued("managedAccounts"), "accountsList", accountsList);
    }
    void receiveFA(faDataType pFaDataType, const std::string& cxml) override {
        Call& c = valued("receiveFA");
        // The key is the vectors' label, not the parameter's name. The enum is stored as its
        // number, so it compares with the digits in the frame.
        put(c, "faDataType", pFaDataType);
        put(c, "cxml", cxml);
    }
    void currentTime(long time) override { put(valued("currentTime"), "time", time); }
    void tickSnapshotEnd(int reqId) override { put(valued("tickSnapshotEnd"), "reqId", reqId); }
    void marketDataType(TickerId reqId, int marketDataType) override {
        Call& c = valued("marketDataType");
        put(c, "reqId", reqId);
        put(c, "marketDataType", marketDataType);
    }
    void commissionReport(const CommissionReport& report) override {
        recordCommissionReport(valued("commissionReport"), report);
    }
    void position(const std::string& account, const Contract& contract, double position,
                  double avgCost) override {
        Call& c = valued("position");
        put(c, "account", account);
        recordContract(c, contract);
        put(c, "position", position);
        put(c, "avgCost", avgCost);
    }
    void positionEnd() override { add("positionEnd"); }
    void verifyMessageAPI(const std::string& apiData) override {
        put(valued("verifyMessageAPI"), "apiData", apiData);
    }
    void verifyCompleted(bool isSuccessful, const std::string& errorText) override {
        Call& c = valued("verifyCompleted");
        put(c, "isSuccessful", isSuccessful);
        put(c, "errorText", errorText);
    }
    void displayGroupList(int reqId, const std::string& groups) override {
        Call& c = valued("displayGroupList");
        put(c, "reqId", reqId);
        put(c, "groups", groups);
    }
    void displayGroupUpdated(int reqId, const std::string& contractInfo) override {
        Call& c = valued("displayGroupUpdated");
        put(c, "reqId", reqId);
        put(c, "contractInfo", contractInfo);
    }
    void verifyAndAuthMessageAPI(const std::string& apiData,
                                 const std::string& xyzChallange) override {
        Call& c = valued("verifyAndAuthMessageAPI");
        put(c, "apiData", apiData);
        // The label is spelled differently from the parameter. The key has to follow the label, or
        // the value would be reported as not delivered.
        put(c, "xyzChallenge", xyzChallange);
    }
    void verifyAndAuthCompleted(bool isSuccessful, const std::string& errorText) override {
        Call& c = valued("verifyAndAuthCompleted");
        put(c, "isSuccessful", isSuccessful);
        put(c, "errorText", errorText);
    }
    void accountUpdateMulti(int reqId, const std::string& account, const std::string& modelCode,
                            const std::string& key, const std::string& value,
                            const std::string& currency) override {
        Call& c = valued("accountUpdateMulti");
        put(c, "reqId", reqId);
        put(c, "account", account);
        put(c, "modelCode", modelCode);
        put(c, "key", key);
        put(c, "value", value);
        put(c, "currency", currency);
    }
    void accountUpdateMultiEnd(int reqId) override {
        put(valued("accountUpdateMultiEnd"), "reqId", reqId);
    }
    void tickReqParams(int tickerId, double minTick, const std::string& bboExchange,
                       int snapshotPermissions) override {
        Call& c = valued("tickReqParams");
        put(c, "tickerId", tickerId);
        put(c, "minTick", minTick);
        put(c, "bboExchange", bboExchange);
        put(c, "snapshotPermissions", snapshotPermissions);
    }
    void orderBound(long long orderId, int apiClientId, int apiOrderId) override {
        Call& c = valued("orderBound");
        // Keys hold doubles in text form, so an order id above 2^53 would lose its lowest digits
        // here.
        put(c, "orderId", static_cast<double>(orderId));
        put(c, "apiClientId", apiClientId);
        put(c, "apiOrderId", apiOrderId);
    }
    void completedOrder(const Contract& contract, const Order& order,
                        const OrderState& orderState) override {
        Call& c = valued("completedOrder");
        recordContract(c, contract);
        recordOrder(c, order);
        recordOrderState(c, orderState);
    }
    void completedOrdersEnd() override { add("completedOrdersEnd"); }
    void replaceFAEnd(int reqId, const std::string& text) override {
        Call& c = valued("replaceFAEnd");
        put(c, "reqId", reqId);
        put(c, "text", text);
    }

    // The name-only callbacks below discard their arguments. That is enough to count calls and to
    // notice an unexpected one; a vector with labelled values for such a callback would need the
    // values recorded first, or each of them would be reported as not delivered.
    void winError(const std::string&, int) override { add("winError"); }
    void connectionClosed() override { add("connectionClosed"); }
    void contractDetails(int, const ContractDetails&) override { add("contractDetails"); }
    void bondContractDetails(int, const ContractDetails&) override { add("bondContractDetails"); }
    void updateMktDepth(TickerId, int, int, int, double, int) override { add("updateMktDepth"); }
    // Records its values although its neighbours do not, because the gate probe
    // "marketDepthL2.probe" checks each argument by label, isSmartDepth above all.
    void updateMktDepthL2(TickerId id, int position, const std::string& marketMaker, int operation,
                          int side, double price, int size, bool isSmartDepth) override {
        Call& c = valued("updateMktDepthL2");
        put(c, "id", id);
        put(c, "position", position);
        put(c, "marketMaker", marketMaker);
        put(c, "operation", operation);
        put(c, "side", side);
        put(c, "price", price);
        put(c, "size", size);
        put(c, "isSmartDepth", isSmartDepth);
    }
    void historicalData(TickerId, const Bar&) override { add("historicalData"); }
    void historicalDataEnd(int, const std::string&, const std::string&) override {
        add("historicalDataEnd");
    }
    void scannerParameters(const std::string&) override { add("scannerParameters"); }
    void scannerData(int, int, const ContractDetails&, const std::string&, const std::string&,
                     const std::string&, const std::string&) override {
        add("scannerData");
    }
    void scannerDataEnd(int) override { add("scannerDataEnd"); }
    void realtimeBar(TickerId, long, double, double, double, double, long, double, int) override {
        add("realtimeBar");
    }
    void fundamentalData(TickerId, const std::string&) override { add("fundamentalData"); }
    void deltaNeutralValidation(int, const DeltaNeutralContract&) override {
        add("deltaNeutralValidation");
    }
    void accountSummary(int, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {
        add("accountSummary");
    }
    void accountSummaryEnd(int) override { add("accountSummaryEnd"); }
    void connectAck() override { add("connectAck"); }
    void positionMulti(int, const std::string&, const std::string&, const Contract&, double,
                       double) override {
        add("positionMulti");
    }
    void positionMultiEnd(int) override { add("positionMultiEnd"); }
    void securityDefinitionOptionalParameter(int, const std::string&, int, const std::string&,
                                             const std::string&, const std::set<std::string>&,
                                             const std::set<double>&) override {
        add("securityDefinitionOptionalParameter");
    }
    void securityDefinitionOptionalParameterEnd(int) override {
        add("securityDefinitionOptionalParameterEnd");
    }
    void softDollarTiers(int, const std::vector<SoftDollarTier>&) override {
        add("softDollarTiers");
    }
    void familyCodes(const std::vector<FamilyCode>&) override { add("familyCodes"); }
    void symbolSamples(int, const std::vector<ContractDescription>&) override {
        add("symbolSamples");
    }
    void mktDepthExchanges(const std::vector<DepthMktDataDescription>&) override {
        add("mktDepthExchanges");
    }
    void tickNews(int, time_t, const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
        add("tickNews");
    }
    void smartComponents(int, const SmartComponentsMap&) override { add("smartComponents"); }
    void newsProviders(const std::vector<NewsProvider>&) override { add("newsProviders"); }
    void newsArticle(int, int, const std::string&) override { add("newsArticle"); }
    void historicalNews(int, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {
        add("historicalNews");
    }
    void historicalNewsEnd(int, bool) override { add("historicalNewsEnd"); }
    void headTimestamp(int, const std::string&) override { add("headTimestamp"); }
    void histogramData(int, const HistogramDataVector&) override { add("histogramData"); }
    void historicalDataUpdate(TickerId, const Bar&) override { add("historicalDataUpdate"); }
    void rerouteMktDataReq(int, int, const std::string&) override { add("rerouteMktDataReq"); }
    void rerouteMktDepthReq(int, int, const std::string&) override { add("rerouteMktDepthReq"); }
    void marketRule(int, const std::vector<PriceIncrement>&) override { add("marketRule"); }
    void pnl(int, double, double, double) override { add("pnl"); }
    void pnlSingle(int, int, double, double, double, double) override { add("pnlSingle"); }
    void historicalTicks(int, const std::vector<HistoricalTick>&, bool) override {
        add("historicalTicks");
    }
    void historicalTicksBidAsk(int, const std::vector<HistoricalTickBidAsk>&, bool) override {
        add("historicalTicksBidAsk");
    }
    void historicalTicksLast(int, const std::vector<HistoricalTickLast>&, bool) override {
        add("historicalTicksLast");
    }
    void tickByTickAllLast(int, int, time_t, double, int, const TickAttribLast&, const std::string&,
                           const std::string&) override {
        add("tickByTickAllLast");
    }
    void tickByTickBidAsk(int, time_t, double, double, int, int, const TickAttribBidAsk&) override {
        add("tickByTickBidAsk");
    }
    void tickByTickMidPoint(int, time_t, double) override { add("tickByTickMidPoint"); }

  private:
    // Target for values that nobody reads. It is a member so that the reference returned by valued
    // stays good after that function returns.
    Call scratch_;
};

// ---- frames ----

std::string frameOf(const std::vector<std::string>& fields) {
    // Every field is followed by a zero byte, the last one included, so {"9", "1"} becomes four
    // bytes. An empty field is a lone zero byte, which is not the same as an absent field, and an
    // empty list gives an empty frame.
    std::string frame;
    for (const std::string& f : fields) {
        frame += f;
        // Appended as a character. The string literal "\0" would count as an empty string and add
        // nothing, and the fields would run together.
        frame += '\0';
    }
    return frame;
}

// Decodes from a heap copy of exactly the frame's bytes, so that reading past it is caught by the
// sanitizer build.
DecodeResult decode(const std::string& frame, int serverVersion, Recorder* recorder,
                    std::string* what = nullptr) {
    // An empty frame still gets one byte of storage, so the decoder is handed an ordinary pointer,
    // but the length passed on stays 0.
    std::unique_ptr<char[]> copy(new char[frame.size() + (frame.empty() ? 1 : 0)]);
    std::copy(frame.begin(), frame.end(), copy.get());
    // Callers that do not care about the text may pass no string; the decoder is still given one
    // to write to.
    std::string ignored;
    return twsapi_detail::decodeFrame(copy.get(), frame.size(), serverVersion, recorder,
                                      what ? what : &ignored);
}

// ---- the vectors ----

struct Vector {
    std::string name;
    int msgId = 0;
    // May be written with its argument list, as in "name(...)". The comparison uses just the part
    // before the parenthesis, and a bare name works as well.
    std::string vendorCallback;
    // Three parallel lists: labels[i] and types[i] describe fields[i]. Code that drops or inserts
    // a field has to change all three together, since the loops run to fields.size() and index the
    // other two without a check.
    std::vector<std::string> fields, labels, types;
};

// A null array gives an empty list, and an item that is not a JSON string gives an empty text,
// since cJSON leaves valuestring null for it. A number written without quotes in the file would
// thus turn into an unset field.
std::vector<std::string> strings(const cJSON* array) {
    std::vector<std::string> out;
    for (const cJSON* item = array ? array->child : nullptr; item; item = item->next)
        out.push_back(item->valuestring ? item->valuestring : "");
    return out;
}

const std::vector<Vector>& vectors() {
    // Read once, on first use, and then shared by all tests, so the references handed out by
    // vectorNamed stay good for the whole run. Tests that alter a vector work on a copy.
    static const std::vector<Vector> all = [] {
        std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/server-messages.json");
        std::stringstream text;
        text << in.rdbuf();
        cJSON* root = cJSON_Parse(text.str().c_str());
        std::vector<Vector> out;
        // An unreadable or malformed file makes the parse return null and ends here as an empty
        // list instead of a crash. The first test then fails on the number of vectors.
        const cJSON* list = root ? cJSON_GetObjectItem(root, "vectors") : nullptr;
        for (const cJSON* v = list ? list->child : nullptr; v; v = v->next) {
            Vector vec;
            // The name, the id and the callback must be present in each entry, because these
            // lookups are dereferenced directly. The three arrays go through strings(), which
            // accepts an absent one.
            vec.name = cJSON_GetObjectItem(v, "name")->valuestring;
            vec.msgId = cJSON_GetObjectItem(v, "msgId")->valueint;
            vec.vendorCallback = cJSON_GetObjectItem(v, "vendorCallback")->valuestring;
            vec.fields = strings(cJSON_GetObjectItem(v, "fields"));
            vec.labels = strings(cJSON_GetObjectItem(v, "labels"));
            vec.types = strings(cJSON_GetObjectItem(v, "types"));
            out.push_back(vec);
        }
        // The texts have been copied into std::string by now, so nothing in the result points into
        // the tree.
        cJSON_Delete(root);
        return out;
    }();
    return all;
}

const Vector& vectorNamed(const std::string& name) {
    // The first vector of that name wins, so names in the file should be unique. The loop returns
    // a reference into the shared list.
    for (const Vector& v : vectors())
        if (v.name == name) return v;
    ADD_FAILURE() << "no vector " << name;
    // The failure above does not stop the test, so the caller still needs something to refer to.
    // This empty vector is static for that reason; a local one would be gone on return.
    static const Vector none;
    return none;
}

// What a field means, read by its type as the vectors' README defines it.
std::string expectedValue(const std::string& type, const std::string& text) {
    // Turns the raw field text into the same canonical text that the Recorder writes, so the two
    // compare as strings. The type decides what an empty field means: "" for a string, 0 for a
    // plain number, and the largest value for a type that can be unset.
    if (type == "string") return text;
    // Any number other than 0 counts as true, so "1" and "2" both give "1", and an empty text
    // gives "0".
    if (type == "bool") return num(std::atoi(text.c_str()) != 0);
    // Parsed as 64 bits for both types, so a long such as a time stamp is not cut, and then passed
    // through double exactly as put does on the other side.
    if (type == "int" || type == "long")
        return text.empty() ? num(0)
                            : num(static_cast<double>(std::strtoll(text.c_str(), nullptr, 10)));
    // The question mark marks a number that can be unset: an empty field is expected as INT_MAX,
    // not as 0. An order's minQty is checked that way in UnsetValuesInBothEncodings.
    if (type == "int?")
        return text.empty() ? num(INT_MAX)
                            : num(static_cast<double>(std::strtoll(text.c_str(), nullptr, 10)));
    if (type == "double") return text.empty() ? num(0) : num(std::strtod(text.c_str(), nullptr));
    // Here empty means DBL_MAX. A field that spells out 1.7976931348623157E308 gives the same
    // value, so both ways of sending an unset price have one expected text.
    if (type == "double?" || type == "decimal")
        return text.empty() ? num(DBL_MAX) : num(std::strtod(text.c_str(), nullptr));
    // A misspelt or new type in the vectors file has to fail loudly; a quiet empty text could
    // match an empty value by chance.
    ADD_FAILURE() << "unknown type " << type;
    return "";
}

// These types shape the frame but are no callback argument, so they produce no expectation. They
// still have to stay in the field lists, since the decoder has to step over them to reach the
// fields behind.
bool delivered(const std::string& type) {
    return type != "msgId" && type != "version" && type != "count" && type != "skip";
}

// label -> value for every delivered field; a "#2" label overwrites the first.
std::map<std::string, std::string> expectedValues(const Vector& v) {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < v.fields.size(); ++i) {
        if (!delivered(v.types[i])) continue;
        std::string label = v.labels[i];
        size_t hash = label.find('#');
        // Cuts the marker off, so "order.trailStopPrice#2" becomes "order.trailStopPrice". The
        // loop runs in frame order, so the later field replaces the earlier one, just as the later
        // read leaves its value in the order.
        if (hash != std::string::npos) label.resize(hash);
        out[label] = expectedValue(v.types[i], v.fields[i]);
    }
    return out;
}

// The attributes of default-constructed records: what every attribute the frame does not carry
// must still hold.
const std::map<std::string, std::string>& recordDefaults() {
    static const std::map<std::string, std::string> defaults = [] {
        // One call can hold all five records because their prefixes differ. Plain callback
        // arguments such as "avgCost" are not in here: they have no default, so each of them needs
        // an expectation from the frame or from a gate row.
        Call c;
        recordContract(c, Contract());
        recordOrder(c, Order());
        recordOrderState(c, OrderState());
        recordExecution(c, Execution());
        recordCommissionReport(c, CommissionReport());
        return c.values;
    }();
    return defaults;
}

// The vendor library follows a price tick with the size tick of the same side.
int sizeTickTypeFor(int priceTickType) {
    // For example, a price tick of type 2 is followed by a size tick of type 3, and one of type 66
    // by 69. The -1 for a type outside the table tells the caller that no size tick may follow.
    const std::map<int, int> kSizeTypes = {{1, 0}, {2, 3}, {4, 5}, {66, 69}, {67, 70}, {68, 71}};
    auto it = kSizeTypes.find(priceTickType);
    return it == kSizeTypes.end() ? -1 : it->second;
}

// Checks the calls one frame produced against the vector's labels and types.
void expectDecodedAsLabelled(const Vector& v, const std::vector<Call>& calls,
                             std::map<std::string, std::string> want) {
    // Guards the calls[0] below. An ASSERT in a helper leaves just the helper, so the test that
    // called it goes on with its next vector.
    ASSERT_FALSE(calls.empty());
    // When there is no parenthesis, find returns npos and substr keeps the whole text, which is
    // what the hand-built probes with a bare callback name need.
    std::string wantName = v.vendorCallback.substr(0, v.vendorCallback.find('('));
    EXPECT_EQ(wantName, calls[0].name);

    // A copy, because the size of a second call is merged into it below. The parameter want is
    // passed by value for the same reason.
    std::map<std::string, std::string> got = calls[0].values;
    if (v.msgId == 1) {  // tickPrice: the size goes with the size tick
        // want already holds canonical text, so atoi reads the tick type back from it: "2" gives 2
        // and a size type of 3.
        int sizeType = sizeTickTypeFor(std::atoi(want["field"].c_str()));
        // There are two ways to get a single call: the tick type has no size partner, or the frame
        // is of a message version without a size. In the first case the frame does carry a size
        // that nobody receives, so the expectation is dropped.
        if (sizeType < 0 || !want.count("size")) {  // no size tick without a size
            EXPECT_EQ(1u, calls.size());
            want.erase("size");
        } else {
            ASSERT_EQ(2u, calls.size());
            EXPECT_EQ("tickSize", calls[1].name);
            EXPECT_EQ(num(sizeType), calls[1].values.at("field"));
            EXPECT_EQ(want["tickerId"], calls[1].values.at("tickerId"));
            // Puts the size where the loop below looks for it, next to the price. The ticker id
            // and the type of the second call were compared just above, so a size tick for another
            // instrument or side does not slip through.
            got["size"] = calls[1].values.at("size");
        }
    } else {
        EXPECT_EQ(1u, calls.size());
    }

    // First direction: whatever the frame labels has to arrive with the right value. Looking up
    // with find instead of the index operator keeps an absent key apart from an empty value.
    for (const auto& kv : want) {
        auto it = got.find(kv.first);
        if (it == got.end()) {
            ADD_FAILURE() << kv.first << " not delivered";
        } else {
            EXPECT_EQ(kv.second, it->second) << kv.first;
        }
    }
    // An attribute the frame does not name must keep its default: a shifted field shows here.
    for (const auto& kv : got) {
        // Second direction: whatever arrived without a label. A member of a record has to equal
        // its default, and a plain argument has no default and fails. That is why a frame of an
        // older layout needs its absent arguments filled in from the below maps of the gate table.
        if (want.count(kv.first)) continue;
        auto def = recordDefaults().find(kv.first);
        if (def == recordDefaults().end()) {
            ADD_FAILURE() << kv.first << " delivered but not in the frame";
        } else {
            EXPECT_EQ(def->second, kv.second) << kv.first << " changed from its default";
        }
    }
}

// The messages whose callbacks do nothing in this program: known ids, skipped unread.
const std::map<int, std::string>& skippedMessages() {
    // Message id to the name the decoder reports for it. The name is compared with the text output
    // of decode, so a row needs the exact spelling. If one of these messages gets a real callback,
    // its row has to go, and its vectors are then checked in full.
    static const std::map<int, std::string> skipped = {
        {2, "tickSize"},           {8, "updateAccountTime"},
        {46, "tickString"},        {56, "deltaNeutralValidation"},
        {77, "softDollarTiers"},   {78, "familyCodes"},
        {80, "mktDepthExchanges"}, {81, "tickReqParams"},
        {82, "smartComponents"},   {83, "newsArticle"},
        {84, "tickNews"},          {85, "newsProviders"},
        {86, "historicalNews"},    {87, "historicalNewsEnd"},
        {88, "headTimestamp"},     {89, "histogramData"},
        {91, "rerouteMktDataReq"}, {92, "rerouteMktDepthReq"},
        {93, "marketRule"},        {94, "pnl"},
        {95, "pnlSingle"},         {100, "orderBound"},
    };
    return skipped;
}

// A vector decodes to its callback and values, or, for a skipped message, to nothing at all.
void expectVectorOutcome(const Vector& v, const std::vector<std::string>& fields,
                         const std::map<std::string, std::string>& want) {
    Recorder recorder;
    std::string what;
    // The fields come as a separate argument so that a caller can send more than the vector holds
    // while the labels still describe the original part.
    DecodeResult result = decode(frameOf(fields), 157, &recorder, &what);
    auto skipped = skippedMessages().find(v.msgId);
    // A skipped message must leave no trace in the recorder, so its vector's labels are not looked
    // at.
    if (skipped != skippedMessages().end()) {
        EXPECT_EQ(DecodeResult::Skipped, result) << what;
        EXPECT_EQ(skipped->second, what);
        EXPECT_TRUE(recorder.calls.empty());
        return;
    }
    // Stops here on a refused frame, with the decoder's own text as the explanation, instead of
    // going on to report an empty call list.
    ASSERT_EQ(DecodeResult::Ok, result) << what;
    expectDecodedAsLabelled(v, recorder.calls, want);
}

std::map<std::string, std::string> expectedFor(const Vector& v) {
    std::map<std::string, std::string> want = expectedValues(v);
    // Message 5 is the open order. Its frame has a single order id, which reaches both the
    // argument and the record; without this line the record's copy would be reported as changed
    // from its default.
    if (v.msgId == 5) want["order.orderId"] = want["orderId"];  // the library fills it in
    return want;
}

TEST(DecodeVectors, EveryVectorDecodesToItsCallbackAndValues) {
    // Without this, an empty list would let the loop below run zero times and the test pass having
    // checked nothing.
    ASSERT_GT(vectors().size(), 50u) << "vectors file not found or empty";
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        expectVectorOutcome(v, v.fields, expectedFor(v));
    }
}

// Newer servers append fields; a complete message followed by more fields still decodes.
TEST(DecodeVectors, TrailingFieldsAreIgnored) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        std::vector<std::string> fields = v.fields;
        // One text and one empty field are added, both properly terminated, so the frame is well
        // formed and simply longer than this layout. The expectations still come from the vector
        // alone, so an extra field that reached the callback would show.
        fields.push_back("extra");
        fields.push_back("");
        expectVectorOutcome(v, fields, expectedFor(v));
    }
}

// Skipped messages are read no further than their id: whatever follows, and at any server
// version, no callback, no error, and no report of an unknown id.
TEST(DecodeSkipped, KnownIdsSkippedUnread) {
    // The later frames carry fields that a decoder would refuse if it read them: a text where a
    // number may stand, a value past int, one past double and a stray byte. The result must be
    // Skipped for them as for the bare id.
    for (const auto& message : skippedMessages()) {
        const std::string id = std::to_string(message.first);
        for (const std::string& frame :
             {frameOf({id}), frameOf({id, "1", "2", "3"}),
              frameOf({id, "x", "", "2147483648", "1e400", "\xff"}), frameOf({id, "-1"})}) {
            // These are the lowest and the highest server version used in these tests, so the skip
            // must not hinge on a version check.
            for (int serverVersion : {100, 157}) {
                SCOPED_TRACE(message.second + " at " + std::to_string(serverVersion));
                Recorder recorder;
                std::string what;
                EXPECT_EQ(DecodeResult::Skipped, decode(frame, serverVersion, &recorder, &what));
                EXPECT_EQ(message.second, what);
                EXPECT_TRUE(recorder.calls.empty());
            }
        }
    }
}

// ---- lower server versions ----

// The open order layout at a lower server version: the 157 probe without the fields that came
// later, and with the version field that went away at 145.
TEST(DecodeVersions, OpenOrderAtLowerServerVersions) {
    struct Gate {
        const char* label;
        int since;
    };
    // The number is the first server version that sends the field. At 150, for example,
    // usePriceMgmtAlgo is left out because 150 < 151, while discretionaryUpToLimitPrice stays
    // because 150 is not below 148. A field without a row is sent at all versions tried here. The
    // labels must match the probe's exactly: of the two trailStopPrice fields just the one marked
    // "#2" is gated.
    const Gate kGates[] = {
        {"order.usePriceMgmtAlgo", 151},
        {"order.discretionaryUpToLimitPrice", 148},
        {"order.isOmsContainer", 145},
        {"orderState.initMarginBefore", 142},
        {"orderState.maintMarginBefore", 142},
        {"orderState.equityWithLoanBefore", 142},
        {"orderState.initMarginChange", 142},
        {"orderState.maintMarginChange", 142},
        {"orderState.equityWithLoanChange", 142},
        {"order.dontUseAutoPriceForHedge", 141},
        {"order.cashQty", 111},
        {"order.softDollarTier.name", 106},
        {"order.softDollarTier.value", 106},
        {"order.softDollarTier.displayName", 106},
        {"order.modelCode", 103},
        {"conditionsCount", 102},
        {"order.adjustedOrderType", 102},
        {"order.triggerPrice", 102},
        {"order.trailStopPrice#2", 102},
        {"order.lmtPriceOffset", 102},
        {"order.adjustedStopPrice", 102},
        {"order.adjustedStopLimitPrice", 102},
        {"order.adjustedTrailingAmount", 102},
        {"order.adjustableTrailingUnit", 102},
    };
    const Vector& probe = vectorNamed("openOrder.probe");
    for (int serverVersion :
         {157, 151, 150, 148, 147, 145, 144, 142, 141, 111, 110, 106, 103, 102, 101, 100}) {
        SCOPED_TRACE("server version " + std::to_string(serverVersion));
        // The copy keeps the name, the id and the callback; the three lists are emptied and
        // refilled in step, so each kept field stays next to its label and type.
        Vector v = probe;
        v.fields.clear();
        v.labels.clear();
        v.types.clear();
        for (size_t i = 0; i < probe.fields.size(); ++i) {
            bool later = false;
            for (const Gate& g : kGates)
                later = later || (probe.labels[i] == g.label && serverVersion < g.since);
            if (later) continue;
            v.fields.push_back(probe.fields[i]);
            v.labels.push_back(probe.labels[i]);
            v.types.push_back(probe.types[i]);
            // The version field comes right after the message id, hence the test for i == 0. Its
            // type is "version", so it adds no expectation. If it were put anywhere else, or sent
            // from 145 on, the fields behind it would shift by one.
            if (i == 0 && serverVersion < 145) {
                v.fields.push_back("34");
                v.labels.push_back("version");
                v.types.push_back("version");
            }
        }
        Recorder recorder;
        std::string what;
        ASSERT_EQ(DecodeResult::Ok, decode(frameOf(v.fields), serverVersion, &recorder, &what))
            << what;
        // The expectations are built from the shortened vector. A dropped field then has no label,
        // and the comparison requires it to hold the default of a freshly made record.
        expectDecodedAsLabelled(v, recorder.calls, expectedFor(v));
    }
}

// Hand-made frames for the other layouts that changed between 100 and 157.
TEST(DecodeVersions, GatedFieldsOfOtherMessages) {
    // Each case checks one value of the first callback. The frames are written out by hand, so
    // they do not depend on the vectors file.
    struct Case {
        const char* name;
        int serverVersion;
        std::vector<std::string> fields;
        const char* key;
        std::string want;
    };
    // clang-format off
    // execDetails at 135, the model code last.
    const std::vector<std::string> kExecution135 = {
        "11", "10", "-1", "5", "756733", "SPY", "STK", "", "0", "", "", "SMART", "USD", "SPY",
        "SPY", "e1", "20240102 10:11:12", "DU1", "ARCA", "BOT", "10", "412.5", "77", "0", "0",
        "10", "412.5", "", "", "", ""};
    // At 135 there is no last liquidity field, so the model code ends the frame and back() is the
    // one to change. The unchanged frame tests the default of the liquidity, and this one tests
    // that the last field lands in the right member.
    std::vector<std::string> execution135WithModel = kExecution135;
    execution135WithModel.back() = "M1";
    // In the price frames the fields are id, version, ticker, type, price, size and mask, so one
    // mask of 6 gives 1, 2 or 6 by version alone. In the option frames the fifth field changes its
    // meaning: at 155 the "-1" is the implied volatility and means unset, so DBL_MAX is expected,
    // and at 156 the "1" is the tick attribute.
    const Case kCases[] = {
        // Below 131 orderStatus has a version field and no market cap price.
        {"orderStatus at 130", 130,
         {"3", "6", "5", "Filled", "10", "0", "412.5", "77", "0", "412.5", "0", ""},
         "mktCapPrice", num(DBL_MAX)},
        {"orderStatus at 130, permId", 130,
         {"3", "6", "5", "Filled", "10", "0", "412.5", "77", "0", "412.5", "0", ""},
         "permId", num(77)},
        // Below 136 execDetails has a version field and no last liquidity.
        {"execDetails at 135", 135, kExecution135, "execution.lastLiquidity", num(0)},
        {"execDetails at 135, model code", 135, execution135WithModel, "execution.modelCode", "M1"},
        // The attribute mask: before 109 any non-zero value means canAutoExecute; pre-open
        // arrives from 132.
        {"tickPrice mask at 108", 108, {"1", "6", "11", "2", "412.75", "200", "6"}, "attrMask", num(1)},
        {"tickPrice mask at 131", 131, {"1", "6", "11", "2", "412.75", "200", "6"}, "attrMask", num(2)},
        {"tickPrice mask at 132", 132, {"1", "6", "11", "2", "412.75", "200", "6"}, "attrMask", num(6)},
        // From 156 the option computation carries a tick attribute first.
        {"option computation at 155", 155,
         {"21", "6", "11", "13", "-1", "-2", "1.5", "-1", "0.1", "0.2", "-2", "410"},
         "impliedVol", num(DBL_MAX)},
        {"option computation at 156", 156,
         {"21", "6", "11", "13", "1", "0.25", "0.5", "1.5", "0.1", "0.1", "0.2", "0.3", "410"},
         "tickAttrib", num(1)},
        {"option computation greeks unset", 156,
         {"21", "6", "11", "13", "0", "0.25", "-2", "-1", "-1", "-2", "-2", "-2", "-1"},
         "undPrice", num(DBL_MAX)},
    };
    // clang-format on
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        std::string what;
        ASSERT_EQ(DecodeResult::Ok, decode(frameOf(c.fields), c.serverVersion, &recorder, &what))
            << what;
        ASSERT_FALSE(recorder.calls.empty());
        // An absent key reads as an empty text here, which equals none of the wanted values, so a
        // misspelt key fails instead of passing.
        EXPECT_EQ(c.want, recorder.calls[0].values[c.key]);
    }
}

// ---- every version gate at its boundary ----

enum class GateOn { kServerVersion, kMessageVersion };

// One gate of one message: from `gate` on (of the server version, or of the message's own version
// field) the fields `labels` are read; below it they are not, and the callback gets `below`
// instead (its arguments; a record's fields keep their defaults). `below` and `from` also name
// values that the gate changes without moving a field. With versionFieldGoes the message carries
// its version field after the id below the gate and not from it.
struct MessageGate {
    const char* message;  // a vector, or a probe of gateProbes()
    GateOn on;
    int gate;
    // Labels as in the vector, with any "#2". The list is empty for a gate that changes how a
    // value is read and not which fields are sent; the frames on both sides of such a gate have
    // the same fields.
    std::vector<std::string> labels;
    // The keys are those of the Recorder, without "#2", and the values are canonical texts from
    // num or plain strings.
    std::map<std::string, std::string> below, from;
    bool versionFieldGoes;
    // Stays 0 in the rows for server versions, where the gate itself supplies the version. For
    // message versions it also picks the layout: the orderStatus rows use 130 and the execDetails
    // rows 135, the last versions at which those messages still carry a version field.
    int serverVersion;  // message-version gates: the server version the frames are decoded at
};

// Every gate of the decoders, one row each.
const std::vector<MessageGate>& messageGates() {
    // The server version rows take their numbers from the constants in protocol.h, so the frames
    // built from them move when a constant moves. OpenOrderAtLowerServerVersions has the numbers
    // written out and does not move, so the two tests together also pin the open order constants.
    const GateOn sv = GateOn::kServerVersion, mv = GateOn::kMessageVersion;
    // What a plain argument gets when its field is not sent: some get DBL_MAX and others 0, and
    // the rows below say which. Members of records need no such entry, because
    // expectDecodedAsLabelled compares them with recordDefaults().
    const std::string unset = num(DBL_MAX), zero = num(0);
    // clang-format off
    static const std::vector<MessageGate> gates = {
        {"error.orderRejected_quote", mv, 2, {"id", "errorCode"},
         {{"id", num(-1)}, {"errorCode", zero}}, {}, false, 157},
        {"position", mv, 2, {"contract.tradingClass"}, {}, {}, false, 157},
        {"position", mv, 3, {"avgCost"}, {{"avgCost", zero}}, {}, false, 157},
        {"accountValue", mv, 2, {"accountName"}, {{"accountName", ""}}, {}, false, 157},
        {"portfolioValue.probe", mv, 2, {"contract.localSymbol"}, {}, {}, false, 157},
        {"portfolioValue.probe", mv, 3, {"averageCost", "unrealizedPNL", "realizedPNL"},
         {{"averageCost", zero}, {"unrealizedPNL", zero}, {"realizedPNL", zero}}, {}, false, 157},
        {"portfolioValue.probe", mv, 4, {"accountName"}, {{"accountName", ""}}, {}, false, 157},
        {"portfolioValue.probe", mv, 6, {"contract.conId"}, {}, {}, false, 157},
        {"portfolioValue.probe", mv, 7, {"contract.multiplier", "contract.primaryExchange"},
         {}, {}, false, 157},
        {"portfolioValue.probe", mv, 8, {"contract.tradingClass"}, {}, {}, false, 157},
        {"orderStatus.probe", sv, twsapi::kMarketCapPrice, {"mktCapPrice"},
         {{"mktCapPrice", unset}}, {}, true, 0},
        {"orderStatus.probe", mv, 2, {"permId"}, {{"permId", zero}}, {}, false, 130},
        {"orderStatus.probe", mv, 3, {"parentId"}, {{"parentId", zero}}, {}, false, 130},
        {"orderStatus.probe", mv, 4, {"lastFillPrice"}, {{"lastFillPrice", zero}}, {}, false, 130},
        {"orderStatus.probe", mv, 5, {"clientId"}, {{"clientId", zero}}, {}, false, 130},
        {"orderStatus.probe", mv, 6, {"whyHeld"}, {{"whyHeld", ""}}, {}, false, 130},
        {"openOrder.probe", sv, twsapi::kPeggedToBenchmark,
         {"conditionsCount", "order.adjustedOrderType", "order.triggerPrice",
          "order.trailStopPrice#2", "order.lmtPriceOffset", "order.adjustedStopPrice",
          "order.adjustedStopLimitPrice", "order.adjustedTrailingAmount",
          "order.adjustableTrailingUnit"}, {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kModelsSupport, {"order.modelCode"}, {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kSoftDollarTier,
         {"order.softDollarTier.name", "order.softDollarTier.value",
          "order.softDollarTier.displayName"}, {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kCashQty, {"order.cashQty"}, {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kAutoPriceForHedge, {"order.dontUseAutoPriceForHedge"},
         {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kWhatIfExtFields,
         {"orderState.initMarginBefore", "orderState.maintMarginBefore",
          "orderState.equityWithLoanBefore", "orderState.initMarginChange",
          "orderState.maintMarginChange", "orderState.equityWithLoanChange"}, {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kOrderContainer, {"order.isOmsContainer"},
         {}, {}, true, 0},
        {"openOrder.probe", sv, twsapi::kDPegOrders, {"order.discretionaryUpToLimitPrice"},
         {}, {}, false, 0},
        {"openOrder.probe", sv, twsapi::kPriceMgmtAlgo, {"order.usePriceMgmtAlgo"},
         {}, {}, false, 0},
        {"completedOrder.probe", sv, twsapi::kPeggedToBenchmark, {"conditionsCount"},
         {}, {}, false, 0},
        {"execDetails.probe", sv, twsapi::kModelsSupport, {"execution.modelCode"},
         {}, {}, false, 0},
        {"execDetails.probe", sv, twsapi::kLastLiquidity, {"execution.lastLiquidity"},
         {}, {}, true, 0},
        {"execDetails.probe", mv, 2, {"execution.permId"}, {}, {}, false, 135},
        {"execDetails.probe", mv, 3, {"execution.clientId"}, {}, {}, false, 135},
        {"execDetails.probe", mv, 4, {"execution.liquidation"}, {}, {}, false, 135},
        {"execDetails.probe", mv, 5, {"contract.conId"}, {}, {}, false, 135},
        {"execDetails.probe", mv, 6, {"execution.cumQty", "execution.avgPrice"},
         {}, {}, false, 135},
        {"execDetails.probe", mv, 7, {"reqId"}, {{"reqId", num(-1)}}, {}, false, 135},
        {"execDetails.probe", mv, 8, {"execution.orderRef"}, {}, {}, false, 135},
        {"execDetails.probe", mv, 9,
         {"contract.multiplier", "execution.evRule", "execution.evMultiplier"},
         {}, {}, false, 135},
        {"execDetails.probe", mv, 10, {"contract.tradingClass"}, {}, {}, false, 135},
        // Mask 6 is pastLimit and preOpen: before 109 any mask is canAutoExecute alone, and
        // preOpen is read from 132.
        {"tickPrice.attrMask", mv, 2, {"size"}, {}, {}, false, 157},
        {"tickPrice.attrMask", mv, 3, {"attrMask"}, {{"attrMask", zero}}, {}, false, 157},
        {"tickPrice.attrMask", sv, twsapi::kPastLimit, {},
         {{"attrMask", num(1)}}, {{"attrMask", num(2)}}, false, 0},
        {"tickPrice.attrMask", sv, twsapi::kPreOpenBidAsk, {},
         {{"attrMask", num(2)}}, {{"attrMask", num(6)}}, false, 0},
        {"tickOptionComputation.probe", sv, twsapi::kPriceBasedVolatility, {"tickAttrib"},
         {{"tickAttrib", zero}}, {}, false, 0},
        {"tickOptionComputation.probe", mv, 6,
         {"optPrice", "pvDividend", "gamma", "vega", "theta", "undPrice"},
         {{"optPrice", unset}, {"pvDividend", unset}, {"gamma", unset}, {"vega", unset},
          {"theta", unset}, {"undPrice", unset}}, {}, false, 157},
        {"marketDepthL2.probe", sv, twsapi::kSmartDepth, {"isSmartDepth"},
         {{"isSmartDepth", zero}}, {}, false, 0},
    };
    // clang-format on
    return gates;
}

// Takes the vector by value, so the recorded one stays as it is. Every field whose full label is
// in texts gets the new text; a label in texts that the vector does not have is passed over
// without a report.
Vector withFields(Vector v, const std::string& name,
                  const std::map<std::string, std::string>& texts) {
    v.name = name;
    for (size_t i = 0; i < v.labels.size(); ++i) {
        auto it = texts.find(v.labels[i]);
        if (it != texts.end()) v.fields[i] = it->second;
    }
    return v;
}

// Vectors whose gated fields all differ from what the callback gets without them, so that a field
// read one version too early or too late shows.
const std::map<std::string, Vector>& gateProbes() {
    static const std::map<std::string, Vector> probes = [] {
        std::map<std::string, Vector> out;
        // The replacement values differ from each other as well as from the defaults, 77, 78, 79.5
        // and so on, so a shift by one field changes the value found under each key instead of
        // landing on an equal one.
        out["orderStatus.probe"] =
            withFields(vectorNamed("orderStatus.filled"), "orderStatus.probe",
                       {{"permId", "77"},
                        {"parentId", "78"},
                        {"lastFillPrice", "79.5"},
                        {"clientId", "80"},
                        {"whyHeld", "held"},
                        {"mktCapPrice", "81.5"}});
        out["portfolioValue.probe"] =
            withFields(vectorNamed("portfolioValue"), "portfolioValue.probe",
                       {{"contract.multiplier", "100"}, {"realizedPNL", "7.5"}});
        // Keeps the name of the recorded vector but sets two flags to 1, so they differ from what
        // the order holds when they are not sent. gateVector finds this one first, while other
        // tests that ask vectorNamed still get the recorded one.
        out["openOrder.probe"] = withFields(
            vectorNamed("openOrder.probe"), "openOrder.probe",
            {{"order.dontUseAutoPriceForHedge", "1"}, {"order.discretionaryUpToLimitPrice", "1"}});
        // Built by hand in its newest layout, with the tick attribute in place; layoutAt takes it
        // out again for lower versions. The three lists have 13 entries each and have to stay the
        // same length.
        Vector option;
        option.name = "tickOptionComputation.probe";
        option.msgId = twsapi::TICK_OPTION_COMPUTATION;
        option.vendorCallback = "tickOptionComputation";
        option.labels = {"msgId",      "version", "tickerId", "tickType",   "tickAttrib",
                         "impliedVol", "delta",   "optPrice", "pvDividend", "gamma",
                         "vega",       "theta",   "undPrice"};
        option.types = {"msgId",  "version", "int",    "int",    "int",    "double", "double",
                        "double", "double",  "double", "double", "double", "double"};
        // The values are all positive and exact in binary. Negative ones would not do, since -1
        // and -2 stand for unset in this message and would come out as DBL_MAX, the very value
        // expected when the fields are absent.
        option.fields = {"21",  "6",    "11",    "10",    "1",     "0.25", "0.5",
                         "1.5", "0.75", "0.125", "0.375", "0.625", "410.5"};
        out[option.name] = option;
        Vector depth;
        depth.name = "marketDepthL2.probe";
        depth.msgId = twsapi::MARKET_DEPTH_L2;
        depth.vendorCallback = "updateMktDepthL2";
        depth.labels = {"msgId",     "version", "id",    "position", "marketMaker",
                        "operation", "side",    "price", "size",     "isSmartDepth"};
        depth.types = {"msgId", "version", "int",    "int", "string",
                       "int",   "int",     "double", "int", "bool"};
        // The last field is 1 because without it the callback gets 0; a 0 here could not show
        // whether the field was read.
        depth.fields = {"13", "1", "11", "2", "MM1", "1", "0", "412.5", "300", "1"};
        out[depth.name] = depth;
        return out;
    }();
    return probes;
}

// A probe takes precedence over a recorded vector of the same name. A name found in neither place
// is reported by vectorNamed.
const Vector& gateVector(const std::string& name) {
    auto it = gateProbes().find(name);
    return it != gateProbes().end() ? it->second : vectorNamed(name);
}

// Tells whether a field is not yet sent at these versions. Each row compares with the version it
// is about: for "position" and "avgCost" at message version 2 the gate is 3, and 2 < 3 gives true,
// whatever the server version. A label in several rows needs to pass all of them.
bool gatedAbove(const std::string& message, const std::string& label, int serverVersion,
                int version) {
    for (const MessageGate& g : messageGates()) {
        // One side is a std::string, so this compares the texts and not the pointers.
        if (g.message != message) continue;
        const int at = g.on == GateOn::kServerVersion ? serverVersion : version;
        for (const std::string& l : g.labels)
            if (l == label && at < g.gate) return true;
    }
    return false;
}

// The message's highest version: its vector's version field, or the highest message-version gate.
int fullVersion(const std::string& message) {
    // Used for server version gates, where the message version should hold nothing back. A layout
    // that has lost its version field does not say how high it went, so the rows help out: those
    // of execDetails.probe reach 10, so the result is at least 10.
    int version = 1;
    const Vector& v = gateVector(message);
    for (size_t i = 0; i < v.types.size(); ++i)
        if (v.types[i] == "version") version = std::max(version, std::atoi(v.fields[i].c_str()));
    for (const MessageGate& g : messageGates())
        if (g.message == message && g.on == GateOn::kMessageVersion)
            version = std::max(version, g.gate);
    return version;
}

// The frame TWS sends at this server version and message version: the vector without the fields
// gated above them, with its version field (or the one that went away) holding `version`.
Vector layoutAt(const std::string& message, int serverVersion, int version) {
    // Starts from the newest layout and takes fields away. That works because the gates here drop
    // fields and, at most, put back the version field; no field changes its place.
    const Vector& v = gateVector(message);
    Vector out = v;
    out.fields.clear();
    out.labels.clear();
    out.types.clear();
    // Adds to the three lists at once, so they cannot get out of step.
    auto add = [&](const std::string& field, const std::string& label, const std::string& type) {
        out.fields.push_back(field);
        out.labels.push_back(label);
        out.types.push_back(type);
    };
    for (size_t i = 0; i < v.fields.size(); ++i) {
        if (gatedAbove(message, v.labels[i], serverVersion, version)) continue;
        // The version field must state the version the frame is laid out for, not the one
        // recorded. Otherwise the decoder would look for fields that were just taken out.
        add(v.types[i] == "version" ? std::to_string(version) : v.fields[i], v.labels[i],
            v.types[i]);
        // Past this point just the message id is left, since the version field that went away
        // belongs directly behind it. orderStatus.probe at server version 130 and message version
        // 6 thus begins with "3", "6" and then the order id.
        if (i != 0) continue;
        for (const MessageGate& g : messageGates())
            if (g.message == message && g.versionFieldGoes && serverVersion < g.gate)
                add(std::to_string(version), "version", "version");
    }
    return out;
}

// Decodes the frame laid out for `at` (gate - 1 or the gate) at its own version and checks every
// value the callback gets: a field read one version too early or too late shifts the values after
// it, or leaves one unread.
void expectGateFrame(const MessageGate& g, int at) {
    const bool onServer = g.on == GateOn::kServerVersion;
    const bool from = at == g.gate;
    // One of the two versions moves with the gate and the other is held: for a server gate the
    // message version is the highest one, and for a message gate the server version comes from the
    // row. Just the gate under test then separates the two frames.
    const int serverVersion = onServer ? at : g.serverVersion;
    const int version = onServer ? fullVersion(g.message) : at;
    SCOPED_TRACE(from ? "laid out for the gate" : "laid out for gate - 1");
    const Vector frame = layoutAt(g.message, serverVersion, version);
    std::map<std::string, std::string> want = expectedFor(frame);
    // What the callback gets for every field gated above this frame, then what this gate changes.
    for (const MessageGate& other : messageGates()) {
        // Rows without labels are passed over because their below values describe a different
        // reading of a field that is sent, and not an absent field.
        if (other.message != g.message || other.labels.empty()) continue;
        // Other gates of the same message can lie above this frame as well. At server version 130,
        // for example, each message-version row of orderStatus.probe also needs the market cap
        // price expected as unset, which comes from the first row of that message.
        if ((other.on == GateOn::kServerVersion ? serverVersion : version) < other.gate)
            for (const auto& kv : other.below) want[kv.first] = kv.second;
    }
    // Applied last, so the gate under test has the final word. For tickPrice.attrMask the frame
    // says 6 on both sides of the past-limit gate, and this replaces it with 1 below and 2 from
    // the gate on.
    for (const auto& kv : from ? g.from : g.below) want[kv.first] = kv.second;

    for (const std::string& label : g.labels) {
        size_t i =
            std::find(frame.labels.begin(), frame.labels.end(), label) - frame.labels.begin();
        // Checks the test's own frame before decoding it: a gated label must be there from the
        // gate on and absent below. A label misspelt in the table would not be found at the gate
        // and stops the check here.
        ASSERT_EQ(from, i < frame.labels.size()) << label;
        // Below the gate there is no field to compare, and a field that is not delivered, such as
        // a count, has no value in the callback.
        if (!from || !delivered(frame.types[i])) continue;
        // A probe value equal to the value without the field would hide a moved gate.
        const std::string bare = label.substr(0, label.find('#'));
        auto below = g.below.find(bare);
        auto unset = recordDefaults().find(bare);
        // The value the callback would get without the field: the row's own entry first, then the
        // record's default. When neither exists there is nothing to compare with and the check is
        // left out.
        const std::string* without = below != g.below.end()            ? &below->second
                                     : unset != recordDefaults().end() ? &unset->second
                                                                       : nullptr;
        if (without) {
            EXPECT_NE(*without, expectedValue(frame.types[i], frame.fields[i])) << label;
        }
    }
    Recorder recorder;
    std::string what;
    ASSERT_EQ(DecodeResult::Ok, decode(frameOf(frame.fields), serverVersion, &recorder, &what))
        << what;
    // Compares the whole callback and not just the gated labels, because a field read wrongly is
    // most visible in the ones that follow it.
    expectDecodedAsLabelled(frame, recorder.calls, want);
}

TEST(VersionGates, EveryMessageFieldIsReadFromItsGateOn) {
    for (const MessageGate& g : messageGates()) {
        SCOPED_TRACE(
            std::string(g.message) +
            (g.on == GateOn::kServerVersion ? " at server version " : " at message version ") +
            std::to_string(g.gate));
        // The two sides fail for opposite mistakes. A decoder that reads the field too early fails
        // at gate - 1, where the field is not sent, and one that starts too late fails at the
        // gate, where it leaves the field unread.
        expectGateFrame(g, g.gate - 1);
        expectGateFrame(g, g.gate);
    }
}

// ---- bad frames ----

// A frame cut anywhere decodes to nothing: at every field boundary, and inside the last field.
TEST(DecodeBadFrames, TruncatedAtEveryFieldIsRefusedWhole) {
    for (const char* name :
         {"nextValidId", "error.orderRejected_quote", "position", "orderStatus.filled",
          "openOrder.probe", "completedOrder.probe", "execDetails.probe", "commissionReport.set",
          "tickPrice.type2", "portfolioValue", "receiveFA.profiles"}) {
        const Vector& v = vectorNamed(name);
        const std::string whole = frameOf(v.fields);
        // Byte offset at which field k begins. At k = 0 the frame is empty, and even then the
        // message has to say that something is missing.
        size_t end = 0;
        for (size_t k = 0; k < v.fields.size(); ++k) {
            SCOPED_TRACE(std::string(name) + " cut before field " + std::to_string(k));
            Recorder recorder;
            std::string what;
            EXPECT_EQ(DecodeResult::BadMessage,
                      decode(whole.substr(0, end), 157, &recorder, &what));
            EXPECT_TRUE(recorder.calls.empty());
            EXPECT_NE(std::string::npos, what.find("is missing")) << what;
            // The second cut keeps the field without its last character and its terminator, so
            // "Filled" arrives as "Fille". The decoder must not take such a stump for a value. An
            // empty field has no inside to cut, and without this test the subtraction would step
            // back over the previous terminator.
            if (!v.fields[k].empty()) {
                Recorder cut;
                EXPECT_EQ(DecodeResult::BadMessage,
                          decode(whole.substr(0, end + v.fields[k].size() - 1), 157, &cut));
                EXPECT_TRUE(cut.calls.empty());
            }
            // The one is for the zero byte behind the field.
            end += v.fields[k].size() + 1;
        }
    }
}

// Replaces one field of a vector and decodes it at 157.
DecodeResult decodeWith(const char* vector, const char* label, const std::string& text,
                        Recorder* recorder, std::string* what) {
    Vector v = vectorNamed(vector);
    bool found = false;
    for (size_t i = 0; i < v.labels.size(); ++i) {
        // Changes the first field with that label and stops. The label is compared whole, so a
        // repeated field is reached by its "#2" name.
        if (v.labels[i] == label) {
            v.fields[i] = text;
            found = true;
            break;
        }
    }
    // Without this a misspelt label would send the vector unchanged, and a test that expects Ok
    // could pass without testing its text.
    EXPECT_TRUE(found) << label;
    return decode(frameOf(v.fields), 157, recorder, what);
}

TEST(DecodeBadFrames, NumberFieldsTakeOnlyNumbers) {
    struct Case {
        const char* vector;
        const char* label;
        const char* text;
    };
    // Many of these are forms the C library would accept: strtol skips a leading space and takes
    // "+5", and strtod takes "nan", "inf" and "0x1p3". The decoder has to be stricter. The limits
    // are one step outside the range: 2147483648 is one more than the largest int, and
    // 9223372036854775808 one more than the largest 64-bit long. A count must not be negative.
    const Case kCases[] = {
        {"orderStatus.filled", "orderId", "abc"},
        {"orderStatus.filled", "orderId", " 5"},
        {"orderStatus.filled", "orderId", "5 "},
        {"orderStatus.filled", "orderId", "+5"},
        {"orderStatus.filled", "orderId", "5.0"},
        {"orderStatus.filled", "orderId", "1e5"},
        {"orderStatus.filled", "orderId", "0x10"},
        {"orderStatus.filled", "orderId", "-"},
        {"orderStatus.filled", "orderId", "2147483648"},
        {"orderStatus.filled", "orderId", "-2147483649"},
        {"orderStatus.filled", "filled", "ten"},
        {"orderStatus.filled", "avgFillPrice", "nan"},
        {"orderStatus.filled", "avgFillPrice", "inf"},
        {"orderStatus.filled", "avgFillPrice", "-inf"},
        {"orderStatus.filled", "avgFillPrice", "1e400"},
        {"orderStatus.filled", "avgFillPrice", "."},
        {"orderStatus.filled", "avgFillPrice", "412,5"},
        {"orderStatus.filled", "avgFillPrice", "0x1p3"},
        {"orderStatus.filled", "avgFillPrice", " 412.5"},
        {"currentTime", "time", "99999999999999999999"},
        {"currentTime", "time", "9223372036854775808"},
        {"tickPrice.type2", "attrMask", "x"},
        {"openOrder.probe", "comboLegsCount", "-1"},
        {"openOrder.probe", "order.outsideRth", "yes"},
        // found by the frames fuzz target: a number that is no value of the enum
        {"receiveFA.profiles", "faDataType", "11"},
        {"receiveFA.profiles", "faDataType", "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.label) + " = '" + c.text + "'");
        Recorder recorder;
        std::string what;
        EXPECT_EQ(DecodeResult::BadMessage,
                  decodeWith(c.vector, c.label, c.text, &recorder, &what));
        // The bad field may lie well behind the first ones, yet nothing is delivered: a message
        // has to be read completely before its callback is made.
        EXPECT_TRUE(recorder.calls.empty());
        // The leading space and the colon make this match the complete field name, so an error on
        // "avgFillPrice" could not pass for one on "Price".
        EXPECT_NE(std::string::npos, what.find(std::string(" ") + c.label + ": ")) << what;
    }
}

TEST(DecodeBadFrames, FailureNamesMessageFieldAndText) {
    Recorder recorder;
    std::string what;
    // The result is not looked at here, as other tests cover it; the exact wording is the point of
    // this one.
    decodeWith("orderStatus.filled", "filled", "ten", &recorder, &what);
    EXPECT_EQ("orderStatus filled: 'ten' is not a valid number", what);
    // Text from the frame is made printable before it goes into the message: the two control bytes
    // come out as dots, and the long run of x is cut and marked with three dots.
    decodeWith("receiveFA.profiles", "faDataType",
               std::string("\x01\x02profiles") + std::string(40, 'x'), &recorder, &what);
    EXPECT_EQ("receiveFA faDataType: '..profilesxxxxxxxxxxxxxxxxxxxxxx...' is not a valid number",
              what);
    // The frame ends cleanly after the version field, so the complaint is about the order id as a
    // whole and quotes no text.
    decode(frameOf({"9", "1"}), 157, &recorder, &what);
    EXPECT_EQ("nextValidId orderId: is missing", what);
    // The explicit length of 5 is needed because a plain literal would end at its first zero byte.
    // The literal is split so that "\0" and the digit behind it are not read together as one octal
    // escape. The bytes are 9, zero, 1, zero, 5, and the final 5 has no terminator.
    decode(std::string("9\0"
                       "1\0"
                       "5",
                       5),
           157, &recorder, &what);
    EXPECT_EQ("frame: the last field is not terminated", what);
    // The same recorder served all four frames, so this one check covers them all.
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(DecodeBadFrames, NumberForms) {
    struct Case {
        const char* text;
        double want;
    };
    // avgFillPrice is a plain double, so an empty text means 0 and the largest double is passed on
    // as it is. Comparing through num makes the test exact: "-0" must keep its sign, and
    // "0.30000000000000004" must not collapse to 0.3. "123456789012345678" has more digits than a
    // double holds and must round to the same neighbour as the literal.
    const Case kCases[] = {
        {"412.5", 412.5},
        {"-0.5", -0.5},
        {".5", 0.5},
        {"5.", 5},
        {"1e-07", 1e-07},
        {"1E3", 1000},
        {"1.7976931348623157E308", DBL_MAX},
        {"", 0},
        {"-0", -0.0},
        {"0.1", 0.1},
        {"-412.25", -412.25},
        {"1234567890.12345", 1234567890.12345},
        {"0.30000000000000004", 0.30000000000000004},
        {"123456789012345678", 123456789012345678.0},
        {"00012.50", 12.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Recorder recorder;
        std::string what;
        ASSERT_EQ(DecodeResult::Ok,
                  decodeWith("orderStatus.filled", "avgFillPrice", c.text, &recorder, &what))
            << what;
        // at() throws when there is no call, while the index on the map gives an empty text for an
        // absent key; both make the test fail.
        EXPECT_EQ(num(c.want), recorder.calls.at(0).values["avgFillPrice"]);
    }
}

TEST(DecodeBadFrames, IntegerLimits) {
    struct Case {
        const char* vector;
        const char* label;
        const char* text;
        double want;
    };
    // The outermost values that still fit; their neighbours one step further are refused in
    // NumberFieldsTakeOnlyNumbers. "007" is decimal and gives 7. The two 64-bit limits are
    // compared as doubles, which near 2^63 are about a thousand apart, so those cases show that
    // the value is accepted and its size is right, but not its last digits.
    const Case kCases[] = {
        {"orderStatus.filled", "orderId", "-2147483648", -2147483648.0},
        {"orderStatus.filled", "orderId", "2147483647", 2147483647.0},
        {"orderStatus.filled", "orderId", "007", 7},
        {"currentTime", "time", "9223372036854775807", 9223372036854775807.0},
        {"currentTime", "time", "-9223372036854775808", -9223372036854775807.0 - 1},
        // a perm id beyond the callback's int still delivers the status and the fill
        {"orderStatus.filled", "permId", "3000000000",
         static_cast<double>(static_cast<int>(3000000000L))},
        {"execDetails", "execution.permId", "3000000000",
         static_cast<double>(static_cast<int>(3000000000L))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Recorder recorder;
        std::string what;
        ASSERT_EQ(DecodeResult::Ok, decodeWith(c.vector, c.label, c.text, &recorder, &what))
            << what;
        EXPECT_EQ(num(c.want), recorder.calls.at(0).values[c.label]);
    }
}

TEST(DecodeBadFrames, UnsetValuesInBothEncodings) {
    // lmtPrice can be unset, unlike avgFillPrice above: here an empty text must give DBL_MAX and
    // not 0, the same as the number spelled out. An order without a limit price is thereby kept
    // apart from one with a limit of 0.
    for (const char* text : {"", "1.7976931348623157E308"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        Recorder recorder;
        std::string what;
        ASSERT_EQ(DecodeResult::Ok,
                  decodeWith("openOrder.probe", "order.lmtPrice", text, &recorder, &what));
        EXPECT_EQ(num(DBL_MAX), recorder.calls.at(0).values["order.lmtPrice"]);
    }
    // The same rule for an int: empty and 2147483647 both arrive as INT_MAX.
    for (const char* text : {"", "2147483647"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        Recorder recorder;
        std::string what;
        ASSERT_EQ(DecodeResult::Ok,
                  decodeWith("openOrder.probe", "order.minQty", text, &recorder, &what));
        EXPECT_EQ(num(INT_MAX), recorder.calls.at(0).values["order.minQty"]);
    }
}

TEST(DecodeBadFrames, OrdersWithConditionsAreRefused) {
    for (const char* vector : {"openOrder.probe", "completedOrder.probe"}) {
        SCOPED_TRACE(vector);
        Recorder recorder;
        std::string what;
        // A count of 1 is enough, with no conditions sent behind it. The order is refused as a
        // whole, because the conditions would stand between this field and the ones after it.
        EXPECT_EQ(DecodeResult::BadMessage,
                  decodeWith(vector, "conditionsCount", "1", &recorder, &what));
        EXPECT_TRUE(recorder.calls.empty());
        // Looks for the reason and not just the refusal, since a count that does not match the
        // frame could also fail further on with another text.
        EXPECT_NE(std::string::npos, what.find("conditionsCount: orders with conditions")) << what;
    }
}

// A count far beyond what the frame holds ends at the frame's end, without a huge allocation.
TEST(DecodeBadFrames, CountsBeyondTheFrame) {
    for (const char* label : {"comboLegsCount", "orderComboLegsCount", "algoParamsCount",
                              "smartComboRoutingParamsCount"}) {
        SCOPED_TRACE(label);
        Recorder recorder;
        std::string what;
        // Two thousand million still fits an int, so the number itself is valid and the range
        // check does not catch it. The refusal has to come from the fields that are not there.
        EXPECT_EQ(DecodeResult::BadMessage,
                  decodeWith("openOrder.probe", label, "2000000000", &recorder, &what));
        EXPECT_TRUE(recorder.calls.empty());
    }
}

TEST(DecodeBadFrames, MessageIds) {
    struct Case {
        const char* name;
        std::string frame;
        DecodeResult want;
        const char* what;
    };
    // For an unknown id the text is just the number, with no sentence around it. An empty id reads
    // as 0 like other empty ints, and a negative one is a valid number, so both are unknown and
    // not malformed; "x1" is no number and makes the message bad.
    const Case kCases[] = {
        {"empty frame", "", DecodeResult::BadMessage, "frame message id: is missing"},
        {"id not a number", frameOf({"x1", "1"}), DecodeResult::BadMessage,
         "frame message id: 'x1' is not a valid number"},
        {"unknown id", frameOf({"999", "1", "2"}), DecodeResult::UnknownId, "999"},
        {"negative id", frameOf({"-4", "1"}), DecodeResult::UnknownId, "-4"},
        {"empty id", frameOf({"", "1"}), DecodeResult::UnknownId, "0"},
        {"contract data is not decoded", frameOf({"10", "8", "1", "SPY"}), DecodeResult::UnknownId,
         "10"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        std::string what;
        EXPECT_EQ(c.want, decode(c.frame, 157, &recorder, &what));
        EXPECT_EQ(c.what, what);
        EXPECT_TRUE(recorder.calls.empty());
    }
}

// Bounded random frames made from the vectors: whatever the bytes, the decoder answers, and a frame
// it refuses delivers nothing. Run under the sanitizer build, this is the memory-safety check.
TEST(DecodeFuzz, MutatedVectorFramesNeverMisbehave) {
    // The fixed seed makes a failing round repeatable with the same vectors. An added or removed
    // rng() call changes all rounds after it.
    std::mt19937 rng(20240102);
    const std::vector<Vector>& all = vectors();
    ASSERT_FALSE(all.empty());
    // Holds a zero byte in its middle, which is why its length is taken with sizeof, less one for
    // the literal's own terminator. An inserted zero byte splits a field in two and shifts the
    // rest of the frame.
    const char kAlphabet[] = "0123456789-.eE+ x\0\xff";
    const char* const kFieldTexts[] = {"",
                                       "0",
                                       "1",
                                       "-1",
                                       "2147483647",
                                       "2147483648",
                                       "1.7976931348623157E308",
                                       "1e308",
                                       "nan",
                                       "999999999",
                                       "PEG BENCH",
                                       "REL",
                                       "abc"};
    // Indexed by the numeric value of DecodeResult, so the array has to grow if the enum gets a
    // fifth result.
    int outcomes[4] = {0, 0, 0, 0};
    for (int round = 0; round < 200000; ++round) {
        const Vector& v = all[rng() % all.size()];
        std::vector<std::string> fields = v.fields;
        std::string frame;
        // Of six kinds, 0 and 1 edit whole fields and keep the frame well formed; the other four
        // edit raw bytes, so about two thirds of the rounds can also break the framing itself.
        int kind = rng() % 6;
        if (kind == 0) {  // one field replaced by a telling text
            // Any field can be hit, the message id included, so this also turns one message into
            // another with the wrong fields behind it.
            fields[rng() % fields.size()] =
                kFieldTexts[rng() % (sizeof kFieldTexts / sizeof *kFieldTexts)];
            frame = frameOf(fields);
        } else if (kind == 1) {  // a field dropped or duplicated
            // Starts at 1 to leave the message id alone. For a vector with a single field the max
            // avoids a division by zero, i becomes 1, and the test below then leaves the frame
            // unchanged.
            size_t i = 1 + rng() % std::max<size_t>(1, fields.size() - 1);
            if (i < fields.size()) {
                if (rng() % 2)
                    fields.erase(fields.begin() + i);
                else
                    fields.insert(fields.begin() + i, fields[i]);
            }
            frame = frameOf(fields);
        } else {  // raw bytes changed, cut or extended
            frame = frameOf(fields);
            int edits = 1 + rng() % 4;
            // A cut can leave nothing, and an empty frame has to end the loop, as the next
            // position is taken modulo its size.
            for (int e = 0; e < edits && !frame.empty(); ++e) {
                size_t at = rng() % frame.size();
                switch (rng() % 4) {
                    case 0:
                        frame[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
                        break;
                    case 1:
                        frame[at] = static_cast<char>(rng());
                        break;
                    case 2:
                        // The position is below the size, so this removes at least one byte and
                        // may remove all of them.
                        frame.resize(at);
                        break;
                    case 3:
                        frame.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]);
                        break;
                }
            }
        }
        Recorder recorder;
        recorder.namesOnly = true;
        std::string what;
        // Adds 0 to 57 to 100, which covers the server versions 100 to 157, so the mutated frames
        // also meet the older layouts.
        DecodeResult result = decode(frame, 100 + static_cast<int>(rng() % 58), &recorder, &what);
        outcomes[static_cast<int>(result)]++;
        if (result == DecodeResult::Ok) {
            // An accepted frame makes one call, or two for a price tick with its size; more would
            // mean that one frame was delivered repeatedly.
            ASSERT_FALSE(recorder.calls.empty());
            ASSERT_LE(recorder.calls.size(), 2u);
        } else {
            // Holds for all three other results: a skipped message names itself, an unknown one
            // gives its id, and a bad one gives the reason, so the text is never empty.
            ASSERT_TRUE(recorder.calls.empty()) << what;
            ASSERT_FALSE(what.empty());
        }
    }
    // The run must exercise every answer, or the mutations are not reaching the decoders.
    EXPECT_GT(outcomes[0], 1000);
    // The limits are floors, not expected counts: out of 200000 rounds 1000 is half a percent and
    // 100 a twentieth of a percent.
    EXPECT_GT(outcomes[1], 1000);
    EXPECT_GT(outcomes[2], 100);
    EXPECT_GT(outcomes[3], 100);
}

}  // namespace
