// The fixed numbers of the TWS API socket protocol, one home for the reader and the writer: the
// ids of the messages TWS sends, the ids of the requests this client sends, and the server
// versions at which a message or a field appeared. Fixed by the protocol; they must not change.
#pragma once

namespace twsapi {

// The server versions this client speaks, and how the hand-shake announces them.
const int kMinServerVersion = 100;
const int kMaxServerVersion = 157;
const char kVersionText[] = "v100..157";

// Messages a second TWS accepts from a client; it answers more with error 100 and a disconnect.
const double kTwsMaxMessageRate = 50;

// Server versions at which a request or a message gained or lost fields, or appeared, within the
// range this client accepts.
enum ServerVersion {
    kFractionalPositions = 101,
    kPeggedToBenchmark = 102,
    kModelsSupport = 103,
    kExtOperator = 105,
    kSoftDollarTier = 106,
    kPastLimit = 109,
    kCashQty = 111,
    kRegulatorySnapshot = 114,
    kServiceDataType = 120,
    kAggGroup = 121,
    kUnrealizedPnl = 129,
    kMarketCapPrice = 131,
    kPreOpenBidAsk = 132,
    kRealizedPnl = 135,
    kLastLiquidity = 136,
    kDecisionMaker = 138,
    kMifidExecution = 139,
    kAutoPriceForHedge = 141,
    kWhatIfExtFields = 142,
    kOrderContainer = 145,
    kSmartDepth = 146,
    kDPegOrders = 148,
    kCompletedOrders = 150,
    kPriceMgmtAlgo = 151,
    kPriceBasedVolatility = 156,
    kReplaceFaEnd = 157,
};

// Ids of the messages TWS sends.
enum InMsgId {
    TICK_PRICE = 1,
    TICK_SIZE = 2,
    ORDER_STATUS = 3,
    ERR_MSG = 4,
    OPEN_ORDER = 5,
    ACCT_VALUE = 6,
    PORTFOLIO_VALUE = 7,
    ACCT_UPDATE_TIME = 8,
    NEXT_VALID_ID = 9,
    CONTRACT_DATA = 10,
    EXECUTION_DATA = 11,
    MARKET_DEPTH = 12,
    MARKET_DEPTH_L2 = 13,
    NEWS_BULLETINS = 14,
    MANAGED_ACCTS = 15,
    RECEIVE_FA = 16,
    HISTORICAL_DATA = 17,
    BOND_CONTRACT_DATA = 18,
    SCANNER_PARAMETERS = 19,
    SCANNER_DATA = 20,
    TICK_OPTION_COMPUTATION = 21,
    TICK_GENERIC = 45,
    TICK_STRING = 46,
    TICK_EFP = 47,
    CURRENT_TIME = 49,
    REAL_TIME_BARS = 50,
    FUNDAMENTAL_DATA = 51,
    CONTRACT_DATA_END = 52,
    OPEN_ORDER_END = 53,
    ACCT_DOWNLOAD_END = 54,
    EXECUTION_DATA_END = 55,
    DELTA_NEUTRAL_VALIDATION = 56,
    TICK_SNAPSHOT_END = 57,
    MARKET_DATA_TYPE = 58,
    COMMISSION_REPORT = 59,
    POSITION_DATA = 61,
    POSITION_END = 62,
    ACCOUNT_SUMMARY = 63,
    ACCOUNT_SUMMARY_END = 64,
    VERIFY_MESSAGE_API = 65,
    VERIFY_COMPLETED = 66,
    DISPLAY_GROUP_LIST = 67,
    DISPLAY_GROUP_UPDATED = 68,
    VERIFY_AND_AUTH_MESSAGE_API = 69,
    VERIFY_AND_AUTH_COMPLETED = 70,
    POSITION_MULTI = 71,
    POSITION_MULTI_END = 72,
    ACCOUNT_UPDATE_MULTI = 73,
    ACCOUNT_UPDATE_MULTI_END = 74,
    SECURITY_DEFINITION_OPTION_PARAMETER = 75,
    SECURITY_DEFINITION_OPTION_PARAMETER_END = 76,
    SOFT_DOLLAR_TIERS = 77,
    FAMILY_CODES = 78,
    SYMBOL_SAMPLES = 79,
    MKT_DEPTH_EXCHANGES = 80,
    TICK_REQ_PARAMS = 81,
    SMART_COMPONENTS = 82,
    NEWS_ARTICLE = 83,
    TICK_NEWS = 84,
    NEWS_PROVIDERS = 85,
    HISTORICAL_NEWS = 86,
    HISTORICAL_NEWS_END = 87,
    HEAD_TIMESTAMP = 88,
    HISTOGRAM_DATA = 89,
    HISTORICAL_DATA_UPDATE = 90,
    REROUTE_MKT_DATA_REQ = 91,
    REROUTE_MKT_DEPTH_REQ = 92,
    MARKET_RULE = 93,
    PNL = 94,
    PNL_SINGLE = 95,
    HISTORICAL_TICKS = 96,
    HISTORICAL_TICKS_BID_ASK = 97,
    HISTORICAL_TICKS_LAST = 98,
    TICK_BY_TICK = 99,
    ORDER_BOUND = 100,
    COMPLETED_ORDER = 101,
    COMPLETED_ORDERS_END = 102,
    REPLACE_FA_END = 103,
};

// Ids of the requests this client sends.
enum OutMsgId {
    kReqMktData = 1,
    kCancelMktData = 2,
    kPlaceOrder = 3,
    kCancelOrder = 4,
    kReqExecutions = 7,
    kReqAutoOpenOrders = 15,
    kReqAllOpenOrders = 16,
    kReqFa = 18,
    kReplaceFa = 19,
    kReqCurrentTime = 49,
    kReqMarketDataType = 59,
    kReqPositions = 61,
    kStartApi = 71,
    kReqAccountUpdatesMulti = 76,
    kReqCompletedOrders = 99,
};

}  // namespace twsapi

// The layer's own code names them without the prefix.
namespace twsapi_detail {
using namespace twsapi;
}  // namespace twsapi_detail
