"""Server side of the TWS API socket protocol, at server version 157 or a lower one (100 up).

Wire: after the client's "API\\0" prefix and its version frame every message is a frame, a 4-byte
big-endian length and NUL-terminated text fields. Requests are decoded into their labelled fields;
broker messages are encoded from labelled values. Labels are the record attribute names
(`contract.symbol`, `order.lmtPrice`, `execution.execId`, ...), so a test names what it means.

A layout is a list of items:
  "label:t"                         one field; t is its type (below)
  ("if", label, test, [items])      items present when test(value of label) holds
  ("list", label, [sub items])      a count field, then each element's sub items
  ("sv", n, [items])                items present at server version n and later
  ("sv<", n, [items])               items present below server version n only
  ("const", label, text)            one field whose text is fixed (an old message version)
Types: s text, i integer, I integer (empty = unset), b bool, d double, D double (empty = unset),
q quantity, k skipped field.
"""

import struct
import sys

DBL_MAX = sys.float_info.max
DBL_MAX_TEXT = "1.7976931348623157E308"
INT_MAX = 2147483647
SERVER_VERSION = 157
MIN_CLIENT_VERSION = 100

# A frame above this is not something a client of ours sends; the connection is not worth keeping.
MAX_FRAME = 16 * 1024 * 1024


class ProtocolError(Exception):
    pass


# ---------------------------------------------------------------- field text

def fmt(value):
    """Wire text of one value: numbers as TWS writes them, text as is, None as empty."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if value == DBL_MAX:
            return DBL_MAX_TEXT
        if value.is_integer() and abs(value) < 1e15:
            return str(int(value))
        return repr(value)
    return str(value)


def parse_int(text, default=0):
    text = text.strip()
    if text == "":
        return default
    return int(text)


def parse_float(text, default=0.0):
    text = text.strip()
    if text == "":
        return default
    return float(text)


def frame(fields):
    payload = b"".join(fmt(f).encode("utf-8") + b"\0" for f in fields)
    return struct.pack(">I", len(payload)) + payload


def split_fields(payload):
    """Fields of one frame payload; every field, the last included, ends with a NUL."""
    if not payload.endswith(b"\0"):
        raise ProtocolError("frame does not end with a NUL")
    return [p.decode("utf-8", "replace") for p in payload[:-1].split(b"\0")]


class FrameReader:
    """Splits a byte stream into frames; feed() whatever the socket gave."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data

    def frames(self):
        out = []
        while len(self.buf) >= 4:
            (n,) = struct.unpack(">I", self.buf[:4])
            if n > MAX_FRAME:
                raise ProtocolError("frame length %d is not plausible" % n)
            if len(self.buf) < 4 + n:
                break
            payload = bytes(self.buf[4:4 + n])
            del self.buf[:4 + n]
            out.append(payload)
        return out


# ---------------------------------------------------------------- hand-shake

HANDSHAKE_PREFIX = b"API\0"


def parse_version_payload(payload):
    """"v100..157" (optionally followed by " <connectOptions>") -> (min, max, options)."""
    text = payload.decode("ascii", "replace")
    if not text.startswith("v"):
        raise ProtocolError("version text %r does not start with v" % text)
    rng, _, options = text[1:].partition(" ")
    lo, sep, hi = rng.partition("..")
    try:
        lo = int(lo)
        hi = int(hi) if sep else lo
    except ValueError:
        raise ProtocolError("version text %r is not a range" % text)
    return lo, hi, options


def handshake_bytes(lo=MIN_CLIENT_VERSION, hi=SERVER_VERSION):
    """What a client sends at connect (used by tests of the server side)."""
    text = ("v%d..%d" % (lo, hi)).encode("ascii")
    return HANDSHAKE_PREFIX + struct.pack(">I", len(text)) + text


def choose_version(client_lo, client_hi, server_version=SERVER_VERSION):
    """The version the server answers: its own, never above the client's maximum."""
    return min(server_version, client_hi)


# ---------------------------------------------------------------- layouts

def _nonempty(v):
    return v not in (None, "")


def _true(v):
    return v in (True, 1, "1")


