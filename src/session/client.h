// The session object and the program's records. One helperClient lives for one connection to TWS
// or IB Gateway and owns all trading state of it; the main loop makes a new one for every
// connection attempt, so every connection starts from an empty book.
//
// The members are defined where their subsystem lives: session/ (connection, download, errors,
// logged callbacks), book/, orders/, fills/, alloc/, market/, liquidation/.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alloc/fa_profiles.h"
#include "fills/fill_index.h"
#include "twsapi/client.h"
#include "twsapi/reader.h"
#include "twsapi/records.h"
#include "twsapi/signal.h"
#include "twsapi/wrapper.h"

// ---------------------------------------------------------------------------------------------
// Book: accounts and positions (book/).

struct ZBPosition {
    ZBPosition(const std::string& ticker, const std::string& primaryExchange, double quantity,
               double avgCost)
        : ticker(ticker), primaryExchange(primaryExchange), quantity(quantity), avgCost(avgCost) {}

    std::string ticker;
    std::string primaryExchange;
    // Shares with their fraction, as the broker reports them (fills/broker_numbers.h).
    double quantity;
    double avgCost;
};

struct ZBTransaction {
    ZBTransaction();
    explicit ZBTransaction(const std::string& execId);

    // "null" while the commission is unknown, else "%f"; into a caller's 32-byte buffer.
    void comissionToTxt(char* buffer32) const;

    std::string execId;
    std::string beneficiaryAccount;
    std::string zobraId;
    double commission;
    // Shares of the fill with their fraction (Execution.shares).
    double quantity;
    double price;
    // The execution id the parent last got for this fill (single-account lines); empty until the
    // fill is first reported. A later report replaces that one (updateTransaction).
    std::string reportedExecId;
    // Ids this transaction stood for before corrections replaced them, so that a commission the
    // broker sends late for one of them still finds its fill.
    std::vector<std::string> supersededExecIds;
    // The broker sent this execution again in answer to a request for executions: its commission,
    // when unchanged, is no news for the parent.
    bool redelivered = false;
    // The fill belongs to an adopted order's shares from before the adoption: the download's
    // request for executions brought it (ZBOrder::sharesBeforeAdoption), so completion does not
    // count it.
    bool beforeAdoption = false;
    // The order's cumulative quantity with this fill, as its execution gave it (0: not given).
    double cumQty = 0;
    // What this fill, booked on a client account, last added to that client's allocation line
    // (shares, shares times price, commission), so that a change replaces it (alloc/).
    double lineShares = 0;
    double lineValue = 0;
    double lineCommission = 0;
};

// How an execution met the transactions of its order.
enum class ExecutionMatch { Repeat, Correction, GeneratedLine, New };

struct ZBAllocatedAccount {
    ZBAllocatedAccount(const std::string& IBaccount, double quantity)
        : IBaccount(IBaccount), quantity(quantity) {}

    std::string IBaccount;
    double quantity;
};

// What the parent was last told of one client account's part of an allocated order: the last
// line written under its zobraId (alloc/).
struct ZBAllocationLine {
    std::string account;
    std::string zobraId;
    double quantity = 0;
    double price = 0.0;
    double commission = 0.0;
    // Before the order is complete: the sums of the client's executions so far (shares, shares
    // times price, commissions), kept as each fill joins or changes.
    double realShares = 0;
    double realValue = 0;
    double realCommission = 0;
};

// One client account's part of an allocated order as it stands now (alloc/): the sum of its
// executions on that account, or its share of the fills booked on the advisor account.
struct ZBAllocationPart {
    std::string account;
    double quantity = 0;
    double price = 0.0;
    double commission = 0.0;
    bool real = false;  // from executions on the client account
};

struct ZBOrder {
    ZBOrder();

