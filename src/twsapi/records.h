// Records exchanged with TWS, under the broker library's own type and field names so that the
// session code reads in the library's terms. Defaults are the library's: an unset double is
// UNSET_DOUBLE and an unset integer UNSET_INTEGER, and both travel as an empty field.
#pragma once

#include <cfloat>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Both ids are plain `long`, so their width follows the platform: 64 bits on 64-bit Linux, 32 bits
// where `long` is that short. The compiler treats them as one type and will not catch an order id
// passed where a ticker id is meant.
typedef long TickerId;
typedef long OrderId;
typedef int TickType;

// The largest finite double, not a NaN, so `==` finds it reliably. Test for it before any
// arithmetic: an unset price would otherwise enter a sum or a comparison as a huge real number.
const double UNSET_DOUBLE = DBL_MAX;
const int UNSET_INTEGER = INT_MAX;
const long long UNSET_LONG = LLONG_MAX;

// faDataType of requestFA / replaceFA / receiveFA.
enum faDataType { GROUPS = 1, PROFILES = 2, ALIASES = 3 };

// Codes the client layer itself reports through EWrapper::error. These numbers are shared with
// every TWS client and with TWS's documentation; they must not change.
enum ClientErrorCode {
    ALREADY_CONNECTED = 501,
    CONNECT_FAIL = 502,
    UPDATE_TWS = 503,
    NOT_CONNECTED = 504,
    // The reader reports this once for each unknown id and keeps the connection; later messages of
    // the same id are skipped silently.
    UNKNOWN_ID = 505,
    UNSUPPORTED_VERSION = 506,
    // Ends the connection, since a length that cannot be right leaves no way to find where the
    // next frame starts.
    BAD_LENGTH = 507,
    // Costs only the one message: its frame boundaries were good, so the reader goes on with the
    // next frame.
    BAD_MESSAGE = 508,
    // Reported when a read fails for a reason other than an interruption or an empty socket. An
    // orderly close by TWS carries no code and shows up as connectionClosed alone.
    SOCKET_EXCEPTION = 509,
    FAIL_SEND_REQMKT = 510,
    FAIL_SEND_ORDER = 512,
    FAIL_SEND_ACCT = 513,
    FAIL_SEND_EXEC = 515,
};

// The two-argument constructor would suppress the implicit default one, so that one is declared
// explicitly for code that fills the fields afterwards.
struct TagValue {
    TagValue() = default;
    TagValue(const std::string& t, const std::string& v) : tag(t), value(v) {}
    std::string tag;
    std::string value;
};
typedef std::shared_ptr<TagValue> TagValueSPtr;
typedef std::vector<TagValueSPtr> TagValueList;
// The list and its entries are both held by shared pointers. A default member of this type is
// null, which differs from an empty list, so check it before use; a change made through one holder
// is seen by the others.
typedef std::shared_ptr<TagValueList> TagValueListSPtr;

struct ComboLeg {
    long conId = 0;
    long ratio = 0;
    std::string action;
    std::string exchange;
    long openClose = 0;
    long shortSaleSlot = 0;
    std::string designatedLocation;
    // Starts at -1, so neither a test for 0 nor one for UNSET_INTEGER recognises the untouched
    // value. Order::exemptCode starts the same way.
    int exemptCode = -1;
};
typedef std::shared_ptr<ComboLeg> ComboLegSPtr;
typedef std::vector<ComboLegSPtr> ComboLegList;
typedef std::shared_ptr<ComboLegList> ComboLegListSPtr;

struct DeltaNeutralContract {
    long conId = 0;
    double delta = 0;
    double price = 0;
};

// Copies are shallow in two places: comboLegs shares the same legs between copies, and
// deltaNeutralContract copies just the address. What that address points to must outlive each copy
// that still reads it. To change the legs of one copy alone, build a new list for it.
struct Contract {
    long conId = 0;
    std::string symbol;
    std::string secType;
    std::string lastTradeDateOrContractMonth;
    // Starts at 0 rather than UNSET_DOUBLE, so a contract without a strike and one with a strike
    // of 0 look the same here.
    double strike = 0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primaryExchange;
    std::string currency;
    std::string localSymbol;
    std::string tradingClass;
    bool includeExpired = false;
    std::string secIdType;
    std::string secId;
    std::string comboLegsDescrip;
    ComboLegListSPtr comboLegs;
    DeltaNeutralContract* deltaNeutralContract = nullptr;  // not owned, as in the library
};