def _positive(v):
    try:
        x = float(v) if not isinstance(v, (int, float)) else v
    except (TypeError, ValueError):
        return False
    return 0 < x < DBL_MAX


CONTRACT_BASE = ["contract.conId:i", "contract.symbol:s", "contract.secType:s",
                 "contract.lastTradeDateOrContractMonth:s", "contract.strike:d",
                 "contract.right:s", "contract.multiplier:s"]

COMBO_LEG = ["conId:i", "ratio:i", "action:s", "exchange:s", "openClose:i", "shortSaleSlot:i",
             "designatedLocation:s", "exemptCode:i"]

SCALE_EXTRA = ["order.scalePriceAdjustValue:D", "order.scalePriceAdjustInterval:I",
               "order.scaleProfitOffset:D", "order.scaleAutoReset:b", "order.scaleInitPosition:I",
               "order.scaleInitFillQty:I", "order.scaleRandomPercent:b"]

DELTA_NEUTRAL_CONTRACT = ["contract.deltaNeutralContract.conId:i",
                          "contract.deltaNeutralContract.delta:d",
                          "contract.deltaNeutralContract.price:d"]

ORDER_STATE_MARGINS = ["orderState.initMarginBefore:s", "orderState.maintMarginBefore:s",
                       "orderState.equityWithLoanBefore:s", "orderState.initMarginChange:s",
                       "orderState.maintMarginChange:s", "orderState.equityWithLoanChange:s",
                       "orderState.initMarginAfter:s", "orderState.maintMarginAfter:s",
                       "orderState.equityWithLoanAfter:s"]

OPEN_ORDER = (
    [("sv<", 145, [("const", "version", "34")]), "orderId:i"] + CONTRACT_BASE +
    ["contract.exchange:s", "contract.currency:s", "contract.localSymbol:s",
     "contract.tradingClass:s",
     "order.action:s", "order.totalQuantity:q", "order.orderType:s", "order.lmtPrice:D",
     "order.auxPrice:D", "order.tif:s", "order.ocaGroup:s", "order.account:s",
     "order.openClose:s", "order.origin:i", "order.orderRef:s", "order.clientId:i",
     "order.permId:i", "order.outsideRth:b", "order.hidden:b", "order.discretionaryAmt:d",
     "order.goodAfterTime:s", "sharesAllocation:k", "order.faGroup:s", "order.faMethod:s",
     "order.faPercentage:s", "order.faProfile:s", ("sv", 103, ["order.modelCode:s"]),
     "order.goodTillDate:s", "order.rule80A:s", "order.percentOffset:D", "order.settlingFirm:s",
     "order.shortSaleSlot:i", "order.designatedLocation:s", "order.exemptCode:i",
     "order.auctionStrategy:i", "order.startingPrice:D", "order.stockRefPrice:D",
     "order.delta:D", "order.stockRangeLower:D", "order.stockRangeUpper:D",
     "order.displaySize:i", "order.blockOrder:b", "order.sweepToFill:b", "order.allOrNone:b",
     "order.minQty:I", "order.ocaType:i", "order.eTradeOnly:b", "order.firmQuoteOnly:b",
     "order.nbboPriceCap:D", "order.parentId:i", "order.triggerMethod:i",
     "order.volatility:D", "order.volatilityType:i", "order.deltaNeutralOrderType:s",
     "order.deltaNeutralAuxPrice:D",
     ("if", "order.deltaNeutralOrderType", _nonempty,
      ["order.deltaNeutralConId:i", "order.deltaNeutralSettlingFirm:s",
       "order.deltaNeutralClearingAccount:s", "order.deltaNeutralClearingIntent:s",
       "order.deltaNeutralOpenClose:s", "order.deltaNeutralShortSale:b",
       "order.deltaNeutralShortSaleSlot:i", "order.deltaNeutralDesignatedLocation:s"]),
     "order.continuousUpdate:b", "order.referencePriceType:i", "order.trailStopPrice:D",
     "order.trailingPercent:D", "order.basisPoints:D", "order.basisPointsType:I",
     "contract.comboLegsDescrip:s",
     ("list", "contract.comboLegs", COMBO_LEG),
     ("list", "order.orderComboLegs", ["price:D"]),
     ("list", "order.smartComboRoutingParams", ["tag:s", "value:s"]),
     "order.scaleInitLevelSize:I", "order.scaleSubsLevelSize:I", "order.scalePriceIncrement:D",
     ("if", "order.scalePriceIncrement", _positive, SCALE_EXTRA),
     "order.hedgeType:s",
     ("if", "order.hedgeType", _nonempty, ["order.hedgeParam:s"]),
     "order.optOutSmartRouting:b", "order.clearingAccount:s", "order.clearingIntent:s",
     "order.notHeld:b", "contract.deltaNeutralContract.present:b",
     ("if", "contract.deltaNeutralContract.present", _true, DELTA_NEUTRAL_CONTRACT),
     "order.algoStrategy:s",
     ("if", "order.algoStrategy", _nonempty, [("list", "order.algoParams", ["tag:s", "value:s"])]),
     "order.solicited:b", "order.whatIf:b", "orderState.status:s",
     ("sv", 142, ORDER_STATE_MARGINS[:6])] + ORDER_STATE_MARGINS[6:] +
    ["orderState.commission:D", "orderState.minCommission:D", "orderState.maxCommission:D",
     "orderState.commissionCurrency:s", "orderState.warningText:s", "order.randomizeSize:b",
     "order.randomizePrice:b",
     ("sv", 102, [("list", "order.conditions", []), "order.adjustedOrderType:s",
                  "order.triggerPrice:D", "order.trailStopPrice#2:D", "order.lmtPriceOffset:D",
                  "order.adjustedStopPrice:D", "order.adjustedStopLimitPrice:D",
                  "order.adjustedTrailingAmount:D", "order.adjustableTrailingUnit:i"]),
     ("sv", 106, ["order.softDollarTier.name:s", "order.softDollarTier.value:s",
                  "order.softDollarTier.displayName:s"]),
     ("sv", 111, ["order.cashQty:D"]),
     ("sv", 141, ["order.dontUseAutoPriceForHedge:b"]),
     ("sv", 145, ["order.isOmsContainer:b"]),
     ("sv", 148, ["order.discretionaryUpToLimitPrice:b"]),
     ("sv", 151, ["order.usePriceMgmtAlgo:b"])])

