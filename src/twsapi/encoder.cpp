/*
 * Turns the client's requests into fields appended to a WireWriter, starting with the message id.
 * The fields carry no names, so the order of the add calls is the protocol itself, and conditional
 * fields must be written or left out exactly as the server version and the fields before them
 * demand. Functions that can refuse a request return bool and do so before their first write, so a
 * refusal leaves the writer as it was and puts the reason in *err. The helpers in the unnamed
 * namespace write the blocks of an order, some of them shared with market data requests. Sending
 * the result is left to the caller.
 */
#include "twsapi/encoder.h"

#include <cmath>

namespace twsapi_detail {

namespace {

// placeOrder carried its own version number until order containers; 45 is the last one.
const int kPlaceOrderVersion = 45;

// Writes a count and then a tag and a value for each entry. A null entry goes out as two empty
// strings, because the count already includes it and the reader would otherwise take later fields
// for its pair. The entries a=1, null, b=2 become 3, a, 1, empty, empty, b, 2. A null list is
// written like an empty one, as the count 0.
void addTagValues(WireWriter& w, const TagValueListSPtr& list) {
    int n = list ? int(list->size()) : 0;
    w.addInt(n);
    for (int i = 0; i < n; ++i) {
        const TagValueSPtr& tv = (*list)[size_t(i)];
        w.addString(tv ? tv->tag : std::string());
        w.addString(tv ? tv->value : std::string());
    }
}

// Options travel as one field "tag=value;tag=value;".
void addOptionsText(WireWriter& w, const TagValueListSPtr& list) {
    // Null entries can simply be left out here, since no count precedes the text: a=1, null, b=2
    // gives "a=1;b=2;". A null or empty list still writes one empty field, which keeps the
    // following fields in place.
    std::string text;
    if (list) {
        for (const TagValueSPtr& tv : *list) {
            if (!tv) continue;
            text += tv->tag;
            text += '=';
            text += tv->value;
            text += ';';
        }
    }
    w.addString(text);
}

// The contract fields that market-data and order requests share, in wire order.
void addContractHead(WireWriter& w, const Contract& c) {
    // Both encodeReqMktData and encodePlaceOrder start the contract with this block, so a field
    // added or moved here changes both messages.
    w.addInt(c.conId);
    w.addString(c.symbol);
    w.addString(c.secType);
    w.addString(c.lastTradeDateOrContractMonth);
    w.addDouble(c.strike);
    w.addString(c.right);
    w.addString(c.multiplier);
    w.addString(c.exchange);
    w.addString(c.primaryExchange);
    w.addString(c.currency);
    w.addString(c.localSymbol);
    w.addString(c.tradingClass);
}

// Returns false in all cases, so that a caller can refuse with a single return statement. The
// pointer err is written without a test and must not be null.
bool unsupported(std::string* err, const char* what) {
    *err = std::string("The TWS in use does not support ") + what + ". Please upgrade TWS.";
    return false;
}

// UNSET_DOUBLE is a marker that is copied and never calculated, so the exact comparison is sound.
// A value of 0 counts as set.
bool isSet(double v) {
    return v != UNSET_DOUBLE;
}

// Market data requests name each leg; orders add how each leg is to be opened and shorted.
enum class LegFields { ForMarketData, ForOrder };

// The legs of a combination contract, as a count and then each leg (a missing leg as a default
// one).
void addComboLegs(WireWriter& w, const Contract& c, LegFields fields) {
    const int n = c.comboLegs ? int(c.comboLegs->size()) : 0;
    w.addInt(n);
    // Stands in for null legs, so that the number of legs written matches the count. It is
    // declared outside the loop and the reference l can refer to it in each round.
    const ComboLeg none;
    for (int i = 0; i < n; ++i) {
        const ComboLegSPtr& leg = (*c.comboLegs)[size_t(i)];
        const ComboLeg& l = leg ? *leg : none;
        w.addInt(l.conId);
        w.addInt(l.ratio);
        w.addString(l.action);
        w.addString(l.exchange);
        // A market data leg ends after four fields, an order leg has eight. Two legs therefore
        // take 8 fields after the count in the first case and 16 in the second.
        if (fields == LegFields::ForMarketData) continue;
        w.addInt(l.openClose);
        w.addInt(l.shortSaleSlot);
        w.addString(l.designatedLocation);
        w.addInt(l.exemptCode);
    }
}

// A flag, and when set the contract that delta-neutralises this one.
void addDeltaNeutralContract(WireWriter& w, const Contract& c) {
    // The flag is written in either case and tells the reader whether three more fields follow.
    w.addBool(c.deltaNeutralContract != nullptr);
    if (!c.deltaNeutralContract) return;
    w.addInt(c.deltaNeutralContract->conId);
    w.addDouble(c.deltaNeutralContract->delta);
    w.addDouble(c.deltaNeutralContract->price);
}

// A combination order: the contract's legs, the order's price for each of its own legs, and the
// smart routing parameters of the combination.
void addOrderCombo(WireWriter& w, const Contract& c, const Order& o) {
    addComboLegs(w, c, LegFields::ForOrder);
    // The order's leg prices have a count of their own, taken from the order and not from the
    // contract; nothing here requires the two to agree. A null entry is sent as an unset price.
    const int n = o.orderComboLegs ? int(o.orderComboLegs->size()) : 0;
    w.addInt(n);
    for (int i = 0; i < n; ++i) {
        const OrderComboLegSPtr& leg = (*o.orderComboLegs)[size_t(i)];
        w.addDoubleMax(leg ? leg->price : UNSET_DOUBLE);
    }
    addTagValues(w, o.smartComboRoutingParams);
}

// Refuses, rather than silently drops, what the order asks for and the server version lacks.
bool orderSupported(int sv, const Order& o, std::string* err) {
    // A quantity of 1.5 has the floor 1 and is refused, while 100.0 equals its floor and passes.
    // encodePlaceOrder relies on this when it converts the quantity to an integer for such
    // servers.
    if (sv < kFractionalPositions && o.totalQuantity != std::floor(o.totalQuantity))
        return unsupported(err, "fractional order quantities");
    // These fields are written by addPeggedAndAdjusted, which is not called for such a server.
    // Without the refusal the order would go out without its adjustment.
    if (sv < kPeggedToBenchmark &&
        (o.orderType == "PEG BENCH" || !o.adjustedOrderType.empty() || isSet(o.triggerPrice) ||
         isSet(o.lmtPriceOffset) || isSet(o.adjustedStopPrice) || isSet(o.adjustedStopLimitPrice) ||
         isSet(o.adjustedTrailingAmount)))
        return unsupported(err, "pegged to benchmark and adjusted orders");
    if (sv < kModelsSupport && !o.modelCode.empty())
        return unsupported(err, "the model code parameter");
    if (sv < kExtOperator && !o.extOperator.empty())
        return unsupported(err, "the ext operator parameter");
    if (sv < kSoftDollarTier && (!o.softDollarTier.name.empty() || !o.softDollarTier.value.empty()))
        return unsupported(err, "soft dollar tiers");
    if (sv < kCashQty && isSet(o.cashQty)) return unsupported(err, "the cash quantity parameter");
    if (sv < kDecisionMaker && (!o.mifid2DecisionMaker.empty() || !o.mifid2DecisionAlgo.empty()))
        return unsupported(err, "the MiFID II decision maker parameters");
    if (sv < kMifidExecution &&
        (!o.mifid2ExecutionTrader.empty() || !o.mifid2ExecutionAlgo.empty()))
        return unsupported(err, "the MiFID II execution parameters");
    // For a flag only true is refused. False asks for nothing, so leaving it out of the message
    // loses nothing.
    if (sv < kAutoPriceForHedge && o.dontUseAutoPriceForHedge)
        return unsupported(err, "the dontUseAutoPriceForHedge parameter");
    if (sv < kOrderContainer && o.isOmsContainer)
        return unsupported(err, "the oms container parameter");
    if (sv < kDPegOrders && o.discretionaryUpToLimitPrice)
        return unsupported(err, "the discretionaryUpToLimitPrice parameter");
    // The setting has three states, and an explicit 0 differs from unset; a test for nonzero would
    // let a 0 be dropped unnoticed.
    if (sv < kPriceMgmtAlgo && o.usePriceMgmtAlgo != UNSET_INTEGER)
        return unsupported(err, "the price management algo parameter");
    return true;
}

// The volatility order fields, with the delta-neutral order's own fields when it has a type.
void addVolatility(WireWriter& w, const Order& o) {
    // Written for each order, whatever its type; an order without volatility settings sends its
    // default values here.
    w.addDoubleMax(o.volatility);
    w.addIntMax(o.volatilityType);
    w.addString(o.deltaNeutralOrderType);
    w.addDoubleMax(o.deltaNeutralAuxPrice);
    // The type has been written just above, so the reader can tell from it whether these eight
    // fields follow. The condition must stay tied to that same field.
    if (!o.deltaNeutralOrderType.empty()) {
        w.addInt(o.deltaNeutralConId);
        w.addString(o.deltaNeutralSettlingFirm);
        w.addString(o.deltaNeutralClearingAccount);
        w.addString(o.deltaNeutralClearingIntent);
        w.addString(o.deltaNeutralOpenClose);
        w.addBool(o.deltaNeutralShortSale);
        w.addInt(o.deltaNeutralShortSaleSlot);
        w.addString(o.deltaNeutralDesignatedLocation);
    }
    w.addBool(o.continuousUpdate);
    w.addIntMax(o.referencePriceType);
}

// The scale fields; those after the increment only for a positive increment.
void addScale(WireWriter& w, const Order& o) {
    w.addIntMax(o.scaleInitLevelSize);
    w.addIntMax(o.scaleSubsLevelSize);
    w.addDoubleMax(o.scalePriceIncrement);
    // UNSET_DOUBLE is itself a large positive number, so the test for a positive value alone would
    // let an unset increment through. An increment of 0.05 is followed by seven more fields; 0 or
    // an unset one goes straight on to the scale table.
    if (o.scalePriceIncrement > 0.0 && o.scalePriceIncrement != UNSET_DOUBLE) {
        w.addDoubleMax(o.scalePriceAdjustValue);
        w.addIntMax(o.scalePriceAdjustInterval);
        w.addDoubleMax(o.scaleProfitOffset);
        w.addBool(o.scaleAutoReset);
        w.addIntMax(o.scaleInitPosition);
        w.addIntMax(o.scaleInitFillQty);
        w.addBool(o.scaleRandomPercent);
    }
    w.addString(o.scaleTable);
}

// From pegged-to-benchmark orders on: the benchmark of such an order, the (empty) conditions and
// the adjusted-order fields.
void addPeggedAndAdjusted(WireWriter& w, const Order& o) {
    // The order type was sent near the start of the message and tells the reader whether these
    // five fields are present.
    if (o.orderType == "PEG BENCH") {
        w.addInt(o.referenceContractId);
        w.addBool(o.isPeggedChangeAmountDecrease);
        w.addDouble(o.peggedChangeAmount);
        w.addDouble(o.referenceChangeAmount);
        w.addString(o.referenceExchangeId);
    }
    w.addInt(0);  // conditions: this client never sends any
    w.addString(o.adjustedOrderType);
    w.addDoubleMax(o.triggerPrice);
    w.addDoubleMax(o.lmtPriceOffset);
    w.addDoubleMax(o.adjustedStopPrice);
    w.addDoubleMax(o.adjustedStopLimitPrice);
    w.addDoubleMax(o.adjustedTrailingAmount);
    w.addInt(o.adjustableTrailingUnit);
}

// The fields later server versions added at the end, each from its version on.
void addLaterOrderFields(WireWriter& w, int sv, const Order& o) {
    // The tests stand in wire order, and each has its counterpart in orderSupported, which has
    // already refused an order that uses a field not written here. A new field needs both: a
    // refusal there and a write at its place here.
    if (sv >= kExtOperator) w.addString(o.extOperator);
    if (sv >= kSoftDollarTier) {
        w.addString(o.softDollarTier.name);
        w.addString(o.softDollarTier.value);
    }
    if (sv >= kCashQty) w.addDoubleMax(o.cashQty);
    if (sv >= kDecisionMaker) {
        w.addString(o.mifid2DecisionMaker);
        w.addString(o.mifid2DecisionAlgo);
    }
    if (sv >= kMifidExecution) {
        w.addString(o.mifid2ExecutionTrader);
        w.addString(o.mifid2ExecutionAlgo);
    }
    if (sv >= kAutoPriceForHedge) w.addBool(o.dontUseAutoPriceForHedge);
    if (sv >= kOrderContainer) w.addBool(o.isOmsContainer);
    if (sv >= kDPegOrders) w.addBool(o.discretionaryUpToLimitPrice);
    if (sv >= kPriceMgmtAlgo) w.addIntMax(o.usePriceMgmtAlgo);
}

}  // namespace

// The message id is followed by the message's own version, here 2, and then by the data. Most of
// the requests below start in the same way.
void encodeStartApi(WireWriter& w, int clientId, const std::string& optionalCapabilities) {
    w.addInt(kStartApi);
    w.addInt(2);
    w.addInt(clientId);
    w.addString(optionalCapabilities);
}

// Serves requests that consist of nothing but an id and a version; the caller supplies both.
void encodeSimple(WireWriter& w, int msgId, int version) {
    w.addInt(msgId);
    w.addInt(version);
}

void encodeReqAutoOpenOrders(WireWriter& w, bool autoBind) {
    w.addInt(kReqAutoOpenOrders);
    w.addInt(1);
    w.addBool(autoBind);
}

void encodeReqMarketDataType(WireWriter& w, int marketDataType) {
    w.addInt(kReqMarketDataType);
    w.addInt(1);
    w.addInt(marketDataType);
}

// The server version is tested before the first field is added, so a refused call leaves no
// half-written message in w.
bool encodeReqAccountUpdatesMulti(WireWriter& w, int sv, int reqId, const std::string& account,
                                  const std::string& modelCode, bool ledgerAndNLV,
                                  std::string* err) {
    if (sv < kModelsSupport) return unsupported(err, "account updates multi requests");
    w.addInt(kReqAccountUpdatesMulti);
    w.addInt(1);
    w.addInt(reqId);
    w.addString(account);
    w.addString(modelCode);
    w.addBool(ledgerAndNLV);
    return true;
}

bool encodeReqCompletedOrders(WireWriter& w, int sv, bool apiOnly, std::string* err) {
    if (sv < kCompletedOrders) return unsupported(err, "completed orders requests");
    // No version field follows the id in this message, unlike in its neighbours.
    w.addInt(kReqCompletedOrders);
    w.addBool(apiOnly);
    return true;
}

void encodeCancelOrder(WireWriter& w, OrderId id) {
    w.addInt(kCancelOrder);
    w.addInt(1);
    w.addInt(id);
}

// All filter fields are sent, also those the caller left at their defaults, since the reader finds
// them by position.
void encodeReqExecutions(WireWriter& w, int reqId, const ExecutionFilter& filter) {
    w.addInt(kReqExecutions);
    w.addInt(3);
    w.addInt(reqId);
    w.addInt(filter.clientId);
    w.addString(filter.acctCode);
    w.addString(filter.time);
    w.addString(filter.symbol);
    w.addString(filter.secType);
    w.addString(filter.exchange);
    w.addString(filter.side);
}

bool encodeReqMktData(WireWriter& w, int sv, TickerId id, const Contract& c,
                      const std::string& genericTicks, bool snapshot, bool regulatorySnapshot,
                      const TagValueListSPtr& options, std::string* err) {
    // Only a request that really asks for a regulatory snapshot is refused. With the flag false an
    // older server gets the same request without that field.
    if (regulatorySnapshot && sv < kRegulatorySnapshot)
        return unsupported(err, "regulatory snapshot requests");
    w.addInt(kReqMktData);
    w.addInt(11);
    w.addInt(id);
    addContractHead(w, c);
    // The legs stand between the contract head and the delta-neutral flag and are written for
    // "BAG" contracts only; for other types not even a count of 0 is sent.
    if (c.secType == "BAG") addComboLegs(w, c, LegFields::ForMarketData);
    addDeltaNeutralContract(w, c);
    w.addString(genericTicks);
    w.addBool(snapshot);
    if (sv >= kRegulatorySnapshot) w.addBool(regulatorySnapshot);
    addOptionsText(w, options);
    return true;
}

void encodeCancelMktData(WireWriter& w, TickerId id) {
    w.addInt(kCancelMktData);
    w.addInt(2);
    w.addInt(id);
}

void encodeRequestFa(WireWriter& w, faDataType type) {
    w.addInt(kReqFa);
    w.addInt(1);
    w.addInt(int(type));
}

void encodeReplaceFa(WireWriter& w, int sv, int reqId, faDataType type, const std::string& xml) {
    w.addInt(kReplaceFa);
    w.addInt(1);
    w.addInt(int(type));
    w.addString(xml);
    // An older server gets no request id, and the call still goes ahead without reporting this.
    if (sv >= kReplaceFaEnd) w.addInt(reqId);
}

// Writes one order as a single long run of fields. The support check comes first and is the only
// way to fail; after it each field is written without further tests of the order's contents.
bool encodePlaceOrder(WireWriter& w, int sv, OrderId id, const Contract& c, const Order& o,
                      std::string* err) {
    if (!orderSupported(sv, o, err)) return false;

    w.addInt(kPlaceOrder);
    // Servers that know order containers expect the order id directly after the message id; older
    // ones expect the version number in between.
    if (sv < kOrderContainer) w.addInt(kPlaceOrderVersion);
    w.addInt(id);

    addContractHead(w, c);
    // The two security id fields belong to orders only, which is why they are not part of
    // addContractHead.
    w.addString(c.secIdType);
    w.addString(c.secId);

    w.addString(o.action);
    // In the other branch the cast to an integer drops no fraction, because orderSupported has
    // refused quantities such as 1.5 for these servers; 100.0 goes out as 100.
    if (sv >= kFractionalPositions)
        w.addDouble(o.totalQuantity);
    else
        w.addInt((long long)o.totalQuantity);
    w.addString(o.orderType);
    w.addDoubleMax(o.lmtPrice);
    w.addDoubleMax(o.auxPrice);
    w.addString(o.tif);
    w.addString(o.ocaGroup);
    w.addString(o.account);
    w.addString(o.openClose);
    w.addInt(o.origin);
    w.addString(o.orderRef);
    w.addBool(o.transmit);
    w.addInt(o.parentId);
    w.addBool(o.blockOrder);
    w.addBool(o.sweepToFill);
    w.addInt(o.displaySize);
    w.addInt(o.triggerMethod);
    w.addBool(o.outsideRth);
    w.addBool(o.hidden);

    // As with market data, a contract that is not a "BAG" sends no leg counts at all. Legs
    // attached to such a contract are not transmitted.
    if (c.secType == "BAG") addOrderCombo(w, c, o);

    w.addEmpty();  // sharesAllocation, no longer used
    w.addDouble(o.discretionaryAmt);
    w.addString(o.goodAfterTime);
    w.addString(o.goodTillDate);
    w.addString(o.faGroup);
    w.addString(o.faMethod);
    w.addString(o.faPercentage);
    w.addString(o.faProfile);
    // This version-dependent field sits in the middle of the message, so it cannot be moved to
    // addLaterOrderFields with the others.
    if (sv >= kModelsSupport) w.addString(o.modelCode);
    w.addInt(o.shortSaleSlot);
    w.addString(o.designatedLocation);
    w.addInt(o.exemptCode);
    w.addInt(o.ocaType);
    w.addString(o.rule80A);
    w.addString(o.settlingFirm);
    w.addBool(o.allOrNone);
    w.addIntMax(o.minQty);
    w.addDoubleMax(o.percentOffset);
    w.addBool(o.eTradeOnly);
    w.addBool(o.firmQuoteOnly);
    w.addDoubleMax(o.nbboPriceCap);
    w.addInt(o.auctionStrategy);
    w.addDoubleMax(o.startingPrice);
    w.addDoubleMax(o.stockRefPrice);
    w.addDoubleMax(o.delta);
    w.addDoubleMax(o.stockRangeLower);
    w.addDoubleMax(o.stockRangeUpper);
    w.addBool(o.overridePercentageConstraints);
    addVolatility(w, o);
    w.addDoubleMax(o.trailStopPrice);
    w.addDoubleMax(o.trailingPercent);
    addScale(w, o);
    w.addString(o.activeStartTime);
    w.addString(o.activeStopTime);
    w.addString(o.hedgeType);
    // The parameter is present only when the hedge type just written is not empty; writing it
    // regardless would shift the fields after it by one.
    if (!o.hedgeType.empty()) w.addString(o.hedgeParam);
    w.addBool(o.optOutSmartRouting);
    w.addString(o.clearingAccount);
    w.addString(o.clearingIntent);
    w.addBool(o.notHeld);
    addDeltaNeutralContract(w, c);
    w.addString(o.algoStrategy);
    // An empty strategy name ends this part: no count is sent, and any parameters in the order are
    // left out.
    if (!o.algoStrategy.empty()) addTagValues(w, o.algoParams);
    w.addString(o.algoId);
    w.addBool(o.whatIf);
    addOptionsText(w, o.orderMiscOptions);
    w.addBool(o.solicited);
    w.addBool(o.randomizeSize);
    w.addBool(o.randomizePrice);
    // The two calls that end the message must keep this order, with the pegged and adjusted block
    // before the later fields.
    if (sv >= kPeggedToBenchmark) addPeggedAndAdjusted(w, o);
    addLaterOrderFields(w, sv, o);
    return true;
}

}  // namespace twsapi_detail