// Holds its Contract by value, so copying the details brings the shallow copying of Contract with
// it. secIdList is shared between copies as well and is null until a list is assigned.
struct ContractDetails {
    Contract contract;
    std::string marketName;
    double minTick = 0;
    std::string orderTypes;
    std::string validExchanges;
    long priceMagnifier = 0;
    // An int, while Contract::conId is a long. Copying this into a conId loses nothing, but the
    // other direction can narrow the value.
    int underConId = 0;
    std::string longName;
    std::string contractMonth;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string timeZoneId;
    std::string tradingHours;
    std::string liquidHours;
    std::string evRule;
    double evMultiplier = 0;
    int mdSizeMultiplier = 0;
    // Starts at 0, whereas DepthMktDataDescription::aggGroup starts at UNSET_INTEGER; a shared
    // "was it given" test would be wrong for one of the two.
    int aggGroup = 0;
    std::string underSymbol;
    std::string underSecType;
    std::string marketRuleIds;
    std::string realExpirationDate;
    std::string lastTradeTime;
    TagValueListSPtr secIdList;
    // bond fields
    std::string cusip;
    std::string ratings;
    std::string descAppend;
    std::string bondType;
    std::string couponType;
    bool callable = false;
    bool putable = false;
    double coupon = 0;
    bool convertible = false;
    std::string maturity;
    std::string issueDate;
    std::string nextOptionDate;
    std::string nextOptionType;
    bool nextOptionPartial = false;
    std::string notes;
};

struct SoftDollarTier {
    SoftDollarTier() = default;
    SoftDollarTier(const std::string& n, const std::string& v, const std::string& d)
        : name(n), value(v), displayName(d) {}
    std::string name;
    std::string value;
    std::string displayName;
};

// Carries a price and nothing to identify the leg. The legs themselves are ComboLeg records in the
// Contract, while these prices hang on the Order.
struct OrderComboLeg {
    double price = UNSET_DOUBLE;
};
typedef std::shared_ptr<OrderComboLeg> OrderComboLegSPtr;
typedef std::vector<OrderComboLegSPtr> OrderComboLegList;
typedef std::shared_ptr<OrderComboLegList> OrderComboLegListSPtr;

// A default Order mixes several forms of "not given": UNSET_DOUBLE or UNSET_INTEGER, 0, -1, an
// empty string and a null list. Check the initializer of a field before testing it or adding one
// like it, since 0 means "nothing" in some fields and a real value in others. Copies share the
// parameter lists and the combo leg prices, so editing those through one copy changes the other.
struct Order {
    // identification
    long orderId = 0;
    long clientId = 0;
    // The permanent id has three widths in these records: long here, int in Execution, long long
    // in parentPermId. Compare them in the widest type and avoid assigning to a narrower one.
    long permId = 0;

    // main order fields
    std::string action;
    // A double because quantities can be fractional; it starts at 0, so a forgotten quantity is
    // not marked as unset.
    double totalQuantity = 0;
    std::string orderType;
    // Unset and 0 are different here: 0 is a price that would be sent as such, while the unset
    // value travels as an empty field.
    double lmtPrice = UNSET_DOUBLE;
    double auxPrice = UNSET_DOUBLE;

    // extended order fields
    std::string tif;
    std::string activeStartTime;
    std::string activeStopTime;
    std::string ocaGroup;
    int ocaType = 0;
    std::string orderRef;
    // The one flag of Order that starts as true: an order goes live unless the caller clears this,
    // for example to hold a parent until its child orders are placed.
    bool transmit = true;
    // 0 means no parent; a child order carries the orderId of its parent here.
    long parentId = 0;
    bool blockOrder = false;
    bool sweepToFill = false;
    int displaySize = 0;
    int triggerMethod = 0;
    bool outsideRth = false;
    bool hidden = false;
    std::string goodAfterTime;
    std::string goodTillDate;
    std::string rule80A;
    bool allOrNone = false;
    int minQty = UNSET_INTEGER;
    double percentOffset = UNSET_DOUBLE;
    bool overridePercentageConstraints = false;
    double trailStopPrice = UNSET_DOUBLE;
    double trailingPercent = UNSET_DOUBLE;

    // financial advisors
    std::string faGroup;
    std::string faProfile;
    std::string faMethod;
    std::string faPercentage;

    // institutional (ie non-cleared) only
    std::string openClose;
    int origin = 0;  // 0 customer, 1 firm
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;

    // SMART routing only
    double discretionaryAmt = 0;
    bool eTradeOnly = false;
    bool firmQuoteOnly = false;
    double nbboPriceCap = UNSET_DOUBLE;
    bool optOutSmartRouting = false;

    // BOX exchange orders only
    int auctionStrategy = 0;
    double startingPrice = UNSET_DOUBLE;
    double stockRefPrice = UNSET_DOUBLE;
    // Unset by default, unlike DeltaNeutralContract::delta, which starts at 0.
    double delta = UNSET_DOUBLE;

    // pegged to stock and VOL orders only
    double stockRangeLower = UNSET_DOUBLE;
    double stockRangeUpper = UNSET_DOUBLE;

