// The session object's life: construction, connecting, the message pump, the hand-shake, the
// managed accounts and the start-up download with the counter that tells when it is complete.
// Everything here runs on the main thread, the reading of the TWS socket included.
#include "session/client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "diag/log.h"
#include "protocol/output.h"

namespace {

// The request id of the download's executions: one that no order or subscription takes (their
// ids count up from the broker's next valid id), so that neither an answer nor an error about it
// is ever taken for theirs, and the ids the parent sees do not move.
const int kDownloadExecutionsReqId = INT32_MAX;

// The wait of one pump turn when nothing paced is due sooner: it bounds how long a queued
// command waits (the stdin reader also raises the signal).
const unsigned long kPumpWaitMs = 500;
// A turn's bound: after this many frames, or this much output not yet written, the turn's output
// is written and the parent's commands are looked at before the reader goes on, so a command
// waits well under a millisecond behind a burst, not the whole burst. The output, and whether a
// command is waiting, are checked after every slice of frames. The output bound is what a reply
// queues behind, and what the parent must read first: 32 KiB is half a pipe's buffer, written
// without waiting for the parent, at no cost to the burst's rate (128 KiB let the reply's p50
// during a burst rise by half). A slice of 64 ticks is some 20 us of work: a command waits about
// that long at most before the turn ends for it, and the output overshoots its bound by a few
// KiB (with 256 it overshot by 13 KiB, and the reply's p50 was a third higher). The look at stdin
// after each slice, a poll(), costs a burst 5-9 % more CPU per tick than 256 did: the price of
// that p50.
const size_t kTurnFrames = 2048;
const size_t kTurnSliceFrames = 64;
const size_t kTurnOutputBytes = 32 * 1024;
// The broker's time is asked for once a minute, as a liveness probe whose answer is logged.
const int64_t kTimeRequestIntervalSec = 60;

// The setting OSTREL_DEBUG_ACCOUNTS: comma-separated account codes whose sessions log with the
// debug echo on. Empty pieces are skipped, blanks around a code are ignored.
std::vector<std::string> debugAccountCodes() {
    std::vector<std::string> codes;
    const char* setting = getenv("OSTREL_DEBUG_ACCOUNTS");
    if (!setting) return codes;
    std::string text(setting);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string code = text.substr(start, comma - start);
        trim(code);
        if (!code.empty()) codes.push_back(code);
        start = comma + 1;
    }
    return codes;
}

// OSTREL_TWS_MAX_MSG_RATE, read once for the process: start-up refused a malformed value.
double maxMessageRateSetting() {
    static const double setting = [] {
        double rate = 0;
        parseMaxMessageRate(getenv("OSTREL_TWS_MAX_MSG_RATE"), &rate);
        return rate;
    }();
    return setting;
}

bool isAdvisorCode(const std::string& code) {
    return (code.size() >= 1 && code[0] == 'F') ||
           (code.size() >= 2 && code[0] == 'D' && code[1] == 'F');
}

}  // namespace

bool parseMaxMessageRate(const char* text, double* rate) {
    // Below one a second the pacer's window would be longer than any session; above 1000 TWS
    // would disconnect long before the limit holds anything back.
    const double kMinRate = 1;
    const double kMaxRate = 1000;
    *rate = twsapi::kTwsMaxMessageRate;
    if (!text || !*text) return true;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    const bool off = v == 0;
    if (errno != 0 || end == text || *end != '\0' || !(off || (v >= kMinRate && v <= kMaxRate))) {
        return false;
    }
    *rate = v;
    return true;
}

helperClient::helperClient()
    : signal(kPumpWaitMs),
      client(new EClientSocket(this, &signal)),
      timeRequestDeadline(0),
      nextOrderId(-1),
      reader(nullptr),
      extraAuth(false),
      accountsDownload(3),
      downloadStarted(false),
      advisorAccount(nullptr),
      ordersArray(nullptr),
      placingOrderId(INT64_MIN),
      placingRefusalCode(0),
      downloadExecutionsReqId(-1),
      completedOrdersRequested(false),
      ledgerRestored(false),
      pendingBatchReqId(-1),
      pendingBatchDeadlineMs(0) {
    const double rate = maxMessageRateSetting();
    client->setMaxMessageRate(rate, rate < 1 ? 1 : rate);
    // So that a person reading the log sees when TWS's message rate limit holds requests back.
    client->setPacingObserver([](EClientSocket::PacingEvent event, size_t waited, long maxWaitMs) {
        switch (event) {
            case EClientSocket::PacingEvent::kQueued:
                printlog("Pacing: requests wait for the TWS message rate limit");
                break;
            case EClientSocket::PacingEvent::kDrained:
                printlog("Pacing: queue drained; %zu request(s) waited, the longest %ld ms", waited,
                         maxWaitMs);
                break;
            case EClientSocket::PacingEvent::kDropped:
                printlog("Pacing: %zu queued request(s) not sent: the connection is gone", waited);
                break;
        }
    });
}