    // Normalises `warning` in place, writes the commission text into the 32-byte buffer and
    // returns the warning suffix for log lines (orders/).
    std::string processWarningAndComission(char* commission32);
    // Completion check; true also when the order was completed before (fills/).
    bool orderIsNowCompleted(const std::string& accountCode);
    // The share-weighted average price of the fills becomes avgFilledPrice when they make up
    // `shares`, the shares the order filled; fewer only replace an average of 0 (fills/).
    void takeAverageFromFills(double shares);
    // The transaction that now stands for the execution: found, superseded or added (fills/).
    // With the session's hints (fills/fill_index.h) it looks only where they point.
    ZBTransaction& getOrAddTransactionByExecId(const Execution& execution,
                                               const std::string& orderAccount,
                                               ExecutionMatch* match = nullptr,
                                               const TransactionHints* hints = nullptr);
    // Of filledAtAdoption, the shares whose executions are not news: completion neither waits
    // for nor counts them (fills/executions.cpp, with helperClient::markBeforeAdoption).
    double sharesBeforeAdoption() const;
    // Each client account's part as it stands: the sum of its executions whose commission is
    // known, and with `spread` the share of the advisor account's fills for the others (alloc/).
    std::vector<ZBAllocationPart> allocationParts(const std::string& accountCode,
                                                  bool spread) const;
    // Shares booked on the advisor account itself since this session knows the order (alloc/).
    double advisorBookedShares(const std::string& accountCode) const;
    // Sum of the quantities of the transactions booked on other accounts than accountCode.
    double getAllocatedQuantity(const std::string& accountCode);
    // ,"orderRef":"<escaped>" for the messages about the order, or nothing when it has none
    // (orders/).
    std::string orderRefKey() const;
    // The broker's order reference replaces the stored one when it has one (an empty one from the
    // broker keeps the parent's); true when the stored one changed (orders/).
    bool takeBrokerOrderRef(const std::string& brokerOrderRef);

    std::string IB_Ticker;
    std::string IB_PrimaryExchange;
    std::string transactionType;
    std::string orderType;
    std::string faProfile;
    // The parent's tag of the order (the openOrder; key orderRef), sent to the broker with it and
    // read back from the broker's reports of the order; empty: none.
    std::string orderRef;
    int32_t orderOpenedTs;
    int32_t lastChangeTs;
    int32_t quantity;
    int32_t warningCode;
    double lmtPrice;
    std::string prevOrderType;
    int32_t prevQuantity;
    double prevLmtPrice;
    int64_t orderId;
    // As the broker reports them, with their fraction; `quantity` above is whole shares.
    double filled;
    double remaining;
    double avgFilledPrice;
    std::string status;
    std::string warning;
    double commission;
    bool completed;
    bool distributed;
    std::vector<ZBTransaction> transactions;
    std::vector<ZBAllocatedAccount> allocatedAccounts;
    // Set when a change request went to the broker and has not been rolled back since, so that
    // error 329 restores only a change that was really sent.
    bool changePending;
    // Shares the order had filled when this session adopted it: their executions belong to an
    // earlier session, so completion does not wait for them. 0 for orders placed here; -1 while
    // an adopted order's fill count is not known yet.
    double filledAtAdoption = 0;
    // Completion waits for fills: since when (steady clock, ms; 0 not waiting), and the request
    // for executions made once the wait was too long (-1: none yet) and when it went out.
    int64_t fillsMissingSinceMs = 0;
    int64_t executionsRequestId = -1;
    int64_t executionsRequestedMs = 0;
    // How many of `transactions`, from the front, the session's fill index has seen.
    size_t transactionsIndexed = 0;
    // Set with changePending and cleared by the broker's first answer to the change (its
    // openOrder or orderStatus, which reports the change to the parent) or by its refusal. The
    // record already holds the new values, so without it the answer would look like no change.
    bool changeUnconfirmed;
    // Set with changePending and cleared once TWS reports the order with values other than those
    // from before the change, or the change is undone: until then an error about the order
    // refuses the change (session/errors.cpp).
    bool changeAwaitingTws = false;
    // The broker's permanent id of the order (0 until the broker tells it): a completed order
    // is reported with it and without the order id.
    int64_t permId = 0;
    // Brought back from the order ledger at the start of this session's download and not yet
    // reported by the broker as open or completed (orders/ledger.cpp).
    bool awaitingBroker = false;
    // TWS has reported the order (openOrder, orderStatus or completedOrder): from then on an
    // error about it is no refusal of the order, and TWS's own reports tell its status.
    bool acceptedByBroker = false;
    // A change of the order was held back while the start-up download ran; its orderStatus
    // follows the accounts message (orders/status_report.cpp).
    bool heldBackByDownload = false;
    // Adopted while the download runs, and TWS's orderStatus that completes its report not yet
    // in: that status is no change, the accounts message shows the order with it.
    bool adoptionStatusDue = false;
    // The last line the parent has for each client account of an allocated order, in the order
    // they were first written (alloc/).
    std::vector<ZBAllocationLine> allocationLines;
};