COMPLETED_ORDER = (
    CONTRACT_BASE +
    ["contract.exchange:s", "contract.currency:s", "contract.localSymbol:s",
     "contract.tradingClass:s",
     "order.action:s", "order.totalQuantity:q", "order.orderType:s", "order.lmtPrice:D",
     "order.auxPrice:D", "order.tif:s", "order.ocaGroup:s", "order.account:s",
     "order.openClose:s", "order.origin:i", "order.orderRef:s", "order.permId:i",
     "order.outsideRth:b", "order.hidden:b", "order.discretionaryAmt:d",
     "order.goodAfterTime:s", "order.faGroup:s", "order.faMethod:s", "order.faPercentage:s",
     "order.faProfile:s", "order.modelCode:s", "order.goodTillDate:s", "order.rule80A:s",
     "order.percentOffset:D", "order.settlingFirm:s", "order.shortSaleSlot:i",
     "order.designatedLocation:s", "order.exemptCode:i", "order.startingPrice:D",
     "order.stockRefPrice:D", "order.delta:D", "order.stockRangeLower:D",
     "order.stockRangeUpper:D", "order.displaySize:i", "order.sweepToFill:b",
     "order.allOrNone:b", "order.minQty:I", "order.ocaType:i", "order.triggerMethod:i",
     "order.volatility:D", "order.volatilityType:i", "order.deltaNeutralOrderType:s",
     "order.deltaNeutralAuxPrice:D",
     ("if", "order.deltaNeutralOrderType", _nonempty,
      ["order.deltaNeutralConId:i", "order.deltaNeutralShortSale:b",
       "order.deltaNeutralShortSaleSlot:i", "order.deltaNeutralDesignatedLocation:s"]),
     "order.continuousUpdate:b", "order.referencePriceType:i", "order.trailStopPrice:D",
     "order.trailingPercent:D", "contract.comboLegsDescrip:s",
     ("list", "contract.comboLegs", COMBO_LEG),
     ("list", "order.orderComboLegs", ["price:D"]),
     ("list", "order.smartComboRoutingParams", ["tag:s", "value:s"]),
     "order.scaleInitLevelSize:I", "order.scaleSubsLevelSize:I", "order.scalePriceIncrement:D",
     ("if", "order.scalePriceIncrement", _positive, SCALE_EXTRA),
     "order.hedgeType:s",
     ("if", "order.hedgeType", _nonempty, ["order.hedgeParam:s"]),
     "order.clearingAccount:s", "order.clearingIntent:s", "order.notHeld:b",
     "contract.deltaNeutralContract.present:b",
     ("if", "contract.deltaNeutralContract.present", _true, DELTA_NEUTRAL_CONTRACT),
     "order.algoStrategy:s",
     ("if", "order.algoStrategy", _nonempty, [("list", "order.algoParams", ["tag:s", "value:s"])]),
     "order.solicited:b", "orderState.status:s", "order.randomizeSize:b",
     "order.randomizePrice:b", ("list", "order.conditions", []), "order.trailStopPrice#2:D",
     "order.lmtPriceOffset:D", "order.cashQty:D", "order.dontUseAutoPriceForHedge:b",
     "order.isOmsContainer:b", "order.autoCancelDate:s", "order.filledQuantity:q",
     "order.refFuturesConId:i", "order.autoCancelParent:b", "order.shareholder:s",
     "order.imbalanceOnly:b", "order.routeMarketableToBbo:b", "order.parentPermId:i",
     "orderState.completedTime:s", "orderState.completedStatus:s"])