    bool randomizeSize = false;
    bool randomizePrice = false;

    // volatility orders only
    double volatility = UNSET_DOUBLE;
    int volatilityType = UNSET_INTEGER;
    std::string deltaNeutralOrderType;
    double deltaNeutralAuxPrice = UNSET_DOUBLE;
    // 0 stands for no contract, although the neighbouring deltaNeutralAuxPrice uses UNSET_DOUBLE
    // for the same purpose.
    long deltaNeutralConId = 0;
    std::string deltaNeutralSettlingFirm;
    std::string deltaNeutralClearingAccount;
    std::string deltaNeutralClearingIntent;
    std::string deltaNeutralOpenClose;
    bool deltaNeutralShortSale = false;
    int deltaNeutralShortSaleSlot = 0;
    std::string deltaNeutralDesignatedLocation;
    bool continuousUpdate = false;
    int referencePriceType = UNSET_INTEGER;

    // combo orders only
    double basisPoints = UNSET_DOUBLE;
    int basisPointsType = UNSET_INTEGER;

    // scale orders only
    int scaleInitLevelSize = UNSET_INTEGER;
    int scaleSubsLevelSize = UNSET_INTEGER;
    double scalePriceIncrement = UNSET_DOUBLE;
    double scalePriceAdjustValue = UNSET_DOUBLE;
    int scalePriceAdjustInterval = UNSET_INTEGER;
    double scaleProfitOffset = UNSET_DOUBLE;
    bool scaleAutoReset = false;
    int scaleInitPosition = UNSET_INTEGER;
    int scaleInitFillQty = UNSET_INTEGER;
    bool scaleRandomPercent = false;
    std::string scaleTable;

    // hedge orders only
    std::string hedgeType;
    std::string hedgeParam;

    // clearing info
    std::string account;
    std::string settlingFirm;
    std::string clearingAccount;
    std::string clearingIntent;

    // algo orders only
    std::string algoStrategy;
    // Null until the caller assigns a list, as are smartComboRoutingParams, orderComboLegs and
    // orderMiscOptions; code that walks them must check first.
    TagValueListSPtr algoParams;
    TagValueListSPtr smartComboRoutingParams;
    std::string algoId;

    // what-if
    bool whatIf = false;

    // not held
    bool notHeld = false;
    bool solicited = false;

    // models
    std::string modelCode;

    // order combo legs
    OrderComboLegListSPtr orderComboLegs;
    TagValueListSPtr orderMiscOptions;

    // pegged to benchmark
    long referenceContractId = 0;
    // This amount and referenceChangeAmount start at 0, but the trigger and adjusted prices below
    // start unset, so the benchmark group cannot be tested with one rule.
    double peggedChangeAmount = 0;
    bool isPeggedChangeAmountDecrease = false;
    double referenceChangeAmount = 0;
    std::string referenceExchangeId;
    std::string adjustedOrderType;
    double triggerPrice = UNSET_DOUBLE;
    double adjustedStopPrice = UNSET_DOUBLE;
    double adjustedStopLimitPrice = UNSET_DOUBLE;
    double adjustedTrailingAmount = UNSET_DOUBLE;
    int adjustableTrailingUnit = 0;
    double lmtPriceOffset = UNSET_DOUBLE;

    // conditions are not supported by this client: always sent as none, and an order that
    // carries some is reported as a bad message
    bool conditionsCancelOrder = false;
    bool conditionsIgnoreRth = false;

    // ext operator
    std::string extOperator;

    // Held by value, so it always exists; no tier chosen shows as three empty strings, not as a
    // null.
    SoftDollarTier softDollarTier;

    // native cash quantity
    double cashQty = UNSET_DOUBLE;

    // The two decision fields and the two execution fields belong to different protocol steps,
    // kDecisionMaker (138) and kMifidExecution (139): a server at 138 knows the first pair but not
    // the second.
    std::string mifid2DecisionMaker;
    std::string mifid2DecisionAlgo;
    std::string mifid2ExecutionTrader;
    std::string mifid2ExecutionAlgo;

    // A negative flag: false leaves automatic pricing of the hedge on, and true turns it off.
    bool dontUseAutoPriceForHedge = false;
    bool isOmsContainer = false;
    bool discretionaryUpToLimitPrice = false;

    std::string autoCancelDate;
    // Starts unset so that a reported fill of 0 can be told from no report at all.
    double filledQuantity = UNSET_DOUBLE;
    int refFuturesConId = 0;
    bool autoCancelParent = false;
    std::string shareholder;
    bool imbalanceOnly = false;
    bool routeMarketableToBbo = false;
    long long parentPermId = 0;

    // unset: empty field; otherwise 0 or 1
    int usePriceMgmtAlgo = UNSET_INTEGER;
};