// TWS's final statuses of an order that ends without being filled in full: Cancelled,
// ApiCancelled and Inactive (fills/).
bool isCancelledStatus(const std::string& status);

struct ZBAccount {
    explicit ZBAccount(const std::string& code);

    std::string name;
    bool isAdvisor;
    double cashInHand;
    double currentNAV;
    double unrealizedPnL;
    std::vector<ZBPosition> positions;
    std::vector<ZBOrder> orders;
};

// A commission report waiting for its execution (fills/).
struct ZBCommissionReport {
    ZBCommissionReport(const std::string& execId, double commission)
        : execId(execId), commission(commission) {}

    std::string execId;
    double commission;
};

// An execution that came before its order entered the book (fills/).
struct ZBHeldExecution {
    Contract contract;
    Execution execution;
};

// One subscribed fund (market/).
struct ZBMonitoredETF {
    std::string ticker;
    std::string exchange;
    int64_t reqId = 0;
    int32_t monitored = 1;
    double bid = 0.0;
    double ask = 0.0;
};

// Reads a OSTREL_TWS_MAX_MSG_RATE value, the most messages a second the session sends to TWS:
// null or empty gives TWS's own limit (50); false when the text is neither 0 (off) nor a number
// from 1 to 1000, *rate then holds that default. The process refuses a malformed setting at
// start-up; each session then paces its client by it.
bool parseMaxMessageRate(const char* text, double* rate);

// Milliseconds of the steady clock, for waits that must not follow changes of the wall clock.
int64_t zb_steady_ms();

// The first unfinished order of the account that already uses this profile name, or none
// (alloc/).
const ZBOrder* workingOrderWithProfile(const ZBAccount& account, const std::string& name);

// Helpers of the book (book/).
bool account_name_is_valid(const std::string& code);
void ltrim(std::string& text);
void rtrim(std::string& text);
void trim(std::string& text);

// An order the parent has been told about and has not acknowledged, with the account that holds
// it, as the last session left it: its fills keep the execution ids and commissions already
// reported. The order ledger outlives the session object (orders/ledger.cpp), so that after a
// reconnection what happened while ostrel was away is reported, and nothing twice.
struct ZBLedgerOrder {
    std::string account;
    ZBOrder order;
};
extern std::vector<ZBLedgerOrder> orderLedger;
// Every id an order has been placed or cancelled under, or reported by the broker with, since
// ostrel started: a broker error about an order that is no longer (or never was) in the book
// still names the order for the parent, also after a reconnection. An id handed out again for
// another request leaves it (orders/ledger.cpp).
extern std::unordered_set<int64_t> knownOrderIds;
// A start-up download of this process has completed: from then on every order TWS first reports
// was entered while ostrel ran, so none of its fills is from before this process started.
extern bool downloadCompletedInProcess;
// (account, ticker) of the positions whose remainder below one share a sell-all has reported to
// the parent. Process-wide like the mode: a reconnection does not report it again
// (liquidation/).
extern std::set<std::pair<std::string, std::string>> sellAllRemaindersReported;