# Below server version 136 a version field (10: every field up to tradingClass) leads.
EXECUTION = (
    [("sv<", 136, [("const", "version", "10")]), "reqId:i", "execution.orderId:i"] +
    CONTRACT_BASE +
    ["contract.exchange:s", "contract.currency:s", "contract.localSymbol:s",
     "contract.tradingClass:s", "execution.execId:s", "execution.time:s",
     "execution.acctNumber:s", "execution.exchange:s", "execution.side:s",
     "execution.shares:q", "execution.price:d", "execution.permId:i", "execution.clientId:i",
     "execution.liquidation:i", "execution.cumQty:q", "execution.avgPrice:d",
     "execution.orderRef:s", "execution.evRule:s", "execution.evMultiplier:d",
     ("sv", 103, ["execution.modelCode:s"]), ("sv", 136, ["execution.lastLiquidity:i"])])

POSITION_CONTRACT = CONTRACT_BASE + ["contract.exchange:s", "contract.currency:s",
                                     "contract.localSymbol:s", "contract.tradingClass:s"]

# name -> (msgId, version or None, layout)
SERVER_MESSAGES = {
    "tickPrice": (1, 6, ["tickerId:i", "field:i", "price:d", "size:q", "attrMask:i"]),
    "tickSize": (2, 6, ["tickerId:i", "field:i", "size:q"]),
    # Below server version 131 a version field (6: every field up to whyHeld) leads.
    "orderStatus": (3, None, [("sv<", 131, [("const", "version", "6")]), "orderId:i",
                              "status:s", "filled:q", "remaining:q", "avgFillPrice:d",
                              "permId:i", "parentId:i", "lastFillPrice:d", "clientId:i",
                              "whyHeld:s", ("sv", 131, ["mktCapPrice:d"])]),
    "error": (4, 2, ["id:i", "errorCode:i", "errorString:s"]),
    "openOrder": (5, None, OPEN_ORDER),
    "accountValue": (6, 2, ["key:s", "val:s", "currency:s", "accountName:s"]),
    "portfolioValue": (7, 8, CONTRACT_BASE + [
        "contract.primaryExchange:s", "contract.currency:s", "contract.localSymbol:s",
        "contract.tradingClass:s", "position:q", "marketPrice:d", "marketValue:d",
        "averageCost:d", "unrealizedPNL:d", "realizedPNL:d", "accountName:s"]),
    "nextValidId": (9, 1, ["orderId:i"]),
    "execDetails": (11, None, EXECUTION),
    "managedAccounts": (15, 1, ["accountsList:s"]),
    "receiveFA": (16, 1, ["faDataType:i", "cxml:s"]),
    "tickGeneric": (45, 6, ["tickerId:i", "tickType:i", "value:d"]),
    "tickString": (46, 6, ["tickerId:i", "tickType:i", "value:s"]),
    "currentTime": (49, 1, ["time:i"]),
    "openOrderEnd": (53, 1, []),
    "accountDownloadEnd": (54, 1, ["accountName:s"]),
    "execDetailsEnd": (55, 1, ["reqId:i"]),
    "marketDataType": (58, 1, ["reqId:i", "marketDataType:i"]),
    "commissionReport": (59, 1, ["commissionReport.execId:s", "commissionReport.commission:d",
                                 "commissionReport.currency:s",
                                 "commissionReport.realizedPNL:d", "commissionReport.yield:d",
                                 "commissionReport.yieldRedemptionDate:I"]),
    "position": (61, 3, ["account:s"] + POSITION_CONTRACT + ["position:q", "avgCost:d"]),
    "positionEnd": (62, 1, []),
    "accountUpdateMulti": (73, 1, ["reqId:i", "account:s", "modelCode:s", "key:s", "value:s",
                                   "currency:s"]),
    "accountUpdateMultiEnd": (74, 1, ["reqId:i"]),
    "tickReqParams": (81, None, ["tickerId:i", "minTick:d", "bboExchange:s",
                                 "snapshotPermissions:i"]),
    "completedOrder": (101, None, COMPLETED_ORDER),
    "completedOrdersEnd": (102, None, []),
    "replaceFAEnd": (103, None, ["reqId:i", "text:s"]),
}
SERVER_MESSAGES["updatePortfolio"] = SERVER_MESSAGES["portfolioValue"]