helperClient::~helperClient() {
    // The reader first: it disconnects the client and joins its thread, so nothing touches the
    // client or the signal afterwards. The members then go in reverse declaration order:
    // orphanCommissions, monitoredETFs, m_accounts, signal.
    delete reader;
    reader = nullptr;
    delete client;
    client = nullptr;
    if (ordersArray) cJSON_Delete(ordersArray);
    ordersArray = nullptr;
}

bool helperClient::connect(const char* host, int port, int clientId) {
    bool connected = client->eConnect(host, port, clientId, extraAuth);
    const int version = client->serverVersion();
    if (connected && version < twsapi::kModelsSupport) {
        // Without account updates per account there are no account values and the download
        // never completes: a session that looks connected but never reports its book or the
        // orders' statuses would leave the parent guessing.
        client->eDisconnect();
        error(-1, UNSUPPORTED_VERSION,
              "Unsupported version: TWS at " + client->host() + ":" + std::to_string(port) +
                  " speaks server version " + std::to_string(version) +
                  "; ostrel needs server version " + std::to_string(twsapi::kModelsSupport) +
                  " or later. Please upgrade TWS or IB Gateway.");
        return false;
    }
    if (connected) {
        printlog("Connected to %s:%d clientId:%d", client->host().c_str(), client->port(),
                 clientId);
        reader = new EReader(client, &signal);
        reader->start();
    }
    return connected;
}

bool helperClient::isConnected() const {
    return client->isConnected();
}

void helperClient::processMessages() {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (now > timeRequestDeadline) {
        client->reqCurrentTime();
        timeRequestDeadline = now + kTimeRequestIntervalSec;
    }
    requestMissingFills(zb_steady_ms());
    client->sendPacedRequests();

    const long pacedDueMs = client->nextPacedSendDueMs();
    if (pacedDueMs >= 0 && static_cast<unsigned long>(pacedDueMs) < kPumpWaitMs) {
        signal.waitForSignalAtMost(static_cast<unsigned long>(pacedDueMs));
    } else {
        signal.waitForSignal();
    }
    if (reader) {
        // Log lines of the turn leave with its output, not with a write each.
        zb_log_defer_stdout_flush(true);
        size_t frames = 0;
        while (frames < kTurnFrames && zb_out_pending_bytes() < kTurnOutputBytes) {
            const size_t handled = reader->processMsgs(kTurnSliceFrames);
            frames += handled;
            if (handled < kTurnSliceFrames || (commandsWaiting && commandsWaiting())) break;
        }
        zb_log_defer_stdout_flush(false);
    }
    checkPendingBatchDeadline();
    errno = 0;
}

void helperClient::processMessagesAfterClose() {
    if (reader) {
        // However much TWS sent before the end, the parent gets it in bounded slices.
        zb_log_defer_stdout_flush(true);
        while (reader->processMsgsAfterClose(kTurnSliceFrames) > 0) zb_out_flush_if_pending();
        zb_log_defer_stdout_flush(false);
    }
    for (const EClientSocket::UnsentRequest& request : client->takeUnsentRequests()) {
        if (strcmp(request.request, "placeOrder") == 0) {
            orderNotSent(request.id, NOT_CONNECTED, "Not sent: the connection to TWS was lost.");
        } else {
            printlog("Not sent, the connection to TWS was lost: %s (id %ld)", request.request,
                     request.id);
        }
    }
    // A batch whose profiles were never confirmed dies with this session; its orders have no
    // ids yet, so this error is all the parent can learn of it.
    if (ordersArray != nullptr) {
        discardPendingBatch(
            0, "the connection to TWS was lost before the allocation profiles were confirmed");
    }
    saveLedgerOrders();
    errno = 0;
}

void helperClient::connectAck() {
    printlog("connectAck()");
}