// What a refused order command tells: its log line and the text of its error message.
struct OrderRefusal {
    std::string log;
    std::string message;
};

// ---------------------------------------------------------------------------------------------

class helperClient : public EWrapper {
  public:
    helperClient();
    ~helperClient() override;

    helperClient(const helperClient&) = delete;
    helperClient& operator=(const helperClient&) = delete;

    // Connection and pump (session/client.cpp).
    // False also when the server's version is too old to build the book: the connection is
    // closed again and one error (506) names the lowest version that works.
    bool connect(const char* host, int port, int clientId);
    bool isConnected() const;
    void processMessages();
    // Once the connection is found down: delivers every frame already read, the close error and
    // connectionClosed, then reports the orders that never left (orderNotSent).
    void processMessagesAfterClose();
    int requestStuff(const char* caller);
    // Counts one more end callback the download waits for, when its request went out.
    void expectDownloadEnd(bool requestSent);
    // Every download end has come: the ledger is reconciled, then the accounts report and the
    // sell-all check. Asks for the completed orders first when ledger orders still wait for them.
    void downloadComplete();
    // Once per session: what the parent will not get at the negotiated server version.
    void logWhatThisServerVersionLacks();
    // Commands wait in the queue until the session knows its next order id and its accounts.
    bool readyForCommands() const { return nextOrderId >= 0 && !m_accounts.empty(); }

    // Book (book/).
    // The account with exactly that code, or nullptr.
    ZBAccount* findAccount(const std::string& code);
    ZBAccount& getAccount(std::string code, int mustExist);
    void addOrUpdatePosition(const std::string& account, const Contract& contract, double quantity,
                             double avgCost);
    void sendAccountsStatus();
    void checkAccounts(const char* line);

    // Orders (orders/).
    ZBOrder* getOrderById(int64_t id, std::string& accountCode);
    void openNewOrders(const char* line);
    void openSingleOrder(cJSON* order);
    // Reads one order object (a single order or a batch element) into a record and the code of
    // the account it goes to, checking everything placing needs; false with the refusal.
    bool parseOrder(cJSON* json, ZBOrder& stored, std::string& accountCode, OrderRefusal& refusal);
    void changeExistingOrder(const char* line);
    void cancelOrder(const char* line);
    void acknowledgeOrder(const char* line);
    void sendOrderStatus(ZBOrder& order, const std::string& accountCode);
    // Right after the download's accounts message: the orderStatus of every order whose change
    // the download held back.
    void reportHeldBackOrders();
    // The orderStatus message, also while the start-up download runs.
    void writeOrderStatus(ZBOrder& order, const std::string& accountCode);
    // An order placement or change that never reached TWS (refused by the client layer, or
    // still waiting for the pacer when the connection was lost): a new order ends Cancelled and
    // completed, a change is undone; either way the order's status message tells why.
    void orderNotSent(int64_t orderId, int code, const std::string& text);
    // The order ledger (orders/ledger.cpp): brought into the book when the download starts,
    // reconciled with what the broker reported when it ends, taken from the book when the
    // connection ends.
    void restoreLedgerOrders();
    void reconcileLedgerOrders();
    void saveLedgerOrders();
    // A completedOrder that is an order of the ledger (matched by perm id): true when it was.
    bool bringBackCompletedOrder(const Order& order, const OrderState& orderState);
    // placeOrder through the client, noting a refusal by the client layer itself, which then
    // goes to orderNotSent rather than out as a plain error message.
    void placeOrderWatched(int64_t orderId, const Contract& contract, const Order& order);