// The margin and equity figures stay text, so an empty one remains distinct from "0"; convert them
// before calculating. The commissions are doubles and need the UNSET_DOUBLE test instead.
struct OrderState {
    std::string status;

    std::string initMarginBefore;
    std::string maintMarginBefore;
    std::string equityWithLoanBefore;
    std::string initMarginChange;
    std::string maintMarginChange;
    std::string equityWithLoanChange;
    std::string initMarginAfter;
    std::string maintMarginAfter;
    std::string equityWithLoanAfter;

    double commission = UNSET_DOUBLE;
    double minCommission = UNSET_DOUBLE;
    double maxCommission = UNSET_DOUBLE;
    std::string commissionCurrency;

    std::string warningText;

    std::string completedTime;
    std::string completedStatus;
};

// One fill of an order. execId is the key that joins it to its CommissionReport; shares and price
// describe this fill, while cumQty and avgPrice describe the order up to and including it.
struct Execution {
    std::string execId;
    std::string time;
    std::string acctNumber;
    std::string exchange;
    std::string side;
    double shares = 0;
    double price = 0;
    int permId = 0;
    long clientId = 0;
    long orderId = 0;
    int liquidation = 0;
    double cumQty = 0;
    double avgPrice = 0;
    std::string orderRef;
    std::string evRule;
    double evMultiplier = 0;
    std::string modelCode;
    int lastLiquidity = 0;
};

// Which executions reqExecutions asks for; an empty text matches every value. The client id goes
// out as a number even when it filters nothing (0).
struct ExecutionFilter {
    long clientId = 0;
    std::string acctCode;
    std::string time;  // "yyyymmdd hh:mm:ss": executions from then on
    std::string symbol;
    std::string secType;
    std::string exchange;
    std::string side;
};

// Has no order or account field, so it is matched to its fill through execId. Its amounts start at
// 0, unlike OrderState::commission, so 0 does not prove that a value was received.
struct CommissionReport {
    std::string execId;
    double commission = 0;
    std::string currency;
    double realizedPNL = 0;
    double yield = 0;
    int yieldRedemptionDate = 0;  // YYYYMMDD
};

// Bit flags of a tickPrice frame's attribute mask: 0 canAutoExecute, 1 pastLimit, 2 preOpen.
struct TickAttrib {
    // For example a mask of 5 is binary 101: bits 0 and 2 are set, giving canAutoExecute and
    // preOpen true and pastLimit false.
    bool canAutoExecute = false;
    bool pastLimit = false;
    bool preOpen = false;
};

struct TickAttribLast {
    bool pastLimit = false;
    bool unreported = false;
};

struct TickAttribBidAsk {
    bool bidPastLow = false;
    bool askPastHigh = false;
};

// The prices are declared high, low, open, close, not in the usual open-first order. Assign them
// by name: a positional {time, 10, 12, 9, 11} meant as open, high, low, close would compile and
// yield high 10, low 12, open 9.
struct Bar {
    std::string time;
    double high = 0;
    double low = 0;
    double open = 0;
    double close = 0;
    double wap = 0;
    long long volume = 0;
    int count = 0;
};

struct FamilyCode {
    std::string accountID;
    std::string familyCodeStr;
};

struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivativeSecTypes;
};

struct DepthMktDataDescription {
    std::string exchange;
    std::string secType;
    std::string listingExch;
    std::string serviceDataType;
    int aggGroup = UNSET_INTEGER;
};

struct NewsProvider {
    std::string providerCode;
    std::string providerName;
};

struct HistogramEntry {
    double price = 0;
    long long size = 0;
};
typedef std::vector<HistogramEntry> HistogramDataVector;

// One step of a price ladder: the increment holds from lowEdge up to the lowEdge of the next
// entry. With {0, 0.0001} and {1, 0.01}, a price of 0.5 moves by 0.0001 and a price of 2 by 0.01.
struct PriceIncrement {
    double lowEdge = 0;
    double increment = 0;
};

struct HistoricalTick {
    long long time = 0;
    double price = 0;
    long long size = 0;
};

// Bid comes before ask in both the prices and the sizes, and neighbours share a type, so swapped
// positional values would not be caught by the compiler.
struct HistoricalTickBidAsk {
    long long time = 0;
    TickAttribBidAsk tickAttribBidAsk;
    double priceBid = 0;
    double priceAsk = 0;
    long long sizeBid = 0;
    long long sizeAsk = 0;
};

struct HistoricalTickLast {
    long long time = 0;
    TickAttribLast tickAttribLast;
    double price = 0;
    long long size = 0;
    std::string exchange;
    std::string specialConditions;
};

// Keyed by bit number, with the exchange name and its one-letter code as the value. Each bit has
// one entry: `insert` keeps an existing one, while `operator[]` lets an assignment replace it.
typedef std::map<int, std::pair<std::string, char>> SmartComponentsMap;