# Broker messages and requests that do not exist below a server version.
MESSAGE_MIN_VERSION = {
    "accountUpdateMulti": 103, "accountUpdateMultiEnd": 103,
    "completedOrder": 150, "completedOrdersEnd": 150,
    "replaceFAEnd": 157,
}
REQUEST_MIN_VERSION = {"reqAccountUpdatesMulti": 103, "reqCompletedOrders": 150}
SERVER_MESSAGES["updateAccountValue"] = SERVER_MESSAGES["accountValue"]

# Values TWS itself puts into the fields a paper order leaves alone, so the frames look like its own.
ORDER_DEFAULTS = {
    "order.tif": "DAY",
    "order.lmtPrice": 0.0,
    "order.auxPrice": 0.0,
    "order.exemptCode": -1,
    "order.minQty": INT_MAX,
    "order.ocaType": 3,
    "order.deltaNeutralOrderType": "None",
    "order.clearingIntent": "IB",
    "order.adjustedOrderType": "None",
    "orderState.commission": DBL_MAX,
    "orderState.minCommission": DBL_MAX,
    "orderState.maxCommission": DBL_MAX,
}
for _label in ORDER_STATE_MARGINS:
    ORDER_DEFAULTS[_label.split(":")[0]] = DBL_MAX_TEXT
EXEC_DEFAULTS = {"reqId": -1, "execution.lastLiquidity": 2}
COMMISSION_DEFAULTS = {"commissionReport.realizedPNL": DBL_MAX, "commissionReport.yield": DBL_MAX}


def _default_for(kind):
    return "0" if kind in "ibdq" else ""


def _encode_items(items, values, out, sv):
    for item in items:
        if isinstance(item, str):
            label, kind = item.rsplit(":", 1)
            if label in values:
                v = values[label]
            elif label.endswith("#2") and label[:-2] in values:
                v = values[label[:-2]]
            else:
                v = _default_for(kind)
            out.append(fmt(v))
        elif item[0] == "if":
            _, label, test, sub = item
            if test(values.get(label, "")):
                _encode_items(sub, values, out, sv)
        elif item[0] in ("sv", "sv<"):
            _, n, sub = item
            if (sv >= n) == (item[0] == "sv"):
                _encode_items(sub, values, out, sv)
        elif item[0] == "const":
            _, label, text = item
            out.append(fmt(values.get(label, text)))
        elif item[0] == "list":
            _, label, sub = item
            elements = values.get(label) or []
            if not sub and elements:
                raise ValueError("%s with elements cannot be encoded" % label)
            out.append(str(len(elements)))
            for el in elements:
                _encode_items(sub, el, out, sv)


