// decodeFrame: reads the message id, picks the message's decoder and turns its outcome into a
// DecodeResult. The decoders of the account, session and other small messages live here; orders and
// market data have their own files. The frame grammar is described in FRAMES.md.
#include "twsapi/decoder.h"

#include <string>

#include "twsapi/decode_messages.h"

namespace twsapi_detail {

// Builds one line from the message name, the failed field, a quoted sample of the bad text and the
// reason. With message "position", field "avgCost", text "1x" and no reason set, the result is:
// position avgCost: '1x' is bad. The field falls back to "?" and the quoted part is left out when
// there is no text, so a failure with few details still gives a readable line.
std::string FieldDecoder::failure() const {
    // The bad text is for a log line: keep it short and printable.
    const size_t kSampleMax = 32;
    std::string out = std::string(message_) + " " + (failedField_ ? failedField_ : "?") + ": ";
    if (!failedText_.empty()) {
        out += '\'';
        for (size_t i = 0; i < failedText_.size() && i < kSampleMax; ++i) {
            // Bytes outside 0x20 to 0x7e become dots, one for each byte, so control characters
            // cannot break up the log line. A byte 0xC3 is 195 as an unsigned char, fails the test
            // against 0x7f and is shown as a dot.
            unsigned char c = static_cast<unsigned char>(failedText_[i]);
            out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        // The dots go inside the closing quote and appear only when something was cut: a text of
        // 32 bytes is shown whole, one of 40 bytes as its first 32 and then the dots.
        if (failedText_.size() > kSampleMax) out += "...";
        out += "' ";
    }
    out += reason_ ? reason_ : "is bad";
    return out;
}

// Reads seven fields in wire order, so neither the order nor the number of calls may change on its
// own: decodePosition and decodePositionMulti both continue with the exchange right after the
// multiplier. It does not report success; the caller has to test d.ok() before it uses the
// contract.
void readContractHead(FieldDecoder& d, Contract* c) {
    d.readLong("contract.conId", &c->conId);
    d.readString("contract.symbol", &c->symbol);
    d.readString("contract.secType", &c->secType);
    d.readString("contract.lastTradeDateOrContractMonth", &c->lastTradeDateOrContractMonth);
    d.readDouble("contract.strike", &c->strike);
    d.readString("contract.right", &c->right);
    d.readString("contract.multiplier", &c->multiplier);
}

namespace {

// Several messages carry only a version and then a text or a request id.

bool decodeNextValidId(FieldDecoder& d, int, EWrapper* w) {
    // The decoders here follow one pattern: locals start with defaults, the fields are read in
    // wire order, and d.ok() is tested once, just before the callback. That single test is enough
    // only because a failed read leaves d not ok for the rest of the message. The wrapper
    // therefore gets a complete message or nothing. The unnamed int is the server version, kept so
    // that the function fits the Decoder type.
    int orderId = 0;
    d.skip("version");
    d.readInt("orderId", &orderId);
    if (!d.ok()) return false;
    w->nextValidId(orderId);
    return true;
}

bool decodeManagedAccounts(FieldDecoder& d, int, EWrapper* w) {
    std::string accountsList;
    d.skip("version");
    d.readString("accountsList", &accountsList);
    if (!d.ok()) return false;
    w->managedAccounts(accountsList);
    return true;
}

bool decodeCurrentTime(FieldDecoder& d, int, EWrapper* w) {
    // The version still has to be skipped although its value is not used, because fields are known
    // only by their position; without the skip the version would be read as the time.
    long time = 0;
    d.skip("version");
    d.readLong("time", &time);
    if (!d.ok()) return false;
    w->currentTime(time);
    return true;
}

// The text is delivered as sent. From server version 153 TWS may write characters outside ASCII
// as \uXXXX escapes; they are passed on unchanged rather than turned into bytes (a \u0000 would
// cut the text short wherever it is used as a C string).
bool decodeError(FieldDecoder& d, int, EWrapper* w) {
    int version = 0;
    // An error without an id in its frame, as in versions below 2, is delivered with id -1 and
    // code 0.
    int id = -1;
    int errorCode = 0;
    std::string errorString;
    d.readInt("version", &version);
    // If the version itself could not be read it is still 0 and the short layout is followed. That
    // does no harm, as the test of d.ok() below stops the delivery.
    if (version >= 2) {
        d.readInt("id", &id);
        d.readInt("errorCode", &errorCode);
    }
    d.readString("errorString", &errorString);
    if (!d.ok()) return false;
    w->error(id, errorCode, errorString);
    return true;
}

bool decodePosition(FieldDecoder& d, int, EWrapper* w) {
    int version = 0;
    std::string account;
    Contract contract;
    double position = 0;
    double avgCost = 0;
    // The version is kept here, not skipped, because it decides which fields are in the frame. A
    // version 1 frame has neither trading class nor average cost, version 2 adds the trading class
    // in the middle, and version 3 adds the average cost at the end.
    d.readInt("version", &version);
    d.readString("account", &account);
    readContractHead(d, &contract);
    d.readString("contract.exchange", &contract.exchange);
    d.readString("contract.currency", &contract.currency);
    d.readString("contract.localSymbol", &contract.localSymbol);
    if (version >= 2) d.readString("contract.tradingClass", &contract.tradingClass);
    d.readDecimal("position", &position);
    // Below version 3 the wrapper gets an average cost of 0, which it cannot tell from a cost of 0
    // that was sent.
    if (version >= 3) d.readDouble("avgCost", &avgCost);
    if (!d.ok()) return false;
    w->position(account, contract, position, avgCost);
    return true;
}

// Marks the end of the position list and has no data of its own. The version is still read past,
// so a frame without that field can be reported as bad instead of ending the list.
bool decodePositionEnd(FieldDecoder& d, int, EWrapper* w) {
    d.skip("version");
    if (!d.ok()) return false;
    w->positionEnd();
    return true;
}

// Has the same contract fields as decodePosition, but with no version tests: trading class and
// average cost are read in any case. The model code comes last on the wire although the callback
// takes it third, so the read order must not be adapted to the argument order.
bool decodePositionMulti(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string account;
    std::string modelCode;
    Contract contract;
    double position = 0;
    double avgCost = 0;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readString("account", &account);
    readContractHead(d, &contract);
    d.readString("contract.exchange", &contract.exchange);
    d.readString("contract.currency", &contract.currency);
    d.readString("contract.localSymbol", &contract.localSymbol);
    d.readString("contract.tradingClass", &contract.tradingClass);
    d.readDecimal("position", &position);
    d.readDouble("avgCost", &avgCost);
    d.readString("modelCode", &modelCode);
    if (!d.ok()) return false;
    w->positionMulti(reqId, account, modelCode, contract, position, avgCost);
    return true;
}

// Key and value are passed on as text. The value is not converted to a number here, so one that is
// not numeric does not make the frame bad.
bool decodeAccountUpdateMulti(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string account, modelCode, key, value, currency;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readString("account", &account);
    d.readString("modelCode", &modelCode);
    d.readString("key", &key);
    d.readString("value", &value);
    d.readString("currency", &currency);
    if (!d.ok()) return false;
    w->accountUpdateMulti(reqId, account, modelCode, key, value, currency);
    return true;
}

// Delivers one tag for one account per frame, with the value as text. The end of the list is a
// message of its own, which the table maps to accountSummaryEnd.
bool decodeAccountSummary(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string account, tag, value, currency;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readString("account", &account);
    d.readString("tag", &tag);
    d.readString("value", &value);
    d.readString("currency", &currency);
    if (!d.ok()) return false;
    w->accountSummary(reqId, account, tag, value, currency);
    return true;
}

bool decodeAccountValue(FieldDecoder& d, int, EWrapper* w) {
    int version = 0;
    std::string key, val, currency, accountName;
    d.readInt("version", &version);
    d.readString("key", &key);
    d.readString("val", &val);
    d.readString("currency", &currency);
    // Version 1 frames end after the currency; the account name is then delivered as an empty
    // string.
    if (version >= 2) d.readString("accountName", &accountName);
    if (!d.ok()) return false;
    w->updateAccountValue(key, val, currency, accountName);
    return true;
}

bool decodePortfolioValue(FieldDecoder& d, int, EWrapper* w) {
    int version = 0;
    Contract contract;
    double position = 0;
    double marketPrice = 0, marketValue = 0;
    double averageCost = 0, unrealizedPNL = 0, realizedPNL = 0;
    std::string accountName;
    // The version shapes the whole layout. A version 5 frame has no contract id, multiplier,
    // primary exchange or trading class, but does have the local symbol, the three cost and profit
    // fields and the account name. Each test must stay at its place among the reads, since one
    // field too many or too few shifts the meaning of those that follow.
    d.readInt("version", &version);
    // The contract fields are read one by one, not through readContractHead, because here the
    // contract id exists only from version 6 and the multiplier only from version 7.
    if (version >= 6) d.readLong("contract.conId", &contract.conId);
    d.readString("contract.symbol", &contract.symbol);
    d.readString("contract.secType", &contract.secType);
    d.readString("contract.lastTradeDateOrContractMonth", &contract.lastTradeDateOrContractMonth);
    d.readDouble("contract.strike", &contract.strike);
    d.readString("contract.right", &contract.right);
    if (version >= 7) {
        d.readString("contract.multiplier", &contract.multiplier);
        d.readString("contract.primaryExchange", &contract.primaryExchange);
    }
    d.readString("contract.currency", &contract.currency);
    if (version >= 2) d.readString("contract.localSymbol", &contract.localSymbol);
    if (version >= 8) d.readString("contract.tradingClass", &contract.tradingClass);
    d.readDecimal("position", &position);
    d.readDouble("marketPrice", &marketPrice);
    d.readDouble("marketValue", &marketValue);
    // In frames below version 3 these three amounts are absent and stay 0 in the callback.
    if (version >= 3) {
        d.readDouble("averageCost", &averageCost);
        d.readDouble("unrealizedPNL", &unrealizedPNL);
        d.readDouble("realizedPNL", &realizedPNL);
    }
    if (version >= 4) d.readString("accountName", &accountName);
    if (!d.ok()) return false;
    w->updatePortfolio(contract, position, marketPrice, marketValue, averageCost, unrealizedPNL,
                       realizedPNL, accountName);
    return true;
}

bool decodeAccountDownloadEnd(FieldDecoder& d, int, EWrapper* w) {
    std::string accountName;
    d.skip("version");
    d.readString("accountName", &accountName);
    if (!d.ok()) return false;
    w->accountDownloadEnd(accountName);
    return true;
}

bool decodeReceiveFa(FieldDecoder& d, int, EWrapper* w) {
    // The number is read into a plain int first and becomes the enum only after the range check.
    int faDataType = 0;
    std::string cxml;
    d.skip("version");
    d.readInt("faDataType", &faDataType);
    // Only the three kinds exist; any other number would not be a value of the enum.
    if (d.ok() && (faDataType < GROUPS || faDataType > ALIASES)) {
        // Rejecting puts the message on the same path as a failed read: d.ok() turns false,
        // nothing is delivered and decodeFrame takes its text from failure(). The test above asks
        // for d.ok() first, because after a failed read faDataType is not a number that was sent
        // and should not be reported as out of range.
        d.reject("faDataType", "is not 1, 2 or 3");
    }
    d.readString("cxml", &cxml);
    if (!d.ok()) return false;
    // The local variable hides the enum of the same name, so the cast needs the leading :: to find
    // the type.
    w->receiveFA(static_cast<::faDataType>(faDataType), cxml);
    return true;
}

bool decodeReplaceFaEnd(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string text;
    // This message has no version field. The request id directly follows the message id, and a
    // skip here would swallow it.
    d.readInt("reqId", &reqId);
    d.readString("text", &text);
    if (!d.ok()) return false;
    w->replaceFAEnd(reqId, text);
    return true;
}

// The message type is passed on as the number that was sent, without a range check; the receiver
// has to cope with values it does not know.
bool decodeNewsBulletins(FieldDecoder& d, int, EWrapper* w) {
    int msgId = 0, msgType = 0;
    std::string newsMessage, originExch;
    d.skip("version");
    d.readInt("msgId", &msgId);
    d.readInt("msgType", &msgType);
    d.readString("newsMessage", &newsMessage);
    d.readString("originExch", &originExch);
    if (!d.ok()) return false;
    w->updateNewsBulletin(msgId, msgType, newsMessage, originExch);
    return true;
}

// The verification messages send their success flag as the text "true" or "false".
bool decodeVerifyMessageApi(FieldDecoder& d, int, EWrapper* w) {
    std::string apiData;
    d.skip("version");
    d.readString("apiData", &apiData);
    if (!d.ok()) return false;
    w->verifyMessageAPI(apiData);
    return true;
}

bool decodeVerifyCompleted(FieldDecoder& d, int, EWrapper* w) {
    std::string isSuccessful, errorText;
    d.skip("version");
    d.readString("isSuccessful", &isSuccessful);
    d.readString("errorText", &errorText);
    if (!d.ok()) return false;
    // Only the exact text "true" counts as success. Another spelling such as "True" or "1" is
    // delivered as false and does not make the frame bad.
    w->verifyCompleted(isSuccessful == "true", errorText);
    return true;
}

bool decodeVerifyAndAuthMessageApi(FieldDecoder& d, int, EWrapper* w) {
    std::string apiData, xyzChallenge;
    d.skip("version");
    d.readString("apiData", &apiData);
    d.readString("xyzChallenge", &xyzChallenge);
    if (!d.ok()) return false;
    w->verifyAndAuthMessageAPI(apiData, xyzChallenge);
    return true;
}

// Uses the same layout and the same rule for the flag as decodeVerifyCompleted, but reports to a
// different callback.
bool decodeVerifyAndAuthCompleted(FieldDecoder& d, int, EWrapper* w) {
    std::string isSuccessful, errorText;
    d.skip("version");
    d.readString("isSuccessful", &isSuccessful);
    d.readString("errorText", &errorText);
    if (!d.ok()) return false;
    w->verifyAndAuthCompleted(isSuccessful == "true", errorText);
    return true;
}

// The groups arrive as one text field and are handed on unsplit.
bool decodeDisplayGroupList(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string groups;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readString("groups", &groups);
    if (!d.ok()) return false;
    w->displayGroupList(reqId, groups);
    return true;
}

bool decodeDisplayGroupUpdated(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string contractInfo;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readString("contractInfo", &contractInfo);
    if (!d.ok()) return false;
    w->displayGroupUpdated(reqId, contractInfo);
    return true;
}

// The XML document is a single field and is not parsed here, so a malformed document still counts
// as a well-formed frame.
bool decodeScannerParameters(FieldDecoder& d, int, EWrapper* w) {
    std::string xml;
    d.skip("version");
    d.readString("xml", &xml);
    if (!d.ok()) return false;
    w->scannerParameters(xml);
    return true;
}

bool decodeFundamentalData(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0;
    std::string data;
    d.skip("version");
    d.readInt("reqId", &reqId);
    d.readString("data", &data);
    if (!d.ok()) return false;
    w->fundamentalData(reqId, data);
    return true;
}

// Position, operation and side are delivered as the numbers sent. Nothing here limits them to a
// range, so a wrapper that uses the position as an index into its book must check it first.
bool decodeMarketDepth(FieldDecoder& d, int, EWrapper* w) {
    int id = 0, position = 0, operation = 0, side = 0, size = 0;
    double price = 0;
    d.skip("version");
    d.readInt("id", &id);
    d.readInt("position", &position);
    d.readInt("operation", &operation);
    d.readInt("side", &side);
    d.readDouble("price", &price);
    d.readInt("size", &size);
    if (!d.ok()) return false;
    w->updateMktDepth(id, position, operation, side, price, size);
    return true;
}

// The one decoder in this group that looks at the server version: the presence of its last field
// depends on the server, not on the version in the message.
bool decodeMarketDepthL2(FieldDecoder& d, int serverVersion, EWrapper* w) {
    int id = 0, position = 0, operation = 0, side = 0, size = 0;
    double price = 0;
    std::string marketMaker;
    bool isSmartDepth = false;
    d.skip("version");
    d.readInt("id", &id);
    d.readInt("position", &position);
    d.readString("marketMaker", &marketMaker);
    d.readInt("operation", &operation);
    d.readInt("side", &side);
    d.readDouble("price", &price);
    d.readInt("size", &size);
    // For an older server the flag is not in the frame and must not be read, or the read would run
    // past the last field and turn a good frame into a bad one. The callback then gets false.
    if (serverVersion >= kSmartDepth) d.readBool("isSmartDepth", &isSmartDepth);
    if (!d.ok()) return false;
    w->updateMktDepthL2(id, position, marketMaker, operation, side, price, size, isSmartDepth);
    return true;
}

bool decodeRealTimeBars(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0, count = 0;
    long time = 0, volume = 0;
    double open = 0, high = 0, low = 0, close = 0, wap = 0;
    d.skip("version");
    d.readInt("reqId", &reqId);
    // The time and the volume are read as long, the count of trades as int. The read order follows
    // the wire, where the volume stands before wap and the count, as it does in the callback.
    d.readLong("time", &time);
    d.readDouble("open", &open);
    d.readDouble("high", &high);
    d.readDouble("low", &low);
    d.readDouble("close", &close);
    d.readLong("volume", &volume);
    d.readDouble("wap", &wap);
    d.readInt("count", &count);
    if (!d.ok()) return false;
    w->realtimeBar(reqId, time, open, high, low, close, volume, wap, count);
    return true;
}

// Reads two lists, each preceded by its own count. The sets sort the entries and drop repeats, so
// strikes sent as 105, 100, 100 are delivered as 100, 105 and the size of a set can be smaller
// than the count sent.
bool decodeSecDefOptParameter(FieldDecoder& d, int, EWrapper* w) {
    int reqId = 0, underlyingConId = 0, count = 0;
    std::string exchange, tradingClass, multiplier;
    std::set<std::string> expirations;
    std::set<double> strikes;
    d.readInt("reqId", &reqId);
    d.readString("exchange", &exchange);
    d.readInt("underlyingConId", &underlyingConId);
    d.readString("tradingClass", &tradingClass);
    d.readString("multiplier", &multiplier);
    d.readCount("expirationsCount", &count);
    // Testing d.ok() in each round ends the loop at the first bad or absent field, so a count far
    // larger than the frame's contents does not keep the loop running. An entry inserted after a
    // failed read is harmless, as the set is then not delivered.
    for (int i = 0; i < count && d.ok(); ++i) {
        std::string expiration;
        d.readString("expiration", &expiration);
        expirations.insert(std::move(expiration));
    }
    // The same count variable is used again. Should this read fail, the number of expirations
    // could still be in it, but the loop below does not start because d.ok() is false.
    d.readCount("strikesCount", &count);
    for (int i = 0; i < count && d.ok(); ++i) {
        double strike = 0;
        d.readDouble("strike", &strike);
        strikes.insert(strike);
    }
    if (!d.ok()) return false;
    w->securityDefinitionOptionalParameter(reqId, exchange, underlyingConId, tradingClass,
                                           multiplier, expirations, strikes);
    return true;
}

// Messages that carry a version and a request id, and nothing else.
template <void (EWrapper::*callback)(int)>
bool decodeVersionAndReqId(FieldDecoder& d, int, EWrapper* w) {
    // The callback is a template argument and not a parameter, so each instance has the plain
    // Decoder signature and can stand in the table beside the handwritten functions.
    int reqId = 0;
    d.skip("version");
    d.readInt("reqId", &reqId);
    if (!d.ok()) return false;
    (w->*callback)(reqId);
    return true;
}

// Messages that carry a request id only.
template <void (EWrapper::*callback)(int)>
bool decodeReqId(FieldDecoder& d, int, EWrapper* w) {
    // Differs from decodeVersionAndReqId only in not skipping a version. Choosing the wrong one of
    // the two in the table would take the version for the request id, or miss the id altogether.
    int reqId = 0;
    d.readInt("reqId", &reqId);
    if (!d.ok()) return false;
    (w->*callback)(reqId);
    return true;
}

// Messages that carry only their version, or nothing at all.
template <void (EWrapper::*callback)(), bool hasVersion>
bool decodeBare(FieldDecoder& d, int, EWrapper* w) {
    // With hasVersion false nothing is read at all; d.ok() then still holds from the message id
    // that decodeFrame has read.
    if (hasVersion) d.skip("version");
    if (!d.ok()) return false;
    (w->*callback)();
    return true;
}

// The common signature of the table's functions. A decoder returns false only after d has recorded
// a failure, because decodeFrame then asks d for the text of the report.
typedef bool (*Decoder)(FieldDecoder& d, int serverVersion, EWrapper* w);

// One row of the message table. The name is a string literal, so it stays valid for as long as a
// FieldDecoder or a caller holds on to the pointer.
struct MessageEntry {
    int id;
    const char* name;  // the callback it produces, for failure reports
    Decoder decode;    // kSkip: known, and skipped unread
};

// The session's callbacks for these messages do nothing: decoding them would cost time and could
// only report faults in data no one reads. They stay known ids, so they are not reported as
// unknown either.
const Decoder kSkip = nullptr;

// To support a further message, add a row with its id, callback name and decoder. The order of the
// rows does not matter, as findMessage indexes them by id, but an id may appear only once: of two
// rows with the same id the later one would win. Replacing kSkip by a decoder is what turns a
// skipped message into a delivered one.
const MessageEntry kMessages[] = {
    {TICK_PRICE, "tickPrice", decodeTickPrice},
    {TICK_SIZE, "tickSize", kSkip},
    {ORDER_STATUS, "orderStatus", decodeOrderStatus},
    {ERR_MSG, "error", decodeError},
    {OPEN_ORDER, "openOrder", decodeOpenOrder},
    {ACCT_VALUE, "updateAccountValue", decodeAccountValue},
    {PORTFOLIO_VALUE, "updatePortfolio", decodePortfolioValue},
    {ACCT_UPDATE_TIME, "updateAccountTime", kSkip},
    {NEXT_VALID_ID, "nextValidId", decodeNextValidId},
    {EXECUTION_DATA, "execDetails", decodeExecDetails},
    {MARKET_DEPTH, "updateMktDepth", decodeMarketDepth},
    {MARKET_DEPTH_L2, "updateMktDepthL2", decodeMarketDepthL2},
    {NEWS_BULLETINS, "updateNewsBulletin", decodeNewsBulletins},
    {MANAGED_ACCTS, "managedAccounts", decodeManagedAccounts},
    {RECEIVE_FA, "receiveFA", decodeReceiveFa},
    {SCANNER_PARAMETERS, "scannerParameters", decodeScannerParameters},
    {TICK_OPTION_COMPUTATION, "tickOptionComputation", decodeTickOptionComputation},
    {TICK_GENERIC, "tickGeneric", decodeTickGeneric},
    {TICK_STRING, "tickString", kSkip},
    {TICK_EFP, "tickEFP", decodeTickEfp},
    {CURRENT_TIME, "currentTime", decodeCurrentTime},
    {REAL_TIME_BARS, "realtimeBar", decodeRealTimeBars},
    {FUNDAMENTAL_DATA, "fundamentalData", decodeFundamentalData},
    {CONTRACT_DATA_END, "contractDetailsEnd", decodeVersionAndReqId<&EWrapper::contractDetailsEnd>},
    {OPEN_ORDER_END, "openOrderEnd", decodeBare<&EWrapper::openOrderEnd, true>},
    {ACCT_DOWNLOAD_END, "accountDownloadEnd", decodeAccountDownloadEnd},
    {EXECUTION_DATA_END, "execDetailsEnd", decodeVersionAndReqId<&EWrapper::execDetailsEnd>},
    {DELTA_NEUTRAL_VALIDATION, "deltaNeutralValidation", kSkip},
    {TICK_SNAPSHOT_END, "tickSnapshotEnd", decodeTickSnapshotEnd},
    {MARKET_DATA_TYPE, "marketDataType", decodeMarketDataType},
    {COMMISSION_REPORT, "commissionReport", decodeCommissionReport},
    {POSITION_DATA, "position", decodePosition},
    {POSITION_END, "positionEnd", decodePositionEnd},
    {ACCOUNT_SUMMARY, "accountSummary", decodeAccountSummary},
    {ACCOUNT_SUMMARY_END, "accountSummaryEnd", decodeVersionAndReqId<&EWrapper::accountSummaryEnd>},
    {VERIFY_MESSAGE_API, "verifyMessageAPI", decodeVerifyMessageApi},
    {VERIFY_COMPLETED, "verifyCompleted", decodeVerifyCompleted},
    {DISPLAY_GROUP_LIST, "displayGroupList", decodeDisplayGroupList},
    {DISPLAY_GROUP_UPDATED, "displayGroupUpdated", decodeDisplayGroupUpdated},
    {VERIFY_AND_AUTH_MESSAGE_API, "verifyAndAuthMessageAPI", decodeVerifyAndAuthMessageApi},
    {VERIFY_AND_AUTH_COMPLETED, "verifyAndAuthCompleted", decodeVerifyAndAuthCompleted},
    {POSITION_MULTI, "positionMulti", decodePositionMulti},
    {POSITION_MULTI_END, "positionMultiEnd", decodeVersionAndReqId<&EWrapper::positionMultiEnd>},
    {ACCOUNT_UPDATE_MULTI, "accountUpdateMulti", decodeAccountUpdateMulti},
    {ACCOUNT_UPDATE_MULTI_END, "accountUpdateMultiEnd",
     decodeVersionAndReqId<&EWrapper::accountUpdateMultiEnd>},
    {SECURITY_DEFINITION_OPTION_PARAMETER, "securityDefinitionOptionalParameter",
     decodeSecDefOptParameter},
    {SECURITY_DEFINITION_OPTION_PARAMETER_END, "securityDefinitionOptionalParameterEnd",
     decodeReqId<&EWrapper::securityDefinitionOptionalParameterEnd>},
    {SOFT_DOLLAR_TIERS, "softDollarTiers", kSkip},
    {FAMILY_CODES, "familyCodes", kSkip},
    {MKT_DEPTH_EXCHANGES, "mktDepthExchanges", kSkip},
    {TICK_REQ_PARAMS, "tickReqParams", kSkip},
    {SMART_COMPONENTS, "smartComponents", kSkip},
    {NEWS_ARTICLE, "newsArticle", kSkip},
    {TICK_NEWS, "tickNews", kSkip},
    {NEWS_PROVIDERS, "newsProviders", kSkip},
    {HISTORICAL_NEWS, "historicalNews", kSkip},
    {HISTORICAL_NEWS_END, "historicalNewsEnd", kSkip},
    {HEAD_TIMESTAMP, "headTimestamp", kSkip},
    {HISTOGRAM_DATA, "histogramData", kSkip},
    {REROUTE_MKT_DATA_REQ, "rerouteMktDataReq", kSkip},
    {REROUTE_MKT_DEPTH_REQ, "rerouteMktDepthReq", kSkip},
    {MARKET_RULE, "marketRule", kSkip},
    {PNL, "pnl", kSkip},
    {PNL_SINGLE, "pnlSingle", kSkip},
    {ORDER_BOUND, "orderBound", kSkip},
    {COMPLETED_ORDER, "completedOrder", decodeCompletedOrder},
    {COMPLETED_ORDERS_END, "completedOrdersEnd", decodeBare<&EWrapper::completedOrdersEnd, false>},
    {REPLACE_FA_END, "replaceFAEnd", decodeReplaceFaEnd},
};

// Bounds the lookup array in findMessage. An id added to the table must lie between 0 and this
// number, so raise it together with a larger id.
const int kMessageIdMax = 127;

// Message id -> entry, built once; ids without an entry (and ids out of range) are unknown.
const MessageEntry* findMessage(int id) {
    // The array has 128 slots, for ids 0 to 127, and starts with null pointers, which is how an id
    // without a row comes out as unknown.
    struct Index {
        const MessageEntry* byId[kMessageIdMax + 1] = {};
        Index() {
            // The id is used as an index without a check, so this relies on the table keeping
            // within kMessageIdMax. The stored pointers stay valid because kMessages lives for the
            // whole program.
            for (const MessageEntry& entry : kMessages) byId[entry.id] = &entry;
        }
    };
    // Built on the first call; the language guarantees that this happens once even if several
    // threads arrive together. Afterwards it is only read.
    static const Index index;
    // The id comes from the frame and can be any int, so it is checked before it is used as an
    // index: 127 is looked up, 128 and -1 give null.
    if (id < 0 || id > kMessageIdMax) return nullptr;
    return index.byId[id];
}

}  // namespace

// Goes from the cheap checks to the costly ones: termination, message id, table row, and only then
// the decoder with its callback. The wrapper is called from within this function, before it
// returns Ok. The pointer what may be null if the caller does not want the text, and it is left
// untouched on Ok.
DecodeResult decodeFrame(const char* data, size_t length, int serverVersion, EWrapper* wrapper,
                         std::string* what) {
    // Every field ends with a NUL, the last one included; bytes after the last NUL mean the frame
    // was cut or mis-split, and nothing in it can be trusted.
    if (length > 0 && data[length - 1] != '\0') {
        if (what) *what = "frame: the last field is not terminated";
        return DecodeResult::BadMessage;
    }
    FieldDecoder d(data, length);
    int id = 0;
    // No message name has been set at this point, so a failure here is reported under whatever
    // name a new FieldDecoder starts with.
    d.readInt("message id", &id);
    if (!d.ok()) {
        if (what) *what = d.failure();
        return DecodeResult::BadMessage;
    }
    const MessageEntry* entry = findMessage(id);
    if (entry == nullptr) {
        // Only the number is given, since an id without a row has no name to report.
        if (what) *what = std::to_string(id);
        return DecodeResult::UnknownId;
    }
    // This test must come before the call below: kSkip is a null function pointer. It also comes
    // before any field after the id is read, so damage further on in a skipped frame goes
    // unnoticed.
    if (entry->decode == kSkip) {
        if (what) *what = entry->name;
        return DecodeResult::Skipped;
    }
    // The name has to be set before decoding, because failure() puts it at the front of the text.
    d.setMessage(entry->name);
    if (!entry->decode(d, serverVersion, wrapper)) {
        if (what) *what = d.failure();
        return DecodeResult::BadMessage;
    }
    return DecodeResult::Ok;
}

}  // namespace twsapi_detail
