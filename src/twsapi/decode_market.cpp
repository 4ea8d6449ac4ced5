// Decoders of the market data messages: ticks of every kind and the messages around a
// subscription. tickPrice is the hot path: it reads into locals and allocates nothing.
#include <string>

#include "twsapi/decode_messages.h"

namespace twsapi_detail {

namespace {

// Sizes travel as quantities but the callbacks of this library generation take an int: a whole
// size is delivered as is, a fraction is cut off, and an unset size or one no int can hold is
// delivered as UNSET_INTEGER.
int sizeAsInt(double size) {
    if (!(size >= -2147483648.0 && size <= 2147483647.0)) return UNSET_INTEGER;
    return static_cast<int>(size);
}

// The size tick TWS folds into a price tick, or -1 for price types without one.
int sizeTickTypeOf(int priceTickType) {
    switch (priceTickType) {
        case 1:
            return 0;  // bid -> bid size
        case 2:
            return 3;  // ask -> ask size
        case 4:
            return 5;  // last -> last size
        case 66:
            return 69;  // delayed bid -> delayed bid size
        case 67:
            return 70;  // delayed ask -> delayed ask size
        case 68:
            return 71;  // delayed last -> delayed last size
        default:
            return -1;
    }
}

}  // namespace

bool decodeTickPrice(FieldDecoder& d, int serverVersion, EWrapper* w) {
    int version = 0, tickerId = 0, field = 0, attrMask = 0;
    double price = 0, size = 0;
    d.readInt("version", &version);
    d.readInt("tickerId", &tickerId);
    d.readInt("field", &field);
    d.readDouble("price", &price);
    if (version >= 2) d.readDecimal("size", &size);
    if (version >= 3) d.readInt("attrMask", &attrMask);
    if (!d.ok()) return false;

    TickAttrib attrib;
    if (serverVersion >= kPastLimit) {
        attrib.canAutoExecute = (attrMask & 1) != 0;
        attrib.pastLimit = (attrMask & 2) != 0;
        if (serverVersion >= kPreOpenBidAsk) attrib.preOpen = (attrMask & 4) != 0;
    } else {
        attrib.canAutoExecute = attrMask != 0;
    }
    w->tickPrice(tickerId, field, price, attrib);
    int sizeTickType = version >= 2 ? sizeTickTypeOf(field) : -1;
    if (sizeTickType != -1) w->tickSize(tickerId, sizeTickType, sizeAsInt(size));
    return true;
}

// TWS marks values it could not compute with -1 (prices, volatility) or -2 (greeks); the callback
// receives them as unset.
bool decodeTickOptionComputation(FieldDecoder& d, int serverVersion, EWrapper* w) {
    const int kModelOption = 13;
    const int kDelayedModelOption = 53;
    int version = 0, tickerId = 0, tickType = 0, tickAttrib = 0;
    double impliedVol = 0, delta = 0;
    double optPrice = UNSET_DOUBLE, pvDividend = UNSET_DOUBLE;
    double gamma = UNSET_DOUBLE, vega = UNSET_DOUBLE, theta = UNSET_DOUBLE;
    double undPrice = UNSET_DOUBLE;
    d.readInt("version", &version);
    d.readInt("tickerId", &tickerId);
    d.readInt("tickType", &tickType);
    if (serverVersion >= kPriceBasedVolatility) d.readInt("tickAttrib", &tickAttrib);
    d.readDouble("impliedVol", &impliedVol);
    d.readDouble("delta", &delta);
    if (version >= 6 || tickType == kModelOption || tickType == kDelayedModelOption) {
        d.readDouble("optPrice", &optPrice);
        d.readDouble("pvDividend", &pvDividend);
    }
    if (version >= 6) {
        d.readDouble("gamma", &gamma);
        d.readDouble("vega", &vega);
        d.readDouble("theta", &theta);
        d.readDouble("undPrice", &undPrice);
    }
    if (!d.ok()) return false;
    if (impliedVol < 0) impliedVol = UNSET_DOUBLE;
    if (delta == -2) delta = UNSET_DOUBLE;
    if (optPrice == -1) optPrice = UNSET_DOUBLE;
    if (pvDividend == -1) pvDividend = UNSET_DOUBLE;
    if (gamma == -2) gamma = UNSET_DOUBLE;
    if (vega == -2) vega = UNSET_DOUBLE;
    if (theta == -2) theta = UNSET_DOUBLE;
    if (undPrice == -1) undPrice = UNSET_DOUBLE;
    w->tickOptionComputation(tickerId, tickType, tickAttrib, impliedVol, delta, optPrice,
                             pvDividend, gamma, vega, theta, undPrice);
    return true;
}

bool decodeTickGeneric(FieldDecoder& d, int, EWrapper* w) {
    int tickerId = 0, tickType = 0;
    double value = 0;
    d.skip("version");
    d.readInt("tickerId", &tickerId);
    d.readInt("tickType", &tickType);
    d.readDouble("value", &value);
    if (!d.ok()) return false;
    w->tickGeneric(tickerId, tickType, value);
    return true;
}

// The third number on the wire is the implied futures price; the callback names that argument
// totalDividends.
bool decodeTickEfp(FieldDecoder& d, int, EWrapper* w) {
    int tickerId = 0, tickType = 0, holdDays = 0;
    double basisPoints = 0, impliedFuturesPrice = 0, dividendImpact = 0;
    double dividendsToLastTradeDate = 0;
    std::string formattedBasisPoints, futureLastTradeDate;
    d.skip("version");
    d.readInt("tickerId", &tickerId);
    d.readInt("tickType", &tickType);
    d.readDouble("basisPoints", &basisPoints);
    d.readString("formattedBasisPoints", &formattedBasisPoints);
    d.readDouble("impliedFuturesPrice", &impliedFuturesPrice);
    d.readInt("holdDays", &holdDays);
    d.readString("futureLastTradeDate", &futureLastTradeDate);
    d.readDouble("dividendImpact", &dividendImpact);
    d.readDouble("dividendsToLastTradeDate", &dividendsToLastTradeDate);
    if (!d.ok()) return false;
    w->tickEFP(tickerId, tickType, basisPoints, formattedBasisPoints, impliedFuturesPrice, holdDays,
               futureLastTradeDate, dividendImpact, dividendsToLastTradeDate);
    return true;
}

bool decodeTickSnapshotEnd(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    d.skip("version");
    d.readInt("reqId", &reqId);
    if (!d.ok()) return false;
    w->tickSnapshotEnd(reqId);
    return true;
}

bool decodeMarketDataType(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0, marketDataType = 0;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readInt("marketDataType", &marketDataType);
    if (!d.ok()) return false;
    w->marketDataType(reqId, marketDataType);
    return true;
}

}  // namespace twsapi_detail