def encode(name, values=None, sv=SERVER_VERSION, **kw):
    """Fields of the broker message `name` for the labelled values (defaults fill the rest), as a
    server of version `sv` writes it; ValueError when that server has no such message."""
    if name not in SERVER_MESSAGES:
        raise KeyError("no encoder for broker message %r" % name)
    if sv < MESSAGE_MIN_VERSION.get(name, 0):
        raise ValueError("a server of version %d sends no %s" % (sv, name))
    msg_id, version, layout = SERVER_MESSAGES[name]
    merged = {}
    if name in ("openOrder", "completedOrder"):
        merged.update(ORDER_DEFAULTS)
    elif name == "execDetails":
        merged.update(EXEC_DEFAULTS)
    elif name == "commissionReport":
        merged.update(COMMISSION_DEFAULTS)
    merged.update(values or {})
    merged.update(kw)
    out = [str(msg_id)]
    if version is not None:
        out.append(str(version))
    _encode_items(layout, merged, out, sv)
    return out


def error_fields(req_id, code, text, sv=SERVER_VERSION):
    return encode("error", {"id": req_id, "errorCode": code, "errorString": text}, sv=sv)


# ---------------------------------------------------------------- requests

PLACE_ORDER = [
    ("sv<", 145, [("const", "version", "45")]), "orderId:i", "contract.conId:i",
    "contract.symbol:s", "contract.secType:s",
    "contract.lastTradeDateOrContractMonth:s", "contract.strike:d", "contract.right:s",
    "contract.multiplier:s", "contract.exchange:s", "contract.primaryExchange:s",
    "contract.currency:s", "contract.localSymbol:s", "contract.tradingClass:s",
    "contract.secIdType:s", "contract.secId:s",
    "order.action:s", "order.totalQuantity:q", "order.orderType:s", "order.lmtPrice:D",
    "order.auxPrice:D", "order.tif:s", "order.ocaGroup:s", "order.account:s",
    "order.openClose:s", "order.origin:i", "order.orderRef:s", "order.transmit:b",
    "order.parentId:i", "order.blockOrder:b", "order.sweepToFill:b", "order.displaySize:i",
    "order.triggerMethod:i", "order.outsideRth:b", "order.hidden:b", "sharesAllocation:k",
    "order.discretionaryAmt:d", "order.goodAfterTime:s", "order.goodTillDate:s",
    "order.faGroup:s", "order.faMethod:s", "order.faPercentage:s", "order.faProfile:s",
    ("sv", 103, ["order.modelCode:s"]), "order.shortSaleSlot:i", "order.designatedLocation:s",
    "order.exemptCode:i", "order.ocaType:i", "order.rule80A:s", "order.settlingFirm:s",
    "order.allOrNone:b", "order.minQty:I", "order.percentOffset:D", "order.eTradeOnly:b",
    "order.firmQuoteOnly:b", "order.nbboPriceCap:D", "order.auctionStrategy:i",
    "order.startingPrice:D", "order.stockRefPrice:D", "order.delta:D",
    "order.stockRangeLower:D", "order.stockRangeUpper:D",
    "order.overridePercentageConstraints:b", "order.volatility:D", "order.volatilityType:I",
    "order.deltaNeutralOrderType:s", "order.deltaNeutralAuxPrice:D",
    ("if", "order.deltaNeutralOrderType", _nonempty,
     ["order.deltaNeutralConId:i", "order.deltaNeutralSettlingFirm:s",
      "order.deltaNeutralClearingAccount:s", "order.deltaNeutralClearingIntent:s",
      "order.deltaNeutralOpenClose:s", "order.deltaNeutralShortSale:b",
      "order.deltaNeutralShortSaleSlot:i", "order.deltaNeutralDesignatedLocation:s"]),
    "order.continuousUpdate:b", "order.referencePriceType:I", "order.trailStopPrice:D",
    "order.trailingPercent:D", "order.scaleInitLevelSize:I", "order.scaleSubsLevelSize:I",
    "order.scalePriceIncrement:D",
    ("if", "order.scalePriceIncrement", _positive, SCALE_EXTRA),
    "order.scaleTable:s", "order.activeStartTime:s", "order.activeStopTime:s",
    "order.hedgeType:s",
    ("if", "order.hedgeType", _nonempty, ["order.hedgeParam:s"]),
    "order.optOutSmartRouting:b", "order.clearingAccount:s", "order.clearingIntent:s",
    "order.notHeld:b", "contract.deltaNeutralContract.present:b",
    ("if", "contract.deltaNeutralContract.present", _true, DELTA_NEUTRAL_CONTRACT),
    "order.algoStrategy:s",
    ("if", "order.algoStrategy", _nonempty, [("list", "order.algoParams", ["tag:s", "value:s"])]),
    "order.algoId:s", "order.whatIf:b", "order.orderMiscOptions:s", "order.solicited:b",
    "order.randomizeSize:b", "order.randomizePrice:b",
    ("sv", 102, [("list", "order.conditions", []), "order.adjustedOrderType:s",
                 "order.triggerPrice:D", "order.lmtPriceOffset:D", "order.adjustedStopPrice:D",
                 "order.adjustedStopLimitPrice:D", "order.adjustedTrailingAmount:D",
                 "order.adjustableTrailingUnit:i"]),
    ("sv", 105, ["order.extOperator:s"]),
    ("sv", 106, ["order.softDollarTier.name:s", "order.softDollarTier.value:s"]),
    ("sv", 111, ["order.cashQty:D"]),
    ("sv", 138, ["order.mifid2DecisionMaker:s", "order.mifid2DecisionAlgo:s"]),
    ("sv", 139, ["order.mifid2ExecutionTrader:s", "order.mifid2ExecutionAlgo:s"]),
    ("sv", 141, ["order.dontUseAutoPriceForHedge:b"]),
    ("sv", 145, ["order.isOmsContainer:b"]),
    ("sv", 148, ["order.discretionaryUpToLimitPrice:b"]),
    ("sv", 151, ["order.usePriceMgmtAlgo:b"]),
]

