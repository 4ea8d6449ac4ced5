// Decoders of the order messages: order status, open order and completed order (which share most
// of their layout), executions and commission reports.
//
// openOrder and completedOrder carry optional groups whose presence depends on values read before
// them (a delta-neutral order type, a scale price increment, a hedge type, an algo strategy, a
// "PEG BENCH" order type); the code follows the wire order exactly, one field after the other.
#include <memory>
#include <string>

#include "twsapi/decode_messages.h"

namespace twsapi_detail {

namespace {

// An order with conditions cannot be represented in our Order record; rather than deliver it
// without them, the whole message is refused.
const char kConditionsUnsupported[] = "orders with conditions are not supported";

// The second part of the contract, read right after readContractHead by both order decoders.
// decodeExecDetails reads the same four fields itself, because there tradingClass depends on the
// message version.
void readContractTail(FieldDecoder& d, Contract* c) {
    d.readString("contract.exchange", &c->exchange);
    d.readString("contract.currency", &c->currency);
    d.readString("contract.localSymbol", &c->localSymbol);
    d.readString("contract.tradingClass", &c->tradingClass);
}

// Four plain strings with no condition among them. In an open order the unused sharesAllocation
// field stands directly before them, so that caller skips it first; a completed order has no such
// field.
void readFaParams(FieldDecoder& d, Order* o) {
    d.readString("order.faGroup", &o->faGroup);
    d.readString("order.faMethod", &o->faMethod);
    d.readString("order.faPercentage", &o->faPercentage);
    d.readString("order.faProfile", &o->faProfile);
}

// The flag exists because auctionStrategy sits in the middle of the run, where a caller could not
// read it separately. decodeOpenOrder passes true, decodeCompletedOrder false. With the wrong
// value the fields shift by one: an open order read with false would take the auction strategy as
// startingPrice and stay misaligned from there on.
void readShortSaleAndBox(FieldDecoder& d, Order* o, bool withAuctionStrategy) {
    d.readInt("order.shortSaleSlot", &o->shortSaleSlot);
    d.readString("order.designatedLocation", &o->designatedLocation);
    d.readInt("order.exemptCode", &o->exemptCode);
    if (withAuctionStrategy) d.readInt("order.auctionStrategy", &o->auctionStrategy);
    d.readDoubleMaybe("order.startingPrice", &o->startingPrice);
    d.readDoubleMaybe("order.stockRefPrice", &o->stockRefPrice);
    d.readDoubleMaybe("order.delta", &o->delta);
    d.readDoubleMaybe("order.stockRangeLower", &o->stockRangeLower);
    d.readDoubleMaybe("order.stockRangeUpper", &o->stockRangeUpper);
}

// The eight (open order) or four (completed order) delta-neutral fields follow only when a
// delta-neutral order type is named.
void readVolOrderParams(FieldDecoder& d, Order* o, bool openOrderAttribs) {
    d.readDoubleMaybe("order.volatility", &o->volatility);
    d.readInt("order.volatilityType", &o->volatilityType);
    d.readString("order.deltaNeutralOrderType", &o->deltaNeutralOrderType);
    d.readDoubleMaybe("order.deltaNeutralAuxPrice", &o->deltaNeutralAuxPrice);
    // Any text that is not empty opens the group, even a word such as None. After an empty type
    // the next field on the wire is continuousUpdate, so reading the group anyway would consume
    // fields that belong to the rest of the order.
    if (d.ok() && !o->deltaNeutralOrderType.empty()) {
        d.readLong("order.deltaNeutralConId", &o->deltaNeutralConId);
        // These four stand between the contract id and the short sale flag, so the choice has to
        // be made here and not in the caller.
        if (openOrderAttribs) {
            d.readString("order.deltaNeutralSettlingFirm", &o->deltaNeutralSettlingFirm);
            d.readString("order.deltaNeutralClearingAccount", &o->deltaNeutralClearingAccount);
            d.readString("order.deltaNeutralClearingIntent", &o->deltaNeutralClearingIntent);
            d.readString("order.deltaNeutralOpenClose", &o->deltaNeutralOpenClose);
        }
        d.readBool("order.deltaNeutralShortSale", &o->deltaNeutralShortSale);
        d.readInt("order.deltaNeutralShortSaleSlot", &o->deltaNeutralShortSaleSlot);
        d.readString("order.deltaNeutralDesignatedLocation", &o->deltaNeutralDesignatedLocation);
    }
    // Both fields are sent whether or not the delta-neutral group was there.
    d.readBool("order.continuousUpdate", &o->continuousUpdate);
    d.readInt("order.referencePriceType", &o->referencePriceType);
}

// Reads a count and then that many tag and value pairs. The caller's pointer is replaced only when
// at least one pair is announced; with a count of 0 or a failed count it is left as it was, so a
// wrapper must not take the list for granted.
void readTagValues(FieldDecoder& d, const char* countField, const char* tagField,
                   const char* valueField, TagValueListSPtr* out) {
    int count = 0;
    d.readCount(countField, &count);
    if (!d.ok() || count == 0) return;
    TagValueListSPtr list = std::make_shared<TagValueList>();
    // The ok() test bounds the loop by the data and not by the count. With a count of 1000000 and
    // two pairs left in the frame, the third pass fails on the tag, still appends its entry, and
    // the loop stops at three. That partial list is never delivered, because the calling decoder
    // returns false.
    for (int i = 0; i < count && d.ok(); ++i) {
        TagValueSPtr tagValue = std::make_shared<TagValue>();
        d.readString(tagField, &tagValue->tag);
        d.readString(valueField, &tagValue->value);
        list->push_back(tagValue);
    }
    *out = list;
}

// Reads three repeated groups in a fixed order: the legs, the prices per leg, and the routing
// parameters. Each has its own count and may be empty independently of the others; nothing here
// checks that there are as many prices as legs.
void readComboLegs(FieldDecoder& d, Contract* c, Order* o) {
    d.readString("contract.comboLegsDescrip", &c->comboLegsDescrip);
    int count = 0;
    d.readCount("comboLegsCount", &count);
    // The list is created only for a positive count, so a contract without legs keeps the pointer
    // it was constructed with and not a new empty list.
    if (d.ok() && count > 0) {
        c->comboLegs = std::make_shared<ComboLegList>();
        for (int i = 0; i < count && d.ok(); ++i) {
            ComboLegSPtr leg = std::make_shared<ComboLeg>();
            d.readLong("comboLeg.conId", &leg->conId);
            d.readLong("comboLeg.ratio", &leg->ratio);
            d.readString("comboLeg.action", &leg->action);
            d.readString("comboLeg.exchange", &leg->exchange);
            d.readLong("comboLeg.openClose", &leg->openClose);
            d.readLong("comboLeg.shortSaleSlot", &leg->shortSaleSlot);
            d.readString("comboLeg.designatedLocation", &leg->designatedLocation);
            d.readInt("comboLeg.exemptCode", &leg->exemptCode);
            c->comboLegs->push_back(leg);
        }
    }
    // The variable can be used again because readCount overwrites it in all cases, with 0 when the
    // read fails or an earlier one has failed. The leg count cannot leak into this loop.
    d.readCount("orderComboLegsCount", &count);
    if (d.ok() && count > 0) {
        o->orderComboLegs = std::make_shared<OrderComboLegList>();
        for (int i = 0; i < count && d.ok(); ++i) {
            OrderComboLegSPtr leg = std::make_shared<OrderComboLeg>();
            d.readDoubleMaybe("orderComboLeg.price", &leg->price);
            o->orderComboLegs->push_back(leg);
        }
    }
    readTagValues(d, "smartComboRoutingParamsCount", "smartComboRoutingParam.tag",
                  "smartComboRoutingParam.value", &o->smartComboRoutingParams);
}

// Seven more scale fields follow when a scale price increment is set.
void readScaleOrderParams(FieldDecoder& d, Order* o) {
    d.readIntMaybe("order.scaleInitLevelSize", &o->scaleInitLevelSize);
    d.readIntMaybe("order.scaleSubsLevelSize", &o->scaleSubsLevelSize);
    d.readDoubleMaybe("order.scalePriceIncrement", &o->scalePriceIncrement);
    // The comparison with UNSET_DOUBLE keeps an unset increment from passing as a positive one.
    // With an increment of 0.05 the seven fields are read; with 0 or an unset value the next field
    // is already hedgeType, and reading on would misalign the rest of the message.
    if (d.ok() && o->scalePriceIncrement > 0 && o->scalePriceIncrement != UNSET_DOUBLE) {
        d.readDoubleMaybe("order.scalePriceAdjustValue", &o->scalePriceAdjustValue);
        d.readIntMaybe("order.scalePriceAdjustInterval", &o->scalePriceAdjustInterval);
        d.readDoubleMaybe("order.scaleProfitOffset", &o->scaleProfitOffset);
        d.readBool("order.scaleAutoReset", &o->scaleAutoReset);
        d.readIntMaybe("order.scaleInitPosition", &o->scaleInitPosition);
        d.readIntMaybe("order.scaleInitFillQty", &o->scaleInitFillQty);
        d.readBool("order.scaleRandomPercent", &o->scaleRandomPercent);
    }
}

// The parameter is on the wire only when a hedge type is named. With an empty type the field that
// follows belongs to the caller, and hedgeParam keeps its initial value.
void readHedgeParams(FieldDecoder& d, Order* o) {
    d.readString("order.hedgeType", &o->hedgeType);
    if (d.ok() && !o->hedgeType.empty()) d.readString("order.hedgeParam", &o->hedgeParam);
}

// The contract lives in the caller's frame: Contract holds it by a plain pointer, as the library
// does, so it is valid during the callback only.
void readDeltaNeutralContract(FieldDecoder& d, Contract* c, DeltaNeutralContract* storage) {
    bool present = false;
    d.readBool("contract.deltaNeutralContract.present", &present);
    if (d.ok() && present) {
        d.readLong("contract.deltaNeutralContract.conId", &storage->conId);
        d.readDouble("contract.deltaNeutralContract.delta", &storage->delta);
        d.readDouble("contract.deltaNeutralContract.price", &storage->price);
        // Set only when the flag was true, so a wrapper can test the pointer to see whether the
        // contract has this part. It is also set when one of the three reads above failed, which
        // does no harm: the decoder then returns before the callback.
        c->deltaNeutralContract = storage;
    }
}

// The parameter count itself is missing when the strategy is empty, not merely zero. Reading it
// regardless would take the solicited flag for a count.
void readAlgoParams(FieldDecoder& d, Order* o) {
    d.readString("order.algoStrategy", &o->algoStrategy);
    if (d.ok() && !o->algoStrategy.empty())
        readTagValues(d, "algoParamsCount", "algoParam.tag", "algoParam.value", &o->algoParams);
}

// Needs order.orderType to have been read already, since that text decides whether the five
// benchmark fields are present. Below kPeggedToBenchmark neither they nor the conditions count are
// sent, so nothing is consumed.
void readPegBenchAndConditions(FieldDecoder& d, int serverVersion, Order* o) {
    if (serverVersion < kPeggedToBenchmark) return;
    // The match is exact, including case and the space. If the type were stored in another form,
    // the five fields would stay unread and the first of them would be taken for the conditions
    // count.
    if (d.ok() && o->orderType == "PEG BENCH") {
        d.readLong("order.referenceContractId", &o->referenceContractId);
        d.readBool("order.isPeggedChangeAmountDecrease", &o->isPeggedChangeAmountDecrease);
        d.readDouble("order.peggedChangeAmount", &o->peggedChangeAmount);
        d.readDouble("order.referenceChangeAmount", &o->referenceChangeAmount);
        d.readString("order.referenceExchangeId", &o->referenceExchangeId);
    }
    int conditions = 0;
    d.readCount("conditionsCount", &conditions);
    // The conditions themselves would come next, and no code here reads their layout, so the
    // position of all later fields is unknown. The rejection turns the caller's remaining reads
    // into no-ops and makes it return false. A count of 0 passes, and so does the 0 that readCount
    // gives after a failure, which keeps the first failure's reason.
    if (conditions > 0) d.reject("conditionsCount", kConditionsUnsupported);
}

}  // namespace

bool decodeOrderStatus(FieldDecoder& d, int serverVersion, EWrapper* w) {
    // UNSET_INTEGER is the largest int, so when no version is sent all the version tests below
    // succeed and the full set of fields is read. An older message with version 3 stops after
    // parentId: lastFillPrice and clientId stay 0, whyHeld stays empty.
    int version = UNSET_INTEGER;  // the field is gone once mktCapPrice is sent
    int orderId = 0, permId = 0, parentId = 0, clientId = 0;
    std::string status, whyHeld;
    double filled = 0, remaining = 0, avgFillPrice = 0, lastFillPrice = 0;
    double mktCapPrice = UNSET_DOUBLE;
    if (serverVersion < kMarketCapPrice) d.readInt("version", &version);
    d.readInt("orderId", &orderId);
    d.readString("status", &status);
    d.readDecimal("filled", &filled);
    d.readDecimal("remaining", &remaining);
    d.readDouble("avgFillPrice", &avgFillPrice);
    // Perm ids only identify the order in logs; one beyond the int the callback carries must not
    // cost the status update, so it is taken modulo 2^32 rather than refused.
    long permId64 = 0;
    if (version >= 2) d.readLong("permId", &permId64);
    // Where long has 64 bits, 4294967301 becomes 5 and 2147483648 becomes -2147483648, so the
    // callback can see a negative id. Open and completed orders keep the id as a long; to match
    // one with a status, apply the same cast to it first.
    permId = static_cast<int>(permId64);
    if (version >= 3) d.readInt("parentId", &parentId);
    if (version >= 4) d.readDouble("lastFillPrice", &lastFillPrice);
    if (version >= 5) d.readInt("clientId", &clientId);
    if (version >= 6) d.readString("whyHeld", &whyHeld);
    // The last field of the message, present exactly when the version field is not. On older
    // servers the callback receives UNSET_DOUBLE.
    if (serverVersion >= kMarketCapPrice) d.readDouble("mktCapPrice", &mktCapPrice);
    if (!d.ok()) return false;
    w->orderStatus(orderId, status, filled, remaining, avgFillPrice, permId, parentId,
                   lastFillPrice, clientId, whyHeld, mktCapPrice);
    return true;
}

// From server version 145 the message has no version field. Below it TWS sends version 34 at every
// server version this client accepts, which has every field that depends on the message version,
// so only the server version gates fields here.
bool decodeOpenOrder(FieldDecoder& d, int serverVersion, EWrapper* w) {
    Contract contract;
    Order order;
    OrderState state;
    // Must stay in this scope, next to the contract that may point to it, until openOrder has
    // returned.
    DeltaNeutralContract deltaNeutral;
    int orderId = 0;
    if (serverVersion < kOrderContainer) d.skip("version");
    d.readInt("orderId", &orderId);
    readContractHead(d, &contract);
    readContractTail(d, &contract);

    // Fields are found by position alone; the names passed along serve only the failure text.
    // Swapping two reads of the same type, such as lmtPrice and auxPrice, would compile and decode
    // without an error but deliver the values crossed.
    d.readString("order.action", &order.action);
    d.readDecimal("order.totalQuantity", &order.totalQuantity);
    d.readString("order.orderType", &order.orderType);
    d.readDoubleMaybe("order.lmtPrice", &order.lmtPrice);
    d.readDoubleMaybe("order.auxPrice", &order.auxPrice);
    d.readString("order.tif", &order.tif);
    d.readString("order.ocaGroup", &order.ocaGroup);
    d.readString("order.account", &order.account);
    d.readString("order.openClose", &order.openClose);
    d.readInt("order.origin", &order.origin);
    d.readString("order.orderRef", &order.orderRef);
    d.readLong("order.clientId", &order.clientId);
    d.readLong("order.permId", &order.permId);
    d.readBool("order.outsideRth", &order.outsideRth);
    d.readBool("order.hidden", &order.hidden);
    d.readDouble("order.discretionaryAmt", &order.discretionaryAmt);
    d.readString("order.goodAfterTime", &order.goodAfterTime);
    d.skip("sharesAllocation");  // deprecated, always sent
    readFaParams(d, &order);
    // When the server is too old to send a gated field, the member keeps the value its record was
    // constructed with. The gate has to stand at the field's wire position, here between the FA
    // fields and goodTillDate.
    if (serverVersion >= kModelsSupport) d.readString("order.modelCode", &order.modelCode);
    d.readString("order.goodTillDate", &order.goodTillDate);
    d.readString("order.rule80A", &order.rule80A);
    d.readDoubleMaybe("order.percentOffset", &order.percentOffset);
    d.readString("order.settlingFirm", &order.settlingFirm);
    readShortSaleAndBox(d, &order, true);
    d.readInt("order.displaySize", &order.displaySize);
    d.readBool("order.blockOrder", &order.blockOrder);
    d.readBool("order.sweepToFill", &order.sweepToFill);
    d.readBool("order.allOrNone", &order.allOrNone);
    d.readIntMaybe("order.minQty", &order.minQty);
    d.readInt("order.ocaType", &order.ocaType);
    d.readBool("order.eTradeOnly", &order.eTradeOnly);
    d.readBool("order.firmQuoteOnly", &order.firmQuoteOnly);
    d.readDoubleMaybe("order.nbboPriceCap", &order.nbboPriceCap);
    d.readLong("order.parentId", &order.parentId);
    d.readInt("order.triggerMethod", &order.triggerMethod);
    readVolOrderParams(d, &order, true);
    // The wire carries this price twice on servers from kPeggedToBenchmark on: here, and again
    // after triggerPrice. Both reads are needed to stay aligned, and a value in the second
    // replaces this one.
    d.readDoubleMaybe("order.trailStopPrice", &order.trailStopPrice);
    d.readDoubleMaybe("order.trailingPercent", &order.trailingPercent);
    d.readDoubleMaybe("order.basisPoints", &order.basisPoints);
    d.readIntMaybe("order.basisPointsType", &order.basisPointsType);
    readComboLegs(d, &contract, &order);
    readScaleOrderParams(d, &order);
    readHedgeParams(d, &order);
    d.readBool("order.optOutSmartRouting", &order.optOutSmartRouting);
    d.readString("order.clearingAccount", &order.clearingAccount);
    d.readString("order.clearingIntent", &order.clearingIntent);
    d.readBool("order.notHeld", &order.notHeld);
    readDeltaNeutralContract(d, &contract, &deltaNeutral);
    readAlgoParams(d, &order);
    d.readBool("order.solicited", &order.solicited);
    d.readBool("order.whatIf", &order.whatIf);

    d.readString("orderState.status", &state.status);
    // The values before the order and the changes come ahead of the values after it. On servers
    // without them initMarginAfter follows the status directly. All the margin amounts stay
    // strings, so the wrapper gets the text as sent and has to convert it itself.
    if (serverVersion >= kWhatIfExtFields) {
        d.readString("orderState.initMarginBefore", &state.initMarginBefore);
        d.readString("orderState.maintMarginBefore", &state.maintMarginBefore);
        d.readString("orderState.equityWithLoanBefore", &state.equityWithLoanBefore);
        d.readString("orderState.initMarginChange", &state.initMarginChange);
        d.readString("orderState.maintMarginChange", &state.maintMarginChange);
        d.readString("orderState.equityWithLoanChange", &state.equityWithLoanChange);
    }
    d.readString("orderState.initMarginAfter", &state.initMarginAfter);
    d.readString("orderState.maintMarginAfter", &state.maintMarginAfter);
    d.readString("orderState.equityWithLoanAfter", &state.equityWithLoanAfter);
    d.readDoubleMaybe("orderState.commission", &state.commission);
    d.readDoubleMaybe("orderState.minCommission", &state.minCommission);
    d.readDoubleMaybe("orderState.maxCommission", &state.maxCommission);
    d.readString("orderState.commissionCurrency", &state.commissionCurrency);
    d.readString("orderState.warningText", &state.warningText);

    d.readBool("order.randomizeSize", &order.randomizeSize);
    d.readBool("order.randomizePrice", &order.randomizePrice);
    // Has to run after orderType is known and before the adjusted order fields, which stand behind
    // the conditions count. If it rejects the order, all reads below do nothing and the check at
    // the end returns false.
    readPegBenchAndConditions(d, serverVersion, &order);
    if (serverVersion >= kPeggedToBenchmark) {
        d.readString("order.adjustedOrderType", &order.adjustedOrderType);
        d.readDoubleMaybe("order.triggerPrice", &order.triggerPrice);
        d.readDoubleMaybe("order.trailStopPrice", &order.trailStopPrice);
        d.readDoubleMaybe("order.lmtPriceOffset", &order.lmtPriceOffset);
        d.readDoubleMaybe("order.adjustedStopPrice", &order.adjustedStopPrice);
        d.readDoubleMaybe("order.adjustedStopLimitPrice", &order.adjustedStopLimitPrice);
        d.readDoubleMaybe("order.adjustedTrailingAmount", &order.adjustedTrailingAmount);
        d.readInt("order.adjustableTrailingUnit", &order.adjustableTrailingUnit);
    }
    if (serverVersion >= kSoftDollarTier) {
        d.readString("order.softDollarTier.name", &order.softDollarTier.name);
        d.readString("order.softDollarTier.value", &order.softDollarTier.value);
        d.readString("order.softDollarTier.displayName", &order.softDollarTier.displayName);
    }
    // From here on each field has its own gate. The tests are independent ifs in wire order, so a
    // server that sends one of these fields and not the next is still read correctly.
    if (serverVersion >= kCashQty) d.readDoubleMaybe("order.cashQty", &order.cashQty);
    if (serverVersion >= kAutoPriceForHedge)
        d.readBool("order.dontUseAutoPriceForHedge", &order.dontUseAutoPriceForHedge);
    if (serverVersion >= kOrderContainer) d.readBool("order.isOmsContainer", &order.isOmsContainer);
    if (serverVersion >= kDPegOrders)
        d.readBool("order.discretionaryUpToLimitPrice", &order.discretionaryUpToLimitPrice);
    if (serverVersion >= kPriceMgmtAlgo)
        d.readIntMaybe("order.usePriceMgmtAlgo", &order.usePriceMgmtAlgo);
    if (!d.ok()) return false;

    // The id is sent ahead of the contract, so it is kept in a local and copied into the order
    // once everything has decoded. The wrapper gets the same id as an argument and inside the
    // order.
    order.orderId = orderId;
    w->openOrder(orderId, contract, order, state);
    return true;
}

// Completed orders exist from server version 150 on; the message never had a version field.
bool decodeCompletedOrder(FieldDecoder& d, int serverVersion, EWrapper* w) {
    // This message brings no order id, client id or parent id, nor any margin or commission
    // amounts, so those members reach the wrapper with their initial values. The permanent id is
    // what identifies the order here.
    Contract contract;
    Order order;
    OrderState state;
    DeltaNeutralContract deltaNeutral;
    readContractHead(d, &contract);
    readContractTail(d, &contract);

    // The run resembles the one in decodeOpenOrder but is not the same: clientId,
    // sharesAllocation, blockOrder, eTradeOnly, firmQuoteOnly, nbboPriceCap, parentId, both basis
    // point fields, optOutSmartRouting and whatIf are absent. A change to one decoder cannot
    // simply be copied to the other.
    d.readString("order.action", &order.action);
    d.readDecimal("order.totalQuantity", &order.totalQuantity);
    d.readString("order.orderType", &order.orderType);
    d.readDoubleMaybe("order.lmtPrice", &order.lmtPrice);
    d.readDoubleMaybe("order.auxPrice", &order.auxPrice);
    d.readString("order.tif", &order.tif);
    d.readString("order.ocaGroup", &order.ocaGroup);
    d.readString("order.account", &order.account);
    d.readString("order.openClose", &order.openClose);
    d.readInt("order.origin", &order.origin);
    d.readString("order.orderRef", &order.orderRef);
    d.readLong("order.permId", &order.permId);
    d.readBool("order.outsideRth", &order.outsideRth);
    d.readBool("order.hidden", &order.hidden);
    d.readDouble("order.discretionaryAmt", &order.discretionaryAmt);
    d.readString("order.goodAfterTime", &order.goodAfterTime);
    readFaParams(d, &order);
    // Read without a gate, unlike in an open order, because servers old enough to lack the field
    // do not send this message at all.
    d.readString("order.modelCode", &order.modelCode);
    d.readString("order.goodTillDate", &order.goodTillDate);
    d.readString("order.rule80A", &order.rule80A);
    d.readDoubleMaybe("order.percentOffset", &order.percentOffset);
    d.readString("order.settlingFirm", &order.settlingFirm);
    readShortSaleAndBox(d, &order, false);
    d.readInt("order.displaySize", &order.displaySize);
    d.readBool("order.sweepToFill", &order.sweepToFill);
    d.readBool("order.allOrNone", &order.allOrNone);
    d.readIntMaybe("order.minQty", &order.minQty);
    d.readInt("order.ocaType", &order.ocaType);
    d.readInt("order.triggerMethod", &order.triggerMethod);
    readVolOrderParams(d, &order, false);
    d.readDoubleMaybe("order.trailStopPrice", &order.trailStopPrice);
    d.readDoubleMaybe("order.trailingPercent", &order.trailingPercent);
    readComboLegs(d, &contract, &order);
    readScaleOrderParams(d, &order);
    readHedgeParams(d, &order);
    d.readString("order.clearingAccount", &order.clearingAccount);
    d.readString("order.clearingIntent", &order.clearingIntent);
    d.readBool("order.notHeld", &order.notHeld);
    readDeltaNeutralContract(d, &contract, &deltaNeutral);
    readAlgoParams(d, &order);
    d.readBool("order.solicited", &order.solicited);
    d.readString("orderState.status", &state.status);
    d.readBool("order.randomizeSize", &order.randomizeSize);
    d.readBool("order.randomizePrice", &order.randomizePrice);
    readPegBenchAndConditions(d, serverVersion, &order);
    // As in an open order, a second value for the same member. Here it follows the conditions
    // count directly, without the adjusted order type and trigger price that precede it there.
    d.readDoubleMaybe("order.trailStopPrice", &order.trailStopPrice);
    d.readDoubleMaybe("order.lmtPriceOffset", &order.lmtPriceOffset);
    d.readDoubleMaybe("order.cashQty", &order.cashQty);
    d.readBool("order.dontUseAutoPriceForHedge", &order.dontUseAutoPriceForHedge);
    d.readBool("order.isOmsContainer", &order.isOmsContainer);
    d.readString("order.autoCancelDate", &order.autoCancelDate);
    d.readDecimal("order.filledQuantity", &order.filledQuantity);
    d.readInt("order.refFuturesConId", &order.refFuturesConId);
    d.readBool("order.autoCancelParent", &order.autoCancelParent);
    d.readString("order.shareholder", &order.shareholder);
    d.readBool("order.imbalanceOnly", &order.imbalanceOnly);
    d.readBool("order.routeMarketableToBbo", &order.routeMarketableToBbo);
    // Read as long long, so that the id keeps 64 bits on platforms where long has only 32.
    d.readLongLong("order.parentPermId", &order.parentPermId);
    d.readString("orderState.completedTime", &state.completedTime);
    d.readString("orderState.completedStatus", &state.completedStatus);
    if (!d.ok()) return false;

    w->completedOrder(contract, order, state);
    return true;
}

// From server version 136 the message has no version field; below it TWS sends version 10 or 11.
bool decodeExecDetails(FieldDecoder& d, int serverVersion, EWrapper* w) {
    // Without a version field the server version stands in for it. It is then at least 136, and
    // the highest message version tested below is 10, so all those gates are open. On an older
    // server the read below replaces it with the message's own number.
    int version = serverVersion;
    // Stays -1 when the message is older than version 7 and names no request.
    int reqId = -1;
    Contract contract;
    Execution execution;
    if (serverVersion < kLastLiquidity) d.readInt("version", &version);
    if (version >= 7) d.readInt("reqId", &reqId);
    d.readLong("execution.orderId", &execution.orderId);
    // conId, multiplier and tradingClass each depend on a different message version, which is why
    // the contract is read field by field here and not with the helpers the order decoders share.
    if (version >= 5) d.readLong("contract.conId", &contract.conId);
    d.readString("contract.symbol", &contract.symbol);
    d.readString("contract.secType", &contract.secType);
    d.readString("contract.lastTradeDateOrContractMonth", &contract.lastTradeDateOrContractMonth);
    d.readDouble("contract.strike", &contract.strike);
    d.readString("contract.right", &contract.right);
    if (version >= 9) d.readString("contract.multiplier", &contract.multiplier);
    d.readString("contract.exchange", &contract.exchange);
    d.readString("contract.currency", &contract.currency);
    d.readString("contract.localSymbol", &contract.localSymbol);
    if (version >= 10) d.readString("contract.tradingClass", &contract.tradingClass);
    d.readString("execution.execId", &execution.execId);
    d.readString("execution.time", &execution.time);
    d.readString("execution.acctNumber", &execution.acctNumber);
    d.readString("execution.exchange", &execution.exchange);
    d.readString("execution.side", &execution.side);
    d.readDecimal("execution.shares", &execution.shares);
    d.readDouble("execution.price", &execution.price);
    long permId64 = 0;  // as in orderStatus: never refuse a fill for its perm id
    if (version >= 2) d.readLong("execution.permId", &permId64);
    // The same reduction as for an order status, so the ids from the two callbacks can be compared
    // directly even when the original did not fit.
    execution.permId = static_cast<int>(permId64);
    if (version >= 3) d.readLong("execution.clientId", &execution.clientId);
    if (version >= 4) d.readInt("execution.liquidation", &execution.liquidation);
    if (version >= 6) {
        d.readDecimal("execution.cumQty", &execution.cumQty);
        d.readDouble("execution.avgPrice", &execution.avgPrice);
    }
    if (version >= 8) d.readString("execution.orderRef", &execution.orderRef);
    if (version >= 9) {
        d.readString("execution.evRule", &execution.evRule);
        d.readDouble("execution.evMultiplier", &execution.evMultiplier);
    }
    // The last two fields depend on the server version and not on the message version, so they are
    // tested against serverVersion even when a version was read from the wire.
    if (serverVersion >= kModelsSupport) d.readString("execution.modelCode", &execution.modelCode);
    if (serverVersion >= kLastLiquidity)
        d.readInt("execution.lastLiquidity", &execution.lastLiquidity);
    if (!d.ok()) return false;
    w->execDetails(reqId, contract, execution);
    return true;
}

// The layout is the same for all servers, so the server version is ignored and the message version
// skipped. The parameter is there to match the signature of the other decoders.
bool decodeCommissionReport(FieldDecoder& d, int, EWrapper* w) {
    CommissionReport report;
    d.skip("version");
    // The link between this report and its fill: the message has no order id, so a wrapper has to
    // match it with the execution that has the same execId.
    d.readString("commissionReport.execId", &report.execId);
    d.readDouble("commissionReport.commission", &report.commission);
    d.readString("commissionReport.currency", &report.currency);
    // Passed on exactly as decoded. Unlike the option computation decoder, this one does not
    // translate special values to UNSET_DOUBLE, so the wrapper has to recognise them.
    d.readDouble("commissionReport.realizedPNL", &report.realizedPNL);
    d.readDouble("commissionReport.yield", &report.yield);
    d.readInt("commissionReport.yieldRedemptionDate", &report.yieldRedemptionDate);
    if (!d.ok()) return false;
    w->commissionReport(report);
    return true;
}

}  // namespace twsapi_detail