void helperClient::nextValidId(OrderId orderId) {
    printlog("Next Valid Id: %ld", static_cast<long>(orderId));
    // Ids start at 1; one frame with a smaller one must not shut the readiness gate again.
    if (orderId < 1) {
        printlog("nextValidId %ld is below 1, ignored", static_cast<long>(orderId));
        return;
    }
    // A later, lower id would hand out again ids this session already used.
    if (orderId < nextOrderId) {
        printlog("nextValidId %ld is below the next id %ld, which stays",
                 static_cast<long>(orderId), static_cast<long>(nextOrderId));
        return;
    }
    nextOrderId = orderId;
    requestStuff("nextValidId");
}

void helperClient::currentTime(long serverTime) {
    time_t when = static_cast<time_t>(serverTime);
    struct tm local;
    char text[64] = "";
    // asctime's form, without its line feed: a log line ends with the log's own line end.
    if (localtime_r(&when, &local) && !asctime_r(&local, text)) text[0] = '\0';
    printlog("Server's current date/time is: %.*s", zb_length_before_line_end(text), text);
}

// A code that is not letters and digits cannot be an account of the book; it comes from the
// broker, so it is left out with a log line rather than ending the process.
static bool acceptableAccountCode(std::string code) {
    trim(code);
    if (account_name_is_valid(code)) return true;
    printlog("WARNING: account code <<%s>> is not made of letters and digits, ignoring it.",
             code.c_str());
    return false;
}

void helperClient::managedAccounts(const std::string& accountsList) {
    printlog("Account List: %s", accountsList.c_str());
    if (accountsList.find(',') == std::string::npos) {
        if (acceptableAccountCode(accountsList)) getAccount(accountsList, 0);
    } else {
        printlog("More than one account found!");
        const std::vector<std::string> debugCodes = debugAccountCodes();
        size_t start = 0;
        while (start <= accountsList.size()) {
            size_t comma = accountsList.find(',', start);
            if (comma == std::string::npos) comma = accountsList.size();
            const std::string piece = accountsList.substr(start, comma - start);
            start = comma + 1;
            if (piece.empty() || !acceptableAccountCode(piece)) continue;
            getAccount(piece, 0);
            for (const std::string& code : debugCodes) {
                if (piece == code) {
                    debugMsgs = 1;
                    printlog("Session started [%s]", piece.c_str());
                    break;
                }
            }
        }
    }

    advisorAccount = nullptr;
    for (ZBAccount& account : m_accounts) {
        if (isAdvisorCode(account.name)) {
            advisorAccount = &account;
            break;
        }
    }
    requestStuff("managedAccounts");
}

int64_t zb_steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t helperClient::takeNextId() {
    // The broker's next valid id is a floor, not a promise: an order the book holds (adopted from
    // TWS, or numbered by a nextValidId that came late) keeps its id to itself, so no id goes out
    // twice and no new order is sent as a change of another.
    for (const ZBAccount& account : m_accounts) {
        for (const ZBOrder& order : account.orders) {
            if (order.orderId >= nextOrderId) nextOrderId = order.orderId + 1;
        }
    }
    // A TWS that restarted may count from below the ids of orders acknowledged before: one of
    // those ids no longer names an order unless the caller places one under it.
    knownOrderIds.erase(nextOrderId);
    return nextOrderId++;
}

int helperClient::requestStuff(const char* caller) {
    if (accountsDownload == 0) {
        printlog("requestStuff (called from %s): accountsDownloaded already!", caller);
        return -1;
    }
    if (m_accounts.empty()) {
        printlog("requestStuff (called from %s): no accounts yet (m_accounts.size()==0)", caller);
        return -1;
    }
    if (nextOrderId < 0) {
        printlog("requestStuff (called from %s): no orderId yet", caller);
        return -1;
    }
    printlog("requestStuff called from %s: Requesting OpenOrders and Positions", caller);
    restoreLedgerOrders();
    if (!downloadStarted) {
        // From here on the counter holds the end callbacks of the requests that went out, so a
        // request the server cannot take is never waited for.
        downloadStarted = true;
        accountsDownload = 0;
        logWhatThisServerVersionLacks();
    }
    client->reqCurrentTime();
    expectDownloadEnd(client->reqPositions());
    expectDownloadEnd(client->reqAllOpenOrders());
    client->reqAutoOpenOrders(true);
    const int marketDataType = 3;  // delayed data where there is no live subscription
    client->reqMarketDataType(marketDataType);
    printlog("RequestedMarkedDataType: %d", marketDataType);
    // Account requests draw their ids from the order id counter (V+1 on), and the counter ends
    // past the last of them, so no id is ever used twice.
    for (const ZBAccount& account : m_accounts) {
        ++nextOrderId;
        knownOrderIds.erase(nextOrderId);
        const int reqId = static_cast<int>(nextOrderId);
        const bool sent = client->reqAccountUpdatesMulti(reqId, account.name, "", false);
        if (sent) accountRequestsAwaited.push_back(reqId);
        expectDownloadEnd(sent);
    }
    ++nextOrderId;
    // The day's executions: fills of ledger orders made while ostrel was away, and repeats of
    // those already reported, which are recognised by their execution ids.
    const bool executionsSent = client->reqExecutions(kDownloadExecutionsReqId, ExecutionFilter());
    if (executionsSent) downloadExecutionsReqId = kDownloadExecutionsReqId;
    expectDownloadEnd(executionsSent);
    return 0;
}