REQ_MKT_DATA = (
    ["tickerId:i"] + CONTRACT_BASE +
    ["contract.exchange:s", "contract.primaryExchange:s", "contract.currency:s",
     "contract.localSymbol:s", "contract.tradingClass:s",
     "contract.deltaNeutralContract.present:b",
     ("if", "contract.deltaNeutralContract.present", _true, DELTA_NEUTRAL_CONTRACT),
     "genericTickList:s", "snapshot:b", ("sv", 114, ["regulatorySnapshot:b"]),
     "mktDataOptions:s"])

# msgId -> (name, has version field, layout)
REQUESTS = {
    1: ("reqMktData", True, REQ_MKT_DATA),
    2: ("cancelMktData", True, ["tickerId:i"]),
    3: ("placeOrder", False, PLACE_ORDER),
    4: ("cancelOrder", True, ["orderId:i"]),
    7: ("reqExecutions", True, ["reqId:i", "filter.clientId:i", "filter.acctCode:s",
                                "filter.time:s", "filter.symbol:s", "filter.secType:s",
                                "filter.exchange:s", "filter.side:s"]),
    15: ("reqAutoOpenOrders", True, ["bAutoBind:b"]),
    16: ("reqAllOpenOrders", True, []),
    18: ("requestFA", True, ["faDataType:i"]),
    19: ("replaceFA", True, ["faDataType:i", "cxml:s", ("sv", 157, ["reqId:i"])]),
    49: ("reqCurrentTime", True, []),
    59: ("reqMarketDataType", True, ["marketDataType:i"]),
    61: ("reqPositions", True, []),
    71: ("startApi", True, ["clientId:i", "optionalCapabilities:s"]),
    76: ("reqAccountUpdatesMulti", True, ["reqId:i", "account:s", "modelCode:s",
                                          "ledgerAndNLV:b"]),
    99: ("reqCompletedOrders", False, ["apiOnly:b"]),
}
REQUEST_IDS = {name: mid for mid, (name, _, _) in REQUESTS.items()}