    // Fills (fills/).
    void addCommissionToTransaction(const std::string& execId, double commission, int mustSucceed);
    // Writes the fill's addTransaction or updateTransaction line (allocation lines in their
    // zobraId forms).
    void reportTransaction(ZBAccount& account, ZBOrder& order, ZBTransaction& fill);
    // The completion check with what a completed order sets off (sell-all check, spreading of an
    // allocated order). True when the order is completed.
    // With `report`, a completed order's orderStatus is written before what completion sets off.
    bool checkCompletion(ZBOrder& order, const std::string& accountCode, const char* caller,
                         bool report);
    // Applies the commissions that came before the execution with this id, also those queued
    // under an id of the same stem (the id a correction replaced).
    void applyQueuedCommissions(const std::string& execId);
    // An execution of an order in the book: stored as its transaction, reported once its
    // commission is known.
    void takeExecution(int reqId, const Contract& contract, const Execution& execution,
                       ZBOrder& order, const std::string& accountCode);
    // An execution of an order not in the book waits for it (bounded, the oldest dropped).
    void holdExecution(int reqId, const Contract& contract, const Execution& execution);
    // The order has entered the book: the executions held for it are taken, in arrival order.
    void matchHeldExecutions(int64_t orderId);
    // Sets the new fill's beforeAdoption: whether it is one of the shares the adopted order had
    // filled before this process started (the one rule for that, fills/executions.cpp).
    void markBeforeAdoption(const ZBOrder& order, ZBTransaction& fill, int reqId);
    // Orders whose final status has waited too long for its fills: asks the broker once for the
    // executions. Called every turn of the pump with the steady clock in ms.
    void requestMissingFills(int64_t nowMs);
    // The executions request `reqId` has had its answer (`why`: its end, an error, or none in
    // time): every order still waiting on it is completed, with a warning when fills are still
    // missing. True when some order was waiting on it.
    bool endExecutionsWait(int64_t reqId, const char* why);
    // Whether `reqId` is a download account request still awaited; it is not from now on.
    bool stopAwaitingAccountRequest(int reqId);
    // An error ended that request: it counts as its end, and an end that still comes does not.
    void accountRequestRefused(int reqId);
    // One account request of the download has had its last answer.
    void accountRequestEnded();
    // The end of the download's request for the day's executions (`what` ended it, for the log);
    // false when reqId is not that request (fills/).
    bool endDownloadExecutions(int64_t reqId, const char* what);

    // Ids: the next free id of the session's counter, for an order or a request. Never one the
    // session used before.
    int64_t takeNextId();

    // Allocations (alloc/).
    void recreateFAprofiles(cJSON* batch);
    // Places the pending batch once the broker has confirmed its profiles.
    void placePendingBatch();
    // Below the version with replaceFAEnd: a batch whose profiles were not read back in time is
    // given up (main loop, every pump turn).
    void checkPendingBatchDeadline();
    // Gives the pending batch up and tells the parent which elements were not placed; errorCode
    // 0 writes no code.
    void discardPendingBatch(int errorCode, const std::string& reason);
    void processCompletedAllocatedOrder(ZBAccount& account, ZBOrder& order);
    // Writes every client account's line of the order that differs from what the parent has:
    // addTransaction for a new key, updateTransaction for a known one (alloc/).
    void writeAllocationLines(ZBAccount& advisor, ZBOrder& order, bool spread);
    // The line of one client account's part, if it differs from what the parent has; the line
    // as it now stands (alloc/).
    ZBAllocationLine* writeAllocationPart(ZBAccount& advisor, ZBOrder& order,
                                          const ZBAllocationPart& part);
    // A fill booked on a client account has joined or changed: that client's line (alloc/).
    void writeClientLine(ZBAccount& advisor, ZBOrder& order, ZBTransaction& fill);
    // One allocation line in the zobraId layout of the fills (fills/).
    void writeAllocationLine(const char* msgType, const ZBOrder& order,
                             const ZBAllocationLine& line);
    // The advisor's profile set has been read for the pending batch: the replacement goes out
    // with every profile ostrel did not write kept as it was (alloc/).
    void replaceProfilesKeeping(const std::string& cxml, const FAProfile* profiles,
                                int32_t nrProfiles);