void helperClient::expectDownloadEnd(bool requestSent) {
    if (requestSent) ++accountsDownload;
}

void helperClient::logWhatThisServerVersionLacks() {
    const int version = client->serverVersion();
    if (version < twsapi::kCompletedOrders) {
        printlog(
            "Server version %d has no completed orders (from %d): orders that were filled or "
            "cancelled while ostrel was not connected are not reported",
            version, twsapi::kCompletedOrders);
    }
    if (version < twsapi::kReplaceFaEnd) {
        printlog(
            "Server version %d does not confirm replaced allocation profiles (from %d): "
            "a batch is placed once the profiles read back hold its own",
            version, twsapi::kReplaceFaEnd);
    }
}

void helperClient::downloadComplete() {
    // Orders of the ledger that finished while ostrel was away are known only from the
    // completed orders, which the download asks for only when account values end it.
    bool awaiting = false;
    for (const ZBAccount& account : m_accounts)
        for (const ZBOrder& order : account.orders) awaiting = awaiting || order.awaitingBroker;
    if (awaiting && !completedOrdersRequested &&
        client->serverVersion() >= twsapi::kCompletedOrders) {
        completedOrdersRequested = true;
        client->reqCompletedOrders(false);
        printlog("Requested completed orders (reqCompletedOrders)");
        return;
    }
    reconcileLedgerOrders();
    sendAccountsStatus();
    reportHeldBackOrders();
    downloadCompletedInProcess = true;
    checkIfWeShouldSellAll();
}

void helperClient::openOrderEnd() {
    if (accountsDownload > 0) --accountsDownload;
    printlog("Received openOrderEnd. accountsDownload status: %d", accountsDownload);
    if (accountsDownload == 0) downloadComplete();
}

void helperClient::positionEnd() {
    if (accountsDownload > 0) --accountsDownload;
    printlog("Received positionEnd. accountsDownload status: %d", accountsDownload);
    if (accountsDownload == 0) downloadComplete();
}

bool helperClient::stopAwaitingAccountRequest(int reqId) {
    auto it = std::find(accountRequestsAwaited.begin(), accountRequestsAwaited.end(), reqId);
    if (it == accountRequestsAwaited.end()) return false;
    accountRequestsAwaited.erase(it);
    return true;
}

void helperClient::accountUpdateMultiEnd(int reqId) {
    if (std::find(accountRequestsRefused.begin(), accountRequestsRefused.end(), reqId) !=
        accountRequestsRefused.end()) {
        printlog("accountUpdateMultiEnd %d after its error, already counted", reqId);
        return;
    }
    stopAwaitingAccountRequest(reqId);
    accountRequestEnded();
}

void helperClient::accountRequestRefused(int reqId) {
    accountRequestsRefused.push_back(reqId);
    accountRequestEnded();
}

void helperClient::accountRequestEnded() {
    if (accountsDownload > 0) --accountsDownload;
    printlog("Received accountUpdateMultiEnd.  accountsDownload status: %d", accountsDownload);
    if (accountsDownload != 0) return;
    // A server without completed orders has nothing more to tell: the download is complete.
    if (client->serverVersion() < twsapi::kCompletedOrders) {
        downloadComplete();
        return;
    }
    // Orders that finished before this connection are only reported on request; the accounts
    // report waits for them (completedOrdersEnd).
    completedOrdersRequested = true;
    client->reqCompletedOrders(false);
    printlog("Requested completed orders (reqCompletedOrders)");
}

void helperClient::completedOrdersEnd() {
    printlog("completedOrdersEnd");
    // Completed orders are only requested once the download is complete; an end the broker sends
    // before that must not be taken for the end of the download.
    if (accountsDownload != 0) return;
    downloadComplete();
}

void helperClient::accountDownloadEnd(const std::string& accountName) {
    printlog("XXX Account download finished: %s", accountName.c_str());
}

void helperClient::connectionClosed() {
    printlog("Connection Closed");
}