class Request:
    """One decoded client request: name, message id, labelled field texts and the raw fields."""

    def __init__(self, name, msg_id, values, fields, error=None):
        self.name = name
        self.msg_id = msg_id
        self.values = values
        self.fields = fields
        self.error = error
        self.time = None
        self.conn = None

    def get(self, label, default=""):
        return self.values.get(label, default)

    def int(self, label, default=0):
        try:
            return parse_int(self.values.get(label, ""), default)
        except ValueError:
            return default

    def float(self, label, default=0.0):
        try:
            return parse_float(self.values.get(label, ""), default)
        except ValueError:
            return default

    def __getitem__(self, label):
        return self.values[label]

    def __repr__(self):
        return "Request(%s, %r)" % (self.name, {k: v for k, v in self.values.items() if v != ""})


class _Cursor:
    def __init__(self, fields, start):
        self.fields = fields
        self.i = start

    def take(self):
        if self.i >= len(self.fields):
            raise ProtocolError("frame too short")
        v = self.fields[self.i]
        self.i += 1
        return v


def _decode_items(items, cur, values, sv):
    for item in items:
        if isinstance(item, str):
            label = item.rsplit(":", 1)[0]
            values[label] = cur.take()
        elif item[0] == "if":
            _, label, test, sub = item
            if test(values.get(label, "")):
                _decode_items(sub, cur, values, sv)
        elif item[0] in ("sv", "sv<"):
            _, n, sub = item
            if (sv >= n) == (item[0] == "sv"):
                _decode_items(sub, cur, values, sv)
        elif item[0] == "const":
            values[item[1]] = cur.take()
        elif item[0] == "list":
            _, label, sub = item
            count_text = cur.take()
            try:
                count = int(count_text or "0")
            except ValueError:
                raise ProtocolError("%s count %r is not a number" % (label, count_text))
            if count and not sub:
                raise ProtocolError("%s with elements is not supported" % label)
            if count < 0 or count > len(cur.fields):
                raise ProtocolError("%s count %d is not plausible" % (label, count))
            elements = []
            for _ in range(count):
                el = {}
                _decode_items(sub, cur, el, sv)
                elements.append(el)
            values[label] = elements


def decode_request(fields, sv=SERVER_VERSION):
    """A Request for one frame's fields as a server of version `sv` reads it; an unknown or
    malformed frame, or one that server does not know, still comes back, with `error` set, so
    that a test sees everything the client sent."""
    if not fields:
        return Request("empty", None, {}, fields, "empty frame")
    try:
        msg_id = int(fields[0])
    except ValueError:
        return Request("unknown", None, {}, fields, "message id %r" % fields[0])
    if msg_id not in REQUESTS:
        return Request("unknown", msg_id, {}, fields, "unknown message id %d" % msg_id)
    name, has_version, layout = REQUESTS[msg_id]
    if sv < REQUEST_MIN_VERSION.get(name, 0):
        return Request(name, msg_id, {}, fields,
                       "%s does not exist at server version %d" % (name, sv))
    values = {}
    cur = _Cursor(fields, 1)
    try:
        if has_version:
            values["version"] = cur.take()
        _decode_items(layout, cur, values, sv)
    except ProtocolError as e:
        return Request(name, msg_id, values, fields, str(e))
    err = None
    if cur.i != len(fields):
        err = "%d fields left over" % (len(fields) - cur.i)
    return Request(name, msg_id, values, fields, err)


def request_fields(name, values=None, version=None, sv=SERVER_VERSION):
    """Fields of a client request (for tests that play the client against the paper broker)."""
    msg_id = REQUEST_IDS[name]
    _, has_version, layout = REQUESTS[msg_id]
    out = [str(msg_id)]
    if has_version:
        out.append(str(version if version is not None else 1))
    _encode_items(layout, values or {}, out, sv)
    return out