    // Market data (market/).
    void monitorETFs(char* line, int mode);
    ZBMonitoredETF* getMonitoredEtfById(int64_t id);

    // Sell-all (liquidation/).
    void checkIfWeShouldSellAll();
    // Places the orders of the mode for the selected accounts' non-zero positions; with
    // onlyUncovered, only for those that no working order of the same side covers.
    void placeSellAllOrders(bool onlyUncovered);
    void checkIfWeSoldEverything();
    // Tells the parent, once per account and ticker for the whole process, of a position's
    // remainder below one share, which no order of the mode can sell.
    void reportUnsellableRemainder(const ZBAccount& account, const ZBPosition& position);

    // ---- EWrapper, in the interface's order ----
    void tickPrice(TickerId tickerId, TickType field, double price,
                   const TickAttrib& attrib) override;                    // market/
    void tickSize(TickerId tickerId, TickType field, int size) override;  // session/logged
    void tickOptionComputation(TickerId tickerId, TickType tickType, int tickAttrib,
                               double impliedVol, double delta, double optPrice, double pvDividend,
                               double gamma, double vega, double theta, double undPrice) override;
    void tickGeneric(TickerId tickerId, TickType tickType, double value) override;
    void tickString(TickerId tickerId, TickType tickType, const std::string& value) override;
    void tickEFP(TickerId tickerId, TickType tickType, double basisPoints,
                 const std::string& formattedBasisPoints, double totalDividends, int holdDays,
                 const std::string& futureLastTradeDate, double dividendImpact,
                 double dividendsToLastTradeDate) override;
    void orderStatus(OrderId orderId, const std::string& status, double filled, double remaining,
                     double avgFillPrice, int permId, int parentId, double lastFillPrice,
                     int clientId, const std::string& whyHeld,
                     double mktCapPrice) override;  // orders/
    void openOrder(OrderId orderId, const Contract& contract, const Order& order,
                   const OrderState& orderState) override;  // orders/
    void openOrderEnd() override;                           // session/
    void winError(const std::string& str, int lastError) override;
    void connectionClosed() override;  // session/
    void updateAccountValue(const std::string& key, const std::string& val,
                            const std::string& currency,
                            const std::string& accountName) override;  // book/
    void updatePortfolio(const Contract& contract, double position, double marketPrice,
                         double marketValue, double averageCost, double unrealizedPNL,
                         double realizedPNL, const std::string& accountName) override;  // book/
    void updateAccountTime(const std::string& timeStamp) override;
    void accountDownloadEnd(const std::string& accountName) override;  // session/
    void nextValidId(OrderId orderId) override;                        // session/
    void contractDetails(int reqId, const ContractDetails& contractDetails) override;
    void bondContractDetails(int reqId, const ContractDetails& contractDetails) override;
    void contractDetailsEnd(int reqId) override;
    void execDetails(int reqId, const Contract& contract,
                     const Execution& execution) override;                       // fills/
    void execDetailsEnd(int reqId) override;                                     // fills/
    void error(int id, int errorCode, const std::string& errorString) override;  // session/errors
    void updateMktDepth(TickerId id, int position, int operation, int side, double price,
                        int size) override;
    void updateMktDepthL2(TickerId id, int position, const std::string& marketMaker, int operation,
                          int side, double price, int size, bool isSmartDepth) override;
    void updateNewsBulletin(int msgId, int msgType, const std::string& newsMessage,
                            const std::string& originExch) override;
    void managedAccounts(const std::string& accountsList) override;            // session/
    void receiveFA(faDataType pFaDataType, const std::string& cxml) override;  // alloc/
    void historicalData(TickerId reqId, const Bar& bar) override;
    void historicalDataEnd(int reqId, const std::string& startDateStr,
                           const std::string& endDateStr) override;
    void scannerParameters(const std::string& xml) override;
    void scannerData(int reqId, int rank, const ContractDetails& contractDetails,
                     const std::string& distance, const std::string& benchmark,
                     const std::string& projection, const std::string& legsStr) override;
    void scannerDataEnd(int reqId) override;
    void realtimeBar(TickerId reqId, long time, double open, double high, double low, double close,
                     long volume, double wap, int count) override;
    void currentTime(long time) override;  // session/
    void fundamentalData(TickerId reqId, const std::string& data) override;
    void deltaNeutralValidation(int reqId,
                                const DeltaNeutralContract& deltaNeutralContract) override;
    void tickSnapshotEnd(int reqId) override;
    void marketDataType(TickerId reqId, int marketDataType) override;
    void commissionReport(const CommissionReport& commissionReport) override;  // fills/
    void position(const std::string& account, const Contract& contract, double position,
                  double avgCost) override;  // book/
    void positionEnd() override;             // session/
    void accountSummary(int reqId, const std::string& account, const std::string& tag,
                        const std::string& value, const std::string& curency) override;
    void accountSummaryEnd(int reqId) override;
    void verifyMessageAPI(const std::string& apiData) override;
    void verifyCompleted(bool isSuccessful, const std::string& errorText) override;
    void displayGroupList(int reqId, const std::string& groups) override;
    void displayGroupUpdated(int reqId, const std::string& contractInfo) override;
    void verifyAndAuthMessageAPI(const std::string& apiData,
                                 const std::string& xyzChallange) override;
    void verifyAndAuthCompleted(bool isSuccessful, const std::string& errorText) override;
    void connectAck() override;  // session/
    void positionMulti(int reqId, const std::string& account, const std::string& modelCode,
                       const Contract& contract, double pos, double avgCost) override;
    void positionMultiEnd(int reqId) override;
    void accountUpdateMulti(int reqId, const std::string& account, const std::string& modelCode,
                            const std::string& key, const std::string& value,
                            const std::string& currency) override;  // book/
    void accountUpdateMultiEnd(int reqId) override;                 // session/
    void securityDefinitionOptionalParameter(int reqId, const std::string& exchange,
                                             int underlyingConId, const std::string& tradingClass,
                                             const std::string& multiplier,
                                             const std::set<std::string>& expirations,
                                             const std::set<double>& strikes) override;
    void securityDefinitionOptionalParameterEnd(int reqId) override;
    void softDollarTiers(int reqId, const std::vector<SoftDollarTier>& tiers) override;
    void familyCodes(const std::vector<FamilyCode>& familyCodes) override;
    void symbolSamples(int reqId,
                       const std::vector<ContractDescription>& contractDescriptions) override;
    void mktDepthExchanges(
        const std::vector<DepthMktDataDescription>& depthMktDataDescriptions) override;
    void tickNews(int tickerId, time_t timeStamp, const std::string& providerCode,
                  const std::string& articleId, const std::string& headline,
                  const std::string& extraData) override;
    void smartComponents(int reqId, const SmartComponentsMap& theMap) override;
    void tickReqParams(int tickerId, double minTick, const std::string& bboExchange,
                       int snapshotPermissions) override;
    void newsProviders(const std::vector<NewsProvider>& newsProviders) override;
    void newsArticle(int requestId, int articleType, const std::string& articleText) override;
    void historicalNews(int requestId, const std::string& time, const std::string& providerCode,
                        const std::string& articleId, const std::string& headline) override;
    void historicalNewsEnd(int requestId, bool hasMore) override;
    void headTimestamp(int reqId, const std::string& headTimestamp) override;
    void histogramData(int reqId, const HistogramDataVector& data) override;
    void historicalDataUpdate(TickerId reqId, const Bar& bar) override;
    void rerouteMktDataReq(int reqId, int conid, const std::string& exchange) override;
    void rerouteMktDepthReq(int reqId, int conid, const std::string& exchange) override;
    void marketRule(int marketRuleId, const std::vector<PriceIncrement>& priceIncrements) override;
    void pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) override;
    void pnlSingle(int reqId, int pos, double dailyPnL, double unrealizedPnL, double realizedPnL,
                   double value) override;
    void historicalTicks(int reqId, const std::vector<HistoricalTick>& ticks, bool done) override;
    void historicalTicksBidAsk(int reqId, const std::vector<HistoricalTickBidAsk>& ticks,
                               bool done) override;
    void historicalTicksLast(int reqId, const std::vector<HistoricalTickLast>& ticks,
                             bool done) override;
    void tickByTickAllLast(int reqId, int tickType, time_t time, double price, int size,
                           const TickAttribLast& tickAttribLast, const std::string& exchange,
                           const std::string& specialConditions) override;
    void tickByTickBidAsk(int reqId, time_t time, double bidPrice, double askPrice, int bidSize,
                          int askSize, const TickAttribBidAsk& tickAttribBidAsk) override;
    void tickByTickMidPoint(int reqId, time_t time, double midPoint) override;
    void orderBound(long long orderId, int apiClientId, int apiOrderId) override;
    void completedOrder(const Contract& contract, const Order& order,
                        const OrderState& orderState) override;      // orders/
    void completedOrdersEnd() override;                              // session/
    void replaceFAEnd(int reqId, const std::string& text) override;  // alloc/

    // ---- Fields, in declaration order ----
    EReaderOSSignal signal;
    EClientSocket* client;
    int64_t timeRequestDeadline;
    int64_t nextOrderId;
    EReader* reader;
    bool extraAuth;
    // Download answers still expected: set from the requests that really went out once the
    // download starts (3 before that, as a marker of "not started").
    int32_t accountsDownload;
    bool downloadStarted;
    // A deque, so that references into the book (advisorAccount, getAccount's result) stay valid
    // when accounts are appended.
    std::deque<ZBAccount> m_accounts;
    ZBAccount* advisorAccount;
    std::vector<ZBMonitoredETF> monitoredETFs;
    std::list<ZBCommissionReport> orphanCommissions;
    // Executions that came before their order, oldest first (fills/executions.cpp).
    std::deque<ZBHeldExecution> heldExecutions;
    cJSON* ordersArray;
    // While placeOrderWatched runs: the order id it places (INT64_MIN otherwise), and the client
    // layer's refusal of it, if any (code 0: none).
    int64_t placingOrderId;
    int placingRefusalCode;
    std::string placingRefusalText;
    // Order id -> order and execution id -> transaction over m_accounts, which stays the record.
    FillIndex fillIndex{m_accounts};
    // The download's request for the day's executions (-1: none), whether it has asked for the
    // completed orders, and whether the ledger's orders were brought into this session's book.
    int64_t downloadExecutionsReqId;
    // The download's account requests whose end has not come yet, and those an error ended
    // (an end that still comes for one of them is not counted again).
    std::vector<int> accountRequestsAwaited;
    std::vector<int> accountRequestsRefused;
    bool completedOrdersRequested;
    bool ledgerRestored;
    // Set by the main loop: whether a parent command that can run now is waiting. A pump turn
    // then ends after the slice of frames it is in.
    std::function<bool()> commandsWaiting;
    // The profiles sent for the pending batch, and, below the version with replaceFAEnd, when
    // reading them back must have confirmed them (steady clock, ms).
    std::vector<FAProfileText> pendingProfiles;
    int pendingBatchReqId;
    int64_t pendingBatchDeadlineMs;
    // The pending batch waits for the advisor's profile set (requestFA) before its replacement
    // goes out.
    bool pendingBatchReading = false;
};

// Names of the allocation profiles ostrel has written to the broker since it started: a profile
// read back under any other name was made elsewhere and is written back unchanged (alloc/).
extern std::set<std::string> profilesWrittenByOstrel;
